// BasicConnectivity: which vertices are connected, kept current across batches of insertions and
// deletions alike. Direction is ignored (a directed graph gives its weakly connected components)
// and so are self-loops.
//
// Needs of the graph (AnalyticGraph): vertex_count(), directed(), has_edge(u, v),
// for_each_out_neighbor / for_each_in_neighbor (in-lists on directed graphs only) and
// apply(batch). Where the graph lets a pass read a list in place (ListPassGraph), the search for
// a replacement edge stops inside a list as soon as it finds one, and the construction copies
// every list in one pass in id order before its search, which asks for the lists and labels it
// will read some vertices ahead of reaching them.
//
// Method: a spanning forest with a component label per vertex, after the spanning-tree
// connectivity structures of Chen, Lachish, Helmer and Böhlen (D-tree, PVLDB 15(11), 2022) and
// Xu, Zhang, Wen, Qin, Zhang and Lin (the improved D-tree, "Constant-time Connectivity Querying in
// Dynamic Graphs", PACMMOD 2(6), 2024), with the smaller-side bound of Even and Shiloach ("An
// On-Line Edge-Deletion Problem", JACM 28(1), 1981). Each component is one rooted tree of graph
// edges; its vertices share a label, and the label carries the component's size, so a query is
// one or two loads. An insertion inside a component changes nothing. An insertion joining two
// components re-roots the smaller tree at its end of the edge, hangs it below the other end and
// relabels it. Deleting an edge outside the forest changes nothing either (a tree edge is one
// where one end is the other's parent). Deleting a tree edge cuts the tree in two; both trees are
// walked, one vertex of each in turn, until one has been walked whole: that one is the smaller
// side, and the walk cost at most twice its size. That side takes a fresh label, and its
// vertices' graph edges are scanned for one that leaves it. If one does, the side is re-rooted at that edge's end, hung across it, and
// takes the old label back; otherwise it stays a component of its own. So every update costs at
// most the smaller side's vertices and edges.
//
// Batches. The graph takes a batch whole, and the forest follows its events in order afterwards,
// each on the graph as it stood just after that event: an edge the batch touches is taken as
// present or absent by the batch's events so far (starting from what the graph had before the
// batch, which prepare records), every other edge as the graph has it after the batch. So a
// replacement edge is never one that a later event inserts, and may be one that a later event
// deletes, and the merges and splits counted are those of the events taken one by one.
//
// A batch whose cuts walk more vertices than half the forest's (many deletions that cut long
// paths into large pieces) would soon cost more than building the forest again, which reads
// every vertex and edge once. Once its replay passes that, or once its first events walk at a
// rate that would pass it by the batch's end, the rest of the batch is taken offline; a cut
// whose walk would pass it is given up part-way, and the batch goes offline from that event on
// (so one deletion never walks much more than half the forest); and a batch of a thousand
// events or more that is large next to the graph goes offline from its first event
// (offline_from_the_start). Offline (finish_offline): one construction over the graph after
// the batch, less the edges the rest touches, gives the pieces that stay joined throughout the
// rest; the merges and splits are counted over those pieces alone, and the pieces are then
// joined by the touched edges the graph keeps. The labels are then those that recompute() gives (each component's smallest vertex);
// the forest may differ from its forest.
//
// Changes made to the graph behind this object's back are not looked for: the forest may keep a
// tree edge the graph has lost and miss one it gained, and vertices beyond the forest answer as
// isolated ones, until recompute() rebuilds the forest from the graph.
//
// Encoding: node_ holds each vertex's parent, first child, next and previous sibling (kNone for
// none), comp_ holds each vertex's label, and size_ the size of each label's component; labels are
// ids below the forest's vertex count, and an unused label's size_ entry holds kFreeTag and the
// next unused label (kNone ends the list). Labels are deterministic for a given sequence of
// batches and carry no other meaning. A vertex at or beyond the forest's count answers with its
// own id as its label, which no component's label can be.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "brivanta/analytics/protocol.hpp"
#include "brivanta/graph/graph_concepts.hpp"
#include "brivanta/graph/list_view.hpp"
#include "brivanta/graph/update_batch.hpp"

namespace brivanta {

namespace detail {

// The edges a batch touches, by key, each with its presence as the replay of the batch's events
// has reached it and as the graph has it after the batch. Open addressing with linear probing
// over a table at most half full; emptied by clearing the keys it holds.
class TouchedEdges {
 public:
  struct Edge {
    VertexId x;
    VertexId y;
    bool now;    // present just after the events replayed so far
    bool after;  // present once the graph takes the whole batch (its last event's kind)
  };

  // Latest first: each key then still finds the run of keys it was probed past.
  void clear() {
    for (auto it = edges_.rbegin(); it != edges_.rend(); ++it) table_[find_slot(key(it->x, it->y))] = kEmpty;
    edges_.clear();
  }

  void reserve(std::size_t n) {
    std::size_t capacity = 16;
    while (capacity < 2 * n + 2) capacity *= 2;
    if (table_.size() >= capacity) return;
    std::vector<std::uint32_t> table(capacity, kEmpty);
    table_.swap(table);
    for (std::uint32_t i = 0; i < edges_.size(); ++i) {
      table_[find_slot(key(edges_[i].x, edges_[i].y))] = i;
    }
  }

  // The edge (x, y), added with `present` for both presences if new. reserve() must have made
  // room for it.
  Edge& add(VertexId x, VertexId y, bool present) {
    std::uint32_t& slot = table_[find_slot(key(x, y))];
    if (slot == kEmpty) {
      slot = static_cast<std::uint32_t>(edges_.size());
      edges_.push_back({x, y, present, present});
    }
    return edges_[slot];
  }

  Edge* find(VertexId x, VertexId y) {
    if (edges_.empty()) return nullptr;
    const std::uint32_t slot = table_[find_slot(key(x, y))];
    return slot == kEmpty ? nullptr : &edges_[slot];
  }

  std::vector<Edge>& edges() { return edges_; }
  bool empty() const { return edges_.empty(); }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  std::vector<std::uint32_t> table_;  // index into edges_, or kEmpty
  std::vector<Edge> edges_;

  static std::uint64_t key(VertexId x, VertexId y) { return (std::uint64_t{x} << 32) | y; }

  std::size_t find_slot(std::uint64_t k) const {
    const std::size_t mask = table_.size() - 1;
    std::uint64_t h = k * 0x9E3779B97F4A7C15ull;
    std::size_t slot = static_cast<std::size_t>(h >> 32) & mask;
    while (table_[slot] != kEmpty) {
      const Edge& e = edges_[table_[slot]];
      if (key(e.x, e.y) == k) break;
      slot = (slot + 1) & mask;
    }
    return slot;
  }
};

// A copy of a graph's lists in one array: the list of x is links[start[x]] to
// links[start[x + 1] - 1] (on a directed graph its out-list, then its in-list, each ascending).
template <typename Offset>
struct ListCopy {
  std::vector<Offset> start;
  std::vector<VertexId> links;
};

}  // namespace detail

template <AnalyticGraph Graph>
class BasicConnectivity {
 public:
  static constexpr VertexId kNone = 0xFFFFFFFFu;

  explicit BasicConnectivity(Graph& graph) : graph_(graph) { recompute(); }

