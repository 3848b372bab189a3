// The reduction of every class to plain values and arrays, and the reconstructors that check
// them and build the object again without computing anything.
#include "checkpoint/checkpoint.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace brivanta::checkpoint {

namespace {

using bindings::adopt;
using bindings::Tied;
using bindings::UninitialisedVector;
using BFS = Tied<bound::BFS>;
using Components = Tied<bound::Components>;
using Connectivity = Tied<bound::Connectivity>;
using DynamicPageRank = Tied<bound::DynamicPageRank>;
using KCore = Tied<bound::KCore>;
using PageRank = Tied<bound::PageRank>;
using TriangleCount = Tied<bound::TriangleCount>;
using WeightedSSSP = Tied<bound::WeightedSSSP>;

// Vertex ids are 32 bits: a graph has at most 2^32 vertices.
constexpr std::uint64_t kMaxVertices = std::uint64_t{1} << 32;

std::string type_name(py::handle object) {
  return py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>();
}

// The native object of `object` if it is an initialised T; nullptr when it is no T. An instance
// made by __new__ without __init__ is refused: it has no state.
template <typename T>
T* native(py::handle object) {
  const bindings::Instance state = bindings::instance_state<T>(object);
  if (state == bindings::Instance::other) return nullptr;
  if (state == bindings::Instance::blank) {
    throw py::type_error("this " + type_name(object) +
                         " was never initialised (made by __new__ without __init__)");
  }
  return &py::cast<T&>(object);
}

// ---- Arguments --------------------------------------------------------------------------

[[noreturn]] void refuse(const std::string& where, const std::string& what) {
  throw py::value_error(where + ": " + what);
}

bool bool_arg(py::handle h, const std::string& where, const char* name) {
  if (!PyBool_Check(h.ptr())) {
    throw py::type_error(where + ": " + name + " must be a bool, not " + type_name(h));
  }
  return h.ptr() == Py_True;
}

std::uint64_t u64_arg(py::handle h, const std::string& where, const char* name) {
  if (!PyLong_Check(h.ptr()) || PyBool_Check(h.ptr())) {
    throw py::type_error(where + ": " + name + " must be an int, not " + type_name(h));
  }
  const unsigned long long value = PyLong_AsUnsignedLongLong(h.ptr());
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    refuse(where, std::string(name) + " is not an integer from 0 to 2**64 - 1");
  }
  return value;
}

double f64_arg(py::handle h, const std::string& where, const char* name) {
  if (!PyFloat_Check(h.ptr())) {
    throw py::type_error(where + ": " + name + " must be a float, not " + type_name(h));
  }
  return PyFloat_AS_DOUBLE(h.ptr());
}

// A one-dimensional, contiguous NumPy array of T in the machine's byte order, read in place. The
// span lives as long as the argument; it is read before any Python code can run.
template <typename T>
std::span<const T> array_arg(py::handle h, const std::string& where, const char* name) {
  if (!py::isinstance<py::array>(h)) {
    throw py::type_error(where + ": " + name + " must be a NumPy array, not " + type_name(h));
  }
  const auto array = py::reinterpret_borrow<py::array>(h);
  if (!array.dtype().equal(py::dtype::of<T>())) {
    refuse(where, std::string(name) + " has dtype " + py::str(array.dtype()).cast<std::string>() +
                      ", not " + py::str(py::dtype::of<T>()).cast<std::string>());
  }
  if (array.ndim() != 1 || (array.flags() & py::array::c_style) == 0) {
    refuse(where, std::string(name) + " is not a one-dimensional contiguous array");
  }
  return {static_cast<const T*>(array.data()), static_cast<std::size_t>(array.shape(0))};
}

template <typename T>
std::vector<T> copied(std::span<const T> values) {
  return {values.begin(), values.end()};
}

py::args expect(const py::args& args, std::size_t count, const std::string& where) {
  if (args.size() != count) {
    throw py::type_error(where + " takes " + std::to_string(count) + " arguments (" +
                         std::to_string(args.size()) + " given)");
  }
  return args;
}

// The objects an object is built over: the tuple itself, or a deep copy of a Shared's tuple (a
// shallow copy handed it over; see checkpoint.hpp).
py::tuple over_arg(py::handle h, std::size_t count, const std::string& where) {
  py::object objects;
  if (Shared* shared = native<Shared>(h)) {
    objects = py::module_::import("copy").attr("deepcopy")(shared->objects);
  } else {
    objects = py::reinterpret_borrow<py::object>(h);
  }
  if (!PyTuple_Check(objects.ptr()) || py::len(objects) != count) {
    throw py::type_error(where + ": the objects it is built over must be a tuple of " +
                         std::to_string(count));
  }
  return py::reinterpret_borrow<py::tuple>(objects);
}

template <typename Graph>
Graph& graph_arg(py::handle h, const std::string& where, const char* kind) {
  Graph* graph = native<Graph>(h);
  if (graph == nullptr) {
    throw py::type_error(where + ": its graph must be a " + kind + ", not " + type_name(h));
  }
  return *graph;
}

// ---- Graphs -----------------------------------------------------------------------------

// The first entry of a list at or above `x` (the entries below it open the list).
const VertexId* first_not_below(const VertexId* begin, const VertexId* end, std::uint64_t x) {
  return std::lower_bound(begin, end, x, [](VertexId id, std::uint64_t v) { return id < v; });
}

