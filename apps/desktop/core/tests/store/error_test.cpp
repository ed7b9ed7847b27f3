/*
 * Checks how StoreError builds its text for each kind, keeps the OS error number and path for IO
 * errors, and replaces invalid UTF-8 in paths so the text stays valid. It also checks that
 * workspace guard refusals come back unchanged through the TRY macro, and drives is_valid_utf8 and
 * lossy_utf8 over a table of byte strings.
 */
#include "store/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/expected.hpp"
#include "store/text.hpp"

using namespace orvanel;
using store::StoreError;

namespace {

TEST(StoreError, TextsOfEveryKind) {
  struct Case {
    StoreError error;
    StoreError::Kind kind;
    std::string text;
  };
  // Most kinds add a fixed prefix to the given text; Message and Secrets pass it through as is,
  // and NoWorkspace and OutsideWorkspace take no text and always give a fixed phrase.
  const std::vector<Case> cases = {
      {StoreError::io("/ws/a.request.yaml", "No such file or directory"), StoreError::Kind::Io,
       "io error at '/ws/a.request.yaml': No such file or directory"},
      {StoreError::yaml_parse("/ws/b.request.yaml", "line 2: bad indentation"), StoreError::Kind::YamlParse,
       "failed to parse YAML at '/ws/b.request.yaml': line 2: bad indentation"},
      {StoreError::yaml_serialize("invalid scalar"), StoreError::Kind::YamlSerialize,
       "failed to serialize YAML: invalid scalar"},
      {StoreError::not_a_workspace("some/folder"), StoreError::Kind::NotAWorkspace,
       "not a Orvanel workspace (no orvanel.workspace.yaml): some/folder"},
      {StoreError::message("cannot move a folder into itself"), StoreError::Kind::Message,
       "cannot move a folder into itself"},
      {StoreError::no_workspace(), StoreError::Kind::NoWorkspace, "no workspace is open"},
      {StoreError::outside_workspace(), StoreError::Kind::OutsideWorkspace, "path is outside the open workspace"},
      {StoreError::secrets("keychain error: locked"), StoreError::Kind::Secrets, "keychain error: locked"},
      {StoreError::json("unexpected end of input"), StoreError::Kind::Json, "json error: unexpected end of input"},
      {StoreError::audit("cannot list /ws/x"), StoreError::Kind::Audit, "variable audit scan error: cannot list /ws/x"},
  };
  for (const auto& c : cases) {
    // Streaming the expected text names the failing case in the output.
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.text(), c.text);
  }
}

TEST(StoreError, IoKeepsTheSystemCode) {
  // Built from a std::error_code, the error keeps the errno for os_errno and takes its message
  // from the system text.
  auto e = StoreError::io("/ws/x", std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(e.os_errno(), ENOENT);
  EXPECT_EQ(e.text(), "io error at '/ws/x': No such file or directory");
  // io_errno takes a raw errno and also keeps the path for path().
  auto f = StoreError::io_errno("/ws/y", EEXIST);
  EXPECT_EQ(f.os_errno(), EEXIST);
  EXPECT_EQ(f.text(), "io error at '/ws/y': File exists");
  EXPECT_EQ(f.path(), "/ws/y");
}

TEST(StoreError, PathsThatAreNotUtf8AreShownWithReplacementCharacters) {
  // std::string is used so the invalid bytes go in as they are; each of the two becomes one
  // three-byte replacement character in the text.
  auto e = StoreError::io(std::string("/ws/a\xff\xfe.request.yaml"), "Permission denied");
  EXPECT_EQ(e.text(), "io error at '/ws/a\xEF\xBF\xBD\xEF\xBF\xBD.request.yaml': Permission denied");
  EXPECT_TRUE(store::is_valid_utf8(e.text()));
}

// Wraps check_workspace_path with TRY, so the test sees what a caller using TRY gets: the
// confirmed path on success, the guard's StoreError otherwise.
std::expected<std::string, StoreError> checked(const workspace::WorkspaceGuard& guard, std::string_view p) {
  auto confirmed = TRY(workspace::check_workspace_path(guard, p));
  return confirmed;
}

TEST(StoreError, GuardRefusalsPassThroughTry) {
  // A default guard has no root, so any path is refused with NoWorkspace.
  workspace::WorkspaceGuard guard;
  auto none = checked(guard, "/anything");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), StoreError::Kind::NoWorkspace);
  EXPECT_EQ(none.error().text(), "no workspace is open");

  // With the root set, a relative path is refused as outside the workspace rather than resolved
  // against it.
  workspace::set_workspace_root(guard, "/");
  auto relative = checked(guard, "x.request.yaml");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().kind(), StoreError::Kind::OutsideWorkspace);
  EXPECT_EQ(relative.error().text(), "path is outside the open workspace");
}

TEST(Utf8, ValidityAndLossyText) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  // The number of replacement characters differs per case: two for the overlong form, three for
  // the surrogate, one for the cut-short sequence; the embedded NUL is valid and kept, which needs
  // the length-taking std::string constructor.
  const std::vector<Case> cases = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"Stra\xC3\x9F" "e \xE6\x97\xA5 \xF0\x9F\x98\x80", true, "Stra\xC3\x9F" "e \xE6\x97\xA5 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", false, "a\xEF\xBF\xBD" "b"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong "/"
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xE6\x97", false, "\xEF\xBF\xBD"},                      // cut short
      {std::string("a\0b", 3), true, std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store::is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(store::lossy_utf8(c.bytes), c.lossy) << c.bytes;
  }
}

}  // namespace
