#pragma once
// The memory of one script run. Internal to the unit.
//
// A fresh runtime and context make some thousands of small allocations, and a
// run frees them all again at its end; through the C heap that is a large part
// of a short script's time. Here small blocks are carved in order from chunks,
// with a free list per block size for reuse within the run; larger blocks come
// from the C heap, linked so that the heap can release them. Ending the heap
// releases every block at once, so the engine's own teardown (a full collection
// of every object) is not needed. Chunks go back to a small per-thread reserve
// for the next run on the same thread: memory is reused, never what a run left
// in it (the engine initialises what it allocates).
//
// Block sizes are counted as the C library counts them: a small block asked for
// n bytes has the usable size that glibc's malloc gives a new block of n bytes,
// so the engine's memory limit and its collection threshold are reached where
// they were with the C heap.
#include <cstddef>
#include <cstdint>

namespace orvanel::scripting::detail {

class RunHeap {
 public:
  RunHeap() = default;
  ~RunHeap();
  RunHeap(const RunHeap&) = delete;
  RunHeap& operator=(const RunHeap&) = delete;

  void* allocate(std::size_t size);
  void release(void* p);
  // Grows or shrinks `p` (not null, size not 0), keeping its contents; null
  // when no memory is left, `p` then unchanged.
  void* resize(void* p, std::size_t size);
  // The usable size of a block of any RunHeap.
  static std::size_t usable_size(const void* p);

 private:
  struct Large;
  static constexpr std::size_t kClasses = 65;  // block sizes 32..1024 bytes in steps of 16

  void* carve(std::size_t cls);
  void* allocate_large(std::size_t size);

  void* free_[kClasses] = {};
  char* next_ = nullptr;  // the next block's start in the current chunk
  char* end_ = nullptr;
  void* chunks_ = nullptr;  // this heap's chunks, linked through their first word
  Large* large_ = nullptr;
};

}  // namespace orvanel::scripting::detail
