#include "util/heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kestrix::util {
namespace {

constexpr std::size_t kLargeBlock = std::size_t(1) << 20;

// The mapping that holds an address, as /proc/self/smaps describes it.
struct Mapping {
  std::string header;  // "55d0c2a4b000-55d0c2e6c000 rw-p 00000000 00:00 0  [heap]"
  std::string flags;   // " rd wr mr mw me ac hg "

  bool Found() const { return !header.empty(); }
  bool IsHeap() const { return header.ends_with("[heap]"); }
  bool OnHugePages() const { return flags.find(" hg ") != std::string::npos; }
};

Mapping MappingOf(const void* address) {
  const auto wanted = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  Mapping mapping;
  while (std::getline(smaps, line)) {
    std::istringstream fields(line);
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    if (fields >> std::hex >> start >> dash >> end && dash == '-') {
      mapping.header = start <= wanted && wanted < end ? line : std::string();
    } else if (mapping.Found() && line.starts_with("VmFlags:")) {
      mapping.flags = line.substr(8) + " ";
      return mapping;
    }
  }
  return {};
}

// As main() sets the heap up, then one build too small for huge pages and one
// large enough, in that order: the large one's pages stay marked.
TEST(HugePageHeap, OnlyALargeBuildTakesItsBlocksFromHugePages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator takes the place of the heap";
#endif
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled")) {
    GTEST_SKIP() << "the kernel has no transparent huge pages";
  }
  KeepFreedMemoryInHeap();
  {
    HugePageHeap heap(HugePageHeap::kLeastBytes - 1);
    void* block = std::malloc(kLargeBlock);
    Mapping mapping = MappingOf(block);
    EXPECT_TRUE(mapping.IsHeap()) << mapping.header;
    EXPECT_FALSE(mapping.OnHugePages()) << mapping.flags;
    std::free(block);
  }
  HugePageHeap heap(HugePageHeap::kLeastBytes * 2);
  // Blocks larger than any freed before come from fresh heap. The first
  // starts where the heap's free top did, up to a huge page before a
  // boundary: it must not be left in small pages.
  void* first = std::malloc(3 * kLargeBlock);
  void* second = std::malloc(3 * kLargeBlock);
  for (void* block : {first, second}) {
    Mapping mapping = MappingOf(block);
    EXPECT_TRUE(mapping.IsHeap()) << mapping.header;
    EXPECT_TRUE(mapping.OnHugePages()) << mapping.flags;
  }
  std::free(first);
  std::free(second);
}

}  // namespace
}  // namespace kestrix::util
