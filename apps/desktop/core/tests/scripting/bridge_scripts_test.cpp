// Scripts through the real orvanel-bridge: trust_scripts, then execute_request
// against a server on 127.0.0.1; value scripts through eval_value and resolution.
#include <gtest/gtest.h>

#include <future>

#include "support/bridge.hpp"
#include "test_server.hpp"

namespace orvanel::test {
namespace {

using Json = nlohmann::json;

// The log line that stands in for a pre-request script whose exact text has not been trusted.
const char* const kNotRunPre =
    "\u26a0 Pre-request script was not run \u2014 it hasn't been enabled. Review it and enable it to run, or delete "
    "it if you don't trust it.";

// Every request gets 200 with a fixed JSON body (id 7, name rex). The request target is echoed in
// X-Path, so post scripts can check the path after substitution.
Reply echo(const Received& in) {
  return Reply{200, "OK", {{"Content-Type", "application/json"}, {"X-Path", in.target}}, R"({"id":7,"name":"rex"})"};
}

// An empty script string means that phase has no script.
Json spec(const std::string& url, const std::string& pre = "", const std::string& post = "") {
  return Json{{"method", "GET"}, {"url", url}, {"preScript", pre}, {"postScript", post}};
}

// Each test gets its own bridge and local test server answering with echo. send runs one request
// with a null request id.
struct BridgeScripts : ::testing::Test {
  Bridge bridge;
  TestServer server{echo};

  CommandAnswer send(const Json& s) { return bridge.invoke("execute_request", {{"spec", s}, {"requestId", nullptr}}); }
  void trust(const std::vector<std::string>& texts) {
    // On failure, ASSERT in a void helper returns only from this helper, not from the test.
    ASSERT_TRUE(bridge.invoke("trust_scripts", {{"scripts", texts}}).ok);
  }
};

TEST_F(BridgeScripts, TrustedScriptsRunWithTheWholeApi) {
  const std::string pre = R"(
    pm.variables.set('pet', 'dog');
    ov.environment.set('lastPet', 'dog');
    console.log('pre', pm.request.url);
    pm.test('pre runs', function () { pm.expect(pm.response).to.be.undefined; });
  )";
  const std::string post = R"(
    pm.test('status 200', function () { pm.expect(pm.response.code).to.equal(200); });
    pm.test('name', function () { pm.expect(pm.response.json()).to.have.property('name'); });
    pm.test('fails', function () { pm.expect(pm.response.json().id).to.be.above(10); });
    pm.test('header', function () { pm.expect(pm.response.headers.get('X-PATH')).to.equal('/pets/dog'); });
    pm.environment.set('petId', String(pm.response.json().id));
    console.info(pm.response.status, pm.request.url, pm.variables.get('pet'));
  )";
  auto untrusted = bridge.invoke("untrusted_scripts", {{"scripts", {pre, post}}});
  // Before consent both texts are reported untrusted, in the order given.
  EXPECT_EQ(untrusted.value, Json::array({pre, post}));
  trust({pre, post});
  EXPECT_EQ(bridge.invoke("untrusted_scripts", {{"scripts", {pre, post}}}).value, Json::array());

  // The {{pet}} in the URL is filled from the variable the pre-request script set, so the server
  // sees /pets/dog.
  auto r = send(spec(server.url("/pets/{{pet}}"), pre, post));
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(server.requests().at(0).target, "/pets/dog");
  // The pre script logs the URL before substitution. The post script's console.info joins status
  // text, the substituted URL and the variable with spaces.
  EXPECT_EQ(r.value["logs"], Json::array({"pre " + server.url("/pets/{{pet}}"),
                                          "OK " + server.url("/pets/dog") + " dog"}));
  // envChanges gathers environment writes from both phases, made through ov and through pm alike.
  EXPECT_EQ(r.value["envChanges"], (Json{{"lastPet", "dog"}, {"petId", "7"}}));
  // Tests from both phases are listed in run order. A failing expectation gives passed false with
  // its message and does not stop later tests.
  EXPECT_EQ(r.value["tests"], Json::parse(R"([
    {"name":"pre runs","passed":true,"error":null},
    {"name":"status 200","passed":true,"error":null},
    {"name":"name","passed":true,"error":null},
    {"name":"fails","passed":false,"error":"expected 7 to be above 10"},
    {"name":"header","passed":true,"error":null}])"));
  // When only tests fail, scriptError is absent or null.
  EXPECT_FALSE(r.value.contains("scriptError") && !r.value["scriptError"].is_null()) << r.value.dump();
}

