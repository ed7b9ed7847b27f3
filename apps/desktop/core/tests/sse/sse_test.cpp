/*
 * Tests the server-sent-events client at three levels: the SsePending block parser fed one read at
 * a time, the sse_request_url query builder, and whole streams opened by sse_connect against a
 * CutServer that writes scripted pieces. Every result arrives in an EventChannel as a JSON string,
 * and the expected strings are built with ev and msg. The stream tests check the order open,
 * messages, error, close, the request the server received, and that sse_close finds a stream by
 * its id. Parser cases drop their sender before calling wait_closed, so the channel can report
 * itself closed.
 */
#include "sse/sse.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>

#include "codec/codec.hpp"
#include "cut_server.hpp"
#include "support/event_channel.hpp"
#include "support/loopback_env.hpp"

namespace orvanel::sse {
namespace {

using test::Cut;
using test::CutScript;
using test::CutServer;
using workspace::SseEvent;

using Channel = test::EventChannel<SseEvent>;

// Builds the expected JSON with keys in the order id, kind, then rest, which must start with a
// comma; ev("open") gives {"id":"s","kind":"open"}. Events are compared as whole strings, so key
// order and escaping must match what the client emits.
std::string ev(const std::string& kind, const std::string& rest = "", const std::string& id = "s") {
  return "{\"id\":\"" + id + "\",\"kind\":\"" + kind + "\"" + rest + "}";
}
// data is written already JSON-escaped, so a two-line payload is passed as "a\\nb". extra_before
// lands ahead of the data key and extra_after lands after it.
std::string msg(const std::string& data, const std::string& extra_before = "", const std::string& extra_after = "") {
  return ev("message", extra_before + ",\"data\":\"" + data + "\"" + extra_after);
}

// The parser on its own: each case is a list of reads and the messages they give.
struct ParseCase {
  const char* name;
  // Each string is handed to feed on its own, so a line end or a UTF-8 character can be split
  // between reads.
  std::vector<std::string> reads;
  // The expected events in order; an empty list means the input dispatches nothing.
  std::vector<std::string> events;
};

TEST(SseParser, BlocksFieldsAndLineEnds) {
  // The expectations here are worth reading closely. An id in a block without data is not carried
  // to the next block, and the last id in a block wins ("2"). Each bare "data" adds an empty line,
  // so two of them give a single newline. Only one space after the colon is stripped. A final
  // block without its blank line is dropped. Invalid bytes become the replacement character.
  const std::vector<ParseCase> cases = {
      {"two data lines", {"data: a\ndata: b\n\n"}, {msg("a\\nb")}},
      {"event only", {"event: ping\n\n"}, {ev("message", ",\"event\":\"ping\",\"data\":\"\"")}},
      {"id counts only in its block", {"id: 7\n\ndata: x\n\n"}, {msg("x")}},
      {"id and event in one block", {"event: up\nid: 1\nid: 2\ndata: x\n\n"},
       {ev("message", ",\"event\":\"up\",\"data\":\"x\",\"lastEventId\":\"2\"")}},
      {"comments and retry only", {": hello\n: again\n\nretry: 3000\n\n"}, {}},
      {"field names are case-sensitive", {"Data: x\n\n"}, {}},
      {"bare data adds an empty line", {"data\ndata\n\n"}, {msg("\\n")}},
      {"colon spacing", {"data:a\ndata: b\ndata:  c\n\n"}, {msg("a\\nb\\n c")}},
      {"value holding a colon", {"data: a:b\n\n"}, {msg("a:b")}},
      {"CRLF line ends", {"data: a\r\ndata: b\r\n\r\n"}, {msg("a\\nb")}},
      {"CR line ends", {"data: a\rdata: b\r\r"}, {msg("a\\nb")}},
      {"CR LF cut between reads", {"data: a\r", "\ndata: b\r", "\n\r", "\n"}, {msg("a\\nb")}},
      {"block over several reads", {"da", "ta: he", "llo\n", "\n"}, {msg("hello")}},
      {"two blocks in one read", {"data: 1\n\ndata: 2\n\n"}, {msg("1"), msg("2")}},
      {"no blank line at the end", {"data: 1\n\ndata: 2\n"}, {msg("1")}},
      {"character split across reads", {"data: caf\xC3", "\xA9 \xE2\x82", "\xAC \xF0\x9F", "\x98", "\x80\n\n"},
       {msg("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80")}},
      {"invalid bytes replaced", {"data: a\xFF" "b\xC3(\n\n"}, {msg("a\xEF\xBF\xBD" "b\xEF\xBF\xBD(")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Channel ch;
    {
      // A fresh parser per case, so no half-read line carries over from the previous case.
      SsePending pending;
      SseSender s = ch.sender();
      // feed fails only when the pending text outgrows its bound, as PendingTextIsBounded shows;
      // every case here stays well below it.
      for (const auto& r : c.reads) ASSERT_TRUE(pending.feed(r, s, "s"));
      // finish marks the end of the body. A block that was never closed by a blank line is still
      // not dispatched.
      pending.finish(s, "s");
    }
    // By this point the inner scope has destroyed s, so wait_closed can return instead of waiting
    // for more events.
    EXPECT_EQ(ch.wait_closed(), c.events);
  }
}

// A trailing CR is held back, because an LF in the next read would join it into one CRLF. finish
// must therefore treat a CR left at the very end as a line end, so that "data: x\r\r" still
// dispatches x.
TEST(SseParser, CrAtTheEndOfTheBodyEndsTheLine) {
  Channel ch;
  {
    SsePending pending;
    SseSender s = ch.sender();
    ASSERT_TRUE(pending.feed("data: x\r", s, "s"));
    ASSERT_TRUE(pending.feed("\r", s, "s"));  // could still be CR LF: nothing yet
    pending.finish(s, "s");
  }
  EXPECT_EQ(ch.wait_closed(), std::vector<std::string>{msg("x")});
}

TEST(SseParser, PendingTextIsBounded) {
  Channel ch;
  SsePending pending;
  SseSender s = ch.sender();
  const std::string mib(1024 * 1024, 'x');
  EXPECT_TRUE(pending.feed("data: ", s, "s"));
  bool ok = true;
  // The loop stops at the first feed that returns false. The bound lies somewhere below 17 MiB
  // plus the "data: " prefix, so one of the 17 feeds has to fail.
  for (int i = 0; i < 17 && ok; ++i) ok = pending.feed(mib, s, "s");
  EXPECT_FALSE(ok);
}

TEST(SseRequestUrl, QueryRowsAppendedInFormEncoding) {
  using workspace::KeyValue;
  // Enabled rows are appended after the existing query with &, and a space is encoded as +.
  EXPECT_EQ(sse_request_url("http://h/p?x=1", {{"q", "a b", true}}).value(), "http://h/p?x=1&q=a+b");
  EXPECT_EQ(sse_request_url("http://h/p?x=1", {{"q", "a b", false}}).value(), "http://h/p?x=1");
  // A row with an empty key is skipped, and no ? is added when nothing is appended.
  EXPECT_EQ(sse_request_url("http://h/p", {{"", "v", true}}).value(), "http://h/p");
  // The characters *-._ are kept as they are, while UTF-8 bytes, & and = are percent-encoded.
  EXPECT_EQ(sse_request_url("http://h/p", {{"k*-._", "\xC3\xA9&=", true}}).value(), "http://h/p?k*-._=%C3%A9%26%3D");
  // A string that does not parse as a URL gives an empty (false) result rather than a URL.
  EXPECT_FALSE(sse_request_url("not a url", {}));
}

workspace::HttpRequestSpec spec_for(const std::string& url) {
  workspace::HttpRequestSpec spec;
  spec.method = "POST";  // never used: a stream is always a GET
  spec.url = url;
  return spec;
}

// Folds the result of sse_connect into "<ok>" or its error text, so one EXPECT_EQ covers both
// outcomes. The channel's sender goes to the stream.
std::string connect_error(const std::string& id, workspace::HttpRequestSpec spec, Channel& ch) {
  auto r = sse_connect(id, std::move(spec), ch.sender());
  return r ? "<ok>" : sse_error_message(r.error());
}

TEST(SseStream, EventsArriveInOrderAsTheBytesAreCut) {
  CutScript script;
  // Each piece is written separately, so a CRLF pair, a UTF-8 character and a field name are split
  // across reads. The comment-only block and the retry block emit nothing, and the unterminated
  // "data: tail" is dropped when the body ends.
  script.pieces = {{": ready\n\n"},    {"id: 1\nevent: greet\nda"}, {"ta: hel"}, {"lo\r"},
                   {"\n\r\n"},          {"data: caf\xC3"},            {"\xA9\r\r"}, {"retry: 10\n\n"},
                   {"data: tail\n"}};
  CutServer server(script);
  workspace::HttpRequestSpec spec = spec_for(server.url("/events?x=1"));
  spec.query = {{"q", "a b", true}, {"off", "1", false}};
  // Only X-One should be sent: the disabled row and the row with an empty name must be left out.
  spec.headers = {{"X-One", "1", true}, {"X-Off", "0", false}, {"", "nokey", true}};
  spec.auth.value = workspace::Auth::Bearer{"tok"};
  Channel ch;
  ASSERT_EQ(connect_error("s", spec, ch), "<ok>");
  EXPECT_EQ(ch.wait_closed(),
            (std::vector<std::string>{ev("open"),
                                      ev("message", ",\"event\":\"greet\",\"data\":\"hello\",\"lastEventId\":\"1\""),
                                      msg("caf\xC3\xA9"), ev("close")}));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The POST in the spec is ignored. The request line is a GET, with the enabled query row
  // appended to the path.
  EXPECT_EQ(reqs[0].rfind("GET /events?x=1&q=a+b HTTP/1.1\r\n", 0), 0u) << reqs[0];
  const auto a = reqs[0].find("Accept: text/event-stream\r\n");
  const auto one = reqs[0].find("X-One: 1\r\n");
  const auto auth = reqs[0].find("Authorization: Bearer tok\r\n");
  EXPECT_TRUE(a != std::string::npos && one != std::string::npos && auth != std::string::npos) << reqs[0];
  // Accept comes first, then the user headers in their given order, then Authorization.
  EXPECT_TRUE(a < one && one < auth) << reqs[0];
  EXPECT_EQ(reqs[0].find("X-Off"), std::string::npos);
  EXPECT_NE(reqs[0].find("User-Agent: Orvanel/0.3.0\r\n"), std::string::npos);
}

TEST(SseStream, StatusDecidesWhetherTheStreamOpens) {
  {
    CutScript script;
    // A 204 with no body still counts as opened, and the stream then closes straight away.
    script.head = "HTTP/1.1 204 No Content\r\n\r\n";
    CutServer server(script);
    Channel ch;
    ASSERT_EQ(connect_error("s", spec_for(server.url()), ch), "<ok>");
    EXPECT_EQ(ch.wait_closed(), (std::vector<std::string>{ev("open"), ev("close")}));
  }
  {
    CutScript script;
    script.head = "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope";
    CutServer server(script);
    Channel ch;
    // A 404 fails the connect itself: the error text is returned and no open event is ever sent.
    EXPECT_EQ(connect_error("s", spec_for(server.url()), ch), "server returned HTTP 404");
    EXPECT_EQ(ch.wait_closed(), std::vector<std::string>{});  // sender released, nothing sent
  }
}

TEST(SseStream, RedirectsAreFollowedToTheStream) {
  CutScript target;
  target.pieces = {{"data: moved\n\n"}};
  CutServer stream_server(target);
  CutScript redirect;
  // The Location header points at the second server, so the stream must be read from there.
  redirect.head = "HTTP/1.1 302 Found\r\nLocation: " + stream_server.url("/there") + "\r\nContent-Length: 0\r\n\r\n";
  CutServer redirect_server(redirect);
  Channel ch;
  ASSERT_EQ(connect_error("s", spec_for(redirect_server.url("/here")), ch), "<ok>");
  EXPECT_EQ(ch.wait_closed(), (std::vector<std::string>{ev("open"), msg("moved"), ev("close")}));
  ASSERT_EQ(stream_server.requests().size(), 1u);
  // The followed request keeps GET and uses the path from Location.
  EXPECT_EQ(stream_server.requests()[0].rfind("GET /there HTTP/1.1\r\n", 0), 0u);
}

TEST(SseStream, ConnectFailuresReportNoEvent) {
  Channel a, b, c;
  EXPECT_EQ(connect_error("s", spec_for("http://exa mple/"), a), "invalid URL: invalid domain character");
  EXPECT_EQ(a.wait_closed(), std::vector<std::string>{});
  // A port nothing listens on.
  std::uint16_t port;
  { CutServer gone({}); port = gone.port(); }
  auto r = connect_error("s", spec_for("http://127.0.0.1:" + std::to_string(port) + "/"), b);
  EXPECT_EQ(r.rfind("request error: ", 0), 0u) << r;
  EXPECT_EQ(b.wait_closed(), std::vector<std::string>{});
  auto spec = spec_for("https://127.0.0.1:1/");
  spec.tls.ca_cert_path = "/nonexistent/ca.pem";
  r = connect_error("s", spec, c);
  EXPECT_EQ(r.rfind("TLS configuration error: failed to read file '/nonexistent/ca.pem'", 0), 0u) << r;
}

TEST(SseStream, CloseStopsAnOpenStreamOnce) {
  CutScript script;
  script.pieces = {{"data: first\n\n"}};
  script.hold_open = true;
  CutServer server(script);
  Channel ch;
  ASSERT_EQ(connect_error("s", spec_for(server.url()), ch), "<ok>");
  // Waits for open and the first message, so that sse_close acts on a stream that is really open.
  ASSERT_EQ(ch.wait_count(2).size(), 2u);
  sse_close("s");
  // A repeated close and a close for an id never opened do nothing; exactly one close event
  // reaches the channel.
  sse_close("s");
  sse_close("never-opened");
  EXPECT_EQ(ch.wait_closed(), (std::vector<std::string>{ev("open"), msg("first"), ev("close")}));
}

TEST(SseStream, BrokenBodyReportsAnErrorThenClose) {
  CutScript script;
  // Content-Length promises 1000 bytes but only one block is sent before the connection ends, so
  // reading the body fails after the message.
  script.head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 1000\r\n\r\n";
  script.pieces = {{"data: part\n\n"}};
  CutServer server(script);
  Channel ch;
  ASSERT_EQ(connect_error("s", spec_for(server.url()), ch), "<ok>");
  auto events = ch.wait_closed();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1], msg("part"));
  // Only the first 30 characters are compared, covering the id, the error kind and the start of
  // the data key, because the error text itself varies.
  EXPECT_EQ(events[2].rfind(ev("error", ",\"data\":\"").substr(0, 30), 0), 0u) << events[2];
  EXPECT_EQ(events[3], ev("close"));
}

TEST(SseStream, OversizedBlockEndsTheStream) {
  CutScript script;
  std::string big(1024 * 1024, 'x');
  script.pieces.push_back({"data: "});
  for (int i = 0; i < 17; ++i) script.pieces.push_back({big, 0});
  // hold_open keeps the connection up, so the close can only come from the client giving up on the
  // oversized block.
  script.hold_open = true;
  CutServer server(script);
  Channel ch;
  ASSERT_EQ(connect_error("s", spec_for(server.url()), ch), "<ok>");
  EXPECT_EQ(ch.wait_closed(), (std::vector<std::string>{ev("open"), ev("error", std::string(",\"data\":\"") +
                                                                                   kPendingTextTooLarge + "\""),
                                                        ev("close")}));
}

TEST(SseStream, AnEndingStreamLeavesTheNewerStreamUnderItsIdAlone) {
  CutScript brief;
  brief.pieces = {{"data: old\n\n", 300}};
  CutServer first_server(brief);
  CutScript held;
  held.pieces = {{"data: new\n\n"}};
  held.hold_open = true;
  CutServer second_server(held);

  Channel first, second;
  ASSERT_EQ(connect_error("s", spec_for(first_server.url()), first), "<ok>");
  // A second stream is opened under the same id while the first one is still running.
  ASSERT_EQ(connect_error("s", spec_for(second_server.url()), second), "<ok>");
  // The earlier stream goes on under the same id and ends by itself.
  EXPECT_EQ(first.wait_closed(), (std::vector<std::string>{ev("open"), msg("old"), ev("close")}));
  ASSERT_EQ(second.wait_count(2).size(), 2u);
  // The first stream ending by itself must neither close the newer one nor remove it from under
  // the id.
  EXPECT_FALSE(second.closed());
  // sse_close still reaches the newer stream.
  sse_close("s");
  EXPECT_EQ(second.wait_closed(), (std::vector<std::string>{ev("open"), msg("new"), ev("close")}));
}

}  // namespace
}  // namespace orvanel::sse
