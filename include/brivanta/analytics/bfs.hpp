// BasicIncrementalBFS: hop distances from one source along out-edges, kept current across
// batches of edge insertions and deletions.
//
// Needs of the graph (AnalyticGraph): vertex_count(), directed(), has_edge(u, v),
// for_each_out_neighbor / for_each_in_neighbor (ascending ids, no allocation) and apply(batch).
//
// Method. A plain breadth-first search at construction and on recompute(). For a batch, before
// the graph changes, the vertices that lose every shortest-path parent through the batch's
// deletions are invalidated, following the shortest-path DAG downwards; parent counts are
// computed lazily, only for vertices that lose a parent. Then the graph takes the batch, the
// invalidated vertices are re-settled in distance order from their valid in-neighbours, and
// the decreases they and the inserted edges cause spread by a breadth-first pass. When more
// than max(1, floor(0.35 n)) vertices are invalidated, local repair would cost about as much as
// a search, so the batch falls back to recompute(). Only the last event on an edge counts.
//
// Cost. While the distances are exact for the graph as it stands (no change since the last
// recompute() or apply() bypassed this object, which the graph's change counter tells), a batch
// may just as well be answered by one full search after the change: the distances are the same
// either way. The repair then counts its work (events, lists visited, entries read) and gives up
// for the full search once the count passes what a search of the whole graph costs
// (search_budget). A batch predicted to pass it, by its events and the work each deletion caused
// in the batches before, goes to the search at once, so that a large batch does not pay for a
// repair it abandons. A graph changed behind the object's back gets the repair exactly as
// described above, without that shortcut, so the distances are what they would have been.
//
// Encoding: distance 0xFFFFFFFF means unreachable and compares above every real distance.
// Between calls every per-vertex working entry (invalid, lost_parents, parent_count) is zero;
// the working buffers stay allocated and are reused, so a batch allocates only to grow them.
// The arrays are sized by what this object last saw of the graph; every index is checked
// against them, so a graph changed behind the object's back yields stale distances (until
// recompute) but never an access out of bounds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "brivanta/analytics/protocol.hpp"
#include "brivanta/graph/graph_concepts.hpp"
#include "brivanta/graph/list_view.hpp"
#include "brivanta/graph/update_batch.hpp"

namespace brivanta {

// An open-addressing set of 64-bit edge keys, emptied in constant time: a slot is occupied
// exactly when its stamp equals the current stamp. Linear probing from the SplitMix64
// finaliser of the key; the load stays at most one half, and the set never shrinks.
class EdgeKeySet {
 public:
  // Empties the set and makes room for n insertions.
  void reset(std::uint64_t n) {
    std::uint64_t capacity = 8;
    while (capacity < 2 * n + 1) capacity *= 2;
    if (keys_.size() < capacity) {
      std::vector<std::uint64_t> keys(capacity, 0);
      std::vector<std::uint32_t> stamps(capacity, 0);
      keys_.swap(keys);
      stamps_.swap(stamps);
      mask_ = capacity - 1;
      stamp_ = 1;
      return;
    }
    if (stamp_ == 0xFFFFFFFFu) {
      std::fill(stamps_.begin(), stamps_.end(), 0u);
      stamp_ = 1;
      return;
    }
    ++stamp_;
  }

  // False when the key was already present.
  bool insert_key(std::uint64_t key) {
    std::uint64_t slot = mix(key) & mask_;
    while (stamps_[slot] == stamp_) {
      if (keys_[slot] == key) return false;
      slot = (slot + 1) & mask_;
    }
    keys_[slot] = key;
    stamps_[slot] = stamp_;
    return true;
  }

  bool contains_key(std::uint64_t key) const {
    if (keys_.empty()) return false;
    std::uint64_t slot = mix(key) & mask_;
    while (stamps_[slot] == stamp_) {
      if (keys_[slot] == key) return true;
      slot = (slot + 1) & mask_;
    }
    return false;
  }

 private:
  static std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  }

  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> stamps_;
  std::uint64_t mask_ = 0;
  std::uint32_t stamp_ = 0;
};

