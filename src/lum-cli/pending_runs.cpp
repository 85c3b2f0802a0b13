// Runs whose container writer is not built yet. Each entry goes when its
// run's own source file defines the function.

#include "lum-cli/embed_hls.h"
#include "lum-cli/embed_mxf.h"
#include "lum-cli/embed_op47.h"

namespace lum::cli::embed {

namespace {
Error not_built()
{
    return Error::plain("not built yet");
}
} // namespace

Result<HlsReport> run_hls(const EmbedArgs&, output::Progress&, output::Clock::time_point)
{
    return fail(not_built());
}

} // namespace lum::cli::embed
