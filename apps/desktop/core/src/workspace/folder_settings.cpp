/*
 * Maps settings keys to field ids, and reads and writes FolderSettings as YAML and JSON through
 * its codec description.
 */
#include "workspace/folder_settings.hpp"

namespace orvanel::workspace {

FolderSettingsField folder_settings_field_id(std::string_view key) {
  int i = describe(codec::Tag<FolderSettings>{}).find(key);
  // The key's index in the record becomes the enumerator, so FolderSettingsField must keep the
  // record's field order; a negative index gives Ignored.
  return i < 0 ? FolderSettingsField::Ignored : static_cast<FolderSettingsField>(i);
}

codec::Result<FolderSettings> parse_folder_settings_yaml(std::string_view text) {
  return codec::from_yaml<FolderSettings>(text);
}

std::string write_folder_settings_yaml(const FolderSettings& settings) { return codec::to_yaml(settings); }

std::string write_folder_settings_json(const FolderSettings& settings) { return codec::to_json(settings); }

}  // namespace orvanel::workspace
