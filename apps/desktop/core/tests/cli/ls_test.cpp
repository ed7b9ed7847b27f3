// `orvanel ls` through the built executable, on real folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using orvanel::test::ProcOptions;
using orvanel::test::ProcResult;
using orvanel::test::run_orvanel;
using orvanel::test::TempDir;

// Each test gets its own per-user folder, so scan caches never leak between runs.
struct Env {
  // user becomes LOCALAPPDATA for the child process, so per-user data such as the scan cache lands
  // in a fresh folder. ws is the workspace root.
  TempDir user;
  TempDir ws;
  // Only LOCALAPPDATA is overridden; every other variable is left as the test process has it.
  ProcOptions opts() const {
    ProcOptions o;
    o.env["LOCALAPPDATA"] = user.path().string();
    return o;
  }
  // Runs ls on this workspace, with any extra arguments after the --workspace pair.
  ProcResult ls(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args{"ls", "--workspace", ws.path().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_orvanel(args, opts());
  }
  // The folder where the tests expect the scan cache files.
  fs::path cache_dir() const { return user.path() / "com.orvanel.app" / "scan-cache"; }
};

// A minimal request file whose id is derived from the name. A protocol line is written only when
// one is given.
std::string req(const std::string& name, const std::string& method, const std::string& protocol = "") {
  std::string out = "id: id-" + name + "\nname: " + name + "\nmethod: " + method + "\nurl: http://127.0.0.1/\n";
  if (!protocol.empty()) out += "protocol: " + protocol + "\n";
  return out;
}

// Every entry below `root` with its size and last-write time.
std::map<std::string, std::pair<uintmax_t, int64_t>> snapshot(const fs::path& root) {
  // Records each entry by path with its size and modification time. lstat records a link as
  // itself, not its target.
  std::map<std::string, std::pair<uintmax_t, int64_t>> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    // The time is kept in nanoseconds, so even a rewrite of the same size within the same second
    // shows up as a change.
    out[e.path().string()] = {static_cast<uintmax_t>(st.st_size),
                              static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
  return out;
}

// The tree exercises ordering and skipping. The expected listings show folders before requests,
// and entries named in .order.yaml before the rest, which follow by request name. A folder without
// requests is still listed. The .git and .env folders and files that are not requests never
// appear.
void build_tree(const TempDir& ws) {
  ws.write("orvanel.workspace.yaml", "name: Demo\n");
  ws.write(".order.yaml", "- users\n- ping\n");
  ws.write("ping.request.yaml", req("Ping", "GET"));
  ws.write("zz.request.yaml", req("Options", "OPTIONS"));
  ws.write("grpc.request.yaml", req("Say hello", "POST", "grpc"));
  ws.write("caps.request.yaml", req("Caps", "GET", "HTTP"));
  ws.write("long.request.yaml", req("Long", "PROPFIND"));
  ws.write("users/settings.yaml", "timeoutMs: 5\n");
  ws.write("users/get.request.yaml", req("Get user", "GET"));
  ws.write("users/admin/delete.request.yaml", req("Delete user", "DELETE"));
  ws.write("empty/notes.txt", "no requests here");
  ws.write(".git/x.request.yaml", req("Never", "GET"));
  ws.write(".env/dev.env.yaml", "id: e\nname: Dev\n");
}

// Methods are padded to seven characters with no separating space, so PROPFIND and OPTIONS run
// straight into the name. Nesting adds two spaces per level, and the path relative to the root
// follows in parentheses. A protocol appears in brackets only when the file names one, spelled as
// written, as with "HTTP".
TEST(Ls, TextListing) {
  Env e;
  build_tree(e.ws);
  auto r = e.ls();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "users/\n"
            "  admin/\n"
            "    DELETE Delete user  (users/admin/delete.request.yaml)\n"
            "  GET    Get user  (users/get.request.yaml)\n"
            "empty/\n"
            "GET    Ping  (ping.request.yaml)\n"
            "GET    Caps [HTTP]  (caps.request.yaml)\n"
            "PROPFINDLong  (long.request.yaml)\n"
            "OPTIONSOptions  (zz.request.yaml)\n"
            "POST   Say hello [grpc]  (grpc.request.yaml)\n");

  // "list" is the same command; positionals and --env are ignored.
  auto l = run_orvanel({"list", "stray", "--env", "Dev", "-w", e.ws.path().string()}, e.opts());
  EXPECT_EQ(l.code, 0);
  EXPECT_EQ(l.out, r.out);
}

// The delete request is rewritten without a url and with a name holding a quote, a tab, a control
// byte and non-ASCII text. It must appear first, since folders lead.
TEST(Ls, JsonListing) {
  Env e;
  build_tree(e.ws);
  e.ws.write("users/admin/delete.request.yaml",
             "id: x\nname: \"Del \\\"q\\\"\\t\\x1f caf\xc3\xa9\"\nmethod: DELETE\n");
  auto r = e.ls({"--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("[\n"
                        "  {\n"
                        "    \"method\": \"DELETE\",\n"
                        "    \"name\": \"Del \\\"q\\\"\\t\\u001f caf\xc3\xa9\",\n"
                        "    \"path\": \"users/admin/delete.request.yaml\",\n"
                        "    \"protocol\": \"http\"\n"
                        "  },\n",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("    \"name\": \"Say hello\",\n    \"path\": \"grpc.request.yaml\",\n    \"protocol\": \"grpc\"\n  }\n]\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.back(), '\n');
}

// Names come from files anyone can commit: the text listing never hands their
// control characters to the terminal, while --json keeps them exact.
TEST(Ls, ControlCharactersAreShownEscapedInTheTextListing) {
  // These names and paths mix terminal escape sequences, bell, carriage return, tab, DEL and a C1
  // control.
  Env e;
  e.ws.write("orvanel.workspace.yaml", "name: W\n");
  e.ws.write("evil.request.yaml",
             "id: a\nname: \"\\e[2J\\e]0;title\\aA\\rB\\tC\\x7f\\u009b1m caf\xc3\xa9 \\\\n\"\nmethod: \"G\\eT\"\n"
             "protocol: \"ws\\n\"\n");
  e.ws.write("dir\x1b[31m/x.request.yaml", "id: b\nname: X\nmethod: GET\n");
  e.ws.write("tab\tfile.request.yaml", "id: c\nname: T\nmethod: GET\n");
  auto r = e.ls();
  EXPECT_EQ(r.code, 0) << r.err;
  // Padding counts the escaped text. The three-byte method becomes six visible characters plus one
  // space, reaching seven, which is why "G\x1bT" is followed by a single space. Folder and file
  // names are escaped the same way as request names.
  EXPECT_EQ(r.out,
            "dir\\x1b[31m/\n"
            "  GET    X  (dir\\x1b[31m/x.request.yaml)\n"
            "G\\x1bT \\x1b[2J\\x1b]0;title\\x07A\\rB\\tC\\x7f\\u{9b}1m caf\xc3\xa9 \\n [ws\\n]  (evil.request.yaml)\n"
            "GET    T  (tab\\tfile.request.yaml)\n");
  // Outside the newlines, no byte below 0x20 may reach the terminal.
  for (unsigned char c : r.out) EXPECT_TRUE(c == '\n' || c >= 0x20) << static_cast<int>(c);

  auto json = e.ls({"--json"});
  EXPECT_EQ(json.code, 0) << json.err;
  auto list = nlohmann::json::parse(json.out);
  ASSERT_EQ(list.size(), 3u) << json.out;
  EXPECT_EQ(list[1]["name"], "\x1b[2J\x1b]0;title\aA\rB\tC\x7f\xc2\x9b" "1m caf\xc3\xa9 \\n");
  EXPECT_EQ(list[1]["method"], "G\x1bT");
  EXPECT_EQ(list[1]["protocol"], "ws\n");
  EXPECT_EQ(list[0]["path"], "dir\x1b[31m/x.request.yaml");
}

// The listing is the JSON writer's document to the byte (indent of two, every
// escape), the same from a cold start and from the scan cache, and for every
// way of naming the root.
TEST(Ls, JsonDocumentIsTheWritersAndTheSameWarmAndCold) {
  Env e;
  e.ws.write("orvanel.workspace.yaml", "name: W\n");
  std::string all_controls;
  // Builds the YAML escapes \x01 through \x1f by hand from hex digits, so the name holds every C0
  // control byte except NUL.
  for (int c = 1; c < 0x20; ++c) all_controls += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) +
                                                 std::string(1, "0123456789abcdef"[c & 15]);
  e.ws.write("a/b/deep.request.yaml", "id: 1\nname: \"" + all_controls + " \\\" \\\\ /\\x7f\"\nmethod: GET\n");
  e.ws.write("a/caf\xc3\xa9 \xe2\x82\xac.request.yaml", "id: 2\nname: \"\xf0\x9f\x98\x80 \\u2028\"\nmethod: POST\nprotocol: grpc\n");
  e.ws.write("plain.request.yaml", "id: 3\nname: Plain\nmethod: PATCH\nprotocol: ws\n");
  std::string controls;
  for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
  nlohmann::ordered_json expected = nlohmann::ordered_json::array();
  auto row = [&](std::string method, std::string name, std::string path, std::string protocol) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["method"] = method;
    item["name"] = name;
    item["path"] = path;
    item["protocol"] = protocol;
    expected.push_back(item);
  };
  row("GET", controls + " \" \\ /\x7f", "a/b/deep.request.yaml", "http");
  row("POST", "\xf0\x9f\x98\x80 \xe2\x80\xa8", "a/caf\xc3\xa9 \xe2\x82\xac.request.yaml", "grpc");
  row("PATCH", "Plain", "plain.request.yaml", "ws");
  // The expected document is nlohmann's own dump at indent two plus a final newline. ls --json
  // must match the library's escaping of every control byte exactly.
  const std::string document = expected.dump(2) + "\n";

  const std::string root = e.ws.path().string();
  // Each way of naming the root, with a trailing slash, a doubled slash or a "." component, must
  // give the same relative paths.
  for (const std::string& named : {root, root + "/", root + "//", root + "/.", root + "/./"}) {
    SCOPED_TRACE(named);
    // A fresh user folder for each spelling makes the first run cold. The second run must read the
    // cache it wrote and still produce the identical document.
    TempDir user;
    ProcOptions o;
    o.env["LOCALAPPDATA"] = user.path().string();
    auto cold = run_orvanel({"ls", "--json", "--workspace", named}, o);
    ASSERT_EQ(cold.code, 0) << cold.err;
    EXPECT_EQ(cold.out, document);
    auto warm = run_orvanel({"ls", "--json", "--workspace", named}, o);
    ASSERT_EQ(warm.code, 0) << warm.err;
    EXPECT_EQ(warm.out, document);
  }
}

// With no requests, the text listing prints nothing at all, while JSON prints an empty array and a
// newline.
TEST(Ls, EmptyWorkspace) {
  Env e;
  e.ws.write("orvanel.workspace.yaml", "name: Empty\n");
  auto t = e.ls();
  EXPECT_EQ(t.code, 0);
  EXPECT_EQ(t.out, "");
  auto j = e.ls({"--json"});
  EXPECT_EQ(j.code, 0);
  EXPECT_EQ(j.out, "[]\n");
}

TEST(Ls, BadInputFailsWithTheStoreTextAndWritesNothing) {
  struct Case {
    std::string name;
    std::function<void(const TempDir&)> setup;
    // Only the first "{root}" is replaced, and each message holds exactly one.
    std::string error;  // "{root}" stands for the workspace folder
    bool prefix_only = false;
  };
  // Store errors are reported as they are, with no --help pointer. One bad request anywhere fails
  // the whole listing, even next to a good one. A folder named like a request file is descended
  // into, not read as a file.
  const std::vector<Case> cases = {
      {"not a workspace", [](const TempDir& ws) { ws.write("a.request.yaml", req("A", "GET")); },
       "not a Orvanel workspace (no orvanel.workspace.yaml): {root}"},
      {"manifest without name", [](const TempDir& ws) { ws.write("orvanel.workspace.yaml", "globals: []\n"); },
       "failed to parse YAML at '{root}/orvanel.workspace.yaml': ", true},
      {"malformed manifest", [](const TempDir& ws) { ws.write("orvanel.workspace.yaml", "name: [\n"); },
       "failed to parse YAML at '{root}/orvanel.workspace.yaml': ", true},
      {"malformed request",
       [](const TempDir& ws) {
         ws.write("orvanel.workspace.yaml", "name: W\n");
         ws.write("ok.request.yaml", req("Ok", "GET"));
         ws.write("deep/er/bad.request.yaml", "id: 1\nname: x\nmethod: {\n");
       },
       "failed to parse YAML at '{root}/deep/er/bad.request.yaml': ", true},
      {"request without method",
       [](const TempDir& ws) {
         ws.write("orvanel.workspace.yaml", "name: W\n");
         ws.write("m.request.yaml", "id: 1\nname: x\n");
       },
       "failed to parse YAML at '{root}/m.request.yaml': missing field `method`", true},
      {"not UTF-8",
       [](const TempDir& ws) {
         ws.write("orvanel.workspace.yaml", "name: W\n");
         ws.write("latin.request.yaml", "id: 1\nname: caf\xe9\nmethod: GET\n");
       },
       "io error at '{root}/latin.request.yaml': stream did not contain valid UTF-8"},
      {"request file that is a folder",
       [](const TempDir& ws) {
         ws.write("orvanel.workspace.yaml", "name: W\n");
         fs::create_directory(ws.path() / "odd.request.yaml");
         ws.write("odd.request.yaml/inner.request.yaml", "id: [\n");
       },
       "failed to parse YAML at '{root}/odd.request.yaml/inner.request.yaml': ", true},
  };
  for (const auto& c : cases) {
    // Each case runs in text and JSON mode, each time in a freshly built workspace.
    for (bool json : {false, true}) {
      Env e;
      c.setup(e.ws);
      // Comparing snapshots taken before and after shows that a failed listing changes nothing in
      // the workspace, whether by adding, removing or rewriting.
      auto before = snapshot(e.ws.path());
      auto r = json ? e.ls({"--json"}) : e.ls();
      std::string want = c.error;
      want.replace(want.find("{root}"), 6, e.ws.path().string());
      EXPECT_EQ(r.code, 2) << c.name;
      EXPECT_EQ(r.out, "") << c.name;
      if (c.prefix_only) {
        EXPECT_EQ(r.err.rfind("error: " + want, 0), 0u) << c.name << ": " << r.err;
        // The message must be a single line: its only newline is the final byte.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": " << r.err;
      } else {
        EXPECT_EQ(r.err, "error: " + want + "\n") << c.name;
      }
      EXPECT_EQ(snapshot(e.ws.path()), before) << c.name;
    }
  }
}

// With an empty per-user folder there is no workspace open in the app, so ls without --workspace
// fails with a plain error. A --workspace without a value is a usage error instead, and carries
// the --help pointer.
TEST(Ls, NoWorkspaceAnywhere) {
  Env e;
  auto r = run_orvanel({"ls"}, e.opts());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: no workspace \u2014 open one in Orvanel, or pass --workspace <dir>\n");
  EXPECT_EQ(r.out, "");
  auto u = run_orvanel({"ls", "--workspace"}, e.opts());
  EXPECT_EQ(u.code, 2);
  EXPECT_EQ(u.err, "error: --workspace needs a value\n\nrun `orvanel --help` for usage\n");
}

TEST(Ls, ScanCacheCarriesOverAndABrokenCacheOnlyCostsTime) {
  Env e;
  build_tree(e.ws);
  auto first = e.ls();
  ASSERT_EQ(first.code, 0) << first.err;
  ASSERT_TRUE(fs::is_directory(e.cache_dir()));
  std::vector<fs::path> files;
  for (auto& f : fs::directory_iterator(e.cache_dir())) files.push_back(f.path());
  ASSERT_EQ(files.size(), 1u);
  // One cache file per root, with a name of 64 characters plus a five-character suffix, readable
  // and writable only by its owner.
  EXPECT_EQ(files[0].filename().string().size(), 64u + 5u);
  struct stat cst {};
  ::stat(files[0].c_str(), &cst);
  EXPECT_EQ(cst.st_mode & 0777, 0600u);

  // Same size and time, other content: a new process trusts the cache.
  fs::path ping = e.ws.path() / "ping.request.yaml";
  struct stat st {};
  ASSERT_EQ(::stat(ping.c_str(), &st), 0);
  std::string broken = "id: [\n";
  // The broken text is padded with spaces to the original size; it must be shorter than the
  // request text for that to hold.
  broken.resize(static_cast<size_t>(st.st_size), ' ');
  e.ws.write("ping.request.yaml", broken);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  // Restoring the original access and modification times makes the file look unchanged by size and
  // time. The warm run therefore uses the cached entry and prints the first listing, not a parse
  // error.
  ASSERT_EQ(::utimensat(AT_FDCWD, ping.c_str(), times, 0), 0);
  auto warm = e.ls();
  EXPECT_EQ(warm.code, 0) << warm.err;
  EXPECT_EQ(warm.out, first.out);

  // A broken cache file is ignored: the file is read again (and now fails).
  std::string junk = "{not json";
  {
    FILE* f = std::fopen(files[0].c_str(), "w");
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  }
  auto cold = e.ls();
  EXPECT_EQ(cold.code, 2);
  EXPECT_EQ(cold.err.rfind("error: failed to parse YAML at '" + ping.string() + "': ", 0), 0u) << cold.err;

  // Mend the file: the open works again and the cache is rewritten; a
  // leftover temporary file and the cache of a vanished root are pruned.
  e.ws.write("ping.request.yaml", req("Ping", "GET"));
  e.user.write("com.orvanel.app/scan-cache/abc.tmp.1.2", "partial");
  e.user.write("com.orvanel.app/scan-cache/old.json",
               "{\"version\":1,\"root\":\"/nonexistent/orvanel-ws\",\"entries\":[]}");
  auto again = e.ls();
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, first.out);
  EXPECT_FALSE(fs::exists(e.cache_dir() / "abc.tmp.1.2"));
  EXPECT_FALSE(fs::exists(e.cache_dir() / "old.json"));
  EXPECT_NE(e.user.read("com.orvanel.app/scan-cache/" + files[0].filename().string()).find("\"version\":1"),
            std::string::npos);
}

// Three links are set up: a folder link and a file link both pointing outside the workspace, and a
// folder link pointing back at the root. None is followed, so only the real request under in/ is
// listed and the loop never recurses.
TEST(Ls, LinksOutOfTheWorkspaceAreNotFollowed) {
  Env e;
  TempDir outside;
  outside.write("leak.request.yaml", req("Leak", "GET"));
  outside.write("dir/other.request.yaml", req("Other", "GET"));
  e.ws.write("orvanel.workspace.yaml", "name: W\n");
  e.ws.write("in/a.request.yaml", req("A", "GET"));
  fs::create_directory_symlink(outside.path() / "dir", e.ws.path() / "outdir");
  fs::create_symlink(outside.path() / "leak.request.yaml", e.ws.path() / "leak.request.yaml");
  fs::create_directory_symlink(e.ws.path(), e.ws.path() / "in" / "loop");
  auto r = e.ls();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "in/\n  GET    A  (in/a.request.yaml)\n");
}

TEST(Ls, VeryDeepFoldersAreListed) {
  Env e;
  e.ws.write("orvanel.workspace.yaml", "name: Deep\n");
  std::string rel;
  // 1500 nested folders, each created with mkdir so that any failure reports its depth.
  for (int i = 0; i < 1500; ++i) {
    rel += "d/";
    ASSERT_EQ(::mkdir((e.ws.path() / rel).c_str(), 0755), 0) << i;
  }
  {
    std::string text = req("Bottom", "GET");
    FILE* f = std::fopen((e.ws.path() / rel / "x.request.yaml").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  auto r = e.ls();
  ASSERT_EQ(r.code, 0) << r.err;
  // At two spaces per level, the request 1500 levels down is indented by 3000 spaces. The JSON
  // path carries all 1500 components.
  EXPECT_NE(r.out.find(std::string(3000, ' ') + "GET    Bottom  (" + rel + "x.request.yaml)\n"), std::string::npos);
  auto j = e.ls({"--json"});
  ASSERT_EQ(j.code, 0) << j.err;
  EXPECT_NE(j.out.find("\"path\": \"" + rel + "x.request.yaml\""), std::string::npos);
}

TEST(Ls, ExampleWorkspace) {
  Env e;
  // The example workspace in the source tree must list exactly as shown, in .order and
  // folder-first order.
  auto r = run_orvanel({"ls", "--workspace", std::string(ORVANEL_SOURCE_DIR) + "/examples/petstore"}, e.opts());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "auth/\n"
            "  POST   Login  (auth/login.request.yaml)\n"
            "pets/\n"
            "  POST   Create pet  (pets/create-pet.request.yaml)\n"
            "  GET    List pets  (pets/list-pets.request.yaml)\n"
            "  GET    Pet events [sse]  (pets/pet-events.request.yaml)\n"
            "GET    Health  (health.request.yaml)\n");
}

}  // namespace
