// The channel on which a later start asks the running program to show its console: a
// connection that says nothing, or too much, is closed, and a real request is still answered.
#include <QLocalSocket>
#include <QTest>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "platform/qt/instance_channel.h"
#include "platform/qt/single_instance.h"
#include "support/sandbox.h"

using namespace quillo;
using namespace std::chrono_literals;

class SingleInstanceGuiTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::Sandbox> box_;
  std::unique_ptr<SingleInstance> instance_;
  int shown_ = 0;

  // The running program's side, dropping silent connections after `wait`.
  void listen(std::chrono::milliseconds wait) {
    instance_ = std::make_unique<SingleInstance>(box_->path() / "data", wait);
    QCOMPARE(instance_->claim(1s, [](const std::string&) {}), SingleInstance::Outcome::first);
    QVERIFY(instance_->listen([this] { ++shown_; }));
  }
  std::string channel() const { return SingleInstance::channel_name(box_->path() / "data"); }
  // A client that connects and then says nothing.
  std::unique_ptr<QLocalSocket> connect_silent() const {
    auto client = std::make_unique<QLocalSocket>();
    instance_channel::prepare(*client);
    client->connectToServer(QString::fromStdString(channel()));
    return client;
  }
  static std::size_t closed(const std::vector<std::unique_ptr<QLocalSocket>>& clients) {
    std::size_t count = 0;
    for (const auto& client : clients) {
      if (client->state() == QLocalSocket::UnconnectedState) ++count;
    }
    return count;
  }
  // Asks as a later start does, from another thread, while this one serves.
  bool ask_to_show() {
    auto asked = std::async(std::launch::async, [channel = channel()] {
      return SingleInstance::ask_to_show(channel, 5s);
    });
    while (asked.wait_for(0s) != std::future_status::ready) QTest::qWait(10);
    return asked.get();
  }

 private slots:
  void init() {
    box_ = std::make_unique<testing::Sandbox>();
    shown_ = 0;
  }
  void cleanup() {
    instance_.reset();
    box_.reset();
  }

  void silent_connections_are_closed_and_a_request_is_still_answered() {
    listen(200ms);
    // Fewer than a Windows server keeps pipes ready for, so all can connect at once.
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    for (int i = 0; i < 6; ++i) clients.push_back(connect_silent());
    // Each client sees its end closed; the server holds none of them any more.
    QTRY_COMPARE_WITH_TIMEOUT(closed(clients), clients.size(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(instance_->open_connections(), std::size_t{0}, 30000);
    QVERIFY(ask_to_show());
    QCOMPARE(shown_, 1);
  }

  void a_long_line_is_dropped_at_once_and_connections_past_the_cap_are_refused() {
    listen(1h);  // nothing is dropped for its silence here
    QLocalSocket talker;
    instance_channel::prepare(talker);
    talker.connectToServer(QString::fromStdString(channel()));
    QVERIFY(talker.waitForConnected(5000));
    talker.write(QByteArray(4096, 'x'));  // no line break, far over a request's length
    QTRY_COMPARE_WITH_TIMEOUT(talker.state(), QLocalSocket::UnconnectedState, 30000);

    // One at a time, each taken by the server before the next comes.
    const std::size_t over = 5;
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    for (std::size_t i = 0; i < INSTANCE_CONNECTION_LIMIT + over; ++i) {
      clients.push_back(connect_silent());
      if (i < INSTANCE_CONNECTION_LIMIT) {
        QTRY_COMPARE_WITH_TIMEOUT(instance_->open_connections(), i + 1, 30000);
      } else {
        QTRY_COMPARE_WITH_TIMEOUT(clients.back()->state(), QLocalSocket::UnconnectedState, 30000);
      }
    }
    QCOMPARE(closed(clients), over);
    QCOMPARE(instance_->open_connections(), INSTANCE_CONNECTION_LIMIT);
    // A start that comes once the silent ones are gone is answered.
    for (auto& client : clients) client->abort();
    QTRY_COMPARE_WITH_TIMEOUT(instance_->open_connections(), std::size_t{0}, 30000);
    QVERIFY(ask_to_show());
    QCOMPARE(shown_, 1);
  }
};

QTEST_MAIN(SingleInstanceGuiTest)
#include "single_instance_gui_test.moc"
