// The event envelope and the stream forwarder.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "commands/events.hpp"
#include "workspace/results.hpp"

namespace orvanel::commands {
namespace {

// Records what reaches the listeners; fails every emit whose payload holds "fail".
class RecordingApp : public AppHandle {
 public:
  // Records the event under the lock and wakes waiters before deciding whether it fails, so failed
  // emits still appear in seen_ in arrival order.
  std::expected<void, std::string> deliver_event(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    seen_.emplace_back(std::string(name), std::string(payload));
    cv_.notify_all();
    // Any payload containing "fail" anywhere is refused, which lets a test make one emit in a
    // stream fail.
    if (payload.find("fail") != std::string_view::npos) return std::unexpected(std::string("emit failed"));
    return {};
  }
  // Completes the dialog at once with a default-constructed choice.
  void show_dialog(DialogRequest, DialogDone done) override { done(DialogChoice{}); }
  std::expected<void, std::string> show_folder(const std::filesystem::path&) override { return {}; }
  std::expected<void, std::string> open_url(std::string_view) override { return {}; }
  std::expected<void, std::string> write_clipboard(std::string_view) override { return {}; }
  void window_action(std::string_view) override {}

  // Waits up to 10 seconds for at least n events and then returns a copy of what has arrived, even
  // if fewer came. Callers check the size themselves.
  std::vector<std::pair<std::string, std::string>> wait_for(size_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= n; });
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> seen_;
};

// The id is always "s1". When data is left out, the forwarded JSON has no data member at all, as
// the close event shows.
workspace::SseEvent sse(std::string kind, std::optional<std::string> data = std::nullopt) {
  workspace::SseEvent e;
  e.id = "s1";
  e.kind = std::move(kind);
  e.data = std::move(data);
  return e;
}

TEST(Events, NamesOutsideTheAlphabetAreRefused) {
  RecordingApp app;
  EXPECT_TRUE(emit(app, "ws:event", "null"));
  EXPECT_TRUE(emit(app, "a-b/c_D9", "null"));
  // A space, a dot, a non-ASCII letter and the empty name are each refused. The error ends with
  // the name exactly as given.
  for (const char* bad : {"ws event", "ws.event", "é", ""}) {
    auto r = emit(app, bad, "null");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), std::string("only alphanumeric, '-', '/', ':', '_' permitted for event names: ") + bad);
  }
  // Only the two accepted names reached deliver_event; refused emits never call the app.
  EXPECT_EQ(app.wait_for(2).size(), 2u);
}

// 200 messages, the failing event and close make 202 emits, and they must arrive in the order
// sent.
TEST(Events, ForwarderEmitsEveryEventInOrderThenEnds) {
  auto app = std::make_shared<RecordingApp>();
  Runtime runtime(4);
  auto [tx, rx] = base::make_channel<workspace::SseEvent>();
  start_forwarder(app, std::move(rx), "sse:event", runtime);
  for (int i = 0; i < 200; ++i) tx.send(sse("message", std::to_string(i)));
  tx.send(sse("fail"));                // its emit fails; the next ones still go
  tx.send(sse("close"));
  { auto gone = std::move(tx); }       // the last sender released
  auto seen = app->wait_for(202);
  ASSERT_EQ(seen.size(), 202u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(seen[i].first, "sse:event");
    EXPECT_EQ(seen[i].second, R"({"id":"s1","kind":"message","data":")" + std::to_string(i) + R"("})");
  }
  // seen[200] is the failed event. The close event carries no data, so its JSON has only id and
  // kind.
  EXPECT_EQ(seen[201].second, R"({"id":"s1","kind":"close"})");
  // The forwarder let go of the application handle when the channel closed.
  for (int i = 0; i < 200 && app.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(app.use_count(), 1);
}

// The sender and receiver go out of scope straight after the forwarder starts. The channel closes
// with nothing sent, and the forwarder must still end and drop its handle.
TEST(Events, AStreamWithoutEventsEmitsNothing) {
  auto app = std::make_shared<RecordingApp>();
  Runtime runtime(2);
  {
    auto [tx, rx] = base::make_channel<workspace::SseEvent>();
    start_forwarder(app, std::move(rx), "sse:event", runtime);
  }
  for (int i = 0; i < 200 && app.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(app.use_count(), 1);
  // wait_for(0) returns at once, so any event delivered would show up here.
  EXPECT_TRUE(app->wait_for(0).empty());
}

}  // namespace
}  // namespace orvanel::commands