// Whether every list is strictly ascending with ids below n, in two streaming passes with no
// branch per id: the largest id must lie below n, and every descent (targets[k] <= targets[k - 1])
// must fall where a list starts, between two lists. Counting the descents over the whole array,
// then those at the starts of the non-empty lists, tells the two apart.
bool lists_in_order(std::span<const std::uint64_t> offsets, std::span<const VertexId> targets) {
  const std::uint64_t n = offsets.size() - 1;
  const VertexId* t = targets.data();
  const std::uint64_t m = targets.size();
  if (m == 0) return true;
  const auto last = static_cast<VertexId>(n - 1);  // n >= 1 here: the offsets hold m ids
  // 32-bit counts over blocks and a flag, so that the compiler runs the loop on vectors.
  std::uint32_t above = t[0] > last ? 1 : 0;
  std::uint64_t descents = 0;
  constexpr std::uint64_t kBlock = std::uint64_t{1} << 30;
  for (std::uint64_t start = 1; start < m; start += kBlock) {
    const std::uint64_t stop = std::min(m, start + kBlock);
    std::uint32_t d = 0;
    for (std::uint64_t k = start; k < stop; ++k) {
      d += t[k] <= t[k - 1] ? 1 : 0;
      above |= t[k] > last ? 1 : 0;
    }
    descents += d;
  }
  if (above != 0) return false;
  std::uint64_t between = 0;
  for (std::uint64_t x = 0; x < n; ++x) {
    const std::uint64_t k = offsets[x];
    if (k > 0 && k < offsets[x + 1]) between += t[k] <= t[k - 1] ? 1 : 0;
  }
  return descents == between;
}

// Whether, in lists already known to be in order, every (x, y) has its mirror (y, x) of the same
// weight. The test looks up only the entries above the diagonal (x < y). Walking x upwards, the
// ids x met for one y come in ascending order, and so do the entries of y's list below y, which
// open that list: one cursor per list, moved past each match, finds every mirror in turn. Each
// entry below the diagonal is then matched exactly once when every cursor has passed all of its
// list's entries below the diagonal and no further. A cursor is not held back at the end of its
// list here (only at the end of the array, so that every read stays inside it): a cursor that
// runs on into the next list ends up past its own, which the last loop finds, so the reads
// beyond do not matter. This keeps each match to three scattered reads: the cursor, the id and
// the weight.
bool mirrors_match(std::span<const std::uint64_t> offsets, std::span<const VertexId> targets,
                   const std::uint64_t* weights) {
  const std::uint64_t n = offsets.size() - 1;
  const VertexId* t = targets.data();
  const std::uint64_t m = targets.size();
  std::vector<std::uint64_t> cursor(offsets.begin(), offsets.end() - 1);
  bool differ = false;
  for (std::uint64_t x = 0; x < n; ++x) {
    const VertexId* end = t + offsets[x + 1];
    const VertexId* p = first_not_below(t + offsets[x], end, x);
    if (p != end && *p == x) ++p;  // a loop is its own mirror
    for (std::uint64_t k = static_cast<std::uint64_t>(p - t); k < offsets[x + 1]; ++k) {
      const std::uint64_t at = cursor[t[k]]++;
      if (at >= m) return false;
      differ |= t[at] != x;
      if (weights != nullptr) differ |= weights[at] != weights[k];
    }
  }
  if (differ) return false;
  for (std::uint64_t y = 0; y < n; ++y) {
    const VertexId* list = t + offsets[y];
    if (cursor[y] != offsets[y] + static_cast<std::uint64_t>(first_not_below(list, t + offsets[y + 1], y) - list)) {
      return false;
    }
  }
  return true;
}

