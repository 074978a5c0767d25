#include "util/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace kestrix::util {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;

// Blocks up to this size come from the heap: the allocator's largest threshold.
constexpr int kLargestHeapBlock = 32 << 20;

// The allocator's own padding of the heap's growth, put back after a build.
constexpr int kDefaultTopPad = 128 << 10;

// The most a build's heap grows by at once: less than the largest heap block,
// since it is grown by one block. It only reserves addresses; memory is taken
// as it is used.
constexpr std::size_t kMostBytes = std::size_t(24) << 20;

// What the allocator puts in front of a block.
constexpr std::uintptr_t kBlockHeader = sizeof(std::size_t);

std::uintptr_t RoundUpToHugePage(std::uintptr_t address) { return (address + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

void KeepFreedMemoryInHeap() {
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

void PreferHugePages(const void* data, std::size_t size) {
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = RoundUpToHugePage(start);
  const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

HugePageHeap::HugePageHeap(std::size_t bytes) {
  if (bytes < kLeastBytes) return;
  bytes = std::min(bytes, kMostBytes);
  active_ = true;
  mallopt(M_TOP_PAD, static_cast<int>(bytes));
  // A block this large comes from the top of the heap, which grows for it by
  // `bytes` more: from its start to the heap's end is where the blocks to
  // come will be placed.
  void* grown = std::malloc(bytes);
  const auto start = reinterpret_cast<std::uintptr_t>(grown);
  const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
  if (!grown || end < start + bytes) {
    std::free(grown);
    return;
  }
  PreferHugePages(grown, end - start);
  // Shrinking the block in place to end at the first huge page boundary
  // frees the rest into the heap's top; the part kept holds the small pages
  // before it until the scope ends.
  void* kept = std::realloc(grown, RoundUpToHugePage(start) - start + kBlockHeader);
  head_ = kept ? kept : grown;
}

HugePageHeap::~HugePageHeap() {
  if (!active_) return;
  std::free(head_);
  mallopt(M_TOP_PAD, kDefaultTopPad);
}

}  // namespace kestrix::util
