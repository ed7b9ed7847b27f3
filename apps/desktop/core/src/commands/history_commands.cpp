// Examples saved beside a request and the run history of the workspace.
#include "base/expected.hpp"
#include "commands/support.hpp"
#include "store/examples.hpp"
#include "store/history.hpp"
#include "workspace/examples.hpp"
#include "workspace/history.hpp"

namespace orvanel::commands {
namespace {

using workspace::WorkspaceGuard;


// Every command here reads the guard state and its arguments first, then passes the path through
// guarded before touching the store. A path the guard refuses gets an error, and nothing is read
// or written.
Answer load_examples(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto path = TRY(c.arg<std::string>("path"));
  TRY(guarded(*guard, path));
  // as_text turns a store failure into the answer's error text. On success the loaded examples are
  // answered as JSON.
  return answer_json(TRY(as_text(store::load_examples(path))));
}

Answer load_example_metas(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto path = TRY(c.arg<std::string>("path"));
  TRY(guarded(*guard, path));
  return answer_json(TRY(as_text(store::load_example_metas(path))));
}

// The example is parsed before the guard check, so a malformed example fails with its argument
// error even when the path would also be refused.
Answer save_example(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto path = TRY(c.arg<std::string>("path"));
  auto example = TRY(c.arg<workspace::Example>("example"));
  TRY(guarded(*guard, path));
  TRY(as_text(store::save_example_entry(path, example)));
  return answer_json(unit);
}

// The entry is picked by id and given newName. A store failure comes back as text, and success
// answers unit.
Answer rename_example(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto path = TRY(c.arg<std::string>("path"));
  auto id = TRY(c.arg<std::string>("id"));
  auto new_name = TRY(c.arg<std::string>("newName"));
  TRY(guarded(*guard, path));
  TRY(as_text(store::rename_example_entry(path, id, new_name)));
  return answer_json(unit);
}

Answer delete_example(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto path = TRY(c.arg<std::string>("path"));
  auto id = TRY(c.arg<std::string>("id"));
  TRY(guarded(*guard, path));
  TRY(as_text(store::delete_example_entry(path, id)));
  return answer_json(unit);
}

// History is checked against workspaceRoot rather than a request path. limit is passed to
// load_history as it was read, an unsigned 64-bit count.
Answer load_history(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto root = TRY(c.arg<std::string>("workspaceRoot"));
  auto limit = TRY(c.arg<std::uint64_t>("limit"));
  TRY(guarded(*guard, root));
  return answer_json(TRY(as_text(store::load_history(root, limit))));
}

Answer append_history(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto root = TRY(c.arg<std::string>("workspaceRoot"));
  auto entry = TRY(c.arg<workspace::HistoryEntry>("entry"));
  TRY(guarded(*guard, root));
  TRY(as_text(store::append_history_entry(root, entry)));
  return answer_json(unit);
}

// ts and url are both handed to delete_history_lines, which picks the lines to drop.
Answer delete_history_entry(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto root = TRY(c.arg<std::string>("workspaceRoot"));
  auto ts = TRY(c.arg<std::uint64_t>("ts"));
  auto url = TRY(c.arg<std::string>("url"));
  TRY(guarded(*guard, root));
  TRY(as_text(store::delete_history_lines(root, ts, url)));
  return answer_json(unit);
}

// Only the root is checked before the whole history is cleared.
Answer clear_history(Call& c) {
  auto guard = TRY(c.state<WorkspaceGuard>("guard"));
  auto root = TRY(c.arg<std::string>("workspaceRoot"));
  TRY(guarded(*guard, root));
  TRY(as_text(store::clear_history(root)));
  return answer_json(unit);
}

// All nine entries are Async and wrapped with returning<>, since each handler returns its Answer
// directly.
const Command kCommands[] = {
    {"load_examples", Mode::Async, returning<load_examples>},
    {"load_example_metas", Mode::Async, returning<load_example_metas>},
    {"save_example", Mode::Async, returning<save_example>},
    {"rename_example", Mode::Async, returning<rename_example>},
    {"delete_example", Mode::Async, returning<delete_example>},
    {"load_history", Mode::Async, returning<load_history>},
    {"append_history", Mode::Async, returning<append_history>},
    {"delete_history_entry", Mode::Async, returning<delete_history_entry>},
    {"clear_history", Mode::Async, returning<clear_history>},
};

}  // namespace

std::span<const Command> history_commands() { return kCommands; }

}  // namespace orvanel::commands
