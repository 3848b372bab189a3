// BasicIncrementalTriangleCount: the number of triangles of an unweighted graph, kept current as
// batches of edge events arrive.
//
// Needs of the graph: vertex_count(), directed(), has_edge(u, v), out_degree(u),
// for_each_out_neighbor / for_each_in_neighbor (ascending ids, no allocation),
// and the store's per-event step apply_event(e) with finish_batch() to close a batch.
//
// Method. The constructor counts once from scratch. A batch is then applied one event at a
// time, and before each event takes effect the count moves by the number of triangles the
// event closes (insertion of an absent edge) or breaks (deletion of a present one): the common
// neighbours of its endpoints, found by walking the endpoint with fewer out-neighbours and
// testing each neighbour against the other endpoint. A deletion subtracts at most the current
// count, so a count made stale by changes this object never saw cannot wrap below zero.
//
// What counts as a triangle: three distinct vertices joined pairwise. Self-loops take part in
// nothing (they neither close nor carry triangles), so a count kept across batches always
// equals a fresh count over the same graph. In a directed graph directions are ignored: a pair
// is joined when an arc runs either way, reciprocal arcs join it once, and each triangle of
// that underlying undirected graph counts once.
//
// Encoding: the count is an unsigned 64-bit integer; the object holds nothing else besides the
// graph reference and one event's measure between before_event and after_event, and it never
// looks at the graph's version.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "brivanta/analytics/protocol.hpp"
#include "brivanta/graph/graph_concepts.hpp"
#include "brivanta/graph/update_batch.hpp"

namespace brivanta {

template <AnalyticGraph Graph>
class BasicIncrementalTriangleCount {
 public:
  explicit BasicIncrementalTriangleCount(Graph& graph)
      : graph_(graph), triangle_count_(count_from_scratch()) {}

  std::uint64_t value() const { return triangle_count_; }

  // Events are taken in order, each against the graph as the earlier ones left it, through
  // the graph's own per-event step; the batch is then closed as the graph's apply closes it
  // (one version step and the compaction check), so a stream fed only through this counter
  // keeps the store compacted too. The count moves only once an event has been applied: when
  // an allocation fails, the count matches the events that took effect.
  void apply(const UpdateBatch& batch) { run_batch(graph_, batch, *this); }

  // apply's steps (see protocol.hpp): the count has nothing to read before a batch or to
  // repair after it, and nothing to put back when the graph's change fails. before_event reads
  // what an event will do just before the graph takes it, after_event takes it into the count
  // once it took effect. An event whose change failed is never taken.
  void prepare(const UpdateBatch&) {}
  void finish(const UpdateBatch&) {}
  void abandon() noexcept {}
  void before_event(const EdgeUpdate& e) { pending_ = measure(e); }
  void after_event() { account(std::exchange(pending_, Change{})); }

  // Checkpoints: the count is the whole state. The restoring constructor counts nothing.
  struct Saved {
    std::uint64_t count = 0;
  };
  Saved saved() const { return {triangle_count_}; }
  BasicIncrementalTriangleCount(Graph& graph, Saved saved)
      : graph_(graph), triangle_count_(saved.count) {}

 private:
  enum class Effect : std::uint8_t { none, closes, breaks };
  struct Change {
    Effect effect = Effect::none;
    std::uint64_t triangles = 0;
  };

  Graph& graph_;
  std::uint64_t triangle_count_;
  Change pending_;  // between before_event and after_event

  // Whether u and v are joined, in the sense of the count: an arc either way when directed.
  bool joined(VertexId u, VertexId v) const {
    if (graph_.has_edge(u, v)) return true;
    return graph_.directed() && graph_.has_edge(v, u);
  }

  // What one event will do to the count, read before the event touches the graph. In a
  // directed graph an arc whose reverse is present neither joins nor separates its endpoints.
  Change measure(const EdgeUpdate& e) const {
    if (e.u == e.v) return {};
    const bool before = joined(e.u, e.v);
    const bool reverse = graph_.directed() && graph_.has_edge(e.v, e.u);
    if (e.insert && !before) return {Effect::closes, common_neighbors(e.u, e.v)};
    if (!e.insert && before && !reverse) return {Effect::breaks, common_neighbors(e.u, e.v)};
    return {};
  }