  // ---- Queries ---------------------------------------------------------------------------

  bool connected(VertexId u, VertexId v) const {
    if (u == v) return true;
    return u < count() && v < count() && comp_[u] == comp_[v];
  }

  std::uint64_t component_size(VertexId v) const { return v < count() ? size_[comp_[v]] : 1; }

  VertexId component(VertexId v) const { return v < count() ? comp_[v] : v; }

  // Over the graph's vertices as it stands: those beyond the forest each count one.
  std::uint64_t component_count() const {
    const std::uint64_t n = graph_.vertex_count();
    return components_ + (n > count() ? n - count() : 0);
  }

  std::uint64_t last_searched_vertices() const { return last_searched_; }
  std::uint64_t last_merges() const { return last_merges_; }
  std::uint64_t last_splits() const { return last_splits_; }
  // Whether the last batch was finished offline (and its labels are then a construction's).
  bool last_offline() const { return last_offline_; }

  // ---- Updates ---------------------------------------------------------------------------

  // The forest of the graph as it stands, grown breadth-first from each vertex not yet reached,
  // in ascending order; a component's label is its smallest vertex.
  void recompute() {
    abandon();
    rebuild();
  }

  void apply(const UpdateBatch& batch) { run_batch(graph_, batch, *this); }

  // apply in its three phases, for a caller that changes the graph itself (once for several
  // analytics): prepare records what the graph holds, before the batch, of each edge a deletion
  // may need; the caller applies the batch; finish replays its events on the forest. abandon
  // replaces finish when the graph's change failed: the forest then keeps the state before the
  // batch, as it would after a change behind its back.
  void prepare(const UpdateBatch& batch) {
    abandon();
    deletes_ = std::any_of(batch.begin(), batch.end(), [](const EdgeUpdate& e) { return !e.insert && e.u != e.v; });
    if (!deletes_) return;
    touched_.reserve(batch.size());
    if constexpr (ListPassGraph<Graph>) {
      if (offline_from_the_start(batch.size())) {
        prepare_offline(batch);
        return;
      }
    }
    const EdgeUpdate* const events = batch.begin();
    const std::size_t total = batch.size();
    for (std::size_t i = 0; i < total; ++i) {
      const EdgeUpdate& e = events[i];
      if constexpr (ListPassGraph<Graph>) {
        // Each look-up waits on memory: the slot and offsets of the list it reads are asked
        // for some events ahead, then the list itself.
        const std::uint64_t vertices = graph_.vertex_count();
        if (i + 16 < total) {
          const VertexId x = key_pair(events[i + 16].u, events[i + 16].v).first;
          if (x < vertices) graph_.prefetch_list(Direction::out, x);
        }
        if (i + 4 < total) {
          const VertexId x = key_pair(events[i + 4].u, events[i + 4].v).first;
          if (x < vertices) graph_.list(Direction::out, x).prefetch();
        }
      }
      if (e.u == e.v) continue;
      const auto [x, y] = key_pair(e.u, e.v);
      detail::TouchedEdges::Edge* edge = touched_.find(x, y);
      if (edge == nullptr) edge = &touched_.add(x, y, graph_.has_edge(x, y));
      // The last event on an edge decides whether the graph has it after the batch.
      edge->after = e.insert;
    }
  }

  void finish(const UpdateBatch& batch) {
    if (broken_) {
      recompute();
      return;
    }
    last_searched_ = 0;
    last_merges_ = 0;
    last_splits_ = 0;
    last_offline_ = false;
    try {
      if (offline_batch_) {
        finish_offline(std::span<const EdgeUpdate>(batch.begin(), batch.end()));
        abandon();
        return;
      }
      if (deletes_) index_lost_edges();
      // A vertex walked costs a fraction of what a construction pays per vertex and its edges:
      // past this many, the rest of the batch costs less offline.
      const std::uint64_t budget = count() / 2 + 64;
      walk_budget_ = budget;
      const EdgeUpdate* const first = batch.begin();
      for (const EdgeUpdate* e = first; e != batch.end(); ++e) {
        if (!take_event(*e)) {
          // A cut whose walk crossed the budget: the batch goes offline from that event on.
          finish_offline(std::span<const EdgeUpdate>(e, batch.end()));
          break;
        }
        const auto done = static_cast<std::size_t>(e + 1 - first);
        if (deletes_ && done != batch.size() && offline_is_cheaper(done, batch.size(), budget)) {
          finish_offline(std::span<const EdgeUpdate>(e + 1, batch.end()));
          break;
        }
      }
    } catch (...) {
      // An allocation failed part-way through an event's repair, which may leave a tree without
      // its labels: the next batch rebuilds the forest.
      broken_ = true;
      abandon();
      throw;
    }
    abandon();
  }

  void abandon() noexcept {
    deletes_ = false;
    offline_batch_ = false;
    before32_ = {};
    before64_ = {};
    touched_.clear();
    lost_at_.clear();
  }

  // ---- Checkpoints -----------------------------------------------------------------------

  // The forest, its labels and the counts of the last batch, as they stand: labels depend on
  // the order of past events, so they are kept rather than found again. The restoring
  // constructor builds nothing; the caller has checked the forest against the encoding above.
  struct Saved {
    std::vector<VertexId> parent, first_child, next_sibling, prev_sibling, comp;
    std::vector<std::uint64_t> size;
    VertexId free_head = kNone;
    std::uint64_t components = 0;
    bool broken = false;
    std::uint64_t last_searched = 0, last_merges = 0, last_splits = 0;
  };
  Saved saved() const {
    Saved s{{}, {}, {}, {}, comp_, size_, free_head_, components_, broken_, last_searched_, last_merges_, last_splits_};
    for (auto* v : {&s.parent, &s.first_child, &s.next_sibling, &s.prev_sibling}) v->reserve(node_.size());
    for (const Node& x : node_) {
      s.parent.push_back(x.parent);
      s.first_child.push_back(x.first_child);
      s.next_sibling.push_back(x.next_sibling);
      s.prev_sibling.push_back(x.prev_sibling);
    }
    return s;
  }
  BasicConnectivity(Graph& graph, Saved saved)
      : graph_(graph),
        node_(saved.comp.size()),
        comp_(std::move(saved.comp)),
        size_(std::move(saved.size)),
        free_head_(saved.free_head),
        components_(saved.components),
        broken_(saved.broken),
        last_searched_(saved.last_searched),
        last_merges_(saved.last_merges),
        last_splits_(saved.last_splits) {
    for (std::size_t x = 0; x < node_.size(); ++x) {
      node_[x] = {saved.parent[x], saved.first_child[x], saved.next_sibling[x], saved.prev_sibling[x]};
    }
  }
  static constexpr std::uint64_t free_tag() { return kFreeTag; }

 private:
  static constexpr std::uint64_t kFreeTag = std::uint64_t{1} << 63;

  // A vertex's links in the forest, together, as a walk or a construction that reaches a vertex
  // reads or writes most of them.
  struct Node {
    VertexId parent = kNone;
    VertexId first_child = kNone;
    VertexId next_sibling = kNone;
    VertexId prev_sibling = kNone;
  };

