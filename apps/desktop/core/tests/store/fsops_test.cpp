/*
 * Runs every no-replace rename case twice, through rename_no_replace and through
 * detail::rename_no_replace_fallback, using a value-parameterized suite. Each case builds entries
 * in its own TempDir and checks that a move to a free name works, that any existing target is
 * refused with EEXIST and left as it was, that links are moved and not followed, and that other
 * failures are reported at the source path.
 */
#include "store/fsops.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/support.hpp"

namespace fs = std::filesystem;
using orvanel::test::TempDir;
using namespace orvanel::store;

namespace {

using RenameFn = std::expected<void, StoreError> (*)(const fs::path&, const fs::path&);

// Every case runs through the exclusive rename and through the fallback that
// stands in where a file system refuses it.
class RenameNoReplace : public ::testing::TestWithParam<RenameFn> {
 protected:
  // GetParam gives the function under test; both names are joined onto the temporary folder.
  std::expected<void, StoreError> rename(const std::string& from, const std::string& to) {
    return GetParam()(tmp.path() / from, tmp.path() / to);
  }
  void expect_exists_error(const std::expected<void, StoreError>& r, const std::string& from,
                           const std::string& to) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StoreError::Kind::Io);
    EXPECT_EQ(r.error().os_errno(), EEXIST);
    // The message names the source as the error path and the refused target after it.
    EXPECT_EQ(r.error().text(), "io error at '" + (tmp.path() / from).string() + "': cannot rename to '" +
                                    (tmp.path() / to).string() + "': an entry of that name already exists");
  }
  TempDir tmp;
};

TEST_P(RenameNoReplace, MovesAFileToAFreeName) {
  tmp.write("a.request.yaml", "A");
  ASSERT_TRUE(rename("a.request.yaml", "b.request.yaml"));
  EXPECT_FALSE(fs::exists(tmp.path() / "a.request.yaml"));
  EXPECT_EQ(tmp.read("b.request.yaml"), "A");
}

TEST_P(RenameNoReplace, NeverReplacesAnExistingEntry) {
  tmp.write("a.request.yaml", "A");
  tmp.write("b.request.yaml", "B");
  fs::create_directories(tmp.path() / "empty");
  fs::create_directories(tmp.path() / "dir");
  tmp.write("dir/inside", "I");
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "dangling");

  expect_exists_error(rename("a.request.yaml", "b.request.yaml"), "a.request.yaml", "b.request.yaml");
  // An empty folder and a dangling link both count as taken names.
  expect_exists_error(rename("a.request.yaml", "empty"), "a.request.yaml", "empty");
  expect_exists_error(rename("a.request.yaml", "dangling"), "a.request.yaml", "dangling");
  // A plain rename would silently replace an empty folder with a folder.
  expect_exists_error(rename("dir", "empty"), "dir", "empty");
  // A folder cannot replace a file either.
  expect_exists_error(rename("dir", "b.request.yaml"), "dir", "b.request.yaml");

  EXPECT_EQ(tmp.read("a.request.yaml"), "A");
  EXPECT_EQ(tmp.read("b.request.yaml"), "B");
  EXPECT_EQ(tmp.read("dir/inside"), "I");
  EXPECT_TRUE(fs::is_empty(tmp.path() / "empty"));
  // The dangling link is still there as a link after the refusals.
  EXPECT_TRUE(fs::is_symlink(tmp.path() / "dangling"));
}

TEST_P(RenameNoReplace, MovesAFolderWithItsContent) {
  tmp.write("Auth/login.request.yaml", "L");
  fs::create_directories(tmp.path() / "Other");
  ASSERT_TRUE(rename("Auth", "Other/Auth"));
  EXPECT_FALSE(fs::exists(tmp.path() / "Auth"));
  EXPECT_EQ(tmp.read("Other/Auth/login.request.yaml"), "L");
}

TEST_P(RenameNoReplace, RenamesALinkNotItsTarget) {
  tmp.write("outside/target", "T");
  fs::create_directories(tmp.path() / "ws");
  fs::create_directory_symlink(tmp.path() / "outside", tmp.path() / "ws/link");
  // The link is moved as an entry: it keeps its target, the target's content is unchanged, and
  // nothing appears at ws/outside.
  ASSERT_TRUE(rename("ws/link", "ws/moved"));
  EXPECT_TRUE(fs::is_symlink(tmp.path() / "ws/moved"));
  EXPECT_EQ(fs::read_symlink(tmp.path() / "ws/moved"), tmp.path() / "outside");
  EXPECT_EQ(tmp.read("outside/target"), "T");
  EXPECT_FALSE(fs::exists(tmp.path() / "ws/outside"));
}

TEST_P(RenameNoReplace, ReportsOtherFailuresAtTheSource) {
  auto missing = rename("missing", "b");
  ASSERT_FALSE(missing);
  // A missing source gives ENOENT, reported at the source path.
  EXPECT_EQ(missing.error().os_errno(), ENOENT);
  EXPECT_EQ(missing.error().text(), "io error at '" + (tmp.path() / "missing").string() + "': No such file or directory");

  tmp.write("a/x", "X");
  // Moving a folder into its own child fails at the source, and nothing is created inside it.
  auto into_itself = rename("a", "a/b");
  ASSERT_FALSE(into_itself);
  EXPECT_EQ(into_itself.error().path(), (tmp.path() / "a").string());
  EXPECT_EQ(tmp.read("a/x"), "X");
  EXPECT_FALSE(fs::exists(tmp.path() / "a/b"));

  // A missing target parent gives ENOENT and leaves the source file in place.
  auto no_parent = rename("a/x", "nowhere/x");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().os_errno(), ENOENT);
  EXPECT_EQ(tmp.read("a/x"), "X");
}

// The name generator labels instance 0, the exclusive rename, "Exclusive" and instance 1, the
// fallback, "Fallback".
INSTANTIATE_TEST_SUITE_P(Both, RenameNoReplace,
                         ::testing::Values(&rename_no_replace, &detail::rename_no_replace_fallback),
                         [](const auto& info) { return info.index == 0 ? "Exclusive" : "Fallback"; });

}  // namespace