// Checks a graph's out-lists as one CSR: n + 1 offsets ascending from 0 to the number of ids,
// each list strictly ascending with ids below n, and in an undirected graph every (x, y) matched
// by (y, x) with the same weight. The fast tests above only say whether the lists pass; when one
// fails, the lists are walked again entry by entry to name the first one at fault.
void check_lists(std::span<const std::uint64_t> offsets, std::span<const VertexId> targets,
                 const std::uint64_t* weights, bool directed, const std::string& where) {
  if (offsets.empty()) refuse(where, "offsets is empty (a graph of n vertices has n + 1)");
  const std::uint64_t n = offsets.size() - 1;
  if (n > kMaxVertices) refuse(where, "more than 2**32 vertices");
  if (offsets[0] != 0) refuse(where, "offsets[0] is not 0");
  for (std::uint64_t x = 0; x < n; ++x) {
    if (offsets[x + 1] < offsets[x] || offsets[x + 1] > targets.size()) {
      refuse(where, "offsets[" + std::to_string(x + 1) + "] = " + std::to_string(offsets[x + 1]) +
                        " is below offsets[" + std::to_string(x) + "] or past the " +
                        std::to_string(targets.size()) + " targets");
    }
  }
  if (offsets[n] != targets.size()) {
    refuse(where, "offsets[" + std::to_string(n) + "] = " + std::to_string(offsets[n]) +
                      " disagrees with the " + std::to_string(targets.size()) + " targets");
  }
  const bool in_order = lists_in_order(offsets, targets);
  if (in_order && (directed || mirrors_match(offsets, targets, weights))) return;

  for (std::uint64_t x = 0; x < n; ++x) {
    std::int64_t previous = -1;
    for (std::uint64_t k = offsets[x]; k < offsets[x + 1]; ++k) {
      const VertexId y = targets[k];
      if (y >= n) {
        refuse(where, "targets[" + std::to_string(k) + "] = " + std::to_string(y) +
                          " is not below the vertex count " + std::to_string(n));
      }
      if (static_cast<std::int64_t>(y) <= previous) {
        refuse(where, "the list of vertex " + std::to_string(x) +
                          " is not strictly ascending at targets[" + std::to_string(k) + "]");
      }
      previous = y;
    }
  }
  const auto unmatched = [&](std::uint64_t x, std::uint64_t y) {
    refuse(where, "undirected edge (" + std::to_string(x) + ", " + std::to_string(y) + ") has no matching (" +
                      std::to_string(y) + ", " + std::to_string(x) + ")" +
                      (weights != nullptr ? " of the same weight" : ""));
  };
  if (in_order) {
    std::vector<std::uint64_t> cursor(offsets.begin(), offsets.end() - 1);
    for (std::uint64_t x = 0; x < n; ++x) {
      for (std::uint64_t k = offsets[x]; k < offsets[x + 1]; ++k) {
        const VertexId y = targets[k];
        if (y <= x) continue;
        const std::uint64_t at = cursor[y]++;
        if (at >= offsets[y + 1] || targets[at] != x || (weights != nullptr && weights[at] != weights[k])) {
          unmatched(x, y);
        }
      }
    }
    for (std::uint64_t y = 0; y < n; ++y) {
      if (cursor[y] < offsets[y + 1] && targets[cursor[y]] < y) unmatched(y, targets[cursor[y]]);
    }
  }
  refuse(where, "the lists fail their check");  // not reached: the walk above names the fault
}

py::object make_graph(const py::args& a) {
  const std::string where = "Graph";
  expect(a, 5, where);
  const bool directed = bool_arg(a[0], where, "directed");
  const std::uint64_t version = u64_arg(a[1], where, "version");
  const std::uint64_t changes = u64_arg(a[2], where, "change count");
  const auto offsets = array_arg<std::uint64_t>(a[3], where, "offsets");
  const auto targets = array_arg<VertexId>(a[4], where, "targets");
  check_lists(offsets, targets, nullptr, directed, where);
  return py::cast(DynamicGraph::from_lists(directed, offsets, targets, version, changes));
}

py::object make_weighted_graph(const py::args& a) {
  const std::string where = "WeightedGraph";
  expect(a, 6, where);
  const bool directed = bool_arg(a[0], where, "directed");
  const std::uint64_t version = u64_arg(a[1], where, "version");
  const std::uint64_t changes = u64_arg(a[2], where, "change count");
  const auto offsets = array_arg<std::uint64_t>(a[3], where, "offsets");
  const auto targets = array_arg<VertexId>(a[4], where, "targets");
  const auto weights = array_arg<std::uint64_t>(a[5], where, "weights");
  if (weights.size() != targets.size()) {
    refuse(where, std::to_string(weights.size()) + " weights for " + std::to_string(targets.size()) + " targets");
  }
  check_lists(offsets, targets, weights.data(), directed, where);
  return py::cast(WeightedDynamicGraph::from_lists(directed, offsets, targets, weights, version, changes));
}

py::tuple reduce_graph(const DynamicGraph& g) {
  const std::uint64_t n = g.vertex_count();
  std::vector<std::uint64_t> offsets(n + 1, 0);
  g.for_each_degree(Direction::out, [&](VertexId x, std::uint64_t k) { offsets[x + 1] = offsets[x] + k; });
  UninitialisedVector<VertexId> targets(offsets[n]);  // every entry is written below
  g.for_each_list(Direction::out, [&](VertexId x, const ListView& l) { l.copy_to(targets.data() + offsets[x]); });
  return py::make_tuple(g.directed(), g.version(), g.change_count(), adopt(std::move(offsets)),
                        adopt(std::move(targets)));
}

py::tuple reduce_weighted_graph(const WeightedDynamicGraph& g) {
  const std::uint64_t n = g.vertex_count();
  std::vector<std::uint64_t> offsets(n + 1, 0);
  for (std::uint64_t x = 0; x < n; ++x) offsets[x + 1] = offsets[x] + g.out_degree(static_cast<VertexId>(x));
  UninitialisedVector<VertexId> targets(offsets[n]);  // every entry is written below
  UninitialisedVector<std::uint64_t> weights(offsets[n]);
  std::uint64_t k = 0;
  for (std::uint64_t x = 0; x < n; ++x) {
    g.for_each_out_neighbor(static_cast<VertexId>(x), [&](VertexId y, std::uint64_t w) {
      targets[k] = y;
      weights[k++] = w;
    });
  }
  return py::make_tuple(g.directed(), g.version(), g.change_count(), adopt(std::move(offsets)),
                        adopt(std::move(targets)), adopt(std::move(weights)));
}

// ---- Analytics --------------------------------------------------------------------------

