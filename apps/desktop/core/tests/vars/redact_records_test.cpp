#include "vars/redact_records.hpp"

#include <gtest/gtest.h>

namespace orvanel::vars {
namespace {

using namespace workspace;

HttpRequestSpec spec_with_secret(const std::string& value) {
  HttpRequestSpec s;
  s.method = "POST";
  s.url = "{{base}}/users?id=" + value;
  s.vars = {{"pw", value}, {"empty", ""}};
  s.secret_vars = {"pw", "empty", "absent"};
  return s;
}

TEST(RedactRecords, CredentialFieldsBecomeMasksWhenSet) {
  Auth o{Auth::OAuth2{}};
  auto& oa = std::get<Auth::OAuth2>(o.value);
  oa.client_id = "cid";
  oa.token_url = "http://127.0.0.1/t";
  oa.access_token = "at";
  auto r = std::get<Auth::OAuth2>(redact_auth(o).value);
  EXPECT_EQ(r.client_id, "cid");
  EXPECT_EQ(r.token_url, "http://127.0.0.1/t");
  EXPECT_EQ(r.access_token, "***");
  EXPECT_EQ(r.client_secret, "");  // empty stays empty

  auto s = std::get<Auth::SigV4>(redact_auth(Auth{Auth::SigV4{"AK", "SK", "ref", true, "ST", "r", "s"}}).value);
  EXPECT_EQ(s.access_key, "AK");
  EXPECT_EQ(s.secret_key, "***");
  EXPECT_EQ(s.session_token, "***");
  EXPECT_EQ(s.secret_key_ref, "ref");

  TlsConfig t;
  t.client_key_pem = "PEM";
  t.client_key_pem_ref = "kr";
  t.ca_cert_path = "/ca";
  TlsConfig rt = redact_tls_config(t);
  EXPECT_EQ(rt.client_key_pem, "***");
  EXPECT_EQ(rt.client_cert_password, "");
  EXPECT_EQ(rt.client_key_pem_ref, "kr");
  EXPECT_EQ(rt.ca_cert_path, "/ca");
}

TEST(RedactRecords, SpecMasksSecretValuesAndDropsTheVariableMap) {
  HttpRequestSpec s = spec_with_secret("hunter2");
  s.headers = {{"authorization", "x", true}, {" Authorization", "hunter2", true}, {"Cookie", "", true}};
  s.body = RequestBody{RequestBody::Multipart{{MultipartField{MultipartField::Text{"a", "is hunter2"}},
                                               MultipartField{MultipartField::File{"f", "/hunter2.bin", ""}}}}};
  HttpRequestSpec r = redact_spec(s);
  EXPECT_EQ(r.url, "{{base}}/users?id=***");
  EXPECT_TRUE(r.vars.empty());
  EXPECT_TRUE(r.secret_vars.empty());
  EXPECT_EQ(r.headers[0].value, "***");
  EXPECT_EQ(r.headers[1].value, "***");  // not a sensitive name, but the secret is masked
  EXPECT_EQ(r.headers[2].value, "");
  auto& parts = std::get<RequestBody::Multipart>(r.body.value).fields;
  EXPECT_EQ(std::get<MultipartField::Text>(parts[0].value).value, "is ***");
  EXPECT_EQ(std::get<MultipartField::File>(parts[1].value).path, "/hunter2.bin");  // file parts unchanged
  EXPECT_EQ(r.method, "POST");
}

TEST(RedactRecords, ResponseAndHistoryEntry) {
  HistoryEntry e;
  e.ts = 3;
  e.url = "http://127.0.0.1/a?api_key=Key-77&q=a%20b";
  e.spec = spec_with_secret("pass-long");
  e.spec.auth = Auth{Auth::ApiKey{"api_key", "Key-77", "", false, ApiKeyLocation::Query}};
  HttpResponseData resp;
  resp.body = "pass-long";
  resp.body_base64 = "cGFzcy1sb25n";
  resp.redirects = {{"http://127.0.0.1/r?api_key=Key-77", 302, "http://127.0.0.1/x/pass-long"}};
  resp.tests = {{"has pass-long", false, std::string("pass-long seen")}};
  resp.env_changes = {{"tok", "pass-long"}};
  resp.script_error = "Error: pass-long";
  e.response = resp;
  e.source_path = "/ws/a.request.yaml";
  HistoryEntry r = redact_history_entry(e);
  EXPECT_EQ(r.url, "http://127.0.0.1/a?api_key=***&q=a+b");
  EXPECT_EQ(r.response->body, "***");
  EXPECT_EQ(r.response->body_base64, "cGFzcy1sb25n");
  EXPECT_EQ(r.response->redirects[0].url, "http://127.0.0.1/r?api_key=***");
  EXPECT_EQ(r.response->redirects[0].location, "http://127.0.0.1/x/***");
  EXPECT_EQ(r.response->tests[0].name, "has ***");
  EXPECT_EQ(*r.response->tests[0].error, "*** seen");
  EXPECT_EQ(r.response->env_changes.at("tok"), "***");
  EXPECT_EQ(*r.response->script_error, "Error: ***");
  EXPECT_EQ(r.source_path, e.source_path);
  EXPECT_EQ(r.ts, 3u);
}

}  // namespace
}  // namespace orvanel::vars
