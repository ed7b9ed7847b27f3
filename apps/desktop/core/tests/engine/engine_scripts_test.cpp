// The request's scripts around a real exchange: variables into the request,
// the response into the post-response script, logs, tests, environment changes,
// script errors, hidden secrets and cancellation while a script runs.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/threads.hpp"
#include "engine_test_support.hpp"

namespace orvanel::engine {
namespace {

using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;
using T = workspace::TestResult;

// Runs a request's pre-request and post-response scripts around real exchanges with a local test
// server. Each test checks what the engine reports: the request the server received, logs, test
// results, environment changes and script errors. The reply helper answers every request with a
// small JSON body and echoes the received target in X-Seen, so a post-response script can see
// which path was actually sent. Later tests cover hidden secret variables, cancellation while a
// script loops, and execute_request's trust gate with its secrets flag.
Reply json_reply(const Received& in) {
  return Reply{200, "OK", {{"Content-Type", "application/json"}, {"X-Seen", in.target}}, R"({"ok":true,"n":3})"};
}

TEST_F(EngineTest, ScriptsRunAroundTheExchange) {
  TestServer srv(json_reply);
  auto spec = spec_for("get", srv.url("/{{path}}"));
  spec.vars = {{"path", "old"}, {"keep", "k"}};
  spec.query = {workspace::KeyValue{"q", "1", true}};
  // The pre-request script sees the method as written and the unresolved URL, and __response is
  // undefined there; setting path here changes the URL that is then sent.
  spec.pre_script = R"(
    console.log('pre sees', pm.request.method, pm.request.url, typeof __response);
    pm.variables.set('path', 'new');
    pm.environment.set('region', 'eu');
    pm.environment.set('both', 'pre');
    pm.test('pre test', function () {});
  )";
  // The post-response script sees the resolved URL without its query and the new path, and it
  // reads region through pm.variables although region was set on the environment.
  spec.post_script = R"(
    console.log('post sees', pm.request.method, pm.request.url, pm.variables.get('path'), pm.variables.get('region'));
    pm.test('status', function () { pm.expect(pm.response.code).to.equal(200); });
    pm.test('json', function () { pm.expect(pm.response.json().n).to.be.above(5); });
    pm.test('header', function () { pm.expect(pm.response.headers.get('x-seen')).to.include('/new'); });
    pm.environment.set('both', 'post');
    pm.variables.set('dropped', 'x');
    console.log(pm.response.status, typeof pm.response.responseTime);
  )";
  auto r = execute_http(spec, true);
  ASSERT_TRUE(r) << err(r);
  ASSERT_EQ(srv.requests().size(), 1u);
  // The pre script's path replaced {{path}}, and the query row is appended.
  EXPECT_EQ(srv.requests()[0].target, "/new?q=1");
  EXPECT_EQ(r->logs, (Lines{"pre sees get " + srv.url("/{{path}}") + " undefined",
                            "post sees get " + srv.url("/new") + " new eu", "OK number"}));
  // There are four results in order: the pre script's test first, then the post tests. The json
  // test fails because n is 3, which does not stop the run.
  ASSERT_EQ(r->tests.size(), 4u);
  EXPECT_EQ(r->tests[0], (T{"pre test", true, std::nullopt}));
  EXPECT_EQ(r->tests[1], (T{"status", true, std::nullopt}));
  EXPECT_EQ(r->tests[2], (T{"json", false, "expected 3 to be above 5"}));
  EXPECT_EQ(r->tests[3], (T{"header", true, std::nullopt}));
  // Only environment sets are listed: both keeps its last value, and the variable set by the post
  // script is not among them.
  EXPECT_EQ(r->env_changes, (std::map<std::string, std::string>{{"both", "post"}, {"region", "eu"}}));
  EXPECT_EQ(r->script_error, std::nullopt);
}

TEST_F(EngineTest, PreRequestScriptErrorSendsNothing) {
  TestServer srv(json_reply);
  auto spec = spec_for("GET", srv.url("/"));
  spec.pre_script = "console.log('lost'); throw new Error('boom');";
  spec.post_script = "console.log('never')";
  auto r = execute_http(spec, true);
  // The throw ends the run with an error that carries the script's stack. Its logs are lost, the
  // post script never runs and no request is sent.
  EXPECT_EQ(err(r), "pre-request script: Error: boom\n    at <eval> (eval_script)\n");
  EXPECT_TRUE(srv.requests().empty());
}

TEST_F(EngineTest, PostResponseScriptErrorIsTheScriptError) {
  TestServer srv(json_reply);
  auto spec = spec_for("GET", srv.url("/"));
  spec.pre_script = " \n\t ";  // blank: not run
  spec.post_script = "console.log('first'); pm.test('t', function () {}); missing();";
  auto r = execute_http(spec, true);
  ASSERT_TRUE(r) << err(r);
  EXPECT_EQ(r->status, 200);
  // Logs and tests recorded before the failing call are kept, and the exchange itself still
  // succeeds with script_error set.
  EXPECT_EQ(r->logs, (Lines{"first"}));
  EXPECT_EQ(r->tests.size(), 1u);
  ASSERT_TRUE(r->script_error);
  EXPECT_EQ(r->script_error->rfind("Error: 'missing' is not defined\n", 0), 0u) << *r->script_error;

  // An endless post script is interrupted rather than hanging the call; the elapsed-time check
  // shows it ran about five seconds first.
  spec.post_script = "while (true) {}";
  const auto t0 = Clock::now();
  auto slow = execute_http(spec, true);
  ASSERT_TRUE(slow) << err(slow);
  ASSERT_TRUE(slow->script_error);
  EXPECT_EQ(slow->script_error->rfind("Error: interrupted", 0), 0u) << *slow->script_error;
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(4900));
}

