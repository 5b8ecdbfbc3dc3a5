/*
 * Carries text and paths between the standard types and Qt's. On Windows display and item data
 * share one UTF-16 form; elsewhere item data holds the raw bytes, so path_of_data gives back
 * exactly the path that path_data took.
 */
#include "platform/qt/qt_paths.h"

#include <QFile>

namespace quillo {

QString to_qt(std::string_view utf8) {
  // The length is passed along because a string_view need not end in a zero.
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

#ifdef _WIN32
// Windows names are UTF-16, as Qt's strings.
QString path_for_display(const std::filesystem::path& path) {
  return QString::fromStdWString(path.native());
}

std::filesystem::path path_from_qt(const QString& text) {
  return std::filesystem::path(text.toStdWString());
}

QVariant path_data(const std::filesystem::path& path) { return path_for_display(path); }

std::filesystem::path path_of_data(const QVariant& data) { return path_from_qt(data.toString()); }
#else
QString path_for_display(const std::filesystem::path& path) {
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

std::filesystem::path path_from_qt(const QString& text) {
  return std::filesystem::path(QFile::encodeName(text).toStdString());
}

// Kept as a QByteArray, not a QString, so bytes that do not decode survive.
QVariant path_data(const std::filesystem::path& path) {
  return QByteArray::fromStdString(path.native());
}

std::filesystem::path path_of_data(const QVariant& data) {
  return std::filesystem::path(data.toByteArray().toStdString());
}
#endif

}  // namespace quillo