template <AnalyticGraph Graph>
class BasicIncrementalBFS {
 public:
  static constexpr std::uint32_t unreachable = 0xFFFFFFFFu;
  static constexpr double fallback_fraction = 0.35;

  BasicIncrementalBFS(Graph& graph, VertexId source) : graph_(graph), source_(source) {
    recompute();
  }

  const std::vector<std::uint32_t>& distances() const { return distances_; }

  // A full search on the graph as it stands. What the repairs learned of a deletion's cost goes
  // with the old distances: it described a graph that may have changed behind this object.
  void recompute() {
    deletion_work_ = 0;
    search();
  }

  void apply(const UpdateBatch& batch) { run_batch(graph_, batch, *this); }

  // apply in its three phases, for a caller that changes the graph itself (once for several
  // analytics): prepare reads the graph before the batch, the caller then applies the batch,
  // and finish repairs; abandon replaces finish when the graph's change failed. A failure
  // anywhere (an allocation while the graph or a buffer grows) must not leave working flags
  // set for the next call; the distances are then stale until recompute().
  void prepare(const UpdateBatch& batch) {
    pending_ = false;
    if (batch.empty()) return;
    try {
      invalidate_before(batch);
    } catch (...) {
      clean_up();
      throw;
    }
    pending_ = true;
  }

  void finish(const UpdateBatch&) {
    if (!pending_) return;
    pending_ = false;
    try {
      repair_after();
    } catch (...) {
      clean_up();
      throw;
    }
  }

  void abandon() noexcept {
    pending_ = false;
    clean_up();
  }

  // Checkpoints: what decides every later answer. `in_step` says whether the distances were
  // exact for the graph as it stood (the change counter's test above); the restoring
  // constructor, over a graph equal to the saved one, searches nothing and leaves an analytic
  // that was out of step exactly as far out. The working arrays are sized by the next batch.
  struct Saved {
    VertexId source = 0;
    std::vector<std::uint32_t> distances;
    bool in_step = false;
    std::uint64_t deletion_work = 0;  // only steers the choice of repair or search
  };
  Saved saved() const {
    return {source_, distances_, exact_.holds(graph_), deletion_work_};
  }
  BasicIncrementalBFS(Graph& graph, Saved saved)
      : graph_(graph),
        source_(saved.source),
        distances_(std::move(saved.distances)),
        exact_(graph, saved.in_step),
        deletion_work_(saved.deletion_work) {}

 private:
  using Edge = std::pair<VertexId, VertexId>;
  using HeapEntry = std::pair<std::uint32_t, VertexId>;

  Graph& graph_;
  VertexId source_;
  std::vector<std::uint32_t> distances_;

  // Working storage, reused from batch to batch.
  std::vector<std::uint8_t> invalid_;
  std::vector<std::uint32_t> lost_parents_;
  std::vector<std::uint32_t> parent_count_;
  std::vector<VertexId> touched_;
  EdgeKeySet seen_keys_;
  EdgeKeySet deleted_keys_;
  std::vector<Edge> inserted_edges_;
  std::vector<Edge> deleted_edges_;
  std::vector<Edge> removed_edges_;
  std::vector<VertexId> invalidated_;
  std::vector<VertexId> invalid_queue_;
  std::vector<std::uint32_t> old_distances_;
  std::vector<VertexId> frontier_;
  std::vector<HeapEntry> heap_;
  std::vector<VertexId> unvisited_;  // a full search's vertices not reached yet (bottom-up)
  // Between prepare and finish: whether a batch awaits its repair, whether it falls back to a
  // full search, and whether the source lay beyond the distances before it.
  bool pending_ = false;
  bool fall_back_ = false;
  bool source_was_outside_ = false;
  // Also between prepare and finish: whether the distances were exact for the graph before the
  // batch, whether the batch goes to a full search without a repair, and its deletions.
  bool in_step_ = false;
  bool search_only_ = false;
  std::uint64_t events_ = 0;
  std::uint64_t deletions_ = 0;

