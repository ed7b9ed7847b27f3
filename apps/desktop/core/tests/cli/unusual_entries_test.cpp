// Workspaces holding entries that are not plain files (FIFOs, devices, dangling
// links), read through the built executable. Nothing may block, read without
// end or take the whole workspace down.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>

#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using orvanel::test::ProcOptions;
using orvanel::test::ProcResult;
using orvanel::test::run_orvanel;
using orvanel::test::TempDir;

// A hung read is killed after this long and shows as a failed run.
constexpr int kTimeoutSeconds = 15;

// Each Env owns two fresh temporary folders: user becomes the child's LOCALAPPDATA and ws is the
// workspace every command is pointed at. A new Env per case keeps one case's odd entries from
// reaching the next.
struct Env {
  TempDir user;
  TempDir ws;
  // Builds the options for every child run, so no run can leave out the LOCALAPPDATA redirect or
  // the time limit.
  ProcOptions opts() const {
    ProcOptions o;
    // Anything the child looks up under LOCALAPPDATA resolves inside this test's own folder.
    o.env["LOCALAPPDATA"] = user.path().string();
    o.timeout_seconds = kTimeoutSeconds;
    return o;
  }
  // args is taken by value so the workspace option can be appended without touching the caller's
  // list; --workspace always comes last.
  ProcResult orvanel(std::vector<std::string> args) const {
    args.push_back("--workspace");
    args.push_back(ws.path().string());
    return run_orvanel(args, opts());
  }
  // Parent folders are created first, so a name such as "sub/deep/y.request.yaml" also works.
  void fifo(const std::string& relative) const {
    fs::create_directories((ws.path() / relative).parent_path());
    // mkfifo returns 0 on success. An ASSERT in a void helper ends only this helper, but the
    // failure is still recorded, tagged with the relative name.
    ASSERT_EQ(::mkfifo((ws.path() / relative).c_str(), 0644), 0) << relative;
  }
  void link(const fs::path& target, const std::string& relative) const {
    fs::create_directories((ws.path() / relative).parent_path());
    // create_symlink does not need the target to exist, so a target such as "missing" leaves a
    // dangling link. A relative target is resolved from the link's own folder.
    fs::create_symlink(target, ws.path() / relative);
  }
};

// Minimal request text whose id is "id-" plus the name; req("Ok") gives id "id-Ok" and name "Ok".
std::string req(const std::string& name) {
  return "id: id-" + name + "\nname: " + name + "\nmethod: GET\nurl: http://127.0.0.1:1/\n";
}

TEST(UnusualEntries, EntriesThatAreNotRegularFilesAreLeftOutOfTheTree) {
  struct Case {
    std::string name;
    std::function<void(const Env&)> setup;
    std::string folders;  // the folder lines that come before the request
  };
  // Each setup adds exactly one entry that is not a regular file. folders is empty except where
  // the FIFO sits in subfolders: those folder lines are still printed even though no request is
  // shown in them.
  const std::vector<Case> cases = {
      {"FIFO named like a request", [](const Env& e) { e.fifo("y.request.yaml"); }},
      {"FIFO in a subfolder", [](const Env& e) { e.fifo("sub/deep/y.request.yaml"); }, "sub/\n  deep/\n"},
      {"dangling link named like a request", [](const Env& e) { e.link("missing", "d.request.yaml"); }},
      {"link to a FIFO inside the workspace",
       [](const Env& e) {
         e.fifo("pipe");
         // The absolute target lies inside ws, so the link stays within the workspace and only the
         // FIFO it reaches is unusual.
         e.link(e.ws.path() / "pipe", "p.request.yaml");
       }},
      {"link to a device", [](const Env& e) { e.link("/dev/zero", "z.request.yaml"); }},
      {"FIFO named like an environment", [](const Env& e) { e.fifo(".env/dev.env.yaml"); }},
      {"dangling link named like an environment", [](const Env& e) { e.link("gone", ".env/gone.env.yaml"); }},
      {"FIFO order list", [](const Env& e) { e.fifo(".order.yaml"); }},
      {"FIFO folder settings", [](const Env& e) { e.fifo("settings.yaml"); }},
      {"order list linked to a device", [](const Env& e) { e.link("/dev/zero", ".order.yaml"); }},
  };
  for (const auto& c : cases) {
    Env e;
    // Every case starts from the same manifest, one plain request and one plain environment, so
    // the expected outputs differ only by the folder lines.
    e.ws.write("orvanel.workspace.yaml", "name: W\n");
    e.ws.write("ok.request.yaml", req("Ok"));
    e.ws.write(".env/stage.env.yaml", "id: s\nname: Stage\n");
    c.setup(e);
    auto start = std::chrono::steady_clock::now();
    auto r = e.orvanel({"ls"});
    // The margin of two seconds below the kill time means a run that was killed for hanging also
    // fails this check, not just the output checks.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kTimeoutSeconds - 2)) << c.name;
    EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
    // For "FIFO in a subfolder" the full expected text is "sub/\n  deep/\nGET    Ok
    // (ok.request.yaml)\n".
    EXPECT_EQ(r.out, c.folders + "GET    Ok  (ok.request.yaml)\n") << c.name;
    // Skipped entries are passed over silently, with no warning on stderr.
    EXPECT_EQ(r.err, "") << c.name;

    // Only the exit code of the JSON listing is checked.
    auto json = e.orvanel({"ls", "--json"});
    EXPECT_EQ(json.code, 0) << c.name << ": " << json.err;

    // The environment that is a plain file still resolves; the request is found.
    auto run = e.orvanel({"run", "Ok", "--env", "Stage"});
    // Exit code 2 is expected, but neither "io error" nor "not found" may be the reason. This
    // shows the odd entries neither broke the read nor hid the request Ok or the environment
    // Stage.
    EXPECT_EQ(run.code, 2) << c.name;
    EXPECT_EQ(run.err.find("io error"), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(run.err.find("not found"), std::string::npos) << c.name << ": " << run.err;
  }
}

TEST(UnusualEntries, ANamedRecordFileThatIsNotRegularFailsWithTheIoError) {
  struct Case {
    std::string name;
    std::function<void(const Env&)> setup;
    bool outside = false;  // a link leading out of the workspace is refused before it is looked at
  };
  const std::vector<Case> cases = {
      {"manifest that is a FIFO", [](const Env& e) { e.fifo("orvanel.workspace.yaml"); }},
      {"manifest linked to an endless device", [](const Env& e) { e.link("/dev/zero", "orvanel.workspace.yaml"); },
       true},
  };
  for (const auto& c : cases) {
    // Both commands are tried for each case, so listing and running must both reach the manifest
    // check and stop there.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"ls"}, std::vector<std::string>{"run", "x"}}) {
      Env e;
      // A valid request beside the bad manifest shows that the failure, and the empty stdout, come
      // from the manifest alone.
      e.ws.write("x.request.yaml", req("x"));
      c.setup(e);
      auto r = e.orvanel(args);
      EXPECT_EQ(r.code, 2) << c.name << " " << args[0];
      EXPECT_EQ(r.out, "") << c.name << " " << args[0];
      // The io error names the absolute manifest path built from ws. A link that leads out of the
      // workspace gets the fixed outside-workspace text instead.
      const std::string expected =
          c.outside ? "error: path is outside the open workspace\n"
                    : "error: io error at '" + (e.ws.path() / "orvanel.workspace.yaml").string() +
                          "': not a regular file\n";
      EXPECT_EQ(r.err, expected) << c.name << " " << args[0];
    }
  }
}

}  // namespace
