/*
 * Hands folders and links to QDesktopServices; a folder first becomes a file URL.
 */
#include "platform/qt/shell.h"

#include <QDesktopServices>
#include <QUrl>

namespace quillo {

bool QtShell::open_folder(const QString& folder) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

bool QtShell::open_url(const QString& url) { return QDesktopServices::openUrl(QUrl(url)); }

}  // namespace quillo
