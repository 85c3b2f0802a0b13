// The embed command's entry: argument checks, the start event, and the
// refusals made before any container run is reached.

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lum-cli/embed.h"
#include "lum-platform/files.h"
#include "support/paths.h"
#include "support/samples.h"

namespace {

namespace fs = std::filesystem;
using namespace lum;
using namespace lum::cli;
using namespace lum::cli::embed;

constexpr uint8_t kMxfHead[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                  0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};

// Takes a string_view so that zero bytes within the content are written as well.
fs::path write_bytes(const fs::path& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string mp4_head()
{
    // The literal is split after \x18 because the f of ftyp would otherwise be read as another hex
    // digit. The length is given because the text has zero bytes in it, and 24 is also the box
    // size stored in the first four bytes.
    std::string head("\0\0\0\x18"
                     "ftypisom\0\0\0\0isommp41",
                     24);
    return head + std::string(64, '\0');
}

struct Embedding {
    std::vector<std::string> events;
    // Starts as a failure, so a result that was never set cannot pass for a success.
    cli::Result<EmbedOutcome> result = fail(cli::Error::plain("not run"));
};

Embedding run(EmbedArgs args)
{
    Embedding r;
    // The callback writes into r by reference, so r is declared first and outlives the sink.
    output::Progress sink(
        [&r](const output::ProgressEvent& e) { r.events.push_back(output::event_text(e)); });
    r.result = run_embed(std::move(args), sink);
    return r;
}

struct Files {
    // Must stay the first member: members are initialised in order of declaration, and the files
    // below are created in this directory.
    fs::path dir = orv::test::temp_dir();
    fs::path media = write_bytes(dir / "m.mp4", mp4_head());
    fs::path captions = write_bytes(dir / "c.mcc", "File Format=MacCaption_MCC V2.0\n");
    fs::path stl = write_bytes(dir / "s.stl", "850STL25.01\x31\x30\x30\x30");

    EmbedArgs args(fs::path output) const
    {
        EmbedArgs a;
        a.input = media;
        a.captions = captions;
        a.output = std::move(output);
        return a;
    }
};

TEST(EmbedDispatch, RefusesAnOutputThatWouldDestroyAnInput)
{
    const Files f;
    // Different spellings of one file: a bare relative name, a path with a "." in it and, where
    // the platform allows it, a symbolic link. Comparing the path text alone would miss them.
    std::vector<fs::path> outputs = {"m.mp4", f.dir / "." / "m.mp4"};
    if (orv::test::make_symlink(f.media, f.dir / "link.mp4"))
        outputs.push_back(f.dir / "link.mp4");
    const fs::path cwd = fs::current_path();
    // Makes the bare "m.mp4" name the media. The working directory belongs to the whole process,
    // so it is put back after the loop.
    fs::current_path(f.dir);
    for (const fs::path& output : outputs) {
        const Embedding r = run(f.args(output));
        ASSERT_FALSE(r.result.has_value()) << output;
        EXPECT_EQ(r.result.error().text(), "the output must be a different file from the input");
        EXPECT_EQ(r.result.error().code(), ErrorCode::Usage);
        // The refusal comes ahead of the start event, so nothing has been reported yet.
        EXPECT_TRUE(r.events.empty());
    }
    fs::current_path(cwd);

    // The temporary file beside the output would be the media or the captions.
    EmbedArgs tmp_is_media = f.args(f.dir / "m");
    // The temporary name is the output's with .tmp added, so writing "m" would go through this
    // input file.
    tmp_is_media.input = write_bytes(f.dir / "m.tmp", mp4_head());
    EmbedArgs is_captions = f.args(f.captions);
    EmbedArgs tmp_is_captions = f.args(f.dir / "c.mcc");
    tmp_is_captions.captions = write_bytes(f.dir / "c.mcc.tmp", "File Format=MacCaption_MCC V2.0\n");
    for (const EmbedArgs& args : {tmp_is_media, is_captions, tmp_is_captions}) {
        const Embedding r = run(args);
        ASSERT_FALSE(r.result.has_value()) << args.output;
        EXPECT_EQ(r.result.error().code(), ErrorCode::Usage) << r.result.error().text();
        // A refusal must leave both inputs on disk.
        EXPECT_TRUE(fs::exists(args.input) && fs::exists(args.captions));
    }
}

TEST(EmbedDispatch, VerifyNeedsAFile)
{
    const Files f;
    EmbedArgs args = f.args("-");
    args.verify = true;
    const Embedding r = run(args);
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.result.error().text(), "--verify reads the output back, so it needs a file, not `-o -`");
    EXPECT_EQ(r.result.error().code(), ErrorCode::Usage);
    EXPECT_TRUE(r.events.empty());
}

TEST(EmbedDispatch, MediaThatCannotBeOpenedStillGetsAStartEvent)
{
    const Files f;
    EmbedArgs url = f.args(f.dir / "o.mp4");
    // The scheme is matched whatever its case and echoed as typed. The query and the fragment must
    // appear neither in the error nor in the event.
    url.input = "HTTPS://Example.com/a.mp4?signature=secret#t=1";
    const Embedding r = run(url);
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.result.error().text(),
              "embedding into HTTPS://Example.com/a.mp4: opening HTTPS://Example.com/a.mp4: unsupported: "
              "this build "
              "of tessel reads local files only (built without the `remote` feature)");
    ASSERT_EQ(r.events.size(), 1u);
    // The size of media that was not opened is unknown, so total_bytes is null. The output path
    // goes through the JSON library to get the same quoting and escaping as in the event.
    EXPECT_EQ(r.events[0], fmt::format(R"({{"event":"start","input":"HTTPS://Example.com/a.mp4","output":{},)"
                                       R"("total_bytes":null}})",
                                       nlohmann::json(lum::platform::utf8_path(f.dir / "o.mp4")).dump()));