  Graph& graph_;
  std::vector<Node> node_;
  std::vector<VertexId> comp_;
  std::vector<std::uint64_t> size_;
  VertexId free_head_ = kNone;
  std::uint64_t components_ = 0;
  // Set while the forest may not match its labels (a repair or a construction failed part-way):
  // the next batch then rebuilds it.
  bool broken_ = false;
  std::uint64_t last_searched_ = 0;
  std::uint64_t last_merges_ = 0;
  std::uint64_t last_splits_ = 0;
  bool last_offline_ = false;
  // While a batch is replayed: the vertices its walks may visit before the rest of it costs
  // less offline (a cut that would walk past it is given up part-way).
  std::uint64_t walk_budget_ = 0;
  // A side of a tree, or a tree being relabelled; the construction's queue. rest_ is the other
  // side of a cut as it is walked, each vertex with the one it was reached from.
  std::vector<VertexId> scratch_;
  std::vector<std::pair<VertexId, VertexId>> rest_;
  // Between prepare and finish: whether the batch deletes anything, the edges it touches, and,
  // for each end of an edge the graph no longer has after the batch, (end, index of the edge),
  // sorted: a replacement may still take such an edge while the replay has it present.
  bool deletes_ = false;
  detail::TouchedEdges touched_;
  std::vector<std::pair<VertexId, std::uint32_t>> lost_at_;
  // Between prepare and finish of a batch taken offline from its first event: the graph's lists
  // as they stood before the batch, less the edges the batch touches (in one of the two, by the
  // width its offsets need). Those are the edges that the batch leaves as they were, which the
  // offline pass builds its forest from; and finding the touched edges in the copy tells which
  // of them the graph had before the batch, with no look-up in the graph's own tables.
  bool offline_batch_ = false;
  detail::ListCopy<std::uint32_t> before32_;
  detail::ListCopy<std::uint64_t> before64_;

  std::uint64_t count() const { return comp_.size(); }

  // The pair under which the batch's record keeps an edge: as given on a directed graph, the
  // smaller end first on an undirected one, where both pairs are one edge.
  std::pair<VertexId, VertexId> key_pair(VertexId u, VertexId v) const {
    if (graph_.directed() || u < v) return {u, v};
    return {v, u};
  }

  std::uint64_t out_degree(VertexId x) const {
    if constexpr (ListPassGraph<Graph>) {
      return graph_.list(Direction::out, x).size();
    } else {
      std::uint64_t k = 0;
      graph_.for_each_out_neighbor(x, [&k](VertexId) { ++k; });
      return k;
    }
  }

  // Whether the graph has the pair (x, y), at the point the replay has reached.
  bool has_now(VertexId x, VertexId y) {
    if (!touched_.empty()) {
      const auto [a, b] = key_pair(x, y);
      if (const detail::TouchedEdges::Edge* e = touched_.find(a, b)) return e->now;
    }
    return graph_.has_edge(x, y);
  }

  // f(y) for every graph neighbour y of x, either direction, self-loops left out; stops once f
  // returns true and then returns true.
  template <typename F>
  bool any_link(VertexId x, F&& f) const {
    const auto other = [&](VertexId y) { return y != x && f(y); };
    if constexpr (ListPassGraph<Graph>) {
      if (graph_.list(Direction::out, x).any_of(other)) return true;
      return graph_.directed() && graph_.list(Direction::in, x).any_of(other);
    } else {
      bool found = false;
      const auto each = [&](VertexId y) {
        if (!found) found = other(y);
      };
      graph_.for_each_out_neighbor(x, each);
      if (!found && graph_.directed()) graph_.for_each_in_neighbor(x, each);
      return found;
    }
  }

  template <typename F>
  void for_each_link(VertexId x, F&& f) const {
    any_link(x, [&](VertexId y) {
      f(y);
      return false;
    });
  }

  // The forest of the graph's links less some, over its vertices 0 to n - 1 (n its vertex
  // count), grown breadth-first from each vertex not yet reached, in ascending order: a tree's
  // root is its smallest vertex, and so is its label. Leaves the list of unused labels to the
  // caller. The links left out are told in two ways, one for each kind of search: where the
  // lists are copied first, prune(start, links) overwrites their entries in the copy with kNone
  // (the list of x is links[start[x]] to links[start[x + 1] - 1], its out-list then, on a
  // directed graph, its in-list, each ascending); otherwise the search asks keep(x, y) of each.
  template <typename Keep, typename Prune>
  void build(std::uint64_t n, Keep&& keep, Prune&& prune) {
    reset_forest(n);
    if constexpr (ListPassGraph<Graph>) {
      // The search visits the lists in an order unrelated to their ids, and each list read in
      // the store costs a miss or two in its tables: copy them all first, in one pass in id
      // order, into one array, and search that. The lists keep their order, so the forest is
      // the one the search over the store would grow.
      const std::uint64_t entries =
          graph_.stored_entries(Direction::out) + (graph_.directed() ? graph_.stored_entries(Direction::in) : 0);
      if (entries <= std::numeric_limits<std::uint32_t>::max()) {
        search_copy<std::uint32_t>(n, entries, prune);
      } else {
        search_copy<std::uint64_t>(n, entries, prune);
      }
    } else {
      grow_forest(n, keep, [&](VertexId x, auto&& f) { for_each_link(x, f); });
    }
    // The queue held a whole component; the walks of later batches need far less.
    scratch_ = {};
  }

  // build over the copy that prepare_offline made, less its blanked entries: the same forest as
  // build over the graph after the batch with the touched links left out, as those are the
  // only links the batch changed. The copy is then given back.
  void build_prepared(std::uint64_t n) {
    reset_forest(n);
    if (!before64_.start.empty()) {
      search_lists(n, before64_);
    } else {
      search_lists(n, before32_);
    }
    before32_ = {};
    before64_ = {};
    scratch_ = {};
  }

  // n vertices, each unreached, with no links and no label, for a construction.
  void reset_forest(std::uint64_t n) {
    clear_forest();
    reserve_forest(n);
    node_.assign(n, Node{});
    comp_.assign(n, kNone);
    size_.assign(n, 0);
    components_ = 0;
  }

  // build over a copy of the lists (see there), their offsets of type Offset, which holds
  // `entries`, the number of ids in them.
  template <typename Offset, typename Prune>
  void search_copy(std::uint64_t n, std::uint64_t entries, Prune& prune) {
    detail::ListCopy<Offset> copy = copy_lists<Offset>(n, entries);
    prune(copy.start, copy.links);
    search_lists(n, copy);
  }

