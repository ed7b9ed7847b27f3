// The credential backends themselves, the process's own secrets, writers in
// several processes, and the run under a real keyring.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helpers.hpp"

namespace orvanel::secrets {
namespace {
namespace fs = std::filesystem;
using orvanel::test::run_process;
using orvanel::test::TempDir;
using testing::in_keyring_child;
using testing::isolated_env;
using testing::read_bytes;
using testing::self_exe;
using testing::UserFolder;

// Permission bits of a path with the file-type bits masked off, so results compare directly with
// 0600 or 0700. A path that cannot be stat'ed yields 0, which fails any of the mode checks.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Searches PATH the way a shell does for an executable of that name, falling back to /usr/bin:/bin
// when PATH is unset. It returns nullopt when no listed folder has one.
std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The <= test and the step past the colon let the piece after the last colon be tried. For
  // "/a:/b" (size 5) it tries /a, then start is 3 and /b is tried, then start becomes 6 and the
  // loop ends.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

// ---- the fallback file ----

TEST(FileCredentials, StoresPrivatelyAndTreatsMissingAsNoEntry) {
  // A missing entry reads as an empty optional, and removing it still succeeds. Writes must leave
  // the file at 0600 inside a folder at 0700, and a second store opened on the same path must see
  // what the first one wrote.
  UserFolder folder;
  auto store = open_file_credential_store(folder.dir() / kCredentialFile);
  EXPECT_EQ(store->get("svc", "acct").value(), std::nullopt);
  ASSERT_TRUE(store->remove("svc", "acct"));
  ASSERT_TRUE(store->set("svc", "acct", "s3cret"));
  ASSERT_TRUE(store->set("svc", "other", "x"));
  ASSERT_TRUE(store->set("svc", "acct", "replaced"));
  EXPECT_EQ(store->get("svc", "acct").value(), "replaced");
  EXPECT_EQ(mode_of(folder.dir() / kCredentialFile), 0600u);
  EXPECT_EQ(mode_of(folder.dir()), 0700u);
  ASSERT_TRUE(store->remove("svc", "acct"));
  EXPECT_EQ(store->get("svc", "acct").value(), std::nullopt);
  EXPECT_EQ(open_file_credential_store(folder.dir() / kCredentialFile)->get("svc", "other").value(), "x");
}

TEST(FileCredentials, UnreadableFileIsAKeychainErrorWithoutItsContent) {
  UserFolder folder;
  // The file holds truncated JSON. The error must name the path without quoting the content, and
  // the file must be left byte for byte as it was.
  testing::write_bytes(folder.dir() / kCredentialFile, "{\"svc\": \"hunter2\"");
  Secrets s(folder.vault(), open_file_credential_store(folder.dir() / kCredentialFile));
  auto got = s.get_secret("ref-a");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, SecretsError::Kind::Unavailable);
  EXPECT_EQ(got.error().text(), "secrets unavailable: keychain error: the credential file " +
                                    (folder.dir() / kCredentialFile).string() + " is unreadable");
  EXPECT_EQ(read_bytes(folder.dir() / kCredentialFile), "{\"svc\": \"hunter2\"");
}

TEST(FileCredentials, StoreFailuresAfterOpeningAreKeychainErrors) {
  UserFolder folder;
  auto path = folder.dir() / kCredentialFile;
  Secrets s(folder.vault(), open_file_credential_store(path));
  ASSERT_TRUE(s.set_secret("ref-a", "v"));
  fs::remove(path);
  fs::create_directory(path);  // the store can no longer be read
  // ref-b is not in the vault, so the read goes on to the credential store, whose failure is
  // expected as a keychain error.
  auto legacy = s.get_secret("ref-b");
  ASSERT_FALSE(legacy);
  EXPECT_TRUE(legacy.error().text().starts_with("keychain error: ")) << legacy.error().text();
  auto del = s.delete_secret("ref-a");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().kind, SecretsError::Kind::Keychain);
  EXPECT_FALSE(s.vault().get("ref-a").value());  // the vault entry is gone all the same
  EXPECT_TRUE(s.set_secret("ref-c", "still-works"));  // a failed clean-up is ignored
}

TEST(FileCredentials, ChosenAndAnnouncedWhenNoSessionBusAnswers) {
  UserFolder folder;
  TempDir runtime;
  std::string err;
  decltype(open_credential_store(std::nullopt)) store, none;
  {
    // ScopedEnv unsets DBUS_SESSION_BUS_ADDRESS and points XDG_RUNTIME_DIR at an empty temporary
    // folder, so no bus can be reached. Both stores are opened inside this block so the overrides
    // still apply.
    orvanel::test::ScopedEnv env{{"DBUS_SESSION_BUS_ADDRESS", nullptr}, {"XDG_RUNTIME_DIR", runtime.path().c_str()}};
    ::testing::internal::CaptureStderr();
    store = open_credential_store(folder.dir());
    err = ::testing::internal::GetCapturedStderr();
    none = open_credential_store(std::nullopt);
  }

  EXPECT_EQ(store->backend(), "file");
  EXPECT_EQ(err, "[orvanel] no system keyring answered; keeping the vault key in " +
                     (folder.dir() / kCredentialFile).string() + "\n");
  // A store opened without a per-user folder is still returned, but its calls fail and name the
  // missing folder.
  auto failed = none->get("a", "b");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text.find("per-user folder cannot be found"), std::string::npos);
}