  // Whether the distances are exact for the graph as it stands; dropped while a recompute()
  // that has not finished (it may fail part-way) leaves them unknown.
  InStep exact_;
  // The current batch's work, and how much it may do before a full search is cheaper (no limit
  // when the graph changed behind this object's back). One unit is an entry read. A list the
  // invalidation or the re-settling visits costs a few cache misses to find; a deletion costs a
  // hash insertion and an edge look-up, an insertion little more than two comparisons. The
  // spreading of decreases reads its lists in a breadth-first wave and is counted by entries.
  static constexpr std::uint64_t list_cost = 16;
  static constexpr std::uint64_t deletion_cost = 8;
  static constexpr std::uint64_t insertion_cost = 2;
  std::uint64_t work_ = 0;
  std::uint64_t budget_ = 0;
  // The work a deletion caused in recent repairs (invalidation, re-settling and what spread from
  // it), smoothed over batches; 0 until a batch with deletions has been repaired.
  std::uint64_t deletion_work_ = 0;

  static constexpr std::uint64_t no_budget = ~std::uint64_t{0};
  bool over_budget() const { return work_ > budget_; }


  bool inside(VertexId x) const { return x < distances_.size(); }
  bool reachable(VertexId x) const { return distances_[x] != unreachable; }

  std::uint64_t edge_key(VertexId u, VertexId v) const {
    if (!graph_.directed() && v < u) std::swap(u, v);
    return (std::uint64_t{u} << 32) | v;
  }

  void size_working_arrays(std::uint64_t n) {
    invalid_.resize(n, 0);
    lost_parents_.resize(n, 0);
    parent_count_.resize(n, 0);
  }

  // recompute()'s search, which the repair also falls back to, keeping what it learned.
  void search() {
    const std::uint64_t n = graph_.vertex_count();
    exact_.drop();
    distances_.assign(n, unreachable);
    size_working_arrays(n);
    if (source_ < n) {
      frontier_.clear();
      frontier_.reserve(n);
      distances_[source_] = 0;
      frontier_.push_back(source_);
      work_ = 0;
      budget_ = no_budget;
      if constexpr (ListPassGraph<Graph>) {
        search_by_levels();
      } else {
        propagate_decreases();
      }
    }
    // Only now are the distances exact for the graph (an allocation above may have failed).
    exact_.mark(graph_);
  }

  // On the graph before the batch.
  void invalidate_before(const UpdateBatch& batch) {
    const std::uint64_t n_before = graph_.vertex_count();
    in_step_ = exact_.holds(graph_);
    events_ = batch.size();
    deletions_ = deletion_count(batch);
    work_ = 0;
    budget_ = in_step_ ? search_budget() : no_budget;
    search_only_ = in_step_ && predicted_work(events_, deletions_) > budget_;
    if (search_only_) {
      // Let the estimate drift back down, so that one costly batch does not send every later
      // one to the search.
      deletion_work_ -= deletion_work_ / 8;
      return;
    }
    work_ = own_work();
    reset_working(batch);
    deduplicate(batch);
    find_present_deletions();
    fall_back_ = invalidate(n_before);
    // With the source beyond the distances there is nothing to repair from; the batch may
    // bring the source into the graph, and then every distance is new.
    source_was_outside_ = !inside(source_);
  }

  // On the graph after the batch.
  void repair_after() {
    const std::uint64_t n_after = graph_.vertex_count();
    if (distances_.size() < n_after) distances_.resize(n_after, unreachable);
    size_working_arrays(n_after);
    if (search_only_) {
      search();
      return;
    }
    if (fall_back_ || (source_was_outside_ && inside(source_))) {
      clean_up();
      if (in_step_) learn_deletion_work();
      search();
      return;
    }
    const bool repaired = (invalidated_.empty() || resettle()) && propagate_insertions();
    clean_up();
    if (in_step_) learn_deletion_work();
    if (!repaired) {
      search();
      return;
    }
    if (in_step_) exact_.mark(graph_);
  }
  // What a full search costs, in the repair's units. The search streams its lists in order
  // and, on the middle levels of a giant component, reads them bottom-up, stopping early; the
  // repair reads scattered lists one by one, and each event of a batch waiting in the change
  // runs makes every list it touches slower to read. Measured on random graphs of 100,000
  // vertices and a million edges with a giant component, batches of a thousand mixed events
  // (work about 40,000) repair in about half a search's time, batches of ten thousand (about
  // 250,000) in three to four; the budget, 1/24 of the stored entries (both directions of a
  // directed graph) plus 1/8 of the vertices, lies between. A graph without frozen lists to
  // stream has no such search, and its repair runs unbounded.
  std::uint64_t search_budget() const {
    if constexpr (ListPassGraph<Graph>) {
      const std::uint64_t lists = graph_.directed() ? 2 : 1;
      return lists * graph_.stored_entries(Direction::out) / 24 +
             graph_.vertex_count() / 8;
    } else {
      return no_budget;
    }
  }