  // The lists of the graph's n vertices, which hold `entries` ids, copied in one pass in id
  // order (see build).
  template <typename Offset>
  detail::ListCopy<Offset> copy_lists(std::uint64_t n, std::uint64_t entries) const {
    detail::ListCopy<Offset> copy;
    std::vector<Offset>& start = copy.start;
    std::vector<VertexId>& links = copy.links;
    start.assign(n + 1, 0);
    if (!graph_.directed()) {
      // One pass: each list goes after the one before, into an array sized once (`entries`
      // counts them all).
      links.resize(entries);
      std::uint64_t at = 0;
      graph_.for_each_list(Direction::out, [&](VertexId x, const ListView& list) {
        start[x] = static_cast<Offset>(at);
        const std::uint64_t size = list.size();
        if (at + size > links.size()) links.resize(at + size);
        list.copy_to(links.data() + at);
        at += size;
      });
      links.resize(at);
    } else {
      // The out-list and the in-list of each vertex side by side: their lengths first, then the
      // out-lists at the start of each vertex's range and the in-lists at its end.
      const auto count_list = [&](VertexId x, std::uint64_t k) { start[x + 1] = static_cast<Offset>(start[x + 1] + k); };
      graph_.for_each_degree(Direction::out, count_list);
      graph_.for_each_degree(Direction::in, count_list);
      for (std::uint64_t x = 0; x < n; ++x) start[x + 1] = static_cast<Offset>(start[x + 1] + start[x]);
      links.resize(start[n]);
      graph_.for_each_list(Direction::out, [&](VertexId x, const ListView& list) { list.copy_to(links.data() + start[x]); });
      graph_.for_each_list(Direction::in, [&](VertexId x, const ListView& list) {
        list.copy_to(links.data() + start[x + 1] - list.size());
      });
    }
    start[n] = static_cast<Offset>(links.size());
    return copy;
  }

  // build's search over a copy of the lists, of n vertices or fewer (the vertices past the
  // copy's have no links in it).
  template <typename Offset>
  void search_lists(std::uint64_t n, detail::ListCopy<Offset>& copy) {
    std::vector<Offset>& start = copy.start;
    if (start.size() < n + 1) start.resize(n + 1, start.empty() ? 0 : start.back());
    // Breadth-first over the copy. The search waits on memory, not on its few instructions:
    // the lists of the vertices some places ahead in the queue, and then the labels and links
    // of their neighbours, are asked for before they are reached. The queue lives in size_,
    // which holds nothing yet: a component's size waits in its root's prev_sibling entry (a
    // root has no siblings) until every component has been searched.
    std::uint64_t* const queue = size_.data();
    const VertexId* const list = copy.links.data();
    for (std::uint64_t s = 0; s < n; ++s) {
      if (comp_[s] != kNone) continue;
      const auto label = static_cast<VertexId>(s);
      ++components_;
      comp_[s] = label;
      std::uint64_t queued = 0;
      queue[queued++] = label;
      for (std::uint64_t head = 0; head < queued; ++head) {
        if (head + 16 < queued) __builtin_prefetch(&start[queue[head + 16]]);
        if (head + 8 < queued) __builtin_prefetch(list + start[queue[head + 8]]);
        if (head + 4 < queued) {
          const std::uint64_t z = queue[head + 4];
          for (Offset k = start[z]; k < start[z + 1]; ++k) {
            const VertexId y = list[k];
            if (y < n) {
              __builtin_prefetch(&comp_[y]);
              __builtin_prefetch(&node_[y], 1);
            }
          }
        }
        const auto x = static_cast<VertexId>(queue[head]);
        for (Offset k = start[x]; k < start[x + 1]; ++k) {
          const VertexId y = list[k];
          if (y < n && comp_[y] == kNone) {
            comp_[y] = label;
            link_child(x, y);
            queue[queued++] = y;
          }
        }
      }
      node_[s].prev_sibling = static_cast<VertexId>(queued);
    }
    for (std::uint64_t x = 0; x < n; ++x) {
      if (comp_[x] == x) {
        size_[x] = node_[x].prev_sibling;
        node_[x].prev_sibling = kNone;
      } else {
        size_[x] = 0;
      }
    }
  }

  // Grows the forest breadth-first from each vertex not yet reached, in ascending order, over
  // the lists that each_link(x, f) gives (f(y) for every neighbour y of x), less the links that
  // keep refuses.
  template <typename Keep, typename EachLink>
  void grow_forest(std::uint64_t n, Keep&& keep, EachLink&& each_link) {
    std::vector<VertexId>& queue = scratch_;
    for (std::uint64_t s = 0; s < n; ++s) {
      if (comp_[s] != kNone) continue;
      const auto label = static_cast<VertexId>(s);
      ++components_;
      comp_[s] = label;
      queue.assign(1, label);
      for (std::size_t head = 0; head < queue.size(); ++head) {
        const VertexId x = queue[head];
        each_link(x, [&](VertexId y) {
          if (y < n && comp_[y] == kNone && keep(x, y)) {
            comp_[y] = label;
            link_child(x, y);
            queue.push_back(y);
          }
        });
      }
      size_[s] = queue.size();
    }
  }

  // The unused labels, smallest first: those whose size_ entry is 0.
  void collect_free_labels() {
    free_head_ = kNone;
    for (std::uint64_t i = count(); i-- > 0;) {
      if (size_[i] == 0) release_label(static_cast<VertexId>(i));
    }
  }

  void rebuild() {
    broken_ = true;
    try {
      build(graph_.vertex_count(), [](VertexId, VertexId) { return true; }, [](const auto&, auto&) {});
      collect_free_labels();
    } catch (...) {
      // No forest rather than half of one: every vertex answers as isolated until the next
      // batch rebuilds it.
      clear_forest();
      throw;
    }
    broken_ = false;
    last_searched_ = count();
    last_merges_ = 0;
    last_splits_ = 0;
    last_offline_ = false;
  }

  // ---- Batches that cost more than a rebuild --------------------------------------------------

  // prepare for a batch taken offline from its first event: the edges it touches, each with
  // its presence after the batch, and a copy of the graph's lists as they stand, in which each
  // touched edge is looked for (found, the graph has it before the batch) and then blanked.
  void prepare_offline(const UpdateBatch& batch) {
    offline_batch_ = true;
    for (const EdgeUpdate& e : batch) {
      if (e.u == e.v) continue;
      const auto [x, y] = key_pair(e.u, e.v);
      detail::TouchedEdges::Edge* edge = touched_.find(x, y);
      if (edge == nullptr) edge = &touched_.add(x, y, false);
      edge->after = e.insert;
    }
    if constexpr (ListPassGraph<Graph>) {
      const std::uint64_t n = graph_.vertex_count();
      const std::uint64_t entries =
          graph_.stored_entries(Direction::out) + (graph_.directed() ? graph_.stored_entries(Direction::in) : 0);
      if (entries <= std::numeric_limits<std::uint32_t>::max()) {
        before32_ = copy_lists<std::uint32_t>(n, entries);
        take_out_touched(before32_);
      } else {
        before64_ = copy_lists<std::uint64_t>(n, entries);
        take_out_touched(before64_);
      }
    }
  }