TEST_F(BridgeScripts, UntrustedScriptsNeverRun) {
  const std::string pre = "pm.environment.set('ran', 'yes');";
  // Without trust the request still goes out, but the script is replaced by the notice and its
  // environment write never happens.
  auto r = send(spec(server.url("/"), pre));
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["logs"], Json::array({kNotRunPre}));
  EXPECT_EQ(r.value["envChanges"], Json::object());
  // Trust is for the exact text: one more blank needs consent again.
  trust({pre});
  // One trailing blank makes a new text with its own digest, so the trust given to pre does not
  // cover it.
  auto changed = send(spec(server.url("/"), pre + " "));
  ASSERT_TRUE(changed.ok) << changed.error();
  EXPECT_EQ(changed.value["logs"], Json::array({kNotRunPre}));
  auto ran = send(spec(server.url("/"), pre));
  ASSERT_TRUE(ran.ok) << ran.error();
  EXPECT_EQ(ran.value["envChanges"], (Json{{"ran", "yes"}}));
  // A trusted script that logs nothing leaves logs empty: the notice appears only for untrusted
  // scripts.
  EXPECT_EQ(ran.value["logs"], Json::array());
}

TEST_F(BridgeScripts, ScriptErrorsWithTheirTexts) {
  const std::string failing_pre = "throw new Error('no token');";
  const std::string failing_post = "pm.response.nope();";
  trust({failing_pre, failing_post});
  // A throwing pre-request script fails the whole command, with the message prefixed and its
  // stack, and the request is never sent.
  auto pre = send(spec(server.url("/"), failing_pre));
  EXPECT_EQ(pre.error(), "pre-request script: Error: no token\n    at <eval> (eval_script)\n");
  EXPECT_TRUE(server.requests().empty());
  // A failing post script leaves the answer ok, with the response, and reports the failure in
  // scriptError instead.
  auto post = send(spec(server.url("/"), "", failing_post));
  ASSERT_TRUE(post.ok) << post.error();
  EXPECT_EQ(post.value["status"], 200);
  EXPECT_EQ(post.value["scriptError"].get<std::string>().rfind("Error: not a function\n", 0), 0u)
      << post.value["scriptError"];
}

TEST_F(BridgeScripts, SecretsFlagDecidesWhatScriptsSee) {
  const std::string probe = "console.log(String(pm.variables.get('key')), pm.request.url);";
  trust({probe});
  auto s = spec(server.url("/k/{{key}}"), "", probe);
  // key is listed as secret, so with the flag off the script sees it as undefined and sees *** in
  // the URL, while the server still gets the real value.
  s["vars"] = {{"key", "k3y-secret"}};
  s["secretVars"] = {"key"};
  auto hidden = send(s);
  ASSERT_TRUE(hidden.ok) << hidden.error();
  EXPECT_EQ(server.requests().back().target, "/k/k3y-secret");
  EXPECT_EQ(hidden.value["logs"], Json::array({"undefined " + server.url("/k/***")}));
  // With the flag on, the same request shows the real value to the script, both through
  // pm.variables and in the URL.
  ASSERT_TRUE(bridge.invoke("set_scripts_can_read_secrets", {{"allowed", true}}).ok);
  auto shown = send(s);
  ASSERT_TRUE(shown.ok) << shown.error();
  EXPECT_EQ(shown.value["logs"], Json::array({"k3y-secret " + server.url("/k/k3y-secret")}));
}

