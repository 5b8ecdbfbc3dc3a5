// One table of hostile file names carried through every engine that touches files: a custom
// scan, the quarantine of what it flags and the restore, a real-time protection cycle with its
// protection.log, and cleanup. Across the table: no file is lost, every log line is one JSON
// object, nothing outside the scanned tree changes, and nothing hangs.
//
// Two rows need the file to change while an engine holds it. Both use the engines' injected
// clock, which the scan and the protection worker read right after judging a threat, and
// cleanup right after reading a file's status, together with inotify, which reports
// synchronously which folder and which file the walk has just opened:
// - vanish: when the walk has opened the folder "vanish" (so its listing is read), the first
//   clock reading moves the files of that folder that were not yet opened out of the tree;
// - grow: a thread appends to the file from the moment its first 4096 bytes have been read
//   until the engine closes it.

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "cleanup/cleanup_system.h"
#include "platform/digest.h"
#include "platform/fs_ops.h"
#include "platform/json_file.h"
#include "platform/text_case.h"
#include "protection/realtime_protection.h"
#include "quarantine/quarantine_system.h"
#include "scan/scan_engine.h"
#include "scan/virus_database.h"
#include "support/sandbox.h"
#include "support/tree_snapshot.h"
#include "support/waiting.h"

namespace quillo {
namespace {

using testing::CaptureFd;
using testing::eventually;
using testing::Sandbox;
using testing::tree_snapshot;
using testing::TreeEntry;
using testing::TreeSnapshot;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* VIRUS = "匹配病毒模式: virus";
constexpr const char* NOT_UTF8_REFUSED =
    "隔离失败: 文件路径不是有效的 UTF-8 文本，无法记入隔离区索引";
constexpr std::size_t GROW_INITIAL = 8u << 20;  // long enough to hash that appends overlap it
constexpr std::size_t GROW_CAP = 32u << 20;     // the most the grow thread appends

enum class Kind { kRegular, kFileLink, kFolderLink, kFifo, kDevice, kSocket, kVanish, kGrow };

struct Row {
  std::string label;
  std::string name;  // relative to the tree; bytes, not necessarily UTF-8
  Kind kind;
  std::string scan_reason;        // the scan's verdict; empty: not reported
  std::string quarantine_answer;  // empty: quarantined as "已隔离: {base name}"
  std::string alert_reason;       // the protection cycle's verdict; empty: no alert
  std::string why;                // how the row ends, when it is not the plain course
  bool skipped = false;
};

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A name as C would write it, for messages: control bytes and bytes that are not UTF-8
// escaped, long names shortened in the middle.
std::string shown(const std::string& bytes) {
  const bool utf8 = is_valid_utf8(bytes);
  std::vector<std::string> units;  // one shown character each
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    char hex[8];
    if (c == '\n') {
      units.emplace_back("\\n");
    } else if (c == '\r') {
      units.emplace_back("\\r");
    } else if (c < 0x20 || c == 0x7f || (c >= 0x80 && !utf8)) {
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      units.emplace_back(hex);
    } else if ((c & 0xC0) == 0x80 && !units.empty()) {
      units.back() += static_cast<char>(c);  // continues the character before
    } else {
      units.emplace_back(1, static_cast<char>(c));
    }
  }
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (units.size() > 60 && i == 28) {
      out += "…";
      i = units.size() - 28;
    }
    out += units[i];
  }
  return out;
}