  // What the batch's events cost by themselves (de-duplication, look-ups, seeding).
  std::uint64_t own_work() const {
    return (events_ - deletions_) * insertion_cost + deletions_ * deletion_cost;
  }

  static std::uint64_t deletion_count(const UpdateBatch& batch) {
    std::uint64_t deletions = 0;
    for (const EdgeUpdate& e : batch) deletions += e.insert ? 0 : 1;
    return deletions;
  }

  // Insertions rarely shorten a distance in a graph whose distances are already small, so the
  // prediction is the events' own cost and the deletions' share. Before any deletion has been
  // repaired, a deletion is taken to count the parents of one end: a list of the mean length.
  std::uint64_t predicted_work(std::uint64_t events, std::uint64_t deletions) const {
    if constexpr (ListPassGraph<Graph>) {
      std::uint64_t per_deletion = deletion_work_;
      if (per_deletion == 0) {
        const std::uint64_t n = std::max<std::uint64_t>(graph_.vertex_count(), 1);
        per_deletion = list_cost + graph_.stored_entries(Direction::out) / n / 2;
      }
      return (events - deletions) * insertion_cost + deletions * (deletion_cost + per_deletion);
    } else {
      return 0;
    }
  }

  // A repair that gave up tells only a lower bound, which is still the better guess for the
  // batches to come.
  void learn_deletion_work() {
    if (deletions_ == 0) return;
    const std::uint64_t own = own_work();
    const std::uint64_t observed = (work_ > own ? work_ - own : 0) / deletions_;
    const std::uint64_t smoothed =
        deletion_work_ == 0 ? observed : (3 * deletion_work_ + observed) / 4;
    deletion_work_ = std::max<std::uint64_t>(smoothed, 1);
  }

  void reset_working(const UpdateBatch& batch) {
    const std::uint64_t n_before = graph_.vertex_count();
    size_working_arrays(n_before);
    seen_keys_.reset(batch.size());
    deleted_keys_.reset(batch.size());
    inserted_edges_.clear();
    deleted_edges_.clear();
    removed_edges_.clear();
    invalidated_.clear();
    old_distances_.clear();
    invalid_queue_.clear();
    touched_.clear();
  }

  // Walks the batch backwards so that the first event met on an edge is its last one.
  void deduplicate(const UpdateBatch& batch) {
    for (const EdgeUpdate* e = batch.end(); e != batch.begin();) {
      --e;
      const std::uint64_t key = edge_key(e->u, e->v);
      if (!seen_keys_.insert_key(key)) continue;
      if (e->insert) {
        inserted_edges_.emplace_back(e->u, e->v);
      } else {
        deleted_edges_.emplace_back(e->u, e->v);
        deleted_keys_.insert_key(key);
      }
    }
  }

  void find_present_deletions() {
    for (const Edge& e : deleted_edges_) {
      if (graph_.has_edge(e.first, e.second)) removed_edges_.push_back(e);
    }
  }

  bool is_tree_edge(VertexId u, VertexId v) const {
    return inside(u) && inside(v) && reachable(u) && reachable(v) &&
           distances_[u] + 1 == distances_[v];
  }

