/*
 * Turns a `MediaError` into display text and prepares FFmpeg's error texts and log level.
 * `to_string` answers a missing stream itself and passes other codes to `describe`, which tries
 * the table first, then the system error range, then a generic sentence. The table is a
 * function-local static, built on first use, so `describe` also works before `init` has run.
 */
#include "orv-media/error.h"

#include <array>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace orv::media {
namespace {

/// FFmpeg's own error codes, whose texts are looked up once at start-up so
/// that showing an error never calls into FFmpeg from another thread.
constexpr std::array kFfmpegCodes{
    AVERROR_BSF_NOT_FOUND,
    AVERROR_BUG,
    AVERROR_BUFFER_TOO_SMALL,
    AVERROR_DECODER_NOT_FOUND,
    AVERROR_DEMUXER_NOT_FOUND,
    AVERROR_ENCODER_NOT_FOUND,
    AVERROR_EOF,
    AVERROR_EXIT,
    AVERROR_EXTERNAL,
    AVERROR_FILTER_NOT_FOUND,
    AVERROR_INVALIDDATA,
    AVERROR_MUXER_NOT_FOUND,
    AVERROR_OPTION_NOT_FOUND,
    AVERROR_PATCHWELCOME,
    AVERROR_PROTOCOL_NOT_FOUND,
    AVERROR_STREAM_NOT_FOUND,
    AVERROR_BUG2,
    AVERROR_UNKNOWN,
    AVERROR_EXPERIMENTAL,
    AVERROR_INPUT_CHANGED,
    AVERROR_OUTPUT_CHANGED,
    AVERROR_HTTP_BAD_REQUEST,
    AVERROR_HTTP_UNAUTHORIZED,
    AVERROR_HTTP_FORBIDDEN,
    AVERROR_HTTP_NOT_FOUND,
    AVERROR_HTTP_OTHER_4XX,
    AVERROR_HTTP_SERVER_ERROR,
};

// `texts[i]` belongs to `kFfmpegCodes[i]`; `describe` relies on the two sharing an index.
struct ErrorTexts {
    std::array<std::string, kFfmpegCodes.size()> texts;

    ErrorTexts()
    {
        for (size_t i = 0; i < kFfmpegCodes.size(); ++i) {
            std::array<char, AV_ERROR_MAX_STRING_SIZE> buffer{};
            av_strerror(kFfmpegCodes[i], buffer.data(), buffer.size());
            texts[i] = buffer.data();
        }
    }
};

const ErrorTexts& error_texts()
{
    static const ErrorTexts table;
    return table;
}

std::string describe(int code)
{
    const ErrorTexts& table = error_texts();
    for (size_t i = 0; i < kFfmpegCodes.size(); ++i)
        if (kFfmpegCodes[i] == code)
            return table.texts[i];
    // A plain system error number, carried as AVERROR(e).
    if (code < 0 && code > -4096) {
        // Codes -4095 to -1 get here and are looked up on each call, not cached: AVERROR(2), which
        // is -2 where errno values are positive, takes this path.
        std::array<char, 256> buffer{};
        av_strerror(code, buffer.data(), buffer.size());
        return buffer.data();
    }
    // Reached by zero, positive codes and large negative ones not in the table; 0 gives "Error
    // number 0 occurred".
    return fmt::format("Error number {} occurred", code);
}

} // namespace

int MediaError::ffmpeg_code() const
{
    const auto* ffmpeg = std::get_if<FfmpegError>(&kind);
    return ffmpeg ? ffmpeg->code : 0;
}

std::string to_string(const MediaError& error)
{
    // Tested first because `ffmpeg_code` returns 0 for this kind, which `describe` would show as
    // an error number.
    if (std::holds_alternative<NoVideoStream>(error.kind))
        return "no video stream";
    return "FFmpeg: " + describe(error.ffmpeg_code());
}

void init()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Called only to build the table now; the returned reference is not needed.
        error_texts();
        av_log_set_level(AV_LOG_ERROR);
    });
}

} // namespace orv::media
