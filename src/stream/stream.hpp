// The brivanta_stream module's Stream: the native stream (brivanta/stream/stream.hpp) over a
// brivanta.Graph or a brivanta.WeightedGraph and any of the bound analytics over it, with the
// Python objects it was made from.
#pragma once

#include "module/bindings.hpp"
#include "module/analytic.hpp"
#include "module/bound_analytics.hpp"

#include <cstdint>
#include <variant>

#include "brivanta/stream/stream.hpp"

namespace brivanta::stream {

namespace py = pybind11;

using bindings::Tied;

// The windows a stream may keep, as Python makes them: plain values, checked when made.
struct TimeWindow {
  std::uint64_t span;
};
struct CountWindow {
  std::uint64_t n;
};

// The native stream over a graph of type Graph, taking every bound analytic over that graph.
template <typename Graph, typename L>
struct CoreFor;
template <typename Graph, typename... A>
struct CoreFor<Graph, bound::List<A...>> {
  using type = BasicStream<Graph, Tied<A>...>;
};
template <typename Graph>
using Core = typename CoreFor<Graph, bound::OverGraph<Graph, bound::StreamAnalytics>>::type;

class Stream {
 public:
  // Checks everything and refuses with a TypeError or ValueError naming the offending item.
  // `window` is None, a TimeWindow or a CountWindow.
  Stream(py::object graph, py::object analytics, py::object window);

  const py::object& graph() const { return graph_object_; }
  const py::tuple& analytics() const { return analytics_object_; }
  const py::object& window() const { return window_object_; }
  std::uint64_t now() const {
    return std::visit([](const auto& core) { return core.now(); }, core_);
  }
  std::uint64_t last_expired() const {
    return std::visit([](const auto& core) { return core.last_expired(); }, core_);
  }
  std::uint64_t expired_total() const {
    return std::visit([](const auto& core) { return core.expired_total(); }, core_);
  }

  // The batch must be of the graph's kind; it is checked before anything changes.
  void apply(py::handle batch);
  // Refused, changing nothing, on a count window.
  void advance(std::uint64_t t);

  // Checkpoints (see SavedStreamWindow).
  using SavedWindow = SavedStreamWindow;
  SavedWindow saved_window() const {
    return std::visit([](const auto& core) { return core.saved_window(); }, core_);
  }
  void restore_window(SavedWindow&& s) {
    std::visit([&](auto& core) { core.restore_window(std::move(s)); }, core_);
  }

  // For the collector: the Python objects this stream holds.
  int traverse(visitproc visit, void* arg) const;

 private:
  using AnyCore = std::variant<Core<DynamicGraph>, Core<WeightedDynamicGraph>>;
  struct Checked {
    py::object graph;
    py::tuple analytics;
    py::object window;
    AnyCore core;
  };

  py::object graph_object_;
  py::tuple analytics_object_;
  py::object window_object_;
  AnyCore core_;

  explicit Stream(Checked&& checked);
  template <typename Graph>
  static Checked check(py::object graph_object, Graph& graph, py::handle analytics,
                       py::object window);
};

void register_stream(py::module_& m);

}  // namespace brivanta::stream

namespace pybind11::detail {
BRIVANTA_BOUND_CLASS(brivanta::stream::Stream);
BRIVANTA_BOUND_CLASS(brivanta::stream::TimeWindow);
BRIVANTA_BOUND_CLASS(brivanta::stream::CountWindow);
}  // namespace pybind11::detail
