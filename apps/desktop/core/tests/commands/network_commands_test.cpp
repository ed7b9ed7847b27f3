// Sending and cancelling against a real server on 127.0.0.1, the cookie jar and
// the preferences, through the real bridge.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "fixture.hpp"
#include "test_server.hpp"

namespace orvanel::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

Json spec_for(const std::string& url) {
  return {{"method", "GET"}, {"url", url}, {"headers", Json::array()}, {"query", Json::array()},
          {"body", {{"kind", "none"}}}, {"followRedirects", true}, {"maxRedirects", 10}, {"timeoutMs", 30000},
          {"vars", Json::object()}, {"secretVars", Json::array()}, {"auth", {{"type", "none"}}}};
}

// The server answers every request with a body that echoes the request target, so the body check
// below shows that the path and query reached it unchanged. Its Set-Cookie header is what puts the
// one cookie in the jar.
TEST(NetworkCommands, ExecuteRequestAnswersTheResponse) {
  TestServer server([](const Received& r) {
    Reply reply;
    reply.headers = {{"Content-Type", "text/plain"}, {"Set-Cookie", "sid=abc; Path=/"}};
    reply.body = "hello " + r.target;
    return reply;
  });
  Bridge bridge;
  // The requestId "q1" is given but never cancelled, so this send runs to its end as a normal
  // request.
  auto r = bridge.invoke("execute_request", {{"spec", spec_for(server.url("/a?b=1"))}, {"requestId", "q1"}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["status"], 200);
  EXPECT_EQ(r.value["body"], "hello /a?b=1");
  // The response's cookie is in the shared jar.
  auto cookies = bridge.invoke("cookies_list").value;
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0]["name"], "sid");
  // Only the first 45 characters are compared, so the rest of the message after the command name
  // is not pinned by this test.
  EXPECT_EQ(bridge.invoke("execute_request", {{"spec", nullptr}}).error().substr(0, 45),
            "invalid args `spec` for command `execute_requ");
  auto refused = bridge.invoke("execute_request", {{"spec", spec_for("http://127.0.0.1:1/")}});
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(refused.error().empty());
}

TEST(NetworkCommands, CancelRequestEndsTheSendWithItsText) {
  // The reply is held back for 20 seconds, far beyond the 10-second bound checked at the end. A
  // send that finishes in time can only have been ended by the cancel.
  TestServer server([](const Received&) {
    Reply reply;
    reply.delay_ms = 20000;
    return reply;
  });
  Bridge bridge;
  // Cancelling an id that no send uses is not an error and answers null, the same as a real
  // cancel.
  EXPECT_TRUE(bridge.invoke("cancel_request", {{"requestId", "unknown"}}).value.is_null());
  auto started = Clock::now();
  // The send runs on its own thread because invoke blocks until the answer comes, and the cancel
  // has to be issued from this thread while it waits.
  auto pending = std::async(std::launch::async, [&] {
    return bridge.invoke("execute_request", {{"spec", spec_for(server.url("/slow"))}, {"requestId", "slow-1"}});
  });
  // Wait for the request to reach the server before cancelling it.
  for (int i = 0; i < 500 && server.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The cancel targets the send by the requestId it was started with, "slow-1".
  EXPECT_TRUE(bridge.invoke("cancel_request", {{"requestId", "slow-1"}}).value.is_null());
  auto r = pending.get();
  EXPECT_EQ(r.error(), "request cancelled");
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
}

// Each of the 24 sends is held for 3 seconds by the server. This shows whether other commands are
// stuck behind them.
TEST(NetworkCommands, PingAnswersAtOnceWhileManySlowSendsAreInFlight) {
  TestServer server([](const Received&) {
    Reply reply;
    reply.delay_ms = 3000;
    reply.body = "late";
    return reply;
  });
  Bridge bridge;
  std::vector<std::future<CommandAnswer>> sends;
  for (int i = 0; i < 24; ++i) {
    sends.push_back(std::async(std::launch::async, [&] {
      return bridge.invoke("execute_request", {{"spec", spec_for(server.url("/slow"))}});
    }));
  }
  // This polls at most 500 times at 10 ms, about 5 seconds, until all 24 requests have arrived. It
  // gives up early rather than hanging if some never arrive.
  for (int i = 0; i < 500 && server.requests().size() < 24; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server.requests().size(), 24u) << "every send is on the wire at once";
  // Asynchronous and synchronous commands both answer while the sends wait.
  auto started = Clock::now();
  // Both commands together must answer within 1.5 seconds, half of the 3-second reply delay. An
  // answer queued behind the sends would take at least 3 seconds.
  EXPECT_EQ(bridge.invoke("ping").value, "pong from Orvanel core v0.3.0");
  EXPECT_TRUE(bridge.invoke("get_secret", {{"reference", "nothing"}}).ok);
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(1500));
  // Every send still gets its full reply once the delay ends, so the quick answers above did not
  // cut the sends short.
  for (auto& s : sends) EXPECT_EQ(s.get().value["body"], "late");
}

