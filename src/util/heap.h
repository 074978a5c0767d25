#pragma once
// Huge pages for a stretch of heap that is about to be filled with many small
// blocks, such as the records decoded from a large document. Each block is
// touched once, and where the first touch of a 4 KiB page is expensive (on a
// virtual machine it costs microseconds) backing the heap with 2 MiB pages
// takes most of that cost away. It changes only how fast the heap grows:
// where the allocator or the kernel does not play along, nothing else differs.
#include <cstddef>

namespace kestrix::util {

// While it lives, the next `bytes` of the main thread's heap may be backed by
// huge pages, and blocks too large for the heap's small pages (a whole file, a
// long vector) are taken from it too. Below kLeastBytes it does nothing: a
// small build gains less than a huge page costs to clear.
class HugePageHeap {
 public:
  static constexpr std::size_t kLeastBytes = std::size_t(4) << 20;

  explicit HugePageHeap(std::size_t bytes);
  ~HugePageHeap();
  HugePageHeap(const HugePageHeap&) = delete;
  HugePageHeap& operator=(const HugePageHeap&) = delete;

 private:
  bool active_ = false;
  // Keeps the heap's start below its first huge page boundary out of use, so
  // that new blocks begin on huge pages; released with the scope.
  void* head_ = nullptr;
};

}  // namespace kestrix::util
