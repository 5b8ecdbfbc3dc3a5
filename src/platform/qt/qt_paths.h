#pragma once

#include <QString>
#include <QVariant>

#include <filesystem>
#include <string_view>

namespace quillo {

// Text from the engines (UTF-8) into Qt.
QString to_qt(std::string_view utf8);

// A path for display: its bytes decoded as the file system's encoding. Bytes that are not
// valid there show as replacement characters; the path itself is never rebuilt from this.
QString path_for_display(const std::filesystem::path& path);

// A path the user typed or chose in a dialog, into the bytes of the file system.
std::filesystem::path path_from_qt(const QString& text);

// A path kept in an item's data, exactly: its bytes on Linux, its UTF-16 name on Windows.
QVariant path_data(const std::filesystem::path& path);
std::filesystem::path path_of_data(const QVariant& data);

}  // namespace quillo
