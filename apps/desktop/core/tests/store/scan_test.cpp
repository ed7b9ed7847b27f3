/*
 * Exercises loading a workspace folder into a tree: ordering and hidden entries, which broken
 * files stop the open and which are tolerated, how secret references are gathered and labelled,
 * reuse of unchanged files through the in-memory entry cache and the on-disk scan cache, symbolic
 * links, names that are not UTF-8, deep trees and loads running at the same time. A global test
 * environment points LOCALAPPDATA at one temporary folder for the whole program. Small helpers
 * write minimal request files and flatten a loaded tree into "F:" and "R:" strings that the tests
 * compare.
 */
#include "store/scan.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "store/scan_cache.hpp"
#include "store/secret_refs.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;
using namespace orvanel::store;
namespace ws = orvanel::workspace;
using orvanel::test::TempDir;

namespace orvanel::workspace {
// Lets gtest print MissingSecret values in failure messages; it is found by argument-dependent
// lookup, so it has to sit in the type's namespace.
void PrintTo(const MissingSecret& s, std::ostream* os) { *os << "{" << s.reference << ", " << s.label << "}"; }
}  // namespace orvanel::workspace

namespace {

// The per-user folder (scan cache) of these tests lives in a temporary folder.
class UserFolder : public ::testing::Environment {
 public:
  // Runs once before any test; the last argument 1 makes setenv replace a value inherited from the
  // shell.
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    ::setenv("LOCALAPPDATA", dir_->path().c_str(), 1);
  }
  void TearDown() override { dir_.reset(); }

 private:
  std::unique_ptr<TempDir> dir_;
};
// Registering during static initialisation puts the environment in place before main runs the
// tests; gtest takes ownership of the object.
[[maybe_unused]] const auto* const kUserFolder = ::testing::AddGlobalTestEnvironment(new UserFolder);

std::string request_yaml(const std::string& id, const std::string& name, const std::string& method = "GET",
                         const std::string& extra = "") {
  // The url line makes the request complete; extra is appended as raw YAML, so callers add
  // top-level keys such as auth or variables.
  return "id: " + id + "\nname: " + name + "\nmethod: " + method + "\nurl: http://127.0.0.1/\n" + extra;
}

void manifest(const TempDir& dir, const std::string& name = "WS") {
  // Without this file the open fails, as the first case of FailuresOfTheOpen shows.
  dir.write("orvanel.workspace.yaml", "name: " + name + "\n");
}

// "F:name" for folders, "R:name" for requests, nested with "/".
void flatten(const std::vector<ws::TreeNode>& nodes, const std::string& prefix, std::vector<std::string>& out) {
  for (const auto& n : nodes) {
    if (const auto* f = std::get_if<ws::TreeNode::Folder>(&n.value)) {
      out.push_back(prefix + "F:" + f->name);
      // The folder's name becomes part of the prefix, so a request inside z reads "z/R:inner".
      flatten(f->nodes, prefix + f->name + "/", out);
    } else {
      out.push_back(prefix + "R:" + std::get<ws::TreeNode::Request>(n.value).name);
    }
  }
}

std::vector<std::string> tree_of(const ws::LoadedWorkspace& load) {
  std::vector<std::string> out;
  flatten(load.nodes, "", out);
  return out;
}

std::expected<ws::LoadedWorkspace, StoreError> load(const TempDir& dir) { return load_workspace(dir.path()); }

