// DynamicGraph: the unweighted graph that changes in batches.
//
// Both directions of the adjacency (out-lists and in-lists) are kept in two layers: frozen
// sorted lists that only compaction rewrites, and a DeltaLog of the differences made since.
// An edge change is a small sorted insertion into one vertex's delta run; a query merges the
// frozen list with the run on the fly, so the analytics walk neighbours without allocating.
// Once the out log holds enough entries, a compaction pass moves the runs of heavily changed
// vertices into the frozen layer (the override maps) and reclaims the log's dead space.
//
// Encoding: the frozen list of x is its override array when the direction's override map holds
// x, else its range in the base index when x < vertex_count, else empty. Every delta entry
// differs from the frozen list of its own direction. An undirected edge {x, y} is stored as
// (x, y) and (y, x); a self-loop once.
//
// In an undirected graph the in-side would be an exact replica of the out-side: every change
// is mirrored, and both sides start empty and are compacted by the same rule, so the in-lists,
// their frozen layer and their runs always equal the out ones. Such a graph therefore keeps
// only the out-side and answers in-side queries from it (the in_* members stay empty), which
// halves the work per change and the memory per edge without changing any answer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "brivanta/graph/delta_log.hpp"
#include "brivanta/graph/graph_concepts.hpp"
#include "brivanta/graph/growth_guard.hpp"
#include "brivanta/graph/radix_sort.hpp"
#include "brivanta/graph/update_batch.hpp"

namespace brivanta {

struct CsrChunk {
  std::uint64_t first_vertex = 0;
  std::uint64_t count = 0;
  std::vector<std::uint64_t> offsets;
  std::vector<VertexId> targets;
};

// Base index of the frozen lists, cut into chunks of 65536 vertices so that growing the vertex
// range appends to the last chunk instead of reallocating one large offset array.
class ChunkedCsr {
 public:
  static constexpr std::uint64_t kChunkVertices = 65536;
  static constexpr std::uint64_t kNoCap = std::numeric_limits<std::uint64_t>::max();

  std::vector<CsrChunk> chunks;
  std::uint64_t vertex_count = 0;

  std::span<const VertexId> range(std::uint64_t x) const {
    const CsrChunk& c = chunks[x / kChunkVertices];
    const std::uint64_t i = x - c.first_vertex;
    return {c.targets.data() + c.offsets[i], c.offsets[i + 1] - c.offsets[i]};
  }

  // Growth in two steps so that a failed allocation changes nothing: `prepare_growth` makes
  // every allocation (room in `chunks` and in the last chunk's offsets, and the new chunks
  // themselves), `commit_growth` only fills reserved storage and cannot throw.
  std::vector<CsrChunk> prepare_growth(std::uint64_t n) {
    std::vector<CsrChunk> fresh;
    if (n <= vertex_count) return fresh;
    const std::uint64_t chunks_needed = (n + kChunkVertices - 1) / kChunkVertices;
    fresh.reserve(chunks_needed - std::min<std::uint64_t>(chunks_needed, chunks.size()));
    std::uint64_t covered = vertex_count;
    if (covered % kChunkVertices != 0) {
      CsrChunk& last = chunks.back();
      reserve_geometric(last.offsets, std::min(n - last.first_vertex, kChunkVertices) + 1,
                        kChunkVertices + 1);
      covered = last.first_vertex + kChunkVertices;
    }
    for (std::uint64_t first = covered; first < n; first += kChunkVertices) {
      CsrChunk c;
      c.first_vertex = first;
      c.count = std::min(n - first, kChunkVertices);
      c.offsets.assign(c.count + 1, 0);
      fresh.push_back(std::move(c));
    }
    reserve_geometric(chunks, chunks.size() + fresh.size(), kNoCap);
    return fresh;
  }

  // Reserves room for `need` elements, at least doubling the capacity (up to `cap`) so that a
  // vertex range growing one id at a time stays amortised linear.
  template <typename T>
  static void reserve_geometric(std::vector<T>& v, std::uint64_t need, std::uint64_t cap) {
    if (v.capacity() >= need) return;
    v.reserve(std::max(need, std::min<std::uint64_t>(2 * v.capacity(), cap)));
  }