// Builds the bound analytic over the graph object, from a state the caller has checked.
template <typename Bound, typename Graph, typename Saved>
py::object make_analytic(const py::object& graph_object, Graph& graph, Saved&& saved) {
  return py::cast(std::make_unique<Bound>(graph_object, graph, std::forward<Saved>(saved)));
}

py::object over_graph(const py::object& graph) { return py::cast(Shared{py::make_tuple(graph)}); }

// Per-vertex results cover at most the graph's vertices (the graph never shrinks), and an
// analytic in step with its graph covers exactly them.
void check_cover(std::uint64_t size, std::uint64_t n, bool in_step, const std::string& where,
                 const char* name) {
  if (size > n) {
    refuse(where, std::string(name) + " has " + std::to_string(size) + " entries for a graph of " +
                      std::to_string(n) + " vertices");
  }
  if (in_step && size != n) {
    refuse(where, std::string(name) + " has " + std::to_string(size) +
                      " entries, and an analytic in step with its graph has one per vertex (" +
                      std::to_string(n) + ")");
  }
}

py::object make_triangle_count(const py::args& a) {
  const std::string where = "IncrementalTriangleCount";
  expect(a, 2, where);
  const py::tuple over = over_arg(a[0], 1, where);
  auto& graph = graph_arg<DynamicGraph>(over[0], where, "brivanta.Graph");
  const std::uint64_t count = u64_arg(a[1], where, "count");
  return make_analytic<TriangleCount>(over[0], graph, TriangleCount::Saved{count});
}

py::object make_bfs(const py::args& a) {
  const std::string where = "IncrementalBFS";
  expect(a, 5, where);
  const py::tuple over = over_arg(a[0], 1, where);
  auto& graph = graph_arg<DynamicGraph>(over[0], where, "brivanta.Graph");
  BFS::Saved s;
  s.source = static_cast<VertexId>(u64_arg(a[1], where, "source"));
  if (s.source != u64_arg(a[1], where, "source")) refuse(where, "source is not a vertex id below 2**32");
  const auto distances = array_arg<std::uint32_t>(a[2], where, "distances");
  s.in_step = bool_arg(a[3], where, "in_step");
  s.deletion_work = u64_arg(a[4], where, "deletion_work");
  const std::uint64_t n = graph.vertex_count();
  check_cover(distances.size(), n, s.in_step, where, "distances");
  for (std::size_t i = 0; i < distances.size(); ++i) {
    if (distances[i] >= n && distances[i] != BFS::unreachable) {
      refuse(where, "distances[" + std::to_string(i) + "] = " + std::to_string(distances[i]) +
                        " is neither below the vertex count nor unreachable");
    }
  }
  if (s.in_step && s.source < n && distances[s.source] != 0) refuse(where, "the source's distance is not 0");
  s.distances = copied(distances);
  return make_analytic<BFS>(over[0], graph, std::move(s));
}

py::object make_components(const py::args& a) {
  const std::string where = "IncrementalComponents";
  expect(a, 4, where);
  const py::tuple over = over_arg(a[0], 1, where);
  auto& graph = graph_arg<DynamicGraph>(over[0], where, "brivanta.Graph");
  const auto parent = array_arg<VertexId>(a[1], where, "parent");
  const auto rank = array_arg<std::uint8_t>(a[2], where, "rank");
  const std::uint64_t last_repaired = u64_arg(a[3], where, "last_repaired_vertices");
  const std::uint64_t size = parent.size();
  check_cover(size, graph.vertex_count(), false, where, "parent");
  if (rank.size() != size) refuse(where, std::to_string(rank.size()) + " ranks for " + std::to_string(size) + " parents");
  // Union by rank over fewer than 2**32 vertices never makes a rank above 32.
  for (std::uint64_t v = 0; v < size; ++v) {
    if (parent[v] >= size) {
      refuse(where, "parent[" + std::to_string(v) + "] = " + std::to_string(parent[v]) + " is outside the forest");
    }
    if (rank[v] > 32) refuse(where, "rank[" + std::to_string(v) + "] = " + std::to_string(rank[v]) + " is above 32");
  }
  // Every path must end at a root: follow each one until a vertex known to lead to a root; a
  // vertex met again on the same walk closes a cycle.
  enum : std::uint8_t { kUnknown = 0, kOnWalk = 1, kRooted = 2 };
  std::vector<std::uint8_t> state(size, kUnknown);
  for (std::uint64_t v = 0; v < size; ++v) {
    std::uint64_t x = v;
    while (state[x] == kUnknown && parent[x] != x) {
      state[x] = kOnWalk;
      x = parent[x];
    }
    if (state[x] == kOnWalk) refuse(where, "the parent links through vertex " + std::to_string(x) + " form a cycle");
    for (std::uint64_t y = v; state[y] != kRooted && y != x; y = parent[y]) state[y] = kRooted;
    state[x] = kRooted;
  }
  return make_analytic<Components>(over[0], graph, Components::Saved{copied(parent), copied(rank), last_repaired});
}

