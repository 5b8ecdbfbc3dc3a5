#include "platform/qt/toolkit_translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include <functional>

#include "platform/qt/qt_paths.h"

namespace quillo {
namespace {

// Removes the translator a call installed before and, unless the language is the texts' own,
// installs the one `load` fills. Needs the application object; false without one or when
// nothing loaded.
bool replace_translator(QPointer<QTranslator>& installed, bool own_language,
                        const std::function<bool(QTranslator&)>& load) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  if (installed) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
  }
  if (own_language) return true;
  auto* translator = new QTranslator(app);
  if (!load(*translator)) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
  return true;
}

}  // namespace

std::string install_toolkit_translations(const std::string& language) {
  static QPointer<QTranslator> installed;
  if (QCoreApplication::instance() == nullptr) return "no application";
  const QString name = "qtbase_" + to_qt(language);
  // English is Qt's own.
  const bool english = language.empty() || language.starts_with("en");
  const bool done = replace_translator(installed, english, [&](QTranslator& t) {
    for (const QString& folder : {QCoreApplication::applicationDirPath() + "/translations",
                                  QLibraryInfo::path(QLibraryInfo::TranslationsPath)}) {
      if (t.load(name, folder)) return true;
    }
    return false;
  });
  return done ? std::string() : (name + ".qm").toStdString();
}

bool install_program_translations(const std::string& language) {
  static QPointer<QTranslator> installed;
  // Chinese is the program's own.
  const bool chinese = language.empty() || language == "zh_CN";
  return replace_translator(installed, chinese, [&](QTranslator& t) {
    return t.load(":/i18n/quillo_" + to_qt(language) + ".qm");
  });
}

}  // namespace quillo
