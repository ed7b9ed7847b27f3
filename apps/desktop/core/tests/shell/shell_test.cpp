// The embedded interface as the window and the bridge serve it, and the
// interface's permissions.
#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>
#include <set>
#include <string>

#include "shell/assets.hpp"
#include "shell/permissions.hpp"

namespace {

using namespace orvanel::shell;

// A SHA-256 digest is 32 bytes, which is 44 characters in padded standard base64, so 64 bytes is
// enough room; the result is a policy hash source such as 'sha256-…='.
std::string sha256_source(std::string_view bytes) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[64];
  sodium_bin2base64(b64, sizeof b64, d, sizeof d, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

TEST(EmbeddedAssets, EveryAddressThatNamesNoFileYieldsTheStartDocumentWithItsPolicy) {
  const auto& table = embedded_assets();
  // The addresses cover an empty path, an app route, a missing file under _app and a
  // percent-encoded name; all fall back to the start document.
  for (const char* path : {"", "/", "/index.html", "/index", "/workspace/settings", "/_app/missing.js",
                           "/%69ndex.html"}) {
    SCOPED_TRACE(path);
    auto served = serve_asset(table, path);
    ASSERT_TRUE(served) << served.error().message;
    EXPECT_EQ(served->key, "/index.html");
    EXPECT_EQ(served->content_type, "text/html");
    ASSERT_TRUE(served->policy);
    EXPECT_NE(served->bytes.find("<html"), std::string::npos);
  }
}

TEST(EmbeddedAssets, FilesAreServedDecompressedWithTheirTypeAndNoPolicy) {
  const auto& table = embedded_assets();
  auto version = serve_asset(table, "/_app/version.json");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->content_type, "application/json");
  // The body must be exactly one JSON object with a digit-only version string.
  EXPECT_TRUE(std::regex_match(version->bytes, std::regex(R"(\{"version":"\d+"\})"))) << version->bytes;
  EXPECT_FALSE(version->policy);

  // A trailing slash is removed before lookup, so the key is the bare file name.
  auto css = serve_asset(table, "/boot-splash.css/");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->key, "/boot-splash.css");
  EXPECT_EQ(css->content_type, "text/css");
  EXPECT_NE(css->bytes.find("#boot-splash"), std::string::npos);
  EXPECT_FALSE(css->policy);

  EXPECT_EQ(serve_asset(table, "/orvanel-logo.svg")->content_type, "image/svg+xml");
  // When the .bin name gives no type, the type comes from the content's leading signature bytes.
  EXPECT_EQ(asset_content_type("/x.bin", "\x89PNG\r\n\x1a\nrest"), "image/png");
}

TEST(EmbeddedAssets, PolicyAllowsExactlyTheEmbeddedScriptsAndTheStartDocumentsInlineScripts) {
  const auto& table = embedded_assets();
  std::set<std::string> expected;
  std::size_t scripts = 0;
  // Hashes are taken over the served bytes after decompression, since those are what the page
  // runs.
  for (const auto& record : table.records) {
    if (!record.key.ends_with(".js")) continue;
    ++scripts;
    auto served = serve_asset(table, record.key);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->content_type, "text/javascript");
    expected.insert(sha256_source(served->bytes));
  }
  ASSERT_GT(scripts, 0u);

  auto page = serve_asset(table, "/");
  ASSERT_TRUE(page && page->policy);
  // The start document's inline scripts: theme, show-window and the framework's start-up.
  std::regex inline_script(R"(<script>([\s\S]*?)</script>)");
  std::size_t inline_count = 0;
  // The non-greedy pattern matches only attribute-free <script> tags, and [\s\S] lets a script
  // span lines.
  for (std::sregex_iterator it(page->bytes.begin(), page->bytes.end(), inline_script), end; it != end; ++it) {
    expected.insert(sha256_source((*it)[1].str()));
    ++inline_count;
  }
  EXPECT_EQ(inline_count, 3u);

  const std::string& policy = *page->policy;
  // script-src must follow another directive and start with 'self' before its hashes.
  auto at = policy.find("; script-src 'self' ");
  ASSERT_NE(at, std::string::npos) << policy;
  std::set<std::string> listed;
  // Every hash anywhere in the policy is collected, so set equality below catches both missing and
  // extra entries.
  std::regex hash(R"('sha256-[A-Za-z0-9+/=]{44}')");
  for (std::sregex_iterator it(policy.begin(), policy.end(), hash), end; it != end; ++it) listed.insert(it->str());
  EXPECT_EQ(listed, expected);
  for (const char* directive : {"default-src 'self'", "connect-src 'self' ipc: http://ipc.localhost",
                                "object-src 'none'", "frame-src 'none'", "form-action 'none'"})
    EXPECT_NE(policy.find(directive), std::string::npos) << directive;
  // No directive may allow eval.
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
}

TEST(Permissions, ShellCommandsOutsideTheAllowListAreRefusedWithTheirName) {
  // The allowed names span several plugins, including updater, process, event and app commands.
  for (const char* name : {"plugin:window|show", "plugin:window|set_theme", "plugin:window|destroy",
                           "plugin:clipboard-manager|write_text", "plugin:opener|open_url", "plugin:dialog|open",
                           "plugin:updater|download_and_install", "plugin:process|restart",
                           "plugin:event|listen", "plugin:app|version"})
    EXPECT_TRUE(check_shell_command(name)) << name;
  // The refusals include other commands of allowed plugins, a plugin with no command, and a name
  // without the "plugin:" prefix.
  for (const char* name : {"plugin:window|hide", "plugin:window|set_size", "plugin:window|minimize",
                           "plugin:clipboard-manager|read_text", "plugin:clipboard-manager|clear",
                           "plugin:opener|open_path", "plugin:webview|create_webview_window", "plugin:window",
                           "plugin:shell|execute", "window|show"}) {
    auto r = check_shell_command(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), std::string("Command ") + name + " not allowed by ACL");
  }
  // Only names in the plugin form count as shell commands; app commands such as execute_request do
  // not.
  EXPECT_TRUE(is_shell_command("plugin:window|show"));
  EXPECT_FALSE(is_shell_command("execute_request"));
}

TEST(Permissions, TheOpenerOpensWebMailAndTelephoneAddressesOnly) {
  // Only https, http, mailto and tel addresses pass.
  for (const char* url : {"https://example.com/docs", "http://localhost:8080", "mailto:a@b.c", "tel:+100"})
    EXPECT_TRUE(check_open_url(url)) << url;
  // The refusals include other schemes, a bare path and an option-like string, each named in the
  // error text.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "orvanel://localhost/", "/usr/bin/xterm",
                          "-oProxyCommand=x", "ftp://host/"}) {
    auto r = check_open_url(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), std::string("Not allowed to open url ") + url);
  }
}

}  // namespace
