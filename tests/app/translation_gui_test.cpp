// The interface in both languages: every window built once in Chinese (no translator) and
// once with the English catalogue installed, offscreen.
//
// The texts checked are those a user reads: labels, buttons (check boxes and radio buttons
// too), group box titles, tab titles, table headings, combo box items, tool tips, window
// titles and line edit placeholders. Text areas (QPlainTextEdit) are left out: they show
// data (log lines, cleanup and diagnosis results, the live process table).
//  - English: no such text holds a Chinese character (the product name reads "Quillo
//    Security Guard"); a text added without its translation fails here.
//  - Chinese: the known texts are as they were, and every text holding a Chinese
//    character is made of the catalogue's source texts (each %1-style argument standing
//    for anything), so nothing shown escapes the catalogue.
//  - The catalogue: every message has a finished translation without Chinese characters.
#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>
#include <map>
#include <memory>

#include "app/floating_widget.h"
#include "app/home_page.h"
#include "app/main_console.h"
#include "app/security_guard_ui.h"
#include "platform/qt/toolkit_translations.h"
#include "protection/realtime_protection.h"
#include "quarantine/quarantine_system.h"
#include "scan/custom_scan_dialog.h"
#include "scan/scan_engine.h"
#include "scan/scan_page.h"
#include "support/app_start.h"
#include "support/sandbox.h"
#include "support/scripted_dialogs.h"
#include "ui/engine_texts.h"
#include "ui/pages.h"

using namespace quillo;

namespace {

// The English catalogue, as the test carries it.
const QString CATALOGUE = QStringLiteral(":/catalogue/quillo_en_US.ts");

bool has_chinese(const QString& text) {
  static const QRegularExpression chinese(
      QStringLiteral("[\\x{3000}-\\x{303F}\\x{3400}-\\x{9FFF}\\x{F900}-\\x{FAFF}\\x{FF00}-"
                     "\\x{FFEF}]"));
  return text.contains(chinese);
}

struct Message {
  QString context, source, translation;
  bool finished = false;
};

std::vector<Message> read_catalogue() {
  QFile file(CATALOGUE);
  if (!file.open(QIODevice::ReadOnly)) return {};
  std::vector<Message> messages;
  QXmlStreamReader xml(&file);
  QString context;
  while (!xml.atEnd()) {
    if (!xml.readNextStartElement()) continue;
    if (xml.name() == u"name") {
      context = xml.readElementText();
    } else if (xml.name() == u"message") {
      Message m;
      m.context = context;
      m.finished = true;
      while (xml.readNextStartElement()) {
        if (xml.name() == u"source") {
          m.source = xml.readElementText();
        } else if (xml.name() == u"translation") {
          const QString type = xml.attributes().value("type").toString();
          m.finished = type.isEmpty();
          m.translation = xml.readElementText();
        } else {
          xml.skipCurrentElement();
        }
      }
      messages.push_back(m);
    }
  }
  return messages;
}

// One text a user reads, named by where it is shown.
struct Shown {
  QString where;
  QString text;
};

void add(std::vector<Shown>& out, const QObject* object, const QString& kind, const QString& text) {
  if (text.trimmed().isEmpty()) return;
  const QString name = object->objectName().isEmpty() ? QString(object->metaObject()->className())
                                                      : object->objectName();
  out.push_back({kind + " " + name, text});
}

void add_headings(std::vector<Shown>& out, const QObject* view, const QAbstractItemModel* model) {
  if (!model) return;
  for (int c = 0; c < model->columnCount(); ++c) {
    add(out, view, "heading", model->headerData(c, Qt::Horizontal).toString());
  }
}

// Every text a user reads in the window and below it, in a fixed order.
std::vector<Shown> texts_of(const QWidget* top) {
  std::vector<Shown> out;
  QList<const QWidget*> widgets{top};
  for (const QWidget* w : top->findChildren<QWidget*>()) widgets << w;
  for (const QWidget* w : widgets) {
    if (w->isWindow()) add(out, w, "title", w->windowTitle());
    add(out, w, "tooltip", w->toolTip());
    if (auto* l = qobject_cast<const QLabel*>(w)) add(out, w, "label", l->text());
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) add(out, w, "button", b->text());
    if (auto* g = qobject_cast<const QGroupBox*>(w)) add(out, w, "group", g->title());
    if (auto* e = qobject_cast<const QLineEdit*>(w))
      add(out, w, "placeholder", e->placeholderText());
    if (auto* t = qobject_cast<const QTabWidget*>(w)) {
      for (int i = 0; i < t->count(); ++i) add(out, w, "tab", t->tabText(i));
    }
    if (auto* c = qobject_cast<const QComboBox*>(w)) {
      for (int i = 0; i < c->count(); ++i) add(out, w, "item", c->itemText(i));
    }
    if (auto* v = qobject_cast<const QTableView*>(w)) add_headings(out, w, v->model());
  }
  return out;
}

}  // namespace

class TranslationGuiTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::Sandbox> box_;
  std::shared_ptr<testing::ScriptedDialogs> dialogs_;
  std::unique_ptr<SecurityGuardUIWithSettings> app_;
  std::vector<Message> catalogue_;

  // Every window of the interface, built afresh in the language installed now.
  std::map<QString, std::vector<Shown>> build_everything() {
    std::map<QString, std::vector<Shown>> views;
    for (const PageEntry& entry : PAGE_ENTRIES) {
      app_->show_page(entry.id);
      views[QString("page ") + entry.sidebar_text] = texts_of(app_->content_area);
    }
    MainConsole console([](PageId) {});
    views["console"] = texts_of(&console);
    FloatingWidget floating(FloatingActions{});
    views["floating widget"] = texts_of(&floating);

    app_->show_page(PageId::scan);
    app_->scan_page().custom_scan_dialog();
    if (CustomScanDialog* dialog = app_->scan_page().last_dialog) {
      views["custom scan dialog"] = texts_of(dialog);
      delete dialog;
    }
    if (QWidget* diagnosis = app_->system_diagnosis()) {
      views["diagnosis dialog"] = texts_of(diagnosis);
      delete diagnosis;
    }
    QDialog* update = app_->home_page().update_virus_db();
    views["update dialog"] = texts_of(update);
    delete update;
    return views;
  }

  // Whether the Chinese text is made of the catalogue's sources: each line, with every
  // source of two or more characters taken out (longest first, arguments matching
  // anything), holds no Chinese character; a one-character source counts only as a
  // whole text.
  bool from_catalogue(const QString& text) const {
    for (const Message& m : catalogue_) {
      if (m.source == text) return true;
    }
    std::vector<QString> sources;
    for (const Message& m : catalogue_) {
      if (m.source.size() > 1) sources.push_back(m.source);
    }
    std::sort(sources.begin(), sources.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QString rest = text;
    for (const QString& source : sources) {
      QStringList parts = source.split(QRegularExpression("%\\d"));
      for (QString& part : parts) part = QRegularExpression::escape(part);
      rest.replace(QRegularExpression(parts.join("(?:.|\\n)*?")), " ");
    }
    return !has_chinese(rest);
  }

 private slots:
  void initTestCase() {
    catalogue_ = read_catalogue();
    QVERIFY2(catalogue_.size() > 100, qPrintable(CATALOGUE));
  }
  void init() {
    box_ = std::make_unique<testing::Sandbox>();
    dialogs_ = std::make_shared<testing::ScriptedDialogs>();
    app_ = testing::start_app(*box_, dialogs_);
  }
  void cleanup() {
    QVERIFY(install_program_translations("zh_CN"));
    app_.reset();
    box_.reset();
  }

  void every_message_of_the_catalogue_is_translated() {
    for (const Message& m : catalogue_) {
      const QString where = m.context + ": " + m.source;
      QVERIFY2(m.finished && !m.translation.isEmpty(), qPrintable("untranslated " + where));
      QVERIFY2(!has_chinese(m.translation), qPrintable("Chinese in the translation of " + where));
    }
  }

  void chinese_texts_are_the_catalogues_sources() {
    const auto views = build_everything();
    QCOMPARE(views.size(), PAGE_ENTRIES.size() + 5);
    for (const auto& [view, texts] : views) {
      for (const Shown& shown : texts) {
        if (!has_chinese(shown.text)) continue;
        QVERIFY2(from_catalogue(shown.text),
                 qPrintable(view + ", " + shown.where + ": not in the catalogue: " + shown.text));
      }
    }
    // Known texts, byte for byte.
    for (const PageEntry& entry : PAGE_ENTRIES) {
      app_->show_page(entry.id);
      auto* title = app_->content_area->findChild<QLabel*>("page_title");
      QVERIFY(title);
      QCOMPARE(title->text(), QString(entry.title));
      QVERIFY(testing::find_button(app_->console_win, entry.sidebar_text));
    }
    QCOMPARE(app_->console_win->windowTitle(), QString("Quillo安全卫士 - 主控制台"));
    app_->show_page(PageId::scan);
    QVERIFY(testing::find_button(app_->content_area, "🔍 快速扫描"));
    app_->show_page(PageId::settings);
    QVERIFY(testing::find_button(app_->content_area, "💾 保存设置"));
    auto* tabs = app_->content_area->findChild<QTabWidget*>();
    QVERIFY(tabs);
    QCOMPARE(tabs->tabText(0), QString("常规"));
    auto* note = app_->content_area->findChild<QLabel*>("language_note");
    QVERIFY(note);
    QCOMPARE(note->text(), QString("重启后生效"));
    auto* language = app_->content_area->findChild<QComboBox*>("language");
    QVERIFY(language);
    QCOMPARE(language->itemText(0), QString("简体中文"));
  }

  void english_texts_hold_no_chinese() {
    QVERIFY(install_program_translations("en_US"));
    const auto views = build_everything();
    QCOMPARE(views.size(), PAGE_ENTRIES.size() + 5);
    int count = 0;
    for (const auto& [view, texts] : views) {
      for (const Shown& shown : texts) {
        ++count;
        QVERIFY2(!has_chinese(shown.text),
                 qPrintable(view + ", " + shown.where + ": untranslated: " + shown.text));
      }
    }
    QVERIFY(count > 150);
    // The longer English texts fit where the Chinese ones did: the console keeps its width
    // on every page, and each floating button shows its whole text.
    for (const PageEntry& entry : PAGE_ENTRIES) {
      app_->show_page(entry.id);
      QVERIFY2(app_->console_win->minimumSizeHint().width() <= 1000, entry.sidebar_text);
    }
#ifndef _WIN32
    // Wine's offscreen platform, without the Windows faces, measures "⚙️ Settings" 60 px
    // wide even at 6 px; the floating buttons' fit is measured on Linux.
    FloatingWidget floating(FloatingActions{});
    floating.show();
    QCoreApplication::processEvents();
    for (auto* b : floating.findChildren<QPushButton*>()) {
      const QFontMetrics metrics(b->font());
      QVERIFY2(b->width() >= metrics.horizontalAdvance(b->text()) + 4,
               qPrintable(QString("%1: %2 px for %3 px at %4 px")
                              .arg(b->text())
                              .arg(b->width())
                              .arg(metrics.horizontalAdvance(b->text()))
                              .arg(b->font().pixelSize())));
      QVERIFY(floating.rect().contains(b->geometry()));
    }
#endif
    app_->show_page(PageId::settings);
    auto* note = app_->content_area->findChild<QLabel*>("language_note");
    QVERIFY(note);
    QCOMPARE(note->text(), QString("Takes effect after restart"));
    auto* language = app_->content_area->findChild<QComboBox*>("language");
    QVERIFY(language);
    QCOMPARE(language->itemText(0), QString("Chinese (Simplified)"));
    QCOMPARE(language->itemData(1).toString(), QString("en_US"));
    app_->show_page(PageId::home);
    auto* title = app_->content_area->findChild<QLabel*>("page_title");
    QVERIFY(title);
    QCOMPARE(title->text(), QString("🏠 Security Guard home"));
  }

  // What the engines say in boxes and status lines: whole messages and known beginnings
  // translated, paths and the system's reasons kept, the unknown shown as it is.
  void engine_messages_follow_the_language() {
    const std::string path = "/home/用户/文件.exe";
    const struct {
      std::string message;
      QString english;
    } cases[] = {
        {PROTECTION_STARTED, "Real-time protection started"},
        {PROTECTION_STOPPED, "Real-time protection stopped"},
        {SCAN_STOPPED, "Scan stopped"},
        {QUARANTINE_DELETED, "Quarantined file deleted"},
        {"隔离失败: " + path, "Quarantine failed: " + QString::fromStdString(path)},
        {"恢复失败: 原位置已存在同名文件: " + path,
         "Restore failed: a file of the same name is already at the original place: " +
             QString::fromStdString(path)},
        {"未知的消息", "未知的消息"},
    };
    for (const auto& c : cases) {
      QCOMPARE(engine_text(c.message), QString::fromStdString(c.message));
    }
    QVERIFY(install_program_translations("en_US"));
    for (const auto& c : cases) QCOMPARE(engine_text(c.message), c.english);
  }

  // The Chinese build after an English one shows the Chinese texts again.
  void removing_the_translator_gives_chinese_back() {
    QVERIFY(install_program_translations("en_US"));
    QVERIFY(install_program_translations("zh_CN"));
    app_->show_page(PageId::scan);
    QVERIFY(testing::find_button(app_->content_area, "🔍 快速扫描"));
  }
};

QTEST_MAIN(TranslationGuiTest)
#include "translation_gui_test.moc"
