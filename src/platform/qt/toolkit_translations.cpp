#include "platform/qt/toolkit_translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include "platform/qt/qt_paths.h"

namespace quillo {

std::string install_toolkit_translations(const std::string& language) {
  static QPointer<QTranslator> installed;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return "no application";
  if (installed) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
  }
  if (language.empty() || language.starts_with("en")) return {};
  const QString name = "qtbase_" + to_qt(language);
  const QString folders[] = {QCoreApplication::applicationDirPath() + "/translations",
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
  auto* translator = new QTranslator(app);
  for (const QString& folder : folders) {
    if (translator->load(name, folder)) {
      QCoreApplication::installTranslator(translator);
      installed = translator;
      return {};
    }
  }
  delete translator;
  return (name + ".qm").toStdString();
}

}  // namespace quillo
