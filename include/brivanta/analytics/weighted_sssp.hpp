// BasicIncrementalWeightedSSSP: shortest-path distances from one source over a weighted graph,
// kept current across batches.
//
// Needs of the graph: the operations of WeightedAnalyticGraph.
//
// Method. Distances come from Dijkstra's algorithm at construction and on recompute(). A batch
// that only adds edges or lowers weights can only shorten paths, so it is repaired locally:
// the changed edges are relaxed from their tails and the improvements spread by a multi-source
// Dijkstra pass.
//
// A batch that removes an edge or raises a weight is repaired locally too, provided the analytic
// knows its distances are exact for the graph as it stood before the batch: the graph's change
// counter must still read what it read when the analytic last finished an apply or recompute().
// Otherwise (the graph changed directly, through another analytic, or in an apply that failed)
// such a batch ends in a full computation, which also brings the analytic back in step. The
// local repair looks at each edge's weight before and after the batch, so repeats and an edge
// removed and set again within one batch count once, by their net effect. It runs in two
// phases over an intermediate graph in which every raised or removed edge already has its new
// weight and every lowered or inserted one still its old:
//
// 1. Raises. An edge that carried a shortest path (d[x] + w == d[y]) and got longer may cost y
//    its distance. The vertices reachable from such heads over edges that are still tight are
//    first candidates. Candidates are decided nearest first: one keeps its distance when a tight
//    in-edge comes from a vertex that keeps its own (so a tie with another parent keeps it, and
//    a zero-weight cycle cannot vouch for itself); otherwise it is orphaned, and its tight
//    out-neighbours become candidates in turn. The orphans are reset, seeded from their
//    in-neighbours outside the set, and settled by a Dijkstra pass that touches only them. If
//    the candidates pass kFullFallbackFraction of the vertices, the batch ends in a full
//    computation instead.
// 2. Decreases. The lowered and inserted edges are relaxed from their tails and the settling
//    loop spreads the improvements, as for an insert-only batch.
//
// A directed graph keeps no in-edges, so the analytic builds an InEdgeIndex the first time a
// raise needs one and maintains it while it stays in step with the graph. It is dropped as soon
// as the analytic finds itself out of step, and on every recompute().
//
// Encoding: distances[x] is the shortest path length from the source to x, or `unreachable`
// (2^62 - 1) when there is no path or every path is that long or longer; finite distances are
// below it, so adding a weight of at most `unreachable` - d never overflows. The heap holds
// (distance, vertex) pairs, smaller vertex first among equal distances; a vertex whose distance
// improves is pushed again, and a popped pair that no longer matches its vertex is stale.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <utility>
#include <vector>

#include "brivanta/analytics/in_edge_index.hpp"
#include "brivanta/analytics/protocol.hpp"
#include "brivanta/graph/graph_concepts.hpp"
#include "brivanta/graph/weighted_update_batch.hpp"

namespace brivanta {

template <WeightedAnalyticGraph Graph>
class BasicIncrementalWeightedSSSP {
 public:
  static constexpr std::uint64_t unreachable = 0x3FFFFFFFFFFFFFFFull;
  // A raise whose candidates pass this share of the vertices is finished by a full computation.
  // On random graphs of 100k vertices and 1M edges the local repair reads each edge of a
  // candidate about four times where Dijkstra's pass reads it once, and costs as much as a full
  // computation at 20 to 35% of the vertices. The limit sits well below that, because a batch
  // abandoned at the limit has done part of the local work for nothing before the full pass.
  static constexpr double kFullFallbackFraction = 0.1;

  // How the last apply() or recompute() brought the distances up to date.
  enum class Path { full, insertion_repair, local_repair };

  BasicIncrementalWeightedSSSP(Graph& graph, VertexId source) : graph_(graph), source_(source) {
    recompute();
  }

  std::vector<std::uint64_t> distances() const { return distances_; }

  Path last_path() const { return last_path_; }

  // A full computation on the graph as it stands. The in-edge index is dropped with the old
  // distances: the graph may have changed behind this analytic, and an index that misses an
  // edge would let a later raise orphan a vertex that still has a path. It is built again from
  // the graph when a raise next needs it.
  void recompute() {
    in_edges_.release();
    compute_distances();
  }

