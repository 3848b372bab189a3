// BasicIncrementalKCore: the core number of every vertex, kept current across batches. The core
// number of v is the largest k such that v lies in the k-core, the largest subgraph in which
// every vertex has at least k neighbours.
//
// Needs of the graph (AnalyticGraph): vertex_count(), directed(), change_count(), has_edge(u, v),
// for_each_out_neighbor(u, f), for_each_in_neighbor(v, f) (directed graphs only), apply(batch)
// and the per-event step apply_event(e) with finish_batch().
//
// Method. Core numbers come from peeling: level by level, k increasing, every vertex whose
// remaining degree is at most k is removed with core number k, and each removal lowers the
// degrees of its neighbours. Core numbers of different connected components do not influence
// each other, so after a batch on an undirected graph only the components (after the batch)
// that hold an endpoint of one of its events are peeled again; a component no event touches is
// the same graph as before and keeps its numbers. A batch on a directed graph is followed by a
// full peeling.
//
// Repair event by event. While the analytic is in step with its graph (every change since its
// last full peeling came through its own apply, which the graph's change counter tells), an
// undirected batch that is not too large for it is taken one event at a time, and each
// insertion or removal of an edge repairs the core numbers locally by order-based core
// maintenance (core_maintenance.hpp), which visits only the few vertices whose numbers may
// change. The numbers are the same as a peeling's: core numbers are unique. The vertices that
// the batch "repaired" are still counted as the peeling would count them, the total size after
// the batch of the components its events touch, from component sizes kept alongside
// (component_sizes.hpp) rather than a walk over those components. An analytic that is out of
// step (the graph changed past it, or one of its batches failed part-way) peels components as
// above until recompute(); so does a batch too large for the repair, after which the order the
// repair needs is rebuilt by a full peeling when it is next needed.
//
// Degrees. A self-loop counts once toward the degree of its vertex and is never taken away by
// a removal (the vertex itself is the one removed), so a vertex whose only edge is a self-loop
// has core number 1. On a directed graph a vertex's degree is its in-degree plus its
// out-degree, so a pair of opposite edges counts twice; these are the usual total-degree core
// numbers of a directed graph.
//
// Encoding: core[v] covers the vertices the graph had at the last construction, recompute or
// apply. A peel works on its region's adjacency in local indices (0 to the region's size - 1),
// so the peeling works in arrays as large as the region, not the graph. The adjacency is a
// copy, except for the whole of an undirected graph, where local indices are ids and the lists
// without pending changes are read in place. A full peeling of an undirected graph keeps the
// order in which it removed the vertices, from which the repair's order is built when first
// needed; the repair's order and component sizes exist only while the analytic is in step.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "brivanta/analytics/component_sizes.hpp"
#include "brivanta/analytics/core_maintenance.hpp"
#include "brivanta/analytics/protocol.hpp"
#include "brivanta/graph/graph_concepts.hpp"
#include "brivanta/graph/list_view.hpp"
#include "brivanta/graph/uninitialized_allocator.hpp"
#include "brivanta/graph/update_batch.hpp"

namespace brivanta {

template <AnalyticGraph Graph>
class BasicIncrementalKCore {
 public:
  explicit BasicIncrementalKCore(Graph& graph) : graph_(graph) { recompute(); }

  const std::vector<std::uint32_t>& core() const { return core_; }
  std::uint64_t last_repaired_vertices() const { return last_repaired_; }

  // The repair's order and component sizes go with the old numbers (the graph may have changed
  // behind this object) and are built again from this peeling's order when next needed. Until
  // the peeling has finished (an allocation may fail part-way) the numbers are not exact.
  void recompute() {
    in_step_.drop();
    drop_local_state();
    core_.assign(graph_.vertex_count(), 0);
    std::vector<std::uint32_t> order = peel(whole_graph());
    if (!graph_.directed()) removal_order_ = std::move(order);
    mark_in_step();
  }

  void apply(const UpdateBatch& batch) { run_batch(graph_, batch, *this); }

