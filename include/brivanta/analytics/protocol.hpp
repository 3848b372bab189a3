// How an analytic takes part in a batch, and the one function that runs a batch through it.
//
// An analytic keeps its result current across a batch in phases around the graph's change:
//   prepare(batch)  reads what it needs of the graph before the batch;
//   finish(batch)   repairs once the graph took the batch;
//   abandon()       replaces finish when the graph's change failed, and never throws.
// An analytic that looks at each event just before and just after it takes effect offers
// before_event(e) and after_event() as well; with wants_events() it says, after prepare, whether
// it wants them for this batch (without it, always). The graph then takes the batch event by
// event (apply_event, closed by finish_batch) instead of whole, with the same result.
//
// run_batch is the only place that calls these steps: every analytic's own apply is run_batch
// over itself, and a stream is run_batch over all its analytics, so each ends a batch exactly
// where its own apply would have left it while the graph changes once.
//
// InStep is the one rule by which an analytic tells whether its result is still exact for the
// graph: the graph's change counter has not moved since the analytic last marked it. A repair
// may take a faster path than the plain one only while it holds.
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <type_traits>
#include <utility>

#include "brivanta/graph/graph_concepts.hpp"
#include "brivanta/graph/update_batch.hpp"
#include "brivanta/graph/weighted_update_batch.hpp"

namespace brivanta {

// The batch a graph takes: weighted events for a weighted graph.
template <typename Graph>
using BatchOf = std::conditional_t<AnalyticGraph<Graph>, UpdateBatch, WeightedUpdateBatch>;

template <typename Batch>
using EventOf = std::remove_cvref_t<decltype(*std::declval<const Batch&>().begin())>;

// The three phases around the graph's change.
template <typename A, typename Batch>
concept BatchPhases = requires(A& a, const Batch& batch) {
  a.prepare(batch);
  a.finish(batch);
  { a.abandon() } noexcept;
};

// The optional steps around each event of the batch.
template <typename A, typename Batch>
concept EventSteps = requires(A& a, const EventOf<Batch>& e) {
  a.before_event(e);
  a.after_event();
};

// An analytic of a graph of kind Graph, as a batch and a stream see it.
template <typename A, typename Graph>
concept BatchAnalytic = (AnalyticGraph<Graph> || WeightedAnalyticGraph<Graph>) &&
                        BatchPhases<A, BatchOf<Graph>>;

// Whether the analytic takes this batch's events one by one (asked after its prepare).
template <typename A, typename Batch>
bool wants_events(const A& a) {
  if constexpr (!EventSteps<A, Batch>) {
    return false;
  } else if constexpr (requires { { a.wants_events() } -> std::convertible_to<bool>; }) {
    return a.wants_events();
  } else {
    return true;
  }
}

// The graph's change counter as it stood when an analytic's result was last exact for it.
// holds() while nothing changed the graph since; a result that has not been marked, or was
// dropped (a recompute or a batch that failed part-way), never holds.
class InStep {
 public:
  InStep() = default;
  // As a restored analytic was saved: in step with `graph` as it stands, or not at all.
  template <typename Graph>
  InStep(const Graph& graph, bool in_step) {
    if (in_step) mark(graph);
  }

  template <typename Graph>
  bool holds(const Graph& graph) const {
    return marked_ && graph.change_count() == seen_;
  }
  template <typename Graph>
  void mark(const Graph& graph) {
    seen_ = graph.change_count();
    marked_ = true;
  }
  void drop() noexcept { marked_ = false; }

 private:
  std::uint64_t seen_ = 0;
  bool marked_ = false;
};

namespace detail {

// The graph's change: whole, or event by event when an analytic wants the events (only a
// graph with a per-event step can be asked to).
template <typename Graph, typename Batch, typename Each>
void change_graph(Graph& graph, const Batch& batch, Each& each) {
  if constexpr (requires(const EventOf<Batch>& e) {
                  graph.apply_event(e);
                  graph.finish_batch();
                }) {
    bool by_events = false;
    each([&]<typename A>(A& a) { by_events = by_events || wants_events<A, Batch>(a); });
    if (by_events && !batch.empty()) {
      for (const auto& e : batch) {
        each([&]<typename A>(A& a) {
          if constexpr (EventSteps<A, Batch>) {
            if (wants_events<A, Batch>(a)) a.before_event(e);
          }
        });
        graph.apply_event(e);
        each([&]<typename A>(A& a) {
          if constexpr (EventSteps<A, Batch>) {
            if (wants_events<A, Batch>(a)) a.after_event();
          }
        });
      }
      graph.finish_batch();
      return;
    }
  }
  graph.apply(batch);
}

}  // namespace detail

// Runs the batch through every analytic that each(f) hands to f, over one graph: every prepare,
// the graph's change once, every finish. When a prepare or the change fails (an allocation while
// the graph grows), every analytic abandons the batch and the error goes on. A failed finish
// does not keep the others from theirs: all run, then the first error goes on.
template <typename Graph, typename Batch, typename Each>
void run_batch_over(Graph& graph, const Batch& batch, Each&& each) {
  try {
    each([&](auto& a) { a.prepare(batch); });
    detail::change_graph(graph, batch, each);
  } catch (...) {
    each([](auto& a) noexcept { a.abandon(); });
    throw;
  }
  std::exception_ptr first;
  each([&](auto& a) {
    try {
      a.finish(batch);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  });
  if (first) std::rethrow_exception(first);
}

// run_batch_over for analytics named one by one; an analytic's own apply is run_batch(graph_,
// batch, *this).
template <typename Graph, typename Batch, typename... A>
  requires(BatchPhases<A, Batch> && ...)
void run_batch(Graph& graph, const Batch& batch, A&... analytics) {
  run_batch_over(graph, batch, [&](auto&& f) { (f(analytics), ...); });
}

}  // namespace brivanta
