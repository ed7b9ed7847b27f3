#include "vars/redact.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace orvanel::vars;

TEST(CollectSecretValues, LongestFirstWithoutEmptiesOrRepeats) {
  const VarMap vars = {{"a", "ab"}, {"b", "abcdef"}, {"c", ""}, {"d", "cd"}, {"e", "ab"}, {"f", "xyz"}};
  const std::vector<std::string> names = {"a", "missing", "b", "c", "d", "e", "A", "f"};
  const std::vector<std::string> expected = {"abcdef", "xyz", "ab", "cd"};
  EXPECT_EQ(collect_secret_values(names, vars), expected);
  EXPECT_TRUE(collect_secret_values({}, vars).empty());
  const std::map<std::string, std::string> ordered = {{" a", "spaced"}};
  EXPECT_TRUE(collect_secret_values({"a"}, ordered).empty());  // names are not trimmed
}

TEST(MaskSecrets, Table) {
  struct Row {
    std::vector<std::string> values;
    std::string text;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {{}, "nothing secret", "nothing secret"},
      {{"s3cr3t"}, "token=s3cr3t; again s3cr3t", "token=***; again ***"},
      // Without regard to ASCII letter case: a scheme or host is lower-cased on its way.
      {{"s3cr3t"}, "S3CR3T", "***"},
      {{"Zq9SECRETv4lue"}, "unsupported URL scheme \"zq9secretv4lue\"", "unsupported URL scheme \"***\""},
      {{"Zq9SECRETv4lue"}, "host: ZQ9SECRETV4LUE.invalid", "host: ***.invalid"},
      // Other bytes still compare exactly.
      {{"p\xC3\xA4ss"}, "P\xC3\x84SS", "P\xC3\x84SS"},
      // One secret a prefix of another: the longer one is hidden whole.
      {{"secret123", "secret"}, "a secret123 b secret", "a *** b ***"},
      {{"secret", "secret123"}, "a secret123 b secret", "a *** b ***"},
      // One inside another.
      {{"abcdef", "cd"}, "xabcdefx cd", "x***x ***"},
      // Overlapping without either inside the other: nothing of either stays visible.
      {{"xabc", "bcdy"}, "xabcdy", "***"},
      {{"abc", "bcdef"}, "abcdef!", "***!"},
      {{"abcd", "cdef", "ef"}, "abcdefg", "******g"},  // cdef lies within the two units
      // Adjacent occurrences stay separate, as do repeats.
      {{"AB", "CD"}, "ABCD", "******"},
      {{"aa"}, "aaaa", "******"},
      {{"aa"}, "aaa", "***"},
      // Non-ASCII values.
      {{"p\xC3\xA4ss\xE2\x82\xAC"}, "pw: p\xC3\xA4ss\xE2\x82\xAC.", "pw: ***."},
      // A value holding the mask text itself.
      {{"a***b"}, "[a***b]", "[***]"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(mask_secrets(r.text, r.values), r.expected) << r.text;
    EXPECT_EQ(SecretMasker(r.values).mask(r.text), r.expected) << r.text;
  }
  EXPECT_TRUE(SecretMasker(std::vector<std::string>{}).empty());
  EXPECT_TRUE(SecretMasker({""}).empty());
  EXPECT_EQ(SecretMasker({""}).mask("abc"), "abc");
}

// The system itself writes secret values percent-encoded into URLs and form bodies;
// those forms are masked too.
TEST(MaskSecrets, EncodedForms) {
  const std::vector<std::string> values = {"a b/c+d=\xC3\xB6"};
  struct Row {
    const char* text;
    const char* expected;
  };
  const std::vector<Row> rows = {
      {"q=a+b%2Fc%2Bd%3D%C3%B6&x=1", "q=***&x=1"},                 // form serialiser
      {"q=a%20b%2Fc%2Bd%3D%C3%B6", "q=***"},                       // pair encoding
      {"http://h/a%20b/c+d=%C3%B6?k", "http://h/***?k"},           // typed into a path
      {"http://h/?q=a%20b/c+d=%C3%B6#f", "http://h/?q=***#f"},     // typed into a query
      {"raw a b/c+d=\xC3\xB6 raw", "raw *** raw"},
      {"q=a%20b%2fc%2bd%3d%c3%b6", "q=***"},                       // lower-case hex digits
      {"RAW A B/C+D=\xC3\xB6", "RAW ***"},
  };
  for (const auto& r : rows) EXPECT_EQ(mask_secrets(r.text, values), r.expected) << r.text;
  // Inside a JSON string, as a GraphQL body writes it.
  EXPECT_EQ(mask_secrets(R"({"query":"{ login(pw: \"p\"\\q\n\u0001\") }"})", {"p\"\\q\n\x01"}),
            R"({"query":"{ login(pw: \"***\") }"})");
}

// A server may echo a value inside a JSON string with "/" plain or written "\/", and
// that string inside another JSON string (a JSON text echoed as a string), in either
// spelling again; the forms the system writes into URLs are echoed the same way.
TEST(MaskSecrets, JsonSpellings) {
  const std::vector<std::string> values = {"k/\"q\" x"};
  const std::vector<std::pair<const char*, const char*>> rows = {
      {R"({"a":"k/\"q\" x"})", R"({"a":"***"})"},
      {R"({"a":"k\/\"q\" x"})", R"({"a":"***"})"},
      {R"({"j":"{\"a\":\"k/\\\"q\\\" x\"}"})", R"({"j":"{\"a\":\"***\"}"})"},
      {R"({"j":"{\"a\":\"k\\/\\\"q\\\" x\"}"})", R"({"j":"{\"a\":\"***\"}"})"},
      {R"({"j":"{\"a\":\"k\\\/\\\"q\\\" x\"}"})", R"({"j":"{\"a\":\"***\"}"})"},
      {R"({"j":"{\"a\":\"k\/\\\"q\\\" x\"}"})", R"({"j":"{\"a\":\"***\"}"})"},
      {R"({"url":"http:\/\/h\/?q=k\/%22q%22%20x"})", R"({"url":"http:\/\/h\/?q=***"})"},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(mask_secrets(text, values), expected) << text;
}

