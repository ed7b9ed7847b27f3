#include "store/scan.hpp"

#include <dirent.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>

#include "base/expected.hpp"
#include "codec/codec.hpp"
#include "store/layout.hpp"
#include "store/own_files.hpp"
#include "store/scan_cache.hpp"
#include "store/secret_refs.hpp"
#include "store/text.hpp"

namespace orvanel::store {

namespace fs = std::filesystem;
namespace ws = orvanel::workspace;
namespace sc = orvanel::workspace::scan_cache;

namespace {


FileStamp stamp_of(const struct stat& st) {
  return FileStamp{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)};
}

// The canonical form of `path` (links resolved), if it can be found.
std::optional<fs::path> canonical_of(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

// Whether following the link at `path` stays inside the workspace. A target
// that cannot be resolved is judged by what would be resolved of it: nothing
// outside is ever read through it.
bool link_stays_inside(const ScanContext& ctx, const fs::path& path) {
  return leads_inside(ctx.canonical_root, path);
}

// Finds a name in a sorted listing.
const ListedEntry* find_listed(const std::vector<ListedEntry>& listing, std::string_view name) {
  auto it = std::lower_bound(listing.begin(), listing.end(), name,
                             [](const ListedEntry& e, std::string_view n) { return name_bytes_less(e.name, n); });
  if (it == listing.end() || it->name != name) return nullptr;
  return &*it;
}

// The last component of the root as a folder name (empty when there is none
// or it is not valid UTF-8).
std::string root_folder_name(const fs::path& root) {
  std::string name;
  if (!last_component(root, name) || !is_valid_utf8(name)) return {};
  return name;
}

// Roots whose per-user scan cache was loaded in this process, with the count of
// request files the cache held or the tree held when last saved.
struct LoadedRoots {
  std::mutex mutex;
  std::unordered_map<std::string, size_t> counts;
};
LoadedRoots& loaded_roots() {
  static LoadedRoots roots;
  return roots;
}

// The scan's two views of a request file (meta, then secrets) read in one pass.
// Used only when it reads: both views then read the same values. When it
// fails, each view is read on its own, as the scan's rules say.
struct RequestScanView {
  std::string id;
  std::string name;
  std::string protocol = "http";
  std::string method;
  std::vector<ws::Variable> variables;
  ws::Auth auth;
  ws::TlsConfig tls;
};

const codec::Record& describe(codec::Tag<RequestScanView>) {
  using T = RequestScanView;
  static const codec::Record r = codec::record<T>(
      "RequestMeta",
      codec::field<&T::id>("id").required(),
      codec::field<&T::name>("name").required(),
      codec::field<&T::protocol>("protocol"),
      codec::field<&T::method>("method").required(),
      codec::field<&T::variables>("variables"),
      codec::field<&T::auth>("auth"),
      codec::field<&T::tls>("tls"));
  return r;
}

// True when the document's root is plainly a block mapping (its first
// significant line starts a key), so that the one-pass view cannot be fooled
// by the positional (sequence) form, tags, anchors or directives.
bool plain_mapping_document(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t eol = text.find('\n', i);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(i, eol - i);
    size_t k = line.find_first_not_of(" \t\r");
    if (k != std::string_view::npos && line[k] != '#') {
      if (k != 0) return false;
      char c = line[0];
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    i = eol + 1;
  }
  return false;
}

// What a request file yields for the tree: its meta (errors are the open's
// failure) and its labelled secret references (a failure there is ignored).
std::expected<CachedRequest, StoreError> parse_request_text(const fs::path& path, std::string_view text) {
  CachedRequest out;
  if (plain_mapping_document(text)) {
    if (auto both = codec::from_yaml<RequestScanView>(text)) {
      out.meta = ws::RequestMeta{std::move(both->id), std::move(both->name), std::move(both->protocol),
                                 std::move(both->method)};
      collect_missing_secret_refs(out.meta.name, both->variables, both->auth, &both->tls, out.refs);
      return out;
    }
  }
  auto meta = parse_yaml_text<ws::RequestMeta>(path, text);
  if (!meta) return std::unexpected(std::move(meta).error());
  out.meta = std::move(*meta);
  if (auto secrets = ws::read_request_secrets_yaml(text))
    collect_missing_secret_refs(out.meta.name, secrets->variables, secrets->auth, &secrets->tls, out.refs);
  return out;
}

// Deep trees: every kStackHop levels the scan goes on on a fresh thread with a
// stack of its own, so that no thread's stack holds more than that many
// nested folder scans, however deep the folders go.
constexpr size_t kStackHop = 128;
constexpr size_t kHopStackBytes = 16u << 20;

struct HopJob {
  std::function<void()> work;
};

void* run_hop(void* arg) {
  static_cast<HopJob*>(arg)->work();
  return nullptr;
}

void on_fresh_stack(std::function<void()> work) {
  HopJob job{std::move(work)};
  pthread_attr_t attr;
  pthread_t thread;
  bool started = false;
  if (pthread_attr_init(&attr) == 0) {
    if (pthread_attr_setstacksize(&attr, kHopStackBytes) == 0)
      started = pthread_create(&thread, &attr, &run_hop, &job) == 0;
    pthread_attr_destroy(&attr);
  }
  if (started) {
    pthread_join(thread, nullptr);
  } else {
    job.work();  // no thread to be had: carry on here
  }
}

// Folders with fewer entries to scan than this are scanned on the calling thread.
constexpr size_t kParallelMinEntries = 16;

// Whether a listed file entry is one the scan reads: a regular file, or a link
// to one. Dangling links, FIFOs, devices and sockets are left out of the tree.
bool readable_file_entry(const ListedEntry& e) { return e.target_ok && e.is_regular; }

// A read that failed because the entry went away after it was listed.
bool vanished(const StoreError& e) { return e.kind() == StoreError::Kind::Io && e.os_errno() == ENOENT; }

// The text of `folder / name` for a name of one component: a separator goes
// between them unless the folder is empty or already ends in one.
std::string joined_path_text(const fs::path& folder, std::string_view name) {
  const std::string& f = folder.native();
  std::string out;
  out.reserve(f.size() + 1 + name.size());
  out.append(f);
  if (!f.empty() && f.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// Whether a listed entry that is a link may be followed.
bool may_follow(const ScanContext& ctx, const fs::path& folder, const ListedEntry& e) {
  return !e.is_link || link_stays_inside(ctx, folder / e.name);
}

}  // namespace

bool FolderChain::contains(uint64_t d, uint64_t i) const {
  for (const FolderChain* c = this; c; c = c->parent)
    if (c->dev == d && c->ino == i) return true;
  return false;
}

std::expected<std::vector<ListedEntry>, StoreError> list_dir_sorted(const fs::path& folder) {
  int dfd;
  do {
    dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (dfd < 0 && errno == EINTR);
  if (dfd < 0) return std::unexpected(StoreError::io_errno(folder, errno));
  DIR* dir = ::fdopendir(dfd);
  if (!dir) {
    int e = errno;
    ::close(dfd);
    return std::unexpected(StoreError::io_errno(folder, e));
  }
  std::vector<ListedEntry> out;
  for (;;) {
    errno = 0;
    dirent* d = ::readdir(dir);
    if (!d) {
      if (errno != 0) {
        int e = errno;
        ::closedir(dir);
        return std::unexpected(StoreError::io_errno(folder, e));
      }
      break;
    }
    std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    ListedEntry entry;
    entry.name.assign(name);
    struct stat st {};
    if (::fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      int e = errno;
      if (e == ENOENT) continue;  // removed while listing
      ::closedir(dir);
      return std::unexpected(StoreError::io_errno(folder, e));
    }
    if (S_ISLNK(st.st_mode)) {
      entry.is_link = true;
      struct stat target {};
      if (::fstatat(dfd, d->d_name, &target, 0) == 0) {
        st = target;
      } else {
        entry.target_ok = false;
      }
    }
    entry.is_directory = entry.target_ok && S_ISDIR(st.st_mode);
    entry.is_regular = entry.target_ok && S_ISREG(st.st_mode);
    entry.len = static_cast<uint64_t>(st.st_size);
    entry.modified = stamp_of(st);
    entry.dev = static_cast<uint64_t>(st.st_dev);
    entry.ino = static_cast<uint64_t>(st.st_ino);
    out.push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(),
            [](const ListedEntry& a, const ListedEntry& b) { return name_bytes_less(a.name, b.name); });
  return out;
}

bool compare_tree_entries(const ScannedEntry& a, const ScannedEntry& b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  if (a.position != b.position) return a.position < b.position;
  return name_bytes_less(a.sort_name, b.sort_name);
}

std::expected<std::optional<ScannedEntry>, StoreError> scan_entry(const fs::path& folder, const ListedEntry& entry,
                                                                  const std::vector<ListedEntry>& names,
                                                                  const ScanContext& ctx, const FolderChain& chain) {
  EntryKind kind = classify_entry(entry.name, entry.is_directory);
  if (kind == EntryKind::Skipped) return std::nullopt;

  if (kind == EntryKind::Folder) {
    fs::path path = folder / entry.name;
    // Never out of the workspace, never round a cycle.
    if (entry.is_link && !link_stays_inside(ctx, path)) return std::nullopt;
    if (chain.contains(entry.dev, entry.ino)) return std::nullopt;
    FolderChain here{entry.dev, entry.ino, &chain, chain.depth + 1};
    std::expected<FolderScan, StoreError> sub = std::unexpected(StoreError::io(path, "not scanned"));
    if (here.depth % kStackHop == 0) {
      on_fresh_stack([&] {
        try {
          sub = scan_folder(path, ctx, here);
        } catch (const std::exception& e) {
          sub = std::unexpected(StoreError::io(path, e.what()));
        }
      });
    } else {
      sub = scan_folder(path, ctx, here);
    }
    if (!sub) return std::unexpected(std::move(sub).error());
    std::string name = folder_entry_name(entry.name);
    ScannedEntry out;
    out.kind = ScannedKind::Folder;
    out.refs = std::move(sub->refs);
    collect_missing_secret_refs(folder_settings_owner(name), sub->settings.variables, sub->settings.auth, nullptr,
                                out.refs);
    ws::TreeNode::Folder node;
    node.name = name;
    node.path = display_path(path);
    node.settings = std::move(sub->settings);
    node.nodes = std::move(sub->nodes);
    out.node.value = std::move(node);
    out.entry_name = name;
    out.sort_name = std::move(name);
    return out;
  }

  // A request file. A dangling link is skipped like an entry that vanished, and
  // a FIFO, device or socket is never read.
  if (!readable_file_entry(entry)) return std::nullopt;
  // The file's path as `folder / entry.name` spells it, kept as text: an
  // unchanged file needs no path object.
  std::string path_text = joined_path_text(folder, entry.name);
  if (entry.is_link && !link_stays_inside(ctx, fs::path(path_text))) return std::nullopt;
  std::optional<CachedRequest> cached;
  if (!entry.is_link) cached = entry_cache().find_valid(path_text, entry.len, entry.modified);
  if (!cached) {
    if (!entry.is_link) ctx.misses->fetch_add(1, std::memory_order_relaxed);
    const fs::path path(path_text);
    auto text = read_text_file(path);
    if (!text && vanished(text.error())) return std::nullopt;
    if (!text) return std::unexpected(std::move(text).error());
    auto parsed = parse_request_text(path, *text);
    if (!parsed) return std::unexpected(std::move(parsed).error());
    CachedRequest fresh = std::move(*parsed);
    fresh.len = entry.len;
    fresh.modified = entry.modified;
    if (!entry.is_link) entry_cache().insert(path, fresh);
    cached = std::move(fresh);
  }

  std::string stem = file_display_name(entry.name);
  ws::TreeNode::Request node;
  node.id = std::move(cached->meta.id);
  node.name = cached->meta.name;
  node.protocol = std::move(cached->meta.protocol);
  node.method = std::move(cached->meta.method);
  node.path = lossy_utf8(path_text);
  node.has_examples = find_listed(names, stem + std::string(kExamplesSuffix)) != nullptr;
  ScannedEntry out;
  out.kind = ScannedKind::Request;
  out.node.value = std::move(node);
  out.entry_name = std::move(stem);
  out.sort_name = std::move(cached->meta.name);
  out.refs = std::move(cached->refs);
  return out;
}

std::expected<std::vector<ScannedEntry>, StoreError> scan_entries_parallel(const fs::path& folder,
                                                                           const std::vector<ListedEntry>& entries,
                                                                           const ScanContext& ctx,
                                                                           const FolderChain& chain) {
  const size_t n = entries.size();

  // A folder with little to read is scanned here, in order: starting the pool's
  // workers costs more than reading a few files, and far more than taking
  // unchanged files from the entry cache. Folders with more to read (and the
  // folders below a small one, each judged by its own entries) still go to the
  // pool; a subfolder counts as something to read unless the open expects
  // cached files.
  size_t work = 0;
  for (size_t i = 0; i < n && work < kParallelMinEntries; ++i) {
    const ListedEntry& e = entries[i];
    EntryKind kind = classify_entry(e.name, e.is_directory);
    if (kind == EntryKind::Skipped) continue;
    if (kind == EntryKind::Folder && ctx.expect_cached) continue;
    if (kind == EntryKind::Request && !e.is_link && readable_file_entry(e) &&
        entry_cache().holds_valid(joined_path_text(folder, e.name), e.len, e.modified))
      continue;
    ++work;
  }
  if (work < kParallelMinEntries) {
    std::vector<ScannedEntry> out;
    out.reserve(work);
    for (const auto& e : entries) {
      try {
        auto r = scan_entry(folder, e, entries, ctx, chain);
        if (!r) return std::unexpected(std::move(r).error());
        if (*r) out.push_back(std::move(**r));
      } catch (const std::exception& ex) {
        return std::unexpected(StoreError::io(folder / e.name, ex.what()));
      }
    }
    return out;
  }

  std::vector<std::optional<ScannedEntry>> slots(n);
  std::mutex error_mutex;
  std::optional<StoreError> error;
  std::atomic<bool> stop{false};

  auto record_error = [&](StoreError e) {
    {
      std::lock_guard lock(error_mutex);
      if (!error) error = std::move(e);
    }
    stop.store(true, std::memory_order_release);
  };

  try {
    // Each run writes only its own slots; a nested folder scan started from a
    // run executes on the same pool while this run waits and helps.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& run) {
      for (size_t i = run.begin(); i != run.end(); ++i) {
        if (stop.load(std::memory_order_acquire)) return;
        try {
          auto r = scan_entry(folder, entries[i], entries, ctx, chain);
          if (!r) {
            record_error(std::move(r).error());
            return;
          }
          slots[i] = std::move(*r);
        } catch (const std::exception& e) {
          record_error(StoreError::io(folder / entries[i].name, e.what()));
          return;
        }
      }
    });
  } catch (const std::exception& e) {
    record_error(StoreError::io(folder, e.what()));
  }
  if (error) return std::unexpected(std::move(*error));

  std::vector<ScannedEntry> out;
  out.reserve(n);
  for (auto& s : slots)
    if (s) out.push_back(std::move(*s));
  return out;
}

namespace {

// Positions from the order list, then tree order: the indices of the entries
// in that order (the entries themselves stay where they are, since they are large).
std::vector<size_t> order_entries(std::vector<ScannedEntry>& entries, const std::vector<std::string>& order) {
  if (!order.empty()) {
    std::unordered_map<std::string_view, size_t> first;
    first.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i) first.try_emplace(order[i], i);
    for (auto& e : entries) {
      auto it = first.find(e.entry_name);
      e.position = it == first.end() ? SIZE_MAX : it->second;
    }
  }
  std::vector<size_t> at(entries.size());
  for (size_t i = 0; i < at.size(); ++i) at[i] = i;
  std::stable_sort(at.begin(), at.end(),
                   [&](size_t a, size_t b) { return compare_tree_entries(entries[a], entries[b]); });
  return at;
}

}  // namespace

std::expected<FolderScan, StoreError> scan_folder(const fs::path& folder, const ScanContext& ctx,
                                                  const FolderChain& chain) {
  auto listing = list_dir_sorted(folder);
  if (!listing) return std::unexpected(std::move(listing).error());

  std::vector<std::string> order;
  if (const ListedEntry* e = find_listed(*listing, kOrderFile); e && may_follow(ctx, folder, *e))
    order = read_order_file(folder / kOrderFile);
  FolderScan out;
  if (const ListedEntry* e = find_listed(*listing, kSettingsFile); e && may_follow(ctx, folder, *e))
    out.settings = read_folder_settings_file(folder / kSettingsFile);

  auto scanned = scan_entries_parallel(folder, *listing, ctx, chain);
  if (!scanned) return std::unexpected(std::move(scanned).error());

  for (auto& e : *scanned) {
    out.refs.insert(out.refs.end(), std::make_move_iterator(e.refs.begin()), std::make_move_iterator(e.refs.end()));
    e.refs.clear();
  }
  out.nodes.reserve(scanned->size());
  for (size_t i : order_entries(*scanned, order)) out.nodes.push_back(std::move((*scanned)[i].node));
  return out;
}

std::expected<std::vector<std::string>, StoreError> current_order(const fs::path& folder) {
  std::vector<std::string> order = read_order(folder);
  auto listing = list_dir_sorted(folder);
  if (!listing) return std::unexpected(std::move(listing).error());
  std::vector<ScannedEntry> entries;
  std::optional<std::optional<fs::path>> root;  // found at the first link met
  for (const auto& e : *listing) {
    EntryKind kind = classify_entry(e.name, e.is_directory);
    if (kind == EntryKind::Folder) {
      ScannedEntry s;
      s.kind = ScannedKind::Folder;
      s.entry_name = folder_entry_name(e.name);
      s.sort_name = s.entry_name;
      entries.push_back(std::move(s));
    } else if (kind == EntryKind::Request) {
      if (!readable_file_entry(e)) continue;
      fs::path path = folder / e.name;
      if (e.is_link) {  // as in the tree: nothing is read through a link leading out
        if (!root) root = holding_workspace(folder);
        if (!*root || !leads_inside(**root, path)) continue;
      }
      auto req = read_yaml_file<ws::StoredRequest>(path);
      if (!req && vanished(req.error())) continue;
      if (!req) return std::unexpected(std::move(req).error());
      ScannedEntry s;
      s.kind = ScannedKind::Request;
      s.entry_name = entry_display_name(path);
      s.sort_name = std::move(req->name);
      entries.push_back(std::move(s));
    }
  }
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (size_t i : order_entries(entries, order)) names.push_back(std::move(entries[i].entry_name));
  return names;
}

namespace {
void collect_paths_into(const std::vector<ws::TreeNode>& nodes, std::vector<std::string>& out) {
  for (const auto& n : nodes) {
    if (const auto* r = std::get_if<ws::TreeNode::Request>(&n.value)) out.push_back(r->path);
    else if (const auto* f = std::get_if<ws::TreeNode::Folder>(&n.value)) collect_paths_into(f->nodes, out);
  }
}
}  // namespace

std::vector<std::string> collect_request_paths(const std::vector<ws::TreeNode>& nodes) {
  std::vector<std::string> out;
  collect_paths_into(nodes, out);
  return out;
}

std::expected<ws::LoadedWorkspace, StoreError> load_workspace(const fs::path& root) {
  // 1. The marker, links followed.
  fs::path manifest_path = root / kManifestFile;
  struct stat st {};
  if (::stat(manifest_path.c_str(), &st) != 0) return std::unexpected(StoreError::not_a_workspace(root));

  // 2. The manifest, only where it leads inside.
  TRY(check_own_file(root, manifest_path));
  auto manifest = read_yaml_file<ws::WorkspaceMeta>(manifest_path);
  if (!manifest) return std::unexpected(std::move(manifest).error());

  // 3. A bounded cache.
  entry_cache().clear_if_oversized();

  // 4. Seed from the per-user scan cache on the first open of this root.
  const std::string root_text = scan_cache_root_text(root);
  bool seen;
  size_t known = 0;  // request files the cache held or the last open found
  {
    auto& roots = loaded_roots();
    std::lock_guard lock(roots.mutex);
    auto it = roots.counts.find(root_text);
    seen = it != roots.counts.end();
    if (seen) known = it->second;
  }
  if (!seen) {
    std::vector<sc::Entry> disk = load_scan_cache(root);
    {
      auto& roots = loaded_roots();
      std::lock_guard lock(roots.mutex);
      roots.counts[root_text] = disk.size();
    }
    known = disk.size();
    std::vector<std::pair<std::string, CachedRequest>> seeds;
    seeds.reserve(disk.size());
    for (auto& e : disk) {
      if (e.modified_nanos > 999999999u) continue;
      CachedRequest c;
      c.meta = ws::RequestMeta{std::move(e.id), std::move(e.name), std::move(e.protocol), std::move(e.method)};
      c.refs.reserve(e.refs.size());
      for (auto& [ref, label] : e.refs) c.refs.push_back({std::move(ref), std::move(label)});
      c.len = e.len;
      c.modified = FileStamp{e.modified_secs, e.modified_nanos};
      seeds.emplace_back(std::move(e.path), std::move(c));
    }
    entry_cache().seed(std::move(seeds));
  }

  // 5. The tree.
  ScanContext ctx;
  std::atomic<uint64_t> misses{0};
  ctx.misses = &misses;
  ctx.expect_cached = known > 0;
  ctx.canonical_root = canonical_of(root).value_or(root);
  FolderChain top;
  if (::stat(root.c_str(), &st) == 0) {
    top.dev = static_cast<uint64_t>(st.st_dev);
    top.ino = static_cast<uint64_t>(st.st_ino);
  }
  auto scanned = scan_folder(root, ctx, top);
  if (!scanned) return std::unexpected(std::move(scanned).error());

  ws::LoadedWorkspace out;
  ws::LoadedWorkspace& w = out;
  w.root = display_path(root);
  w.name = std::move(manifest->name);
  w.globals = std::move(manifest->globals);
  w.nodes = std::move(scanned->nodes);
  w.root_settings = std::move(scanned->settings);

  // 6. Environments, in file-name order.
  fs::path env_dir = root / kEnvDir;
  struct stat env_st {};
  struct stat env_lst {};
  bool env_exists = ::stat(env_dir.c_str(), &env_st) == 0;
  if (env_exists && ::lstat(env_dir.c_str(), &env_lst) == 0 && S_ISLNK(env_lst.st_mode) &&
      !link_stays_inside(ctx, env_dir))
    env_exists = false;
  if (env_exists) {
    auto listing = list_dir_sorted(env_dir);
    if (!listing) return std::unexpected(std::move(listing).error());
    for (const auto& e : *listing) {
      if (!is_environment_file_name(e.name) || !readable_file_entry(e)) continue;
      fs::path path = env_dir / e.name;
      if (e.is_link && !link_stays_inside(ctx, path)) continue;
      auto env = read_yaml_file<ws::Environment>(path);
      if (!env && vanished(env.error())) continue;
      if (!env) return std::unexpected(std::move(env).error());
      w.environments.push_back(std::move(*env));
      w.environment_paths.push_back(display_path(path));
    }
  }

  // 7. Secret references: the tree's, the root settings', each environment's.
  out.found_secrets = std::move(scanned->refs);
  collect_missing_secret_refs(folder_settings_owner(root_folder_name(root)), w.root_settings.variables,
                              w.root_settings.auth, nullptr, out.found_secrets);
  for (const auto& env : w.environments)
    collect_missing_secret_refs(environment_owner(env.name), env.variables, ws::Auth{ws::Auth::None{}}, nullptr,
                                out.found_secrets);

  // 8. Keep the per-user scan cache current.
  std::vector<std::string> paths = collect_request_paths(w.nodes);
  bool unchanged;
  {
    auto& roots = loaded_roots();
    std::lock_guard lock(roots.mutex);
    auto it = roots.counts.find(root_text);
    unchanged = misses.load() == 0 && it != roots.counts.end() && it->second == paths.size();
    if (!unchanged) roots.counts[root_text] = paths.size();
  }
  if (!unchanged) {
    auto cached = entry_cache().find_all(paths);
    std::vector<sc::Entry> entries;
    entries.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      if (!cached[i]) continue;
      CachedRequest& c = *cached[i];
      sc::Entry e;
      e.path = paths[i];
      e.len = c.len;
      e.modified_secs = c.modified.secs;
      e.modified_nanos = c.modified.nanos;
      e.id = std::move(c.meta.id);
      e.name = std::move(c.meta.name);
      e.protocol = std::move(c.meta.protocol);
      e.method = std::move(c.meta.method);
      e.refs.reserve(c.refs.size());
      for (auto& r : c.refs) e.refs.emplace_back(std::move(r.reference), std::move(r.label));
      entries.push_back(std::move(e));
    }
    cached.clear();
    cached.shrink_to_fit();
    save_scan_cache(root, std::move(entries));
  }

  // 9. missing_secrets stays absent: only the open command fills it.
  return out;
}

}  // namespace orvanel::store
