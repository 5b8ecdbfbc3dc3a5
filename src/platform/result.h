#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quillo {

// The outcome of most engine operations: a success flag and a message meant for the user.
struct OpResult {
  bool success = false;
  std::string message;

  friend bool operator==(const OpResult&, const OpResult&) = default;
};

// Success, or the text of a failure as the platform reports it.
class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status failure(std::string error) {
    Status s;
    s.error_ = error.empty() ? std::string("未知错误") : std::move(error);
    return s;
  }
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const {
    static const std::string none;
    return error_ ? *error_ : none;
  }

 private:
  std::optional<std::string> error_;
};

// A value, or the text of the failure that prevented it.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  static Result failure(std::string error) {
    return Result(std::in_place_index<1>,
                  error.empty() ? std::string("未知错误") : std::move(error));
  }
  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const std::string& error() const { return std::get<1>(state_); }

 private:
  template <std::size_t I, class V>
  Result(std::in_place_index_t<I> i, V&& v) : state_(i, std::forward<V>(v)) {}
  std::variant<T, std::string> state_;
};

}  // namespace quillo
