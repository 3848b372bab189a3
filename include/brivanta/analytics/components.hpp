// BasicIncrementalComponents: a connected-component label for every vertex, kept current across
// batches. Direction is ignored: on a directed graph the components are the weakly connected ones.
//
// Needs of the graph (AnalyticGraph): vertex_count(), has_edge(u, v), for_each_out_neighbor(u, f)
// and apply(batch).
//
// Method. Components live in a union-find forest (union by rank, full path compression).
// Insertions only merge trees. A union-find forest cannot split, so a batch with deletions first
// marks every component that holds an endpoint of a deletion, applies the batch, dissolves the
// marked trees and rebuilds them from the graph's adjacency; components no deletion touches are
// never walked. Insertions of the batch that survive it are united last: they are the only edges
// that can join a rebuilt component to an untouched one.
//
// Encoding: parent[v] == v marks a root, and the label of v is the root of its tree, a vertex of
// the same component (not its smallest id). Which vertex ends up as the root follows from the
// order of the unions: the root of the first argument survives a union of equal ranks. The
// forest covers the vertices the graph had at the last construction or apply; a vertex beyond it
// is labelled with its own id, as a new vertex without edges would be.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "brivanta/analytics/protocol.hpp"
#include "brivanta/graph/graph_concepts.hpp"
#include "brivanta/graph/list_view.hpp"
#include "brivanta/graph/update_batch.hpp"

namespace brivanta {

template <AnalyticGraph Graph>
class BasicIncrementalComponents {
 public:
  explicit BasicIncrementalComponents(Graph& graph) : graph_(graph) { build(); }

  // Compresses the path of v as a side effect; compression never moves a root, so it never
  // changes a label.
  VertexId component(VertexId v) {
    if (v >= parent_.size()) return v;
    return find(v);
  }

  std::uint64_t last_repaired_vertices() const { return last_repaired_; }

  void apply(const UpdateBatch& batch) { run_batch(graph_, batch, *this); }

  // apply in its three phases, for a caller that changes the graph itself (once for several
  // analytics): prepare reads the graph before the batch, the caller then applies the batch,
  // and finish repairs; abandon replaces finish when the graph's change failed. prepare marks
  // the components that hold an endpoint of a deletion, as they stand before the batch.
  void prepare(const UpdateBatch& batch) {
    marked_.clear();
    deletes_ = mark_touched_components(batch, parent_.size(), marked_);
  }

  void finish(const UpdateBatch& batch) {
    // The marks are dropped with this call, as a batch's working memory is.
    const std::vector<std::uint8_t> marked = std::exchange(marked_, {});
    grow(graph_.vertex_count());
    if (deletes_) rebuild(marked);
    unite_insertions(batch);
  }

  void abandon() noexcept {
    marked_ = {};
    deletes_ = false;
  }

  // Checkpoints: the forest as it stands (compressed paths included: they never change a label
  // or the outcome of a union) and the last count. The restoring constructor walks nothing; the
  // caller has checked that the forest is one, with ranks that union by rank could have made.
  struct Saved {
    std::vector<VertexId> parent;
    std::vector<std::uint8_t> rank;
    std::uint64_t last_repaired = 0;
  };
  Saved saved() const { return {parent_, rank_, last_repaired_}; }
  BasicIncrementalComponents(Graph& graph, Saved saved)
      : graph_(graph),
        parent_(std::move(saved.parent)),
        rank_(std::move(saved.rank)),
        last_repaired_(saved.last_repaired) {}

 private:
  Graph& graph_;
  std::vector<VertexId> parent_;
  std::vector<std::uint8_t> rank_;
  std::uint64_t last_repaired_ = 0;
  // Between prepare and finish: the marked components and whether the batch deletes anything.
  std::vector<std::uint8_t> marked_;
  bool deletes_ = false;

  void build() {
    const std::uint64_t n = graph_.vertex_count();
    parent_.clear();
    rank_.clear();
    grow(n);
    if constexpr (ListPassGraph<Graph>) {
      if (n <= kRootTag) {
        build_packed(n);
        last_repaired_ = n;
        return;
      }
    }
    const bool directed = graph_.directed();
    for (std::uint64_t i = 0; i < n; ++i) {
      const auto vi = static_cast<VertexId>(i);
      VertexId root = find(vi);  // kept current across the unions of vi's edges
      graph_.for_each_out_neighbor(vi, [&](VertexId j) {
        // An undirected edge is met from both ends; from the smaller one its ends are already
        // joined, so that union would change nothing and is skipped.
        if (directed || j > vi) root = link_roots(root, find(j));
      });
    }
    last_repaired_ = n;
  }