  // Sets each touched edge's presence before the batch from the copy, and blanks its entries
  // there (kNone): the entries are found first, as a blanked entry breaks its list's order. An
  // edge x -> y of a directed graph is y in x's out-list and x in y's in-list; the opposite
  // edge keeps entries of its own.
  template <typename Offset>
  void take_out_touched(detail::ListCopy<Offset>& copy) {
    const std::uint64_t n = copy.start.size() - 1;
    const std::vector<Offset>& start = copy.start;
    VertexId* const links = copy.links.data();
    std::vector<std::uint64_t> blank;
    const auto find = [&](VertexId y, std::uint64_t lo, std::uint64_t hi) {
      const VertexId* at = std::lower_bound(links + lo, links + hi, y);
      if (at == links + hi || *at != y) return false;
      blank.push_back(static_cast<std::uint64_t>(at - links));
      return true;
    };
    std::vector<detail::TouchedEdges::Edge>& edges = touched_.edges();
    const bool directed = graph_.directed();
    for (std::size_t j = 0; j < edges.size(); ++j) {
      // Each search waits on memory: the list bounds and then the lists of the edges some
      // places ahead are asked for.
      if (j + 16 < edges.size() && edges[j + 16].x < n && edges[j + 16].y < n) {
        __builtin_prefetch(&start[edges[j + 16].x]);
        __builtin_prefetch(&start[edges[j + 16].y]);
      }
      if (j + 8 < edges.size() && edges[j + 8].x < n && edges[j + 8].y < n) {
        __builtin_prefetch(links + start[edges[j + 8].x]);
        __builtin_prefetch(links + start[edges[j + 8].y]);
      }
      detail::TouchedEdges::Edge& e = edges[j];
      // A vertex the batch brings in has no edge before it.
      if (e.x >= n || e.y >= n) continue;
      if (directed) {
        e.now = find(e.y, start[e.x], start[e.x] + out_degree(e.x));
        if (e.now) find(e.x, start[e.y] + out_degree(e.y), start[e.y + 1]);
      } else {
        e.now = find(e.y, start[e.x], start[e.x + 1]);
        if (e.now) find(e.x, start[e.y], start[e.y + 1]);
      }
    }
    for (const std::uint64_t at : blank) links[at] = kNone;
  }

  // Whether a batch of `total` events that deletes something goes offline before its first
  // event: when it is large, and large next to the graph (a thirty-second of its vertices and
  // list entries together). Such a batch pays the construction soon after its first events on a
  // graph whose forest is long paths, and its events, a look-up and a label or two each, come
  // to a good part of a construction's cost even where no cut walks far. A smaller batch is
  // replayed, and goes offline only once its walks show it costs more. Only where the graph
  // counts its list entries.
  bool offline_from_the_start(std::size_t total) const {
    constexpr std::uint64_t kLargeBatch = 1024;
    if constexpr (ListPassGraph<Graph>) {
      std::uint64_t entries = graph_.stored_entries(Direction::out);
      if (graph_.directed()) entries += graph_.stored_entries(Direction::in);
      return total >= kLargeBatch && std::uint64_t{total} * 32 >= count() + entries;
    } else {
      return false;
    }
  }

  // Whether the rest of the batch, after `done` of its `total` events, costs less offline: the
  // replay has walked more vertices than `budget`, or at its rate so far would have by the
  // batch's end. The rate is read once a sample of events has shown it, so that a small batch
  // that happens to start with a long cut is still replayed.
  bool offline_is_cheaper(std::size_t done, std::size_t total, std::uint64_t budget) const {
    constexpr std::size_t kSample = 32;
    if (last_searched_ > budget) return true;
    if (done < kSample) return false;
    return static_cast<double>(last_searched_) * static_cast<double>(total) >
           static_cast<double>(budget) * static_cast<double>(done);
  }