TEST(SensitiveHeaders, Names) {
  for (const char* name : {"authorization", "Authorization", "AUTHORIZATION", "proxy-authorization", "Cookie",
                           "set-cookie", "Set-Cookie", "api-key", "X-API-Key", "x-auth-token",
                           "X-Amz-Security-Token"})
    EXPECT_TRUE(is_sensitive_header(name)) << name;
  for (const char* name : {" authorization", "authorization ", "x-amz-date", "token", "", "cookies", "x-api-key2"})
    EXPECT_FALSE(is_sensitive_header(name)) << name;
}

TEST(RedactHeaderValue, Rule) {
  SecretMasker masker({"tok"});
  EXPECT_EQ(redact_header_value("Authorization", "Bearer anything", masker), "***");
  EXPECT_EQ(redact_header_value("Cookie", "", masker), "");
  EXPECT_EQ(redact_header_value("X-Trace", "id tok end", masker), "id *** end");
  EXPECT_EQ(redact_header_value("X-Trace", "plain", SecretMasker()), "plain");
  EXPECT_EQ(redact_header_value(" Authorization", "Bearer tok", masker), "Bearer ***");
  EXPECT_EQ(mask_if_set(""), "");
  EXPECT_EQ(mask_if_set("x"), "***");
}

TEST(RedactUrl, Table) {
  struct Row {
    std::vector<std::string> values;
    const char* url;
    std::optional<std::string_view> key_name;
    const char* expected;
  };
  const std::vector<Row> rows = {
      // The API key's query value is hidden even when it is no secret variable; every
      // pair is written again with the form serialiser.
      {{}, "https://h.test/p?api_key=K&q=a%20b", "api_key", "https://h.test/p?api_key=***&q=a+b"},
      {{}, "https://h.test/p?api_key=K&api_key=L#frag", "api_key", "https://h.test/p?api_key=***&api_key=***#frag"},
      {{}, "https://h.test/p?API_KEY=K", "api_key", "https://h.test/p?API_KEY=K"},
      {{}, "https://h.test/p?api%5Fkey=K", "api_key", "https://h.test/p?api_key=***"},
      {{}, "https://h.test/p?a=1&&b", "api_key", "https://h.test/p?a=1&b="},
      // No query, no key name, or no parse: only masked, otherwise as written.
      {{}, "https://H.test/p", "api_key", "https://H.test/p"},
      {{"Z"}, "https://h.test/Z?q=a%20b", std::nullopt, "https://h.test/***?q=a%20b"},
      {{"Z"}, "{{base}}/users?id=1&api_key=Z", "api_key", "{{base}}/users?id=1&api_key=***"},
      {{"Z"}, "{{base}}/users?api_key=K", "api_key", "{{base}}/users?api_key=K"},
      // Secret values masked before the query is rebuilt.
      {{"tok"}, "https://h.test/tok?x=tok&api_key=K", "api_key", "https://h.test/***?x=***&api_key=***"},
      {{"tok en"}, "https://h.test/?x=tok+en", "api_key", "https://h.test/?x=***"},
      // A password in the URL is hidden; the user name stays.
      {{}, "https://User:pa%20ss@H.test/p", std::nullopt, "https://User:***@h.test/p"},
      {{}, "https://u:p@h.test/p?api_key=K", "api_key", "https://u:***@h.test/p?api_key=***"},
      {{}, "https://user@H.test/p", std::nullopt, "https://user@H.test/p"},
      {{}, "mailto:someone@example.test", std::nullopt, "mailto:someone@example.test"},
      {{}, "{{scheme}}://u:p@h/", std::nullopt, "{{scheme}}://u:p@h/"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(redact_url(r.url, r.values, r.key_name), r.expected) << r.url;
    EXPECT_EQ(redact_url(r.url, SecretMasker(r.values), r.key_name), r.expected) << r.url;
  }
}

// Random values and texts over a two-letter alphabet: whatever overlaps, nothing of a
// value survives masking (the mask has no letter of the alphabet, so any value left in
// the result would be an occurrence that was not hidden), and text with no value in it
// is left alone.
TEST(MaskSecrets, NoValueSurvives) {
  unsigned state = 7;
  auto next = [&] { return state = state * 1103515245u + 12345u, (state >> 16) & 0x7FFF; };
  auto word = [&](unsigned max) {
    std::string s;
    for (unsigned n = next() % (max + 1); n > 0; --n) s += "ab"[next() % 2];
    return s;
  };
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> values;
    for (unsigned n = 1 + next() % 4; n > 0; --n) values.push_back(word(4));
    std::string text = word(30);
    std::string masked = mask_secrets(text, values);
    for (const auto& v : values)
      if (!v.empty()) {
        ASSERT_EQ(masked.find(v), std::string::npos) << text << " -> " << masked << " (" << v << ")";
      }
    bool any = false;
    for (const auto& v : values)
      if (!v.empty() && text.find(v) != std::string::npos) any = true;
    if (!any) {
      ASSERT_EQ(masked, text);
    }
  }
}
