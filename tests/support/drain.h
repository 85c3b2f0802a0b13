#pragma once
// Reads container readers to their end for tests: a transport- or
// program-stream video reader the way the caption source does (every access
// unit its splitter completed, and the error that stopped it), and a caption
// source (its frames and the texts of its errors). Header-only, so that only
// the tests that read containers depend on the container library.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lum-containers/essence/au.h"
#include "lum-containers/io.h"
#include "lum-core/caption_frame.h"

namespace orv::test {

struct DrainedUnits {
    std::vector<lum::essence::au::AccessUnit> units;
    std::optional<lum::ContainerError> error;
    bool had_splitter = false;
    lum::essence::VideoCodec codec = lum::essence::VideoCodec::Mpeg2; ///< When it had one.
};

/// Calls `next_unit` until the end or an error (at most `guard` calls), taking
/// the units after each call; an ended reader must stay ended.
template <typename Reader>
DrainedUnits drain_units(Reader& reader, int guard = 10'000'000)
{
    DrainedUnits out;
    for (int call = 0; call < guard; ++call) {
        auto more = reader.next_unit();
        if (!more) {
            out.error = more.error();
            break;
        }
        if (auto* s = reader.state()) {
            auto units = s->take_units();
            out.units.insert(out.units.end(), units.begin(), units.end());
        }
        if (!*more) {
            EXPECT_FALSE(*reader.next_unit()); // ended stays ended
            break;
        }
    }
    if (const auto* splitter = reader.state()) {
        out.had_splitter = true;
        out.codec = splitter->codec();
    }
    return out;
}

struct DrainedSource {
    std::vector<lum::CaptionFrame> frames;
    std::vector<std::string> errors; ///< Display texts, in order.
};

/// Calls `next` until the source ends (at most `guard` times), keeping the
/// frames and the errors in between.
template <typename Source>
DrainedSource drain_source(Source& source, size_t guard = 1'000'000)
{
    DrainedSource out;
    for (size_t call = 0; call < guard; ++call) {
        auto item = source.next();
        if (!item)
            break;
        if (*item)
            out.frames.push_back(std::move(**item));
        else
            out.errors.push_back(item->error().display());
    }
    return out;
}

} // namespace orv::test
