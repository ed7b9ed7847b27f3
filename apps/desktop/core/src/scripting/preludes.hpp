#pragma once
// The JavaScript texts evaluated before the user's code. Internal to the unit.
#include <string_view>

namespace orvanel::scripting::detail {

// Builds console, pm and ov of a request script on the five bridge functions
// (__getVar, __setVar, __setEnv, __log, __recordTest) and __request/__response.
inline constexpr std::string_view kScriptApiText = R"JS((function () {
  var g = globalThis;
  var getVar = g.__getVar, setVar = g.__setVar, setEnv = g.__setEnv, log = g.__log, recordTest = g.__recordTest;

  // Strings stay; anything else is its JSON text, or its string form when that throws.
  function render(v) {
    if (typeof v === 'string') return v;
    try { return JSON.stringify(v); } catch (e) { return String(v); }
  }

  function line() {
    var parts = [];
    for (var i = 0; i < arguments.length; i++) parts.push(render(arguments[i]));
    log(parts.join(' '));
  }
  g.console = { log: line, info: line, warn: line, error: line };

  function deepEqual(a, b) {
    if (a === b) return true;
    if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
    var ka = Object.keys(a), kb = Object.keys(b);
    if (ka.length !== kb.length) return false;
    for (var i = 0; i < ka.length; i++) {
      var k = ka[i];
      if (!Object.prototype.hasOwnProperty.call(b, k)) return false;
      if (!deepEqual(a[k], b[k])) return false;
    }
    return true;
  }

  var NEGATED = 'expected assertion to fail';

  function expect(actual) {
    var negate = false;
    var self = {};
    // `message` is built only when the assertion fails.
    function check(pass, message, negated) {
      if (!negate) {
        if (!pass) throw new Error(message());
      } else if (pass) {
        throw new Error(negated ? negated() : NEGATED);
      }
      return self;
    }
    function method(name, fn) { Object.defineProperty(self, name, { value: fn, enumerable: true }); }
    function getter(name, fn) { Object.defineProperty(self, name, { get: fn, enumerable: true }); }

    method('equal', function (v) {
      return check(actual === v,
        function () { return 'expected ' + render(actual) + ' to equal ' + render(v); },
        function () { return 'expected ' + render(actual) + ' to not equal ' + render(v); });
    });
    method('eql', function (v) {
      return check(deepEqual(actual, v),
        function () { return 'expected deep equality'; },
        function () { return 'expected deep inequality'; });
    });
    var typeIs = function (t) {
      return check(typeof actual === t, function () { return 'expected type ' + t + ' but got ' + typeof actual; });
    };
    method('a', typeIs);
    method('an', typeIs);
    function compare(name, words, test) {
      method(name, function (n) {
        return check(test(actual, n), function () { return 'expected ' + actual + words + n; });
      });
    }
    compare('above', ' to be above ', function (a, n) { return a > n; });
    compare('below', ' to be below ', function (a, n) { return a < n; });
    compare('least', ' to be >= ', function (a, n) { return a >= n; });
    compare('most', ' to be <= ', function (a, n) { return a <= n; });
    method('include', function (v) {
      var pass = actual !== null && actual !== undefined && typeof actual.indexOf === 'function' &&
        actual.indexOf(v) !== -1;
      return check(pass, function () { return 'expected ' + render(actual) + ' to include ' + render(v); });
    });
    method('property', function (k) {
      var pass = actual !== null && actual !== undefined && Object.prototype.hasOwnProperty.call(actual, k);
      return check(pass, function () { return 'expected object to have property ' + k; });
    });
    method('match', function (re) {
      return check(re.test(String(actual)) === true,
        function () { return 'expected ' + render(actual) + ' to match ' + re; });
    });
    function be(name, test) {
      getter(name, function () {
        return check(test(actual), function () { return 'expected ' + render(actual) + ' to be ' + name; });
      });
    }
    be('ok', function (a) { return !!a; });
    be('true', function (a) { return a === true; });
    be('false', function (a) { return a === false; });
    be('null', function (a) { return a === null; });
    be('undefined', function (a) { return a === undefined; });
    getter('not', function () { negate = !negate; return self; });
    ['to', 'be', 'been', 'is', 'that', 'which', 'and', 'has', 'have', 'with', 'at'].forEach(function (word) {
      getter(word, function () { return self; });
    });
    return self;
  }

  function test(name, body) {
    try {
      body();
    } catch (e) {
      recordTest(String(name), false, (e && e.message) ? e.message : String(e));
      return;
    }
    recordTest(String(name), true, null);
  }

  var api = {
    variables: {
      get: function (name) { return getVar(name); },
      set: function (name, value) { setVar(String(name), String(value)); },
      has: function (name) { var v = getVar(name); return v !== undefined && v !== null; }
    },
    environment: {
      get: function (name) { return getVar(name); },
      set: function (name, value) { setEnv(String(name), String(value)); }
    },
    request: g.__request,
    expect: expect,
    test: test
  };

  var r = g.__response;
  if (r !== undefined && r !== null) {
    var pairs = r.headers;
    api.response = {
      code: r.code,
      status: r.status,
      responseTime: r.responseTime,
      text: function () { return r.body; },
      json: function () { return JSON.parse(r.body); },
      headers: {
        get: function (name) {
          var wanted = String(name).toLowerCase();
          for (var i = 0; i < pairs.length; i++)
            if (String(pairs[i][0]).toLowerCase() === wanted) return pairs[i][1];
          return undefined;
        }
      }
    };
  }

  g.pm = api;
  g.ov = api;
})();
)JS";

// The helpers of a value script on __guid and __getVar.
inline constexpr std::string_view kValuePreludeText = R"JS((function () {
  var g = globalThis;
  var getVar = g.__getVar, newGuid = g.__guid;
  g.guid = function () { return newGuid(); };
  g.datetime = function () { return new Date().toISOString(); };
  g.timestamp = function () { return Math.floor(Date.now() / 1000); };
  g.randomInt = function (max) {
    var m = Math.floor(Number(max));
    if (!isFinite(m) || m < 0) m = 0;
    return Math.floor(Math.random() * (m + 1));
  };
  g.randomBetween = function (min, max) {
    var lo = Math.ceil(Number(min)), hi = Math.floor(Number(max));
    if (!isFinite(lo)) lo = 0;
    if (!isFinite(hi)) hi = 0;
    if (hi < lo) { var t = lo; lo = hi; hi = t; }
    return Math.floor(Math.random() * (hi - lo + 1)) + lo;
  };
  var api = { variables: { get: function (name) { return getVar(String(name)); } } };
  g.pm = api;
  g.ov = api;
})();
)JS";

}  // namespace orvanel::scripting::detail