  // apply in its phases, for a caller that changes the graph itself (once for several
  // analytics). prepare looks at the graph before the batch and chooses the repair. When
  // wants_events() then holds, the caller takes the batch event by event through the graph's
  // apply_event, calling before_event(e) just before each event and after_event() once it took
  // effect, and closes the batch with finish_batch(); otherwise it applies the batch whole.
  // finish completes the repair; abandon replaces it when the graph's change failed, and puts
  // back the core numbers the events before the failure had changed.
  void prepare(const UpdateBatch& batch) {
    by_events_ = false;
    taken_ = 0;
    was_in_step_ = false;
    if (batch.empty() || graph_.directed()) return;
    was_in_step_ = in_step_.holds(graph_);
    if (was_in_step_ && repairs_locally(batch)) {
      prepare_local_state();
      undo_.clear();
      size_before_ = core_.size();
      by_events_ = true;
      return;
    }
    // The repair's order and sizes will no longer fit the graph; and if the graph's change
    // fails part-way, the analytic is out of step.
    drop_local_state();
    in_step_.drop();
  }

  bool wants_events() const { return by_events_; }

  void before_event(const EdgeUpdate& e) {
    pending_ = e;
    pending_present_ = graph_.has_edge(e.u, e.v);
  }

  void after_event() {
    ++taken_;
    repair_event(pending_, pending_present_);
  }

  void abandon() noexcept {
    if (by_events_) {
      for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) core_[it->first] = it->second;
      core_.resize(size_before_);
      drop_local_state();
      in_step_.drop();
    }
    by_events_ = false;
  }

  void finish(const UpdateBatch& batch) {
    if (batch.empty()) {
      last_repaired_ = 0;
      return;
    }
    if (graph_.directed()) {
      recompute();
      return;
    }
    if (by_events_ && taken_ == batch.size()) {
      by_events_ = false;
      last_repaired_ = touched_component_sizes(batch);
      mark_in_step();
      return;
    }
    if (by_events_) {
      // The caller applied the batch whole after all: peel as for a large batch. Events it
      // did pass on may have changed core numbers, which the peeling sets again.
      by_events_ = false;
      drop_local_state();
      was_in_step_ = was_in_step_ && taken_ == 0;
    }
    if (core_.size() < graph_.vertex_count()) core_.resize(graph_.vertex_count(), 0);
    peel(touched_components(batch));
    // Peeling the touched components of a graph that had changed only through this object
    // leaves every core number exact.
    if (was_in_step_) mark_in_step();
  }

  // Checkpoints: the core numbers, the last count and whether the analytic was in step with
  // its graph. The repair's order and component sizes are left out: an analytic restored in
  // step builds them from a full peeling when a batch first needs them, as after a large
  // batch, and they never change an answer.
  struct Saved {
    std::vector<std::uint32_t> core;
    std::uint64_t last_repaired = 0;
    bool in_step = false;
  };
  Saved saved() const {
    return {core_, last_repaired_, in_step_.holds(graph_)};
  }
  BasicIncrementalKCore(Graph& graph, Saved saved)
      : graph_(graph),
        core_(std::move(saved.core)),
        last_repaired_(saved.last_repaired),
        in_step_(graph, saved.in_step) {}

 private:
  // The vertices to peel and their adjacency among themselves, by local index (position in
  // `vertices`): the neighbours of vertices[x] are lists[x], which points into `adjacency` or,
  // for the whole of an undirected graph, straight at the graph's own frozen lists (there a
  // vertex's local index is its id, so those lists need no copy). `entries` is the total length
  // of the lists. `standing` lists vertices of components that no event touched but that are
  // peeled along, because leaving them out would cost a second copy of the adjacency: their
  // entries are put back.
  struct Region {
    std::vector<VertexId> vertices;
    std::vector<std::span<const std::uint32_t>> lists;
    std::uint64_t entries = 0;
    std::vector<std::uint32_t, UninitializedAllocator<std::uint32_t>> adjacency;
    std::vector<VertexId> standing;

    // Points the lists at adjacency[row[x] .. row[x + 1]), once `adjacency` is final.
    void take_rows(const std::vector<std::uint64_t>& row) {
      lists.resize(row.size() - 1);
      for (std::size_t x = 0; x + 1 < row.size(); ++x) {
        lists[x] = {adjacency.data() + row[x], row[x + 1] - row[x]};
      }
      entries = row.back();
    }
  };

  Graph& graph_;
  std::vector<std::uint32_t> core_;
  std::uint64_t last_repaired_ = 0;