TEST(Scan, TreeOrderAndHiddenEntries) {
  TempDir dir;
  manifest(dir);
  // b and z are placed first; "missing" matches nothing and is dropped, and unlisted entries
  // follow.
  dir.write(".order.yaml", "- b\n- z\n- missing\n");
  dir.write("a.request.yaml", request_yaml("1", "alpha"));
  dir.write("b.request.yaml", request_yaml("2", "bravo"));
  dir.write("c.request.yaml", request_yaml("3", "Zeta"));
  // A dot file at the top level still shows as a request ("R:hidden"), while folders whose names
  // start with a dot are skipped at any depth.
  dir.write(".hidden.request.yaml", request_yaml("4", "hidden"));
  // Only the exact lowercase suffix counts, so this file is not listed.
  dir.write("x.Request.yaml", request_yaml("5", "wrong case"));
  dir.write("notes.txt", "x");
  // A folder that holds only settings still appears, with no children.
  dir.write("a/settings.yaml", "");
  dir.write("z/inner.request.yaml", request_yaml("6", "inner"));
  dir.write("b/x.request.yaml", request_yaml("7", "shared name folder"));
  // "env" without a dot is an ordinary folder, not the environments folder.
  dir.write("env/e.request.yaml", request_yaml("8", "in env"));
  for (const char* hidden : {".git/h.request.yaml", ".orvanel/h.request.yaml", ".other/deep/h.request.yaml",
                             "a/.secret/h.request.yaml"})
    dir.write(hidden, request_yaml("9", "never"));
  // Environments are the *.env.yaml files in .env; ".env.yaml" itself counts and comes first, and
  // notes.yaml is never parsed, so its broken YAML does not fail the open.
  dir.write(".env/.env.yaml", "id: e1\nname: Bare\n");
  dir.write(".env/dev.env.yaml", "id: e2\nname: Dev\n");
  dir.write(".env/notes.yaml", "x: [\n");
  dir.write("c.examples.yaml", "");

  auto r = load(dir);
  ASSERT_TRUE(r) << r.error().text();
  // Folders come before requests. Among unlisted requests, "Zeta", "alpha" and "hidden" follow in
  // byte order of their names, where uppercase sorts before lowercase; "bravo" leads because its
  // file stem b is listed.
  EXPECT_EQ(tree_of(*r), (std::vector<std::string>{
                             "F:b", "b/R:shared name folder", "F:z", "z/R:inner", "F:a", "F:env", "env/R:in env",
                             "R:bravo", "R:Zeta", "R:alpha", "R:hidden"}));
  ASSERT_EQ(r->environments.size(), 2u);
  EXPECT_EQ(r->environments[0].name, "Bare");
  EXPECT_EQ(r->environment_paths[1], (dir.path() / ".env" / "dev.env.yaml").string());
  EXPECT_EQ(r->root, dir.path().string());
  EXPECT_EQ(r->name, "WS");
  // The load itself leaves this unset; filter_missing_secrets fills it later.
  EXPECT_FALSE(r->missing_secrets.has_value());

  // hasExamples from the listing; paths are folder joined with the file name.
  for (const auto& n : r->nodes) {
    if (const auto* q = std::get_if<ws::TreeNode::Request>(&n.value)) {
      EXPECT_EQ(q->has_examples, q->name == "Zeta") << q->name;
      if (q->name == "Zeta") {
        EXPECT_EQ(q->path, (dir.path() / "c.request.yaml").string());
      }
    }
  }

  auto names = current_order(dir.path());
  ASSERT_TRUE(names) << names.error().text();
  // Stems in tree order: "b" appears once for the folder and once for the request, and "missing"
  // is absent.
  EXPECT_EQ(*names, (std::vector<std::string>{"b", "z", "a", "env", "b", "c", "a", ".hidden"}));
}