  void commit_growth(std::uint64_t n, std::vector<CsrChunk>&& fresh) noexcept {
    if (n <= vertex_count) return;
    if (vertex_count % kChunkVertices != 0) {
      CsrChunk& last = chunks.back();
      last.count = std::min(n - last.first_vertex, kChunkVertices);
      last.offsets.resize(last.count + 1, last.targets.size());
      vertex_count = last.first_vertex + last.count;
    }
    for (CsrChunk& c : fresh) {
      vertex_count = c.first_vertex + c.count;
      chunks.push_back(std::move(c));
    }
  }

  void grow(std::uint64_t n) { commit_growth(n, prepare_growth(n)); }
};

enum class Direction : std::uint8_t { out, in };

// Frozen lists written by compaction passes, keyed by vertex. Keys are dense vertex ids, so the
// map is a direct-address table: one 32-bit index per vertex, allocated with the first entry,
// pointing into an array of lists. A lookup is one load instead of a hash probe, which matters
// because every edge change looks up two frozen lists.
class OverrideMap {
 public:
  bool empty() const { return lists_.empty(); }
  std::size_t size() const { return lists_.size(); }

  const std::vector<VertexId>* find(VertexId x) const {
    if (x >= index_.size() || index_[x] == kNone) return nullptr;
    return &lists_[index_[x]];
  }

  // Stores `list` as x's array (swapping it in, so `list` receives the previous array or
  // comes back empty). `vertex_count` sizes the index. A failed allocation changes nothing.
  const std::vector<VertexId>& store(VertexId x, std::vector<VertexId>& list,
                                     std::uint64_t vertex_count) {
    if (x >= index_.size()) index_.resize(std::max<std::uint64_t>(vertex_count, x + std::uint64_t{1}), kNone);
    if (index_[x] == kNone) {
      if (lists_.size() >= kNone) throw std::length_error("too many frozen lists");
      lists_.emplace_back();
      index_[x] = static_cast<std::uint32_t>(lists_.size() - 1);
    }
    std::vector<VertexId>& stored = lists_[index_[x]];
    stored.swap(list);
    return stored;
  }

  void clear() noexcept {
    std::vector<std::uint32_t>().swap(index_);
    std::vector<std::vector<VertexId>>().swap(lists_);
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::vector<std::uint32_t> index_;
  std::vector<std::vector<VertexId>> lists_;
};

class DynamicGraph {
 public:
  // The compaction policy's constants.
  static constexpr std::uint64_t kMinDeltaSize = 65536;
  static constexpr double kMinDeltaRatio = 0.01;
  static constexpr double kMaterializeFraction = 0.5;
  static constexpr std::uint64_t kFrozenLengthFloor = 8;
  static constexpr double kWasteAfterPass = 0.25;
  static constexpr double kWasteAnyBatch = 0.6;

  // Bytes that one more vertex costs up front: a base offset and a delta slot per direction.
  static constexpr std::uint64_t kNoCap = ChunkedCsr::kNoCap;
  static constexpr std::uint64_t kBytesPerVertex = 2 * (sizeof(std::uint64_t) + sizeof(DeltaSlot));

  ChunkedCsr out_base;
  ChunkedCsr in_base;
  OverrideMap out_overrides;
  OverrideMap in_overrides;
  DeltaLog out_delta;
  DeltaLog in_delta;
  std::vector<VertexId> out_touched;
  std::vector<VertexId> in_touched;
  std::uint64_t out_frozen_edges = 0;
  std::uint64_t in_frozen_edges = 0;

  explicit DynamicGraph(std::uint64_t vertices = 0, bool is_directed = false)
      : directed_(is_directed) {
    ensure_vertex_count(vertices);
  }