std::vector<Row> hostile_rows(const std::string& grow_md5) {
  std::string long_multibyte;
  for (int i = 0; i < 82; ++i) long_multibyte += "病";
  long_multibyte += "virus.exe";
  const std::string grow_reason = "已知病毒 (MD5: " + grow_md5.substr(0, 8) + ")";
  return {
      {"newline", "new\nline_virus.exe", Kind::kRegular, VIRUS, "", VIRUS, ""},
      {"carriage return", "cr\rreturn_virus.exe", Kind::kRegular, VIRUS, "", VIRUS, ""},
      {"control bytes", "ctl\x01\x1b[2J\x7f_virus.exe", Kind::kRegular, VIRUS, "", VIRUS, ""},
      {"double quotes", "forged\", \"type\": \"x_virus.exe", Kind::kRegular, VIRUS, "", VIRUS, ""},
      {"single quote", "it's_virus.exe", Kind::kRegular, VIRUS, "", VIRUS, ""},
      {"backslashes", "back\\slash\\\\_virus.exe", Kind::kRegular, VIRUS, "", VIRUS, ""},
      {"leading dash", "-rf --no-preserve-root_virus.exe", Kind::kRegular, VIRUS, "", VIRUS, ""},
      {"255 bytes", std::string(246, 'n') + "virus.exe", Kind::kRegular, VIRUS, "", VIRUS, ""},
      {"255 bytes of UTF-8", long_multibyte, Kind::kRegular, VIRUS, "", VIRUS, ""},
      {"invalid UTF-8", "bad\xff\xfe\xc0_virus.exe", Kind::kRegular, VIRUS, NOT_UTF8_REFUSED, VIRUS,
       "the vault index is JSON text and cannot hold these bytes: quarantine refuses and the file "
       "stays; the alert line carries U+FFFD for them"},
      {"only dots", "autostart/...", Kind::kRegular, "可疑路径: startup", "", "可疑路径: startup",
       "\"...\" has no extension, so only its folder's path word flags it"},
      {"quiet hostile name", "quiet \"\n'\\.txt", Kind::kRegular, "", "", "",
       "not suspicious: never quarantined, must stay untouched"},
      {"link to a folder outside", "folder_link_virus.exe", Kind::kFolderLink, "", "", "",
       "a link to a folder is neither followed nor reported"},
      {"link to a file outside", "file_link_virus.exe", Kind::kFileLink, VIRUS, "", VIRUS,
       "judged by its target's content; quarantine, restore and cleanup move or remove the link, "
       "never the target"},
      {"FIFO", "fifo_virus.exe", Kind::kFifo, VIRUS, "", VIRUS, "judged without being opened"},
      {"device node", "device_virus.exe", Kind::kDevice, VIRUS, "", VIRUS,
       "judged without being opened (the row is skipped, with a message, where mknod is "
       "refused)"},
      {"Unix socket", "socket_virus.exe", Kind::kSocket, VIRUS, "", VIRUS,
       "judged without being opened"},
      {"vanishes after listing", "vanish", Kind::kVanish, VIRUS, "", VIRUS,
       "two threats in one folder; the one judged second is gone when its turn comes: the scan "
       "counts it as \"文件不存在\", protection passes over it, cleanup counts it as failed"},
      {"grows while hashed", "grow_trojan.exe", Kind::kGrow, grow_reason, "",
       "匹配病毒模式: trojan",
       "its digest is of the content it had when opened, which is listed; once grown it no "
       "longer matches the digest and the name's pattern flags it"},
  };
}

const std::vector<std::string> VANISH_FILES = {"gone_a_virus.exe", "gone_b_virus.exe"};

struct Event {
  int wd;
  std::uint32_t mask;
  std::string name;
};

std::vector<Event> drain(int fd) {
  std::vector<Event> events;
  alignas(inotify_event) char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (char* p = buffer; p < buffer + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      events.push_back({e->wd, e->mask, e->len > 0 ? std::string(e->name) : std::string()});
      p += sizeof(inotify_event) + e->len;
    }
  }
  return events;
}

