// Script-valued variables resolved through the real value-script host.
#include <gtest/gtest.h>

#include "resolve/scopes.hpp"
#include "scripting/scripting.hpp"

namespace orvanel::scripting {
namespace {
namespace w = workspace;

// Builds one scope entry. The script flag hands the value to the value-script host as an
// expression. The secret flag keeps the value out of what scripts see when resolve_vars runs with
// its show flag false, as the token checks below expect.
w::Variable row(std::string key, std::string value, bool script = false, bool secret = false) {
  w::Variable v;
  v.key = std::move(key);
  v.value = std::move(value);
  v.script = script;
  v.secret = secret;
  return v;
}

TEST(ValueResolution, TrustedScriptsResolveAndUntrustedOnesStayEmpty) {
  const std::string upper = "pm.variables.get('host').toUpperCase()";
  const std::string sees_secret = "String(pm.variables.get('token'))";
  const std::string failing = "nope()";
  const std::string untrusted = "'never evaluated'";
  script_trust::TrustStore trust(std::nullopt);
  trust.trust_texts({upper, sees_secret, failing});
  auto host = value_script_host();
  resolve::Services services;
  services.value_scripts = host.get();
  // The first scope holds plain values and the second the script rows. Only three of the script
  // texts were passed to trust_texts. The blank row is white space and the untrusted row is not in
  // the store, so both are expected to resolve to empty text without being run.
  resolve::Scopes scopes = {{row("host", "example.test"), row("token", "t0k", false, true)},
                            {row("up", upper, true), row("secret_seen", sees_secret, true), row("bad", failing, true),
                             row("blank", "  \n", true), row("untrusted", untrusted, true)}};

  // With secrets hidden, token is not visible to scripts, so String() of its lookup gives
  // "undefined". The failing nope() resolves to empty text rather than failing the whole call.
  auto hidden = resolve::resolve_vars(scopes, trust, false, services);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->at("up"), "EXAMPLE.TEST");
  EXPECT_EQ(hidden->at("secret_seen"), "undefined");
  EXPECT_EQ(hidden->at("bad"), "");
  EXPECT_EQ(hidden->at("blank"), "");
  EXPECT_EQ(hidden->at("untrusted"), "");

  // The same scopes resolved with the flag true: only then does the script see the secret value.
  auto shown = resolve::resolve_vars(scopes, trust, true, services);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->at("secret_seen"), "t0k");
}

TEST(ValueResolution, ABlankExpressionIsNotEvaluated) {
  // Evaluated, a blank expression would be a syntax error; it is the empty text.
  for (const char* blank : {"", " ", "\n\t", "\xe2\x80\x83"}) {
    auto got = eval_value(blank, {}, 1000);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "");
  }
}

}  // namespace
}  // namespace orvanel::scripting
