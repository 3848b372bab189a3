// The Stream class: the checks of its arguments, and the binding.
#include "stream/stream.hpp"
#include "module/named_object.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace brivanta::stream {

namespace {

using Match = bindings::Instance;

// The instance state of `object` for T, and the native object in `out` when it is ready.
template <typename T>
Match match(py::handle object, T*& out) {
  const Match m = bindings::instance_state<T>(object);
  if (m == Match::ready) out = &py::cast<T&>(object);
  return m;
}

std::string type_name(py::handle object) {
  return py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>();
}

[[noreturn]] void refuse_blank(const std::string& what, py::handle object) {
  throw py::type_error(what + ": this " + type_name(object) +
                       " was never initialised (made by __new__ without __init__)");
}

template <typename Graph>
constexpr const char* graph_kind() {
  return std::is_same_v<Graph, WeightedDynamicGraph> ? "brivanta.WeightedGraph" : "brivanta.Graph";
}

// Adds `item` to `into` if it is one of the bound analytics A..., checked for initialisation, for
// working on the stream's kind of graph and for being built over the very object `graph`.
// Returns false when the item is none of them.
template <typename Graph, typename Into, typename... A>
bool take_analytic(std::vector<Into>& into, py::handle item, const std::string& what, const py::object& graph,
                  bound::List<A...>) {
  const auto one = [&]<typename Analytic>() {
    Tied<Analytic>* analytic = nullptr;
    const Match m = match(item, analytic);
    if (m == Match::other) return false;
    using Over = typename bound::BindingOf<Analytic>::graph_type;
    if constexpr (!std::is_same_v<Over, Graph>) {
      throw py::type_error(what + ": " + type_name(item) + " works on a " + graph_kind<Over>() +
                           ", and this stream's graph is a " + graph_kind<Graph>());
    } else {
      if (m == Match::blank) refuse_blank(what, item);
      if (!analytic->graph.is(graph)) {
        throw py::value_error(what + ": this " + type_name(item) +
                              " is built over another graph object than the stream's graph");
      }
      into.emplace_back(analytic);
      return true;
    }
  };
  return (one.template operator()<A>() || ...);
}

}  // namespace

Stream::Stream(py::object graph, py::object analytics, py::object window)
    : Stream([&] {
        DynamicGraph* unweighted = nullptr;
        WeightedDynamicGraph* weighted = nullptr;
        const Match by_unweighted = match(graph, unweighted);
        const Match by_weighted = match(graph, weighted);
        if (by_unweighted == Match::blank || by_weighted == Match::blank) refuse_blank("graph", graph);
        if (unweighted != nullptr) return check(std::move(graph), *unweighted, analytics, std::move(window));
        if (weighted != nullptr) return check(std::move(graph), *weighted, analytics, std::move(window));
        throw py::type_error("graph must be a brivanta.Graph or a brivanta.WeightedGraph, not " +
                             type_name(graph));
      }()) {}

Stream::Stream(Checked&& checked)
    : graph_object_(std::move(checked.graph)),
      analytics_object_(std::move(checked.analytics)),
      window_object_(std::move(checked.window)),
      core_(std::move(checked.core)) {}

