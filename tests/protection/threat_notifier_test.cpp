/*
 * Drives the notifier with a clock moved by hand and a sink that records what it is given, so
 * 30-second windows are checked without waiting. A new file is told at once when no window is
 * open; that opens one, and later files are held back and counted until a flush() at or after
 * flush_due(). Tests therefore move now_ first and call flush() afterwards.
 */
#include "protection/threat_notifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/notification_sink.h"

namespace quillo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct Sent {
  std::string summary;
  std::string body;
  friend bool operator==(const Sent&, const Sent&) = default;
};

class FakeSink : public NotificationSink {
 public:
  void notify(const std::string& summary, const std::string& body) override {
    sent.push_back({summary, body});
  }
  std::vector<Sent> sent;
};

class ThreatNotifierTest : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
  FakeSink sink_;
  // Declared after now_ and sink_ because it uses both: they are built before it and destroyed
  // after it.
  ThreatNotifier notifier_{sink_, [this] { return now_; }};

  static std::string file(int i) { return "/data/drop/payload_" + std::to_string(i) + ".exe"; }
};

TEST_F(ThreatNotifierTest, ABurstGivesOneNotificationAtOnceThenOnePerWindow) {
  // 10,000 detections 10 ms apart, each file twice in a row and the first one again and
  // again: only files not reported before count.
  for (int i = 0; i < 10000; ++i) {
    notifier_.detection(file(i));
    notifier_.detection(file(i));
    notifier_.detection(file(0));
    if (i == 0) {
      ASSERT_EQ(sink_.sent, (std::vector<Sent>{{"发现 1 个新威胁", file(0)}}));
    }
    now_ += milliseconds(10);
    notifier_.flush();
  }
  // At 30 s the files 1 to 2999, at 60 s and 90 s the next 3000 each.
  ASSERT_EQ(sink_.sent.size(), 4u);
  // File 2999 is detected at 29.99 s and the flush follows at 30.00 s, so it still belongs to this
  // window; file 0 went out alone, which leaves 1 to 2999. The body names the first file held
  // back.
  EXPECT_EQ(sink_.sent[1], (Sent{"发现 2999 个新威胁", file(1)}));
  EXPECT_EQ(sink_.sent[2], (Sent{"发现 3000 个新威胁", file(3000)}));
  EXPECT_EQ(sink_.sent[3], (Sent{"发现 3000 个新威胁", file(6000)}));
  EXPECT_EQ(notifier_.pending(), 1000u);
  ASSERT_TRUE(notifier_.flush_due());
  // The due time itself counts: one millisecond before it nothing is sent, exactly at it the 1000
  // are.
  now_ = *notifier_.flush_due() - milliseconds(1);
  notifier_.flush();
  EXPECT_EQ(sink_.sent.size(), 4u);
  now_ += milliseconds(1);
  notifier_.flush();
  ASSERT_EQ(sink_.sent.size(), 5u);
  EXPECT_EQ(sink_.sent[4], (Sent{"发现 1000 个新威胁", file(9000)}));
  EXPECT_FALSE(notifier_.flush_due());
  // Nothing new: nothing more, however often it is asked.
  for (int i = 0; i < 100; ++i) {
    // Each step of 31 s outlasts a window, so the silence comes from files 0 to 99 being known,
    // not from waiting.
    notifier_.detection(file(i));
    now_ += seconds(31);
    notifier_.flush();
  }
  EXPECT_EQ(sink_.sent.size(), 5u);
}

TEST_F(ThreatNotifierTest, AQuietWindowLetsTheNextThreatThroughAtOnce) {
  notifier_.detection(file(1));
  now_ += seconds(30);
  // Nothing is held back, so this flush sends nothing and opens no new window.
  notifier_.flush();
  notifier_.detection(file(2));
  ASSERT_EQ(sink_.sent.size(), 2u);
  EXPECT_EQ(sink_.sent[1], (Sent{"发现 1 个新威胁", file(2)}));
  now_ += seconds(10);
  notifier_.detection(file(3));
  EXPECT_EQ(sink_.sent.size(), 2u);
  // The window opened with file 2, 10 s ago, so 30 - 10 = 20 s remain.
  EXPECT_EQ(notifier_.flush_due(), now_ + seconds(20));
}

TEST_F(ThreatNotifierTest, AScanWithThreatsIsToldOnce) {
  notifier_.scan_finished("快速扫描", 0);
  EXPECT_TRUE(sink_.sent.empty());
  notifier_.scan_finished("快速扫描", 3);
  EXPECT_EQ(sink_.sent,
            (std::vector<Sent>{{"快速扫描完成，发现 3 个威胁", "请在扫描页面查看并处理"}}));
}

TEST_F(ThreatNotifierTest, TurnedOffNothingIsSentAndWhatWasHeldBackIsDropped) {
  notifier_.detection(file(1));
  notifier_.detection(file(2));
  // File 2 is waiting at this point; switching off drops it, and the flush 60 s later has nothing
  // to send.
  notifier_.set_enabled(false);
  for (int i = 3; i < 1000; ++i) notifier_.detection(file(i));
  notifier_.scan_finished("全盘扫描", 5);
  now_ += seconds(60);
  notifier_.flush();
  EXPECT_EQ(sink_.sent.size(), 1u);
  EXPECT_FALSE(notifier_.flush_due());
  // Turned on again: files seen while off are new.
  notifier_.set_enabled(true);
  notifier_.detection(file(500));
  ASSERT_EQ(sink_.sent.size(), 2u);
  EXPECT_EQ(sink_.sent[1].body, file(500));
}

}  // namespace
}  // namespace quillo
