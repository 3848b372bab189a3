// Refusing vertex-range growth that can never fit, and giving freed memory back.
//
// Growing a graph to a huge id allocates per-vertex tables (base offsets, delta slots, maps) in
// pieces the kernel grants lazily; with memory overcommitted, touching those pages later gets
// the whole process killed instead of failing an allocation. Before any such growth a graph
// asks this guard whether the bytes it is about to fill could fit, and throws std::bad_alloc
// when they cannot, so that the caller sees an ordinary allocation failure while the graph is
// still unchanged. What can fit is the machine's physical memory plus swap, or less when the
// process runs under a control-group memory limit (a container): past that limit the kernel
// kills the process instead of failing an allocation. That limit is read once per process from
// the kernel's control-group files; it is the only thing this module ever reads from a file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <new>
#include <string>

#if defined(__linux__)
#include <sys/sysinfo.h>
#elif defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace brivanta {

// Vertex ids are 32-bit: a vertex range never needs to exceed 2^32.
inline constexpr std::uint64_t kMaxVertexRange = std::uint64_t{1} << 32;

namespace detail {

// The number in a control-group limit file, or `none` when it is missing or reads "max".
inline std::uint64_t read_cgroup_limit(const std::string& path, std::uint64_t none) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text) || text == "max") return none;
  std::uint64_t value = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return none;
    if (value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return none;
    value = value * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return value;
}

// The tightest of the limits `limit_at(dir)` finds in the control-group directory of `group`
// under `mount` and in each of its ancestors.
template <typename LimitAt>
std::uint64_t tightest_limit(const std::string& mount, std::string group, const LimitAt& limit_at) {
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  while (true) {
    limit = std::min(limit, limit_at(mount + (group == "/" ? std::string() : group)));
    if (group == "/") return limit;
    const std::size_t slash = group.find_last_of('/');
    group = slash == 0 ? "/" : group.substr(0, slash);
  }
}

// Memory plus swap that the process's control group and its ancestors allow, the tightest of
// them; unlimited when no limit is set or the files are not there. Both the unified hierarchy
// (memory.max and memory.swap.max) and the older memory controller (memory.limit_in_bytes, and
// memory.memsw.limit_in_bytes for memory plus swap) are read.
inline std::uint64_t cgroup_memory_limit(std::uint64_t machine_swap,
                                         const std::string& self_file = "/proc/self/cgroup",
                                         const std::string& root = "/sys/fs/cgroup") {
  constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
  const auto plus = [](std::uint64_t a, std::uint64_t b) { return a + std::min(b, kUnlimited - a); };
  std::ifstream self(self_file);
  std::string line;
  std::uint64_t limit = kUnlimited;
  while (std::getline(self, line)) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
    const std::string group = line.substr(second + 1);
    if (group.empty() || group[0] != '/') continue;
    if (line.compare(0, first, "0") == 0 && controllers == ",,") {
      limit = std::min(limit, tightest_limit(root, group, [&](const std::string& dir) {
        const std::uint64_t memory = read_cgroup_limit(dir + "/memory.max", kUnlimited);
        if (memory == kUnlimited) return kUnlimited;
        return plus(memory, std::min(read_cgroup_limit(dir + "/memory.swap.max", kUnlimited), machine_swap));
      }));
    } else if (controllers.find(",memory,") != std::string::npos) {
      limit = std::min(limit, tightest_limit(root + "/memory", group, [&](const std::string& dir) {
        const std::uint64_t memory = read_cgroup_limit(dir + "/memory.limit_in_bytes", kUnlimited);
        const std::uint64_t both = read_cgroup_limit(dir + "/memory.memsw.limit_in_bytes", kUnlimited);
        return std::min(plus(memory, machine_swap), both);
      }));
    }
  }
  return limit;
}

}  // namespace detail

// Bytes that the process could ever hold: physical memory plus swap, capped by a control-group
// limit when one is set; 0 when the platform cannot tell.
inline std::uint64_t machine_memory_bytes() {
#if defined(__linux__)
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  const std::uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
  const std::uint64_t swap = std::uint64_t{info.totalswap} * unit;
  const std::uint64_t machine = std::uint64_t{info.totalram} * unit + swap;
  static const std::uint64_t group_limit = detail::cgroup_memory_limit(swap);
  return std::min(machine, group_limit);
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

// Throws std::bad_alloc when growing a vertex range from `have` to `n` vertices, at
// `bytes_per_vertex` each, cannot fit: beyond 2^32 vertices (ids could not address them, and
// 32-bit id arithmetic would wrap) or beyond what memory can hold.
inline void ensure_vertex_range_fits(std::uint64_t have, std::uint64_t n,
                                     std::uint64_t bytes_per_vertex) {
  if (n <= have) return;
  if (n > kMaxVertexRange) throw std::bad_alloc();
  ensure_growth_fits(n - have, bytes_per_vertex);
}

// Hands memory that the allocator keeps from freed blocks back to the system, so that a
// compacted graph's footprint is what the process holds, not only what is live.
inline void release_free_memory() noexcept {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace brivanta
