#pragma once

#include <string>
#include <vector>

namespace quillo {

// Exit statuses of the command-line scanner, as users know them from other scanners.
inline constexpr int SCAN_EXIT_CLEAN = 0;
inline constexpr int SCAN_EXIT_THREATS = 1;
inline constexpr int SCAN_EXIT_ERROR = 2;

// quillo-scan [--json] [--no-archives] [--threads N] [--data-folder DIR] PATH...
// Scans the files and folders named with the program's engines and signatures, and prints
// one line per threat ("{path}: {reason}", or a JSON object with --json) and a summary on
// standard output; console lines and progress (on a terminal only) go to standard error.
// Reads the data folder and never writes to it. Returns the exit status: threats found,
// else an error met (an unknown option, a path that does not exist, a database that cannot
// be loaded), else clean.
int run_scan_command(const std::vector<std::string>& arguments);

}  // namespace quillo