  // In step: every change the graph counted since the mark came through this object, and core_
  // is exact. The repair's state (order and component sizes) is built from a full peeling's
  // removal order when a batch first needs it (local_ready_).
  InStep in_step_;
  bool local_ready_ = false;
  std::vector<std::uint32_t> removal_order_;  // of the last full peeling, until used
  detail::CoreMaintenance<Graph> maintenance_;
  detail::ComponentSizes<Graph> sizes_;
  // The batch between prepare and finish: whether it goes event by event, how many events
  // were taken, the event under way, and what abandon puts back (the core numbers the events
  // changed, and the size before the batch).
  bool by_events_ = false;
  bool was_in_step_ = false;
  std::size_t taken_ = 0;
  EdgeUpdate pending_{};
  bool pending_present_ = false;
  std::vector<std::pair<VertexId, std::uint32_t>> undo_;
  std::size_t size_before_ = 0;

  // An event's local repair costs a few microseconds, about what peeling reads in a thousand
  // vertices and adjacency entries; a batch too large for it would peel the components it
  // touches, on a graph with a giant component about the whole graph. So the repair is taken
  // for a batch of at most one event per kEntriesPerLocalEvent vertices and stored entries, and
  // for any batch of at most kLocalBatchFloor events, which costs little either way.
  static constexpr std::uint64_t kEntriesPerLocalEvent = 1024;
  static constexpr std::uint64_t kLocalBatchFloor = 8;

  void mark_in_step() { in_step_.mark(graph_); }

  void drop_local_state() {
    local_ready_ = false;
    removal_order_ = {};
  }

  bool repairs_locally(const UpdateBatch& batch) const {
    if (batch.size() <= kLocalBatchFloor) return true;
    std::uint64_t size = graph_.vertex_count();
    if constexpr (ListPassGraph<Graph>) {
      size += graph_.stored_entries(Direction::out);
    } else {
      size *= 16;  // no count of the entries: take a typical degree
    }
    return batch.size() <= size / kEntriesPerLocalEvent;
  }

  // One event has taken effect: grow with the graph, then repair core numbers and sizes if the
  // adjacency changed.
  void repair_event(const EdgeUpdate& e, bool present) {
    const std::uint64_t n = graph_.vertex_count();
    if (core_.size() < n) {
      core_.resize(n, 0);
      maintenance_.grow(core_);
      sizes_.grow(n);
    }
    if (e.insert == present) return;  // the adjacency did not change
    const auto changed = [this](VertexId x, std::uint32_t old) { undo_.emplace_back(x, old); };
    if (e.insert) {
      sizes_.join(e.u, e.v);
      maintenance_.inserted(graph_, core_, e.u, e.v, changed);
    } else {
      maintenance_.removed(graph_, core_, e.u, e.v, changed);
      sizes_.separate(graph_, e.u, e.v);
    }
  }

  void prepare_local_state() {
    if (local_ready_) return;
    if (removal_order_.size() != core_.size()) {
      // The core numbers are exact: this peeling only finds an order, and leaves the count
      // of the last call as it was.
      const std::uint64_t repaired = last_repaired_;
      removal_order_ = peel(whole_graph());
      last_repaired_ = repaired;
    }
    maintenance_.build(removal_order_, core_);
    sizes_.build(graph_);
    removal_order_ = {};
    local_ready_ = true;
  }

  // The total size of the components that hold an endpoint of one of the batch's events.
  std::uint64_t touched_component_sizes(const UpdateBatch& batch) {
    std::vector<std::uint32_t> roots;
    roots.reserve(2 * batch.size());
    for (const EdgeUpdate& e : batch) {
      roots.push_back(sizes_.root(e.u));
      roots.push_back(sizes_.root(e.v));
    }
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    std::uint64_t total = 0;
    for (const std::uint32_t r : roots) total += sizes_.size_of_root(r);
    return total;
  }