    EmbedArgs missing = f.args(f.dir / "o.mp4");
    missing.input = f.dir / "absent.mxf";
    const Embedding m = run(missing);
    ASSERT_FALSE(m.result.has_value());
    const std::string path = missing.input.string();
    // What follows the second path is the reason for the failed open, which is left unchecked.
    EXPECT_TRUE(
        m.result.error().text().starts_with(fmt::format("embedding into {}: opening {}: ", path, path)))
        << m.result.error().text();
}

TEST(EmbedDispatch, ContainerRefusals)
{
    const Files f;
    const fs::path output = f.dir / "out";
    struct Case {
        std::string media_bytes;
        bool stl;
        bool sei;
        std::string message;
        std::optional<ErrorCode> code;
    };
    // Built with an explicit length, since the array has zero bytes and no terminator meant as
    // one.
    const std::string mxf(reinterpret_cast<const char*>(kMxfHead), sizeof kMxfHead);
    const Case cases[] = {
        {"", false, false, "embedding into {}: unsupported container: not an MP4/MOV file", std::nullopt},
        {"just some text", false, true, "embedding into {}: unsupported container: not an MP4/MOV file",
         std::nullopt},
        {mp4_head(), true, false,
         "embedding into {}: unsupported: OP-47 teletext from STL goes into MXF only, not MP4 (brand 'isom')",
         std::nullopt},
        {mxf, false, true,
         "--carriage sei is for H.264/HEVC in MOV/MP4; MXF captions go in an ST 436 ANC track",
         ErrorCode::Usage},
    };
    for (const Case& c : cases) {
        EmbedArgs args = f.args(output);
        args.input = write_bytes(f.dir / "media.bin", c.media_bytes);
        args.sei = c.sei;
        if (c.stl)
            args.captions = f.stl;
        const Embedding r = run(args);
        ASSERT_FALSE(r.result.has_value());
        EXPECT_EQ(r.result.error().text(), fmt::format(fmt::runtime(c.message), args.input.string()));
        EXPECT_EQ(r.result.error().code(), c.code);
        ASSERT_FALSE(r.events.empty());
        // Unlike the argument checks, these refusals come after the start event, which already has
        // the media's size: 0 for the empty file, 24 + 64 = 88 for the MP4 head.
        EXPECT_NE(r.events[0].find(fmt::format(R"("total_bytes":{})", c.media_bytes.size())),
                  std::string::npos);
        // Neither the output nor its temporary file may be left behind.
        EXPECT_FALSE(fs::exists(output) || fs::exists(output.string() + ".tmp"));
    }
}

TEST(EmbedDispatch, RecognisesEbuStlOnlyFromAWholeHead)
{
    EXPECT_TRUE(is_ebu_stl_head(ByteView(reinterpret_cast<const uint8_t*>("850STL25.01"), 11)));
    // One byte short of the eleven that the check needs, though all that is there matches.
    EXPECT_FALSE(is_ebu_stl_head(ByteView(reinterpret_cast<const uint8_t*>("850STL25.0"), 10)));
    EXPECT_FALSE(is_ebu_stl_head(ByteView(reinterpret_cast<const uint8_t*>("85xSTL25.01"), 11)));
    EXPECT_FALSE(is_ebu_stl_head(ByteView(reinterpret_cast<const uint8_t*>("File Format"), 11)));
}

} // namespace
