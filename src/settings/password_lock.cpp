/*
 * Keeps one password as a salted derived key in a JSON record and checks typed passwords against
 * it. The constructor loads the record into stored_, or leaves stored_ empty and sets the file
 * aside. Both set and clear touch the file first and change stored_ only once that has succeeded,
 * so a failed write or removal leaves the old password in force. With stored_ empty, check accepts
 * whatever it is given, so a caller that wants to ask only when there is a password looks at
 * is_set first.
 */
#include "settings/password_lock.h"

#include <system_error>

#include "platform/console.h"
#include "platform/fs_ops.h"
#include "platform/json_file.h"
#include "scan/digest_table.h"

namespace quillo {
namespace {

constexpr const char* KDF_NAME = "pbkdf2-sha256";
constexpr std::size_t SALT_BYTES = 16;
constexpr std::size_t KEY_BYTES = 32;
constexpr std::uintmax_t MOST_FILE_BYTES = 4096;

}  // namespace

PasswordLock::PasswordLock(std::filesystem::path data_folder, std::uint32_t iterations,
                           SteadyNow steady_now)
    : file_(std::move(data_folder) / PASSWORD_FILE_NAME),
      iterations_(iterations),
      steady_now_(std::move(steady_now)) {
  std::error_code error;
  // The link itself is looked at, not its target: a dangling link counts as a file that cannot be
  // read and is reported, not taken for "no password yet".
  if (!std::filesystem::exists(std::filesystem::symlink_status(file_, error))) return;
  const Result<Json> read = read_json_file(file_, MOST_FILE_BYTES);
  std::string problem = read ? "" : read.error();
  if (read) {
    const Json& value = read.value();
    // A missing field and one of another kind both read as empty text, so neither needs a check of
    // its own below.
    const auto text = [&](const char* key) -> std::string {
      const auto found = value.is_object() ? value.find(key) : value.end();
      return found != value.end() && found->is_string() ? found->get<std::string>() : "";
    };
    const auto found = value.is_object() ? value.find("iterations") : value.end();
    Bytes salt(SALT_BYTES);
    Bytes key(KEY_BYTES);
    const bool hex = parse_hex_digest(text("salt"), SALT_BYTES, false, salt.data()) &&
                     parse_hex_digest(text("key"), KEY_BYTES, false, key.data());
    // A negative or fractional count is not an unsigned number, and zero is refused as well.
    const bool counted =
        found != value.end() && found->is_number_unsigned() && found->get<std::uint64_t>() > 0;
    // No more rounds than this program writes: a record asking for more is none of ours,
    // and each check would hold the interface for as long as it asks.
    if (counted && found->get<std::uint64_t>() > iterations_) {
      problem = "迭代次数 " + std::to_string(found->get<std::uint64_t>()) + " 超过上限 " +
                std::to_string(iterations_);
    } else if (text("kdf") != KDF_NAME || !counted || !hex) {
      problem = "内容不是可用的密码记录";
    } else {
      // The cast loses nothing: the count was just held to iterations_, itself 32 bits wide. With
      // the default limit, 600000 loads and 600001 does not.
      stored_ = Stored{static_cast<std::uint32_t>(found->get<std::uint64_t>()), std::move(salt),
                       std::move(key)};
    }
  }
  if (stored_) return;
  const SetAside aside = set_aside_unloadable(file_, read.is(QuilloError::too_large));
  console_line(
      "⚠️ "
      "无法读取密码保护的密码记录，密码保护未生效，请重新设置密码: " +
      problem + aside.note());
}

// Salt and key are made before the file is touched. The salt is new each time, so setting the same
// password again stores a different key.
Status PasswordLock::set(std::string_view password) {
  if (password.empty()) return Status::failure("密码不能为空");
  const Result<Bytes> salt = secure_random_bytes(SALT_BYTES);
  if (!salt) return Status::failure(salt.error());
  const Result<Bytes> key = pbkdf2_sha256(password, salt.value(), iterations_, KEY_BYTES);
  if (!key) return Status::failure(key.error());
  Json record = Json::object();
  record["kdf"] = KDF_NAME;
  record["iterations"] = iterations_;
  record["salt"] = hex_of_digest(salt.value().data(), SALT_BYTES);
  record["key"] = hex_of_digest(key.value().data(), KEY_BYTES);
  Status written = create_folders(file_.parent_path());
  if (written) written = write_json_file(file_, record);
  if (!written) return Status::failure("无法保存密码: " + written.error(), written.code());
  // Only the user reads it: a guesser with the file still pays every round of every guess.
  std::error_code error;
  std::filesystem::permissions(
      file_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
  stored_ = Stored{iterations_, salt.value(), key.value()};
  wrong_ = 0;
  return {};
}

Status PasswordLock::clear() {
  std::error_code error;
  std::filesystem::remove(file_, error);
  if (error) return Status::failure("无法删除密码记录: " + error.message(), error);
  stored_.reset();
  wrong_ = 0;
  return {};
}

std::chrono::seconds PasswordLock::wait_left() const {
  const auto left = wait_until_ - steady_now_();
  if (left <= std::chrono::steady_clock::duration::zero()) return std::chrono::seconds(0);
  // Rounded up, so 0.2 seconds left reads as 1 and callers that test for zero do not end the wait
  // early.
  return std::chrono::ceil<std::chrono::seconds>(left);
}

PasswordLock::Answer PasswordLock::check(std::string_view password) {
  if (!stored_) return Answer::right;
  // Comes before the derivation, so an answer given during the wait costs no rounds and is not
  // counted.
  if (wait_left() > std::chrono::seconds(0)) return Answer::waiting;
  // The record's own rounds are used, not iterations_, so a record made with fewer still checks.
  const Result<Bytes> key = pbkdf2_sha256(password, stored_->salt, stored_->iterations, KEY_BYTES);
  if (key && same_bytes(key.value(), stored_->key)) {
    wrong_ = 0;
    return Answer::right;
  }
  // With three tries, the third wrong answer starts the wait and sets the count back to 0, so
  // three new tries follow it. That answer still returns wrong; callers learn of the wait from
  // wait_left.
  if (++wrong_ >= PASSWORD_TRIES) {
    wrong_ = 0;
    wait_until_ = steady_now_() + PASSWORD_WAIT;
  }
  return Answer::wrong;
}

}  // namespace quillo