template <typename Graph>
Stream::Checked Stream::check(py::object graph_object, Graph& graph, py::handle analytics,
                              py::object window) {
  // Only an object that gives no iterator is refused here; an error raised while iterating
  // (a generator's own) reaches the caller as it is.
  const auto iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(analytics.ptr()));
  if (!iterator) {
    PyErr_Clear();
    throw py::type_error("analytics must be an iterable of analytics, not " +
                         type_name(analytics));
  }
  const py::list items(iterator);
  std::vector<typename Core<Graph>::Analytic> taken;
  const std::size_t count = items.size();
  for (std::size_t i = 0; i < count; ++i) {
    const py::handle item = items[i];
    const std::string what = "analytics[" + std::to_string(i) + "]";
    for (std::size_t j = 0; j < i; ++j) {
      if (py::handle(items[j]).is(item)) {
        throw py::value_error(what + " is analytics[" + std::to_string(j) +
                              "] again: a stream holds each analytic once");
      }
    }
    if (!take_analytic<Graph>(taken, item, what, graph_object, bound::StreamAnalytics{})) {
      throw py::type_error(what + " is not an analytic of brivanta: " + type_name(item));
    }
  }
  TimeWindow* time_window = nullptr;
  CountWindow* count_window = nullptr;
  const Match by_time = match(window, time_window);
  const Match by_count = match(window, count_window);
  if (by_time == Match::blank || by_count == Match::blank) refuse_blank("window", window);
  std::optional<EdgeWindow> edges;
  if (time_window != nullptr) {
    edges.emplace(EdgeWindow::Clock::time, time_window->span, graph.directed());
  } else if (count_window != nullptr) {
    edges.emplace(EdgeWindow::Clock::count, count_window->n, graph.directed());
  } else if (!window.is_none()) {
    throw py::type_error(
        "window must be a brivanta_stream.TimeWindow, a brivanta_stream.CountWindow or None, "
        "not " + type_name(window));
  }
  Core<Graph> core(graph, std::move(edges));
  for (const auto& a : taken) std::visit([&](auto* analytic) { core.add(*analytic); }, a);
  return Checked{std::move(graph_object), py::tuple(items), std::move(window), std::move(core)};
}

void Stream::apply(py::handle batch) {
  std::visit(
      [&]<typename Graph, typename... A>(BasicStream<Graph, A...>& core) {
        using Batch = BatchOf<Graph>;
        constexpr bool weighted = std::is_same_v<Graph, WeightedDynamicGraph>;
        Batch* events = nullptr;
        const Match m = match(batch, events);
        if (m == Match::blank) refuse_blank("batch", batch);
        if (m == Match::other) {
          throw py::type_error(std::string("batch must be a ") +
                               (weighted ? "brivanta.WeightedUpdateBatch" : "brivanta.UpdateBatch") +
                               " for a stream over a " + graph_kind<Graph>() + ", not " +
                               type_name(batch));
        }
        core.apply(*events);
      },
      core_);
}

void Stream::advance(std::uint64_t t) {
  std::visit(
      [&](auto& core) {
        if (core.window() && core.window()->clock() == EdgeWindow::Clock::count) {
          throw py::value_error(
              "advance moves a time window's clock; this stream's window is a CountWindow, whose "
              "clock counts insertion events");
        }
        core.advance(t);
      },
      core_);
}

int Stream::traverse(visitproc visit, void* arg) const {
  Py_VISIT(graph_object_.ptr());
  Py_VISIT(analytics_object_.ptr());
  Py_VISIT(window_object_.ptr());
  return 0;
}

namespace {

// Parameter and result types as signatures name them: the stub spells the same. An analytic
// is any of the stream's analytics, as a union of their names.
template <typename First, typename... Rest>
constexpr auto any_of_names(bound::List<First, Rest...>) {
  using py::detail::const_name;
  return (const_name(bound::BindingOf<First>::name) + ... +
          (const_name(" | ") + const_name(bound::BindingOf<Rest>::name)));
}
constexpr auto kAnyAnalytic = any_of_names(bound::StreamAnalytics{});

constexpr auto kAnalyticIterable = py::detail::const_name("typing.Iterable[") + kAnyAnalytic + py::detail::const_name("]");
constexpr auto kAnalyticTuple = py::detail::const_name("tuple[") + kAnyAnalytic + py::detail::const_name(", ...]");

using AnalyticIterable = bindings::Named<kAnalyticIterable.text>;
using AnalyticTuple = bindings::Named<kAnalyticTuple.text>;
using AnyGraph = bindings::Named<"brivanta.Graph | brivanta.WeightedGraph">;
using AnyBatch = bindings::Named<"brivanta.UpdateBatch | brivanta.WeightedUpdateBatch">;
using AnyWindow = bindings::Named<"brivanta_stream.TimeWindow | brivanta_stream.CountWindow | None">;
// Any object, checked by positive_length so that each refusal says what was wrong.
using Length = bindings::Named<"int">;

// A window's length: an integer from 1 to 2**64 - 1 (anything with __index__, as the module's
// other integers). A float is refused even when whole: a span is a count of timestamp units.
std::uint64_t positive_length(const char* name, py::handle value) {
  const std::string what = std::string(name) + " must be a positive integer";
  if (bindings::is_floating_value(value.ptr()) || !PyIndex_Check(value.ptr())) {
    throw py::type_error(what + ", not " + type_name(value));
  }
  const py::object as_int = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!as_int) throw py::error_already_set();
  const std::string shown = py::str(as_int).cast<std::string>();
  if (PyObject_RichCompareBool(as_int.ptr(), py::int_(0).ptr(), Py_LE) == 1) {
    throw py::value_error(what + ", not " + shown);
  }
  unsigned long long out = 0;
  if (!bindings::load_unsigned(as_int, false, ~0ULL, out)) {
    throw py::value_error(what + " below 2**64, not " + shown);
  }
  return out;
}

}  // namespace