  void apply(const WeightedUpdateBatch& batch) { run_batch(graph_, batch, *this); }

  // apply in its three phases, for a caller that changes the graph itself (once for several
  // analytics): prepare reads the graph before the batch, the caller then applies the batch,
  // and finish repairs; abandon replaces finish when the graph's change failed.
  void prepare(const WeightedUpdateBatch& batch) {
    named_.clear();
    plan_ = Plan{};
    const bool in_step = in_step_.holds(graph_);
    if (!in_step) in_edges_.release();
    // Decided against the graph before the batch, so both checks come first.
    const bool lengthens = needs_full_path(batch) || has_shadowed_lower_weight(batch);
    // The insertion repair starts from distances that already hold the source's 0; a source
    // that only now enters the range would otherwise stay unreachable, and everything with it.
    const bool source_was_covered = source_ < distances_.size();
    plan_ = {in_step, lengthens, source_was_covered};
    if (in_step && (lengthens || !source_was_covered)) {
      record_named_weights(batch);
      return;
    }
    if (in_step && in_edges_.built()) note_inserted_in_edges(batch);
  }

  void finish(const WeightedUpdateBatch& batch) {
    const Plan plan = plan_;
    if (plan.in_step && (plan.lengthens || !plan.source_was_covered)) {
      repair_net_changes();
      return;
    }
    if (plan.lengthens || (!plan.source_was_covered && source_ < graph_.vertex_count())) {
      recompute();
      return;
    }
    last_path_ = Path::insertion_repair;
    repair(batch);
    // An analytic that had missed changes may still be behind after an insertion repair.
    if (plan.in_step) mark_in_step();
  }

  void abandon() noexcept { named_ = {}; }

  // Checkpoints: the distances, how they were last brought up to date, and whether they were
  // exact for the graph as it stood (the change counter's test above). The in-edge index is
  // left out and built again when a raise first needs it.
  struct Saved {
    VertexId source = 0;
    std::vector<std::uint64_t> distances;
    Path last_path = Path::full;
    bool in_step = false;
  };
  Saved saved() const {
    return {source_, distances_, last_path_, in_step_.holds(graph_)};
  }
  BasicIncrementalWeightedSSSP(Graph& graph, Saved saved)
      : graph_(graph),
        source_(saved.source),
        distances_(std::move(saved.distances)),
        last_path_(saved.last_path),
        in_step_(graph, saved.in_step) {}

 private:
  using Entry = std::pair<std::uint64_t, VertexId>;
  using Heap = std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>>;

  // One directed edge whose weight the batch changed, with its weight in the intermediate graph
  // of the local repair: the new weight for a raise or removal, the old for a decrease or an
  // insertion (absent when `present` is false).
  struct MidEdge {
    std::uint64_t key;  // tail << 32 | head
    std::uint64_t weight;
    bool present;
  };
  struct Changed {
    VertexId tail;
    VertexId head;
    std::uint64_t weight;  // the old weight of a raised edge, the new of a lowered one
  };
  // An edge the batch names (tail << 32 | head, tail <= head when undirected) and its weight
  // before the batch.
  struct Before {
    std::uint64_t key;
    std::optional<std::uint64_t> weight;
  };
  // What prepare decided for finish, against the graph before the batch.
  struct Plan {
    bool in_step = false;
    bool lengthens = false;
    bool source_was_covered = false;
  };
  // Marks of the raise phase, one per vertex; every marked vertex is listed in `touched_`.
  enum Mark : std::uint8_t { kNone = 0, kCandidate = 1, kSupported = 2, kOrphan = 3 };
  // Below this many candidates a raise is always repaired locally, whatever the graph's size.
  static constexpr std::uint64_t kLocalMinimum = 64;

