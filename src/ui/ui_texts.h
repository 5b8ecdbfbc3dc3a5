#pragma once

#include <QCoreApplication>
#include <QString>

// Texts that more than one window shows.
namespace quillo::texts {

inline constexpr const char* STATUS_READY = QT_TRANSLATE_NOOP("Texts", "就绪");
inline constexpr const char* TITLE_SUCCESS = QT_TRANSLATE_NOOP("Texts", "成功");
inline constexpr const char* TITLE_ERROR = QT_TRANSLATE_NOOP("Texts", "错误");
inline constexpr const char* TITLE_WARNING = QT_TRANSLATE_NOOP("Texts", "警告");
inline constexpr const char* TITLE_CONFIRM = QT_TRANSLATE_NOOP("Texts", "确认");
inline constexpr const char* TITLE_NOTICE = QT_TRANSLATE_NOOP("Texts", "提示");

// One of these texts in the interface's language.
inline QString tr(const char* text) { return QCoreApplication::translate("Texts", text); }

}  // namespace quillo::texts
