// Every test of the media layer runs after the once-per-process set-up that
// the program does at its start: FFmpeg's error texts are filled in and its
// log is limited to errors, so the tests see what the program sees.

#include <gtest/gtest.h>

#include "orv-media/error.h"

namespace {

class MediaEnvironment : public testing::Environment {
public:
    void SetUp() override { orv::media::init(); }
};

[[maybe_unused]] testing::Environment* const kMediaEnvironment =
    testing::AddGlobalTestEnvironment(new MediaEnvironment);

} // namespace