  // Every vertex with its adjacency, in ascending order: a vertex's local index is its id.
  Region whole_graph() const {
    if constexpr (ListPassGraph<Graph>) return whole_graph_layered();
    const std::uint64_t n = graph_.vertex_count();
    const bool directed = graph_.directed();
    Region region;
    region.vertices.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) region.vertices[i] = static_cast<VertexId>(i);
    std::uint64_t entries = 0;
    for (std::uint64_t i = 0; i < n; ++i) entries += graph_.out_degree(static_cast<VertexId>(i));
    region.adjacency.reserve(directed ? 2 * entries : entries);  // in-lists mirror out-lists
    std::vector<std::uint64_t> row;
    row.reserve(n + 1);
    row.push_back(0);
    for (std::uint64_t i = 0; i < n; ++i) {
      const auto x = static_cast<VertexId>(i);
      for_each_neighbor(x, directed, [&](VertexId j) { region.adjacency.push_back(j); });
      row.push_back(region.adjacency.size());
    }
    region.take_rows(row);
    return region;
  }

  // whole_graph on a graph whose lists are read directly: the stored entries are counted
  // without a pass over the degrees. On an undirected graph a list without pending changes is
  // read in place and only the others are merged into `adjacency`, which is sized for every
  // stored entry but written only there (its elements are left uninitialised, so the untouched
  // part costs no memory). A directed graph's lists join out- and in-lists, so all are copied.
  Region whole_graph_layered() const {
    const std::uint64_t n = graph_.vertex_count();
    const bool directed = graph_.directed();
    Region region;
    region.vertices.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) region.vertices[i] = static_cast<VertexId>(i);
    // At most every stored entry: a directed self-loop is stored on both sides but kept once.
    std::uint64_t capacity = graph_.stored_entries(Direction::out);
    if (directed) capacity += graph_.stored_entries(Direction::in);
    region.adjacency.resize(capacity);
    std::uint32_t* const adjacency = region.adjacency.data();
    std::uint64_t at = 0;
    if (!directed) {
      region.lists.resize(n);
      graph_.for_each_list(Direction::out,
                                    [&](VertexId x, const ListView& out) {
        if (out.plain()) {
          region.lists[x] = out.frozen();
        } else {
          const std::uint64_t first = at;
          out.for_each([&](VertexId y) { adjacency[at++] = y; });
          region.lists[x] = {adjacency + first, at - first};
        }
        region.entries += region.lists[x].size();
      });
      return region;
    }
    std::vector<std::uint64_t> row(n + 1);
    row[0] = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      const auto x = static_cast<VertexId>(i);
      graph_.list(Direction::out, x).for_each([&](VertexId y) { adjacency[at++] = y; });
      graph_.list(Direction::in, x).for_each([&](VertexId y) {
        if (y != x) adjacency[at++] = y;
      });
      row[i + 1] = at;
    }
    region.adjacency.resize(at);
    region.take_rows(row);
    return region;
  }

  // Marks the component of u and then that of v, for every event in batch order, by
  // breadth-first search in the graph after the batch (undirected graphs only), and returns
  // the marked vertices with their adjacency. A component is marked whole, so every neighbour
  // of a marked vertex is marked too and no degree misses anything.
  //
  // The search copies the region's adjacency as it goes (a vertex's local index is its place in
  // the search's queue), which suits small regions. Reading the graph's lists in search order
  // costs a few cache misses per vertex, though, so once the region passes an eighth of the
  // graph the whole adjacency is gathered in one ascending pass (see whole_graph) and searched
  // there instead.
  Region touched_components(const UpdateBatch& batch) const {
    const std::uint64_t n = graph_.vertex_count();
    std::vector<std::uint8_t> marked(n, 0);
    // Read only for marked vertices, each written when marked: no need to clear the rest.
    auto local = std::make_unique_for_overwrite<std::uint32_t[]>(n);
    Region region;  // `vertices` doubles as the FIFO queue of the searches
    std::vector<std::uint64_t> row{0};
    auto mark = [&](VertexId x) {
      marked[x] = 1;
      local[x] = static_cast<std::uint32_t>(region.vertices.size());
      region.vertices.push_back(x);
    };
    const std::uint64_t limit = n / 8;
    std::size_t head = 0;
    auto mark_component = [&](VertexId start) {
      if (marked[start]) return true;
      mark(start);
      while (head < region.vertices.size()) {
        if (region.vertices.size() > limit) return false;
        graph_.for_each_out_neighbor(region.vertices[head++], [&](VertexId y) {
          if (!marked[y]) mark(y);
          region.adjacency.push_back(local[y]);
        });
        row.push_back(region.adjacency.size());
      }
      return true;
    };
    for (const EdgeUpdate& e : batch) {
      if (!mark_component(e.u) || !mark_component(e.v)) {
        return touched_components_in_whole(batch);
      }
    }
    region.take_rows(row);
    return region;
  }

  // The same marking, done on the whole graph's adjacency as whole_graph gathers it: a search
  // from the events' endpoints that reads each list as one block. The adjacency is then
  // narrowed (copied in local indices) to the marked components, or kept whole with the
  // unmarked vertices standing (see Region). Which vertices are marked does not depend on the
  // method.
  Region touched_components_in_whole(const UpdateBatch& batch) const {
    Region whole = whole_graph();
    const std::uint64_t n = whole.vertices.size();
    const std::vector<std::uint8_t> reached = reach(whole, batch);
    std::vector<VertexId> kept;
    std::vector<VertexId> standing;
    std::uint64_t kept_entries = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      if (reached[i]) {
        kept.push_back(static_cast<VertexId>(i));
        kept_entries += whole.lists[i].size();
      } else {
        standing.push_back(static_cast<VertexId>(i));
      }
    }
    // Narrowing costs a pass over the kept entries with a scattered look-up each; peeling the
    // untouched components along costs about as much per entry of theirs. So the whole
    // adjacency is kept while the untouched entries are fewer than the touched ones.
    if (whole.entries - kept_entries <= kept_entries) {
      whole.standing = std::move(standing);
      return whole;
    }
    // The map to local indices: read only for kept vertices.
    auto local = std::make_unique_for_overwrite<VertexId[]>(n);
    for (std::size_t x = 0; x < kept.size(); ++x) local[kept[x]] = static_cast<VertexId>(x);
    Region region;
    region.adjacency.reserve(kept_entries);
    std::vector<std::uint64_t> row;
    row.reserve(kept.size() + 1);
    row.push_back(0);
    for (const VertexId x : kept) {
      for (const std::uint32_t y : whole.lists[x]) region.adjacency.push_back(local[y]);
      row.push_back(region.adjacency.size());
    }
    region.take_rows(row);
    region.vertices = std::move(kept);
    return region;
  }

  // Marks every vertex that a path links to an endpoint of one of the batch's events, in the
  // whole graph's adjacency (local index = id). A level-by-level search: a level with few entries
  // to read is expanded from its vertices (top-down); a level whose lists hold a large share of
  // the entries not read yet, as the middle levels of a giant component do, is found instead by
  // letting every vertex not reached yet look along its list for a reached one, stopping at
  // the first (bottom-up), which reads the lists in order and far fewer entries. A vertex
  // found in a bottom-up pass counts as reached for the rest of that pass: only reachability
  // matters here, not the level. Either way, every reached vertex outside the latest level has
  // all its neighbours reached, so the search is complete once a level comes out empty.
  //
  // A bottom-up pass can read every list of the vertices not reached, and a component of many
  // wide levels could call for one pass after another; the passes stop once they have read
  // twice the adjacency, so the search stays linear in the graph's size.
  static std::vector<std::uint8_t> reach(const Region& whole, const UpdateBatch& batch) {
    const std::uint64_t n = whole.vertices.size();
    const std::span<const std::uint32_t>* const lists = whole.lists.data();
    std::vector<std::uint8_t> reached(n, 0);
    std::vector<std::uint32_t> level;
    std::vector<std::uint32_t> next;
    std::uint64_t unread = whole.entries;  // entries of lists not expanded yet
    std::uint64_t bottom_up_budget = 2 * (n + whole.entries);
    for (const EdgeUpdate& e : batch) {
      for (const VertexId x : {e.u, e.v}) {
        if (reached[x] == 0) {
          reached[x] = 1;
          level.push_back(x);
        }
      }
    }
    std::uint64_t reached_count = level.size();
    while (!level.empty() && reached_count < n) {
      std::uint64_t level_entries = 0;
      for (const std::uint32_t x : level) level_entries += lists[x].size();
      next.clear();
      if (level_entries * kBottomUpShare > unread && bottom_up_budget != 0) {
        std::uint64_t read = n;
        for (std::uint64_t x = 0; x < n; ++x) {
          if (reached[x] != 0) continue;
          const std::span<const std::uint32_t> list = lists[x];
          std::size_t k = 0;
          for (; k < list.size(); ++k) {
            if (reached[list[k]] != 0) {
              reached[x] = 1;
              next.push_back(static_cast<std::uint32_t>(x));
              break;
            }
          }
          read += k;
        }
        bottom_up_budget -= std::min(bottom_up_budget, read);
      } else {
        for (const std::uint32_t x : level) {
          for (const std::uint32_t y : lists[x]) {
            if (reached[y] == 0) {
              reached[y] = 1;
              next.push_back(y);
            }
          }
        }
      }
      unread -= std::min(unread, level_entries);
      reached_count += next.size();
      level.swap(next);
    }
    return reached;
  }
  static constexpr std::uint64_t kBottomUpShare = 14;

  // Walks the neighbours that count toward a vertex's degree: out-neighbours on an undirected
  // graph (there they are all neighbours), out- and then in-neighbours on a directed one. A
  // self-loop is met once.
  template <typename F>
  void for_each_neighbor(VertexId x, bool directed, F&& f) const {
    graph_.for_each_out_neighbor(x, f);
    if (directed) {
      graph_.for_each_in_neighbor(x, [&](VertexId y) {
        if (y != x) f(y);
      });
    }
  }

  // Recomputes the core numbers of the region's vertices but its standing ones; every other
  // vertex keeps its entry. Core numbers of different components do not influence each other,
  // so peeling the standing ones along changes nothing for the rest.
  // Returns the local indices in the order the peeling removed them.
  std::vector<std::uint32_t> peel(const Region& region) {
    std::vector<std::uint32_t> standing_cores(region.standing.size());
    for (std::size_t i = 0; i < region.standing.size(); ++i) {
      standing_cores[i] = core_[region.standing[i]];
    }
    std::vector<std::uint32_t> order = peel_all(region);
    for (std::size_t i = 0; i < region.standing.size(); ++i) {
      core_[region.standing[i]] = standing_cores[i];
    }
    last_repaired_ = region.vertices.size() - region.standing.size();
    return order;
  }

  // Peels every vertex of the region. The region is a union of whole components (or the whole
  // graph), so the neighbours it lists are all the vertices' neighbours and no degree misses
  // anything.
  //
  // The removals visit vertices in degree order, all over the graph, and read their neighbours
  // from the region's own adjacency array rather than from the graph's per-vertex lists. The
  // buckets are one array of local indices ordered by current degree, with the start of each
  // degree's bucket. Removals walk it from the front, so levels come in increasing order; a
  // neighbour whose degree drops is swapped to the front of its bucket and the bucket boundary
  // moved past it, which puts it at the end of the bucket one below. Each decrement is then a
  // constant-time move, and a vertex already removed has a degree at most the current level,
  // so the degree test alone skips it (a self-loop included).
  std::vector<std::uint32_t> peel_all(const Region& region) {
    const std::size_t r = region.vertices.size();
    if (r == 0) return {};
    const std::span<const std::uint32_t>* const lists = region.lists.data();

    std::vector<std::uint32_t> degree(r);
    std::uint32_t max_degree = 0;
    for (std::size_t x = 0; x < r; ++x) {
      degree[x] = static_cast<std::uint32_t>(lists[x].size());
      max_degree = std::max(max_degree, degree[x]);
    }

    // bucket_start[d]: index in `order` of the first vertex of degree d (counting sort).
    std::vector<std::uint32_t> bucket_start(std::uint64_t{max_degree} + 2, 0);
    for (std::size_t x = 0; x < r; ++x) ++bucket_start[degree[x] + 1];
    for (std::size_t d = 1; d < bucket_start.size(); ++d) bucket_start[d] += bucket_start[d - 1];
    std::vector<std::uint32_t> order(r);
    std::vector<std::uint32_t> position(r);
    {
      std::vector<std::uint32_t> next(bucket_start.begin(), bucket_start.end() - 1);
      for (std::size_t x = 0; x < r; ++x) {
        position[x] = next[degree[x]]++;
        order[position[x]] = static_cast<std::uint32_t>(x);
      }
    }

    for (std::size_t at = 0; at < r; ++at) {
      // The next removals are most likely the next entries of `order` (a swap may still put
      // another vertex there): fetch their rows ahead, since they lie anywhere in memory.
      if (at + 8 < r) __builtin_prefetch(lists + order[at + 8]);
      if (at + 4 < r) __builtin_prefetch(lists[order[at + 4]].data());
      const std::uint32_t p = order[at];
      const std::uint32_t k = degree[p];  // the level: no vertex left has a smaller degree
      core_[region.vertices[p]] = k;
      for (const std::uint32_t w : lists[p]) {
        const std::uint32_t d = degree[w];
        if (d <= k) continue;  // removed already, or at this level
        const std::uint32_t first = bucket_start[d];
        const std::uint32_t front = order[first];
        if (front != w) {
          order[position[w]] = front;
          position[front] = position[w];
          order[first] = w;
          position[w] = first;
        }
        ++bucket_start[d];
        degree[w] = d - 1;
      }
    }
    return order;
  }
};

}  // namespace brivanta