  Graph& graph_;
  VertexId source_;
  std::vector<std::uint64_t> distances_;
  Path last_path_ = Path::full;
  InStep in_step_;
  InEdgeIndex in_edges_;
  // Working memory of the local repair, kept between batches to avoid reallocations.
  std::vector<MidEdge> mid_;
  std::vector<Changed> raised_;
  std::vector<Changed> lowered_;
  std::vector<std::uint8_t> marks_;
  std::vector<std::uint8_t> changed_tail_;  // set for the tails in mid_ during a repair
  std::vector<VertexId> touched_;
  std::vector<VertexId> orphans_;
  // Between prepare and finish.
  Plan plan_;
  std::vector<Before> named_;

  static std::uint64_t key_of(VertexId tail, VertexId head) {
    return (std::uint64_t{tail} << 32) | head;
  }

  // d[x] + w == d[y] without overflow, for a finite d[y].
  static bool tight(std::uint64_t dx, std::uint64_t w, std::uint64_t dy) {
    return dy != unreachable && dx <= dy && dy - dx == w;
  }

  void mark_in_step() { in_step_.mark(graph_); }

  // Dijkstra's algorithm from the source; leaves the in-edge index to the caller. Until it has
  // finished (an allocation may fail part-way) the distances are not known to be exact.
  void compute_distances() {
    in_step_.drop();
    last_path_ = Path::full;
    distances_.assign(graph_.vertex_count(), unreachable);
    if (source_ < distances_.size()) {
      Heap heap;
      distances_[source_] = 0;
      heap.emplace(0, source_);
      settle(heap);
    }
    mark_in_step();
  }

  // A removal, or an insertion that raises the weight of an existing (u, v), can lengthen
  // paths. Only the direction (u, v) is looked up: an undirected edge holds one weight.
  bool needs_full_path(const WeightedUpdateBatch& batch) const {
    for (const WeightedEdgeUpdate& e : batch) {
      if (!e.insert) return true;
      if (e.u < graph_.vertex_count()) {
        const auto stored = graph_.weight(e.u, e.v);
        if (stored && *stored < e.weight) return true;
      }
    }
    return false;
  }

  // The repair relaxes every event with its own weight, but the graph keeps only the last
  // weight set for an edge. An earlier, smaller weight for the same edge would therefore seed
  // a path that no longer exists; such a batch takes the full path. Repeats whose earlier
  // weights are all at least the last one only seed longer candidates, which the last event
  // then improves, so they stay on the repair path.
  bool has_shadowed_lower_weight(const WeightedUpdateBatch& batch) const {
    if (batch.size() < 2) return false;
    struct Keyed {
      std::uint64_t key;
      std::size_t index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(batch.size());
    const bool directed = graph_.directed();
    std::size_t index = 0;
    for (const WeightedEdgeUpdate& e : batch) {
      const VertexId a = directed ? e.u : std::min(e.u, e.v);
      const VertexId b = directed ? e.v : std::max(e.u, e.v);
      keyed.push_back({key_of(a, b), index++});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& x, const Keyed& y) {
      return x.key != y.key ? x.key < y.key : x.index < y.index;
    });
    const WeightedEdgeUpdate* events = batch.begin();
    for (std::size_t i = 0; i < keyed.size();) {
      std::size_t j = i + 1;
      while (j < keyed.size() && keyed[j].key == keyed[i].key) ++j;
      const std::uint64_t last = events[keyed[j - 1].index].weight;
      for (std::size_t k = i; k + 1 < j; ++k) {
        if (events[keyed[k].index].weight < last) return true;
      }
      i = j;
    }
    return false;
  }

  // Keeps the in-edge index a superset of the graph's edges across an insert-only batch.
  void note_inserted_in_edges(const WeightedUpdateBatch& batch) {
    for (const WeightedEdgeUpdate& e : batch) {
      if (e.u != e.v && !graph_.has_edge(e.u, e.v)) in_edges_.add(e.u, e.v);
    }
    if (in_edges_.overgrown()) in_edges_.release();
  }

  void repair(const WeightedUpdateBatch& batch) {
    if (distances_.size() < graph_.vertex_count()) {
      distances_.resize(graph_.vertex_count(), unreachable);
    }
    Heap heap;
    seed_changed_edges(batch, heap);
    settle(heap);
  }