TEST_F(BridgeScripts, LimitsEndTheScriptNotTheProcess) {
  // Each script breaks a limit or reaches for something absent: heap, stack, deep nesting turned
  // into text, require, std, os or a static import. Each must end in a scriptError starting with
  // the given text.
  struct Case {
    std::string script;
    std::string error_start;
  } cases[] = {
      {"var a = []; for (;;) a.push(new Array(100000).fill(1));", "Error: out of memory"},
      {"function f() { return f() + 1; } f();", "Error: stack overflow"},
      {"var o = []; for (var i = 0; i < 1000000; i++) o = [o]; String(o);", "Error: "},
      {"require('child_process')", "Error: 'require' is not defined"},
      {"std.open('/etc/passwd', 'r')", "Error: 'std' is not defined"},
      {"os.exec(['/bin/true'])", "Error: 'os' is not defined"},
      {"import * as std from 'std';", "Error: "},
  };
  for (const auto& c : cases) {
    trust({c.script});
    auto r = send(spec(server.url("/"), "", c.script));
    ASSERT_TRUE(r.ok) << c.script << ": " << r.error();
    ASSERT_TRUE(r.value["scriptError"].is_string()) << c.script;
    EXPECT_EQ(r.value["scriptError"].get<std::string>().rfind(c.error_start, 0), 0u)
        << c.script << ": " << r.value["scriptError"];
  }
  // import() finds no module loader: its promise never settles, nothing is read.
  const std::string dynamic = "import('std').then(function (m) { console.log(typeof m); }); console.log('sync');";
  trust({dynamic});
  auto r = send(spec(server.url("/"), dynamic));
  ASSERT_TRUE(r.ok) << r.error();
  // Only the synchronous log appears; the then callback never runs.
  EXPECT_EQ(r.value["logs"], Json::array({"sync"}));
  // The bridge still answers after all these failed scripts, so none of them ended its process.
  EXPECT_EQ(bridge.invoke("ping").value, "pong from Orvanel core v0.3.0");
}

// A pattern that backtracks exponentially ((a+)+ against a's and one other
// character) runs for hours: the deadline ends the match like any other runaway
// script, through every way a script can start one, and no catch block keeps it going.
TEST_F(BridgeScripts, TheDeadlineEndsABacktrackingMatch) {
  // The body is thirty letters and then one other character, so the anchored nested pattern fails
  // only after exponential backtracking.
  TestServer letters([](const Received&) { return Reply{200, "OK", {{"Content-Type", "text/plain"}}, std::string(30, 'a') + "!"}; });
  const std::string post = "pm.test('only letters', () => pm.expect(/^(a+)+$/.test(pm.response.text())).to.be.true);";
  trust({post});
  auto answered = send(spec(letters.url("/"), "", post));
  ASSERT_TRUE(answered.ok) << answered.error();
  EXPECT_EQ(answered.value["status"], 200);
  ASSERT_TRUE(answered.value["scriptError"].is_string()) << answered.value.dump();
  // The deadline stops the match and reports an interrupt, while the response status is still
  // returned.
  EXPECT_EQ(answered.value["scriptError"].get<std::string>().rfind("Error: interrupted", 0), 0u)
      << answered.value["scriptError"];

  // The other ways in run side by side, each to its own deadline.
  const std::string subject = "'a'.repeat(40) + 'b'";
  const std::vector<std::string> pres = {
      "/(a+)+$/.test(" + subject + ");",
      "(" + subject + ").replace(/(a+)+$/g, '');",  // a global replace with nothing takes its own path
      "(" + subject + ").replace(/(a+)+$/, 'x');",
      "(" + subject + ").match(/(a+)+$/g);",
      "(" + subject + ").split(/(a+)+$/);",
      "try { /(a+)+$/.exec(" + subject + "); } catch (e) { pm.environment.set('caught', 'yes'); }",
  };
  trust(pres);
  // std::launch::async starts each send on its own thread, so all six runs overlap with each other
  // and with the eval_value below.
  std::vector<std::future<CommandAnswer>> runs;
  for (const auto& pre : pres)
    runs.push_back(std::async(std::launch::async, [&, pre] { return send(spec(server.url("/"), pre)); }));
  auto value = bridge.invoke("eval_value", {{"expr", "/(a+)+$/.test(" + subject + ")"}, {"vars", Json::object()}});
  EXPECT_EQ(value.error().rfind("Error: interrupted", 0), 0u) << value.value.dump();
  for (size_t i = 0; i < pres.size(); ++i) {
    auto r = runs[i].get();
    // Every pre-request run fails its command with the interrupt, the one inside try included.
    EXPECT_EQ(r.error().rfind("pre-request script: Error: interrupted", 0), 0u) << pres[i] << ": " << r.value.dump();
  }
  EXPECT_TRUE(server.requests().empty());  // no pre-request script let its request go

  // Matching itself is unchanged.
  const std::string fine = "pm.environment.set('m', String(/^(a+)+$/.test('aaaa')) + /b(c)/.exec('abcd')[1]);";
  trust({fine});
  auto ok = send(spec(server.url("/"), fine));
  ASSERT_TRUE(ok.ok) << ok.error();
  // The nested pattern on four letters is true and the capture of /b(c)/ in abcd is c, so m
  // becomes "truec".
  EXPECT_EQ(ok.value["envChanges"], (Json{{"m", "truec"}}));
  EXPECT_EQ(bridge.invoke("ping").value, "pong from Orvanel core v0.3.0");
}

