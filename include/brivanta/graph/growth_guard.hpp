// Refusing vertex-range growth that can never fit in memory.
//
// Growing a graph to a huge id allocates per-vertex tables (base offsets, delta slots, maps) in
// pieces the kernel grants lazily; with memory overcommitted, touching those pages later gets
// the whole process killed instead of failing an allocation. Before any such growth the graph
// asks this guard whether the bytes it is about to fill could fit in the machine's physical
// memory plus swap, and throws std::bad_alloc when they cannot, so that the caller sees an
// ordinary allocation failure while the graph is still unchanged.
#pragma once

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/sysinfo.h>
#elif defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace brivanta {

// Bytes of physical memory plus swap, or 0 when the platform cannot tell.
inline std::uint64_t machine_memory_bytes() {
#if defined(__linux__)
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  const std::uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
  return (std::uint64_t{info.totalram} + std::uint64_t{info.totalswap}) * unit;
#elif defined(_SC_PHYS_PAGES) && defined(_SC_PAGE_SIZE)
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return 0;
  return std::uint64_t(pages) * std::uint64_t(page);
#else
  return 0;
#endif
}

// Throws std::bad_alloc when `new_items` items of `bytes_per_item` bytes each cannot fit.
inline void ensure_growth_fits(std::uint64_t new_items, std::uint64_t bytes_per_item) {
  const std::uint64_t limit = machine_memory_bytes();
  if (limit == 0 || bytes_per_item == 0) return;
  if (new_items > limit / bytes_per_item) throw std::bad_alloc();
}

}  // namespace brivanta