// Moves the files of the folder "vanish" away at the first clock reading after the walk has
// opened the folder; those the engine has opened already (judged) stay.
class Vanisher {
 public:
  Vanisher(fs::path folder, fs::path holding)
      : folder_(std::move(folder)), holding_(std::move(holding)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && ::inotify_add_watch(fd_, folder_.c_str(), IN_OPEN) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Vanisher() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  void arm() {
    std::lock_guard lock(mutex_);
    drain(fd_);
    armed_ = true;
    folder_opened_ = false;
    opened_.clear();
    moved_.clear();
  }
  // Puts what was moved back in place; returns the names.
  std::vector<std::string> put_back() {
    std::lock_guard lock(mutex_);
    for (const std::string& name : moved_) fs::rename(holding_ / name, folder_ / name);
    armed_ = false;
    return std::exchange(moved_, {});
  }
  std::vector<std::string> moved() const {
    std::lock_guard lock(mutex_);
    return moved_;
  }

  void on_clock() {
    std::lock_guard lock(mutex_);
    if (!armed_) return;
    for (const Event& e : drain(fd_)) {
      if (!(e.mask & IN_OPEN)) continue;
      if (e.name.empty()) {
        folder_opened_ = true;
      } else {
        opened_.insert(e.name);
      }
    }
    if (!folder_opened_) return;
    for (const std::string& name : VANISH_FILES) {
      if (opened_.count(name)) continue;
      if (::rename((folder_ / name).c_str(), (holding_ / name).c_str()) == 0) {
        moved_.push_back(name);
      }
    }
    armed_ = false;
  }

 private:
  fs::path folder_;
  fs::path holding_;
  int fd_ = -1;
  mutable std::mutex mutex_;
  bool armed_ = false;
  bool folder_opened_ = false;
  std::set<std::string> opened_;
  std::vector<std::string> moved_;
};

// Appends to a file from its first read until it is closed again (or GROW_CAP is reached).
class Grower {
 public:
  explicit Grower(const fs::path& file) : file_(file) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) ::inotify_add_watch(fd_, file_.c_str(), IN_ACCESS | IN_CLOSE_NOWRITE);
    thread_ = std::thread([this] { run(); });
  }
  ~Grower() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool started() const { return read_; }
  std::size_t appended() const { return appended_; }

 private:
  void take_events() {
    for (const Event& e : drain(fd_)) {
      if (e.mask & IN_ACCESS) read_ = true;
      if (read_ && (e.mask & IN_CLOSE_NOWRITE)) closed_ = true;
    }
  }
  void run() {
    if (fd_ < 0) return;
    while (!stop_ && !read_) {
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, 50);
      take_events();
    }
    if (!read_) return;
    const int out = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (out < 0) return;
    const std::string chunk(1 << 20, 'G');
    while (!stop_ && !closed_ && appended_ < GROW_CAP) {
      const ssize_t n = ::write(out, chunk.data(), chunk.size());
      if (n <= 0) break;
      appended_ += static_cast<std::size_t>(n);
      take_events();
    }
    ::close(out);
  }

  fs::path file_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> read_{false};
  bool closed_ = false;
  std::atomic<std::size_t> appended_{0};
  std::thread thread_;
};

void put(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool make_socket(const fs::path& path) {
  // A socket's path must fit sun_path: bind the bare name from inside its folder.
  const int cwd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (cwd < 0 || ::chdir(path.parent_path().c_str()) != 0) return false;
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.filename().c_str(), sizeof address.sun_path - 1);
  const bool bound =
      s >= 0 && ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (s >= 0) ::close(s);
  const bool back = ::fchdir(cwd) == 0;
  ::close(cwd);
  return bound && back;
}

// Which rows saw what, for the summary printed at the end.
struct Outcome {
  std::string scan = "-", quarantine = "-", restore = "-", alert = "-", cleanup = "-";
};

class HostileNames : public ::testing::Test {
 protected:
  void SetUp() override {
    tree = box / "tree";
    outside = box / "outside";
    holding = box.make_folder("holding");
    box.write("outside/inside_virus.exe", "outside threat");
    box.write("outside/readme.txt", "outside text");
    box.write("outside/sub/deep_worm.exe", "deep threat");
    box.write("outside/linked_target.exe", "linked target");
    outside_before = tree_snapshot(outside);
    ASSERT_EQ(outside_before.size(), 5u);

    std::string grow_content(GROW_INITIAL, '\0');
    for (std::size_t i = 0; i < grow_content.size(); ++i) {
      grow_content[i] = static_cast<char>((i * 131) >> 7);
    }
    const std::string grow_md5 = md5_hex(grow_content);
    rows = hostile_rows(grow_md5);

    for (Row& row : rows) {
      const fs::path p = tree / row.name;
      fs::create_directories(p.parent_path());
      switch (row.kind) {
        case Kind::kRegular:
          put(p, "content of " + row.label + "\n");
          break;
        case Kind::kFileLink:
          fs::create_symlink(outside / "linked_target.exe", p);
          break;
        case Kind::kFolderLink:
          fs::create_directory_symlink(outside, p);
          break;
        case Kind::kFifo:
          ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << std::strerror(errno);
          break;
        case Kind::kDevice:
          if (::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
            row.skipped = true;
            row.why = std::string("skipped: mknod failed (") + std::strerror(errno) +
                      "; needs CAP_MKNOD)";
            std::cout << "[   SKIP   ] row \"" << row.label << "\": " << row.why << std::endl;
          }
          break;
        case Kind::kSocket:
          ASSERT_TRUE(make_socket(p)) << std::strerror(errno);
          break;
        case Kind::kVanish:
          fs::create_directory(p);
          for (const std::string& name : VANISH_FILES) {
            put(p / name, "vanishing " + name);
          }
          break;
        case Kind::kGrow:
          put(p, grow_content);
          break;
      }
    }
    // The signature database lists the grown file's original digest.
    Json db = Json::object();
    db["md5"] = Json::array({grow_md5});
    db["sha256"] = Json::array();
    db["patterns"] = Json::array();
    for (const std::string& p : VirusDatabase::default_patterns()) db["patterns"].push_back(p);
    box.make_folder("data");
    ASSERT_TRUE(write_json_file(box / "data/virus_db.json", db));
    CaptureFd quiet;
    virus_db = std::make_unique<VirusDatabase>(box / "data");
    ASSERT_EQ(virus_db->signatures().md5.size(), 1u);

    vanisher = std::make_unique<Vanisher>(tree / "vanish", holding);
    ASSERT_TRUE(vanisher->ok()) << std::strerror(errno);
    opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(opens, 0) << std::strerror(errno);
    tree_watch = ::inotify_add_watch(opens, tree.c_str(), IN_OPEN);
    outside_watch = ::inotify_add_watch(opens, outside.c_str(), IN_OPEN);
    outside_sub_watch = ::inotify_add_watch(opens, (outside / "sub").c_str(), IN_OPEN);
    ASSERT_GE(tree_watch, 0);
    ASSERT_GE(outside_watch, 0);
    ASSERT_GE(outside_sub_watch, 0);
  }
  void TearDown() override {
    if (opens >= 0) ::close(opens);
  }

