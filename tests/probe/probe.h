#pragma once
// The test driver's commands: each takes the arguments after its name and
// returns the process exit code. Failures print their message on stderr and
// return 1.

#include <string>
#include <vector>

namespace orv::probe {

using Args = std::vector<std::string>;

int cues(const Args& args);
int scan(const Args& args);
int loudness(const Args& args);
int frames(const Args& args);
int export_captions(const Args& args);
int embed(const Args& args);
int playout(const Args& args);

} // namespace orv::probe
