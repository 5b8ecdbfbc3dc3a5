#pragma once

#include <QFont>
#include <QString>

// The fixed palette and fonts every window of the program takes its colours and faces from.
namespace quillo::theme {

inline constexpr const char* BASE = "#0f3460";
inline constexpr const char* BAR = "#1a1a2e";
inline constexpr const char* SECTION = "#162447";
inline constexpr const char* FIELD = "#2d3047";
inline constexpr const char* ACCENT = "#4ecdc4";
inline constexpr const char* TEXT = "white";
// Secondary text beside a control: a note, a reason.
inline constexpr const char* MUTED = "#a0a8c0";
inline constexpr const char* SELECTED_TAB_TEXT = "black";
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