  const Row* row_of(const fs::path& path) const {
    const std::string rel = path.lexically_relative(tree).native();
    for (const Row& row : rows) {
      if (row.skipped) continue;
      if (rel == row.name) return &row;
      if (row.kind == Kind::kVanish && rel.starts_with(row.name + "/")) return &row;
    }
    return nullptr;
  }
  Outcome& outcome_of(const Row& row) { return outcomes[row.label]; }

  // The paths the table expects the engine to flag, with their reasons.
  std::multimap<std::string, std::string> expected(std::string Row::*reason,
                                                   const std::vector<std::string>& gone) const {
    std::multimap<std::string, std::string> out;
    for (const Row& row : rows) {
      if (row.skipped || (row.*reason).empty()) continue;
      if (row.kind == Kind::kVanish) {
        for (const std::string& name : VANISH_FILES) {
          if (std::find(gone.begin(), gone.end(), name) == gone.end()) {
            out.emplace((tree / row.name / name).native(), row.*reason);
          }
        }
        continue;
      }
      out.emplace((tree / row.name).native(), row.*reason);
    }
    return out;
  }

  // Every file the walk reports: all but folders and links to folders.
  std::int64_t reported_files() const {
    std::int64_t n = 0;
    for (const Row& row : rows) {
      if (row.skipped || row.kind == Kind::kFolderLink) continue;
      n += row.kind == Kind::kVanish ? static_cast<std::int64_t>(VANISH_FILES.size()) : 1;
    }
    return n;
  }

  // Nothing below the outside folder was opened but the one file a link in the tree names,
  // and no file that cannot be read as a file was opened.
  void expect_nothing_wrongly_opened(const char* phase) {
    for (const Event& e : drain(opens)) {
      ASSERT_FALSE(e.mask & IN_Q_OVERFLOW) << phase;
      if (e.wd == outside_watch) {
        EXPECT_EQ(e.name, "linked_target.exe")
            << phase << ": the walk went into the outside folder (" << e.name << ")";
      } else if (e.wd == outside_sub_watch) {
        ADD_FAILURE() << phase << ": the walk went into outside/sub (" << e.name << ")";
      } else if (e.wd == tree_watch) {
        for (const Row& row : rows) {
          if (row.kind == Kind::kFifo || row.kind == Kind::kDevice || row.kind == Kind::kSocket) {
            EXPECT_NE(e.name, row.name) << phase << ": opened the " << row.label;
          }
        }
      }
    }
  }

  Sandbox box;
  fs::path tree, outside, holding;
  std::vector<Row> rows;
  TreeSnapshot outside_before;
  std::unique_ptr<VirusDatabase> virus_db;
  std::unique_ptr<Vanisher> vanisher;
  int opens = -1, tree_watch = -1, outside_watch = -1, outside_sub_watch = -1;
  std::map<std::string, Outcome> outcomes;
};

