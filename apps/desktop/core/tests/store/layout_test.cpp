/*
 * Checks the name rules of the workspace layout: how an entry path maps to a display name and to
 * its examples file, how a listed entry is classified as folder, request or skipped, which names
 * are environment files or the store's temporary siblings, byte-wise ordering of names, and the
 * parent of a path. The cases pin edge inputs such as trailing slashes and dots, hidden names,
 * suffixes differing only in case, and names that are not valid UTF-8, which read as empty.
 */
#include "store/layout.hpp"

#include "base/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;
using namespace orvanel::store;

namespace {

TEST(Layout, DisplayNames) {
  // Only the exact lowercase .request.yaml suffix is stripped, and only once:
  // a.request.yaml.request.yaml gives a.request.yaml. A trailing slash or /. still yields the last
  // component. A parent reference, the root, an empty path or invalid UTF-8 gives an empty name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"api/get-user.request.yaml", "get-user"},
      {"/ws/.hidden.request.yaml", ".hidden"},
      {"/ws/.request.yaml", ""},
      {"/ws/x.Request.yaml", "x.Request.yaml"},
      {"/ws/notes.txt", "notes.txt"},
      {"/ws/Auth", "Auth"},
      {"/ws/Auth/", "Auth"},
      {"/ws/Auth/.", "Auth"},
      {"/ws/a.request.yaml.request.yaml", "a.request.yaml"},
      {"/ws/..", ""},
      {"/", ""},
      {"", ""},
      {"/ws/bad\xff.request.yaml", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(entry_display_name(path), name) << path;
}

TEST(Layout, ExamplesFilePaths) {
  // The examples path swaps .request.yaml for .examples.yaml in the same folder, or appends
  // .examples.yaml when that suffix is missing. A name that is not valid UTF-8 reads as empty,
  // which gives /ws/.examples.yaml.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"api/get-user.request.yaml", "api/get-user.examples.yaml"},
      {"/ws/a/login.request.yaml", "/ws/a/login.examples.yaml"},
      {"notes.txt", "notes.txt.examples.yaml"},
      {".request.yaml", ".examples.yaml"},
      {"/ws/bad\xff.request.yaml", "/ws/.examples.yaml"},
  };
  for (const auto& [path, examples] : cases) EXPECT_EQ(examples_file_path(path).native(), examples) << path;
}

TEST(Layout, ClassifiesListedEntries) {
  struct Case {
    std::string name;
    bool dir;
    EntryKind kind;
  };
  // Directories are folders unless their readable name starts with a dot. Files are requests only
  // with the exact lowercase .request.yaml suffix, hidden ones included. Workspace, order,
  // settings, examples and other files are skipped.
  const std::vector<Case> cases = {
      {"Auth", true, EntryKind::Folder},
      {"env", true, EntryKind::Folder},
      {".env", true, EntryKind::Skipped},
      {".orvanel", true, EntryKind::Skipped},
      {".git", true, EntryKind::Skipped},
      {".anything", true, EntryKind::Skipped},
      {"bad\xff", true, EntryKind::Folder},  // not hidden: its name reads as empty
      {"\xff.hidden", true, EntryKind::Folder},
      {"x.request.yaml", true, EntryKind::Folder},  // a directory is a folder whatever its name
      {"get-user.request.yaml", false, EntryKind::Request},
      {".request.yaml", false, EntryKind::Request},
      {".hidden.request.yaml", false, EntryKind::Request},
      {"x.Request.yaml", false, EntryKind::Skipped},
      {"x.request.yml", false, EntryKind::Skipped},
      {"bad\xff.request.yaml", false, EntryKind::Skipped},
      {"orvanel.workspace.yaml", false, EntryKind::Skipped},
      {"settings.yaml", false, EntryKind::Skipped},
      {".order.yaml", false, EntryKind::Skipped},
      {"x.examples.yaml", false, EntryKind::Skipped},
      {".gitignore", false, EntryKind::Skipped},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_entry(c.name, c.dir), c.kind) << c.name;
  // This is the empty reading that makes a directory with an invalid name count as not hidden
  // above.
  EXPECT_EQ(folder_entry_name("bad\xff"), "");
  EXPECT_EQ(folder_entry_name("Auth"), "Auth");
}

TEST(Layout, EnvironmentFileNames) {
  // Only the exact lowercase .env.yaml suffix on a valid UTF-8 name counts; a bare .env.yaml does.
  EXPECT_TRUE(is_environment_file_name("Dev.env.yaml"));
  EXPECT_TRUE(is_environment_file_name(".env.yaml"));
  EXPECT_FALSE(is_environment_file_name("Dev.ENV.yaml"));
  EXPECT_FALSE(is_environment_file_name("Dev.env.yml"));
  EXPECT_FALSE(is_environment_file_name("D\xff.env.yaml"));
}

TEST(Layout, TemporarySiblingsOfTheStoresOwnFiles) {
  // Accepted names are a dot, a target ending in .yaml or equal to .gitignore, then .~ and five
  // letters or digits. A wrong count, a hyphen, a missing dot or ~, or a target such as notes.txt,
  // yaml or gitignore is rejected.
  const std::pair<const char*, bool> cases[] = {
      {".big.request.yaml.~Xa9bQ", true}, {"..order.yaml.~k3LmN", true}, {"..gitignore.~ZZ00a", true},
      {".orvanel.workspace.yaml.~00000", true}, {".a.yaml.~abcde", true},
      {".big.request.yaml.~Xa9b", false},    // four random characters
      {".big.request.yaml.~Xa9bQ2", false},  // six
      {".big.request.yaml.~Xa-bQ", false},   {"big.request.yaml.~Xa9bQ", false},
      {".big.request.yaml.Xa9bQ", false},    {".big.request.yaml~Xa9bQ", false},
      // People's own files of the shape ". name . six letters"
      {".values.yaml.backup", false},        {".compose.yaml.before", false},
      {".big.request.yaml.Xa9bQ2", false},   {".notes.txt.backup", false},
      {".eslintrc.config", false},           {".notes.txt.~abcde", false},
      {".yaml.~abcde", false},               {"..~abcde", false},
      {".gitignore.~abcde", false},
  };
  for (const auto& [name, temporary] : cases) EXPECT_EQ(is_store_temporary_file_name(name), temporary) << name;
  // The target is what lies between the leading dot and .~. When nothing lies there, there is no
  // target.
  EXPECT_EQ(orvanel::base::temporary_sibling_target(".x.~abcde"), "x");
  EXPECT_EQ(orvanel::base::temporary_sibling_target("..~abcde"), std::nullopt);
}

TEST(Layout, NamesSortByTheirBytes) {
  std::vector<std::string> names = {"alpha", "Zeta", "\xC3\xA9t\xC3\xA9", "z", "ab", "a", "B"};
  // The comparison uses raw bytes, with no locale or case folding. Uppercase ASCII sorts before
  // lowercase, and the multi-byte name, whose first byte is above 0x7F, sorts last.
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return name_bytes_less(a, b); });
  const std::vector<std::string> expected = {"B", "Zeta", "a", "ab", "alpha", "z", "\xC3\xA9t\xC3\xA9"};
  EXPECT_EQ(names, expected);
}

TEST(Layout, ParentOrCurrent) {
  // A trailing slash or /. is ignored before taking the parent. A bare name gives "." rather than
  // an empty path, and a top-level absolute path gives "/".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x.request.yaml", "."}, {"a/b", "a"}, {"a/b/", "a"}, {"a/b/.", "a"}, {"/a", "/"}, {"/ws/a/b", "/ws/a"},
  };
  for (const auto& [path, parent] : cases) EXPECT_EQ(parent_or_current(path).native(), parent) << path;
}

}  // namespace
