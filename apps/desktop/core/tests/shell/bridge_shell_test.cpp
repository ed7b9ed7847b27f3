// The embedded interface and the shell commands through the real orvanel-bridge.
#include <gtest/gtest.h>

#include "shell/assets.hpp"
#include "support/bridge.hpp"

namespace {

using orvanel::test::Bridge;

// Each address, including one with a query and an unknown route, must return the same document
// that serve_asset gives for "/".
TEST(BridgeInterface, ServesTheEmbeddedFilesWithTheWindowsTypesAndPolicy) {
  Bridge bridge;
  ASSERT_TRUE(bridge.started()) << bridge.stderr_text();
  const auto& table = orvanel::shell::embedded_assets();
  for (const char* path : {"/", "/?token=x", "/index.html", "/some/route"}) {
    SCOPED_TRACE(path);
    auto page = bridge.raw("GET", path);
    ASSERT_EQ(page.status, 200);
    auto expected = orvanel::shell::serve_asset(table, "/");
    EXPECT_EQ(page.body, expected->bytes);
    // rfind(x, 0) == 0 tests for a prefix, so parameters such as a charset may follow the type.
    EXPECT_EQ(page.headers["content-type"].rfind("text/html", 0), 0u) << page.headers["content-type"];
    // The header must carry the policy that belongs to that document.
    EXPECT_EQ(page.headers["content-security-policy"], *expected->policy);
  }
  auto version = bridge.raw("GET", "/_app/version.json");
  EXPECT_EQ(version.status, 200);
  EXPECT_EQ(version.headers["content-type"].rfind("application/json", 0), 0u);
  // A non-HTML file is sent without a policy header.
  EXPECT_EQ(version.headers.count("content-security-policy"), 0u);
  // Files need no token; commands still do.
  EXPECT_EQ(bridge.raw("POST", "/invoke/ping", {{"Content-Type", "application/json"}}, "{}").status, 401);
}

TEST(BridgeInterface, ShellCommandsRunThroughTheStandInsWithinTheAllowList) {
  Bridge bridge;
  ASSERT_TRUE(bridge.started()) << bridge.stderr_text();
  EXPECT_TRUE(bridge.invoke("plugin:window|show").ok);
  EXPECT_TRUE(bridge.invoke("plugin:window|set_title", {{"value", "Orvanel — api"}}).ok);
  // A null theme is accepted and logged as "set_theme auto", as the log check below shows.
  EXPECT_TRUE(bridge.invoke("plugin:window|set_theme", {{"theme", nullptr}}).ok);
  EXPECT_TRUE(bridge.invoke("plugin:clipboard-manager|write_text", {{"text", "copied"}}).ok);
  EXPECT_TRUE(bridge.invoke("plugin:opener|open_url", {{"url", "https://example.com/docs"}}).ok);
  EXPECT_EQ(bridge.invoke("plugin:app|version").value, "1.0.2");

  // The opener refuses the file scheme and names the refused address in the error.
  auto file_url = bridge.invoke("plugin:opener|open_url", {{"url", "file:///etc/passwd"}});
  EXPECT_EQ(file_url.error(), "Not allowed to open url file:///etc/passwd");
  auto hide = bridge.invoke("plugin:window|hide");
  EXPECT_EQ(hide.error(), "Command plugin:window|hide not allowed by ACL");
  auto read = bridge.invoke("plugin:clipboard-manager|read_text");
  EXPECT_EQ(read.error(), "Command plugin:clipboard-manager|read_text not allowed by ACL");

  // The queued answers are used in order by the next three dialog opens: one path, null (nothing
  // chosen), and a list of two paths.
  bridge.queue_dialogs({"/tmp/chosen", nullptr, nlohmann::json::array({"/tmp/a", "/tmp/b"})});
  auto folder = bridge.invoke("plugin:dialog|open", {{"options", {{"title", "Open folder"}, {"directory", true}}}});
  EXPECT_EQ(folder.value, "/tmp/chosen");
  // The null answer comes back as a null value rather than an error.
  EXPECT_TRUE(bridge.invoke("plugin:dialog|open", {{"options", {{"multiple", false}}}}).value.is_null());
  auto many = bridge.invoke("plugin:dialog|open",
                            {{"options", {{"multiple", true}, {"filters", {{{"name", "Specs"}, {"extensions", {"json"}}}}}}}});
  EXPECT_EQ(many.value, nlohmann::json({"/tmp/a", "/tmp/b"}));

  auto log = bridge.log();
  EXPECT_EQ(log["window"], nlohmann::json({"show", "set_title Orvanel — api", "set_theme auto"}));
  EXPECT_EQ(log["clipboard"], nlohmann::json({"copied"}));
  EXPECT_EQ(log["opened"], nlohmann::json({"https://example.com/docs"}));
  ASSERT_EQ(log["dialogs"].size(), 3u);
  // An open with directory true is logged as kind "folder", and one with multiple true as kind
  // "files".
  EXPECT_EQ(log["dialogs"][0]["kind"], "folder");
  EXPECT_EQ(log["dialogs"][0]["title"], "Open folder");
  EXPECT_EQ(log["dialogs"][2]["kind"], "files");
}

}  // namespace
