#pragma once
// How the heap serves a short run that builds large things: a list of
// thousands of steps decoded from an answer of megabytes, the records of a
// large descriptor. Each block of such a build is touched once, and where the
// first touch of a 4 KiB page is expensive (on a virtual machine it costs
// microseconds, more than the work done in the page) huge pages and reused
// pages take most of that cost away. Nothing here changes what a run does,
// only how fast: where the allocator or the kernel does not play along,
// nothing else differs.
#include <cstddef>

namespace kestrix::util {

// For the whole run, once at its start: blocks up to 32 MiB come from the
// heap and freed memory stays there, so that later blocks reuse pages already
// in memory instead of faulting in fresh ones. A run is short; nothing is lost.
void KeepFreedMemoryInHeap();

// Asks for the whole 2 MiB blocks of [data, data + size) to be backed by huge
// pages; a kernel without them ignores the request.
void PreferHugePages(const void* data, std::size_t size);

// While it lives, the next `bytes` of the main thread's heap are backed by
// huge pages where the kernel can (with KeepFreedMemoryInHeap, large blocks
// included). Below kLeastBytes it does nothing: a small build gains less than
// a huge page costs to clear.
class HugePageHeap {
 public:
  static constexpr std::size_t kLeastBytes = std::size_t(4) << 20;

  explicit HugePageHeap(std::size_t bytes);
  ~HugePageHeap();
  HugePageHeap(const HugePageHeap&) = delete;
  HugePageHeap& operator=(const HugePageHeap&) = delete;

 private:
  bool active_ = false;
  // Keeps the heap's free space below its first huge page boundary out of
  // use, so that new blocks start on huge pages; released with the scope.
  void* head_ = nullptr;
};

}  // namespace kestrix::util
