#pragma once

#include <filesystem>
#include <vector>

namespace quillo {

// The programs that start with the user's session. On Linux the Exec targets of the desktop
// entries in the user's autostart folder (`config_home`/autostart) and in the autostart
// folder of each of $XDG_CONFIG_DIRS (/etc/xdg when unset), a hidden entry left out; on
// Windows the targets of the values of the Run keys, the user's and the machine's. A name
// without a folder is looked up on PATH. Only what is a regular file now is listed, each
// once. Never throws: what cannot be read is passed over.
std::vector<std::filesystem::path> session_start_programs(const std::filesystem::path& config_home);

// The executable file of every process whose image the user may read (/proc/PID/exe on
// Linux, each process's image path on Windows), each once. Never throws.
std::vector<std::filesystem::path> running_programs();

namespace detail {
// Each platform's candidates, before the common half keeps what is a regular file now,
// each once; they may throw.
std::vector<std::filesystem::path> start_program_candidates(
    const std::filesystem::path& config_home);
std::vector<std::filesystem::path> running_program_candidates();
}  // namespace detail

}  // namespace quillo