TEST(Scan, FailuresOfTheOpen) {
  {
    TempDir dir;
    auto r = load(dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "not a Orvanel workspace (no orvanel.workspace.yaml): " + dir.path().string());
  }
  struct Case {
    std::string file, text, expected_prefix;
  };
  // Covers a manifest without a name, bad YAML two folders deep, a request without a method, two
  // YAML documents in one file, Latin-1 bytes that give an io error instead of a parse error, and
  // an environment without an id. Only the prefix is compared because the parser's message follows
  // it.
  const std::vector<Case> cases = {
      {"orvanel.workspace.yaml", "globals: []\n", "failed to parse YAML at '{root}/orvanel.workspace.yaml': "},
      {"f/g/bad.request.yaml", "id: [\n", "failed to parse YAML at '{root}/f/g/bad.request.yaml': "},
      {"nomethod.request.yaml", "id: a\nname: b\n", "failed to parse YAML at '{root}/nomethod.request.yaml': "},
      {"two.request.yaml", request_yaml("1", "a") + "---\n" + request_yaml("2", "b"),
       "failed to parse YAML at '{root}/two.request.yaml': "},
      {"latin1.request.yaml", request_yaml("1", "caf\xe9"),
       "io error at '{root}/latin1.request.yaml': stream did not contain valid UTF-8"},
      {".env/bad.env.yaml", "name: no id\n", "failed to parse YAML at '{root}/.env/bad.env.yaml': "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    manifest(dir);
    // A valid request beside each bad file shows that a single bad file fails the whole open.
    dir.write("ok.request.yaml", request_yaml("0", "fine"));
    dir.write(c.file, c.text);
    auto r = load(dir);
    ASSERT_FALSE(r) << c.file;
    std::string want = c.expected_prefix;
    // "{root}" is six characters long, and they are replaced by the temporary folder's path.
    want.replace(want.find("{root}"), 6, dir.path().string());
    // rfind with position 0 returns 0 only when the text starts with want.
    EXPECT_EQ(r.error().text().rfind(want, 0), 0u) << r.error().text();
  }
}

TEST(Scan, LenientPartsDoNotFailTheOpen) {
  TempDir dir;
  manifest(dir);
  dir.write("settings.yaml", "variables: [\n");
  dir.write(".order.yaml", "{a: 1}\n");
  // A malformed auth section: the request opens, without secret references.
  dir.write("r.request.yaml", request_yaml("1", "r", "GET", "auth:\n  type: bearer\n  tokenRef: [1, 2]\n"));
  dir.write("s.request.yaml", request_yaml("2", "s", "GET", "auth:\n  type: nonsense\n  tokenRef: t\n"));
  // A repeated auth key: the tree's view (which passes over auth) reads, the
  // secrets view does not.
  dir.write("d.request.yaml", request_yaml("3", "d", "GET",
                                           "auth:\n  type: bearer\n  token: ''\n  tokenRef: t1\n"
                                           "auth:\n  type: none\n"));
  auto r = load(dir);
  ASSERT_TRUE(r) << r.error().text();
  // All three requests still open despite their malformed auth sections.
  EXPECT_EQ(r->nodes.size(), 3u);
  // None of them contributes a reference: r's tokenRef is a list, s has an unknown auth type, and
  // d repeats the auth key.
  EXPECT_TRUE(r->found_secrets.empty());
  EXPECT_EQ(r->root_settings, ws::FolderSettings{});
}

TEST(Scan, SecretReferencesInScanOrder) {
  TempDir dir;
  dir.write("orvanel.workspace.yaml",
            "name: WS\nglobals:\n  - key: g\n    secret: true\n    reference: global-ref\n");
  dir.write("settings.yaml", "variables:\n  - key: rootVar\n    secret: true\n    reference: root-ref\n");
  dir.write("api/settings.yaml", "variables:\n  - key: apiKey\n    secret: true\n    reference: api-ref\n");
  dir.write("api/login.request.yaml",
            request_yaml("1", "Login", "POST",
                         "variables:\n  - key: v\n    secret: true\n    reference: var-ref\n"
                         "  - key: plain\n    reference: ignored\n"
                         "auth:\n  type: bearer\n  token: ''\n  tokenRef: bearer-ref\n"
                         "tls:\n  clientKeyPemRef: key-ref\n  clientCertPasswordRef: pw-ref\n"));
  dir.write("top.request.yaml", request_yaml("2", "Top", "GET", "auth:\n  type: oauth2\n  clientSecretRef: cs\n  tokenRef: tok\n"));
  dir.write(".env/local.env.yaml",
            "id: e\nname: Local\nvariables:\n  - key: token\n    secret: true\n    reference: env-ref\n");
  auto r = load(dir);
  ASSERT_TRUE(r) << r.error().text();
  // The root settings are labelled with the root folder's own name.
  std::string root_name = dir.path().filename().string();
  // Order follows the walk: a request's variables, bearer token, client-key password, then client
  // key (even though the file lists the key first); then the api folder's settings, the root's
  // requests (for oauth2 only the client secret), the root settings, and last the environments.
  // Globals and non-secret variables are not reported.
  std::vector<ws::MissingSecret> want = {
      {"var-ref", "Login \u00b7 variable v"},
      {"bearer-ref", "Login \u00b7 Bearer token"},
      {"pw-ref", "Login \u00b7 client-key password"},
      {"key-ref", "Login \u00b7 client key"},
      {"api-ref", "api settings \u00b7 variable apiKey"},
      {"cs", "Top \u00b7 OAuth client secret"},
      {"root-ref", root_name + " settings \u00b7 variable rootVar"},
      {"env-ref", "env Local \u00b7 variable token"},
  };
  EXPECT_EQ(r->found_secrets, want);
}

TEST(Scan, UnchangedFilesAreNotReadAgain) {
  TempDir dir;
  manifest(dir);
  auto path = dir.write("r.request.yaml", request_yaml("1", "first"));
  auto r = load(dir);
  ASSERT_TRUE(r);

  // Same size and last-write time: the cached entry is used, the text is not read.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  std::string broken = "id: [\n";
  // Padding with spaces keeps the file size equal to the original.
  broken.resize(static_cast<size_t>(st.st_size), ' ');
  dir.write("r.request.yaml", broken);
  // Restores the original access and modification times, so size and last-write time both match
  // the cached entry.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  r = load(dir);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(tree_of(*r), std::vector<std::string>{"R:first"});

  // Another last-write time: parsed afresh.
  times[1].tv_nsec = (times[1].tv_nsec + 1000) % 1000000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  r = load(dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::YamlParse);
}

TEST(Scan, ScanCacheIsRewrittenOnlyWhenSomethingChanged) {
  TempDir dir;
  manifest(dir);
  dir.write("a.request.yaml", request_yaml("1", "a"));
  dir.write("f/b.request.yaml", request_yaml("2", "b", "GET", "auth:\n  type: bearer\n  token: ''\n  tokenRef: r\n"));
  ASSERT_TRUE(load(dir));
  auto cache = scan_cache_path(dir.path());
  ASSERT_TRUE(cache && fs::exists(*cache));
  // Request paths depth first: the subfolder's before the root's own.
  auto entries = load_scan_cache(dir.path());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, (dir.path() / "f" / "b.request.yaml").string());
  // Each reference is a pair of the reference and its label.
  EXPECT_EQ(entries[0].refs, (std::vector<std::pair<std::string, std::string>>{{"r", "b \u00b7 Bearer token"}}));
  EXPECT_EQ(entries[1].path, (dir.path() / "a.request.yaml").string());

  // Unchanged: not rewritten.
  fs::remove(*cache);
  ASSERT_TRUE(load(dir));
  EXPECT_FALSE(fs::exists(*cache));
  // A request file gone: the count changed, the cache is rewritten without it.
  fs::remove(dir.path() / "a.request.yaml");
  ASSERT_TRUE(load(dir));
  ASSERT_TRUE(fs::exists(*cache));
  EXPECT_EQ(load_scan_cache(dir.path()).size(), 1u);
  // An edited file is parsed afresh and the cache rewritten.
  dir.write("f/b.request.yaml", request_yaml("2", "b renamed"));
  ASSERT_TRUE(load(dir));
  EXPECT_EQ(load_scan_cache(dir.path())[0].name, "b renamed");
  EXPECT_TRUE(load_scan_cache(dir.path())[0].refs.empty());
}

