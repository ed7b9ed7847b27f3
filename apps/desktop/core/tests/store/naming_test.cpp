/*
 * Checks how user-given names become file names: replacing forbidden and control characters,
 * trimming into a sanitized name, slugs for request files, copy names, environment paths, cutting
 * long names to the byte limit, and choosing a free path when a name is taken. The UniqueNames
 * fixture works in a temporary directory, where touch makes empty files that occupy names, so the
 * counter rules can be seen. Entries count clashes as " (n)" before any suffix, while requests are
 * slugged and count as "-n".
 */
#include "store/naming.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace fs = std::filesystem;
using orvanel::test::TempDir;
using namespace orvanel::store;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(Naming, ReplaceForbiddenChars) {
  // Path separators, reserved characters, NUL, C0 and C1 controls and DEL each become one
  // underscore, even when the character takes two bytes. A byte that is not valid UTF-8 is
  // replaced by a three-byte sequence rather than an underscore.
  const Pairs cases = {
      {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
      {std::string("n\0l", 3), "n_l"},
      {"x\x01y\x1f", "x_y_"},
      {"tab\there\nand\r", "tab_here_and_"},
      {"del\x7f", "del_"},
      {"c1\xC2\x85\xC2\x9F", "c1__"},         // U+0085, U+009F
      {"keep\xC2\xA0nbsp", "keep\xC2\xA0nbsp"},  // U+00A0 is no control character
      {"zw\xE2\x80\x8B" "j\xE2\x80\xA8" "s", "zw\xE2\x80\x8B" "j\xE2\x80\xA8" "s"},  // U+200B, U+2028 kept
      {"Stra\xC3\x9F" "e", "Stra\xC3\x9F" "e"},
      {"bad\xFF" "byte", "bad\xEF\xBF\xBD" "byte"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(replace_forbidden_chars(in), out) << in;
}

TEST(Naming, SanitizeFileName) {
  // Forbidden characters are replaced first, then whitespace is trimmed from both ends, then dots.
  // So " . x . " becomes ". x ." and then " x ", and "../../etc" becomes ".._.._etc" and then
  // "_.._etc". Tabs and newlines are underscores by then, so they survive at the ends. An empty
  // result becomes untitled.
  const Pairs cases = {
      {"a/b:c", "a_b_c"},
      {"  report.  ", "report"},
      {"...", "untitled"},
      {"", "untitled"},
      {"   ", "untitled"},
      {"\tname\n", "_name_"},
      {"a\tb", "a_b"},
      {". a .", " a "},
      {" . x . ", " x "},
      {".hidden", "hidden"},
      {"..", "untitled"},
      {"../../etc", "_.._etc"},
      {"Dev (2)", "Dev (2)"},
      {" (2)", "(2)"},
      {"a. (2)", "a. (2)"},
      {"\xC2\xA0\xE3\x80\x80Name\xE2\x80\x83", "Name"},     // U+00A0, U+3000, U+2003 trimmed
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},                   // line and paragraph separators trimmed at the ends
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},                   // U+200B is not whitespace
      {"Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_file_name(in), out) << in;
}

TEST(Naming, Slugify) {
  // Slugs lowercase with full Unicode mappings and keep letters and numbers of any script. Each
  // run of anything else becomes one hyphen, trimmed at both ends: combining marks, emoji and
  // invalid bytes included, so v1.2.3 gives v1-2-3. An empty slug becomes untitled.
  const Pairs cases = {
      {"Get User (beta)", "get-user-beta"},
      {"--x--", "x"},
      {"get_user", "get-user"},
      {"Stra\xC3\x9F" "e \xC3\x9C", "stra\xC3\x9F" "e-\xC3\xBC"},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"!!!", "untitled"},
      {"", "untitled"},
      {"A b", "a-b"},
      {"a-b", "a-b"},
      {"v1.2.3", "v1-2-3"},
      {"  Login  ", "login"},
      {"POST /users/{id}", "post-users-id"},
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                      // U+0130: full mapping, two characters
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x83"},     // no final-sigma context
      {"\xC3\x80\xC3\x89\xC3\x8E", "\xC3\xA0\xC3\xA9\xC3\xAE"},
      {"\xE2\x85\xAB \xC2\xBD \xD9\xA3", "\xE2\x85\xBB-\xC2\xBD-\xD9\xA3"},  // Nl lowered, No, Nd kept
      {"\xEF\xBC\xA6ull", "\xEF\xBD\x86ull"},                       // fullwidth F
      {"cafe\xCC\x81 latte", "cafe-latte"},                         // a combining mark separates
      {"a\xFF" "b", "a-b"},
      {"emoji \xF0\x9F\x98\x80 ok", "emoji-ok"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(slugify(in), out) << in;
}

TEST(Naming, CopyNames) {
  EXPECT_EQ(copy_name("Login"), "Login copy");
  // " copy" is appended even to an empty name.
  EXPECT_EQ(copy_name(""), " copy");
  EXPECT_EQ(folder_copy_name("/ws/Auth"), "Auth copy");
  EXPECT_EQ(folder_copy_name("/ws/Auth/"), "Auth copy");
  // A folder copy takes the last path component, and falls back to folder when that is empty or
  // not valid UTF-8.
  EXPECT_EQ(folder_copy_name("/"), "folder copy");
  EXPECT_EQ(folder_copy_name(""), "folder copy");
  EXPECT_EQ(folder_copy_name("/ws/bad\xff"), "folder copy");
}

TEST(Naming, EnvironmentFilePath) {
  EXPECT_EQ(environment_file_path("/ws", "Dev"), fs::path("/ws/.env/Dev.env.yaml"));
  // The name is sanitized before .env.yaml is added: "a/b " gives a_b, and ".." gives untitled.
  EXPECT_EQ(environment_file_path("/ws", "a/b "), fs::path("/ws/.env/a_b.env.yaml"));
  EXPECT_EQ(environment_file_path("/ws", ".."), fs::path("/ws/.env/untitled.env.yaml"));
}

class UniqueNames : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return tmp.path() / name; }
  void touch(const std::string& name) const { tmp.write(name, ""); }
  // Returns only the file name of the chosen path, so cases compare short strings. exclude names a
  // path that counts as free even though it exists.
  std::string entry(const std::string& name, const std::string& suffix = "",
                    std::optional<fs::path> exclude = std::nullopt) const {
    return unique_entry_path(tmp.path(), name, suffix, exclude).filename().native();
  }
  std::string request(const std::string& name, std::optional<fs::path> exclude = std::nullopt) const {
    return unique_request_path(tmp.path(), name, exclude).filename().native();
  }
  TempDir tmp;
};

TEST_F(UniqueNames, EntryClashesCountInParentheses) {
  EXPECT_EQ(entry(""), "untitled");
  touch("untitled");
  EXPECT_EQ(entry(""), "(2)");  // " (2)" loses its leading space

  // Sanitizing trims a. to a. On a clash the counter is added before sanitizing, so "a. (2)" keeps
  // its dot inside.
  EXPECT_EQ(entry("a."), "a");
  fs::create_directory(at("a"));  // a folder takes the name as a file does
  EXPECT_EQ(entry("a."), "a. (2)");

  touch("Auth copy");
  touch("Auth copy (2)");
  // Counting starts at 2 and skips taken numbers: Auth copy and Auth copy (2) exist, so (3) is
  // chosen.
  EXPECT_EQ(entry("Auth copy"), "Auth copy (3)");

  EXPECT_EQ(entry("Dev", ".env.yaml"), "Dev.env.yaml");
  touch("Dev.env.yaml");
  // The counter goes before the suffix, not after it.
  EXPECT_EQ(entry("Dev", ".env.yaml"), "Dev (2).env.yaml");
  EXPECT_EQ(entry("Dev", ".env.yaml", at("Dev.env.yaml")), "Dev.env.yaml");  // its own path counts as free
  EXPECT_EQ(entry("Dev", ".env.yaml", at("Other.env.yaml")), "Dev (2).env.yaml");

  EXPECT_EQ(entry("x/y"), "x_y");
  touch("x_y");
  EXPECT_EQ(entry("x/y"), "x_y (2)");
}

TEST_F(UniqueNames, RequestClashesCountAfterAHyphen) {
  EXPECT_EQ(request("My Req"), "my-req.request.yaml");
  touch("my-req.request.yaml");
  touch("my-req-2.request.yaml");
  // my-req and my-req-2 are both taken, so -3 is chosen.
  EXPECT_EQ(request("My Req"), "my-req-3.request.yaml");
  // Excluding a path lets a request keep that name, counter included.
  EXPECT_EQ(request("My Req", at("my-req.request.yaml")), "my-req.request.yaml");
  EXPECT_EQ(request("My Req", at("my-req-2.request.yaml")), "my-req-2.request.yaml");

  // Different names with one slug compete for the same files.
  touch("a-b.request.yaml");
  EXPECT_EQ(request("A b"), "a-b-2.request.yaml");
  EXPECT_EQ(request("a-b"), "a-b-2.request.yaml");

  // Any entry takes a name: a folder, and a link even when it leads nowhere.
  fs::create_directory(at("folder.request.yaml"));
  EXPECT_EQ(request("Folder"), "folder-2.request.yaml");
  // A dangling link still counts as taken, so the check looks at the entry itself, not its target.
  fs::create_symlink(tmp.path() / "nowhere/x", at("dangling.request.yaml"));
  EXPECT_EQ(request("dangling"), "dangling-2.request.yaml");

  // Gives the full free path for a name, moving to -2 once the first file exists.
  EXPECT_EQ(request_file_path(tmp.path(), "Get user"), at("get-user.request.yaml"));
  touch("get-user.request.yaml");
  EXPECT_EQ(request_file_path(tmp.path(), "Get user"), at("get-user-2.request.yaml"));
}

// Every result must stay within 247 bytes, on a character boundary. Worked cases: the request base
// is 231 bytes so that .examples.yaml (14) also fits, at 245. The trimmed case cuts to a240, six
// spaces and a dot (247), then trims back to a240. The last case keeps 243 bytes of base plus the
// 4-byte " (2)".
TEST(LongNames, FileNamesAreCutToFitAndKeepTheirSuffixAndCounter) {
  std::string han;  // 300 bytes of U+4E2D
  for (int i = 0; i < 100; ++i) han += "\xe4\xb8\xad";
  const std::string a240(240, 'a');
  struct Case {
    std::string what, made, expected;
  };
  const std::vector<Case> cases = {
      // 82 characters (246 bytes) leave 1 byte: no fourth byte of a character.
      {"folder", entry_file_name(han), han.substr(0, 246)},
      {"folder with a counter", entry_file_name(han, " (2)"), han.substr(0, 243) + " (2)"},
      {"environment", entry_file_name(han, "", ".env.yaml"), han.substr(0, 237) + ".env.yaml"},
      // The examples file (".examples.yaml") must fit as well as the request file.
      {"request", request_file_name(han), han.substr(0, 231) + ".request.yaml"},
      {"request with a counter", request_file_name(han, 12), han.substr(0, 228) + "-12.request.yaml"},
      {"request with a longer counter", request_file_name(han, 123456), han.substr(0, 225) + "-123456.request.yaml"},
      // A cut that ends in white space or a dot is trimmed as the whole name is.
      {"trimmed after the cut", entry_file_name(a240 + "      . xxxxxxxxxx"), a240},
      {"short names stay as they were", entry_file_name("a.", " (2)"), "a. (2)"},
      {"sanitized base with a counter", fit_file_name(a240 + "bcdefghij", " (2)"), a240 + "bcd (2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.made, c.expected);
    EXPECT_LE(c.made.size(), kMaxMadeNameBytes);
  }
  // 247 leaves the 8 bytes a temporary sibling adds under the 255-byte file name limit.
  EXPECT_EQ(kMaxMadeNameBytes, 247u);
  // The environment path cuts the name just as entry_file_name does with the .env.yaml suffix.
  EXPECT_EQ(environment_file_path("/ws", han), fs::path("/ws/.env") / (han.substr(0, 237) + ".env.yaml"));
}

TEST_F(UniqueNames, FolderThatDoesNotExistHasEveryNameFree) {
  fs::path missing = tmp.path() / "missing";
  // A folder that does not exist has no entries, so the first candidate is returned for both
  // kinds.
  EXPECT_EQ(unique_request_path(missing, "X"), missing / "x.request.yaml");
  EXPECT_EQ(unique_entry_path(missing, "X", ""), missing / "X");
}

}  // namespace