  // The graph that applying one batch of `count` insertions (u[i*stride], v[i*stride]) in order
  // to an empty graph would give: the same adjacency, vertex_count = largest id + 1 (0 if
  // none), version 1 if count > 0 else 0, and nothing pending. The frozen lists are written
  // directly: a counting sort by tail, then each list sorted and de-duplicated in place, and the
  // in-lists of a directed graph scattered from the finished out-lists (which leaves them
  // sorted). Growth that cannot fit throws std::bad_alloc as the batch path does.
  static DynamicGraph from_edges(bool directed, const VertexId* u, const VertexId* v,
                                 std::size_t count, std::size_t stride = 1) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
      n = std::max<std::uint64_t>(n, std::uint64_t{std::max(u[i * stride], v[i * stride])} + 1);
    }
    DynamicGraph g(n, directed);
    if (count == 0) return g;
    // Every event writes one id per stored direction, two when it is mirrored.
    ensure_growth_fits(count, 2 * sizeof(VertexId));
    const auto for_each_entry = [&](auto&& emit) {
      for (std::size_t i = 0; i < count; ++i) {
        const VertexId a = u[i * stride];
        const VertexId b = v[i * stride];
        emit(a, b);
        if (!directed && a != b) emit(b, a);
      }
    };
    g.out_frozen_edges = fill_base(g.out_base, for_each_entry, true);
    if (directed) {
      const auto from_out = [&g](auto&& emit) {
        for (const CsrChunk& c : g.out_base.chunks) {
          for (std::uint64_t i = 0; i < c.count; ++i) {
            const auto x = static_cast<VertexId>(c.first_vertex + i);
            for (std::uint64_t k = c.offsets[i]; k < c.offsets[i + 1]; ++k) emit(c.targets[k], x);
          }
        }
      };
      g.in_frozen_edges = fill_base(g.in_base, from_out, false);
    } else {
      g.in_frozen_edges = g.out_frozen_edges;
    }
    g.version_ = 1;
    return g;
  }

  DynamicGraph(DynamicGraph&&) noexcept = default;
  DynamicGraph& operator=(DynamicGraph&&) noexcept = default;
  DynamicGraph(const DynamicGraph&) = delete;
  DynamicGraph& operator=(const DynamicGraph&) = delete;

  std::uint64_t vertex_count() const { return out_base.vertex_count; }
  std::uint64_t version() const { return version_; }
  bool directed() const { return directed_; }

  // Grows both base indexes and both logs' slot tables to n vertices, or throws
  // std::bad_alloc and changes nothing.
  void ensure_vertex_count(std::uint64_t n) {
    const std::uint64_t have = vertex_count();
    if (n <= have) return;
    ensure_growth_fits(n - have, directed_ ? kBytesPerVertex : kBytesPerVertex / 2);
    std::vector<CsrChunk> out_fresh = out_base.prepare_growth(n);
    std::vector<CsrChunk> in_fresh;
    ChunkedCsr::reserve_geometric(out_delta.slots, n, kNoCap);
    if (directed_) {
      in_fresh = in_base.prepare_growth(n);
      ChunkedCsr::reserve_geometric(in_delta.slots, n, kNoCap);
    }
    out_base.commit_growth(n, std::move(out_fresh));
    out_delta.ensure_slots(n);  // within reserved capacity: cannot throw
    if (directed_) {
      in_base.commit_growth(n, std::move(in_fresh));
      in_delta.ensure_slots(n);
    }
  }

  std::span<const VertexId> frozen_neighbors(Direction d, VertexId x) const {
    d = stored(d);
    const OverrideMap& overrides = d == Direction::out ? out_overrides : in_overrides;
    if (!overrides.empty()) {
      if (const std::vector<VertexId>* list = overrides.find(x)) return *list;
    }
    const ChunkedCsr& base = d == Direction::out ? out_base : in_base;
    if (x < base.vertex_count) return base.range(x);
    return {};
  }

  bool frozen_contains(Direction d, VertexId x, VertexId y) const {
    const std::span<const VertexId> f = frozen_neighbors(d, x);
    return std::binary_search(f.begin(), f.end(), y);
  }

  // Makes the directed edge (u, v) present or absent, without mirroring. Requires u and v
  // below vertex_count. Either the change happens completely (both logs and both touched
  // arrays) or, when an allocation fails, not at all.
  bool apply_directed_change(VertexId u, VertexId v, bool insert) {
    reserve_one_more(out_touched);
    const bool frozen_out = frozen_contains(Direction::out, u, v);
    if (!directed_) {
      if (!out_delta.set_presence(u, v, insert, frozen_out)) return false;
      out_touched.push_back(u);
      return true;
    }
    reserve_one_more(in_touched);
    if (!out_delta.set_presence(u, v, insert, frozen_out)) return false;
    try {
      in_delta.ensure_slots(std::uint64_t{v} + 1);
      in_delta.set_presence(v, u, insert, frozen_contains(Direction::in, v, u));
    } catch (...) {
      // Restoring the previous state needs no allocation: it erases what was just inserted,
      // flips back what was flipped, or re-inserts into the region an erase just vacated.
      out_delta.set_presence(u, v, !insert, frozen_out);
      throw;
    }
    out_touched.push_back(u);
    in_touched.push_back(v);
    return true;
  }

