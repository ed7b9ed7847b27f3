// The pm/ov API and console of request scripts.
#include <gtest/gtest.h>

#include <string>

#include "scripting/scripting.hpp"

namespace orvanel::scripting {
namespace {

using Vars = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

// Status 201 with a JSON body, and two headers whose names differ only in letter case, to test
// lookup that ignores case and which header wins.
ScriptResponse sample_response() {
  return ScriptResponse{201, "Created", 42, R"({"id":7,"tags":["a","b"]})",
                        {{"content-type", "application/json"}, {"x-two", "first"}, {"X-Two", "second"}}};
}

ScriptOutcome post(const std::string& source, Vars vars = {}) {
  return run_script(source, std::move(vars), ScriptRequest{"POST", "http://h/x"}, sample_response(),
                    kRequestScriptTimeoutMs);
}

ScriptOutcome pre(const std::string& source, Vars vars = {}) {
  return run_script(source, std::move(vars), ScriptRequest{"GET", "http://h/"}, std::nullopt,
                    kRequestScriptTimeoutMs);
}

TEST(ScriptApi, ConsoleRendersAndJoins) {
  auto out = pre(R"(
    console.log('a', 1, {b: 2});
    console.log();
    console.info(undefined);
    var cyclic = {}; cyclic.self = cyclic;
    console.warn(cyclic, 10n, [1, 'x'], null, true);
    console.error(function () {}, 'end');
    __log(Object.keys(console).join(','));
  )");
  EXPECT_EQ(out.error, std::nullopt);
  // Arguments are joined with spaces and objects render as JSON, but a cyclic one falls back to
  // [object Object]. A BigInt renders as its digits. An empty call or undefined gives an empty
  // line, and a function renders as nothing, leaving " end". The enumerable keys of console are
  // just the four methods.
  EXPECT_EQ(out.logs, (Lines{"a 1 {\"b\":2}", "", "", "[object Object] 10 [1,\"x\"] null true", " end",
                             "log,info,warn,error"}));
}

TEST(ScriptApi, OtherConsoleMethodsDoNotExist) {
  auto out = pre("console.debug('x')");
  ASSERT_TRUE(out.error);
  // console.debug is not defined, so calling it ends the run with an error.
  EXPECT_EQ(out.error->rfind("Error: not a function", 0), 0u) << *out.error;
}

// Each case runs `expect(...)...` inside a test and reports the recorded result.
TEST(ScriptApi, Assertions) {
  // not toggles, so not.not is a plain assertion. eql compares deeply without checking the kind of
  // object: an array equals an object with the same entries, while NaN never equals itself.
  // Negated a, include and ok report a generic message.
  struct Case {
    const char* chain;
    const char* error;  // nullptr: passes
  } cases[] = {
      {"pm.expect(1).to.equal(1)", nullptr},
      {"pm.expect('a').to.equal('b')", "expected a to equal b"},
      {"pm.expect({a: 1}).to.equal(1)", "expected {\"a\":1} to equal 1"},
      {"pm.expect(1).to.not.equal(1)", "expected 1 to not equal 1"},
      {"pm.expect(1).not.to.equal(2).and.to.equal(1)", "expected 1 to not equal 1"},
      {"pm.expect(1).not.not.equal(1)", nullptr},
      {"pm.expect({a: 1}).to.eql({a: 1})", nullptr},
      {"pm.expect([1]).to.eql({0: 1})", nullptr},
      {"pm.expect({}).to.eql(new Date())", nullptr},
      {"pm.expect(NaN).to.eql(NaN)", "expected deep equality"},
      {"pm.expect({a: 1}).to.not.eql({a: 1})", "expected deep inequality"},
      {"pm.expect({a: {b: 1}}).to.eql({a: {b: 2}})", "expected deep equality"},
      {"pm.expect('x').to.be.a('number')", "expected type number but got string"},
      {"pm.expect([]).to.be.an('array')", "expected type array but got object"},
      {"pm.expect(1).to.not.be.a('number')", "expected assertion to fail"},
      {"pm.expect(5).to.be.above(10)", "expected 5 to be above 10"},
      {"pm.expect(5).to.not.be.above(10)", nullptr},
      {"pm.expect(5).to.be.below(1)", "expected 5 to be below 1"},
      {"pm.expect(5).to.be.at.least(6)", "expected 5 to be >= 6"},
      {"pm.expect(5).to.be.at.most(4)", "expected 5 to be <= 4"},
      {"pm.expect([1, 2]).to.be.above(0)", "expected 1,2 to be above 0"},
      {"pm.expect('abc').to.include('b')", nullptr},
      {"pm.expect([1, 2]).to.include('1')", "expected [1,2] to include 1"},
      {"pm.expect(null).to.include(1)", "expected null to include 1"},
      {"pm.expect([1]).to.not.include(1)", "expected assertion to fail"},
      {"pm.expect({a: 1}).to.have.property('a')", nullptr},
      {"pm.expect({a: 1}).to.have.property('b')", "expected object to have property b"},
      {"pm.expect(Object.create({a: 1})).to.have.property('a')", "expected object to have property a"},
      {"pm.expect('abc').to.match(/b/)", nullptr},
      {"pm.expect('abc').to.match(/z/gi)", "expected abc to match /z/gi"},
      {"pm.expect('abc').to.match('b')", "not a function"},
      {"pm.expect(null).to.be.null", nullptr},
      {"pm.expect(0).to.be.ok", "expected 0 to be ok"},
      {"pm.expect(1).to.not.be.ok", "expected assertion to fail"},
      {"pm.expect(1).to.be.true", "expected 1 to be true"},
      {"pm.expect(false).to.be.false", nullptr},
      {"pm.expect(undefined).to.be.undefined", nullptr},
      {"pm.expect('x').to.be.undefined", "expected x to be undefined"},
      {"pm.expect(1).which.is.that.been.has.with.ok", nullptr},
      {"pm.expect(1).to.frobnicate(1)", "not a function"},
  };
  for (const auto& c : cases) {
    // Each chain runs inside one pm.test, so a failing assertion becomes that test's result rather
    // than ending the run.
    auto out = pre(std::string("pm.test('t', function () { ") + c.chain + "; });");
    ASSERT_EQ(out.error, std::nullopt) << c.chain;
    ASSERT_EQ(out.tests.size(), 1u) << c.chain;
    if (c.error) {
      EXPECT_FALSE(out.tests[0].passed) << c.chain;
      EXPECT_EQ(out.tests[0].error, c.error) << c.chain;
    } else {
      EXPECT_TRUE(out.tests[0].passed) << c.chain << ": " << out.tests[0].error.value_or("");
      EXPECT_EQ(out.tests[0].error, std::nullopt) << c.chain;
    }
  }
}

TEST(ScriptApi, TestRecordsEveryCallInOrder) {
  auto out = pre(R"(
    pm.test('pass', function () {});
    ov.test('fail', function () { throw new Error('nope'); });
    pm.test('empty message', function () { throw new Error(''); });
    pm.test('string thrown', function () { throw 'plain'; });
    pm.test('not callable', 5);
    pm.test('pass', function () { return Promise.reject(new Error('later')); });
    pm.test(42, function () {});
    console.log(String(pm.test === ov.test), String(pm === ov));
  )");
  EXPECT_EQ(out.error, std::nullopt);
  using T = workspace::TestResult;
  ASSERT_EQ(out.tests.size(), 7u);
  EXPECT_EQ(out.tests[0], (T{"pass", true, std::nullopt}));
  EXPECT_EQ(out.tests[1], (T{"fail", false, "nope"}));
  // An Error with an empty message is recorded under its name.
  EXPECT_EQ(out.tests[2], (T{"empty message", false, "Error"}));
  EXPECT_EQ(out.tests[3], (T{"string thrown", false, "plain"}));
  // A body that is not a function makes a failed test, not a run error.
  EXPECT_EQ(out.tests[4], (T{"not callable", false, "not a function"}));
  // The rejected promise is not awaited, so the test passes; a repeated name is kept as a separate
  // entry.
  EXPECT_EQ(out.tests[5], (T{"pass", true, std::nullopt}));
  // A numeric name is recorded as text.
  EXPECT_EQ(out.tests[6], (T{"42", true, std::nullopt}));
  EXPECT_EQ(out.logs, (Lines{"true true"}));
}

TEST(ScriptApi, FailureOutsideATestEndsTheRun) {
  // An expectation outside pm.test throws as an ordinary error, so the run stops and test b is
  // never recorded.
  auto out = pre("pm.test('a', function () {}); pm.expect(1).to.equal(2); pm.test('b', function () {});");
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->rfind("Error: expected 1 to equal 2\n", 0), 0u) << *out.error;
  EXPECT_EQ(out.tests.size(), 1u);
}

TEST(ScriptApi, TestThrowsWhenTheMessageIsNoString) {
  // A thrown object whose message is not a string makes pm.test itself throw, ending the run with
  // no test recorded.
  auto out = pre("pm.test('t', function () { throw {message: 5}; });");
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->rfind("Error: cannot convert int to string", 0), 0u) << *out.error;
  EXPECT_TRUE(out.tests.empty());
}

