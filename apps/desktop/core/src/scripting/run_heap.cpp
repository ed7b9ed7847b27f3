#include "scripting/run_heap.hpp"

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace orvanel::scripting::detail {
namespace {

constexpr std::size_t kChunkBytes = 256u << 10;
// Chunks a thread keeps for its next run: about what a short run uses.
constexpr std::size_t kReservedChunks = 4;
// A block's header (its size class, or kLargeTag) sits in the 8 bytes before it.
constexpr std::size_t kHeaderBytes = 8;
constexpr std::uint64_t kLargeTag = 0;

std::uint64_t& header(void* p) { return *reinterpret_cast<std::uint64_t*>(static_cast<char*>(p) - kHeaderBytes); }
std::uint64_t header(const void* p) {
  return *reinterpret_cast<const std::uint64_t*>(static_cast<const char*>(p) - kHeaderBytes);
}

// The class of a request of `size` bytes: glibc's chunk for it in 16-byte steps
// (the request and the chunk's size word, rounded up, 32 bytes at least), whose
// usable size is the chunk less that word. kClasses and above: a large block.
std::size_t size_class(std::size_t size) {
  if (size > 1024) return SIZE_MAX;
  return size + kHeaderBytes < 32 ? 2 : (size + kHeaderBytes + 15) / 16;
}

struct Reserve {
  void* chunks[kReservedChunks] = {};
  std::size_t count = 0;
  ~Reserve() {
    for (std::size_t i = 0; i < count; ++i) std::free(chunks[i]);
  }
};

Reserve& reserve() {
  thread_local Reserve r;
  return r;
}

}  // namespace

// A block from the C heap: the links, then the header word right before the block.
struct RunHeap::Large {
  Large* prev;
  Large* next;
  std::uint64_t unused;
  std::uint64_t tag;
};


RunHeap::~RunHeap() {
  for (Large* l = large_; l;) {
    Large* next = l->next;
    std::free(l);
    l = next;
  }
  Reserve& r = reserve();
  for (void* c = chunks_; c;) {
    void* next = *static_cast<void**>(c);
    if (r.count < kReservedChunks) r.chunks[r.count++] = c;
    else std::free(c);
    c = next;
  }
}

void* RunHeap::carve(std::size_t cls) {
  const std::size_t bytes = cls * 16;
  if (static_cast<std::size_t>(end_ - next_) < bytes) {
    Reserve& r = reserve();
    void* chunk = r.count > 0 ? r.chunks[--r.count] : std::malloc(kChunkBytes);
    if (!chunk) return nullptr;
    *static_cast<void**>(chunk) = chunks_;
    chunks_ = chunk;
    // The first block's header follows the link word; blocks stay 16-byte aligned.
    next_ = static_cast<char*>(chunk) + sizeof(void*);
    end_ = static_cast<char*>(chunk) + kChunkBytes;
  }
  char* block = next_ + kHeaderBytes;
  next_ += bytes;
  header(block) = cls;
  return block;
}

void* RunHeap::allocate_large(std::size_t size) {
  static_assert(sizeof(Large) % 16 == 0, "blocks stay 16-byte aligned");
  auto* l = static_cast<Large*>(std::malloc(sizeof(Large) + size));
  if (!l) return nullptr;
  l->prev = nullptr;
  l->next = large_;
  l->tag = kLargeTag;
  if (large_) large_->prev = l;
  large_ = l;
  return l + 1;
}

void* RunHeap::allocate(std::size_t size) {
  const std::size_t cls = size_class(size);
  if (cls >= kClasses) return allocate_large(size);
  if (void* p = free_[cls]) {
    free_[cls] = *static_cast<void**>(p);
    return p;
  }
  return carve(cls);
}

void RunHeap::release(void* p) {
  const std::uint64_t cls = header(p);
  if (cls != kLargeTag) {
    *static_cast<void**>(p) = free_[cls];
    free_[cls] = p;
    return;
  }
  Large* l = static_cast<Large*>(p) - 1;
  if (l->prev) l->prev->next = l->next;
  else large_ = l->next;
  if (l->next) l->next->prev = l->prev;
  std::free(l);
}

void* RunHeap::resize(void* p, std::size_t size) {
  const std::uint64_t cls = header(p);
  const std::size_t wanted = size_class(size);
  if (cls != kLargeTag && cls == wanted) return p;
  if (cls == kLargeTag && wanted >= kClasses) {
    Large* old = static_cast<Large*>(p) - 1;
    Large* prev = old->prev;
    Large* next = old->next;
    auto* l = static_cast<Large*>(std::realloc(old, sizeof(Large) + size));
    if (!l) return nullptr;
    if (prev) prev->next = l;
    else large_ = l;
    if (next) next->prev = l;
    return l + 1;
  }
  void* q = allocate(size);
  if (!q) return nullptr;
  const std::size_t old_usable = usable_size(p);
  std::memcpy(q, p, old_usable < size ? old_usable : size);
  release(p);
  return q;
}

std::size_t RunHeap::usable_size(const void* p) {
  const std::uint64_t cls = header(p);
  if (cls != kLargeTag) return cls * 16 - kHeaderBytes;
  const Large* l = static_cast<const Large*>(p) - 1;
  return malloc_usable_size(const_cast<Large*>(l)) - sizeof(Large);
}

}  // namespace orvanel::scripting::detail