TEST_F(HostileNames, TravelThroughScanQuarantineProtectionAndCleanup) {
  const NowFn clock = [this] {
    vanisher->on_clock();
    return system_now();
  };

  // 1. Custom scan of the tree, while one file vanishes and another grows.
  const TreeSnapshot before_scan = tree_snapshot(tree);
  drain(opens);
  vanisher->arm();
  std::vector<ScanResultEntry> results;
  ScanStats stats;
  std::size_t grown = 0;
  bool grow_overlapped = false;
  {
    ScanEngineOptions options;
    options.folders = testing::sandbox_folders(box);
    options.pause = 0ms;
    options.now = clock;
    // One judge, so the files of "vanish" are opened one after the other and the seam falls
    // between them; with several, both may be open before the clock is read.
    options.threads = 1;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    ScanEngine engine(*virus_db, options);
    Grower grower(tree / "grow_trojan.exe");
    CaptureFd quiet;
    ASSERT_TRUE(engine
                    .custom_scan({tree},
                                 [&](std::vector<ScanResultEntry> r, ScanStats s) {
                                   std::lock_guard lock(mutex);
                                   results = std::move(r);
                                   stats = s;
                                   finished = true;
                                   done.notify_all();
                                 })
                    .success);
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(done.wait_for(lock, 60s, [&] { return finished; })) << "the scan hangs";
    }
    grower.stop();
    grown = grower.appended();
    grow_overlapped = grower.started();
  }
  const std::vector<std::string> gone_in_scan = vanisher->put_back();
  ASSERT_EQ(gone_in_scan.size(), VANISH_FILES.size() - 1) << "the vanishing seam did not fire";
  EXPECT_TRUE(grow_overlapped) << "the grown file was never read";
  expect_nothing_wrongly_opened("scan");

  EXPECT_EQ(stats.files_scanned, reported_files());
  std::multimap<std::string, std::string> flagged;
  for (const ScanResultEntry& r : results) flagged.emplace(r.path.native(), r.threat);
  EXPECT_EQ(flagged, expected(&Row::scan_reason, gone_in_scan));
  for (const ScanResultEntry& r : results) {
    if (const Row* row = row_of(r.path)) outcome_of(*row).scan = r.threat;
  }
  for (const Row& row : rows) {
    if (row.skipped) outcome_of(row).scan = row.why;
  }
  outcome_of(rows.back()).scan += " (+" + std::to_string(grown >> 20) + " MiB while hashed)";

  // The scan changed nothing but the grown file.
  TreeSnapshot after_scan = tree_snapshot(tree);
  TreeSnapshot scan_unchanged = before_scan;
  scan_unchanged["grow_trojan.exe"] = after_scan["grow_trojan.exe"];
  EXPECT_EQ(after_scan, scan_unchanged);

  // 2. Quarantine what the scan flagged, then restore all of it.
  {
    QuarantineSystem vault(box / "data");
    std::vector<std::string> quarantined;
    for (const ScanResultEntry& r : results) {
      const Row* row = row_of(r.path);
      ASSERT_NE(row, nullptr) << shown(r.path.native());
      const OpResult answer = vault.quarantine_file(r.path, r.threat);
      const std::string want = row->quarantine_answer.empty()
                                   ? "已隔离: " + base_name(r.path.native())
                                   : row->quarantine_answer;
      EXPECT_EQ(answer.message, want) << row->label;
      EXPECT_EQ(answer.success, row->quarantine_answer.empty()) << row->label;
      outcome_of(*row).quarantine = shown(answer.message);
      struct stat st;
      if (answer.success) {
        quarantined.push_back(r.path.native());
        EXPECT_NE(::lstat(r.path.c_str(), &st), 0) << row->label << " is still in place";
      } else {
        EXPECT_EQ(::lstat(r.path.c_str(), &st), 0) << row->label << " is lost";
      }
    }
    EXPECT_EQ(vault.size(), quarantined.size());
    // Files that were not quarantined are untouched meanwhile; the others are in the vault.
    TreeSnapshot while_away = tree_snapshot(tree);
    for (const auto& [name, entry] : after_scan) {
      const bool away = std::find(quarantined.begin(), quarantined.end(), (tree / name).native()) !=
                        quarantined.end();
      if (away) {
        EXPECT_EQ(while_away.count(name), 0u) << shown(name);
      } else {
        EXPECT_EQ(while_away[name], entry) << shown(name);
      }
    }
    TreeSnapshot in_vault = tree_snapshot(vault.quarantine_dir());
    EXPECT_EQ(in_vault.size(), quarantined.size() + 1);  // and quarantine.json
    const Result<Json> index = read_json_file(vault.quarantine_db());
    ASSERT_TRUE(index) << index.error();
    ASSERT_EQ(index.value().size(), quarantined.size());
    for (std::size_t i = 0; i < quarantined.size(); ++i) {
      EXPECT_EQ(index.value()[i]["original_path"], quarantined[i]);
    }

    for (std::size_t i = 0; i < quarantined.size(); ++i) {
      const OpResult answer = vault.restore_file(static_cast<long long>(i));
      EXPECT_EQ(answer, (OpResult{true, "已恢复: " + base_name(quarantined[i])}))
          << shown(quarantined[i]);
      if (const Row* row = row_of(quarantined[i])) outcome_of(*row).restore = shown(answer.message);
    }
    EXPECT_EQ(tree_snapshot(vault.quarantine_dir()).size(), 1u) << "the vault still holds files";
  }
  // Every file is back byte for byte, links and special files included.
  EXPECT_EQ(tree_snapshot(tree), after_scan);

  // 3. One real-time protection cycle over the tree (a fixed clock: nothing is re-checked).
  const TimePoint fixed = system_now();
  vanisher->arm();
  drain(opens);
  std::uint64_t alerts = 0;
  std::vector<ProtectionLogEntry> entries;
  {
    RealTimeProtectionOptions options;
    options.watched_directories = {tree};
    options.data_folder = box / "data";
    // The walk's cycles, which the vanishing seam follows; the first cycle with
    // notifications is the same walk.
    options.source = RealTimeProtectionOptions::Source::walk;
    options.cycle_pause = 1ms;
    options.error_pause = 1ms;
    options.now = [&] {
      vanisher->on_clock();
      return fixed;
    };
    RealTimeProtection protection(*virus_db, options);
    CaptureFd quiet;
    ASSERT_TRUE(protection.start_monitoring().success);
    ASSERT_TRUE(eventually([&] { return protection.cycles_completed() >= 2; }))
        << "the protection cycle hangs";
    protection.shutdown();
    alerts = protection.detection_count();
    entries = protection.newest_entries(1000);
  }
  const std::vector<std::string> gone_in_cycle = vanisher->put_back();
  ASSERT_EQ(gone_in_cycle.size(), VANISH_FILES.size() - 1) << "the vanishing seam did not fire";
  expect_nothing_wrongly_opened("protection");

  const std::multimap<std::string, std::string> want_alerts =
      expected(&Row::alert_reason, gone_in_cycle);
  std::multimap<std::string, std::string> alerted;
  for (const ProtectionLogEntry& e : entries) alerted.emplace(e.path.native(), e.threat);
  EXPECT_EQ(alerted, want_alerts);
  EXPECT_EQ(alerts, want_alerts.size());

  // protection.log: one JSON object per line, one line per alert, the path kept as text.
  const std::string log = testing::read_text(box / "data" / PROTECTION_LOG_NAME);
  EXPECT_TRUE(is_valid_utf8(log));
  std::multimap<std::string, std::string> logged;
  std::size_t lines = 0;
  for (std::size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos;
       start = end + 1) {
    ++lines;
    const std::string line = log.substr(start, end - start);
    for (const unsigned char c : line) ASSERT_GE(c, 0x20) << "control byte in " << shown(line);
    Json record;
    try {
      record = Json::parse(line);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not JSON: " << shown(line) << ": " << e.what();
      continue;
    }
    ASSERT_TRUE(record.is_object()) << shown(line);
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "file", "reason", "time"}));
    EXPECT_EQ(record["type"], "alert");
    logged.emplace(record["file"].get<std::string>(), record["reason"].get<std::string>());
  }
  EXPECT_TRUE(log.empty() || log.back() == '\n') << "the log ends inside a line";
  EXPECT_EQ(lines, alerts);
  std::multimap<std::string, std::string> want_logged;
  for (const auto& [path, reason] : want_alerts) {
    want_logged.emplace(valid_utf8_or_replaced(path), reason);
  }
  EXPECT_EQ(logged, want_logged);
  for (const ProtectionLogEntry& e : entries) {
    if (const Row* row = row_of(e.path)) outcome_of(*row).alert = e.threat;
  }
  EXPECT_EQ(tree_snapshot(tree), after_scan) << "protection changed the tree";

  // 4. Cleanup of the tree with every file long past the age limit. Pipes, sockets and
  // devices belong to running programs and stay.
  const TreeSnapshot before_cleanup = tree_snapshot(tree);
  const auto stays = [](const std::string& name, const TreeEntry& entry) {
    return std::string_view("dpscb").find(entry.type) != std::string_view::npos ||
           name == "folder_link_virus.exe";
  };
  std::int64_t want_freed = 0;
  std::int64_t want_deleted = 0;
  for (const auto& [name, entry] : before_cleanup) {
    if (stays(name, entry)) continue;
    if (name.starts_with("vanish/")) continue;
    ++want_deleted;
    want_freed += entry.size;
  }
  const CleanupSystem cleanup({{CLEANUP_TEMP, {tree}}},
                              Trash(box / "no_trash", box / "no_mounts", ::getuid()), [&] {
                                vanisher->on_clock();
                                return system_now() + std::chrono::hours(24 * 30);
                              });
  vanisher->arm();
  drain(opens);
  const Result<CleanupResult> cleaned = cleanup.cleanup_temp_files();
  expect_nothing_wrongly_opened("cleanup");
  ASSERT_TRUE(cleaned) << cleaned.error();
  const std::vector<std::string> gone_in_cleanup = vanisher->moved();
  // Nothing had been opened in that folder, so both go: one between its status read and its
  // removal, the other between the listing and its status read.
  ASSERT_EQ(gone_in_cleanup.size(), VANISH_FILES.size()) << "the vanishing seam did not fire";
  EXPECT_EQ(cleaned.value().deleted, want_deleted);
  EXPECT_EQ(cleaned.value().space_freed, want_freed);
  EXPECT_EQ(cleaned.value().failed, static_cast<std::int64_t>(VANISH_FILES.size()));
  ASSERT_EQ(cleaned.value().errors.size(), VANISH_FILES.size());
  for (const std::string& error : cleaned.value().errors) {
    EXPECT_TRUE(error.ends_with((tree / "vanish/gone_a_virus.exe").native()) ||
                error.ends_with((tree / "vanish/gone_b_virus.exe").native()))
        << error;
  }
  TreeSnapshot left = tree_snapshot(tree);
  for (const auto& [name, entry] : left) {
    EXPECT_TRUE(stays(name, entry)) << shown(name) << " stays";
  }
  for (const auto& [name, entry] : before_cleanup) {
    if (entry.type != 'd' && stays(name, entry)) {
      EXPECT_EQ(left[name], entry) << shown(name);
    }
  }
  for (const Row& row : rows) {
    if (row.skipped || row.kind == Kind::kFolderLink) continue;
    const bool special =
        row.kind == Kind::kFifo || row.kind == Kind::kDevice || row.kind == Kind::kSocket;
    outcome_of(row).cleanup = row.kind == Kind::kVanish ? "2 failed (vanished)"
                              : special                 ? "left alone"
                                                        : "removed";
  }
  // The vanished files are where the test moved them, whole.
  const TreeSnapshot held = tree_snapshot(holding);
  ASSERT_EQ(held.size(), VANISH_FILES.size());
  for (const std::string& name : VANISH_FILES) {
    EXPECT_EQ(held.at(name).content, before_cleanup.at("vanish/" + name).content) << name;
  }

  // Nothing outside the tree changed.
  EXPECT_EQ(tree_snapshot(outside), outside_before);

  std::size_t tried = 0;
  std::cout << "hostile names: scan | quarantine | restore | alert | cleanup\n";
  for (const Row& row : rows) {
    if (!row.skipped) ++tried;
    const Outcome& o = outcomes[row.label];
    std::cout << "  " << row.label << " [" << shown(row.name) << "]: " << o.scan << " | "
              << o.quarantine << " | " << o.restore << " | " << o.alert << " | " << o.cleanup
              << (row.why.empty() ? "" : "\n      (" + row.why + ")") << "\n";
  }
  std::cout << tried << " of " << rows.size() << " rows tried" << std::endl;
}

}  // namespace
}  // namespace quillo
