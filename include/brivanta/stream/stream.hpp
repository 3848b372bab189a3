// BasicStream: one graph, several analytics over it, each batch applied to the graph once, and
// optionally a sliding window whose expired edges leave the graph with the batch.
//
// Needs of the graph: AnalyticGraph or WeightedAnalyticGraph. Needs of each analytic: the batch
// protocol (protocol.hpp) over that graph. The stream holds plain references; whoever made it
// keeps the graph and the analytics alive for as long as it lives.
//
// Method. A batch runs through run_batch over every analytic in the order they were added, so
// each ends exactly where its own apply would have left it, with the graph changed once instead
// of once per analytic. The analytics keep their own rules: one that missed a change of the
// graph handles the next batch as its own apply would. With a window, the batch is followed by
// the removals of the edges that expire, in ascending (u, v) order, as one combined batch; a
// clock tick that expires nothing applies no batch at all.
//
// Encoding: now() is the window's clock, or without a window the largest timestamp applied or
// advanced to. The window is in step with the graph (every edge it holds is in the graph) while
// the graph's change counter has not moved since its last combined batch went through (InStep);
// out of step, it checks the graph before it removes anything.
//
// Failure behaviour. When a prepare or the graph's change fails, every analytic abandons the
// batch and the error goes on; every finish runs, then the first error goes on (run_batch). The
// window is out of step until a combined batch has gone through, and the counters keep their
// values from before the failed batch.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include "brivanta/analytics/protocol.hpp"
#include "brivanta/stream/window.hpp"

namespace brivanta {

// What a checkpoint keeps of a stream's window: its edges with their times, its clock, the
// stream's counters, and whether the window was in step with the graph.
struct SavedStreamWindow {
  std::uint64_t now = 0;
  std::uint64_t last_expired = 0;
  std::uint64_t expired_total = 0;
  bool in_step = false;
  std::vector<std::pair<std::uint64_t, EdgeWindow::Key>> records;  // (time, key)
};

template <typename Graph, typename... Analytics>
  requires(sizeof...(Analytics) > 0 && (BatchAnalytic<Analytics, Graph> && ...))
class BasicStream {
 public:
  using Batch = BatchOf<Graph>;
  using Analytic = std::variant<Analytics*...>;

  // Every edge of the graph as it stands is the window's backbone: none is held, all are
  // present, so the window starts in step.
  explicit BasicStream(Graph& graph, std::optional<EdgeWindow> window = std::nullopt)
      : graph_(graph), window_(std::move(window)) {
    window_in_step_.mark(graph_);
  }

  // Adds an analytic over this stream's graph; it takes part from the next batch on.
  template <typename A>
  void add(A& analytic) {
    analytics_.emplace_back(&analytic);
  }

  std::uint64_t now() const { return window_ ? window_->now() : now_; }
  std::uint64_t last_expired() const { return last_expired_; }
  std::uint64_t expired_total() const { return expired_total_; }
  const std::optional<EdgeWindow>& window() const { return window_; }

  void apply(const Batch& batch) {
    if (window_) {
      apply_windowed(&batch);
      return;
    }
    for (const auto& e : batch) now_ = std::max(now_, e.timestamp);
    run(batch);
  }

  // Moves a time window's clock to t (when later) and removes what expires, in one batch or
  // none. A count window's clock counts insertion events and cannot be moved.
  void advance(std::uint64_t t) {
    if (window_ && window_->clock() == EdgeWindow::Clock::count) {
      throw std::invalid_argument("advance moves a time window's clock, not a count window's");
    }
    if (t <= now()) return;
    if (!window_) {
      now_ = t;
      last_expired_ = 0;
      return;
    }
    window_->advance_to(t);
    apply_windowed(nullptr);
  }

  // Checkpoints. A stream restores the window into itself right after it was made, over the
  // same graph and window.
  SavedStreamWindow saved_window() const {
    SavedStreamWindow s{now(), last_expired_, expired_total_, window_in_step_.holds(graph_), {}};
    if (window_) window_->for_each([&](EdgeWindow::Key k, std::uint64_t t) { s.records.emplace_back(t, k); });
    return s;
  }
  void restore_window(SavedStreamWindow&& s) {
    if (window_) {
      window_->restore(s.now, std::move(s.records));
    } else {
      now_ = s.now;
    }
    last_expired_ = s.last_expired;
    expired_total_ = s.expired_total;
    window_in_step_ = InStep(graph_, s.in_step);
  }

 private:
  Graph& graph_;
  std::vector<Analytic> analytics_;
  std::optional<EdgeWindow> window_;
  std::uint64_t now_ = 0;  // without a window: the largest timestamp applied
  std::uint64_t last_expired_ = 0;
  std::uint64_t expired_total_ = 0;
  InStep window_in_step_;
  std::vector<EdgeWindow::Key> expired_;

  void run(const Batch& batch) {
    run_batch_over(graph_, batch, [this](auto&& f) {
      for (const Analytic& a : analytics_) std::visit([&](auto* analytic) { f(*analytic); }, a);
    });
  }

  // One combined batch: the batch's events (none for a clock tick), then the removals of the
  // edges that expired. Until it has gone through, the window counts as out of step.
  void apply_windowed(const Batch* batch) {
    const bool in_step = window_in_step_.holds(graph_);
    window_in_step_.drop();
    using Event = EventOf<Batch>;
    const Event* first = batch != nullptr ? batch->begin() : nullptr;
    const Event* last = batch != nullptr ? batch->end() : nullptr;
    take_and_expire(*window_, first, last, graph_, in_step, expired_);
    const std::uint64_t now = window_->now();
    if (!expired_.empty()) {
      // Reserved once at its final size: copying the batch into room that then grows would
      // copy it twice and fault in twice the pages.
      Batch combined;
      combined.reserve((batch != nullptr ? batch->size() : 0) + expired_.size());
      if (batch != nullptr) combined = *batch;
      for (const EdgeWindow::Key k : expired_) combined.remove(EdgeWindow::tail(k), EdgeWindow::head(k), now);
      run(combined);
    } else if (batch != nullptr) {
      run(*batch);
    }
    last_expired_ = expired_.size();
    expired_total_ += expired_.size();
    window_in_step_.mark(graph_);
  }
};

}  // namespace brivanta
