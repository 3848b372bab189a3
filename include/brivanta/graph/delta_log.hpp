// DeltaLog: per-vertex differences between a graph's current adjacency and its frozen lists.
//
// Every edge change lands here first. Each vertex owns a region of storage; its run (the
// entries in use) is sorted by neighbour and says, for each listed neighbour, whether the edge
// is present although the frozen list lacks it, or absent although the frozen list has it (a
// tombstone). The log never looks at the frozen lists itself: callers pass the frozen state in.
// A run that outgrows its region moves to the end of its storage with doubled capacity,
// leaving dead space behind.
//
// Storage is cut into segments of kSegmentVertices consecutive vertices, each a growable array
// of its own, and a slot's offset is relative to its vertex's segment. Reclaiming dead space,
// or dropping every run of a range of vertices whose changes the owner has folded into its
// frozen lists, then costs one segment, never the whole log: a long stream never stops for a
// repack of everything.
//
// Encoding: a slot whose `offset` is kNoRegion owns no region; entries outside every run are
// dead space; live_entries == present_entries + absent_entries at all times.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "brivanta/graph/list_view.hpp"
#include "brivanta/graph/sorted_search.hpp"
#include "brivanta/graph/update_batch.hpp"

namespace brivanta {

struct DeltaSlot {
  static constexpr std::uint64_t kNoRegion = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t offset = kNoRegion;
  std::uint64_t count = 0;
  std::uint64_t capacity = 0;
};

class DeltaLog {
 public:
  static constexpr std::uint64_t kSegmentVertices = 4096;
  static constexpr unsigned kSegmentShift = std::countr_zero(kSegmentVertices);

  std::vector<DeltaSlot> slots;
  std::uint64_t live_entries = 0;
  std::uint64_t present_entries = 0;
  std::uint64_t absent_entries = 0;

  static std::size_t segment_of(std::uint64_t x) { return static_cast<std::size_t>(x >> kSegmentShift); }

  // Reserves the tables for n vertices (at least doubling), so that ensure_slots(n) cannot fail.
  void reserve_slots(std::uint64_t n) {
    reserve_doubling(slots, n);
    reserve_doubling(segments_, segment_count(n));
  }

  void ensure_slots(std::uint64_t n) {
    if (slots.size() < n) slots.resize(n);
    if (segments_.size() < segment_count(n)) segments_.resize(segment_count(n));
  }

  std::span<const DeltaEntry> run(VertexId x) const {
    if (x >= slots.size()) return {};
    const DeltaSlot& s = slots[x];
    if (s.count == 0) return {};
    return {segments_[segment_of(x)].data() + s.offset, s.count};
  }

  std::uint64_t run_length(VertexId x) const { return x < slots.size() ? slots[x].count : 0; }

  // Where x's run starts (for prefetching); x must have a region.
  const DeltaEntry* region(VertexId x) const { return segments_[segment_of(x)].data() + slots[x].offset; }

  // Elements of storage in use or dead, over all segments.
  std::uint64_t storage() const { return stored_; }
  std::uint64_t segment_storage(std::size_t segment) const {
    return segment < segments_.size() ? segments_[segment].size() : 0;
  }

  // x's entry for y, or nullptr when x's run has none.
  const DeltaEntry* find(VertexId x, VertexId y) const {
    if (x >= slots.size()) return nullptr;
    const std::uint64_t pos = lower_bound(x, y);
    if (pos >= slots[x].count) return nullptr;
    const DeltaEntry* e = segments_[segment_of(x)].data() + slots[x].offset + pos;
    return e->neighbor == y ? e : nullptr;
  }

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
  // of its segment when it does not fit. On allocation failure nothing has changed.
  void reserve_run(VertexId x, std::uint64_t need) {
    DeltaSlot& s = slots[x];
    if (s.capacity >= need) return;
    std::vector<DeltaEntry>& seg = segments_[segment_of(x)];
    const std::uint64_t grown = s.capacity == 0 ? 1 : 2 * s.capacity;
    const std::uint64_t cap = std::max(need, grown);
    const std::uint64_t old_size = seg.size();
    seg.resize(old_size + cap);  // strong guarantee: a throw leaves the segment as it was
    if (s.count > 0) {
      std::copy_n(seg.begin() + static_cast<std::ptrdiff_t>(s.offset), s.count,
                  seg.begin() + static_cast<std::ptrdiff_t>(old_size));
    }
    stored_ += cap;
    s.offset = old_size;
    s.capacity = cap;
  }