py::object make_kcore(const py::args& a) {
  const std::string where = "IncrementalKCore";
  expect(a, 4, where);
  const py::tuple over = over_arg(a[0], 1, where);
  auto& graph = graph_arg<DynamicGraph>(over[0], where, "brivanta.Graph");
  const auto core = array_arg<std::uint32_t>(a[1], where, "core");
  KCore::Saved s;
  s.last_repaired = u64_arg(a[2], where, "last_repaired_vertices");
  s.in_step = bool_arg(a[3], where, "in_step");
  const std::uint64_t n = graph.vertex_count();
  check_cover(core.size(), n, s.in_step, where, "core");
  // A core number is at most a degree: in and out together on a directed graph.
  for (std::size_t i = 0; i < core.size(); ++i) {
    if (core[i] > 2 * n) {
      refuse(where, "core[" + std::to_string(i) + "] = " + std::to_string(core[i]) + " is above any degree");
    }
  }
  s.core = copied(core);
  return make_analytic<KCore>(over[0], graph, std::move(s));
}

py::object make_pagerank(const py::args& a) {
  const std::string where = "IncrementalPageRank";
  expect(a, 8, where);
  const py::tuple over = over_arg(a[0], 1, where);
  auto& graph = graph_arg<DynamicGraph>(over[0], where, "brivanta.Graph");
  PageRank::Saved s;
  s.damping = f64_arg(a[1], where, "damping");
  const auto values = array_arg<double>(a[2], where, "values");
  s.last_repaired_vertices = u64_arg(a[3], where, "last_repaired_vertices");
  s.last_repair_iterations = u64_arg(a[4], where, "last_repair_iterations");
  s.last_residual_l1 = f64_arg(a[5], where, "last_residual_l1");
  s.last_residual_linf = f64_arg(a[6], where, "last_residual_linf");
  s.last_full_recompute_converged = bool_arg(a[7], where, "last_full_recompute_converged");
  check_cover(values.size(), graph.vertex_count(), false, where, "values");
  s.values = copied(values);
  return make_analytic<PageRank>(over[0], graph, std::move(s));
}

py::object make_weighted_sssp(const py::args& a) {
  const std::string where = "IncrementalWeightedSSSP";
  expect(a, 5, where);
  const py::tuple over = over_arg(a[0], 1, where);
  auto& graph = graph_arg<WeightedDynamicGraph>(over[0], where, "brivanta.WeightedGraph");
  WeightedSSSP::Saved s;
  s.source = static_cast<VertexId>(u64_arg(a[1], where, "source"));
  if (s.source != u64_arg(a[1], where, "source")) refuse(where, "source is not a vertex id below 2**32");
  const auto distances = array_arg<std::uint64_t>(a[2], where, "distances");
  const std::uint64_t path = u64_arg(a[3], where, "last_path");
  if (path > static_cast<std::uint64_t>(WeightedSSSP::Path::local_repair)) refuse(where, "last_path is not 0, 1 or 2");
  s.last_path = static_cast<WeightedSSSP::Path>(path);
  s.in_step = bool_arg(a[4], where, "in_step");
  const std::uint64_t n = graph.vertex_count();
  check_cover(distances.size(), n, s.in_step, where, "distances");
  for (std::size_t i = 0; i < distances.size(); ++i) {
    if (distances[i] > WeightedSSSP::unreachable) {
      refuse(where, "distances[" + std::to_string(i) + "] = " + std::to_string(distances[i]) + " is above unreachable");
    }
  }
  if (s.in_step && s.source < n && distances[s.source] != 0) refuse(where, "the source's distance is not 0");
  s.distances = copied(distances);
  return make_analytic<WeightedSSSP>(over[0], graph, std::move(s));
}

