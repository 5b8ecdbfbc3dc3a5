/*
 * Gives the program's own error codes their category and the texts shown for them.
 */
#include "platform/result.h"

namespace quillo {
namespace {

class QuilloCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "quillo"; }
  std::string message(int value) const override {
    switch (static_cast<QuilloError>(value)) {
      case QuilloError::not_regular_file:
        return "不是普通文件";
      case QuilloError::not_valid_utf8:
        return "不是有效的 UTF-8 文本";
      case QuilloError::too_large:
        return "文件过大";
    }
    return "未知错误";
  }
};

}  // namespace

const std::error_category& quillo_category() {
  // Error codes compare categories by address, so all of them must share this one instance.
  static const QuilloCategory category;
  return category;
}

}  // namespace quillo