TEST(Scan, ExampleWorkspaceReadsInFull) {
  // The example workspace is taken from the source tree; ORVANEL_SOURCE_DIR is supplied when the
  // test is built.
  fs::path root = fs::path(ORVANEL_SOURCE_DIR) / "examples" / "petstore";
  auto r = load_workspace(root);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->environments.empty());
  auto paths = collect_request_paths(r->nodes);
  EXPECT_GE(paths.size(), 4u);
  for (const auto& p : paths) {
    // Each request is read again with the full StoredRequest reader, not only the tree's view.
    auto full = read_yaml_file<ws::StoredRequest>(p);
    EXPECT_TRUE(full) << p << ": " << full.error().text();
  }
  bool folder_with_settings = false;
  for (const auto& n : r->nodes)
    if (const auto* f = std::get_if<ws::TreeNode::Folder>(&n.value))
      folder_with_settings |= !(f->settings == ws::FolderSettings{});
  EXPECT_TRUE(folder_with_settings);
}

TEST(Scan, LinksStayInsideAndCyclesEnd) {
  TempDir outside;
  outside.write("secret.request.yaml", request_yaml("x", "outside file"));
  outside.write("dir/o.request.yaml", request_yaml("y", "outside dir"));
  TempDir dir;
  manifest(dir);
  dir.write("real/r.request.yaml", request_yaml("1", "real"));
  fs::create_directory_symlink(outside.path() / "dir", dir.path() / "out-dir");
  fs::create_symlink(outside.path() / "secret.request.yaml", dir.path() / "out.request.yaml");
  // Both "loop" (the root) and "up" ("..") lead from real back to the root; neither appears under
  // real or alias.
  fs::create_directory_symlink(dir.path(), dir.path() / "real" / "loop");
  fs::create_directory_symlink("..", dir.path() / "real" / "up");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "alias");
  fs::create_symlink(dir.path() / "real" / "r.request.yaml", dir.path() / "linked.request.yaml");
  // An environments folder that is a link to a place outside yields no environments.
  fs::create_directory_symlink(outside.path() / "dir", dir.path() / ".env");

  auto r = load(dir);
  ASSERT_TRUE(r) << r.error().text();
  // "alias" leads into "real" (inside): shown, but its own links back up end there.
  EXPECT_EQ(tree_of(*r), (std::vector<std::string>{"F:alias", "alias/R:real", "F:real", "real/R:real", "R:real"}));
  EXPECT_TRUE(r->environments.empty());
  // A request file reached through a link is never cached, in memory or on disk.
  fs::path linked = dir.path() / "linked.request.yaml";
  // entry_cache() is an in-memory cache keyed by path; only the link's target is in it.
  EXPECT_FALSE(entry_cache().find(linked));
  EXPECT_TRUE(entry_cache().find(dir.path() / "real" / "r.request.yaml"));
  for (const auto& e : load_scan_cache(dir.path())) EXPECT_NE(e.path, linked.string());
}

