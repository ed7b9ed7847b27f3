/*
 * Tests for cancellation tokens, the request registry and engine error texts. The token tests show
 * that copies of a CancelToken share one state: cancelling the original wakes a waiter on the
 * copy. Cancelling twice runs callbacks once, a removed callback never runs, and late callbacks
 * and waits finish at once. The registry tests show that an entry is removed only by unregistering
 * with the token it currently holds. A second registration under the same id replaces the first
 * without cancelling it.
 */
#include "engine/cancel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/engine_error.hpp"

namespace orvanel::engine {
namespace {

TEST(CancelToken, CancelWakesWaitersAndCallbacksOnce) {
  CancelToken t;
  CancelToken copy = t;
  std::atomic<int> calls{0};
  auto id = t.add_callback([&] { ++calls; });
  auto removed = t.add_callback([&] { calls += 100; });
  t.remove_callback(removed);
  // wait_for returns true when woken by a cancel; the 5 s limit only bounds a hung test.
  std::thread waiter([&] { EXPECT_TRUE(copy.wait_for(std::chrono::seconds(5))); });
  // The pause lets the waiter block before the cancel, so the wake-up path is exercised rather
  // than the already-cancelled path.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  t.cancel();
  // The second cancel must not run callbacks again, and the removed one never runs: calls ends at
  // 1, not 2 or 101.
  t.cancel();
  waiter.join();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(copy.cancelled());
  (void)id;
  // Late callbacks and waits complete at once.
  t.add_callback([&] { ++calls; });
  // A callback added after cancellation runs inside add_callback itself, so calls is already 2
  // here.
  EXPECT_EQ(calls.load(), 2);
  EXPECT_TRUE(t.wait_for(std::chrono::milliseconds(0)));
  CancelToken fresh;
  // A token that is never cancelled times out and reports false.
  EXPECT_FALSE(fresh.wait_for(std::chrono::milliseconds(1)));
}

TEST(CancelRegistry, RegisterCancelUnregister) {
  CancelRegistry reg;
  reg.cancel_request("unknown");  // no error, nothing happens
  auto t = reg.register_request("r1");
  EXPECT_TRUE(reg.contains("r1"));
  reg.cancel_request("r1");
  EXPECT_TRUE(t.cancelled());
  EXPECT_TRUE(reg.contains("r1"));  // the entry stays until its request ends
  // Unregister takes the token so that only the request still holding the entry can remove it.
  reg.unregister_request("r1", t);
  EXPECT_FALSE(reg.contains("r1"));
  reg.unregister_request("r1", t);  // unknown: nothing changes
}

TEST(CancelRegistry, SameIdTwiceCancelsOnlyTheLaterAndKeepsItsEntry) {
  CancelRegistry reg;
  auto first = reg.register_request("same");
  // The second registration takes over the id's entry.
  auto second = reg.register_request("same");
  EXPECT_FALSE(first.cancelled());  // replaced without cancelling
  // The earlier request ends: the newer entry stays.
  reg.unregister_request("same", first);
  EXPECT_TRUE(reg.contains("same"));
  // Cancelling by id reaches only the token now in the entry.
  reg.cancel_request("same");
  EXPECT_TRUE(second.cancelled());
  EXPECT_FALSE(first.cancelled());
  reg.unregister_request("same", second);
  EXPECT_FALSE(reg.contains("same"));
  // cancel_registry returns the same object on every call.
  EXPECT_EQ(&cancel_registry(), &cancel_registry());
}

TEST(EngineErrors, Texts) {
  struct Case {
    EngineError e;
    std::string want;
  } cases[] = {
      {EngineError::invalid_method("GE T"), "invalid HTTP method: GE T"},
      {EngineError::invalid_method(""), "invalid HTTP method: "},
      {EngineError::invalid_url("example.test/x"), "invalid URL: example.test/x"},
      {EngineError::file_read("./a b.txt", "No such file or directory"),
       "failed to read file './a b.txt': No such file or directory"},
      {EngineError::tls("incorrect PKCS#12 password"), "TLS configuration error: incorrect PKCS#12 password"},
      {EngineError::request("operation timed out"), "request failed: operation timed out"},
      {EngineError::redirect_limit(0, "  (no redirects followed)"), "stopped after 0 redirects \u2014 raise Max redirects to follow further:\n  (no redirects followed)"},
      {EngineError::other("pre-request script: boom"), "pre-request script: boom"},
      {EngineError::cancelled(), "request cancelled"},
  };
  // engine_error_message gives each kind a fixed prefix, except other(), whose text is used as
  // given.
  for (const auto& c : cases) EXPECT_EQ(engine_error_message(c.e), c.want);
}

}  // namespace
}  // namespace orvanel::engine
