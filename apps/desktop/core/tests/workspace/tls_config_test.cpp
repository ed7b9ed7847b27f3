/*
 * Checks how TlsConfig is read from YAML, JSON text and in-memory values, and how it is written
 * back. WithTls wraps a TlsConfig under a name, so the YAML tests exercise the settings as a field
 * inside a parent record. The shared readers yaml_ok, json_ok and value_ok, with their error
 * forms, compare exact results and messages. The tests cover defaults for blank input, scalars
 * kept as strings, rejected types with their positions, the positional array form, and which keys
 * the writer leaves out.
 */
#include <gtest/gtest.h>

#include "records_support.hpp"
#include "workspace/records.hpp"

namespace orvanel::workspace {
namespace {
using namespace testing;

// Equality is the defaulted member-wise comparison, so round-trip checks compare the name and
// every TLS field.
struct WithTls {
  std::string name;
  TlsConfig tls;
  bool operator==(const WithTls&) const = default;
};
// The function-local static builds the description once on first call, and later calls return the
// same reference.
const codec::Record& describe(codec::Tag<WithTls>) {
  static const codec::Record r = codec::record<WithTls>(
      "WithTls", codec::field<&WithTls::name>("name"), codec::field<&WithTls::tls>("tls"));
  return r;
}

TEST(TlsConfig, BlankAndEmptyFormsGiveTheDefaults) {
  // A tls key with no value, an empty map, a missing key and an alias to an empty anchor all give
  // the default TlsConfig. An explicit ~ or null is rejected in YamlValues.
  EXPECT_EQ(yaml_ok<WithTls>("name: a\ntls:\n").tls, TlsConfig{});
  EXPECT_EQ(yaml_ok<WithTls>("name: a\ntls: {}\n").tls, TlsConfig{});
  EXPECT_EQ(yaml_ok<WithTls>("name: a\n").tls, TlsConfig{});
  EXPECT_EQ(yaml_ok<WithTls>("name: a\nblank: &b\ntls: *b\n").tls, TlsConfig{});
  // JSON accepts both an empty object and an empty array, the array being the positional form with
  // no elements.
  EXPECT_EQ(json_ok<TlsConfig>("{}"), TlsConfig{});
  EXPECT_EQ(json_ok<TlsConfig>("[]"), TlsConfig{});
  EXPECT_EQ(value_ok<TlsConfig>("[]"), TlsConfig{});
}

TEST(TlsConfig, YamlValues) {
  // String fields keep a scalar's text: 007 keeps its zeros and null becomes the string "null".
  // The snake_case and differently cased keys are skipped as unknown, so they do not overwrite
  // caCertPath, and True is read as a boolean.
  auto t = yaml_ok<WithTls>("tls:\n  caCertPath: 123\n  clientCertPath: 007\n  clientKeyPem: null\n"
                            "  ca_cert_path: x\n  CaCertPath: y\n  insecureSkipVerify: True\n").tls;
  EXPECT_EQ(t.ca_cert_path, "123");
  EXPECT_EQ(t.client_cert_path, "007");
  EXPECT_EQ(t.client_key_pem, "null");
  EXPECT_TRUE(t.insecure_skip_verify);
  const Case cases[] = {
      {"tls: ~\n", "tls: invalid type: unit value, expected struct TlsConfig at line 1 column 6"},
      {"tls: null\n", "tls: invalid type: unit value, expected struct TlsConfig at line 1 column 6"},
      {"tls: ''\n", "tls: invalid type: string \"\", expected struct TlsConfig at line 1 column 6"},
      {"tls: [a]\n", "tls: invalid type: sequence, expected struct TlsConfig at line 1 column 6"},
      {"tls:\n  insecureSkipVerify: yes\n",
       "tls.insecureSkipVerify: invalid type: string \"yes\", expected a boolean at line 2 column 23"},
      {"tls:\n  insecureSkipVerify: 'true'\n",
       "tls.insecureSkipVerify: invalid type: string \"true\", expected a boolean at line 2 column 23"},
      {"tls:\n  insecureSkipVerify:\n",
       "tls.insecureSkipVerify: invalid type: unit value, expected a boolean at line 2 column 22"},
      {"tls:\n  clientKeyPem: a\n  clientKeyPem: a\n", "tls: duplicate field `clientKeyPem` at line 2 column 3"},
      {"tls:\n  caCertPath: {a: 1}\n",
       "tls.caCertPath: invalid type: map, expected a string at line 2 column 15"},
  };
  for (const auto& c : cases) EXPECT_EQ(yaml_error<WithTls>(c.input), c.expected) << c.input;
}

// value_error reads from an in-memory value, so its messages carry no line or column.
TEST(TlsConfig, BufferedAndJsonForms) {
  // Inside a tagged record (an MCP transport) the TLS settings come buffered.
  const Case cases[] = {
      {R"({"transport":"http","url":"u","tls":{"caCertPath":null}})", "invalid type: null, expected a string"},
      {R"({"transport":"http","url":"u","tls":{"insecureSkipVerify":"true"}})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"transport":"http","url":"u","tls":["1","2","3","4","5","6","7",false,"9"]})",
       "invalid length 9, expected 8 elements in sequence"},
      {R"({"transport":"http","url":"u","tls":null})", "invalid type: null, expected struct TlsConfig"},
      {R"({"transport":"http","url":"u","tls":"x"})", "invalid type: string \"x\", expected struct TlsConfig"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<McpTransport>(c.input), c.expected) << c.input;
  // A shorter array fills fields from the front and leaves the rest at their defaults: here the
  // CA, client cert and client key paths. Nine elements fail because the positional form has
  // eight.
  auto t = value_ok<McpTransport>(R"({"transport":"http","url":"u","tls":["a","b","c"]})");
  EXPECT_EQ(std::get<McpTransport::Http>(t.value).tls, (TlsConfig{"a", "b", "c"}));
}

// The three path keys, the password and the flag are written even when empty. clientKeyPem,
// clientKeyPemRef and clientCertPasswordRef are left out when empty, as the default output shows.
TEST(TlsConfig, WritesItsKeysWithOmissions) {
  EXPECT_EQ(codec::to_json(TlsConfig{}),
            R"({"caCertPath":"","clientCertPath":"","clientKeyPath":"","clientCertPassword":"","insecureSkipVerify":false})");
  // Field order is CA, cert and key paths, key PEM, PEM reference, password, password reference,
  // then the skip-verify flag.
  TlsConfig full{"ca", "cert", "key", "PEM", "pemref", "pw", "pwref", true};
  EXPECT_EQ(codec::to_json(full),
            R"({"caCertPath":"ca","clientCertPath":"cert","clientKeyPath":"key","clientKeyPem":"PEM","clientKeyPemRef":"pemref","clientCertPassword":"pw","clientCertPasswordRef":"pwref","insecureSkipVerify":true})");
  EXPECT_EQ(codec::to_yaml(TlsConfig{}),
            "caCertPath: ''\nclientCertPath: ''\nclientKeyPath: ''\nclientCertPassword: ''\ninsecureSkipVerify: false\n");
  expect_round_trip(TlsConfig{});
  expect_round_trip(full);
  // The round trips cover backslashes, a leading-zero string and a multi-line PEM. The
  // four-argument form leaves the last four fields at their defaults.
  expect_round_trip(TlsConfig{"C:\\certs\\ca.pem", "007", "", "-----BEGIN KEY-----\nabc\n-----END KEY-----\n"});
  expect_round_trip(WithTls{"n", full});
}

}  // namespace
}  // namespace orvanel::workspace