TEST_F(BridgeScripts, EvalValuePreviewsAnExpression) {
  // The value comes from vars, and the array turns into the text 1,2 when added to a string.
  auto v = bridge.invoke("eval_value", {{"expr", "ov.variables.get('a') + '-' + [1, 2]"}, {"vars", {{"a", "x"}}}});
  EXPECT_EQ(v.value, "x-1,2");
  // A null result previews as an empty string.
  EXPECT_EQ(bridge.invoke("eval_value", {{"expr", "null"}, {"vars", Json::object()}}).value, "");
  auto long_expr = bridge.invoke("eval_value", {{"expr", std::string(65537, '1')}, {"vars", Json::object()}});
  // 65537 bytes is one over the 65536-byte limit, and the error names both numbers.
  EXPECT_EQ(long_expr.error(), "value script too long (65537 bytes; max 65536)");
  auto loop = bridge.invoke("eval_value", {{"expr", "(function(){for(;;){}})()"}, {"vars", Json::object()}});
  EXPECT_EQ(loop.error().rfind("Error: interrupted", 0), 0u) << loop.error();
  auto bad = bridge.invoke("eval_value", {{"expr", "1"}, {"vars", {{"a", 1}}}});
  // vars must map names to strings; a number as a value fails argument checking.
  EXPECT_EQ(bad.error().rfind("invalid args `vars` for command `eval_value`: ", 0), 0u) << bad.error();
}

TEST_F(BridgeScripts, TrustedValueScriptsResolveInTheInterfacesResolution) {
  const std::string expr = "pm.variables.get('base') + '/v2'";
  // One scope holding a plain base, a value script built on it, and a script made only of blanks.
  auto scopes = Json::array({Json::array({{{"key", "base"}, {"value", "http://api"}},
                                          {{"key", "url"}, {"value", expr}, {"script", true}},
                                          {{"key", "blank"}, {"value", "  "}, {"script", true}}})});
  auto before = bridge.invoke("resolve_vars", {{"scopes", scopes}});
  ASSERT_TRUE(before.ok) << before.error();
  // Before trust, the script's variable resolves to an empty string rather than to its expression
  // text.
  EXPECT_EQ(before.value["url"], "");
  trust({expr});
  auto after = bridge.invoke("resolve_vars", {{"scopes", scopes}});
  ASSERT_TRUE(after.ok) << after.error();
  EXPECT_EQ(after.value["url"], "http://api/v2");
  // A blank script needs no consent and resolves as empty.
  EXPECT_EQ(after.value["blank"], "");
  bridge.stop();
  // Stopping first lets the whole stderr be searched, to show that resolving wrote no value-script
  // message.
  EXPECT_EQ(bridge.stderr_text().find("value script for"), std::string::npos) << bridge.stderr_text();
}

}  // namespace
}  // namespace orvanel::test
