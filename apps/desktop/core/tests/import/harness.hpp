#pragma once
// A bridge with a workspace opened, for importing files into it and reading
// back what was written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/fixture.hpp"
#include "fixtures.hpp"
#include "support/bridge.hpp"

namespace orvanel::test {

// Writes a file, creating its folders.
inline void put(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class ImportTest : public ::testing::Test {
 protected:
  using Json = nlohmann::json;

  void SetUp() override {
    ASSERT_TRUE(bridge.started());
    root = bridge.scratch() / "ws";
    src = bridge.scratch() / "src";
    auto created = bridge.invoke("create_workspace", {{"root", root.string()}, {"name", "W"}});
    ASSERT_TRUE(created.ok) << created.value.dump();
    auto opened = bridge.invoke("open_workspace", {{"root", root.string()}});
    ASSERT_TRUE(opened.ok) << opened.value.dump();
  }

  // Imports a file into `target` (the workspace root by default).
  CommandAnswer import_path(const std::filesystem::path& file,
                            const std::optional<std::filesystem::path>& target = std::nullopt) {
    return bridge.invoke("import_file_auto", {{"workspaceRoot", root.string()},
                                              {"targetDir", target.value_or(root).string()},
                                              {"filePath", file.string()}});
  }
  // Writes `text` to a file of that name outside the workspace and imports it.
  CommandAnswer import_text(const std::string& name, const std::string& text) {
    put(src / name, text);
    return import_path(src / name);
  }

  Json reopen() {
    auto opened = bridge.invoke("open_workspace", {{"root", root.string()}});
    EXPECT_TRUE(opened.ok) << opened.value.dump();
    return opened.value;
  }
  Json request(const std::string& rel) {
    auto r = bridge.invoke("load_request", {{"path", (root / rel).string()}});
    EXPECT_TRUE(r.ok) << rel << ": " << r.value.dump();
    return r.value;
  }
  std::string secret(const Json& reference) {
    auto r = bridge.invoke("get_secret", {{"reference", reference}});
    EXPECT_TRUE(r.ok) << r.value.dump();
    return r.value.is_string() ? r.value.get<std::string>() : std::string();
  }
  std::string file(const std::string& rel) { return read_text(root / rel); }

  // Opens the workspace again and reads every request file back (the sample
  // request of a new workspace aside).
  std::vector<Json> read_back_all() {
    Json ws = reopen();
    std::vector<Json> out;
    std::function<void(const Json&)> walk = [&](const Json& nodes) {
      for (const auto& n : nodes) {
        if (n["type"] == "request" && n["name"] != "Get IP") {
          auto r = bridge.invoke("load_request", {{"path", n["path"]}});
          EXPECT_TRUE(r.ok) << n["path"] << ": " << r.value.dump();
          out.push_back(r.value);
        }
        if (n.contains("nodes")) walk(n["nodes"]);
      }
    };
    walk(ws["nodes"]);
    return out;
  }

  // The last "import:progress" event, once done reached total (or the events stopped).
  Json last_progress(EventStream& events) {
    Json last;
    for (int i = 0; i < 10000; ++i) {
      auto e = events.next(i == 0 ? 30000 : 5000);
      if (!e) break;
      if (e->name != "import:progress") continue;
      last = e->payload;
      if (last["done"] == last["total"]) break;
    }
    return last;
  }

  Bridge bridge;
  std::filesystem::path root;
  std::filesystem::path src;
};

}  // namespace orvanel::test
