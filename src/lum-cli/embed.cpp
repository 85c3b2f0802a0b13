#include "lum-cli/embed.h"

#include <system_error>

#include "lum-cli/input.h"

namespace lum::cli::embed {

namespace {

/// Bytes of the media looked at to recognise its container.
constexpr size_t kMediaHeadBytes = 1024;
/// Bytes of the caption file looked at to recognise EBU STL.
constexpr size_t kCaptionHeadBytes = 16;
/// An EBU STL GSI block begins with the code page number (three digits) and
/// the disk format code "STLxx.01" (EBU Tech 3264).
constexpr size_t kStlMinimumHead = 11;

/// The canonical absolute form of a path, or nothing when it cannot be
/// made (typically an output that does not exist yet).
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::path result = std::filesystem::canonical(path, error);
    if (error)
        return std::nullopt;
    return result;
}

bool same_canonical(const std::filesystem::path& a, const std::filesystem::path& b)
{
    const auto ca = canonical_path(a);
    const auto cb = canonical_path(b);
    return ca && cb && *ca == *cb;
}

/// The checks made before anything is opened: the output (or the temporary
/// file written beside it) would overwrite the media or the caption file, or
/// verification is asked of standard output.
std::optional<Error> check_arguments(const EmbedArgs& args)
{
    if (same_canonical(args.input, args.output))
        return Error::coded(ErrorCode::Usage, "the output must be a different file from the input");
    if (args.output == "-") {
        if (args.verify)
            return Error::coded(ErrorCode::Usage,
                                "--verify reads the output back, so it needs a file, not `-o -`");
        return std::nullopt;
    }
    const std::filesystem::path temp = output::temp_path_for(args.output);
    if (same_canonical(args.input, temp))
        return Error::coded(ErrorCode::Usage, "the output must be a different file from the input");
    if (same_canonical(args.captions, args.output) || same_canonical(args.captions, temp))
        return Error::coded(ErrorCode::Usage, "the output must be a different file from the caption file");
    return std::nullopt;
}

/// The first bytes of an input, fewer when it is shorter; it is left
/// positioned after them.
ContainerResult<Bytes> read_head(io::Reader& reader, size_t limit)
{
    return io::read_at(reader, 0, limit);
}

/// The first bytes of the caption file, which is closed again: the caption
/// runs open it themselves.
Result<Bytes> read_caption_head(const EmbedArgs& args)
{
    input::OpenInput captions = TRY(input::open(args.captions));
    return with_context(read_head(captions.input, kCaptionHeadBytes),
                        [&] { return context::reading(args.captions); });
}

template <typename Report>
Result<EmbedOutcome> outcome(Result<Report> report)
{
    if (!report)
        return fail(std::move(report).error());
    return EmbedOutcome{std::move(*report)};
}

Result<EmbedOutcome> dispatch(const EmbedArgs& args, input::MediaInput media, const ContainerKind& kind,
                              output::Progress& progress, output::Clock::time_point started)
{
    if (kind.is<ContainerKind::Mp4>() || kind.is<ContainerKind::Quicktime>()) {
        if (args.sei)
            return outcome(run_mp4_sei(args, std::move(media), progress, started));
        return outcome(run_mp4_track(args, std::move(media), progress, started));
    }
    if (kind.is<ContainerKind::Mxf>()) {
        if (args.sei)
            return fail(Error::coded(
                ErrorCode::Usage,
                "--carriage sei is for H.264/HEVC in MOV/MP4; MXF captions go in an ST 436 ANC track"));
        return outcome(run_mxf(args, std::move(media), progress, started));
    }
    if (kind.is<ContainerKind::MpegTs>() || kind.is<ContainerKind::MpegPs>())
        return outcome(run_mpeg(args, std::move(media), progress, started, kind));
    if (kind.is<ContainerKind::Hls>()) {
        media = {}; // the HLS run opens its playlists itself
        return with_context(outcome(run_hls(args, progress, started)),
                            [&] { return context::embedding_into(args.input); });
    }
    return fail(Error(ContainerError::unsupported_container("not an MP4/MOV file"))
                    .context(context::embedding_into(args.input)));
}

} // namespace

const RunSummary& EmbedOutcome::summary() const
{
    return std::visit([](const auto& report) -> const RunSummary& { return report.summary; }, value);
}

bool is_ebu_stl_head(ByteView head)
{
    if (head.size() < kStlMinimumHead)
        return false;
    for (size_t i = 0; i < 3; ++i) {
        if (head[i] < '0' || head[i] > '9')
            return false;
    }
    return head[3] == 'S' && head[4] == 'T' && head[5] == 'L';
}

Result<EmbedOutcome> run_embed(EmbedArgs args, output::Progress& progress)
{
    const output::Clock::time_point started = output::Clock::now();
    if (auto refused = check_arguments(args))
        return fail(std::move(*refused));

    auto opened = input::open_media(args.input);
    if (!opened) {
        output::emit_start(progress, args.input, args.output, std::nullopt);
        return fail(std::move(opened).error().context(context::embedding_into(args.input)));
    }
    input::MediaInput media = std::move(*opened);

    auto head = read_head(*media.reader, kMediaHeadBytes);
    if (!head) {
        output::emit_start(progress, args.input, args.output, media.size);
        return fail(Error(std::move(head).error()).context(context::embedding_into(args.input)));
    }
    const ContainerKind kind = ContainerKind::detect(*head);
    // The HLS run announces its own start once it knows the bytes of all its
    // segments; every other run starts with the size of the media.
    const bool run_announces = kind.is<ContainerKind::Hls>();
    if (!run_announces)
        output::emit_start(progress, args.input, args.output, media.size);
    // Refused before the HLS run takes over: its one start event, untotalled.
    const auto refuse = [&](Error error) -> Result<EmbedOutcome> {
        if (run_announces)
            output::emit_start(progress, args.input, args.output, std::nullopt);
        return fail(std::move(error));
    };

    auto caption_head = read_caption_head(args);
    if (!caption_head)
        return refuse(std::move(caption_head).error());
    if (is_ebu_stl_head(*caption_head)) {
        if (!kind.is<ContainerKind::Mxf>())
            return refuse(Error(ContainerError::unsupported(fmt::format(
                                    "OP-47 teletext from STL goes into MXF only, not {}", kind.describe())))
                              .context(context::embedding_into(args.input)));
        return outcome(run_op47_stl(args, std::move(media), progress, started));
    }
    return dispatch(args, std::move(media), kind, progress, started);
}

} // namespace lum::cli::embed