  bool has_edge(VertexId u, VertexId v) const {
    if (u >= vertex_count()) return false;
    const std::span<const DeltaEntry> d = out_delta.run(u);
    const auto it = std::lower_bound(d.begin(), d.end(), v,
                                     [](const DeltaEntry& e, VertexId key) { return e.neighbor < key; });
    if (it != d.end() && it->neighbor == v) return it->present;
    return frozen_contains(Direction::out, u, v);
  }

  // Every delta entry differs from the frozen list, so a present entry adds one neighbour and
  // a tombstone removes one: the degree needs only the run, not the merge.
  std::uint64_t out_degree(VertexId u) const {
    if (u >= vertex_count()) return 0;
    std::uint64_t degree = frozen_neighbors(Direction::out, u).size();
    for (const DeltaEntry& e : out_delta.run(u)) {
      if (e.present) {
        ++degree;
      } else {
        --degree;
      }
    }
    return degree;
  }

  std::vector<VertexId> neighbors(VertexId u) const { return current_list(Direction::out, u); }

  template <typename F>
  void for_each_out_neighbor(VertexId u, F&& f) const {
    if (u >= vertex_count()) return;
    merge(frozen_neighbors(Direction::out, u), out_delta.run(u), f);
  }

  template <typename F>
  void for_each_in_neighbor(VertexId v, F&& f) const {
    if (v >= vertex_count()) return;
    merge(frozen_neighbors(Direction::in, v), log_of(stored(Direction::in)).run(v), f);
  }

  void add_edge(VertexId u, VertexId v) {
    UpdateBatch batch;
    batch.add(u, v);
    apply(batch);
  }

  void remove_edge(VertexId u, VertexId v) {
    UpdateBatch batch;
    batch.remove(u, v);
    apply(batch);
  }

  void apply(const UpdateBatch& batch) {
    const EdgeUpdate* const last = batch.end();
    for (const EdgeUpdate* it = batch.begin(); it != last; ++it) {
      const EdgeUpdate& e = *it;
      // Events hit unrelated vertices, so each change waits on cache misses; asking for the
      // next events' slots and offsets early overlaps those waits.
      if (last - it > kPrefetchDistance) prefetch_vertex(it[kPrefetchDistance].u, it[kPrefetchDistance].v);
      const std::uint64_t n = std::uint64_t{std::max(e.u, e.v)} + 1;
      if (vertex_count() < n) ensure_vertex_count(n);
      const bool changed = apply_directed_change(e.u, e.v, e.insert);
      if (!directed_ && e.u != e.v) {
        try {
          apply_directed_change(e.v, e.u, e.insert);
        } catch (...) {
          // Never leave half of an undirected edge behind.
          if (changed) undo_directed_change(e.u, e.v, e.insert);
          throw;
        }
      }
    }
    if (batch.empty()) return;
    ++version_;
    run_compaction_policy();
  }

  // Moves every difference into the frozen lists and empties both logs. The frozen lists end up
  // exactly as materialising every touched vertex would leave them, but they are written as a
  // fresh base index, together with the arrays earlier passes left in the override maps: a
  // compacted graph then costs one offset per vertex and one id per stored edge, and queries
  // skip the override lookup. With no pending entries and no override arrays there is nothing
  // to do, and the touched arrays are left alone. Everything is built before anything is
  // replaced, so a failed allocation leaves the graph as it was.
  void compact() {
    const bool pending = out_delta.live_entries != 0 || in_delta.live_entries != 0;
    if (!pending && out_overrides.empty() && in_overrides.empty()) return;
    ChunkedCsr out_fresh = current_base(Direction::out);
    ChunkedCsr in_fresh = directed_ ? current_base(Direction::in) : ChunkedCsr{};
    install_base(Direction::out, std::move(out_fresh), pending);
    if (directed_) install_base(Direction::in, std::move(in_fresh), pending);
  }

