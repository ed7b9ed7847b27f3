#pragma once
// The saved examples of a request: "<stem>.examples.yaml" beside its file,
// redacted before they are written. The file exists only while it holds an
// example. Changes of one file are kept apart inside the process by its path lock.
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "store/error.hpp"
#include "workspace/records.hpp"

namespace orvanel::store {

// Every example in file order; no file: the empty list.
std::expected<std::vector<workspace::Example>, StoreError> load_examples(const std::filesystem::path& request_path);
// The short list (id, name and status of each), read like `load_examples`.
std::expected<std::vector<workspace::ExampleMeta>, StoreError> load_example_metas(
    const std::filesystem::path& request_path);
// Replaces the whole file; an empty list removes it.
std::expected<void, StoreError> write_examples(const std::filesystem::path& request_path,
                                               const std::vector<workspace::Example>& examples);
// Appends the redacted example.
std::expected<void, StoreError> save_example_entry(const std::filesystem::path& request_path,
                                                   const workspace::Example& example);
// Renames the first example with this id.
std::expected<void, StoreError> rename_example_entry(const std::filesystem::path& request_path, std::string_view id,
                                                     std::string_view new_name);
// Removes every example with this id.
std::expected<void, StoreError> delete_example_entry(const std::filesystem::path& request_path, std::string_view id);
// Moves the examples file along with its request file (replacing a file of the
// new name); nothing happens when there is none or its path stays.
std::expected<void, StoreError> move_examples_file(const std::filesystem::path& old_request_path,
                                                   const std::filesystem::path& new_request_path);

}  // namespace orvanel::store
