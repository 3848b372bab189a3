// DeltaLog: per-vertex differences between a graph's current adjacency and its frozen lists.
//
// Every edge change lands here first. Each vertex owns a region of the shared `entries`
// array; its run (the entries in use) is sorted by neighbour and says, for each listed
// neighbour, whether the edge is present although the frozen list lacks it, or absent although
// the frozen list has it (a tombstone). The log never looks at the frozen lists itself: callers
// pass the frozen state in. A run that outgrows its region moves to the end of `entries` with
// doubled capacity, leaving dead space behind that `rebuild_storage` reclaims.
//
// Encoding: a slot whose `offset` is kNoRegion owns no region; entries outside every run are
// dead space; live_entries == present_entries + absent_entries at all times.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "brivanta/graph/update_batch.hpp"

namespace brivanta {

struct DeltaEntry {
  VertexId neighbor = 0;
  bool present = true;
};

struct DeltaSlot {
  static constexpr std::uint64_t kNoRegion = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t offset = kNoRegion;
  std::uint64_t count = 0;
  std::uint64_t capacity = 0;
};

class DeltaLog {
 public:
  std::vector<DeltaSlot> slots;
  std::vector<DeltaEntry> entries;
  std::uint64_t live_entries = 0;
  std::uint64_t present_entries = 0;
  std::uint64_t absent_entries = 0;

  void ensure_slots(std::uint64_t n) {
    if (slots.size() < n) slots.resize(n);
  }

  std::span<const DeltaEntry> run(VertexId x) const {
    if (x >= slots.size()) return {};
    const DeltaSlot& s = slots[x];
    if (s.count == 0) return {};
    return {entries.data() + s.offset, s.count};
  }

  std::uint64_t run_length(VertexId x) const { return x < slots.size() ? slots[x].count : 0; }

  // Records that (x, y) must end up `desired`, given whether the frozen list has it.
  // Returns whether the current adjacency changed.
  bool set_presence(VertexId x, VertexId y, bool desired, bool frozen_has) {
    ensure_slots(std::uint64_t{x} + 1);
    const std::uint64_t pos = lower_bound(x, y);
    const bool found = pos < slots[x].count && at(x, pos).neighbor == y;
    const bool current = found ? at(x, pos).present : frozen_has;
    if (current == desired) return false;
    if (desired == frozen_has) {
      erase_at(x, pos);
    } else if (found) {
      flip_at(x, pos);
    } else {
      insert_at(x, pos, {y, desired});
    }
    return true;
  }

  // Mirror-side recording once the caller knows a difference must exist. The caller has
  // already called ensure_slots(x + 1).
  void put_entry(VertexId x, VertexId y, bool desired) {
    const std::uint64_t pos = lower_bound(x, y);
    if (pos < slots[x].count && at(x, pos).neighbor == y) {
      if (at(x, pos).present != desired) flip_at(x, pos);
      return;
    }
    insert_at(x, pos, {y, desired});
  }

  void erase_entry(VertexId x, VertexId y) {
    if (x >= slots.size()) return;
    const std::uint64_t pos = lower_bound(x, y);
    if (pos < slots[x].count && at(x, pos).neighbor == y) erase_at(x, pos);
  }

  // Makes room for `need` entries in x's region, moving the run to a fresh region at the end
  // of `entries` when it does not fit. On allocation failure nothing has changed.
  void reserve_run(VertexId x, std::uint64_t need) {
    DeltaSlot& s = slots[x];
    if (s.capacity >= need) return;
    const std::uint64_t grown = s.capacity == 0 ? 1 : 2 * s.capacity;
    const std::uint64_t cap = std::max(need, grown);
    const std::uint64_t old_size = entries.size();
    entries.resize(old_size + cap);  // strong guarantee: a throw leaves `entries` as it was
    if (s.count > 0) {
      std::copy_n(entries.begin() + static_cast<std::ptrdiff_t>(s.offset), s.count,
                  entries.begin() + static_cast<std::ptrdiff_t>(old_size));
    }
    s.offset = old_size;
    s.capacity = cap;
  }

  void clear_run(VertexId x) {
    if (x >= slots.size()) return;
    for (const DeltaEntry& e : run(x)) count_out(e.present);
    slots[x] = DeltaSlot{};
  }

  void rebuild_storage() {
    if (live_entries == 0) {
      clear();
      return;
    }
    std::vector<DeltaEntry> packed;
    packed.reserve(live_entries);
    for (DeltaSlot& s : slots) {
      if (s.count == 0) {
        s = DeltaSlot{};
        continue;
      }
      const auto first = entries.begin() + static_cast<std::ptrdiff_t>(s.offset);
      const std::uint64_t start = packed.size();
      packed.insert(packed.end(), first, first + static_cast<std::ptrdiff_t>(s.count));
      s.offset = start;
      s.capacity = s.count;
    }
    entries.swap(packed);
  }

  // Drops every run and gives the storage back: afterwards no slot owns a region. Used when
  // the owner has moved every difference into its frozen lists.
  void clear() noexcept {
    std::vector<DeltaEntry>().swap(entries);
    std::fill(slots.begin(), slots.end(), DeltaSlot{});
    live_entries = present_entries = absent_entries = 0;
  }

  // Fraction of `entries` that is dead space. Only meaningful when `entries` is not empty.
  double waste() const {
    return 1.0 - static_cast<double>(live_entries) / static_cast<double>(entries.size());
  }

 private:
  DeltaEntry& at(VertexId x, std::uint64_t i) { return entries[slots[x].offset + i]; }

  std::uint64_t lower_bound(VertexId x, VertexId y) const {
    const DeltaSlot& s = slots[x];
    if (s.count == 0) return 0;
    const DeltaEntry* first = entries.data() + s.offset;
    const DeltaEntry* it = std::lower_bound(
        first, first + s.count, y, [](const DeltaEntry& e, VertexId key) { return e.neighbor < key; });
    return static_cast<std::uint64_t>(it - first);
  }

  void count_in(bool present) {
    ++live_entries;
    ++(present ? present_entries : absent_entries);
  }
  void count_out(bool present) {
    --live_entries;
    --(present ? present_entries : absent_entries);
  }

  void erase_at(VertexId x, std::uint64_t pos) {
    DeltaSlot& s = slots[x];
    DeltaEntry* first = entries.data() + s.offset;
    count_out(first[pos].present);
    std::copy(first + pos + 1, first + s.count, first + pos);
    --s.count;
  }

  void flip_at(VertexId x, std::uint64_t pos) {
    DeltaEntry& e = at(x, pos);
    count_out(e.present);
    e.present = !e.present;
    count_in(e.present);
  }

  void insert_at(VertexId x, std::uint64_t pos, DeltaEntry e) {
    reserve_run(x, slots[x].count + 1);
    DeltaSlot& s = slots[x];
    DeltaEntry* first = entries.data() + s.offset;
    std::copy_backward(first + pos, first + s.count, first + s.count + 1);
    first[pos] = e;
    ++s.count;
    count_in(e.present);
  }
};

}  // namespace brivanta