  void account(const Change& change) {
    if (change.effect == Effect::closes) {
      triangle_count_ += change.triangles;
    } else if (change.effect == Effect::breaks) {
      triangle_count_ -= std::min(change.triangles, triangle_count_);
    }
  }

  // Vertices joined to both a and b (a != b), neither of them a or b. The endpoint with fewer
  // out-neighbours is walked (a on a tie) and each neighbour tested against the other. In a
  // directed graph the walk covers in-neighbours too, each vertex once.
  std::uint64_t common_neighbors(VertexId a, VertexId b) const {
    VertexId scan = a;
    VertexId other = b;
    if (graph_.out_degree(b) < graph_.out_degree(a)) std::swap(scan, other);
    std::uint64_t count = 0;
    graph_.for_each_out_neighbor(scan, [&](VertexId x) {
      if (x != a && x != b && joined(other, x)) ++count;
    });
    if (graph_.directed()) {
      graph_.for_each_in_neighbor(scan, [&](VertexId x) {
        if (x != a && x != b && !graph_.has_edge(scan, x) && joined(other, x)) ++count;
      });
    }
    return count;
  }

  // Counting from scratch: every vertex's neighbours (without itself) are ranked by degree,
  // then id, and each vertex keeps only its higher-ranked neighbours. Each triangle then shows
  // up exactly once, at its lowest-ranked vertex u and middle vertex w, as a vertex marked from
  // u among w's kept neighbours; no vertex keeps more than about sqrt(2m) of them.
  std::uint64_t count_from_scratch() const {
    const std::uint64_t n = graph_.vertex_count();
    if (n == 0) return 0;
    std::vector<std::uint32_t> degree(n, 0);
    for (std::uint64_t u = 0; u < n; ++u) {
      degree[u] = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(joined_neighbors(static_cast<VertexId>(u), [](VertexId) {}),
                                  0xFFFFFFFFu));
    }
    const auto ranks_below = [&](VertexId u, VertexId w) {
      return degree[u] != degree[w] ? degree[u] < degree[w] : u < w;
    };
    std::vector<std::uint64_t> offsets(n + 1, 0);
    for (std::uint64_t u = 0; u < n; ++u) {
      const auto x = static_cast<VertexId>(u);
      offsets[u + 1] = offsets[u] + joined_neighbors(x, [&](VertexId) {}, [&](VertexId w) {
                         return ranks_below(x, w);
                       });
    }
    std::vector<VertexId> higher(offsets[n]);
    for (std::uint64_t u = 0; u < n; ++u) {
      const auto x = static_cast<VertexId>(u);
      std::uint64_t at = offsets[u];
      joined_neighbors(x, [&](VertexId w) { higher[at++] = w; },
                       [&](VertexId w) { return ranks_below(x, w); });
    }
    std::vector<std::uint8_t> marked(n, 0);
    std::uint64_t total = 0;
    for (std::uint64_t u = 0; u < n; ++u) {
      const VertexId* const first = higher.data() + offsets[u];
      const VertexId* const last = higher.data() + offsets[u + 1];
      for (const VertexId* w = first; w != last; ++w) marked[*w] = 1;
      for (const VertexId* w = first; w != last; ++w) {
        for (std::uint64_t i = offsets[*w]; i < offsets[*w + 1]; ++i) total += marked[higher[i]];
      }
      for (const VertexId* w = first; w != last; ++w) marked[*w] = 0;
    }
    return total;
  }

  // Calls f(w) for each vertex w != x joined to x and accepted by keep, once each, and returns
  // how many there were. In a directed graph that is the union of out- and in-neighbours, both
  // walked in ascending order and merged without a buffer: an in-neighbour is skipped when the
  // out-list holds it too.
  template <typename F, typename Keep = bool (*)(VertexId)>
  std::uint64_t joined_neighbors(VertexId x, F&& f, Keep keep = [](VertexId) { return true; }) const {
    std::uint64_t count = 0;
    graph_.for_each_out_neighbor(x, [&](VertexId w) {
      if (w != x && keep(w)) {
        f(w);
        ++count;
      }
    });
    if (graph_.directed()) {
      graph_.for_each_in_neighbor(x, [&](VertexId w) {
        if (w != x && keep(w) && !graph_.has_edge(x, w)) {
          f(w);
          ++count;
        }
      });
    }
    return count;
  }
};

}  // namespace brivanta
