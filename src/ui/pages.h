/*
 * Ties each page's identifier to its sidebar label and its page title in one constant table. The
 * texts stay there as source strings, marked so that the translation tools find them; whoever
 * shows one has to translate it in the context "Pages".
 */
#pragma once

#include <QtGlobal>

#include <array>

namespace quillo {

// A value added here also needs a row in PAGE_ENTRIES, and the array's size raised from 9.
enum class PageId { home, scan, protection, cleanup, monitor, quarantine, logs, settings, help };

struct PageEntry {
  PageId id;
  const char* sidebar_text;
  const char* title;
};

// The sidebar's entries (translated in the context "Pages" where they are shown), top to bottom,
// with the titles of their pages.
inline constexpr std::array<PageEntry, 9> PAGE_ENTRIES = {{
    {PageId::home, QT_TRANSLATE_NOOP("Pages", "🏠 主页"),
     QT_TRANSLATE_NOOP("Pages", "🏠 安全卫士主页")},
    {PageId::scan, QT_TRANSLATE_NOOP("Pages", "🔍 病毒扫描"),
     QT_TRANSLATE_NOOP("Pages", "🔍 病毒扫描")},
    {PageId::protection, QT_TRANSLATE_NOOP("Pages", "🛡️ 实时防护"),
     QT_TRANSLATE_NOOP("Pages", "🛡️ 实时防护")},
    {PageId::cleanup, QT_TRANSLATE_NOOP("Pages", "🧹 清理优化"),
     QT_TRANSLATE_NOOP("Pages", "🧹 清理优化")},
    {PageId::monitor, QT_TRANSLATE_NOOP("Pages", "📊 系统监控"),
     QT_TRANSLATE_NOOP("Pages", "📊 系统监控")},
    {PageId::quarantine, QT_TRANSLATE_NOOP("Pages", "📁 隔离区"),
     QT_TRANSLATE_NOOP("Pages", "📁 病毒隔离区")},
    {PageId::logs, QT_TRANSLATE_NOOP("Pages", "📋 日志"), QT_TRANSLATE_NOOP("Pages", "📋 系统日志")},
    {PageId::settings, QT_TRANSLATE_NOOP("Pages", "⚙️ 设置"),
     QT_TRANSLATE_NOOP("Pages", "⚙️ 设置")},
    {PageId::help, QT_TRANSLATE_NOOP("Pages", "❓ 帮助"),
     QT_TRANSLATE_NOOP("Pages", "❓ 帮助与支持")},
}};

const PageEntry& page_entry(PageId id);

}  // namespace quillo