// ---- the process's own secrets, each case in a fresh child process ----

constexpr const char* kProcessChildVar = "ORVANEL_TEST_PROCESS_CHILD";

// Each ProcessChild case runs only when this variable names it, so an ordinary run skips all
// three. A ProcessSecrets parent starts a new process for exactly one of them.
bool in_process_child(const char* name) {
  const char* v = std::getenv(kProcessChildVar);
  return v != nullptr && std::string(v) == name;
}

// Uses the process-wide functions. The vault, the credential file and their folder are expected
// under LOCALAPPDATA/com.orvanel.app with private modes, using the file backend because the
// isolated environment offers no session bus.
TEST(ProcessChild, UsesThePerUserFolder) {
  if (!in_process_child("per-user")) GTEST_SKIP() << "runs in a child of ProcessSecrets.*";
  ASSERT_TRUE(set_secret("ref-a", "value-a"));
  EXPECT_EQ(get_secret("ref-a").value(), "value-a");
  EXPECT_EQ(get_secret("vault.master-key").error().text(), "reserved reference");
  fs::path dir = fs::path(std::getenv("LOCALAPPDATA")) / "com.orvanel.app";
  EXPECT_EQ(process_secrets().vault().path(), dir / "secrets.vault");
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "secrets.vault"), 0600u);
  EXPECT_EQ(mode_of(dir / kCredentialFile), 0600u);
  EXPECT_EQ(process_secrets().credentials().backend(), "file");
}

TEST(ProcessChild, RecordedVaultPathWinsBeforeFirstUse) {
  if (!in_process_child("recorded")) GTEST_SKIP() << "runs in a child of ProcessSecrets.*";
  fs::path recorded = fs::path(std::getenv("LOCALAPPDATA")) / "elsewhere" / "my.vault";
  // Only the first path recorded before first use counts: the second call and the one after
  // warm_up_vault are expected to be ignored. The write must leave no .tmp file next to the vault.
  record_vault_path(recorded);
  record_vault_path("/nowhere/ignored.vault");
  warm_up_vault();
  record_vault_path("/nowhere/too-late.vault");
  ASSERT_TRUE(set_secret("ref-a", "v"));
  EXPECT_TRUE(fs::exists(recorded));
  EXPECT_FALSE(fs::exists(recorded.parent_path() / "my.vault.tmp"));
}

TEST(ProcessChild, WithoutAPerUserFolderEveryAccessFails) {
  if (!in_process_child("no-folder")) GTEST_SKIP() << "runs in a child of ProcessSecrets.*";
  // The failure is checked on two rounds in a row. The working folder, which run_child creates
  // empty, must still be empty afterwards.
  for (int i = 0; i < 2; ++i) {
    auto got = get_secret("ref-a");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(),
              "secrets unavailable: cannot locate the per-user folder (set LOCALAPPDATA, XDG_DATA_HOME or HOME)");
    EXPECT_EQ(set_secret("ref-a", "v").error().kind, SecretsError::Kind::Unavailable);
    EXPECT_EQ(delete_secret("ref-a").error().kind, SecretsError::Kind::Unavailable);
  }
  EXPECT_TRUE(fs::is_empty(fs::current_path()));  // nothing landed in the working folder
}

// Re-runs this program filtered to the ProcessChild cases in an isolated environment, selecting
// one case through kProcessChildVar. The extra entries are applied after isolated_env, so they
// override it, and a nullopt entry removes a variable.
orvanel::test::ProcResult run_child(const char* which, const TempDir& root,
                                    std::map<std::string, std::optional<std::string>> extra = {}) {
  auto env = isolated_env(root.path());
  env[kProcessChildVar] = which;
  for (auto& [k, v] : extra) env[k] = v;
  fs::create_directories(root.path() / "work");
  orvanel::test::ProcOptions opts;
  opts.env = env;
  opts.cwd = root.path() / "work";
  return run_process({self_exe(), "--gtest_filter=ProcessChild.*"}, opts);
}

