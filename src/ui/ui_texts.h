#pragma once

// Texts that more than one window shows.
namespace quillo::texts {

inline constexpr const char* STATUS_READY = "就绪";
inline constexpr const char* TITLE_SUCCESS = "成功";
inline constexpr const char* TITLE_ERROR = "错误";
inline constexpr const char* TITLE_WARNING = "警告";
inline constexpr const char* TITLE_CONFIRM = "确认";
inline constexpr const char* TITLE_NOTICE = "提示";

}  // namespace quillo::texts
