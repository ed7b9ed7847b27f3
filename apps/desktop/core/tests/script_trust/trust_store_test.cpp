/*
 * Tests for the store of trusted texts. A text that trims to nothing under Unicode White_Space
 * counts as trusted and is never stored. Any other text is remembered by trust_digest of its
 * exact, untrimmed bytes. Digests are held in memory and written as a sorted JSON array to a
 * per-user file whose folder has mode 0700. A file that is not a plain array of strings loads as
 * empty and is replaced on the next write. ScriptTrust and McpTrust are the per-user stores, and a
 * store with no path keeps trust in memory only.
 */
#include "script_trust/trust_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "script_trust/white_space.hpp"
#include "support/support.hpp"

namespace orvanel::script_trust {
namespace {
namespace fs = std::filesystem;
using orvanel::test::TempDir;

TEST(TrustDigest, IsLowercaseSha256OfTheExactBytes) {
  EXPECT_EQ(trust_digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(trust_digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A trailing newline changes the digest, so trust is lost after any edit to a text, even one of
  // white space.
  EXPECT_NE(trust_digest("ov.test()"), trust_digest("ov.test()\n"));
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  struct Case { std::string in, out; } cases[] = {
      {"  x \n", "x"},
      {"\t\r\n\v\f", ""},
      {"\xC2\xA0x\xE3\x80\x80", "x"},               // no-break space, ideographic space
      {"\xE2\x80\xA8 a b \xE2\x80\x89", "a b"},      // line separator, thin space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},            // zero-width space is not White_Space
      {"\xFFx\xFF", "\xFFx\xFF"},                    // not UTF-8: kept
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(TrustStore, BlankTextsAreTrustedAndNeverWritten) {
  TempDir dir;
  auto file = dir.path() / "app" / "script-trust.json";
  TrustStore store(file);
  EXPECT_TRUE(store.is_trusted(""));
  EXPECT_TRUE(store.is_trusted(" \n\t\xC2\xA0"));
  store.trust_texts({"", "  \n"});
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(store.untrusted_texts({"", "   "}).empty());
}

TEST(TrustStore, UntrustedTextsAreDistinctInFirstOrder) {
  TempDir dir;
  TrustStore store(dir.path() / "script-trust.json");
  store.trust_texts({"trusted()"});
  // Trusted texts, blank texts and repeats are dropped, in first-seen order; "a()\n" stays because
  // its digest differs from that of "a()".
  auto out = store.untrusted_texts({"b()", "trusted()", "a()", "b()", " ", "a()\n", "trusted()"});
  EXPECT_EQ(out, (std::vector<std::string>{"b()", "a()", "a()\n"}));
}

TEST(TrustStore, FileHoldsSortedDigestsAndSurvivesReload) {
  TempDir dir;
  auto file = dir.path() / "com.orvanel.app" / "script-trust.json";
  {
    TrustStore store(file);
    EXPECT_FALSE(store.is_trusted("one()"));
    store.trust_texts({"one()", "two()"});
    EXPECT_TRUE(store.is_trusted("one()"));
  }
  std::string a = trust_digest("one()"), b = trust_digest("two()");
  // The file lists digests in sorted order, so the expected text orders the two by string
  // comparison before building them in.
  if (b < a) std::swap(a, b);
  EXPECT_EQ(dir.read("com.orvanel.app/script-trust.json"), "[\n  \"" + a + "\",\n  \"" + b + "\"\n]");
  struct stat st {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  // Only the permission bits are compared: the folder holding the file is created for its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  TrustStore again(file);
  EXPECT_TRUE(again.is_trusted("one()"));
  EXPECT_TRUE(again.is_trusted("two()"));
  EXPECT_FALSE(again.is_trusted("two() "));
}

TEST(TrustStore, TrustingAKnownTextWritesNothing) {
  TempDir dir;
  auto file = dir.write("script-trust.json", "[\"" + trust_digest("x") + "\"]");
  TrustStore store(file);
  // Deleting the file after load shows that trusting an already known text writes nothing. Adding
  // a new text writes the whole set again.
  fs::remove(file);
  store.trust_texts({"x"});
  EXPECT_FALSE(fs::exists(file));
  store.trust_texts({"x", "y"});
  EXPECT_TRUE(fs::exists(file));
}

TEST(TrustStore, MalformedFilesStartEmptyAndAreLeftAlone) {
  const char* bad[] = {"[]", "{}", "[1]", "[\"a\"] x", "not json", "\"abc\"", "[\"\xFF\"]"};
  // Every entry loads as an empty store and is left untouched until the first write, which
  // replaces it with just the new digest.
  for (const char* text : bad) {
    TempDir dir;
    auto file = dir.write("mcp-trust.json", text);
    TrustStore store(file);
    EXPECT_FALSE(store.is_trusted("npx server")) << text;
    EXPECT_EQ(dir.read("mcp-trust.json"), text);
    store.trust_texts({"npx server"});
    EXPECT_EQ(dir.read("mcp-trust.json"), "[\n  \"" + trust_digest("npx server") + "\"\n]") << text;
  }
}

TEST(TrustStore, AcceptsAnyArrayOfStrings) {
  TempDir dir;
  auto file = dir.write("t.json", " [ \"not-a-digest\", \"" + trust_digest("s") + "\", \"not-a-digest\" ]\n");
  TrustStore store(file);
  EXPECT_TRUE(store.is_trusted("s"));
  store.trust_texts({"t"});
  auto text = dir.read("t.json");
  EXPECT_NE(text.find("\"not-a-digest\""), std::string::npos);
  // Strings that are not digests are kept on rewrite, but repeats in the loaded file are written
  // only once.
  EXPECT_EQ(text.find("not-a-digest"), text.rfind("not-a-digest"));  // repeats collapsed
}

TEST(TrustStore, WithoutAPerUserFolderTrustLivesInMemoryOnly) {
  TempDir dir;
  auto cwd = fs::current_path();
  fs::current_path(dir.path());
  {
    TrustStore store(std::nullopt);
    store.trust_texts({"run()"});
    EXPECT_TRUE(store.is_trusted("run()"));
  }
  fs::current_path(cwd);
  // With no path, trusting writes nothing anywhere, not even into the working folder.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(TrustStore, PerUserStoresLiveInTheUserFolderOnly) {
  TempDir dir;
  auto cwd = fs::current_path();
  ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
  ScriptTrust scripts = load_script_trust();
  McpTrust mcp = load_mcp_trust();
  EXPECT_EQ(scripts.path(), dir.path() / "com.orvanel.app" / "script-trust.json");
  EXPECT_EQ(mcp.path(), dir.path() / "com.orvanel.app" / "mcp-trust.json");

  // No variable locates the folder: nothing is read from or written to the working folder.
  TempDir work;
  // A trust file in the working folder must not be picked up once no variable names a per-user
  // folder.
  work.write("orvanel-script-trust.json", "[\"" + trust_digest("pre()") + "\"]");
  fs::current_path(work.path());
  {
    orvanel::test::ScopedEnv env{{"LOCALAPPDATA", nullptr}, {"XDG_DATA_HOME", nullptr}, {"HOME", nullptr}};
    ScriptTrust none = load_script_trust();
    EXPECT_FALSE(none.path());
    EXPECT_FALSE(none.is_trusted("pre()"));
    none.trust_texts({"other()"});
    fs::current_path(cwd);
  }
  // Only the file written before the test remains, so the store with no path created nothing in
  // the working folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(work.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace orvanel::script_trust