  // Runs on the graph before the batch. Returns whether the batch falls back to recompute().
  bool invalidate(std::uint64_t n_before) {
    const auto product = static_cast<std::uint64_t>(static_cast<double>(n_before) * fallback_fraction);
    const std::uint64_t threshold = std::max<std::uint64_t>(1, product);
    const bool undirected = !graph_.directed();
    for (const Edge& e : removed_edges_) {
      if (is_tree_edge(e.first, e.second)) lose_parent(e.second);
      if (undirected && is_tree_edge(e.second, e.first)) lose_parent(e.first);
    }
    for (std::size_t next = 0;; ++next) {
      if (invalidated_.size() > threshold || over_budget()) return true;
      if (next == invalid_queue_.size()) return false;
      const VertexId x = invalid_queue_[next];
      if (!reachable(x)) continue;
      const std::uint32_t child = distances_[x] + 1;
      work_ += list_cost;
      graph_.for_each_out_neighbor(x, [&](VertexId y) {
        ++work_;
        if (inside(y) && distances_[y] == child && !deleted_keys_.contains_key(edge_key(x, y))) {
          lose_parent(y);
        }
      });
    }
  }

  void lose_parent(VertexId v) {
    if (!inside(v) || v == source_ || !reachable(v) || invalid_[v]) return;
    if (lost_parents_[v] == 0) touched_.push_back(v);
    ++lost_parents_[v];
    if (parent_count_[v] == 0) {
      const std::uint32_t d = distances_[v];
      std::uint32_t parents = 0;
      work_ += list_cost;
      graph_.for_each_in_neighbor(v, [&](VertexId w) {
        ++work_;
        if (inside(w) && reachable(w) && distances_[w] + 1 == d) ++parents;
      });
      parent_count_[v] = parents;
      if (parents == 0) return;
    }
    if (lost_parents_[v] < parent_count_[v]) return;
    invalid_[v] = 1;
    invalidated_.push_back(v);
    invalid_queue_.push_back(v);
  }

  // Runs on the updated graph. Invalidated vertices get their distance anew, in order of
  // distance, from in-neighbours that kept theirs; those that end up closer than before may
  // shorten paths of valid vertices too, which the decrease pass then spreads. False when the
  // repair passed its budget, leaving the distances for recompute().
  bool resettle() {
    for (const VertexId x : invalidated_) {
      old_distances_.push_back(distances_[x]);
      distances_[x] = unreachable;
    }
    heap_.clear();
    const auto later = std::greater<HeapEntry>();
    for (const VertexId x : invalidated_) {
      if (over_budget()) return false;
      std::uint32_t best = unreachable;
      work_ += list_cost;
      graph_.for_each_in_neighbor(x, [&](VertexId w) {
        ++work_;
        if (inside(w) && !invalid_[w] && reachable(w)) best = std::min(best, distances_[w] + 1);
      });
      if (best == unreachable) continue;
      distances_[x] = best;
      heap_.emplace_back(best, x);
      std::push_heap(heap_.begin(), heap_.end(), later);
    }
    while (!heap_.empty()) {
      if (over_budget()) return false;
      std::pop_heap(heap_.begin(), heap_.end(), later);
      const auto [d, x] = heap_.back();
      heap_.pop_back();
      if (d != distances_[x]) continue;
      work_ += list_cost;
      graph_.for_each_out_neighbor(x, [&](VertexId y) {
        ++work_;
        if (inside(y) && invalid_[y] && d + 1 < distances_[y]) {
          distances_[y] = d + 1;
          heap_.emplace_back(d + 1, y);
          std::push_heap(heap_.begin(), heap_.end(), later);
        }
      });
    }
    frontier_.clear();
    for (std::size_t i = 0; i < invalidated_.size(); ++i) {
      const VertexId x = invalidated_[i];
      if (reachable(x) && distances_[x] < old_distances_[i]) frontier_.push_back(x);
    }
    return propagate_decreases();
  }

  bool propagate_insertions() {
    seed_insertions();
    return propagate_decreases();
  }

  void seed_insertions() {
    frontier_.clear();
    const bool undirected = !graph_.directed();
    for (const Edge& e : inserted_edges_) {
      const auto [u, v] = e;
      if (!inside(u) || !inside(v)) continue;
      if (reachable(u) && distances_[u] + 1 < distances_[v]) {
        distances_[v] = distances_[u] + 1;
        frontier_.push_back(v);
      }
      if (undirected && reachable(v) && distances_[v] + 1 < distances_[u]) {
        distances_[u] = distances_[v] + 1;
        frontier_.push_back(u);
      }
    }
  }