  // The construction's unions, in the same order and with the same rule (so the same roots),
  // on a forest packed into one word per vertex: a root holds kRootTag | its rank, any other
  // vertex its parent. A union then mostly costs one read of the forest per edge, where
  // separate parent and rank arrays cost two or three, and the root of the vertex whose list is
  // walked stays in a register with its rank. The packed forest is unpacked into parent_ and
  // rank_ at the end. Needs ids below kRootTag.
  [[gnu::flatten]] void build_packed(std::uint64_t n) {
    VertexId* const link = parent_.data();
    for (std::uint64_t v = 0; v < n; ++v) link[v] = kRootTag;
    const auto every = [](std::uint64_t) { return true; };
    // The walk can stop once every vertex with an edge is in one tree: each union left would
    // find both ends there and change no root and no rank. With `edgeless` vertices known to
    // have no edge, that holds as soon as the unions so far leave edgeless + 1 trees; a bound
    // below the true count only makes the walk go on further (see edgeless_vertices).
    const std::uint64_t edgeless = graph_.edgeless_vertices(n, every);
    walk_packed(n, every, every, edgeless < n ? n - 1 - edgeless : 0);
    unpack(n, every);
  }

  // The rebuild's unions on the same packed forest: only the marked vertices are walked and
  // united, with their marked neighbours, in the construction's order, so the same rules give
  // the same roots as uniting them one by one. An unmarked vertex's word is never read.
  [[gnu::flatten]] void rebuild_packed(const std::vector<std::uint8_t>& marked) {
    const std::uint64_t n_before = marked.size();
    VertexId* const link = parent_.data();
    std::uint64_t count = 0;
    for (std::uint64_t i = 0; i < n_before; ++i) {
      if (marked[i]) {
        link[i] = kRootTag;
        rank_[i] = 0;
        ++count;
      }
    }
    const auto is_marked = [&](std::uint64_t x) { return x < n_before && marked[x] != 0; };
    // As in the construction, the walk stops once the marked vertices with an edge are in one
    // tree: the unions left could only be between marked vertices of that tree. An edgeless
    // vertex has no marked neighbour, so the bound holds here too.
    const std::uint64_t edgeless = graph_.edgeless_vertices(n_before, is_marked);
    walk_packed(n_before, is_marked, is_marked, edgeless < count ? count - 1 - edgeless : 0);
    unpack(n_before, is_marked);
  }

  // For every vertex i below `count` that `walked` accepts, in ascending order, unites i with
  // each neighbour j in list order that `member` accepts, and stops early once the unions have
  // joined `stop` pairs of trees. The forest words of the walked and member vertices must be
  // packed, each of them its own root or in a tree of such vertices.
  template <typename Walked, typename Member>
  [[gnu::always_inline]] inline void walk_packed(std::uint64_t count, const Walked& walked,
                                                 const Member& member, std::uint64_t stop) {
    VertexId* const link = parent_.data();
    VertexId summit = kRootTag;  // the word of the highest-ranked root that can be met
    std::uint64_t merges = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      if (merges == stop) break;
      if (!walked(i)) continue;
      const auto vi = static_cast<VertexId>(i);
      VertexId tag = 0;
      VertexId root = packed_root(link, vi, tag);
      const auto join = [&](VertexId j) {
        if (member(j)) packed_join(link, summit, merges, root, tag, j);
      };
      const ListView list = graph_.list(Direction::out, vi);
      // An undirected edge is met from both ends; from the second one, its ends are already
      // joined. Those unions change nothing but are not skipped: once vi's tree is large each
      // costs one read, and where the neighbour's path is longer it is shortened for the finds
      // to come; finding where the neighbours above vi begin costs more. The forest entries to
      // be read lie anywhere: ask for them a few edges ahead.
      const auto ahead = [link](VertexId z) { __builtin_prefetch(link + z); };
      const auto join_each = [&](VertexId y) {
        join(y);
        return false;
      };
      if (list.plain() || tag != summit) {
        // Otherwise the ids, the run's merged in where they fall, are united in list order.
        list.any_of_ahead(kAhead, ahead, join_each);
        continue;
      }
      // Pending changes, and vi's root holds the highest rank: it wins every union of vi's
      // edges (a tie goes to it, and lifts it above all others), every other tree just hangs
      // below it, and its rank ends one higher exactly when one of those trees had its rank:
      // the order of the unions changes nothing. So the frozen ids take the plain loop and the
      // run's additions follow. An id that the run hides is still in the frozen array, but only
      // a union that would change the forest needs to know: a neighbour already in vi's tree
      // (nearly all of them, once the tree is large) costs the same read as without changes.
      const std::span<const VertexId> frozen = list.frozen();
      const VertexId* y = frozen.data();
      const VertexId* const last = y + frozen.size();
      for (; last - y > kAhead; ++y) {
        __builtin_prefetch(link + y[kAhead]);
        if (member(*y)) summit_join(link, summit, merges, root, tag, *y, list);
      }
      for (; y != last; ++y) {
        if (member(*y)) summit_join(link, summit, merges, root, tag, *y, list);
      }
      list.for_each_added(join);
    }
  }