  // The events of `rest`, the end of a batch that costs less offline than replayed: their merges
  // and splits are found offline, and the forest is built again from the graph after the
  // batch, with the labels a construction gives (each component's smallest vertex).
  //
  // An edge that no event of `rest` touches is present throughout rest or absent throughout,
  // and the graph after the batch shows which: one breadth-first construction over the graph,
  // less the links that rest touches, grows the forest of those steady edges (its trees are the
  // components that never change while rest is taken). Only the trees that an edge of rest
  // reaches count from then on, each as one element: every touched edge is present over
  // intervals of the states 0 (before rest[0]) to rest.size(), which a segment tree over the
  // states holds, and a depth-first pass over it with a union-find over the trees that can undo
  // its unions answers, at each state, whether the two ends of an event are joined (the usual
  // offline method for dynamic connectivity). The touched edges present after the batch then
  // join the trees into the components of the graph: each tree hung, re-rooted at its end,
  // below the tree it is reached from, breadth-first over those edges.
  void finish_offline(std::span<const EdgeUpdate> rest) {
    constexpr std::size_t kClosed = ~std::size_t{0};
    const std::uint64_t walked = last_searched_;
    const std::uint64_t count_before = count();
    std::uint64_t merges = last_merges_;
    std::uint64_t splits = last_splits_;
    const std::uint64_t n = graph_.vertex_count();
    std::vector<detail::TouchedEdges::Edge>& edges = touched_.edges();
    // The touched edge of each event of rest (kNone for a self-loop), and which edges rest
    // touches.
    std::vector<VertexId> edge_of(rest.size(), kNone);
    std::vector<std::uint8_t> dynamic(edges.size(), 0);
    for (std::size_t r = 0; r < rest.size(); ++r) {
      const EdgeUpdate& e = rest[r];
      if (e.u == e.v) continue;
      const auto [x, y] = key_pair(e.u, e.v);
      const auto i = static_cast<VertexId>(touched_.find(x, y) - edges.data());
      edge_of[r] = i;
      dynamic[i] = 1;
    }
    const bool directed = graph_.directed();
    // The links to leave out of the forest of steady edges: in the copied lists, the entries of
    // the edges rest touches that the graph has after the batch. An edge x -> y of a directed
    // graph is y in x's out-list and x in y's in-list; the opposite edge, if steady, keeps the
    // link. The positions are found first, as a blanked entry breaks its list's order.
    const auto prune = [&](const auto& start, auto& links) {
      std::vector<std::uint64_t> blank;
      const auto find = [&](VertexId y, std::uint64_t lo, std::uint64_t hi) {
        const VertexId* at = std::lower_bound(links.data() + lo, links.data() + hi, y);
        if (at != links.data() + hi && *at == y) blank.push_back(static_cast<std::uint64_t>(at - links.data()));
      };
      std::vector<VertexId> kept;  // the edges rest touches that the graph has after the batch
      for (std::size_t i = 0; i < edges.size(); ++i) {
        if (dynamic[i] && edges[i].after) kept.push_back(static_cast<VertexId>(i));
      }
      for (std::size_t j = 0; j < kept.size(); ++j) {
        // Each search waits on memory: the list bounds and then the lists of the edges some
        // places ahead are asked for.
        if (j + 16 < kept.size()) {
          __builtin_prefetch(&start[edges[kept[j + 16]].x]);
          __builtin_prefetch(&start[edges[kept[j + 16]].y]);
        }
        if (j + 8 < kept.size()) {
          __builtin_prefetch(links.data() + start[edges[kept[j + 8]].x]);
          __builtin_prefetch(links.data() + start[edges[kept[j + 8]].y]);
        }
        const VertexId x = edges[kept[j]].x;
        const VertexId y = edges[kept[j]].y;
        if (directed) {
          find(y, start[x], start[x] + out_degree(x));
          find(x, start[y] + out_degree(y), start[y + 1]);
        } else {
          find(y, start[x], start[x + 1]);
          find(x, start[y], start[y + 1]);
        }
      }
      for (const std::uint64_t at : blank) links[at] = kNone;
    };
    // The same for a search over the graph's own lists, asked of each link: the ends of the
    // edges rest touches, one bit per vertex, spare most links the look-up.
    std::vector<std::uint64_t> hot;
    if constexpr (!ListPassGraph<Graph>) {
      hot.assign((n + 63) / 64, 0);
      for (std::size_t i = 0; i < edges.size(); ++i) {
        if (!dynamic[i]) continue;
        for (const VertexId x : {edges[i].x, edges[i].y}) hot[x / 64] |= std::uint64_t{1} << (x % 64);
      }
    }
    // Whether the graph has (a, b) throughout rest.
    const auto steady = [&](VertexId a, VertexId b) {
      const detail::TouchedEdges::Edge* e = touched_.find(a, b);
      if (e == nullptr) return graph_.has_edge(a, b);
      return !dynamic[static_cast<std::size_t>(e - edges.data())] && e->after;
    };
    const auto keep = [&](VertexId x, VertexId y) {
      const auto is_hot = [&](VertexId z) { return (hot[z / 64] >> (z % 64)) & 1; };
      if (!is_hot(x) || !is_hot(y)) return true;
      if (directed) return steady(x, y) || steady(y, x);
      const auto [a, b] = key_pair(x, y);
      return steady(a, b);
    };
    try {
      if (offline_batch_) {
        build_prepared(n);
      } else {
        build(n, keep, prune);
      }
      // The trees that rest reaches, numbered in the order its edges were first touched. A root
      // has no siblings, so its prev_sibling entry holds its tree's number meanwhile.
      std::vector<VertexId> root_of;
      const auto tree = [&](VertexId x) {
        const VertexId r = comp_[x];
        if (node_[r].prev_sibling == kNone) {
          node_[r].prev_sibling = static_cast<VertexId>(root_of.size());
          root_of.push_back(r);
        }
        return node_[r].prev_sibling;
      };
      std::vector<std::pair<VertexId, VertexId>> ends(edges.size(), {kNone, kNone});
      for (std::size_t i = 0; i < edges.size(); ++i) {
        if (dynamic[i]) ends[i] = {tree(edges[i].x), tree(edges[i].y)};
      }
      const std::size_t k = root_of.size();
      // The union-find over the trees, with its sizes at roots, and the roots hung below
      // another root, latest last, for undoing.
      std::vector<VertexId> up(k);
      std::vector<VertexId> weight(k, 1);
      for (std::size_t t = 0; t < k; ++t) up[t] = static_cast<VertexId>(t);
      std::vector<VertexId> undo;
      const auto root = [&](VertexId t) {
        while (up[t] != t) t = up[t];
        return t;
      };
      const auto unite = [&](VertexId a, VertexId b) {
        a = root(a);
        b = root(b);
        if (a == b) return;
        if (weight[a] < weight[b]) std::swap(a, b);
        up[b] = a;
        weight[a] += weight[b];
        undo.push_back(b);
      };
      // The events of rest on an edge between two trees, the only ones that can change how the
      // trees are joined: every other event has its ends joined before and after it (or is a
      // self-loop). The states of the pass are those around these events: state j comes just
      // before moves[j], and state moves.size() after the last.
      std::vector<std::size_t> moves;
      for (std::size_t r = 0; r < rest.size(); ++r) {
        const VertexId i = edge_of[r];
        if (i != kNone && ends[i].first != ends[i].second) moves.push_back(r);
      }
      // The states [lo, hi] over which each touched edge between two trees is present, and
      // the segment tree's nodes that cover them: the edges of node `at` are
      // link[first[at]] to link[first[at + 1]] - 1.
      struct Span {
        std::size_t lo, hi;
        VertexId i;
      };
      std::vector<Span> spans;
      {
        std::vector<std::size_t> since(edges.size(), kClosed);
        for (std::size_t i = 0; i < edges.size(); ++i) {
          if (dynamic[i] && edges[i].now) since[i] = 0;
        }
        const auto close = [&](VertexId i, std::size_t hi) {
          if (ends[i].first != ends[i].second) spans.push_back({since[i], hi, i});
          since[i] = kClosed;
        };
        for (std::size_t j = 0; j < moves.size(); ++j) {
          const VertexId i = edge_of[moves[j]];
          if (rest[moves[j]].insert && since[i] == kClosed) since[i] = j + 1;
          if (!rest[moves[j]].insert && since[i] != kClosed) close(i, j);
        }
        for (std::size_t i = 0; i < edges.size(); ++i) {
          if (since[i] != kClosed) close(static_cast<VertexId>(i), moves.size());
        }
      }
      const std::size_t states = moves.size() + 1;
      std::size_t leaves = 1;
      while (leaves < states) leaves *= 2;
      // Calls f(at) for each node of the segment tree that covers [lo, hi], bottom-up.
      const auto cover = [&](const Span& s, auto&& f) {
        for (std::size_t l = s.lo + leaves, r = s.hi + leaves + 1; l < r; l /= 2, r /= 2) {
          if (l & 1) f(l++);
          if (r & 1) f(--r);
        }
      };
      std::vector<std::uint32_t> first(2 * leaves + 1, 0);
      for (const Span& s : spans) cover(s, [&](std::size_t at) { ++first[at + 1]; });
      for (std::size_t at = 0; at < 2 * leaves; ++at) first[at + 1] += first[at];
      std::vector<std::pair<VertexId, VertexId>> link(first[2 * leaves]);
      {
        std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
        for (const Span& s : spans) cover(s, [&](std::size_t at) { link[fill[at]++] = ends[s.i]; });
      }
      // Whether the ends of moves[j] are joined before it (state j) and after it (state j + 1).
      std::vector<std::uint8_t> joined_before(moves.size(), 0);
      std::vector<std::uint8_t> joined_after(moves.size(), 0);
      const auto joined = [&](std::size_t j) {
        const VertexId i = edge_of[moves[j]];
        return root(ends[i].first) == root(ends[i].second);
      };
      const auto visit = [&](auto&& self, std::size_t at, std::size_t lo, std::size_t hi) -> void {
        if (lo >= states) return;
        const std::size_t mark = undo.size();
        for (std::uint32_t j = first[at]; j < first[at + 1]; ++j) unite(link[j].first, link[j].second);
        if (hi - lo == 1) {
          if (lo < moves.size()) joined_before[lo] = joined(lo);
          if (lo > 0) joined_after[lo - 1] = joined(lo - 1);
        } else {
          const std::size_t mid = (lo + hi) / 2;
          self(self, 2 * at, lo, mid);
          self(self, 2 * at + 1, mid, hi);
        }
        while (undo.size() > mark) {
          const VertexId b = undo.back();
          undo.pop_back();
          weight[up[b]] -= weight[b];
          up[b] = b;
        }
      };
      visit(visit, 1, 0, leaves);
      std::uint64_t vertices = count_before;
      for (std::size_t r = 0, j = 0; r < rest.size(); ++r) {
        const EdgeUpdate& e = rest[r];
        const std::uint64_t before = vertices;
        vertices = std::max<std::uint64_t>(vertices, std::uint64_t{std::max(e.u, e.v)} + 1);
        if (j == moves.size() || moves[j] != r) continue;
        if (e.insert && !joined_before[j] && e.u < before && e.v < before) ++merges;
        if (!e.insert && joined_before[j] && !joined_after[j]) ++splits;
        ++j;
      }
      join_trees(root_of, ends);
      collect_free_labels();
    } catch (...) {
      // No forest rather than half of one, as a failed construction leaves.
      clear_forest();
      throw;
    }
    last_searched_ = walked + n;
    last_merges_ = merges;
    last_splits_ = splits;
    last_offline_ = true;
  }

