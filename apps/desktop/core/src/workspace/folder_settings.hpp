#pragma once
// A folder's "settings.yaml": what the requests below the folder inherit.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "workspace/auth.hpp"
#include "workspace/key_value.hpp"
#include "workspace/variable.hpp"

namespace orvanel::workspace {

// The default value (no variables, "auth" inherit, no headers, empty scripts,
// no overrides) is also what a missing or unreadable file stands for.
struct FolderSettings {
  std::vector<Variable> variables;
  Auth auth{Auth::Inherit{}};
  std::vector<KeyValue> headers;
  std::string pre_script;
  std::string post_script;
  // Absent: the folder sets nothing and the setting comes from further out.
  std::optional<uint64_t> timeout_ms;
  std::optional<bool> follow_redirects;
  std::optional<uint32_t> max_redirects;
  bool operator==(const FolderSettings&) const = default;
};

inline const codec::Record& describe(codec::Tag<FolderSettings>) {
  using T = FolderSettings;
  static const codec::Record r = codec::record<T>(
      "FolderSettings",
      codec::field<&T::variables>("variables"),
      codec::field<&T::auth>("auth"),
      codec::field<&T::headers>("headers"),
      codec::field<&T::pre_script>("preScript"),
      codec::field<&T::post_script>("postScript"),
      codec::field<&T::timeout_ms>("timeoutMs").omit_empty().positional_defaulted(),
      codec::field<&T::follow_redirects>("followRedirects").omit_empty().positional_defaulted(),
      codec::field<&T::max_redirects>("maxRedirects").omit_empty().positional_defaulted());
  return r;
}

enum class FolderSettingsField : uint8_t {
  Variables, Auth, Headers, PreScript, PostScript, TimeoutMs, FollowRedirects, MaxRedirects,
  Ignored,
};

// Exact, case-sensitive key matcher; any other key is ignored.
FolderSettingsField folder_settings_field_id(std::string_view key);

// The whole text of a "settings.yaml"; a blank document gives the defaults.
codec::Result<FolderSettings> parse_folder_settings_yaml(std::string_view text);
// The five unconditional keys, then each override only when present.
std::string write_folder_settings_yaml(const FolderSettings& settings);
std::string write_folder_settings_json(const FolderSettings& settings);

}  // namespace orvanel::workspace