  // Relaxes each inserted edge from its tail (and, undirected, from its head), so that every
  // vertex whose shortest path now starts its changed part at an unchanged vertex is seeded.
  void seed_changed_edges(const WeightedUpdateBatch& batch, Heap& heap) {
    const bool undirected = !graph_.directed();
    for (const WeightedEdgeUpdate& e : batch) {
      if (!e.insert || e.u >= distances_.size() || e.v >= distances_.size()) continue;
      relax(e.u, e.v, e.weight, heap);
      if (undirected) relax(e.v, e.u, e.weight, heap);
    }
  }

  void relax(VertexId from, VertexId to, std::uint64_t weight, Heap& heap) {
    const std::uint64_t d = distances_[from];
    if (d == unreachable || weight > unreachable - d) return;
    if (d + weight < distances_[to]) {
      distances_[to] = d + weight;
      heap.emplace(d + weight, to);
    }
  }

  // Dijkstra's settling loop from whatever the heap holds. Vertices beyond the distance array
  // exist only when the graph grew behind this analytic's back; they wait for the next apply
  // or recompute.
  void settle(Heap& heap) {
    const std::uint64_t known = distances_.size();
    std::uint64_t* dist = distances_.data();
    while (!heap.empty()) {
      const auto [d, x] = heap.top();
      heap.pop();
      if (x >= known || d != dist[x]) continue;
      graph_.for_each_out_neighbor(x, [&](VertexId y, std::uint64_t w) {
        if (y >= known || w > unreachable - d) return;
        if (d + w < dist[y]) {
          dist[y] = d + w;
          heap.emplace(d + w, y);
        }
      });
    }
  }

  // ---- The local repair of a batch by its net changes (the analytic is in step) ----------

  // Every edge the batch names, once, with its weight before the batch.
  void record_named_weights(const WeightedUpdateBatch& batch) {
    const bool directed = graph_.directed();
    std::vector<Before>& named = named_;
    named.reserve(batch.size());
    for (const WeightedEdgeUpdate& e : batch) {
      if (e.u == e.v) continue;  // a self-loop is never part of a shortest path
      const VertexId a = directed ? e.u : std::min(e.u, e.v);
      const VertexId b = directed ? e.v : std::max(e.u, e.v);
      named.push_back({key_of(a, b), std::nullopt});
    }
    std::sort(named.begin(), named.end(),
              [](const Before& x, const Before& y) { return x.key < y.key; });
    named.erase(std::unique(named.begin(), named.end(),
                            [](const Before& x, const Before& y) { return x.key == y.key; }),
                named.end());
    for (Before& b : named) {
      b.weight = graph_.weight(static_cast<VertexId>(b.key >> 32), static_cast<VertexId>(b.key));
    }
  }

  void repair_net_changes() {
    const bool directed = graph_.directed();
    // The weights are dropped with this call, as a batch's working memory is.
    const std::vector<Before> named = std::exchange(named_, {});
    const std::uint64_t n = graph_.vertex_count();
    if (distances_.size() < n) distances_.resize(n, unreachable);

    mid_.clear();
    raised_.clear();
    lowered_.clear();
    for (const Before& b : named) {
      const VertexId a = static_cast<VertexId>(b.key >> 32);
      const VertexId c = static_cast<VertexId>(b.key);
      const std::optional<std::uint64_t> after = graph_.weight(a, c);
      if (after == b.weight) continue;
      if (!b.weight && in_edges_.built()) in_edges_.add(a, c);  // only directed graphs keep one
      const bool raise = !after || (b.weight && *after > *b.weight);
      const std::optional<std::uint64_t> mid = raise ? after : b.weight;
      for (int side = 0; side < (directed ? 1 : 2); ++side) {
        const VertexId tail = side == 0 ? a : c;
        const VertexId head = side == 0 ? c : a;
        mid_.push_back({key_of(tail, head), mid.value_or(0), mid.has_value()});
        if (raise) {
          raised_.push_back({tail, head, *b.weight});
        } else {
          lowered_.push_back({tail, head, *after});
        }
      }
    }
    if (in_edges_.overgrown()) in_edges_.release();
    std::sort(mid_.begin(), mid_.end(),
              [](const MidEdge& x, const MidEdge& y) { return x.key < y.key; });
    // Most edges the raise phase reads are unchanged; a flag per tail spares them the search.
    if (changed_tail_.size() < n) changed_tail_.resize(n, 0);
    struct ClearTails {
      std::vector<std::uint8_t>& flags;
      const std::vector<MidEdge>& edges;
      ~ClearTails() {
        for (const MidEdge& e : edges) flags[e.key >> 32] = 0;
      }
    } clear_tails{changed_tail_, mid_};
    for (const MidEdge& e : mid_) changed_tail_[e.key >> 32] = 1;

    if (!repair_raises()) {
      // The index has taken this batch's insertions and still fits the graph.
      compute_distances();
      return;
    }
    Heap heap;
    if (source_ < n && distances_[source_] != 0) {
      // The source entered the graph with this batch; nothing was reachable before.
      distances_[source_] = 0;
      heap.emplace(0, source_);
    }
    for (const Changed& c : lowered_) relax(c.tail, c.head, c.weight, heap);
    settle(heap);
    last_path_ = Path::local_repair;
    mark_in_step();
  }