TEST(ProcessSecrets, PerUserFolderAndTheAnnouncedFallbackFile) {
  TempDir root;
  auto r = run_child("per-user", root);
  // Besides the exit code, the parent looks for the case's OK line, since a skipped child case
  // would also exit with 0.
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[       OK ] ProcessChild.UsesThePerUserFolder"), std::string::npos) << r.out;
  fs::path file = root.path() / "local" / "com.orvanel.app" / kCredentialFile;
  // The fallback notice must be the child's only stderr output. The vault must not hold the stored
  // value as plain text.
  EXPECT_EQ(r.err, "[orvanel] no system keyring answered; keeping the vault key in " + file.string() + "\n");
  EXPECT_TRUE(fs::is_empty(root.path() / "work"));
  EXPECT_EQ(read_bytes(root.path() / "local" / "com.orvanel.app" / "secrets.vault").find("value-a"),
            std::string::npos);
}

TEST(ProcessSecrets, RecordedVaultPath) {
  TempDir root;
  auto r = run_child("recorded", root);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[       OK ] ProcessChild.RecordedVaultPathWinsBeforeFirstUse"), std::string::npos);
}

TEST(ProcessSecrets, NoPerUserFolder) {
  TempDir root;
  // With all three variables removed, the child has no per-user folder to locate.
  auto r = run_child("no-folder", root, {{"LOCALAPPDATA", std::nullopt}, {"XDG_DATA_HOME", std::nullopt},
                                         {"HOME", std::nullopt}});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[       OK ] ProcessChild.WithoutAPerUserFolderEveryAccessFails"), std::string::npos);
}

// ---- several processes writing one vault ----

TEST(ForkedWriters, DoNotLoseEachOthersEntriesOrKeys) {
  UserFolder folder;
  // Four child processes each write 25 references to one vault through their own Secrets. The
  // parent then expects all 100 to read back, and no vault to have been moved aside as corrupt.
  constexpr int kWriters = 4, kEach = 25;
  // The pipe is a start gate. Children block on reading it until every write end is closed, which
  // happens once the parent has forked them all and closes its copy.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      // read returns 0 only when no write end is open anywhere. Each child closes its own
      // inherited write end first, or it would wait on itself forever.
      while (::read(gate[0], &c, 1) > 0) {
      }
      // A fresh process state, as a second start of the program would have.
      Secrets s(folder.vault(), open_file_credential_store(folder.dir() / kCredentialFile));
      for (int i = 0; i < kEach; ++i) {
        std::string ref = "w" + std::to_string(w) + "-" + std::to_string(i);
        // _exit leaves the forked child without running atexit handlers or destructors of the
        // copied parent state. A nonzero code marks a failed write for the parent's status check.
        if (!s.set_secret(ref, "value of " + ref)) ::_exit(1);
      }
      ::_exit(0);
    }
    pids.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // all writers start at once
  for (pid_t pid : pids) {
    int status = 0;
    // Every child must be reaped and must have exited normally with status 0.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Secrets s(folder.vault(), open_file_credential_store(folder.dir() / kCredentialFile));
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kEach; ++i) {
      std::string ref = "w" + std::to_string(w) + "-" + std::to_string(i);
      auto got = s.get_secret(ref);
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, "value of " + ref);
    }
  // A vault that cannot be decrypted is moved aside under this prefix, as the lost-key test in the
  // secrets tests shows. Here none may appear.
  for (auto& e : fs::directory_iterator(folder.dir()))
    EXPECT_FALSE(e.path().filename().string().starts_with("secrets.vault.corrupt-")) << e.path();
}

// ---- the Secret Service of a real keyring ----

// In the keyring child: starts gnome-keyring-daemon on the child's session bus
// and unlocks its login keyring with a password on standard input.
class KeyringEnvironment : public ::testing::Environment {
 public:
  // Registered as a global environment, so it runs before any test of the process. Outside the
  // keyring child it returns at once, so ordinary runs need no daemon.
  void SetUp() override {
    if (!in_keyring_child()) return;
    auto daemon = find_program("gnome-keyring-daemon");
    ASSERT_TRUE(daemon);
    orvanel::test::ProcOptions opts;
    opts.input = "orvanel-test-keyring";
    opts.timeout_seconds = 30;
    auto r = run_process({*daemon, "--unlock", "--components=secrets"}, opts);
    ASSERT_EQ(r.code, 0) << r.err;
  }
};
// AddGlobalTestEnvironment takes ownership of the object. Keeping the result in a namespace-scope
// constant makes the registration happen during static initialisation, before the tests run.
const auto* const keyring_env = ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