  // Back to parent_ and rank_ for the vertices below `count` that `packed` accepts.
  template <typename Packed>
  void unpack(std::uint64_t count, const Packed& packed) {
    VertexId* const link = parent_.data();
    for (std::uint64_t v = 0; v < count; ++v) {
      if (!packed(v)) continue;
      const VertexId word = link[v];
      if (word >= kRootTag) {
        // A rank never passes log2(n) < 32, so it fits its byte.
        rank_[v] = static_cast<std::uint8_t>(word - kRootTag);
        link[v] = static_cast<VertexId>(v);
      }
    }
  }

  // Unites the tree of j with that of `root` (whose word is `tag`), by rank, `root` winning a
  // tie; `root` and `tag` follow the joined tree's root. Once a tree is large, most edges from
  // its vertices lead to vertices hanging right below its root: one read settles those. For
  // the rest, whether j is a root and which root wins differ from one edge to the next, so the
  // common case (j at most one step below its root) takes selects rather than branches that
  // the processor would often mispredict: both stores happen, and a union that changes nothing
  // stores words that are already there.
  // `summit` is the word of the highest-ranked root. A root of that rank never loses, so only
  // a tie between two of them raises it.
  // `merges` counts the unions that joined two trees.
  [[gnu::always_inline]] static inline void packed_join(VertexId* link, VertexId& summit,
                                                        std::uint64_t& merges, VertexId& root,
                                                        VertexId& tag, VertexId j) {
    const VertexId w0 = link[j];
    if (w0 == root) return;
    const VertexId up = w0 >= kRootTag ? j : w0;
    VertexId other = up;
    VertexId other_tag = link[up];  // w0 again when j is a root
    if (other_tag < kRootTag) [[unlikely]] other = packed_root(link, j, other_tag);
    const bool same = other == root;
    const bool root_loses = tag < other_tag;  // the words compare as the ranks
    const VertexId winner = root_loses ? other : root;
    // Nothing changes when both are in one tree: j then already points at the root (or is
    // it), and the second store puts back the root's word.
    const VertexId loser = same ? j : (root_loses ? root : other);
    const bool tie = !same && tag == other_tag;
    merges += std::uint64_t{!same};
    const VertexId winner_tag = (root_loses ? other_tag : tag) + VertexId{tie};
    summit += VertexId{tie && tag == summit};
    link[loser] = winner;
    link[winner] = winner_tag;
    root = winner;
    tag = winner_tag;
  }

  // packed_join for a walked vertex whose root `root` holds the highest rank, where j may be a
  // frozen id that the vertex's run hides (then there is no edge to unite).
  [[gnu::always_inline]] static inline void summit_join(VertexId* link, VertexId& summit,
                                                        std::uint64_t& merges, VertexId& root,
                                                        VertexId& tag, VertexId j, const ListView& list) {
    if (link[j] == root) return;
    VertexId other_tag = 0;
    if (packed_root(link, j, other_tag) == root || list.hides(j)) return;
    packed_join(link, summit, merges, root, tag, j);
  }

  static constexpr VertexId kRootTag = 0x80000000u;
  static constexpr std::ptrdiff_t kAhead = 4;