TEST(Scan, NamesThatAreNotUtf8) {
  TempDir dir;
  manifest(dir);
  dir.write("a/x.request.yaml", request_yaml("1", "in a"));
  dir.write("\xff\xfe/y.request.yaml", request_yaml("2", "in bad"));
  dir.write("bad\xff.request.yaml", request_yaml("3", "never"));
  auto r = load(dir);
  ASSERT_TRUE(r) << r.error().text();
  // The folder "\xff\xfe" is listed with an empty display name and sorts first, while the file
  // "bad\xff.request.yaml" is skipped, so "never" is absent.
  EXPECT_EQ(tree_of(*r), (std::vector<std::string>{"F:", "/R:in bad", "F:a", "a/R:in a"}));
  const auto& bad = std::get<ws::TreeNode::Folder>(r->nodes[0].value);
  // Each byte that is not UTF-8 becomes U+FFFD in the reported path.
  EXPECT_EQ(bad.path, dir.path().string() + "/\ufffd\ufffd");
}

TEST(Scan, DeepAndWideTreesDoNotStallThePool) {
  TempDir dir;
  manifest(dir);
  std::string folder;
  for (int depth = 0; depth < 40; ++depth) {
    folder += "d" + std::to_string(depth) + "/";
    for (int i = 0; i < 5; ++i)
      dir.write(folder + "w" + std::to_string(i) + "/r.request.yaml", request_yaml("w", "wide"));
    dir.write(folder + "r.request.yaml", request_yaml(std::to_string(depth), "deep"));
  }
  auto r = load(dir);
  ASSERT_TRUE(r) << r.error().text();
  // 40 levels, each with five wN folders holding one request plus the level's own request, give 40
  // × 6 = 240.
  EXPECT_EQ(collect_request_paths(r->nodes).size(), 40u * 6u);
  // Depth first: a folder's subfolders' requests come before its own.
  auto paths = collect_request_paths(r->nodes);
  // Every deeper folder's requests come before d0's own, so d0/r.request.yaml is last.
  EXPECT_EQ(paths.back(), (dir.path() / "d0" / "r.request.yaml").string());
}

TEST(Scan, OpensSideBySideAgree) {
  TempDir dir;
  manifest(dir);
  for (int f = 0; f < 8; ++f)
    for (int i = 0; i < 20; ++i)
      dir.write("f" + std::to_string(f) + "/s/r" + std::to_string(i) + ".request.yaml",
                request_yaml(std::to_string(i), "R" + std::to_string(i)));
  auto reference = load(dir);
  ASSERT_TRUE(reference);
  std::vector<std::thread> threads;
  std::atomic<int> agreed{0};
  // Six threads each load five times; all 30 loads must match the reference tree.
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        // Each thread clears the shared entry cache partway through while others are loading, so
        // cached and fresh reads overlap.
        if (k == 2) entry_cache().clear();
        auto r = load(dir);
        if (r && tree_of(*r) == tree_of(*reference)) ++agreed;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(agreed.load(), 30);
}

TEST(SecretRefs, LabelsAndOrder) {
  std::vector<ws::MissingSecret> out;
  ws::Auth bearer{ws::Auth::Bearer{"", "t-ref", false}};
  collect_missing_secret_refs("", {{"k", "", true, true, false, ""}, {"p", "", true, false, false, "r"}}, bearer,
                              nullptr, out);
  // Neither variable yields a reference; only the bearer tokenRef is reported, and the empty owner
  // name leaves the label starting with the separator's space.
  EXPECT_EQ(out, (std::vector<ws::MissingSecret>{{"t-ref", " \u00b7 Bearer token"}}));

  ws::HostCert a, b;
  a.tls.client_key_pem_ref = "a-key";
  b.tls.client_cert_password_ref = "b-pw";
  b.tls.client_key_pem_ref = "b-key";
  // References are listed cert by cert; within one cert the password comes before the key, the
  // same order as in the workspace scan.
  EXPECT_EQ(host_cert_secret_refs({a, b}), (std::vector<std::string>{"a-key", "b-pw", "b-key"}));
}

}  // namespace
