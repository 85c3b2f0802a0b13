// The export and embed jobs of one frame: polling their states, the Export
// and Embed windows, and the start of new jobs.

#include "orv-app/app.h"
#include "orv-ui/context.h"

namespace orv::app {

void App::run_job_windows(ui::Context&) {}

} // namespace orv::app