  // A full search from the source (already in `frontier_` with distance 0), one level at a
  // time. A level is expanded top-down (its vertices' out-lists, claiming every unreached
  // neighbour) or bottom-up (every unreached vertex looks through its in-list for a neighbour
  // on the level, stopping at the first one), whichever is expected to read fewer entries. On
  // a graph with a giant component the middle levels reach most of the graph, and bottom-up
  // they cost a couple of reads per remaining vertex instead of one per edge of the level.
  // Distances do not depend on the order of the expansion, only `frontier_`'s order does.
  void search_by_levels() {
    const std::uint64_t n = distances_.size();
    // Mean list length, from the stored entry counts (both directions have the same total).
    const double degree = static_cast<double>(graph_.stored_entries(Direction::out)) /
                          static_cast<double>(std::max<std::uint64_t>(n, 1));
    std::size_t begin = 0;
    std::uint32_t level = 0;
    bool listed = false;  // whether unvisited_ has been filled in this search
    while (begin < frontier_.size()) {
      const std::size_t end = frontier_.size();
      const double width = static_cast<double>(end - begin);
      const double left = static_cast<double>(n - end);
      // Top-down reads every out-entry of the level. Bottom-up reads, per vertex left, about
      // n / width entries (the chance that a given in-neighbour lies on the level is width / n)
      // but never more than its list, plus a sweep over the vertices still listed.
      const double top_down = width * degree;
      const double bottom_up = left * std::min(degree, static_cast<double>(n) / width) +
                               (listed ? left : static_cast<double>(n)) * 0.25;
      if (bottom_up < top_down) {
        if (!listed) {
          unvisited_.clear();
          for (std::uint64_t v = 0; v < n; ++v) {
            if (distances_[v] == unreachable) unvisited_.push_back(static_cast<VertexId>(v));
          }
          listed = true;
        }
        expand_bottom_up(level);
      } else {
        expand_top_down(begin, end, level);
      }
      begin = end;
      ++level;
    }
  }

  void expand_top_down(std::size_t begin, std::size_t end, std::uint32_t level) {
    const std::uint32_t next = level + 1;
    for (std::size_t i = begin; i < end; ++i) {
      graph_.list(Direction::out, frontier_[i]).for_each([&](VertexId y) {
        if (distances_[y] == unreachable) {
          distances_[y] = next;
          frontier_.push_back(y);
        }
      });
    }
  }

  // Vertices reached since the list was made (by a top-down level) drop out as it is swept.
  void expand_bottom_up(std::uint32_t level) {
    const std::uint32_t next = level + 1;
    std::size_t kept = 0;
    for (const VertexId v : unvisited_) {
      if (distances_[v] != unreachable) continue;
      const bool reached = graph_.list(Direction::in, v).any_of([&](VertexId w) {
        return distances_[w] == level;
      });
      if (reached) {
        distances_[v] = next;
        frontier_.push_back(v);
      } else {
        unvisited_[kept++] = v;
      }
    }
    unvisited_.resize(kept);
  }

  // Breadth-first spreading of the frontier's distances; the frontier grows while it is read.
  // A vertex may be queued more than once; a later entry simply finds nothing to improve.
  // False when the repair passed its budget (never during a full search, which has none).
  bool propagate_decreases() {
    for (std::size_t next = 0; next < frontier_.size(); ++next) {
      if (over_budget()) return false;
      const VertexId x = frontier_[next];
      if (!inside(x) || !reachable(x)) continue;
      const std::uint32_t d = distances_[x] + 1;
      graph_.for_each_out_neighbor(x, [&](VertexId y) {
        ++work_;
        if (inside(y) && d < distances_[y]) {
          distances_[y] = d;
          frontier_.push_back(y);
        }
      });
    }
    return true;
  }

  // Restores the all-zero working arrays between calls.
  void clean_up() noexcept {
    for (const VertexId x : invalidated_) {
      if (x < invalid_.size()) invalid_[x] = 0;
    }
    for (const VertexId x : touched_) {
      if (x < lost_parents_.size()) {
        lost_parents_[x] = 0;
        parent_count_[x] = 0;
      }
    }
    touched_.clear();
    invalidated_.clear();
  }
};

}  // namespace brivanta