TEST_F(EngineTest, HiddenSecretsStayOutOfScripts) {
  TestServer srv(json_reply);
  auto spec = spec_for("GET", srv.url("/{{token}}/x"));
  spec.vars = {{"token", "s3cr3t-value"}, {"plain", "p"}};
  // Because token is marked secret, the scripts cannot read it when execute_http is asked to hide
  // secrets.
  spec.secret_vars = {"token"};
  const std::string probe =
      "console.log(String(pm.variables.get('token')), pm.variables.get('plain'), pm.request.url);";
  spec.pre_script = probe;
  spec.post_script = probe;

  auto hidden = execute_http(spec, true);
  ASSERT_TRUE(hidden) << err(hidden);
  EXPECT_EQ(srv.requests().back().target, "/s3cr3t-value/x");  // substitution still uses it
  // With hiding on, pm.variables.get gives undefined for the secret. The pre script sees the
  // unresolved URL, and the post script sees *** where the value went.
  EXPECT_EQ(hidden->logs, (Lines{"undefined p " + srv.url("/{{token}}/x"), "undefined p " + srv.url("/***/x")}));

  // Passing false shows the secret value to both scripts.
  auto shown = execute_http(spec, false);
  ASSERT_TRUE(shown) << err(shown);
  EXPECT_EQ(shown->logs, (Lines{"s3cr3t-value p " + srv.url("/{{token}}/x"),
                                "s3cr3t-value p " + srv.url("/s3cr3t-value/x")}));

  // Without secret names, hiding changes nothing.
  spec.secret_vars.clear();
  auto none = execute_http(spec, true);
  ASSERT_TRUE(none) << err(none);
  EXPECT_EQ(none->logs.back(), "s3cr3t-value p " + srv.url("/s3cr3t-value/x"));
}

// On the caller's own thread the script runs elsewhere and the wait is ended; on a
// request thread (as the command surface sends) the script runs in place and is
// interrupted.
TEST_F(EngineTest, CancellingWhileAScriptRunsEndsTheRequestAtOnce) {
  // Both paths run the same endless pre-request script, which a second thread cancels by its id
  // after 200 ms.
  for (bool on_request_thread : {false, true}) {
    SCOPED_TRACE(on_request_thread ? "on a request thread" : "on the caller's thread");
    TestServer srv(json_reply);
    auto spec = spec_for("GET", srv.url("/"));
    spec.pre_script = "for (;;) {}";
    script_trust::ScriptTrust trust{std::nullopt};
    // The script text is marked trusted before it goes through execute_request.
    trust.trust_texts({spec.pre_script});
    script_secrets::ScriptSecretsFlag secrets{std::nullopt};
    std::thread canceller([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      cancel_request("script-run");
    });
    const auto t0 = Clock::now();
    auto send = [&] { return execute_request(spec, std::string("script-run"), trust, secrets); };
    // r is filled by whichever thread sends, so it stays empty until the send returns.
    std::optional<decltype(send())> r;
    if (on_request_thread) {
      std::promise<void> done;
      base::run_detached([&] {
        r = send();
        done.set_value();
      });
      // Waiting on the promise makes the detached run finish and write r before r is read and
      // before the locals it captures by reference go out of scope.
      done.get_future().wait();
    } else {
      r = send();
    }
    canceller.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(err(*r), "request cancelled");
    // The request ends well under two seconds after the start, and nothing reaches the server.
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(2000));
    EXPECT_TRUE(srv.requests().empty());
  }
}

TEST_F(EngineTest, TrustedScriptsRunThroughTheGateWithTheSecretsFlag) {
  TestServer srv(json_reply);
  auto spec = spec_for("GET", srv.url("/"));
  spec.vars = {{"token", "tok"}};
  spec.secret_vars = {"token"};
  spec.pre_script = "console.log(String(pm.variables.get('token')));";
  script_trust::ScriptTrust trust{std::nullopt};
  trust.trust_texts({spec.pre_script});
  script_secrets::ScriptSecretsFlag secrets{std::nullopt};
  // No request id is passed; with the flag left as constructed, the secret still reads as
  // undefined.
  auto hidden = execute_request(spec, std::nullopt, trust, secrets);
  ASSERT_TRUE(hidden) << err(hidden);
  EXPECT_EQ(hidden->logs, (Lines{"undefined"}));
  // Setting the flag lets the trusted script read the secret value.
  script_secrets::set_script_secrets_flag(secrets, true);
  auto allowed = execute_request(spec, std::nullopt, trust, secrets);
  ASSERT_TRUE(allowed) << err(allowed);
  EXPECT_EQ(allowed->logs, (Lines{"tok"}));
}

}  // namespace
}  // namespace orvanel::engine
