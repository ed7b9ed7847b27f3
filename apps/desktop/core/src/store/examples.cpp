/*
 * Reads and rewrites the examples file kept beside a request. Each public call resolves that file,
 * checks it leads inside the request's folder, and holds the file's path lock for the whole
 * read-change-write. Edits load the full list, change it in memory, and write it back through
 * write_list. write_list deletes the file when the list ends up empty, so an examples file exists
 * only while it holds something. Moving takes the locks of both the old and the new path together
 * before renaming.
 */
#include "store/examples.hpp"

#include <exception>

#include "base/expected.hpp"
#include "codec/codec.hpp"
#include "store/files.hpp"
#include "store/layout.hpp"
#include "store/own_files.hpp"
#include "store/path_lock.hpp"
#include "store/probe.hpp"
#include "vars/redact_records.hpp"

namespace orvanel::store {
namespace fs = std::filesystem;
using workspace::Example;
using workspace::ExampleMeta;

namespace {

// The examples file of a request, where it leads inside the workspace.
std::expected<fs::path, StoreError> own_examples_file(const fs::path& request_path) {
  // The request's own folder serves as the root, so an examples path leading out of that folder is
  // refused.
  return check_own_file(parent_or_current(request_path), examples_file_path(request_path));
}

// The examples of a file whole (`ExamplesFile`) or in the short form
// (`ExamplesFileMeta`); no file: the empty list.
template <class File>
std::expected<decltype(File::examples), StoreError> read_list(const fs::path& file) {
  // A missing file reads as the empty list, so loading before the first save is not an error.
  if (!exists_following(file)) return decltype(File::examples){};
  auto text = read_text_file(file);
  if (!text) return std::unexpected(text.error());
  auto parsed = codec::from_yaml<File>(*text);
  // The parser's text is wrapped with the file's path, which makes it a YamlParse error.
  if (!parsed) return std::unexpected(StoreError::yaml_parse(file, parsed.error().text()));
  return std::move(parsed->examples);
}

std::expected<std::vector<Example>, StoreError> read_examples(const fs::path& file) {
  return read_list<workspace::ExamplesFile>(file);
}

std::expected<void, StoreError> write_list(const fs::path& file, const std::vector<Example>& examples) {
  if (examples.empty()) {
    // An empty list with no file on disk is a no-op rather than a failed remove.
    if (!exists_following(file)) return {};
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) return std::unexpected(StoreError::io(file, ec));
    return {};
  }
  // The cached entry is dropped before the write, so nothing cached for the old content outlives
  // it.
  forget_cached_entry(file);
  if (auto r = create_parent_folders(file); !r) return r;
  std::string text;
  try {
    // to_yaml may throw; the exception becomes a YamlSerialize error instead of escaping the
    // store.
    text = codec::to_yaml(workspace::ExamplesFile{examples});
  } catch (const std::exception& e) {
    return std::unexpected(StoreError::yaml_serialize(e.what()));
  }
  return write_text_file(file, text);
}

}  // namespace

std::expected<std::vector<Example>, StoreError> load_examples(const fs::path& request_path) {
  const fs::path file = TRY(own_examples_file(request_path));
  auto lock = TRY(lock_path(file));
  return read_examples(file);
}

std::expected<std::vector<ExampleMeta>, StoreError> load_example_metas(const fs::path& request_path) {
  const fs::path file = TRY(own_examples_file(request_path));
  auto lock = TRY(lock_path(file));
  return read_list<workspace::ExamplesFileMeta>(file);
}

std::expected<void, StoreError> write_examples(const fs::path& request_path, const std::vector<Example>& examples) {
  const fs::path file = TRY(own_examples_file(request_path));
  auto lock = TRY(lock_path(file));
  return write_list(file, examples);
}

std::expected<void, StoreError> save_example_entry(const fs::path& request_path, const Example& example) {
  const fs::path file = TRY(own_examples_file(request_path));
  auto lock = TRY(lock_path(file));
  auto list = read_examples(file);
  if (!list) return std::unexpected(list.error());
  // Only the new example is redacted; entries already in the file are written back as they were
  // read.
  list->push_back(vars::redact_example(example));
  return write_list(file, *list);
}

std::expected<void, StoreError> rename_example_entry(const fs::path& request_path, std::string_view id,
                                                     std::string_view new_name) {
  const fs::path file = TRY(own_examples_file(request_path));
  auto lock = TRY(lock_path(file));
  auto list = read_examples(file);
  if (!list) return std::unexpected(list.error());
  for (auto& e : *list) {
    // The loop stops at the first match, so later examples with the same id keep their names.
    if (e.id == id) {
      e.name = std::string(new_name);
      break;
    }
  }
  return write_list(file, *list);
}

std::expected<void, StoreError> delete_example_entry(const fs::path& request_path, std::string_view id) {
  const fs::path file = TRY(own_examples_file(request_path));
  auto lock = TRY(lock_path(file));
  auto list = read_examples(file);
  if (!list) return std::unexpected(list.error());
  // With no match, the file is rewritten unchanged. Removing the last example deletes the file.
  std::erase_if(*list, [&](const Example& e) { return e.id == id; });
  return write_list(file, *list);
}

std::expected<void, StoreError> move_examples_file(const fs::path& old_request_path,
                                                   const fs::path& new_request_path) {
  const fs::path from = examples_file_path(old_request_path);
  const fs::path to = examples_file_path(new_request_path);
  // The paths are compared as written, so two spellings of one file still go on to the rename.
  if (from == to) return {};
  // Both locks are taken in one call before anything is checked on disk.
  auto locks = TRY(path_locks().lock_all({from, to}));
  if (!exists_following(from)) return {};
  std::error_code ec;
  // On POSIX, rename replaces an existing file at `to`.
  fs::rename(from, to, ec);
  if (ec) return std::unexpected(StoreError::io(from, ec));
  return {};
}

}  // namespace orvanel::store