  // The weight of (tail, head) in the intermediate graph, given its weight `w` in the graph.
  // Returns false when the edge is absent there.
  bool mid_weight(VertexId tail, VertexId head, std::uint64_t& w) const {
    if (!changed_tail_[tail]) return true;
    const std::uint64_t key = key_of(tail, head);
    const auto it = std::lower_bound(mid_.begin(), mid_.end(), key,
                                     [](const MidEdge& e, std::uint64_t k) { return e.key < k; });
    if (it == mid_.end() || it->key != key) return true;
    w = it->weight;
    return it->present;
  }

  // f(head, weight) for the out-edges of x in the intermediate graph. Its edges are a subset of
  // the graph's: every edge it has that the graph lacks was removed, and so is absent there too.
  template <typename F>
  void for_each_mid_out(VertexId x, F&& f) const {
    if (!changed_tail_[x]) {
      graph_.for_each_out_neighbor(x, f);
      return;
    }
    const auto first = std::lower_bound(
        mid_.begin(), mid_.end(), key_of(x, 0),
        [](const MidEdge& e, std::uint64_t k) { return e.key < k; });
    if (first == mid_.end() || (first->key >> 32) != x) {
      graph_.for_each_out_neighbor(x, f);
      return;
    }
    auto last = first;
    while (last != mid_.end() && (last->key >> 32) == x) ++last;
    graph_.for_each_out_neighbor(x, [&](VertexId y, std::uint64_t w) {
      const auto it = std::lower_bound(
          first, last, key_of(x, y), [](const MidEdge& e, std::uint64_t k) { return e.key < k; });
      if (it != last && it->key == key_of(x, y)) {
        if (!it->present) return;
        w = it->weight;
      }
      f(y, w);
    });
  }

  // f(tail, weight) for the in-edges of y in the intermediate graph (a tail may come twice).
  template <typename F>
  void for_each_mid_in(VertexId y, F&& f) {
    if (!graph_.directed()) {
      graph_.for_each_out_neighbor(y, [&](VertexId x, std::uint64_t w) {
        if (mid_weight(x, y, w)) f(x, w);
      });
      return;
    }
    if (!in_edges_.built()) in_edges_.build(graph_);
    in_edges_.for_each_tail(y, [&](VertexId x) {
      const std::optional<std::uint64_t> stored = graph_.weight(x, y);
      if (!stored) return;
      std::uint64_t w = *stored;
      if (mid_weight(x, y, w)) f(x, w);
    });
  }

