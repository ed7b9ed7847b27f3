// The repository status from git's porcelain v2 output.
#include <charconv>

#include "base/expected.hpp"
#include "store/git.hpp"
#include "vars/template.hpp"

namespace orvanel::store {
namespace fs = std::filesystem;
using workspace::GitChangeKind;
using workspace::GitStatus;
using workspace::GitStatusEntry;

namespace {

// `text` split at single spaces into at most `n` pieces, the last holding the
// rest; fewer when the text has fewer spaces.
std::vector<std::string_view> split_n(std::string_view text, size_t n) {
  // Traced with n = 3: "a b c d" gives "a", "b", "c d", and "a" gives just "a". An empty text
  // still yields one empty piece.
  std::vector<std::string_view> pieces;
  while (pieces.size() + 1 < n) {
    size_t sp = text.find(' ');
    if (sp == std::string_view::npos) break;
    pieces.push_back(text.substr(0, sp));
    text.remove_prefix(sp + 1);
  }
  pieces.push_back(text);
  return pieces;
}

uint32_t read_u32(std::string_view digits) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Empty digits, any non-digit, trailing characters or a value past uint32_t all read as 0.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
  return value;
}

// X is the index status and Y the work-tree status. Added in the index is checked first, so "AD"
// is Added, "MD" is Deleted and ".M" is Modified.
GitChangeKind ordinary_kind(std::string_view xy) {
  const char x = xy.empty() ? ' ' : xy[0];
  const char y = xy.size() >= 2 ? xy[1] : ' ';
  if (x == 'A') return GitChangeKind::Added;
  if (x == 'D' || y == 'D') return GitChangeKind::Deleted;
  return GitChangeKind::Modified;
}

void read_header(std::string_view rec, GitStatus& status) {
  constexpr std::string_view kHead = "# branch.head ";
  constexpr std::string_view kUpstream = "# branch.upstream ";
  constexpr std::string_view kAb = "# branch.ab ";
  if (rec.starts_with(kHead)) {
    std::string_view name = rec.substr(kHead.size());
    // A detached HEAD leaves branch unset.
    if (name != "(detached)") status.branch = std::string(name);
  } else if (rec.starts_with(kUpstream)) {
    status.upstream = std::string(rec.substr(kUpstream.size()));
  } else if (rec.starts_with(kAb)) {
    // Traced: "+3 -1" sets ahead to 3 and behind to 1. Tokens with any other first character are
    // skipped.
    std::string_view rest = rec.substr(kAb.size());
    while (!rest.empty()) {
      size_t start = rest.find_first_not_of(" \t\r\n\f\v");
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      size_t end = rest.find_first_of(" \t\r\n\f\v");
      std::string_view token = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
      if (token.starts_with('+')) status.ahead = read_u32(token.substr(1));
      else if (token.starts_with('-')) status.behind = read_u32(token.substr(1));
    }
  }
}

}  // namespace

GitStatus parse_git_status(std::string_view output) {
  const std::string text = git_text(output);
  // With -z, git ends each record with NUL and leaves paths unquoted, so a path may hold spaces.
  const std::vector<std::string_view> records = nul_records(text);

  GitStatus status;
  for (size_t i = 0; i < records.size(); ++i) {
    std::string_view rec = records[i];
    // Records too short to carry a type and a space are skipped.
    if (rec.size() <= 1) continue;
    const std::string_view head = rec.substr(0, 2);
    const std::string_view body = rec.substr(2);
    if (head == "# ") {
      read_header(rec, status);
    } else if (head == "1 ") {
      // The eight pieces are XY, the submodule state, three modes, two hashes and then the path,
      // which split_n keeps whole even when it holds spaces.
      auto pieces = split_n(body, 8);
      if (pieces.size() < 8) continue;
      status.entries.push_back(GitStatusEntry{std::string(pieces[7]), ordinary_kind(pieces[0])});
    } else if (head == "2 ") {
      ++i;  // the path before the rename or copy, never an entry of its own
      // Of the nine pieces, the eighth is the rename or copy score and the ninth the new path. The
      // index has already moved past the old path even when this record turns out malformed.
      auto pieces = split_n(body, 9);
      if (pieces.size() < 9) continue;
      status.entries.push_back(GitStatusEntry{std::string(pieces[8]), GitChangeKind::Renamed});
    } else if (head == "u ") {
      // The ten pieces are XY, the submodule state, four modes, three stage hashes and then the
      // path. Any unmerged entry marks the status as having conflicts.
      auto pieces = split_n(body, 10);
      if (pieces.size() < 10) continue;
      status.entries.push_back(GitStatusEntry{std::string(pieces[9]), GitChangeKind::Conflicted});
      status.has_conflicts = true;
    } else if (head == "? ") {
      // Ignored entries ("! ") and record types not handled here add no entry.
      status.entries.push_back(GitStatusEntry{std::string(body), GitChangeKind::Untracked});
    }
  }
  return status;
}

std::expected<GitStatus, GitError> git_status(const GitRunner& git) {
  auto out = TRY(git.run({"status", "--porcelain=v2", "--branch", "--untracked-files=all", "-z"}));
  GitStatus status = parse_git_status(out);
  // An upstream proves there is a remote. Otherwise any output from git remote counts as one, and
  // a failing run counts as none.
  if (status.upstream) {
    status.has_remote = true;
  } else {
    auto remotes = git.run({"remote"});
    status.has_remote = remotes && !remotes->empty();
  }
  return status;
}

std::expected<GitStatus, GitError> git_status(const fs::path& root) { return git_status(TRY(GitRunner::open(root))); }

}  // namespace orvanel::store
