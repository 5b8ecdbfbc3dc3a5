/*
 * Puts the program's icon and menu into the desktop's notification area and turns clicks into
 * calls of the functions the caller supplies. The factory gives an object only where the desktop
 * has a tray; install then stores the actions, builds the menu and shows the icon. The lambdas
 * reach the actions through the object, which owns the menu and the icon they are connected to.
 * The icon is also kept in a file-wide pointer, so other code can reach it without holding the
 * tray.
 */
#include "platform/qt/system_tray.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace quillo {
namespace {

// Only marked for extraction here; the translation is looked up when install runs.
constexpr const char* TRAY_TOOLTIP = QT_TRANSLATE_NOOP("SystemTray", "Quillo安全卫士");

QString tray_text(const char* text) { return QCoreApplication::translate("SystemTray", text); }

// A shield-coloured disc with the initial, so no image file has to ship with the program.
QIcon tray_icon() {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor("#4ecdc4"));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(4, 4, 56, 56);
  painter.setPen(QColor("#1a1a2e"));
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(40);
  painter.setFont(font);
  painter.drawText(pixmap.rect(), Qt::AlignCenter, "Q");
  return QIcon(pixmap);
}

QSystemTrayIcon* installed_icon = nullptr;

class DesktopTray : public SystemTray {
 public:
  ~DesktopTray() override {
    // Compared first, so a tray destroyed after another was installed leaves the newer icon in
    // place.
    if (installed_icon == icon_.get()) installed_icon = nullptr;
  }

  void install(TrayActions actions) override {
    actions_ = std::move(actions);
    menu_ = std::make_unique<QMenu>();
    QObject::connect(
        menu_->addAction(tray_text(QT_TRANSLATE_NOOP("SystemTray", "🖥️ 打开主控制台"))),
        &QAction::triggered, menu_.get(), [this] { actions_.open_console(); });
    QObject::connect(menu_->addAction(tray_text(QT_TRANSLATE_NOOP("SystemTray", "🔍 快速扫描"))),
                     &QAction::triggered, menu_.get(), [this] { actions_.quick_scan(); });
    QAction* protection =
        menu_->addAction(tray_text(QT_TRANSLATE_NOOP("SystemTray", "🛡️ 实时防护")));
    protection->setCheckable(true);
    // Connected to triggered, not toggled: setChecked below emits toggled alone, so refreshing the
    // mark does not switch protection.
    QObject::connect(protection, &QAction::triggered, menu_.get(),
                     [this] { actions_.toggle_protection(); });
    // A click flips the mark by itself, whatever the action achieved; asking again at each opening
    // shows the real state.
    QObject::connect(menu_.get(), &QMenu::aboutToShow, menu_.get(),
                     [this, protection] { protection->setChecked(actions_.protection_on()); });
    menu_->addSeparator();
    QObject::connect(menu_->addAction(tray_text(QT_TRANSLATE_NOOP("SystemTray", "❌ 退出"))),
                     &QAction::triggered, menu_.get(), [this] { actions_.quit(); });

    icon_ = std::make_unique<QSystemTrayIcon>(tray_icon());
    icon_->setToolTip(tray_text(TRAY_TOOLTIP));
    icon_->setContextMenu(menu_.get());
    QObject::connect(
        icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
        [this](QSystemTrayIcon::ActivationReason reason) {
          if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            actions_.open_console();
          }
        });
    icon_->show();
    installed_icon = icon_.get();
  }

 private:
  TrayActions actions_;
  std::unique_ptr<QMenu> menu_;
  // Declared after the menu and so destroyed first: the icon does not own the context menu it
  // points to.
  std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace

QSystemTrayIcon* installed_tray_icon() { return installed_icon; }

std::unique_ptr<SystemTray> make_desktop_tray() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return nullptr;
  return std::make_unique<DesktopTray>();
}

}  // namespace quillo
