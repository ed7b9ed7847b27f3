// Event streams through the real orvanel-bridge: the commands and the "sse:event"
// events on its event stream.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "cut_server.hpp"
#include "support/bridge.hpp"
#include "support/silent_server.hpp"
#include "support/stream_events.hpp"

namespace orvanel::test {
namespace {

using nlohmann::json;

// Gathers the "sse:event" payloads for one stream id through events_until_close, ending with its
// close event.
std::vector<json> stream_events(EventStream& events, const std::string& id) {
  return events_until_close(events, "sse:event", id);
}

// The expected payload of a message on stream s1; "event" and "lastEventId" appear only when
// given.
json message(const std::string& data, std::optional<std::string> event = {}, std::optional<std::string> last = {}) {
  json m = {{"id", "s1"}, {"kind", "message"}, {"data", data}};
  if (event) m["event"] = *event;
  if (last) m["lastEventId"] = *last;
  return m;
}

TEST(SseBridge, EventsOfAStreamArriveInOrder) {
  CutScript script;
  // Pieces are cut mid-line and mid-character: a comment-only block and a retry-only block emit
  // nothing, the last of two ids wins, data lines join with \n, CR and CRLF both end lines, a CR
  // and LF split across pieces count as one ending, a UTF-8 character split across pieces arrives
  // whole, and trailing data with no blank line is dropped at close.
  script.pieces = {{": comment\r\n\r\n"}, {"id: 41\nid: 42\nevent: tick\ndata: one\ndata:two\n\n"},
                   {"retry: 100\n\n"},    {"data: cr\rdata: crlf\r"},
                   {"\n\r"},              {"\ndata: s\xC3"},
                   {"\xBC\xC3\x9F\n\n"},  {"id: lonely\n\nevent: ping\n\n"},
                   {"data: unfinished\n"}};
  CutServer server(script);
  Bridge bridge;
  ASSERT_TRUE(bridge.started());
  auto events = bridge.events();
  // The url template's {{base}} is filled from vars, and the query value "a b" goes out as a+b, as
  // the request check below shows.
  json spec = {{"method", "GET"}, {"url", "{{base}}/feed"}, {"vars", {{"base", server.url("")}}},
               {"query", json::array({{{"key", "q"}, {"value", "a b"}}})}};
  auto r = bridge.invoke("sse_connect", {{"id", "s1"}, {"spec", spec}});
  ASSERT_TRUE(r.ok) << r.error();
  // The connect returns null once the stream has opened; everything else arrives as events.
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(stream_events(events, "s1"),
            (std::vector<json>{{{"id", "s1"}, {"kind", "open"}},
                               message("one\ntwo", "tick", "42"),
                               message("cr\ncrlf"),
                               message("s\xC3\xBC\xC3\x9F"),
                               message("", "ping"),
                               {{"id", "s1"}, {"kind", "close"}}}));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].rfind("GET /feed?q=a+b HTTP/1.1\r\n", 0), 0u) << server.requests()[0];
}

// An event is handed to the interface as its text, however deeply the JSON in it nests.
TEST(SseBridge, ADeeplyNestedEventIsPassedOnAsItsText) {
  // 100,000 nested brackets are sent as one data line; the data is passed on as text, and the ping
  // afterwards shows the bridge still answers.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  CutScript script;
  script.pieces = {{"data: " + deep + "\n\n"}};
  CutServer server(script);
  Bridge bridge;
  ASSERT_TRUE(bridge.started());
  auto events = bridge.events();
  ASSERT_TRUE(bridge.invoke("sse_connect", {{"id", "s1"}, {"spec", {{"method", "GET"}, {"url", server.url()}}}}).ok);
  EXPECT_EQ(stream_events(events, "s1"),
            (std::vector<json>{{{"id", "s1"}, {"kind", "open"}}, message(deep), {{"id", "s1"}, {"kind", "close"}}}));
  EXPECT_TRUE(bridge.invoke("ping").ok);
}

TEST(SseBridge, FailuresCloseAndArguments) {
  CutScript missing;
  // A 404 with an empty body, so the connect fails before any stream opens.
  missing.head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  CutServer not_found(missing);
  CutScript held;
  held.pieces = {{"data: hi\n\n"}};
  held.hold_open = true;
  CutServer open(held);
  Bridge bridge;
  ASSERT_TRUE(bridge.started());
  auto events = bridge.events();

  auto r = bridge.invoke("sse_connect", {{"id", "gone"}, {"spec", {{"method", "GET"}, {"url", not_found.url()}}}});
  // A non-2xx status fails the connect call itself with the status code in the text.
  EXPECT_EQ(r.error(), "server returned HTTP 404");
  r = bridge.invoke("sse_connect", {{"id", "gone"}});
  EXPECT_EQ(r.error(), "invalid args `spec` for command `sse_connect`: command sse_connect missing required key spec");

  r = bridge.invoke("sse_connect", {{"id", "s1"}, {"spec", {{"method", "GET"}, {"url", open.url()}}}});
  ASSERT_TRUE(r.ok) << r.error();
  // The failed connects sent nothing: the first event is this stream's "open".
  auto first = events.next(10000);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "sse:event");
  EXPECT_EQ(first->payload, (json{{"id", "s1"}, {"kind", "open"}}));
  auto second = events.next(10000);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->payload, message("hi"));
  // Closing twice, and closing an id that never opened, both succeed with null.
  for (const char* id : {"s1", "s1", "never-opened"}) {
    r = bridge.invoke("sse_close", {{"id", id}});
    EXPECT_TRUE(r.ok && r.value.is_null()) << r.error();
  }
  // The close event is emitted once, however many closes are sent.
  EXPECT_EQ(stream_events(events, "s1"), (std::vector<json>{{{"id", "s1"}, {"kind", "close"}}}));
  EXPECT_FALSE(events.next(300));  // "close" came once
}

TEST(SseBridge, ACloseEndsAConnectWhoseServerNeverAnswers) {
  SilentServer server;
  Bridge bridge;
  ASSERT_TRUE(bridge.started());
  auto events = bridge.events();
  json spec = {{"method", "GET"}, {"url", "http://127.0.0.1:" + std::to_string(server.port()) + "/"}};
  // Passes the connect and close commands and the error text that the cut-off connect is expected
  // to return.
  expect_close_ends_connect(bridge, server, "sse_connect", {{"id", "s"}, {"spec", spec}}, "sse_close", {{"id", "s"}},
                            "request error: request cancelled");
  EXPECT_FALSE(events.next(300));      // a stream that never opened reports nothing
}

}  // namespace
}  // namespace orvanel::test
