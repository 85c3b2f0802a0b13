#pragma once
/// The program's command line and standard streams as the entry point
/// needs them on every system.
///
/// On Windows the arguments come from the wide-character command line (the
/// narrow `argv` holds them in the ANSI code page, losing what it cannot
/// show), and a program built for the graphical subsystem has no console:
/// its text output reaches the console it was started from only once it
/// attaches to it. Elsewhere both are what the C run-time already gives.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace lum::platform {

/// The arguments after the program's name, as UTF-8. `argc` and `argv` are
/// `main`'s; on Windows they are only a fallback for when the system's wide
/// command line cannot be split.
std::vector<std::string> command_line_arguments(int argc, char** argv);

/// Makes the C run-time's `stdout` and `stderr` reach the user before a
/// program prints and exits without a window. Each stream that already has
/// somewhere to go (a pipe, a file, a console) is kept as it is; on Windows
/// the others are bound to the console of the process that started this
/// one, if there is one.
void attach_standard_streams();

/// Writes UTF-8 `text` to `stream` (`stdout` or `stderr`). Pipes and files
/// get its bytes unchanged (on Windows too, where the stream's text mode
/// would turn each line feed into CR LF); on Windows a console gets it as
/// UTF-16, so that letters outside the console's code page show as they are
/// instead of as the bytes of their UTF-8 form.
void write_text(std::FILE* stream, std::string_view text);

} // namespace lum::platform
