/*
 * Exposes the host certificate rules to the interface through two synchronous commands: one
 * answers the certs layer's current rules as JSON, the other replaces them from the "certs"
 * argument and answers null once the write succeeds.
 */
#include "base/expected.hpp"
#include "certs/certs.hpp"
#include "commands/dispatch.hpp"
#include "commands/support.hpp"

namespace orvanel::commands {
namespace {

Answer get_host_certs(Call&) { return answer_json(certs::get_host_certs()); }

Answer set_host_certs(Call& c) {
  // The whole rule set is parsed from one argument, so a malformed record is rejected before
  // anything is written.
  auto rules = TRY(c.arg<workspace::HostCerts>("certs"));
  TRY(as_text(certs::set_host_certs(std::move(rules))));
  return answer_json(unit);
}

const Command kCommands[] = {
    {"get_host_certs", Mode::Sync, returning<get_host_certs>},
    {"set_host_certs", Mode::Sync, returning<set_host_certs>},
};

}  // namespace

std::span<const Command> certs_commands() { return kCommands; }

}  // namespace orvanel::commands
