#pragma once

#include <filesystem>
#include <optional>

#include "platform/result.h"

namespace quillo {

// Moves a file (or a symbolic link, as a link) to a new path and never replaces what is
// already there: an existing target gives EEXIST and both stay as they are. On one volume
// it is a rename; across volumes the data is copied to a temporary name beside the target,
// fsynced, renamed into place and only then is the source removed. On any failure the
// source stays where it was and no partial copy is left.
Status move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// A rename within one volume that never replaces what is already there (EEXIST then); it
// never copies, not even across volumes.
Status rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// True when the last failure of move_no_replace in this thread was an existing target.
bool last_move_failed_on_existing_target();

// For tests: make every rename act as if the two paths lay on different volumes.
void set_force_cross_device_moves(bool force);

}  // namespace quillo