  // Storage that folding k changes into x's run may take at the end of x's segment (the region
  // a run moves to when it outgrows its own), as reserve_run would take it.
  std::uint64_t growth_for(VertexId x, std::uint64_t k) const {
    const DeltaSlot& s = slots[x];
    if (s.count + k <= s.capacity) return 0;
    return std::max(s.count + k, s.capacity == 0 ? std::uint64_t{1} : 2 * s.capacity);
  }

  // Makes room for `extra` more elements in one segment, growing it at least geometrically so
  // that many batches in a row stay amortised linear. Throws and changes nothing on failure.
  void reserve_segment(std::size_t segment, std::uint64_t extra) {
    std::vector<DeltaEntry>& seg = segments_[segment];
    const std::uint64_t need = seg.size() + extra;
    if (seg.capacity() >= need) return;
    seg.reserve(std::max<std::uint64_t>(need, 2 * seg.capacity()));
  }

  // Sets (x, c.neighbor) to c.present for every c = entry(changes[j]), j < k (ascending by
  // neighbour, one per neighbour); in_frozen(changes[j]) says whether x's frozen list has that
  // neighbour. Room for growth_for(x, k) must have been reserved in x's segment, so nothing
  // here allocates. The run is merged with the changes from the back, in place: the write
  // position never passes the unread part of the run. Returns the change in x's live entries.
  template <typename Change, typename Entry, typename InFrozen>
  std::int64_t merge_changes(VertexId x, const Change* changes, std::size_t k, Entry entry,
                             InFrozen in_frozen) noexcept {
    const std::uint64_t before = live_entries;
    const std::uint64_t count = slots[x].count;
    const std::uint64_t bound = count + k;
    reserve_run(x, bound);  // within the reserved storage: cannot throw
    DeltaEntry* const run = segments_[segment_of(x)].data() + slots[x].offset;
    std::uint64_t i = count;
    std::uint64_t w = bound;
    for (std::size_t j = k; j > 0;) {
      const DeltaEntry c = entry(changes[j - 1]);
      if (i > 0 && run[i - 1].neighbor > c.neighbor) {
        run[--w] = run[--i];
        continue;
      }
      --j;
      if (i > 0 && run[i - 1].neighbor == c.neighbor) count_out(run[--i].present);
      // An entry exists only where the edge's state differs from the frozen list.
      if (c.present != in_frozen(changes[j])) {
        run[--w] = c;
        count_in(c.present);
      }
    }
    std::copy(run + w, run + bound, run + i);
    slots[x].count = i + (bound - w);
    return static_cast<std::int64_t>(live_entries - before);
  }

  void clear_run(VertexId x) noexcept {
    if (x >= slots.size()) return;
    for (const DeltaEntry& e : run(x)) count_out(e.present);
    slots[x] = DeltaSlot{};
  }

  // Drops every run of the segment's vertices and frees its storage. The caller has just
  // walked those runs and passes their present and absent entry counts, so the slots are reset
  // without reading the entries again.
  void drop_segment(std::size_t segment, std::uint64_t present, std::uint64_t absent) noexcept {
    if (segment >= segments_.size()) return;
    const std::uint64_t first = std::uint64_t{segment} << kSegmentShift;
    const std::uint64_t last = std::min<std::uint64_t>(first + kSegmentVertices, slots.size());
    std::fill(slots.begin() + static_cast<std::ptrdiff_t>(first),
              slots.begin() + static_cast<std::ptrdiff_t>(last), DeltaSlot{});
    present_entries -= present;
    absent_entries -= absent;
    live_entries -= present + absent;
    stored_ -= segments_[segment].size();
    std::vector<DeltaEntry>().swap(segments_[segment]);
  }