// The forest of a connectivity analytic, checked against its encoding: links within the
// forest, no cycle, every child once in its parent's list of children (the links both ways
// agree), one label per tree shared by its vertices and holding its size, and every other label
// once on the list of unused labels. A forest marked broken is rebuilt by the next batch before
// anything reads it; only its labels are read until then, and they must lie in range.
py::object make_connectivity(const py::args& a) {
  const std::string where = "Connectivity";
  expect(a, 13, where);
  const py::tuple over = over_arg(a[0], 1, where);
  auto& graph = graph_arg<DynamicGraph>(over[0], where, "brivanta.Graph");
  constexpr VertexId none = Connectivity::kNone;
  const char* names[] = {"parent", "first_child", "next_sibling", "prev_sibling", "comp"};
  std::span<const VertexId> links[5];
  for (int i = 0; i < 5; ++i) links[i] = array_arg<VertexId>(a[1 + i], where, names[i]);
  const auto [parent, first, next, prev, comp] = links;
  const auto size = array_arg<std::uint64_t>(a[6], where, "size");
  Connectivity::Saved s;
  s.free_head = static_cast<VertexId>(u64_arg(a[7], where, "free_head"));
  s.components = u64_arg(a[8], where, "components");
  s.broken = bool_arg(a[9], where, "broken");
  s.last_searched = u64_arg(a[10], where, "last_searched_vertices");
  s.last_merges = u64_arg(a[11], where, "last_merges");
  s.last_splits = u64_arg(a[12], where, "last_splits");
  const std::uint64_t c = comp.size();
  check_cover(c, graph.vertex_count(), false, where, "comp");
  for (int i = 0; i < 4; ++i) {
    if (links[i].size() != c) refuse(where, std::string(names[i]) + " and comp differ in length");
  }
  if (size.size() != c) refuse(where, "size and comp differ in length");
  const auto id = [](std::uint64_t x) { return std::to_string(x); };
  for (std::uint64_t v = 0; v < c; ++v) {
    if (comp[v] >= c) refuse(where, "comp[" + id(v) + "] = " + id(comp[v]) + " is not a label");
  }
  if (!s.broken) {
    for (int i = 0; i < 4; ++i) {
      for (std::uint64_t v = 0; v < c; ++v) {
        if (links[i][v] != none && links[i][v] >= c) {
          refuse(where, std::string(names[i]) + "[" + id(v) + "] = " + id(links[i][v]) + " is outside the forest");
        }
      }
    }
    std::uint64_t roots = 0;
    std::uint64_t children = 0;
    for (std::uint64_t v = 0; v < c; ++v) {
      const VertexId p = parent[v];
      if (p == none) {
        ++roots;
        if (prev[v] != none || next[v] != none) refuse(where, "root " + id(v) + " has siblings");
        continue;
      }
      const bool heads = prev[v] == none ? first[p] == v : parent[prev[v]] == p && next[prev[v]] == v;
      const bool tails = next[v] == none || (parent[next[v]] == p && prev[next[v]] == v);
      if (!heads || !tails) refuse(where, "the links of vertex " + id(v) + " to its parent and siblings disagree");
      if (first[v] != none && (parent[first[v]] != v || prev[first[v]] != none)) {
        refuse(where, "first_child[" + id(v) + "] is not a first child of " + id(v));
      }
    }
    // Each list of children, from its first child, ends within the forest's count.
    for (std::uint64_t v = 0; v < c; ++v) {
      for (VertexId x = first[v]; x != none; x = next[x]) {
        if (++children > c) refuse(where, "the lists of children run in a circle");
      }
    }
    if (children + roots != c) refuse(where, "some children are in no list of their parent's");
    // No cycle through the parents; each vertex's root, found once.
    std::vector<VertexId> root(c, none);
    for (std::uint64_t v = 0; v < c; ++v) {
      std::uint64_t x = v;
      std::uint64_t steps = 0;
      while (root[x] == none && parent[x] != none) {
        x = parent[x];
        if (++steps > c) refuse(where, "the parent links through vertex " + id(v) + " form a cycle");
      }
      const VertexId r = root[x] != none ? root[x] : static_cast<VertexId>(x);
      for (std::uint64_t y = v; root[y] == none; y = parent[y] == none ? y : parent[y]) {
        root[y] = r;
        if (parent[y] == none) break;
      }
    }
    std::vector<std::uint64_t> members(c, 0);
    std::vector<std::uint8_t> used(c, 0);
    for (std::uint64_t v = 0; v < c; ++v) {
      if (comp[v] != comp[root[v]]) refuse(where, "vertex " + id(v) + " has a label other than its root's");
      ++members[comp[v]];
      if (parent[v] == none) {
        if (used[comp[v]]) refuse(where, "label " + id(comp[v]) + " names two trees");
        used[comp[v]] = 1;
      }
    }
    if (roots != s.components) refuse(where, "components = " + id(s.components) + ", but the forest has " + id(roots) + " trees");
    std::uint64_t unused = 0;
    for (VertexId label = s.free_head; label != none; label = static_cast<VertexId>(size[label] & ~Connectivity::free_tag())) {
      if (label >= c || used[label] || (size[label] & Connectivity::free_tag()) == 0) {
        refuse(where, "the list of unused labels reaches " + id(label) + ", which is no unused label");
      }
      used[label] = 1;
      ++unused;
    }
    for (std::uint64_t label = 0; label < c; ++label) {
      if (members[label] != 0 && size[label] != members[label]) {
        refuse(where, "size[" + id(label) + "] = " + id(size[label]) + ", but " + id(members[label]) + " vertices have that label");
      }
    }
    if (unused + roots != c) refuse(where, "some labels are neither in use nor on the list of unused labels");
  }
  s.parent = copied(parent);
  s.first_child = copied(first);
  s.next_sibling = copied(next);
  s.prev_sibling = copied(prev);
  s.comp = copied(comp);
  s.size = copied(size);
  return make_analytic<Connectivity>(over[0], graph, std::move(s));
}