TEST(NetworkCommands, CookieJarCommands) {
  Bridge bridge;
  EXPECT_EQ(bridge.invoke("cookies_list").value, Json::array());
  // "b.test" is set before "a.test", yet the list below puts "a.test" first. The listed order is
  // therefore not the order of insertion.
  EXPECT_TRUE(bridge.invoke("cookies_set", {{"domain", "b.test"}, {"path", "/"}, {"name", "k"}, {"value", "1"}}).ok);
  EXPECT_TRUE(bridge.invoke("cookies_set", {{"domain", "a.test"}, {"path", "/"}, {"name", "k"}, {"value", "1"}}).ok);
  // The same domain, path and name as the line before, so the value 2 replaces 1 instead of adding
  // a third cookie.
  EXPECT_TRUE(bridge.invoke("cookies_set", {{"domain", "a.test"}, {"path", "/"}, {"name", "k"}, {"value", "2"}}).ok);
  auto list = bridge.invoke("cookies_list").value;
  ASSERT_EQ(list.size(), 2u);
  // A cookie set this way lists with secure and httpOnly false and a null expires.
  EXPECT_EQ(list[0], Json({{"domain", "a.test"}, {"path", "/"}, {"name", "k"}, {"value", "2"}, {"secure", false},
                           {"httpOnly", false}, {"expires", nullptr}}));
  EXPECT_EQ(list[1]["domain"], "b.test");
  EXPECT_EQ(bridge.invoke("cookies_set", {{"domain", ""}, {"path", "/"}, {"name", "k"}, {"value", "1"}}).error(),
            "empty host");
  // Deleting a name that is not in the jar still succeeds.
  EXPECT_TRUE(bridge.invoke("cookies_delete", {{"domain", "a.test"}, {"path", "/"}, {"name", "nope"}}).ok);
  EXPECT_TRUE(bridge.invoke("cookies_delete", {{"domain", "a.test"}, {"path", "/"}, {"name", "k"}}).ok);
  EXPECT_EQ(bridge.invoke("cookies_list").value.size(), 1u);
  EXPECT_TRUE(bridge.invoke("clear_cookies").value.is_null());
  EXPECT_EQ(bridge.invoke("cookies_list").value, Json::array());
}

// A time limit longer than the clock can count runs until the answer comes.
TEST(NetworkCommands, ATimeLimitPastTheClocksRangeWaitsForTheAnswer) {
  TestServer server([](const Received&) { return Reply{}; });
  Bridge bridge;
  // The second value is 2^63-1, the largest signed 64-bit integer, and the third is 2^64-1, the
  // largest unsigned one. All three must be accepted without error.
  for (std::uint64_t ms : {std::uint64_t{9223372036854776}, std::uint64_t{9223372036854775807u},
                           std::uint64_t{18446744073709551615u}}) {
    Json spec = spec_for(server.url("/"));
    spec["timeoutMs"] = ms;
    auto r = bridge.invoke("execute_request", {{"spec", spec}});
    EXPECT_TRUE(r.ok) << ms << ": " << r.error();
    // The status is read only when the send succeeded. Any failure is reported by the check above
    // with the limit that caused it.
    if (r.ok) EXPECT_EQ(r.value["status"], 200);
  }
}

