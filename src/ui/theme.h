#pragma once

#include <QFont>
#include <QString>

#include <string_view>

// The palette and fonts every window of the program takes its colours and faces from.
namespace quillo::theme {

// The roles of a palette: the page, the bars, sections, fields, the accent, text, secondary
// text (a note beside a control) and the text of the selected tab.
struct Palette {
  const char* base;
  const char* bar;
  const char* section;
  const char* field;
  const char* accent;
  const char* text;
  const char* muted;
  const char* selected_tab_text;
};
inline constexpr Palette DARK{"#0f3460", "#1a1a2e", "#162447", "#2d3047",
                              "#4ecdc4", "white",   "#a0a8c0", "black"};
inline constexpr Palette LIGHT{"#eef2f7", "#d7dee8", "#ffffff", "#e4e9f0",
                               "#00897b", "#1a1a2e", "#5a6270", "white"};

// The roles of the palette in use: every window built takes them as it is built. Only
// use_palette changes them, on the UI thread, before the windows are built again.
inline const char* BASE = DARK.base;
inline const char* BAR = DARK.bar;
inline const char* SECTION = DARK.section;
inline const char* FIELD = DARK.field;
inline const char* ACCENT = DARK.accent;
inline const char* TEXT = DARK.text;
inline const char* MUTED = DARK.muted;
inline const char* SELECTED_TAB_TEXT = DARK.selected_tab_text;
// Text on an action colour, the same in every palette.
inline constexpr const char* ON_ACTION = "white";

// Takes the palette the setting names ("light"; anything else is the dark one). True when
// that changed the palette in use.
bool use_palette(std::string_view name);
// The action colours, the same in every palette.
inline constexpr const char* BLUE = "#2196F3";
inline constexpr const char* ORANGE = "#FF9800";
inline constexpr const char* GREEN = "#4CAF50";
inline constexpr const char* RED = "#f44336";
inline constexpr const char* PURPLE = "#9C27B0";
inline constexpr const char* DEEP_ORANGE = "#FF5722";
inline constexpr const char* CYAN = "#00BCD4";

inline constexpr const char* FONT_FAMILY = "Microsoft YaHei";
inline constexpr const char* SHIELD_FONT_FAMILY = "Arial";

// "Microsoft YaHei" in a size (points), bold or not.
QFont font(int point_size, bool bold = false);
// "Arial" 20, the floating widget's shield.
QFont shield_font();

// Where "Microsoft YaHei" is missing, the CJK and emoji faces of the machine stand in.
void install_font_fallbacks();

// A style sheet giving a widget its background and text colour.
QString colors_style(const char* background, const char* text = TEXT);

}  // namespace quillo::theme