  // The last step of finish_offline: the trees root_of numbers are joined by the touched edges
  // present after the batch (ends holds the two trees of each edge rest touches, or kNone
  // twice). A component's trees are found breadth-first over those edges from its tree of
  // lowest number; its label is the smallest of their labels (roots), which is its smallest
  // vertex, and every other tree hangs, re-rooted at its end of the edge it was reached
  // across, below the other end.
  void join_trees(const std::vector<VertexId>& root_of, const std::vector<std::pair<VertexId, VertexId>>& ends) {
    const std::vector<detail::TouchedEdges::Edge>& edges = touched_.edges();
    const std::size_t k = root_of.size();
    // The edges between trees, both ways, by tree: (the other tree, this tree's end, the other's).
    struct Link {
      VertexId to, from_end, to_end;
    };
    std::vector<std::uint32_t> first(k + 1, 0);
    const auto joins = [&](std::size_t i) { return edges[i].after && ends[i].first != ends[i].second; };
    for (std::size_t i = 0; i < edges.size(); ++i) {
      if (ends[i].first == kNone || !joins(i)) continue;
      ++first[ends[i].first + 1];
      ++first[ends[i].second + 1];
    }
    for (std::size_t t = 0; t < k; ++t) first[t + 1] += first[t];
    std::vector<Link> links(first[k]);
    {
      std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
      for (std::size_t i = 0; i < edges.size(); ++i) {
        if (ends[i].first == kNone || !joins(i)) continue;
        const auto [a, b] = ends[i];
        links[fill[a]++] = {b, edges[i].x, edges[i].y};
        links[fill[b]++] = {a, edges[i].y, edges[i].x};
      }
    }
    // Each tree's new label (kNone until its component is reached), and the hangings to make,
    // in order: (x, y) hangs y's tree, re-rooted at y, below x.
    std::vector<VertexId> label(k, kNone);
    std::vector<std::pair<VertexId, VertexId>> hangs;
    std::vector<VertexId> queue;
    for (std::size_t s = 0; s < k; ++s) {
      if (label[s] != kNone) continue;
      queue.assign(1, static_cast<VertexId>(s));
      label[s] = root_of[s];
      VertexId smallest = root_of[s];
      for (std::size_t head = 0; head < queue.size(); ++head) {
        const VertexId t = queue[head];
        for (std::uint32_t j = first[t]; j < first[t + 1]; ++j) {
          const Link& l = links[j];
          if (label[l.to] != kNone) continue;
          label[l.to] = root_of[l.to];
          smallest = std::min(smallest, root_of[l.to]);
          hangs.emplace_back(l.from_end, l.to_end);
          queue.push_back(l.to);
        }
      }
      if (queue.size() == 1) continue;
      std::uint64_t total = 0;
      for (const VertexId t : queue) {
        total += size_[root_of[t]];
        size_[root_of[t]] = 0;
        label[t] = smallest;
      }
      size_[smallest] = total;
      components_ -= queue.size() - 1;
    }
    // Every vertex of a joined tree takes its component's label, found through the number its
    // root holds; then the roots give their numbers back and the trees are hung.
    for (VertexId& c : comp_) {
      const VertexId t = node_[c].prev_sibling;
      if (t != kNone) c = label[t];
    }
    for (const VertexId r : root_of) node_[r].prev_sibling = kNone;
    for (const auto& [x, y] : hangs) {
      reroot(y);
      link_child(x, y);
    }
  }

  // ---- The batch's replay ------------------------------------------------------------------

  void index_lost_edges() {
    std::vector<detail::TouchedEdges::Edge>& edges = touched_.edges();
    for (std::uint32_t i = 0; i < edges.size(); ++i) {
      const detail::TouchedEdges::Edge& e = edges[i];
      if (e.after) continue;
      lost_at_.emplace_back(e.x, i);
      lost_at_.emplace_back(e.y, i);
    }
    std::sort(lost_at_.begin(), lost_at_.end());
  }

  // Takes one event of the batch; false when it is a cut whose walk crossed walk_budget_, which
  // is then left untaken (its edge still present for the replay, the forest to be rebuilt).
  bool take_event(const EdgeUpdate& e) {
    const std::uint64_t before = count();
    grow(std::uint64_t{std::max(e.u, e.v)} + 1);
    if (e.u == e.v) return true;
    detail::TouchedEdges::Edge* edge = nullptr;
    if (!touched_.empty()) {
      const auto [x, y] = key_pair(e.u, e.v);
      edge = touched_.find(x, y);
      edge->now = e.insert;
    }
    if (e.insert) {
      // An edge to a vertex that this very event brings into the graph is growth, not a merge.
      if (join(e.u, e.v) && e.u < before && e.v < before) ++last_merges_;
      return true;
    }
    const bool tree_edge = node_[e.u].parent == e.v || node_[e.v].parent == e.u;
    // On a directed graph the opposite pair keeps the two ends linked.
    if (!tree_edge || (graph_.directed() && has_now(e.v, e.u))) return true;
    switch (cut(e.u, e.v)) {
      case Cut::split:
        ++last_splits_;
        return true;
      case Cut::kept:
        return true;
      case Cut::given_up:
        // A tree edge is present until its deletion (both ends lie below the forest's count,
        // so the event grew nothing).
        edge->now = true;
        return false;
    }
    return true;
  }

  // ---- Insertions ----------------------------------------------------------------------------

  // Joins the components of u and v across the edge; false if they were one already. The
  // smaller tree is re-rooted at its end and hung below the other end.
  bool join(VertexId u, VertexId v) {
    const VertexId a = comp_[u];
    const VertexId b = comp_[v];
    if (a == b) return false;
    if (size_[a] < size_[b]) {
      hang(u, v);
    } else {
      hang(v, u);
    }
    return true;
  }

  // Hangs the tree of s below t (different trees) and gives it t's label.
  void hang(VertexId s, VertexId t) {
    const VertexId small = comp_[s];
    const VertexId large = comp_[t];
    reroot(s);
    link_child(t, s);
    collect_tree(s);
    last_searched_ += scratch_.size();
    relabel(large);
    size_[large] += size_[small];
    release_label(small);
    --components_;
  }

  // ---- Deletions -----------------------------------------------------------------------------

  enum class Cut { kept, split, given_up };

  // Cuts the tree edge {u, v} and looks for a replacement from the smaller side: whether the
  // component split, or that the walk crossed walk_budget_ and the cut was given up part-way
  // (the tree then stays cut, with its labels as before).
  Cut cut(VertexId u, VertexId v) {
    const VertexId child = node_[v].parent == u ? v : u;
    const VertexId above = child == v ? u : v;
    const VertexId old_label = comp_[u];
    unlink_child(child);
    if (!walk_smaller_side(child, above)) return Cut::given_up;
    const std::uint64_t side = scratch_.size();
    const VertexId fresh = take_label();
    relabel(fresh);
    const auto [x, y] = find_replacement(fresh);
    if (x == kNone) {
      size_[fresh] = side;
      size_[old_label] -= side;
      ++components_;
      return Cut::split;
    }
    // The side goes back across the replacement, to the component at its other end: the one it
    // left, unless the graph changed behind this object's back.
    const VertexId target = comp_[y];
    reroot(x);
    link_child(y, x);
    relabel(target);
    release_label(fresh);
    if (target == old_label) return Cut::kept;
    size_[old_label] -= side;
    size_[target] += side;
    return Cut::split;
  }

