/*
 * Keeps the user's acceptance of the terms in a TermsState shared between threads; it is loaded
 * once from a per-user JSON file and changed by record_terms_acceptance. Each accessor locks its
 * own mutex and returns a copy, so readers never see a value while it is being replaced. Recording
 * updates memory before writing the file, so the acceptance counts for this process even if the
 * write fails.
 */
#include "terms/terms.hpp"

#include <chrono>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "codec/codec.hpp"

namespace orvanel::terms {
namespace fs = std::filesystem;

std::optional<workspace::Acceptance> TermsState::acceptance() const {
  std::lock_guard lock(acceptance_mutex_);
  return acceptance_;
}

void TermsState::replace(workspace::Acceptance acceptance) {
  std::lock_guard lock(acceptance_mutex_);
  acceptance_ = std::move(acceptance);
}

std::optional<fs::path> TermsState::path() const {
  std::lock_guard lock(path_mutex_);
  return path_;
}

std::shared_ptr<TermsState> load_terms_acceptance(std::optional<fs::path> path) {
  std::optional<workspace::Acceptance> acceptance;
  if (path) {
    if (auto text = base::read_private_file(*path)) {
      if (auto parsed = codec::from_json<workspace::Acceptance>(*text)) acceptance = std::move(*parsed);
    }
  }
  // Held by shared_ptr because TermsState, with its mutexes, cannot be copied.
  return std::make_shared<TermsState>(std::move(path), std::move(acceptance));
}

bool is_terms_accepted(const TermsState& state) {
  auto held = state.acceptance();
  // An acceptance of any other version counts as not accepted.
  return held && held->version == kTermsVersion;
}

void record_terms_acceptance(TermsState& state) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
  // A clock reading before the epoch is stored as 0 instead of wrapping around in the unsigned
  // field.
  workspace::Acceptance acceptance{kTermsVersion, secs < 0 ? 0 : static_cast<std::uint64_t>(secs)};
  std::string text = codec::to_json_pretty(acceptance);
  state.replace(acceptance);
  auto path = state.path();
  // Without a path, or when the folder cannot be made, the acceptance stays in memory only.
  if (!path || !base::ensure_private_folder(path->parent_path())) return;
  (void)base::write_file(*path, text, 0600);
}

}  // namespace orvanel::terms