// A Max-Age too large for any integer keeps the cookie as long as the jar can; one
// as far below zero removes it.
TEST(NetworkCommands, AMaxAgePastEveryIntegerReplacesTheCookie) {
  TestServer server([](const Received& r) {
    Reply reply;
    // "/old" sets the cookie with a one-hour Max-Age. Any other target uses its own text after the
    // slash as the Max-Age of the new value.
    reply.headers = {{"Set-Cookie", r.target == "/old" ? "a=old; Max-Age=3600" : "a=new; Max-Age=" + r.target.substr(1)}};
    return reply;
  });
  Bridge bridge;
  const struct {
    const char* max_age;
    bool kept;
  } cases[] = {{"9223372036854775808", true}, {"99999999999999999999999", true}, {"-99999999999999999999999", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_age);
    for (std::string target : {std::string("/old"), std::string("/") + c.max_age})
      ASSERT_EQ(bridge.invoke("execute_request", {{"spec", spec_for(server.url(target))}}).value["status"], 200);
    Json expected = Json::array();
    if (c.kept)
      expected.push_back({{"domain", ""}, {"path", "/"}, {"name", "a"}, {"value", "new"}, {"secure", false},
                          {"httpOnly", false}, {"expires", nullptr}});
    // A kept cookie lists with a null expires even for these huge Max-Ages. The negative case must
    // also remove the old cookie, leaving the jar empty.
    EXPECT_EQ(bridge.invoke("cookies_list").value, expected);
  }
}

TEST(NetworkCommands, PreferencesAreReplacedWhole) {
  Bridge bridge;
  EXPECT_EQ(bridge.invoke("get_app_prefs").value, Json::object());
  EXPECT_TRUE(bridge.invoke("set_app_prefs", {{"prefs", {{"timeoutMs", 5000}, {"maxRedirects", 3}}}}).ok);
  // The second set omits maxRedirects, and the read below shows it is gone. The prefs are replaced
  // whole, not merged key by key.
  EXPECT_TRUE(bridge.invoke("set_app_prefs", {{"prefs", {{"timeoutMs", 5000}}}}).ok);
  EXPECT_EQ(bridge.invoke("get_app_prefs").value, Json({{"timeoutMs", 5000}}));
  // The file is indented by two spaces and has no trailing newline.
  EXPECT_EQ(read_text(bridge.user_dir() / "preferences.json"), "{\n  \"timeoutMs\": 5000\n}");
  // A negative timeout is rejected, and the read below shows the stored prefs are left as they
  // were.
  EXPECT_TRUE(bridge.invoke("set_app_prefs", {{"prefs", {{"timeoutMs", -1}}}}).error().starts_with(
      "invalid args `prefs` for command `set_app_prefs`: "));
  EXPECT_EQ(bridge.invoke("get_app_prefs").value, Json({{"timeoutMs", 5000}}));
}

