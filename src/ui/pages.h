#pragma once

#include <array>

namespace quillo {

enum class PageId { home, scan, protection, cleanup, monitor, quarantine, logs, settings, help };

struct PageEntry {
  PageId id;
  const char* sidebar_text;
  const char* title;
};

// The sidebar's entries, top to bottom, with the titles of their pages.
inline constexpr std::array<PageEntry, 9> PAGE_ENTRIES = {{
    {PageId::home, "🏠 主页", "🏠 安全卫士主页"},
    {PageId::scan, "🔍 病毒扫描", "🔍 病毒扫描"},
    {PageId::protection, "🛡️ 实时防护", "🛡️ 实时防护"},
    {PageId::cleanup, "🧹 清理优化", "🧹 清理优化"},
    {PageId::monitor, "📊 系统监控", "📊 系统监控"},
    {PageId::quarantine, "📁 隔离区", "📁 病毒隔离区"},
    {PageId::logs, "📋 日志", "📋 系统日志"},
    {PageId::settings, "⚙️ 设置", "⚙️ 设置"},
    {PageId::help, "❓ 帮助", "❓ 帮助与支持"},
}};

const PageEntry& page_entry(PageId id);

}  // namespace quillo
