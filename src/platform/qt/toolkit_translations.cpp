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

bool install_program_translations(const std::string& language) {
  static QPointer<QTranslator> installed;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  if (installed) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
  }
  if (language.empty() || language == "zh_CN") return true;
  auto* translator = new QTranslator(app);
  if (!translator->load(":/i18n/quillo_" + to_qt(language) + ".qm")) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
  return true;
}

}  // namespace quillo