void register_stream(py::module_& m) {
  // Windows are plain immutable values; a stream reads their length once, when it is made.
  py::class_<TimeWindow>(m, "TimeWindow", py::is_final(),
                         "A sliding window over the events' timestamps: an edge stays while its "
                         "latest insertion is later than now - span.")
      .def(py::init([](Length span) { return TimeWindow{positive_length("span", span)}; }),
           py::arg("span"))
      .def_property_readonly("span", [](const TimeWindow& w) { return w.span; },
                             "The window's length in timestamp units.")
      .def("__repr__", [](const TimeWindow& w) {
        return "brivanta_stream.TimeWindow(" + std::to_string(w.span) + ")";
      });
  py::class_<CountWindow>(m, "CountWindow", py::is_final(),
                          "A sliding window over the last n insertion events: every insertion "
                          "counts one, repeats included.")
      .def(py::init([](Length n) { return CountWindow{positive_length("n", n)}; }), py::arg("n"))
      .def_property_readonly("n", [](const CountWindow& w) { return w.n; },
                             "The number of insertion events the window spans.")
      .def("__repr__", [](const CountWindow& w) {
        return "brivanta_stream.CountWindow(" + std::to_string(w.n) + ")";
      });

  py::class_<Stream>(
      m, "Stream", py::is_final(),
      // The stream's references to its graph and analytics are reported to the collector. The
      // class cannot be subclassed, so every cycle through a stream runs through some other
      // object that the collector can clear.
      py::custom_type_setup(&bindings::report_to_collector<Stream, &Stream::traverse>),
      "One graph and the analytics over it, kept current by applying each batch to the graph "
      "once.")
      .def(py::init([](AnyGraph graph, AnalyticIterable analytics, AnyWindow window) {
             return Stream(std::move(graph), std::move(analytics), std::move(window));
           }),
           py::arg("graph"), py::arg("analytics"), py::arg("window") = py::none())
      .def(
          "apply", [](Stream& self, AnyBatch batch) { self.apply(batch); }, py::arg("batch"),
          "Applies the batch to the graph once and brings every analytic up to date, exactly "
          "as its own apply(batch) would. With a window, the batch ends with the removals of the "
          "edges that expire.")
      .def("advance", &Stream::advance, py::arg("t"),
           "Moves a time window's clock to t, when later than now, and removes the edges that "
           "expire in one batch (none when nothing expires).")
      .def_property_readonly(
          "graph", [](const Stream& self) { return AnyGraph(self.graph()); },
          "The graph the stream changes.")
      .def_property_readonly(
          "analytics", [](const Stream& self) { return AnalyticTuple(self.analytics()); },
          "The stream's analytics, in the order given.")
      .def_property_readonly(
          "window", [](const Stream& self) { return AnyWindow(self.window()); },
          "The stream's window, or None.")
      .def_property_readonly("now", &Stream::now,
                             "The largest timestamp applied or advanced to (for a count window: "
                             "the number of insertion events).")
      .def_property_readonly("last_expired", &Stream::last_expired,
                             "Removals of expired edges that the last apply or advance appended.")
      .def_property_readonly("expired_total", &Stream::expired_total,
                             "Removals of expired edges appended so far.");
}

}  // namespace brivanta::stream