TEST(ScriptApi, InterruptIsNotCaughtByTest) {
  // With a limit of 100 the interrupt passes through pm.test's catching and ends the run, instead
  // of failing the test.
  auto out = run_script("pm.test('t', function () { for (;;) {} });", {}, ScriptRequest{}, std::nullopt, 100);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->rfind("Error: interrupted", 0), 0u) << *out.error;
  EXPECT_TRUE(out.tests.empty());
}

TEST(ScriptApi, VariablesAndEnvironment) {
  auto out = pre(R"(
    pm.variables.set('n', 5);
    console.log(typeof pm.variables.get('n'), pm.variables.get('n'));
    pm.variables.set('empty', '');
    console.log(String(pm.variables.has('empty')), String(pm.variables.has('nothing')));
    ov.environment.set('region', 'eu');
    console.log(pm.variables.get('region'), pm.environment.get('host'));
    try { pm.variables.get(1); } catch (e) { __log(e.message); }
  )",
                 {{"host", "example.test"}});
  EXPECT_EQ(out.error, std::nullopt);
  // set stores values as strings, so reading the number back gives a string. has is true for an
  // empty value, environment writes are visible through variables, and get with a number throws.
  EXPECT_EQ(out.logs, (Lines{"string 5", "true false", "eu example.test", "cannot convert int to string"}));
  // vars holds the starting variables plus every set, while env_changes holds only the environment
  // writes.
  EXPECT_EQ(out.vars, (Vars{{"empty", ""}, {"host", "example.test"}, {"n", "5"}, {"region", "eu"}}));
  EXPECT_EQ(out.env_changes, (Vars{{"region", "eu"}}));
}

