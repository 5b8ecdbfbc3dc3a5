/*
 * Translates engine messages at display time by looking them up in a fixed table under the
 * "Engine" context. An exact match is translated whole; otherwise the longest matching beginning
 * is translated and the rest is appended untouched. The table is also what marks these strings for
 * Qt's translation tools.
 */
#include "ui/engine_texts.h"

#include <QCoreApplication>

#include <algorithm>
#include <string_view>

#include "platform/qt/qt_paths.h"

namespace quillo {
namespace {

// Whole messages, and beginnings (ending in ": ") that a path or a reason follows.
constexpr const char* ENGINE_TEXTS[] = {
    QT_TRANSLATE_NOOP("Engine", "实时防护已启动"),
    QT_TRANSLATE_NOOP("Engine", "实时防护已停止"),
    QT_TRANSLATE_NOOP("Engine", "监控已在运行"),
    QT_TRANSLATE_NOOP("Engine", "启动实时防护失败: 程序正在退出"),
    QT_TRANSLATE_NOOP("Engine", "启动实时防护失败: "),
    QT_TRANSLATE_NOOP("Engine", "已有扫描在进行中"),
    QT_TRANSLATE_NOOP("Engine", "扫描已停止"),
    QT_TRANSLATE_NOOP("Engine", "开始快速扫描"),
    QT_TRANSLATE_NOOP("Engine", "开始全盘扫描"),
    QT_TRANSLATE_NOOP("Engine", "开始自定义扫描"),
    QT_TRANSLATE_NOOP("Engine", "启动扫描失败: "),
    QT_TRANSLATE_NOOP("Engine", "文件不存在"),
    QT_TRANSLATE_NOOP("Engine", "隔离失败: "),
    QT_TRANSLATE_NOOP("Engine", "已隔离: "),
    QT_TRANSLATE_NOOP("Engine", "文件已恢复"),
    QT_TRANSLATE_NOOP("Engine", "隔离文件不存在"),
    QT_TRANSLATE_NOOP("Engine", "恢复失败: 原路径无效: "),
    QT_TRANSLATE_NOOP("Engine", "恢复失败: 原位置已存在同名文件: "),
    QT_TRANSLATE_NOOP("Engine", "恢复失败: "),
    QT_TRANSLATE_NOOP("Engine", "已恢复: "),
    QT_TRANSLATE_NOOP("Engine", "已删除隔离文件"),
    QT_TRANSLATE_NOOP("Engine", "删除失败: "),
    QT_TRANSLATE_NOOP("Engine", "已从隔离区索引中移除记录（其文件不在隔离区内，未删除该文件）: "),
    QT_TRANSLATE_NOOP("Engine", "回收站已清空"),
    QT_TRANSLATE_NOOP("Engine", "清空回收站失败: "),
};

QString translated(const char* text) { return QCoreApplication::translate("Engine", text); }

}  // namespace

QString engine_text(const std::string& message) {
  const char* beginning = nullptr;
  for (const char* text : ENGINE_TEXTS) {
    const std::string_view known(text);
    // An exact match returns at once, even if a shorter beginning was noted earlier, so the
    // table's order doesn't affect the result.
    if (message == known) return translated(text);
    const bool opens = known.ends_with(": ") && message.starts_with(known);
    // The longest beginning wins: "恢复失败: 原路径无效: x" also starts with "恢复失败: ", but keeping that one
    // would leave the middle part untranslated.
    if (opens && (!beginning || known.size() > std::string_view(beginning).size())) {
      beginning = text;
    }
  }
  if (!beginning) return to_qt(message);
  // Both sizes count bytes of the untranslated text, so the cut falls right after the matched
  // beginning.
  return translated(beginning) + to_qt(message.substr(std::string_view(beginning).size()));
}

}  // namespace quillo
