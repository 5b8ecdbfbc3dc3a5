#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillo {

// The outcome of most engine operations: a success flag and a message meant for the user.
struct OpResult {
  bool success = false;
  std::string message;

  friend bool operator==(const OpResult&, const OpResult&) = default;
};

// The platform's text for an errno value.
inline std::string errno_text(int error_number) {
  return std::generic_category().message(error_number);
}

// Causes that no errno value names, for the failures that callers tell apart.
enum class QuilloError {
  not_regular_file = 1,
  not_valid_utf8,
  too_large,
};

const std::error_category& quillo_category();
inline std::error_code make_error_code(QuilloError e) {
  return {static_cast<int>(e), quillo_category()};
}

}  // namespace quillo

template <>
struct std::is_error_code_enum<quillo::QuilloError> : std::true_type {};

namespace quillo {

// A failure: the text shown to the user and its cause, so callers test the code and never
// the text. A failure made from text alone has an empty code.
//
// Failures travel as Status and Result. Exceptions are left for: the start-up failure (no
// usable home folder, a vault folder that cannot be made, the GUI not available: they end
// the start), wrappers around what throws (nlohmann json, std::filesystem, allocation, and
// the metrics readings, which throw like the library they stand for), a settings category
// that a hand-edited file made into something other than a map, and the application's
// notify guard. Nowhere else is a failure thrown and caught in the same function: it is
// returned at once.
struct Failure {
  std::string text;
  std::error_code code;
};

// Success, or a failure.
class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status failure(std::string error, std::error_code code = {}) {
    Status s;
    s.failure_ = Failure{error.empty() ? std::string("未知错误") : std::move(error), code};
    return s;
  }
  // The platform's text for the errno value, then `suffix` as it stands (": {path}").
  static Status from_errno(int error_number, std::string_view suffix = {}) {
    return failure(errno_text(error_number).append(suffix),
                   std::error_code(error_number, std::generic_category()));
  }
  bool ok() const { return !failure_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const {
    static const std::string none;
    return failure_ ? failure_->text : none;
  }
  std::error_code code() const { return failure_ ? failure_->code : std::error_code(); }
  bool is(std::errc cause) const { return failure_ && failure_->code == cause; }
  bool is(QuilloError cause) const { return failure_ && failure_->code == cause; }

 private:
  std::optional<Failure> failure_;
};

// A value, or the failure that prevented it.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  static Result failure(std::string error, std::error_code code = {}) {
    return failure(Status::failure(std::move(error), code));
  }
  // Carries a failed Status on, its text and code unchanged.
  static Result failure(const Status& failed) {
    return Result(std::in_place_index<1>,
                  Failure{failed.ok() ? std::string("未知错误") : failed.error(), failed.code()});
  }
  static Result from_errno(int error_number, std::string_view suffix = {}) {
    return failure(Status::from_errno(error_number, suffix));
  }
  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const std::string& error() const {
    static const std::string none;
    return ok() ? none : std::get<1>(state_).text;
  }
  std::error_code code() const { return ok() ? std::error_code() : std::get<1>(state_).code; }
  bool is(std::errc cause) const { return !ok() && code() == cause; }
  bool is(QuilloError cause) const { return !ok() && code() == cause; }
  // The failure alone (or success), to hand on where no value is wanted.
  Status status() const { return ok() ? Status() : Status::failure(error(), code()); }

 private:
  template <std::size_t I, class V>
  Result(std::in_place_index_t<I> i, V&& v) : state_(i, std::forward<V>(v)) {}
  std::variant<T, Failure> state_;
};

}  // namespace quillo