// A DynamicPageRank's estimate, residual and queue with its running sums and bounds. Any finite
// numbers are a state the pushes could leave (they only add and scale), but not a NaN or an
// infinity, which no operation makes from finite values and which would break the ordering
// `top` sorts by. The queue names vertices of the vector, each at most once.
py::object make_dynamic_pagerank(const py::args& a) {
  const std::string where = "DynamicPageRank";
  expect(a, 18, where);
  const py::tuple over = over_arg(a[0], 1, where);
  auto& graph = graph_arg<DynamicGraph>(over[0], where, "brivanta.Graph");
  using Analytic = bound::DynamicPageRank;
  DynamicPageRank::Saved s;
  s.damping = f64_arg(a[1], where, "damping");
  s.tolerance = f64_arg(a[2], where, "tolerance");
  const auto p = array_arg<double>(a[3], where, "estimate");
  const auto r = array_arg<double>(a[4], where, "residual");
  const auto queue = array_arg<VertexId>(a[5], where, "queue");
  const char* names[] = {"beta", "centre", "sum_p", "sum_r", "spread", "tally"};
  double* fields[] = {&s.beta, &s.centre, &s.sum_p, &s.sum_r, &s.spread, &s.tally};
  for (int i = 0; i < 6; ++i) *fields[i] = f64_arg(a[6 + i], where, names[i]);
  s.sum_steps = u64_arg(a[12], where, "sum_steps");
  s.threshold = f64_arg(a[13], where, "threshold");
  s.edge_entries = u64_arg(a[14], where, "edge_entries");
  s.longest_in = u64_arg(a[15], where, "longest_in");
  s.last_pushed = u64_arg(a[16], where, "last_pushed");
  s.in_step = bool_arg(a[17], where, "in_step");
  if (!(s.damping >= 0.0 && s.damping < 1.0)) refuse(where, "damping is not at least 0 and below 1");
  if (!(s.tolerance >= Analytic::min_tolerance && s.tolerance <= 1.0)) refuse(where, "tolerance is not between 1e-10 and 1");
  const std::uint64_t n = p.size();
  check_cover(n, graph.vertex_count(), s.in_step, where, "estimate");
  if (r.size() != n) refuse(where, std::to_string(r.size()) + " residuals for " + std::to_string(n) + " estimates");
  for (int i = 0; i < 6; ++i) {
    if (!std::isfinite(*fields[i])) refuse(where, std::string(names[i]) + " is not a finite number");
  }
  if (!std::isfinite(s.threshold)) refuse(where, "threshold is not a finite number");
  for (std::uint64_t v = 0; v < n; ++v) {
    if (!std::isfinite(p[v]) || !std::isfinite(r[v])) {
      refuse(where, "the estimate or residual of vertex " + std::to_string(v) + " is not a finite number");
    }
  }
  std::vector<std::uint8_t> queued(n, 0);
  for (std::size_t i = 0; i < queue.size(); ++i) {
    if (queue[i] >= n || queued[queue[i]] != 0) {
      refuse(where, "queue[" + std::to_string(i) + "] = " + std::to_string(queue[i]) +
                        " is not a vertex of the estimate, or is queued twice");
    }
    queued[queue[i]] = 1;
  }
  s.p = copied(p);
  s.r = copied(r);
  s.queue = copied(queue);
  return make_analytic<DynamicPageRank>(over[0], graph, std::move(s));
}

// A stream over its graph and analytics, and its window: kind 0 (none), 1 (time) or 2 (count)
// with its length, the clock, the counters, and the held edges with their times.
py::object make_stream(const py::args& a) {
  const std::string where = "Stream";
  expect(a, 9, where);
  const py::tuple over = over_arg(a[0], 2, where);
  const std::uint64_t kind = u64_arg(a[1], where, "window kind");
  const std::uint64_t length = u64_arg(a[2], where, "window length");
  stream::Stream::SavedWindow s;
  s.now = u64_arg(a[3], where, "now");
  s.last_expired = u64_arg(a[4], where, "last_expired");
  s.expired_total = u64_arg(a[5], where, "expired_total");
  s.in_step = bool_arg(a[6], where, "window in step");
  const auto keys = array_arg<std::uint64_t>(a[7], where, "window keys");
  const auto times = array_arg<std::uint64_t>(a[8], where, "window times");
  if (kind > 2) refuse(where, "window kind is not 0, 1 or 2");
  if (keys.size() != times.size()) refuse(where, "window keys and times differ in length");
  if (kind == 0 && !keys.empty()) refuse(where, "a stream without a window holds no edges");
  if (keys.size() > EdgeWindow::kMaxEdges) refuse(where, "the window holds more edges than a window can");
  const py::module_ streams = py::module_::import("brivanta_stream");
  py::object window = py::none();
  if (kind == 1) window = streams.attr("TimeWindow")(length);
  if (kind == 2) window = streams.attr("CountWindow")(length);
  py::object made = streams.attr("Stream")(over[0], over[1], window);
  const DynamicGraph* graph = native<DynamicGraph>(over[0]);
  const WeightedDynamicGraph* weighted = graph == nullptr ? native<WeightedDynamicGraph>(over[0]) : nullptr;
  const bool directed = graph != nullptr ? graph->directed() : weighted->directed();
  const std::uint64_t n = graph != nullptr ? graph->vertex_count() : weighted->vertex_count();
  // Held edges were inserted, so both ends are vertices; an undirected edge is held as u <= v,
  // each once; no time is past the clock. (Whether the graph still has a held edge is not
  // asked: an edge removed behind the window's back stays held, and its expiry is a removal
  // of an absent edge, which changes nothing.)
  std::vector<std::uint64_t> sorted(keys.begin(), keys.end());
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) refuse(where, "the window holds an edge twice");
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const VertexId u = EdgeWindow::tail(keys[i]);
    const VertexId v = EdgeWindow::head(keys[i]);
    const std::string edge = "window edge (" + std::to_string(u) + ", " + std::to_string(v) + ")";
    if (u >= n || v >= n) refuse(where, edge + " is not between vertices of the graph");
    if (!directed && u > v) refuse(where, edge + " of an undirected window is not held as u <= v");
    if (times[i] > s.now) refuse(where, edge + " has a time past the window's clock");
    s.records.emplace_back(times[i], keys[i]);
  }
  native<stream::Stream>(made)->restore_window(std::move(s));
  return made;
}

py::object reconstructor(const char* name) { return this_module().attr(name); }

}  // namespace