TEST_F(OpenWorkspace, BuildSpecAppliesDefaultsScopesAndGuard) {
  auto request = ok("create_request", {{"dir", root_}, {"name", "r"}}).value.get<std::string>();
  auto stored = ok("load_request", {{"path", request}}).value;
  stored["url"] = "http://h/{{a}}";
  // Two extra scopes both define "a". The later one wins, which is why the value resolved next is
  // "2".
  Json extra = Json::array({Json::array({{{"key", "a"}, {"value", "1"}}}), Json::array({{{"key", "a"}, {"value", "2"}}})});
  Json args = {{"root", root_}, {"path", request}, {"request", stored}, {"globals", Json::array()}, {"extra", extra}};
  auto spec = ok("build_spec", args).value;
  EXPECT_EQ(spec["vars"]["a"], "2");
  // The workspace root itself is added to the vars under its own key.
  EXPECT_EQ(spec["vars"]["workspaceDir"], root_);
  EXPECT_EQ(spec["timeoutMs"], 30000);
  EXPECT_EQ(spec["followRedirects"], true);
  EXPECT_EQ(spec["maxRedirects"], 10);
  args["env"] = nullptr;
  // An explicit null env gives the same spec as leaving env out.
  EXPECT_EQ(ok("build_spec", args).value, spec);
  args["path"] = "";
  EXPECT_TRUE(bridge_.invoke("build_spec", args).ok);
  // A relative root like "ws" does not match the open workspace and is refused.
  args["root"] = "ws";
  EXPECT_EQ(bridge_.invoke("build_spec", args).error(), "path is outside the open workspace");

  auto tls = bridge_.invoke("resolve_tls", {{"root", root_}, {"path", ""}, {"target", "https://x.test"}, {"tls", nullptr},
                                            {"globals", Json::array()}, {"local", Json::array()}});
  // A null tls is rejected as invalid args, while an empty object is accepted and answers an
  // object.
  EXPECT_TRUE(tls.error().starts_with("invalid args `tls` for command `resolve_tls`: ")) << tls.error();
  EXPECT_TRUE(ok("resolve_tls", {{"root", root_}, {"path", ""}, {"target", "https://x.test"}, {"tls", Json::object()},
                                 {"globals", Json::array()}, {"local", Json::array()}})
                  .value.is_object());
}

TEST(ResolveCommands, VariablesTemplatesAndRendering) {
  Bridge bridge;
  EXPECT_EQ(bridge.invoke("resolve_vars", {{"scopes", Json::array()}}).value, Json::object());
  auto map = bridge.invoke("resolve_vars", {{"scopes", {Json::array({{{"key", "x"}, {"value", "1"}}}),
                                                         Json::array({{{"key", "x"}, {"value", "2"}}}),
                                                         Json::array({{{"key", "s"}, {"secret", true},
                                                                       {"reference", "absent"}}})}}});
  // Later scopes override earlier ones, so x becomes "2". A secret whose reference is not in the
  // vault resolves to an empty string rather than an error.
  EXPECT_EQ(map.value, Json({{"x", "2"}, {"s", ""}}));
  EXPECT_TRUE(bridge.invoke("resolve_vars", {{"scopes", 1}}).error().starts_with("invalid args `scopes`"));

  auto texts = bridge.invoke("substitute_vars", {{"texts", {"{{ a }}", "{{b}}", "{{$foo}}", "x {{a"}}, {"vars", {{"a", "1"}}}});
  // Spaces inside the braces are allowed. Unknown names, "$" names and unclosed braces are all
  // left as they were.
  EXPECT_EQ(texts.value, Json::array({"1", "{{b}}", "{{$foo}}", "x {{a"}));
  // Var values must be strings: the number 1 makes the whole call fail, even though there are no
  // texts to change.
  EXPECT_TRUE(bridge.invoke("substitute_vars", {{"texts", Json::array()}, {"vars", {{"a", 1}}}}).error().starts_with(
      "invalid args `vars`"));

  auto spec = spec_for("http://h/p?z=0");
  spec["query"] = Json::array({{{"key", "q"}, {"value", "1"}, {"enabled", true}}});
  // The enabled query item is joined with "&" after the query already in the URL, and with "?"
  // when the URL has none.
  EXPECT_EQ(bridge.invoke("render_request", {{"spec", spec}}).value["url"], "http://h/p?z=0&q=1");
  spec["url"] = "http://h/p";
  auto rendered = bridge.invoke("render_request", {{"spec", spec}}).value;
  EXPECT_EQ(rendered["url"], "http://h/p?q=1");
  EXPECT_EQ(rendered["method"], "GET");
}

}  // namespace
}  // namespace orvanel::test
