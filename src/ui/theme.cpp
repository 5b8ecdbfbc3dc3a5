/*
 * Switches the palette in use and makes the fonts and style sheets that go with it. The roles are
 * shared pointers read when a style is made, so a widget styled before a switch keeps its old
 * colours until it is built again.
 */
#include "ui/theme.h"

#include <QFontDatabase>
#include <QStringList>

namespace quillo::theme {

bool use_palette(std::string_view name) {
  const Palette& wanted = name == "light" ? LIGHT : DARK;
  // Compares addresses, not text: BASE is copied only from DARK or LIGHT, so asking for the
  // palette in use changes nothing.
  if (BASE == wanted.base) return false;
  BASE = wanted.base;
  BAR = wanted.bar;
  SECTION = wanted.section;
  FIELD = wanted.field;
  ACCENT = wanted.accent;
  TEXT = wanted.text;
  MUTED = wanted.muted;
  SELECTED_TAB_TEXT = wanted.selected_tab_text;
  return true;
}

QFont font(int point_size, bool bold) {
  QFont f(FONT_FAMILY, point_size);
  f.setBold(bold);
  return f;
}

QFont shield_font() { return QFont(SHIELD_FONT_FAMILY, 20); }

void install_font_fallbacks() {
#ifdef _WIN32
  // Windows without YaHei (or Wine, which sees the host's fonts) still draws Chinese text.
  const QStringList fallbacks = {"Microsoft YaHei UI",  "SimHei",           "SimSun",
                                 "WenQuanYi Micro Hei", "Noto Sans CJK SC", "Segoe UI Emoji"};
#else
  const QStringList fallbacks = {"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Noto Color Emoji"};
#endif
  QFont::insertSubstitutions(FONT_FAMILY, fallbacks);
  QFont::insertSubstitutions(SHIELD_FONT_FAMILY,
                             QStringList{"Liberation Sans", "DejaVu Sans"} + fallbacks);
}

QString colors_style(const char* background, const char* text) {
  return QStringLiteral("background-color: %1; color: %2;").arg(background, text);
}

}  // namespace quillo::theme
