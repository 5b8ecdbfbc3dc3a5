#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/native.h"
#include "platform/result.h"

namespace quillo {

// Moves a file (or a symbolic link, as a link) to a new path and never replaces what is
// already there: an existing target fails with std::errc::file_exists and both stay as
// they are. On one volume
// it is a rename; across volumes the data is copied to a temporary name beside the target
// (".{name}.part-XXXXXX"), fsynced, renamed into place and only then is the source removed.
// On any failure the source stays where it was and no partial copy is left; a crash can
// leave the temporary copy, which remove_move_leftovers takes away.
Status move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The same move into the entry `name` of the folder held as `to_folder`, so a folder that
// was checked once cannot be swapped for a link before the file lands. With `part` (a name
// from move_part_name), a copy across volumes is written at exactly that name, failing with
// std::errc::file_exists when it is taken: a caller that recorded it before the move can
// later remove that one copy and nothing else.
Status move_no_replace_at(const std::filesystem::path& from, FolderHandle to_folder,
                          const std::filesystem::path& name, const std::string& part = {});

// A fresh name for the temporary copy of a move to `name`: ".{name}.part-XXXXXX".
std::string move_part_name(const std::string& name);

// Whether `entry` has the shape of such a copy's name for `name`, or for any name when
// `name` is empty.
bool is_move_part_of(std::string_view entry, const std::string& name);

// Removes the temporary copy `part` of the folder held as `folder` when it is a regular file
// or a link, the only things a move writes.
Status remove_move_part_at(FolderHandle folder, const std::string& part);

// A rename within one volume that never replaces what is already there (EEXIST then); it
// never copies, not even across volumes.
Status rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the temporary copies that interrupted moves to `target` left beside it; with
// an empty name, those of every target in the folder. Returns how many went.
int remove_move_leftovers(const std::filesystem::path& folder, const std::string& name = {});

// For tests: make every rename act as if the two paths lay on different volumes.
void set_force_cross_device_moves(bool force);

}  // namespace quillo