  // One pass over the direction's touched vertices: materialises those whose run is at least
  // `fraction` of their frozen length (floored), drops those whose run is empty, keeps the rest.
  // A vertex kept by the previous pass (with the same fraction) and not touched since has the
  // same run and frozen list, so it would be kept again: only the vertices appended since the
  // last pass are judged, and the kept prefix is merged with them in order.
  bool compaction_pass(Direction d, double fraction) {
    std::vector<VertexId>& touched = touched_of(d);
    std::uint64_t& prefix = sorted_prefix(d);
    double& judged_with = d == Direction::out ? out_pass_fraction_ : in_pass_fraction_;
    if (fraction != judged_with) prefix = 0;
    const auto middle = touched.begin() + static_cast<std::ptrdiff_t>(prefix);
    sort_vertex_ids(touched.data() + (middle - touched.begin()), touched.data() + touched.size());
    const auto tail_end = std::unique(middle, touched.end());

    std::vector<VertexId> keep;
    keep.reserve(static_cast<std::size_t>(tail_end - touched.begin()));
    bool changed = false;
    auto judge = [&](VertexId x) {
      const std::uint64_t c = log_of(d).run_length(x);
      if (c == 0) return;
      const std::uint64_t f = frozen_neighbors(d, x).size();
      const double ratio =
          static_cast<double>(c) / static_cast<double>(std::max(f, kFrozenLengthFloor));
      if (ratio < fraction) {
        keep.push_back(x);
      } else {
        materialize_vertex(d, x);
        changed = true;
      }
    };
    auto kept = touched.begin();
    for (auto fresh = middle; fresh != tail_end; ++fresh) {
      while (kept != middle && *kept < *fresh) keep.push_back(*kept++);
      if (kept != middle && *kept == *fresh) ++kept;
      judge(*fresh);
    }
    keep.insert(keep.end(), kept, middle);

    touched.swap(keep);
    prefix = touched.size();
    judged_with = fraction;
    return changed;
  }

  void materialize_vertex(Direction d, VertexId x) {
    d = stored(d);
    const std::uint64_t f = frozen_neighbors(d, x).size();
    std::vector<VertexId> merged = current_list(d, x);
    merged.shrink_to_fit();
    OverrideMap& overrides = d == Direction::out ? out_overrides : in_overrides;
    // The previous override array, if any, comes back in `merged` and is freed with it.
    const std::uint64_t m = overrides.store(x, merged, vertex_count()).size();
    log_of(d).clear_run(x);
    std::uint64_t& frozen_edges = d == Direction::out ? out_frozen_edges : in_frozen_edges;
    frozen_edges = frozen_edges + m - f;
    if (!directed_) in_frozen_edges = out_frozen_edges;
  }

  void materialize_all(Direction d) {
    std::vector<VertexId>& touched = touched_of(d);
    sort_touched(d);
    for (const VertexId x : touched) {
      if (log_of(d).run_length(x) > 0) materialize_vertex(d, x);
    }
    touched.clear();
    sorted_prefix(d) = 0;
  }

 private:
  bool directed_ = false;
  std::uint64_t version_ = 0;
  // Length of the prefix of each touched array that is already sorted and free of duplicates
  // (what the last pass kept); only the tail appended since needs sorting.
  std::uint64_t out_touched_sorted_ = 0;
  std::uint64_t in_touched_sorted_ = 0;
  // The fraction the kept prefix was judged with.
  double out_pass_fraction_ = -1.0;
  double in_pass_fraction_ = -1.0;

  static constexpr std::ptrdiff_t kPrefetchDistance = 8;

  void prefetch_vertex(VertexId u, VertexId v) const {
    for (const VertexId x : {u, v}) {
      if (x >= out_base.vertex_count) continue;
      __builtin_prefetch(out_delta.slots.data() + x);
      const CsrChunk& c = out_base.chunks[x / ChunkedCsr::kChunkVertices];
      __builtin_prefetch(c.offsets.data() + (x - c.first_vertex));
      if (directed_) __builtin_prefetch(in_delta.slots.data() + x);
    }
  }

