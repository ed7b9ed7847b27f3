// The fixed command table: every family's entries, sorted by name once.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "commands/dispatch.hpp"

namespace orvanel::commands {

// The first expansion of families.inc declares each family function, so assemble can call it.
#define ORVANEL_COMMAND_FAMILY(family) std::span<const Command> family();
#include "commands/families.inc"
#undef ORVANEL_COMMAND_FAMILY

namespace {
std::vector<Command> assemble() {
  std::vector<Command> table;
// The second expansion appends every family's entries in list order.
#define ORVANEL_COMMAND_FAMILY(family) \
  for (const Command& c : family()) table.push_back(c);
#include "commands/families.inc"
#undef ORVANEL_COMMAND_FAMILY
  // After sorting by name, any duplicate names sit next to each other, so one pass over neighbours
  // finds them.
  std::sort(table.begin(), table.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
  for (std::size_t i = 1; i < table.size(); ++i) {
    if (table[i - 1].name == table[i].name) {
      std::fprintf(stderr, "command %.*s is in the table twice\n", static_cast<int>(table[i].name.size()),
                   table[i].name.data());
      // A duplicate name stops the process on first use of the table.
      std::abort();
    }
  }
  return table;
}
}  // namespace

std::span<const Command> command_table() {
  // The function-local static is assembled once, and the returned span stays valid.
  static const std::vector<Command> table = assemble();
  return table;
}

}  // namespace orvanel::commands
