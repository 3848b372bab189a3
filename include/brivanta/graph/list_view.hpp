// ListView: one vertex's current neighbours in one direction, read where the store keeps them.
//
// The store keeps each list in two layers: a frozen sorted array that only compaction rewrites,
// and a run of the changes made since, sorted by neighbour. Every entry of a run differs from
// the frozen array: a present entry adds an id the frozen array lacks, and a tombstone hides one
// that it has. The current list is the frozen array with the hidden ids dropped and the added
// ids merged in, ascending; this file is the one place that says so, and every reader of the
// layers (the callback walks, the whole-graph passes, the folding of runs into the frozen
// layer) goes through it. After compaction almost every run is empty, and a list is then a
// plain sorted array that a pass walks in a tight loop.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "brivanta/graph/update_batch.hpp"

namespace brivanta {

// One change of a list since its frozen array was written: `neighbor` is present although the
// frozen array lacks it, or (a tombstone) absent although the frozen array has it.
struct DeltaEntry {
  VertexId neighbor = 0;
  bool present = true;
};

class ListView {
 public:
  ListView() = default;
  ListView(std::span<const VertexId> frozen, std::span<const DeltaEntry> run)
      : frozen_(frozen), run_(run) {}

  // The frozen layer: a superset of the hidden ids, and without the added ones.
  std::span<const VertexId> frozen() const { return frozen_; }
  // Whether the list is its frozen array exactly (no pending change).
  bool plain() const { return run_.empty(); }

  // The number of current neighbours: each present entry adds one, each tombstone takes one.
  std::uint64_t size() const {
    std::uint64_t k = frozen_.size();
    for (const DeltaEntry& e : run_) k = e.present ? k + 1 : k - 1;
    return k;
  }

  // Whether a tombstone hides y, an id of the frozen array: whether the run names y at all, as
  // a present entry never names a frozen id. Most runs are a few entries long: those are
  // compared without branches, as a search would mispredict about once per call.
  bool hides(VertexId y) const {
    const std::size_t size = run_.size();
    if (size == 0) return false;
    if (size > kShortRun) {
      return std::binary_search(run_.begin(), run_.end(), DeltaEntry{y, false},
                                [](const DeltaEntry& a, const DeltaEntry& b) { return a.neighbor < b.neighbor; });
    }
    bool found = false;
    for (std::size_t k = 0; k < kShortRun; ++k) {
      // Past the run's end the last entry is read again and its match not counted.
      found |= (k < size) & (run_[std::min(k, size - 1)].neighbor == y);
    }
    return found;
  }

  // Calls f(y) for each id the run adds, ascending.
  template <typename F>
  void for_each_added(F&& f) const {
    for (const DeltaEntry& e : run_) {
      if (e.present) f(e.neighbor);
    }
  }

  // Calls f(y) for each current neighbour y in ascending order until f returns true; returns
  // whether it did. `ahead(z)` is called with the frozen id `distance` places past the one
  // being visited, for a caller that asks for memory a few neighbours ahead.
  template <typename F, typename Ahead>
  bool any_of_ahead(std::size_t distance, Ahead&& ahead, F&& f) const {
    std::size_t i = 0;
    const std::size_t size = frozen_.size();
    const VertexId* const frozen = frozen_.data();
    if (run_.empty()) {
      // Most lists: the ids with one ahead of them, then the last few.
      for (; i + distance < size; ++i) {
        ahead(frozen[i + distance]);
        if (f(frozen[i])) return true;
      }
      for (; i < size; ++i) {
        if (f(frozen[i])) return true;
      }
      return false;
    }
    const auto visit = [&](std::size_t k) {
      if (k + distance < size) ahead(frozen[k + distance]);
      return f(frozen[k]);
    };
    // Runs are short next to the frozen arrays: the frozen ids between two run entries go
    // through a tight loop, and each run entry then adds its id or, as a tombstone, steps over
    // the frozen id it hides.
    for (const DeltaEntry& e : run_) {
      for (; i < size && frozen[i] < e.neighbor; ++i) {
        if (visit(i)) return true;
      }
      if (i < size && frozen[i] == e.neighbor) ++i;
      if (e.present && f(e.neighbor)) return true;
    }
    for (; i < size; ++i) {
      if (visit(i)) return true;
    }
    return false;
  }

  template <typename F>
  bool any_of(F&& f) const {
    return any_of_ahead(0, [](VertexId) {}, f);
  }

  template <typename F>
  void for_each(F&& f) const {
    any_of([&](VertexId y) {
      f(y);
      return false;
    });
  }

  // Writes the current list to `out`; returns the end of what it wrote.
  VertexId* copy_to(VertexId* out) const {
    if (run_.empty()) return std::copy(frozen_.begin(), frozen_.end(), out);
    for_each([&out](VertexId y) { *out++ = y; });
    return out;
  }

  // Asks for the first and last lines of the frozen array and for the run.
  void prefetch() const {
    if (!frozen_.empty()) {
      __builtin_prefetch(frozen_.data());
      __builtin_prefetch(frozen_.data() + frozen_.size() - 1);
    }
    if (!run_.empty()) __builtin_prefetch(run_.data());
  }

 private:
  static constexpr std::size_t kShortRun = 4;

  std::span<const VertexId> frozen_;
  std::span<const DeltaEntry> run_;
};

}  // namespace brivanta