  // Writes the lists given by `entries` (which calls its argument with every (tail, head) pair)
  // into `base`, whose chunks cover the vertex range with empty ranges. With `dedup`, each list
  // is sorted and its duplicates dropped; otherwise the pairs must come ordered by tail and then
  // head already, without duplicates. Returns the number of stored ids.
  template <typename Entries>
  static std::uint64_t fill_base(ChunkedCsr& base, const Entries& entries, bool dedup) {
    constexpr unsigned kShift = 16;
    static_assert(ChunkedCsr::kChunkVertices == std::uint64_t{1} << kShift);
    constexpr std::uint64_t kMask = ChunkedCsr::kChunkVertices - 1;
    std::vector<std::uint64_t*> offsets(base.chunks.size());
    for (std::size_t c = 0; c < offsets.size(); ++c) offsets[c] = base.chunks[c].offsets.data();
    // Counts at offsets[x + 1], then each turned into the start of x's range, then advanced
    // past every id scattered into x, which leaves it at the end of x's range.
    entries([&](VertexId x, VertexId) { ++offsets[x >> kShift][(x & kMask) + 1]; });
    std::vector<VertexId*> targets(base.chunks.size());
    for (std::size_t c = 0; c < offsets.size(); ++c) {
      CsrChunk& chunk = base.chunks[c];
      std::uint64_t sum = 0;
      for (std::uint64_t i = 1; i <= chunk.count; ++i) sum += std::exchange(chunk.offsets[i], sum);
      chunk.targets.resize(sum);
      targets[c] = chunk.targets.data();
    }
    entries([&](VertexId x, VertexId y) {
      targets[x >> kShift][offsets[x >> kShift][(x & kMask) + 1]++] = y;
    });
    std::uint64_t stored = 0;
    for (CsrChunk& chunk : base.chunks) {
      if (dedup) {
        VertexId* t = chunk.targets.data();
        std::uint64_t write = 0;
        for (std::uint64_t i = 0; i < chunk.count; ++i) {
          VertexId* first = t + chunk.offsets[i];
          VertexId* last = t + chunk.offsets[i + 1];
          if (last - first <= 16) {
            // Most lists are short: an insertion sort beats the general sort's set-up.
            for (VertexId* a = first + 1; a < last; ++a) {
              const VertexId key = *a;
              VertexId* b = a;
              for (; b != first && *(b - 1) > key; --b) *b = *(b - 1);
              *b = key;
            }
          } else {
            sort_vertex_ids(first, last);
          }
          last = std::unique(first, last);
          chunk.offsets[i] = write;
          write = static_cast<std::uint64_t>(std::copy(first, last, t + write) - t);
        }
        chunk.offsets[chunk.count] = write;
        chunk.targets.resize(write);
        // Duplicates are rare; give the slack back only when it is worth a copy.
        if (write < chunk.targets.capacity() - chunk.targets.capacity() / 8) {
          chunk.targets.shrink_to_fit();
        }
      }
      stored += chunk.targets.size();
    }
    return stored;
  }

  // The side that holds a direction's lists: an undirected graph keeps only the out-side.
  Direction stored(Direction d) const { return directed_ ? d : Direction::out; }

  std::uint64_t& sorted_prefix(Direction d) {
    return d == Direction::out ? out_touched_sorted_ : in_touched_sorted_;
  }