TEST(KeyringBackend, RunsUnderARealKeyring) {
  auto daemon = find_program("gnome-keyring-daemon");
  if (!daemon) GTEST_SKIP() << "gnome-keyring-daemon is not installed";
  auto session = find_program("dbus-run-session");
  ASSERT_TRUE(session) << "gnome-keyring-daemon is installed but dbus-run-session is missing";
  TempDir root;
  auto env = isolated_env(root.path());
  env[testing::kKeyringChildVar] = "1";
  orvanel::test::ProcOptions opts;
  opts.env = env;
  opts.timeout_seconds = 240;
  // The child runs under a private session bus with the keyring variable set, and only the
  // SecretService instances and the Keyring fixture are selected. No test may skip there, and
  // gtest must report PASSED.
  auto r = run_process({*session, "--", self_exe(), "--gtest_filter=*/SecretService:Keyring.*"}, opts);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[  PASSED  ]"), std::string::npos) << r.out;
}

// Skips outside the keyring child. make_backend connects to the Secret Service and clears the
// accounts the tests use. secret-tool reads and writes items as a separate program would, and is
// required here.
class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_keyring_child()) GTEST_SKIP() << "runs in a child under its own session bus";
    store = testing::make_backend("secret-service", folder);
    ASSERT_TRUE(store);
    secret_tool = find_program("secret-tool");
    ASSERT_TRUE(secret_tool) << "secret-tool (libsecret-tools) is missing";
  }
  // Runs secret-tool with the given arguments, feeding input on standard input when given, which
  // is how its store command reads the secret.
  orvanel::test::ProcResult tool(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    args.insert(args.begin(), *secret_tool);
    orvanel::test::ProcOptions opts;
    opts.input = input;
    return run_process(args, opts);
  }
  UserFolder folder;
  std::shared_ptr<CredentialStore> store;
  std::optional<std::string> secret_tool;
};

TEST_F(Keyring, IsChosenWithoutAnnouncement) {
  ::testing::internal::CaptureStderr();
  // With a session bus and an unlocked keyring, no fallback notice is printed. A secret can then
  // be set without any credential file being created.
  auto chosen = open_credential_store(folder.dir());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(chosen->backend(), "secret-service");
  Secrets s(folder.vault(), chosen);
  ASSERT_TRUE(s.set_secret("ref-a", "v"));
  EXPECT_FALSE(fs::exists(folder.dir() / kCredentialFile));
}

TEST_F(Keyring, SecretToolFindsTheVaultKeyUnderExactlyTwoAttributes) {
  Secrets s(folder.vault(), store);
  ASSERT_TRUE(s.set_secret("ref-a", "sealed-value"));
  // The key lives in one item found by service and account, holding a JSON object. Its
  // vault.master-key field is 44 base64 characters: 32 bytes form 11 groups of up to 3 bytes at 4
  // characters each. That key must open the vault written above.
  auto lookup = tool({"lookup", "service", "com.orvanel.internal", "account", "store"});
  ASSERT_EQ(lookup.code, 0) << lookup.err;
  auto map = nlohmann::json::parse(lookup.out);
  std::string encoded = map.value("vault.master-key", "");
  ASSERT_EQ(encoded.size(), 44u);
  auto raw = decode_base64(encoded);
  VaultKey key{};
  std::copy(raw->begin(), raw->end(), key.begin());
  EXPECT_EQ(read_vault_file(folder.vault(), key)->entries.at("ref-a"), "sealed-value");

  auto search = tool({"search", "--all", "service", "com.orvanel.internal", "account", "store"});
  ASSERT_EQ(search.code, 0) << search.err;
  std::vector<std::string> attributes;
  std::string all = search.out + search.err;
  // Collects the lines that start at "attribute." from stdout and stderr together, then sorts them
  // so output order does not matter. Exactly the two lookup attributes may be present.
  for (size_t at = all.find("attribute."); at != std::string::npos; at = all.find("attribute.", at + 1))
    attributes.push_back(all.substr(at, all.find('\n', at) - at));
  std::sort(attributes.begin(), attributes.end());
  EXPECT_EQ(attributes, (std::vector<std::string>{"attribute.account = store",
                                                  "attribute.service = com.orvanel.internal"}))
      << all;
}

TEST_F(Keyring, OlderItemsStoredByOtherToolsAreMovedIntoTheVault) {
  // An item stored by secret-tool under the app service is read once through Secrets. Afterwards
  // the keyring lookup fails, yet a new Secrets still returns the value, now from the vault.
  auto stored = tool({"store", "--label=older secret", "service", "com.orvanel.app", "account", "legacy"},
                     std::string("from-secret-tool"));
  ASSERT_EQ(stored.code, 0) << stored.err;
  Secrets s(folder.vault(), store);
  EXPECT_EQ(s.get_secret("legacy").value(), "from-secret-tool");
  EXPECT_NE(tool({"lookup", "service", "com.orvanel.app", "account", "legacy"}).code, 0);
  EXPECT_EQ(Secrets(folder.vault(), store).get_secret("legacy").value(), "from-secret-tool");
}

}  // namespace
}  // namespace orvanel::secrets
