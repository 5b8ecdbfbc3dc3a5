#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/key_derivation.h"
#include "platform/result.h"

namespace quillo {

inline constexpr const char* PASSWORD_FILE_NAME = "password.json";
// PBKDF2-HMAC-SHA-256 rounds for a new password: about a third of a second here, so a
// stolen file costs a guesser as much for every guess.
inline constexpr std::uint32_t PASSWORD_ITERATIONS = 600000;
inline constexpr int PASSWORD_TRIES = 3;
inline constexpr std::chrono::seconds PASSWORD_WAIT{30};
// Said at start when the switch guards but no record could be read (deleted, or set aside).
inline constexpr const char* PASSWORD_RECORD_MISSING =
    "⚠️ "
    "密码保护已开启，但没有可用的密码记录，受保护的操作暂不要求密码，请在设置中重新设置密码";

// The password that guards turning protection off, saving settings, restoring from,
// deleting from and emptying the vault, and quitting. Only a salted key derived from it is kept, in
// password.json in the data folder; the password itself is never stored, logged or kept once
// checked. After PASSWORD_TRIES wrong answers in a row, answers are refused unchecked for
// PASSWORD_WAIT.
class PasswordLock {
 public:
  using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

  // Reads the stored key; a file that cannot be read is said on the console and set aside,
  // and no password is then set. A record of more rounds than `iterations` cannot be read.
  explicit PasswordLock(std::filesystem::path data_folder,
                        std::uint32_t iterations = PASSWORD_ITERATIONS,
                        SteadyNow steady_now = std::chrono::steady_clock::now);

  bool is_set() const { return stored_.has_value(); }
  // Replaces the stored password (an empty one is refused); nothing changes on a failure.
  Status set(std::string_view password);
  // Forgets the stored password.
  Status clear();

  enum class Answer { right, wrong, waiting };
  // Right also when no password is set.
  Answer check(std::string_view password);
  // The wrong answers still allowed before the wait, and the wait left (zero when none).
  int tries_left() const { return PASSWORD_TRIES - wrong_; }
  std::chrono::seconds wait_left() const;

 private:
  struct Stored {
    std::uint32_t iterations;
    Bytes salt;
    Bytes key;
  };

  std::filesystem::path file_;
  std::uint32_t iterations_;
  SteadyNow steady_now_;
  std::optional<Stored> stored_;
  int wrong_ = 0;
  std::chrono::steady_clock::time_point wait_until_{};
};

}  // namespace quillo