  // Removes the dead space of one segment: its runs are packed in vertex order, each with
  // capacity equal to its count. A segment without entries is freed.
  void rebuild_segment(std::size_t segment) {
    if (segment >= segments_.size()) return;
    const std::uint64_t first = std::uint64_t{segment} << kSegmentShift;
    const std::uint64_t last = std::min<std::uint64_t>(first + kSegmentVertices, slots.size());
    std::uint64_t live = 0;
    for (std::uint64_t x = first; x < last; ++x) live += slots[x].count;
    std::vector<DeltaEntry>& seg = segments_[segment];
    std::vector<DeltaEntry> packed;
    packed.reserve(live);
    for (std::uint64_t x = first; x < last; ++x) {
      DeltaSlot& s = slots[x];
      if (s.count == 0) {
        s = DeltaSlot{};
        continue;
      }
      const auto from = seg.begin() + static_cast<std::ptrdiff_t>(s.offset);
      s.offset = packed.size();
      s.capacity = s.count;
      packed.insert(packed.end(), from, from + static_cast<std::ptrdiff_t>(s.count));
    }
    stored_ = stored_ - seg.size() + packed.size();
    seg.swap(packed);
  }

  // Removes all dead space: afterwards every segment holds exactly its runs, and waste() is 0.
  void rebuild_storage() {
    for (std::size_t s = 0; s < segments_.size(); ++s) rebuild_segment(s);
  }

  // Drops every run and gives the storage back: afterwards no slot owns a region. Used when
  // the owner has moved every difference into its frozen lists.
  void clear() noexcept {
    for (std::vector<DeltaEntry>& seg : segments_) std::vector<DeltaEntry>().swap(seg);
    std::fill(slots.begin(), slots.end(), DeltaSlot{});
    live_entries = present_entries = absent_entries = stored_ = 0;
  }

  // Fraction of storage that is dead space. Only meaningful when storage() is not 0.
  double waste() const {
    return 1.0 - static_cast<double>(live_entries) / static_cast<double>(stored_);
  }

 private:
  std::vector<std::vector<DeltaEntry>> segments_;
  std::uint64_t stored_ = 0;

  static std::uint64_t segment_count(std::uint64_t n) { return (n + kSegmentVertices - 1) >> kSegmentShift; }

  template <typename T>
  static void reserve_doubling(std::vector<T>& v, std::uint64_t need) {
    if (v.capacity() >= need) return;
    v.reserve(std::max<std::uint64_t>(need, 2 * v.capacity()));
  }

  DeltaEntry& at(VertexId x, std::uint64_t i) { return segments_[segment_of(x)][slots[x].offset + i]; }

  std::uint64_t lower_bound(VertexId x, VertexId y) const {
    const DeltaSlot& s = slots[x];
    if (s.count == 0) return 0;
    const DeltaEntry* first = segments_[segment_of(x)].data() + s.offset;
    return lower_bound_index(first, s.count, y,
                             [](const DeltaEntry& e) { return e.neighbor; });
  }

  void count_in(bool present) {
    ++live_entries;
    ++(present ? present_entries : absent_entries);
  }
  void count_out(bool present) noexcept {
    --live_entries;
    --(present ? present_entries : absent_entries);
  }

  void erase_at(VertexId x, std::uint64_t pos) {
    DeltaSlot& s = slots[x];
    DeltaEntry* first = segments_[segment_of(x)].data() + s.offset;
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
    DeltaEntry* first = segments_[segment_of(x)].data() + s.offset;
    std::copy_backward(first + pos, first + s.count, first + s.count + 1);
    first[pos] = e;
    ++s.count;
    count_in(e.present);
  }
};

}  // namespace brivanta
