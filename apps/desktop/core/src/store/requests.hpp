#pragma once
// Request files: "<slug>.request.yaml" holding one StoredRequest. Every save
// names the file after the request's name, so a rename is a save; the order
// list entry, the examples file and the vault entries follow the file.
//
// Name choice and writing happen under the folder's path lock; a new file
// never replaces one that another process made meanwhile under the name
// chosen: it takes the next free name.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "secrets/secrets.hpp"
#include "store/error.hpp"
#include "workspace/records.hpp"

namespace orvanel::store {

// A new request: fresh id, protocol "http", method "GET", no auth, nothing else.
workspace::StoredRequest new_stored_request(std::string_view name);

// A new request of that name and protocol in `folder`, under the first free
// file name; the path written.
std::expected<std::string, StoreError> create_stored_request(const std::filesystem::path& folder,
                                                             std::string_view name, std::string_view protocol,
                                                             secrets::Secrets& vault = secrets::process_secrets());

// A new file for `request` in `folder` under the first free file name its
// name gives: never over an existing file, whichever process wrote it (a name
// taken meanwhile moves it on to the next free one). Secret values go to the
// vault. The path written.
std::expected<std::string, StoreError> create_request_file(const std::filesystem::path& folder,
                                                           const workspace::StoredRequest& request,
                                                           secrets::Secrets& vault = secrets::process_secrets());

std::expected<workspace::StoredRequest, StoreError> load_request(const std::filesystem::path& path);

// Saves `request`, loaded from `path` (or to be created there): secrets go to
// the vault, the file moves when the name gives another file name (created
// without replacing anything, as create_request_file does), and vault entries
// the previous version used and this one does not are deleted. When nothing is
// at `path`, the file is created as create_request_file creates it. Returns
// the path written.
std::expected<std::string, StoreError> save_stored_request(const std::filesystem::path& path,
                                                           const workspace::StoredRequest& request,
                                                           secrets::Secrets& vault = secrets::process_secrets());

std::expected<std::string, StoreError> rename_stored_request(const std::filesystem::path& path,
                                                             std::string_view new_name,
                                                             secrets::Secrets& vault = secrets::process_secrets());

// A copy named "{} copy" with a new id, vault entries and examples of its own,
// placed right after the source in the order list.
std::expected<std::string, StoreError> clone_request(const std::filesystem::path& path,
                                                     secrets::Secrets& vault = secrets::process_secrets());

}  // namespace orvanel::store
