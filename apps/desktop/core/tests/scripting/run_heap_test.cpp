// The memory of a script run: block sizes as the C heap counts them, contents
// kept when a block grows or shrinks, freed blocks reused.
#include "scripting/run_heap.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orvanel::scripting::detail {
namespace {

// glibc's chunk for a request of n bytes is n and its 8-byte size word rounded
// up to 16, 32 at least; the usable size is the chunk less that word.
TEST(RunHeap, SmallBlocksHaveTheUsableSizeOfTheCHeap) {
  RunHeap heap;
  for (std::size_t n = 0; n <= 1100; ++n) {
    void* p = heap.allocate(n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << n;
    const std::size_t chunk = std::max<std::size_t>(32, (n + 8 + 15) / 16 * 16);
    if (n <= 1016) EXPECT_EQ(RunHeap::usable_size(p), chunk - 8) << n;
    EXPECT_GE(RunHeap::usable_size(p), n);
    std::memset(p, 0xab, RunHeap::usable_size(p));  // every usable byte is the block's own
  }
  // A fresh block of the C heap agrees.
  void* c = std::malloc(100);
  EXPECT_EQ(malloc_usable_size(c), 104u);
  std::free(c);
}

TEST(RunHeap, ResizeKeepsTheContents) {
  RunHeap heap;
  struct Case {
    std::size_t from, to;
  } cases[] = {{10, 20}, {20, 10}, {24, 500}, {500, 24}, {100, 5000}, {5000, 100}, {5000, 200000}, {200000, 3000}};
  for (auto [from, to] : cases) {
    auto* p = static_cast<unsigned char*>(heap.allocate(from));
    ASSERT_NE(p, nullptr);
    for (std::size_t i = 0; i < from; ++i) p[i] = static_cast<unsigned char>(i * 7);
    auto* q = static_cast<unsigned char*>(heap.resize(p, to));
    ASSERT_NE(q, nullptr);
    EXPECT_GE(RunHeap::usable_size(q), to);
    for (std::size_t i = 0; i < std::min(from, to); ++i)
      ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7)) << from << " -> " << to << " at " << i;
    heap.release(q);
  }
}

TEST(RunHeap, FreedBlocksAreReusedAndManyBlocksStayApart) {
  RunHeap heap;
  void* a = heap.allocate(40);
  heap.release(a);
  EXPECT_EQ(heap.allocate(33), a);  // same size class
  // Enough blocks to need several chunks, small and large mixed; none overlaps.
  std::vector<std::pair<unsigned char*, std::size_t>> blocks;
  for (std::size_t i = 0; i < 20000; ++i) {
    const std::size_t n = i % 97 == 0 ? 2000 + i : 1 + i % 300;
    auto* p = static_cast<unsigned char*>(heap.allocate(n));
    ASSERT_NE(p, nullptr);
    std::memset(p, static_cast<int>(i & 0xff), n);
    blocks.emplace_back(p, n);
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    auto [p, n] = blocks[i];
    for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(p[k], static_cast<unsigned char>(i & 0xff)) << i;
    if (i % 2) heap.release(p);
  }
}

}  // namespace
}  // namespace orvanel::scripting::detail