  // Phase 1: brings the distances from the graph before the batch to the intermediate graph.
  // Returns false, with the distances untouched, when the candidates grow past the fallback
  // limit.
  //
  // Candidates are decided in rounds of equal old distance, nearest first, so that every tight
  // in-edge of a candidate comes from a vertex already decided or from the same round (over a
  // zero-weight edge). A round first takes in the vertices that its members reach over
  // zero-weight tight edges (a zero-weight cycle must not vouch for itself), then lets support
  // in over tight edges from vertices known to keep their distance, spreads it inside the round
  // over zero-weight tight edges, and declares the rest orphaned. Only an orphan makes its tight out-neighbours candidates.
  bool repair_raises() {
    if (raised_.empty()) return true;
    std::uint64_t* dist = distances_.data();
    const std::uint64_t n = distances_.size();
    if (marks_.size() < n) marks_.resize(n, kNone);
    touched_.clear();
    orphans_.clear();
    // Whatever happens, every mark set here is cleared before returning.
    struct ClearMarks {
      std::vector<std::uint8_t>& marks;
      std::vector<VertexId>& listed;
      ~ClearMarks() {
        for (VertexId x : listed) marks[x] = kNone;
        listed.clear();
      }
    } clear_marks{marks_, touched_};

    Heap pending;
    auto add_candidate = [&](VertexId y) {
      marks_[y] = kCandidate;
      touched_.push_back(y);
      pending.emplace(dist[y], y);
    };
    for (const Changed& c : raised_) {
      if (c.head != source_ && marks_[c.head] == kNone &&
          tight(dist[c.tail], c.weight, dist[c.head])) {
        add_candidate(c.head);
      }
    }
    if (touched_.empty()) return true;
    const std::uint64_t limit = std::max<std::uint64_t>(
        kLocalMinimum, static_cast<std::uint64_t>(kFullFallbackFraction * static_cast<double>(n)));
    std::vector<VertexId> round;
    std::vector<VertexId> supported;
    while (!pending.empty()) {
      const std::uint64_t level = pending.top().first;
      round.clear();
      while (!pending.empty() && pending.top().first == level) {
        round.push_back(pending.top().second);
        pending.pop();
      }
      for (std::size_t i = 0; i < round.size(); ++i) {
        for_each_mid_out(round[i], [&](VertexId z, std::uint64_t w) {
          if (w == 0 && z != source_ && marks_[z] == kNone && dist[z] == level) {
            marks_[z] = kCandidate;
            touched_.push_back(z);
            round.push_back(z);
          }
        });
      }
      supported.clear();
      for (const VertexId y : round) {
        bool found = false;
        for_each_mid_in(y, [&](VertexId x, std::uint64_t w) {
          if (!found && (marks_[x] == kNone || marks_[x] == kSupported) &&
              tight(dist[x], w, level)) {
            found = true;
          }
        });
        if (found) {
          marks_[y] = kSupported;
          supported.push_back(y);
        }
      }
      for (std::size_t i = 0; i < supported.size(); ++i) {
        for_each_mid_out(supported[i], [&](VertexId z, std::uint64_t w) {
          if (w == 0 && marks_[z] == kCandidate && dist[z] == level) {
            marks_[z] = kSupported;
            supported.push_back(z);
          }
        });
      }
      for (const VertexId y : round) {
        if (marks_[y] != kCandidate) continue;
        marks_[y] = kOrphan;
        orphans_.push_back(y);
        for_each_mid_out(y, [&](VertexId z, std::uint64_t w) {
          if (w != 0 && z != source_ && marks_[z] == kNone && tight(level, w, dist[z])) {
            add_candidate(z);
          }
        });
      }
      if (touched_.size() > limit) return false;
    }
    if (orphans_.empty()) return true;
    // The orphans have lost every shortest path: reset them, seed each from its in-neighbours
    // outside the set, and settle the set alone.
    for (const VertexId y : orphans_) dist[y] = unreachable;
    Heap heap;
    for (const VertexId y : orphans_) {
      std::uint64_t best = unreachable;
      for_each_mid_in(y, [&](VertexId x, std::uint64_t w) {
        const std::uint64_t dx = dist[x];
        if (dx != unreachable && w <= unreachable - dx && dx + w < best) best = dx + w;
      });
      if (best < unreachable) {
        dist[y] = best;
        heap.emplace(best, y);
      }
    }
    while (!heap.empty()) {
      const auto [d, x] = heap.top();
      heap.pop();
      if (d != dist[x]) continue;
      for_each_mid_out(x, [&](VertexId z, std::uint64_t w) {
        if (marks_[z] != kOrphan || w > unreachable - d) return;
        if (d + w < dist[z]) {
          dist[z] = d + w;
          heap.emplace(d + w, z);
        }
      });
    }
    return true;
  }
};

}  // namespace brivanta
