// The analytics that Python sees, named once: each bound analytic over the graph type Python
// gives it, the module that registers it and the name signatures use, and the set a stream
// accepts. Each module registers its analytics from this list, and what serves every analytic
// (the stream, array export, checkpoints) reads it rather than naming the analytics again; a
// new analytic gets its lines here, and its binding file defines its register_analytic.
#pragma once

#include <type_traits>

#include "brivanta/analytics/bfs.hpp"
#include "brivanta/analytics/components.hpp"
#include "brivanta/analytics/connectivity.hpp"
#include "brivanta/analytics/dynamic_pagerank.hpp"
#include "brivanta/analytics/kcore.hpp"
#include "brivanta/analytics/pagerank.hpp"
#include "brivanta/analytics/triangle_count.hpp"
#include "brivanta/analytics/weighted_sssp.hpp"
#include "brivanta/graph/dynamic_graph.hpp"
#include "brivanta/graph/weighted_graph.hpp"

namespace pybind11 {
class module_;
}

namespace brivanta::bound {

using TriangleCount = BasicIncrementalTriangleCount<DynamicGraph>;
using BFS = BasicIncrementalBFS<DynamicGraph>;
using Components = BasicIncrementalComponents<DynamicGraph>;
using KCore = BasicIncrementalKCore<DynamicGraph>;
using PageRank = BasicIncrementalPageRank<DynamicGraph>;
using WeightedSSSP = BasicIncrementalWeightedSSSP<WeightedDynamicGraph>;
using Connectivity = BasicConnectivity<DynamicGraph>;
using DynamicPageRank = BasicDynamicPageRank<DynamicGraph>;

enum class Module { brivanta, brivanta_stream };

// An analytic's module and graph type; each BindingOf adds its class as Python names it
// (`name`, module.Class).
template <Module M, typename Graph>
struct Binding {
  static constexpr Module module = M;
  using graph_type = Graph;
};
template <typename A>
struct BindingOf;

template <> struct BindingOf<TriangleCount> : Binding<Module::brivanta, DynamicGraph> {
  static constexpr char name[] = "brivanta.IncrementalTriangleCount";
};
template <> struct BindingOf<BFS> : Binding<Module::brivanta, DynamicGraph> {
  static constexpr char name[] = "brivanta.IncrementalBFS";
};
template <> struct BindingOf<Components> : Binding<Module::brivanta, DynamicGraph> {
  static constexpr char name[] = "brivanta.IncrementalComponents";
};
template <> struct BindingOf<KCore> : Binding<Module::brivanta, DynamicGraph> {
  static constexpr char name[] = "brivanta.IncrementalKCore";
};
template <> struct BindingOf<PageRank> : Binding<Module::brivanta, DynamicGraph> {
  static constexpr char name[] = "brivanta.IncrementalPageRank";
};
template <> struct BindingOf<WeightedSSSP> : Binding<Module::brivanta, WeightedDynamicGraph> {
  static constexpr char name[] = "brivanta.IncrementalWeightedSSSP";
};
template <> struct BindingOf<Connectivity> : Binding<Module::brivanta_stream, DynamicGraph> {
  static constexpr char name[] = "brivanta_stream.Connectivity";
};
template <> struct BindingOf<DynamicPageRank> : Binding<Module::brivanta_stream, DynamicGraph> {
  static constexpr char name[] = "brivanta_stream.DynamicPageRank";
};

// Registers A's class in its module; each binding file defines it for its analytic.
template <typename A>
void register_analytic(pybind11::module_& m);
template <> void register_analytic<TriangleCount>(pybind11::module_& m);
template <> void register_analytic<BFS>(pybind11::module_& m);
template <> void register_analytic<Components>(pybind11::module_& m);
template <> void register_analytic<KCore>(pybind11::module_& m);
template <> void register_analytic<PageRank>(pybind11::module_& m);
template <> void register_analytic<WeightedSSSP>(pybind11::module_& m);
template <> void register_analytic<Connectivity>(pybind11::module_& m);
template <> void register_analytic<DynamicPageRank>(pybind11::module_& m);

template <typename... A>
struct List {};

// Every bound analytic, in the order of registration within its module.
using Analytics =
    List<TriangleCount, BFS, Components, KCore, PageRank, WeightedSSSP, Connectivity, DynamicPageRank>;
// The analytics a stream accepts, in the order its signatures name them: all of them.
using StreamAnalytics = Analytics;


// Registers the analytics of module M over graphs of type Graph, in the list's order.
template <Module M, typename Graph, typename... A>
void register_each(pybind11::module_& m, List<A...>) {
  const auto one = [&]<typename Analytic>() {
    using B = BindingOf<Analytic>;
    if constexpr (B::module == M && std::is_same_v<typename B::graph_type, Graph>) {
      register_analytic<Analytic>(m);
    }
  };
  (one.template operator()<A>(), ...);
}
template <Module M, typename Graph>
void register_analytics(pybind11::module_& m) {
  register_each<M, Graph>(m, Analytics{});
}

// The analytics of L over graphs of type Graph.
template <typename Graph, typename L>
struct Over;
template <typename Graph>
struct Over<Graph, List<>> {
  using type = List<>;
};
template <typename Graph, typename A, typename... Rest>
struct Over<Graph, List<A, Rest...>> {
  using rest = typename Over<Graph, List<Rest...>>::type;
  template <typename... R>
  static List<A, R...> prepend(List<R...>);
  using type = std::conditional_t<std::is_same_v<typename BindingOf<A>::graph_type, Graph>,
                                  decltype(prepend(rest{})), rest>;
};
template <typename Graph, typename L>
using OverGraph = typename Over<Graph, L>::type;

}  // namespace brivanta::bound
