// Importing a collection, API description or environment file.
#include <array>

#include "base/expected.hpp"
#include "commands/dispatch.hpp"
#include "commands/events.hpp"
#include "commands/support.hpp"
#include "import/import.hpp"

namespace orvanel::commands {
namespace {

// The import writes many files; it runs on a thread of its own so that no
// worker of the runtime waits on the disk.
void import_file_auto(Call c) {
  auto read = [&]() -> std::expected<std::array<std::string, 3>, std::string> {
    auto guard = TRY(c.state<workspace::WorkspaceGuard>("guard"));
    auto root = TRY(c.arg<std::string>("workspaceRoot"));
    auto target = TRY(c.arg<std::string>("targetDir"));
    auto file = TRY(c.arg<std::string>("filePath"));
    TRY(guarded(*guard, root));
    TRY(guarded(*guard, target));
    return std::array<std::string, 3>{std::move(root), std::move(target), std::move(file)};
  }();
  if (!read) return c.answer(std::unexpected(read.error()));
  c.runtime().run_blocking([c = std::move(c), args = std::move(*read)]() mutable {
    const auto& [root, target, file] = args;
    auto app = c.app();
    import::ProgressThrottle throttle(file, [app](const import::ImportProgress& p) {
      if (app) (void)emit_record(*app, "import:progress", p);  // a failed emit stops nothing
    });
    auto report = import::import_file(root, target, file, throttle.callback());
    if (!report) return c.answer(std::unexpected(report.error().text()));
    c.answer(answer_json(*report));
  });
}

const Command kCommands[] = {
    {"import_file_auto", Mode::Async, import_file_auto},
};

}  // namespace

std::span<const Command> import_commands() { return kCommands; }

}  // namespace orvanel::commands