  // Walks the two trees that a cut left, one vertex of each in turn, until one of them has been
  // walked whole: that one, the smaller (the subtree on a tie), is left in scratch_, in the order
  // walked. So the walk costs at most twice the smaller side, however the sides compare. The
  // subtree is walked downwards from `child`; the other tree from `above`, along parent and
  // child links, never back to the vertex it came from. Gives up, false, once the batch's walks
  // would pass walk_budget_.
  bool walk_smaller_side(VertexId child, VertexId above) {
    std::vector<VertexId>& below = scratch_;
    below.assign(1, child);
    std::size_t below_head = 0;
    VertexId below_next = node_[child].first_child;
    const auto step_below = [&] {
      while (below_next == kNone) {
        if (++below_head == below.size()) return false;
        below_next = node_[below[below_head]].first_child;
      }
      below.push_back(below_next);
      below_next = node_[below_next].next_sibling;
      return true;
    };
    rest_.assign(1, {above, kNone});
    std::size_t rest_head = 0;
    bool rest_up = true;  // the parent of the vertex at rest_head is still to be looked at
    VertexId rest_next = kNone;
    const auto step_rest = [&] {
      while (rest_head < rest_.size()) {
        const auto [w, from] = rest_[rest_head];
        if (rest_up) {
          rest_up = false;
          rest_next = node_[w].first_child;
          const VertexId p = node_[w].parent;
          if (p != kNone && p != from) {
            rest_.emplace_back(p, w);
            return true;
          }
        }
        if (rest_next == from && rest_next != kNone) rest_next = node_[rest_next].next_sibling;
        if (rest_next != kNone) {
          rest_.emplace_back(rest_next, w);
          rest_next = node_[rest_next].next_sibling;
          return true;
        }
        ++rest_head;
        rest_up = true;
      }
      return false;
    };
    bool rest_smaller = false;
    while (step_below()) {
      if (!step_rest()) {
        rest_smaller = true;
        break;
      }
      if (last_searched_ + below.size() + rest_.size() > walk_budget_) {
        last_searched_ += below.size() + rest_.size();
        rest_.clear();
        return false;
      }
    }
    last_searched_ += below.size() + rest_.size();
    if (rest_smaller) {
      below.clear();
      for (const auto& [w, from] : rest_) below.push_back(w);
    }
    rest_.clear();
    return true;
  }

  // An edge present at this point of the replay from a vertex of the side (the vertices in
  // scratch_, all labelled `side`) to one outside it: (inside, outside), or kNone twice.
  std::pair<VertexId, VertexId> find_replacement(VertexId side) {
    const bool directed = graph_.directed();
    const bool replaying = !touched_.empty();
    for (const VertexId x : scratch_) {
      VertexId found = kNone;
      const auto leaves = [&](VertexId y) {
        if (y >= count() || comp_[y] == side) return false;
        // The lists hold the graph after the batch: an edge the batch touched counts as the
        // replay has it now, in either direction on a directed graph.
        if (replaying && !has_now(x, y) && !(directed && has_now(y, x))) return false;
        found = y;
        return true;
      };
      if (any_link(x, leaves)) return {x, found};
      if (!lost_at_.empty()) {
        // Edges a later event deletes, not in the lists but present at this point.
        auto it = std::lower_bound(lost_at_.begin(), lost_at_.end(), std::pair{x, std::uint32_t{0}});
        for (; it != lost_at_.end() && it->first == x; ++it) {
          const detail::TouchedEdges::Edge& e = touched_.edges()[it->second];
          if (!e.now) continue;
          const VertexId y = e.x == x ? e.y : e.x;
          if (y < count() && comp_[y] != side) return {x, y};
        }
      }
    }
    return {kNone, kNone};
  }

  // ---- The forest ----------------------------------------------------------------------------

  // scratch_ := the tree below r, r included, breadth-first.
  void collect_tree(VertexId r) {
    scratch_.assign(1, r);
    for (std::size_t head = 0; head < scratch_.size(); ++head) {
      for (VertexId c = node_[scratch_[head]].first_child; c != kNone; c = node_[c].next_sibling) scratch_.push_back(c);
    }
  }

  void relabel(VertexId label) {
    for (const VertexId x : scratch_) comp_[x] = label;
  }

  // Makes x the root of its tree by turning round the parent links on its path to the root.
  void reroot(VertexId x) {
    VertexId below = kNone;
    VertexId at = x;
    while (at != kNone) {
      const VertexId up = node_[at].parent;
      if (up != kNone) unlink_child(at);
      if (below != kNone) link_child(below, at);
      below = at;
      at = up;
    }
  }

  void link_child(VertexId p, VertexId c) {
    node_[c].parent = p;
    node_[c].prev_sibling = kNone;
    const VertexId first = node_[p].first_child;
    node_[c].next_sibling = first;
    if (first != kNone) node_[first].prev_sibling = c;
    node_[p].first_child = c;
  }

  void unlink_child(VertexId c) {
    const VertexId p = node_[c].parent;
    const VertexId prev = node_[c].prev_sibling;
    const VertexId next = node_[c].next_sibling;
    if (prev != kNone) {
      node_[prev].next_sibling = next;
    } else {
      node_[p].first_child = next;
    }
    if (next != kNone) node_[next].prev_sibling = prev;
    node_[c].parent = kNone;
    node_[c].prev_sibling = kNone;
    node_[c].next_sibling = kNone;
  }

  // ---- Labels --------------------------------------------------------------------------------

  // A component's split needs a new label while fewer components than vertices exist, so the
  // list of unused labels is never empty here.
  VertexId take_label() {
    const VertexId label = free_head_;
    free_head_ = static_cast<VertexId>(size_[label] & ~kFreeTag);
    size_[label] = 0;
    return label;
  }

  void release_label(VertexId label) {
    size_[label] = kFreeTag | free_head_;
    free_head_ = label;
  }

  // Vertices from the forest's count up to n, each alone with its own id as label (no label in
  // use reaches the old count). Every vector reserves before any grows, so a failed allocation
  // leaves them all the same length.
  void grow(std::uint64_t n) {
    const std::uint64_t have = count();
    if (n <= have) return;
    reserve_forest(n);
    node_.resize(n);
    size_.resize(n, 1);
    for (std::uint64_t x = have; x < n; ++x) comp_.push_back(static_cast<VertexId>(x));
    components_ += n - have;
  }

  void reserve_forest(std::uint64_t n) {
    // Doubling, so that a stream growing the graph a vertex at a time costs amortised constant
    // time per vertex.
    const std::uint64_t target = std::max<std::uint64_t>(n, comp_.capacity() < n ? 2 * comp_.capacity() : n);
    node_.reserve(target);
    comp_.reserve(target);
    size_.reserve(target);
  }

  void clear_forest() noexcept {
    node_.clear();
    comp_.clear();
    size_.clear();
    free_head_ = kNone;
    components_ = 0;
  }
};

}  // namespace brivanta