TEST(ScriptApi, RequestAndResponse) {
  auto out = post(R"(
    console.log(pm.request.method, pm.request.url);
    console.log(String(pm.response.code), pm.response.status, String(pm.response.responseTime));
    console.log(String(pm.response.json().id), pm.response.text().length > 0 ? 'text' : 'none');
    console.log(pm.response.headers.get('Content-Type'), pm.response.headers.get('X-TWO'));
    __log(String(pm.response.headers.get('absent')));
  )");
  EXPECT_EQ(out.error, std::nullopt);
  // Header lookup ignores case and returns the first of the repeated headers; a missing header
  // reads as undefined.
  EXPECT_EQ(out.logs, (Lines{"POST http://h/x", "201 Created 42", "7 text", "application/json first", "undefined"}));

  // A body that cannot be parsed makes json() throw, which fails the test that called it.
  auto not_json = run_script("pm.test('j', function () { pm.response.json(); });", {}, ScriptRequest{},
                             ScriptResponse{200, "OK", 1, "not json", {}}, 1000);
  ASSERT_EQ(not_json.tests.size(), 1u);
  EXPECT_FALSE(not_json.tests[0].passed);

  auto no_response = pre("pm.response.code");
  ASSERT_TRUE(no_response.error);
  // With no response, reading code fails as a property read on undefined and ends the run.
  EXPECT_EQ(no_response.error->rfind("Error: cannot read property 'code' of undefined", 0), 0u)
      << *no_response.error;
}

}  // namespace
}  // namespace orvanel::scripting