  // Sorts the direction's touched array ascending without duplicates.
  void sort_touched(Direction d) {
    std::vector<VertexId>& touched = touched_of(d);
    const auto middle = touched.begin() + static_cast<std::ptrdiff_t>(sorted_prefix(d));
    sort_vertex_ids(touched.data() + (middle - touched.begin()), touched.data() + touched.size());
    std::inplace_merge(touched.begin(), middle, touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    sorted_prefix(d) = touched.size();
  }

  // The direction's current lists as a new base index with the same chunking.
  ChunkedCsr current_base(Direction d) const {
    const ChunkedCsr& base = d == Direction::out ? out_base : in_base;
    const DeltaLog& log = log_of(d);
    ChunkedCsr fresh;
    fresh.vertex_count = base.vertex_count;
    fresh.chunks.reserve(base.chunks.size());
    for (const CsrChunk& old : base.chunks) {
      CsrChunk chunk;
      chunk.first_vertex = old.first_vertex;
      chunk.count = old.count;
      chunk.offsets.resize(old.count + 1);
      std::uint64_t total = 0;
      for (std::uint64_t i = 0; i < old.count; ++i) {
        const auto x = static_cast<VertexId>(old.first_vertex + i);
        std::uint64_t degree = frozen_neighbors(d, x).size();
        for (const DeltaEntry& e : log.run(x)) degree = e.present ? degree + 1 : degree - 1;
        chunk.offsets[i] = total;
        total += degree;
      }
      chunk.offsets[old.count] = total;
      chunk.targets.resize(total);
      VertexId* out = chunk.targets.data();
      auto write = [&out](VertexId y) { *out++ = y; };
      for (std::uint64_t i = 0; i < old.count; ++i) {
        const auto x = static_cast<VertexId>(old.first_vertex + i);
        merge(frozen_neighbors(d, x), log.run(x), write);
      }
      fresh.chunks.push_back(std::move(chunk));
    }
    return fresh;
  }

  void install_base(Direction d, ChunkedCsr&& fresh, bool clear_touched) noexcept {
    std::uint64_t edges = 0;
    for (const CsrChunk& c : fresh.chunks) edges += c.targets.size();
    (d == Direction::out ? out_base : in_base) = std::move(fresh);
    (d == Direction::out ? out_overrides : in_overrides).clear();
    log_of(d).clear();
    if (clear_touched) {
      std::vector<VertexId>().swap(touched_of(d));
      sorted_prefix(d) = 0;
    }
    (d == Direction::out ? out_frozen_edges : in_frozen_edges) = edges;
    if (!directed_) in_frozen_edges = out_frozen_edges;
  }

  static void reserve_one_more(std::vector<VertexId>& v) {
    if (v.size() == v.capacity()) v.reserve(v.capacity() < 8 ? 8 : 2 * v.capacity());
  }

  std::vector<VertexId>& touched_of(Direction d) {
    return d == Direction::out ? out_touched : in_touched;
  }
  DeltaLog& log_of(Direction d) { return d == Direction::out ? out_delta : in_delta; }
  const DeltaLog& log_of(Direction d) const {
    return d == Direction::out ? out_delta : in_delta;
  }

  // Reverts a directed change that has just succeeded; needs no allocation (see
  // apply_directed_change). The touched arrays keep their extra element, which is harmless.
  void undo_directed_change(VertexId u, VertexId v, bool insert) noexcept {
    out_delta.set_presence(u, v, !insert, frozen_contains(Direction::out, u, v));
    if (directed_) in_delta.set_presence(v, u, !insert, frozen_contains(Direction::in, v, u));
  }

  template <typename F>
  static void merge(std::span<const VertexId> frozen, std::span<const DeltaEntry> run, F& f) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < frozen.size() || j < run.size()) {
      if (j == run.size()) {
        f(frozen[i++]);
      } else if (i == frozen.size() || run[j].neighbor < frozen[i]) {
        if (run[j].present) f(run[j].neighbor);
        ++j;
      } else if (frozen[i] < run[j].neighbor) {
        f(frozen[i++]);
      } else {
        if (run[j].present) f(frozen[i]);
        ++i;
        ++j;
      }
    }
  }

  std::vector<VertexId> current_list(Direction d, VertexId x) const {
    if (x >= vertex_count()) return {};
    const std::span<const VertexId> frozen = frozen_neighbors(d, x);
    const std::span<const DeltaEntry> run = log_of(d).run(x);
    if (run.empty()) return {frozen.begin(), frozen.end()};
    std::vector<VertexId> list;
    list.reserve(frozen.size() + run.size());
    auto push = [&list](VertexId y) { list.push_back(y); };
    merge(frozen, run, push);
    return list;
  }

  void rebuild_if_wasteful(DeltaLog& log, double threshold) {
    if (!log.entries.empty() && log.waste() > threshold) log.rebuild_storage();
  }

  void run_compaction_policy() {
    const std::uint64_t live = out_delta.live_entries;
    const double ratio = static_cast<double>(live) /
                         static_cast<double>(std::max<std::uint64_t>(out_frozen_edges, 1));
    if (live >= kMinDeltaSize && ratio >= kMinDeltaRatio) {
      const bool out_changed = compaction_pass(Direction::out, kMaterializeFraction);
      const bool in_changed = directed_ && compaction_pass(Direction::in, kMaterializeFraction);
      if (out_changed || in_changed) {
        rebuild_if_wasteful(out_delta, kWasteAfterPass);
        rebuild_if_wasteful(in_delta, kWasteAfterPass);
      }
    }
    rebuild_if_wasteful(out_delta, kWasteAnyBatch);
    rebuild_if_wasteful(in_delta, kWasteAnyBatch);
  }
};

static_assert(AnalyticGraph<DynamicGraph>);

}  // namespace brivanta