  // The root of v in the packed forest, with its word; halves the path on the way (each vertex
  // passed skips to its grandparent), which never moves a root.
  [[gnu::always_inline]] static inline VertexId packed_root(VertexId* link, VertexId v, VertexId& tag) {
    VertexId up = link[v];
    while (up < kRootTag) {
      const VertexId grand = link[up];
      if (grand >= kRootTag) {
        tag = grand;
        return up;
      }
      link[v] = grand;
      v = grand;
      up = link[v];
    }
    tag = up;
    return v;
  }

  // Marks, before the batch, every vertex whose component holds an endpoint of a deletion event
  // (present edge or not). Returns whether any deletion named two vertices of the forest.
  bool mark_touched_components(const UpdateBatch& batch, std::uint64_t n_before,
                               std::vector<std::uint8_t>& marked) {
    last_repaired_ = 0;
    // The set of affected roots, kept as one flag per vertex: membership is then a load.
    std::vector<std::uint8_t> affected_root;
    bool any = false;
    for (const EdgeUpdate& e : batch) {
      if (e.insert || e.u >= n_before || e.v >= n_before) continue;
      if (!any) affected_root.assign(n_before, 0);
      any = true;
      affected_root[find(e.u)] = 1;
      affected_root[find(e.v)] = 1;
    }
    if (!any) return false;
    marked.assign(n_before, 0);
    for (std::uint64_t i = 0; i < n_before; ++i) {
      if (affected_root[find(static_cast<VertexId>(i))]) {
        marked[i] = 1;
        ++last_repaired_;
      }
    }
    return true;
  }

  // Dissolves the marked trees and joins their vertices again along the graph's present edges.
  // No unmarked vertex points into a marked tree (a tree is marked whole), so the untouched
  // trees stay valid; an edge from a marked vertex to an unmarked or new one can only have been
  // inserted by this batch, and unite_insertions restores it.
  void rebuild(const std::vector<std::uint8_t>& marked) {
    const std::uint64_t n_before = marked.size();
    if constexpr (ListPassGraph<Graph>) {
      if (parent_.size() <= kRootTag) return rebuild_packed(marked);
    }
    for (std::uint64_t i = 0; i < n_before; ++i) {
      if (marked[i]) {
        parent_[i] = static_cast<VertexId>(i);
        rank_[i] = 0;
      }
    }
    for (std::uint64_t j = 0; j < n_before; ++j) {
      if (!marked[j]) continue;
      const auto vj = static_cast<VertexId>(j);
      graph_.for_each_out_neighbor(vj, [&](VertexId h) {
        if (h < n_before && marked[h]) unite(vj, h);
      });
    }
  }

  // Insertions that a later event of the batch deleted again are skipped.
  void unite_insertions(const UpdateBatch& batch) {
    for (const EdgeUpdate& e : batch) {
      if (e.insert && graph_.has_edge(e.u, e.v)) unite(e.u, e.v);
    }
  }

  void grow(std::uint64_t n) {
    const std::uint64_t have = parent_.size();
    if (have >= n) return;
    // Both vectors reserve before either grows, so a failed allocation leaves them the same
    // length and every root keeps a rank.
    parent_.reserve(n);
    rank_.reserve(n);
    parent_.resize(n);
    rank_.resize(n, 0);
    for (std::uint64_t i = have; i < n; ++i) parent_[i] = static_cast<VertexId>(i);
  }

  VertexId find(VertexId v) {
    VertexId root = v;
    while (parent_[root] != root) root = parent_[root];
    while (parent_[v] != root) {
      const VertexId next = parent_[v];
      parent_[v] = root;
      v = next;
    }
    return root;
  }

  // The forest first grows to the graph's vertex range, so that both ends are covered.
  void unite(VertexId a, VertexId b) {
    grow(graph_.vertex_count());
    link(a, b);
  }

  void link(VertexId a, VertexId b) { link_roots(find(a), find(b)); }

  // Union by rank of two roots; on equal ranks `ra` survives and its rank grows by one.
  // Returns the root of the joined tree.
  VertexId link_roots(VertexId ra, VertexId rb) {
    if (ra == rb) return ra;
    if (rank_[ra] < rank_[rb]) {
      parent_[ra] = rb;
      return rb;
    }
    parent_[rb] = ra;
    if (rank_[ra] == rank_[rb]) ++rank_[ra];
    return ra;
  }
};

}  // namespace brivanta