py::tuple reduce(py::handle object) {
  const auto with = [](const char* name, py::tuple args) { return py::make_tuple(reconstructor(name), std::move(args)); };
  if (auto* g = native<DynamicGraph>(object)) return with("_graph", reduce_graph(*g));
  if (auto* g = native<WeightedDynamicGraph>(object)) return with("_weighted_graph", reduce_weighted_graph(*g));
  if (auto* t = native<TriangleCount>(object)) {
    return with("_triangle_count", py::make_tuple(over_graph(t->graph), t->saved().count));
  }
  if (auto* b = native<BFS>(object)) {
    BFS::Saved s = b->saved();
    return with("_bfs", py::make_tuple(over_graph(b->graph), s.source, adopt(std::move(s.distances)),
                                                               s.in_step, s.deletion_work));
  }
  if (auto* c = native<Components>(object)) {
    Components::Saved s = c->saved();
    return with("_components", py::make_tuple(over_graph(c->graph), adopt(std::move(s.parent)),
                                                                      adopt(std::move(s.rank)), s.last_repaired));
  }
  if (auto* k = native<KCore>(object)) {
    KCore::Saved s = k->saved();
    return with("_kcore", py::make_tuple(over_graph(k->graph), adopt(std::move(s.core)), s.last_repaired, s.in_step));
  }
  if (auto* p = native<PageRank>(object)) {
    PageRank::Saved s = p->saved();
    return with("_pagerank", py::make_tuple(over_graph(p->graph), s.damping, adopt(std::move(s.values)), s.last_repaired_vertices,
                                                s.last_repair_iterations, s.last_residual_l1,
                                                s.last_residual_linf, s.last_full_recompute_converged));
  }
  if (auto* w = native<WeightedSSSP>(object)) {
    WeightedSSSP::Saved s = w->saved();
    return with("_weighted_sssp", py::make_tuple(over_graph(w->graph), s.source, adopt(std::move(s.distances)),
                                                     static_cast<std::uint64_t>(s.last_path), s.in_step));
  }
  if (auto* c = native<Connectivity>(object)) {
    Connectivity::Saved s = c->saved();
    return with("_connectivity",
                py::make_tuple(over_graph(c->graph), adopt(std::move(s.parent)), adopt(std::move(s.first_child)),
                               adopt(std::move(s.next_sibling)), adopt(std::move(s.prev_sibling)),
                               adopt(std::move(s.comp)), adopt(std::move(s.size)), s.free_head, s.components,
                               s.broken, s.last_searched, s.last_merges, s.last_splits));
  }
  if (auto* d = native<DynamicPageRank>(object)) {
    DynamicPageRank::Saved s = d->saved();
    return with("_dynamic_pagerank",
                py::make_tuple(over_graph(d->graph), s.damping, s.tolerance, adopt(std::move(s.p)), adopt(std::move(s.r)),
                               adopt(std::move(s.queue)), s.beta, s.centre, s.sum_p, s.sum_r, s.spread, s.tally,
                               s.sum_steps, s.threshold, s.edge_entries, s.longest_in, s.last_pushed, s.in_step));
  }
  if (auto* s = native<stream::Stream>(object)) {
    stream::Stream::SavedWindow w = s->saved_window();
    std::vector<std::uint64_t> keys, times;
    for (const auto& [time, key] : w.records) {
      keys.push_back(key);
      times.push_back(time);
    }
    std::uint64_t kind = 0;
    std::uint64_t length = 0;
    if (auto* t = native<stream::TimeWindow>(s->window())) kind = 1, length = t->span;
    if (auto* c = native<stream::CountWindow>(s->window())) kind = 2, length = c->n;
    return with("_stream", py::make_tuple(py::cast(Shared{py::make_tuple(s->graph(), s->analytics())}), kind, length,
                                          w.now, w.last_expired, w.expired_total, w.in_step,
                                          adopt(std::move(keys)), adopt(std::move(times))));
  }
  throw py::type_error("cannot take a " + type_name(object) + " apart: brivanta_checkpoint handles the graphs, "
                       "the analytics and streams of brivanta");
}

void register_state(py::module_& m) {
  // Pickle and deepcopy reduce a Shared to its tuple (through _same); only copy.copy passes it on.
  py::class_<Shared>(m, "_Shared", py::is_final(),
                    py::custom_type_setup(&bindings::report_to_collector<Shared, &Shared::traverse>))
      .def("__reduce__", [](const Shared& self) {
    return py::make_tuple(this_module().attr("_same"), py::make_tuple(self.objects));
  });
  m.def("_same", [](py::object x) { return x; });
  m.def("_reduce", [](py::handle object) { return reduce(object); });
  m.def("_graph", &make_graph);
  m.def("_weighted_graph", &make_weighted_graph);
  m.def("_triangle_count", &make_triangle_count);
  m.def("_bfs", &make_bfs);
  m.def("_components", &make_components);
  m.def("_kcore", &make_kcore);
  m.def("_pagerank", &make_pagerank);
  m.def("_weighted_sssp", &make_weighted_sssp);
  m.def("_stream", &make_stream);
  m.def("_connectivity", &make_connectivity);
  m.def("_dynamic_pagerank", &make_dynamic_pagerank);
}

}  // namespace brivanta::checkpoint
