#pragma once
// Acceptance of the terms of use: the version the user accepted, kept per user
// in "terms-acceptance.json" and held in memory as the managed state TermsState.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "workspace/user_files.hpp"

namespace orvanel::terms {

// The version of the current terms.
inline constexpr const char* kTermsVersion = "2026-10-03";
inline constexpr const char* kTermsFile = "terms-acceptance.json";

class TermsState {
 public:
  TermsState(std::optional<std::filesystem::path> path, std::optional<workspace::Acceptance> acceptance)
      : acceptance_(std::move(acceptance)), path_(std::move(path)) {}
  TermsState(const TermsState&) = delete;
  TermsState& operator=(const TermsState&) = delete;

  std::optional<workspace::Acceptance> acceptance() const;
  void replace(workspace::Acceptance acceptance);
  std::optional<std::filesystem::path> path() const;

 private:
  mutable std::mutex acceptance_mutex_;
  std::optional<workspace::Acceptance> acceptance_;
  mutable std::mutex path_mutex_;
  std::optional<std::filesystem::path> path_;
};

// Reads the acceptance at `path`; a missing or malformed file gives none. Without
// a path (the per-user folder cannot be found) the state lives in memory only.
std::shared_ptr<TermsState> load_terms_acceptance(std::optional<std::filesystem::path> path);

// True when the held acceptance has exactly the current version.
bool is_terms_accepted(const TermsState& state);

// Holds an acceptance of the current version made now (0 before 1970) for the
// rest of the process, then writes it (pretty JSON, in place, the folder created
// first); a failed write is not reported.
void record_terms_acceptance(TermsState& state);

}  // namespace orvanel::terms
