#include "util/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace kestrix::util {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;

// The allocator's own settings, put back when the scope ends.
constexpr int kDefaultTopPad = 128 << 10;
constexpr int kDefaultMmapThreshold = 128 << 10;

// Blocks up to this size come from the heap while the scope lives: the
// allocator's largest threshold. Larger ones are mapped on their own.
constexpr int kLargestHeapBlock = 32 << 20;

// The heap grows by at most this much at once; it only reserves addresses,
// memory is taken as it is used.
constexpr std::size_t kMostBytes = std::size_t(16) << 20;

// What the allocator adds to a block's size in front of it.
constexpr std::uintptr_t kBlockHeader = sizeof(std::size_t);

std::uintptr_t RoundUpToHugePage(std::uintptr_t address) { return (address + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

HugePageHeap::HugePageHeap(std::size_t bytes) {
  if (bytes < kLeastBytes) return;
  bytes = std::min(bytes, kMostBytes);
  active_ = true;
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  mallopt(M_TOP_PAD, static_cast<int>(bytes));
  // Growing the heap by a block of `bytes` and freeing it leaves `bytes` of
  // free heap on top, where the blocks to come will be placed.
  void* volatile grown = std::malloc(bytes);
  std::free(grown);
  const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::uintptr_t top = end - std::min<std::uintptr_t>(mallinfo2().keepcost, end);
  const std::uintptr_t first = RoundUpToHugePage(top);
  if (first >= end) return;
  madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  if (first - top > 2 * kBlockHeader) head_ = std::malloc(first - top - kBlockHeader);
}

HugePageHeap::~HugePageHeap() {
  if (!active_) return;
  std::free(head_);
  mallopt(M_TOP_PAD, kDefaultTopPad);
  mallopt(M_MMAP_THRESHOLD, kDefaultMmapThreshold);
}

}  // namespace kestrix::util
