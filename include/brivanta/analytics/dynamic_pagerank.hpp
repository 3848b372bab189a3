// BasicDynamicPageRank: the PageRank vector of a changing graph, kept within a guaranteed L1
// distance of the exact vector after every batch, by residual pushes that start where the batch
// changed the graph. It never falls back to a full computation because of the graph's shape.
//
// Needs of the graph (AnalyticGraph): vertex_count(), directed(), change_count(), has_edge(u, v),
// out_degree(u), for_each_out_neighbor(u, f), for_each_in_neighbor(v, f) and apply(batch); where
// the graph offers whole-graph list passes (ListPassGraph) a global sweep reads the lists in
// place.
//
// The vector. The same as the full computation of BasicIncrementalPageRank converges to: with n
// vertices, damping d and out-degree deg, pi = G pi with
//   G x = d A x + ((1 - d) + d D(x)) / n * 1,
// where (A x)(v) = sum of x(u)/deg(u) over the in-neighbours u of v and D(x) is the mass of the
// dangling vertices (deg = 0), spread uniformly. Dropping the dangling term, pi is the normalised
// solution of a linear system: for any beta > 0, y = beta * 1 + d A y has a unique positive
// solution and pi = y / sum(y). (Summing the system gives sum(y) (1 - d) = n beta - d D(y), from
// which y / sum(y) satisfies pi = G pi.) So a dangling vertex needs no special case: its mass
// simply leaves the system, and the normalisation puts it back uniformly.
//
// Method: forward push with invariant restoration on edge updates, after Zhang, Lofgren and Goel,
// "Approximate Personalized PageRank on Dynamic Graphs", KDD 2016 (arXiv:1603.07796), applied to
// the global system above, with the push/sweep hybrid of Wu, Gan, Wei and Zhang, "Unifying the
// Global and Local Approaches: An Efficient Power Iteration with Forward Push", SIGMOD 2021
// (arXiv:2101.03652): local pushes while the residual is concentrated, global sweeps that push
// every vertex at once, in vertex order, once it is not (see Order of the work). The state is an estimate p and a residual r, tied by the invariant
//   r = beta * 1 - p + d A p.
// A push at u moves an amount a of r(u) into p(u) and d a / deg(u) into r of each out-neighbour
// of u (nothing when u is dangling); the invariant holds after it for any a. A change of u's
// out-list changes only column u of A; as the paper does, p(u) is rescaled by deg_new / deg_old
// so that its share to each kept neighbour stays p(u) / deg_old, and the invariant is restored
// by r(u) += p_old(u) - p_new(u) and by -d share at each lost head and +d share at each gained
// one: O(1) per changed edge. A vertex that gains its first out-edge, or loses its last, keeps
// its p and moves d p(u) / deg into or out of its heads. A new vertex starts at p = 0, r = beta.
//
// The bound, and why it holds. With x = p / S, S = sum(p) > 0, the invariant gives
//   G x - x = (r - rbar * 1) / S,     rbar = mean of r,
// because r / S = beta / S - x + d A x and G x - x sums to zero, which fixes the constant. For
// the fixed point, x - pi = G x - G pi + (x - G x), and G acts on the zero-sum vector x - pi as
// d (A + (1/n) 1 delta^T), a column-stochastic matrix scaled by d (delta marks the dangling
// vertices), so |x - pi|_1 <= d |x - pi|_1 + |G x - x|_1, that is
//   |x - pi|_1 <= |r - rbar * 1|_1 / ((1 - d) S).
// A uniform part of r costs nothing: it only rescales beta. The analytic keeps a centre c, the
// sums S = sum(p) and T = sum(r), and spread = sum |r(v) - c|; since
//   |r - rbar * 1|_1 <= spread + |n c - T|,
// error_bound = (spread + |n c - T| + rounding) / ((1 - d) S_low) bounds the L1 distance of
// `values` from the exact vector of the current graph. `rounding` bounds what floating point
// did to the invariant and to the three running sums since they were last computed from their
// definitions: every write adds the magnitude of what it summed, times its count of terms, to a
// tally, and rounding is that tally times 2^-50 (a unit roundoff of 2^-53 per operation with a
// factor of 8 to spare); S_low is S lowered by the count of roundings S went through. When the
// allowance grows past a sixteenth of the budget, r and the sums are recomputed from their
// definitions. Whenever a batch leaves the bound above the tolerance, pushes and sweeps run
// until it is within again, so every apply ends with error_bound <= tolerance.
//
// Order of the work. A batch first restores the invariant (O(changed edges)), and does nothing
// more while the bound holds. Otherwise it pushes vertices whose |r - c| exceeds a threshold, in
// first-in-first-out order (a queue kept across batches), and switches to global sweeps, which
// push every vertex at once in one pass over the in-lists (the Jacobi step on the residual, with
// c moved to the mean of the new r), when the pushes have read an eighth of the entries a sweep
// reads (scattered, they cost several times more per entry), when the queue runs dry, or as soon
// as the rate at which they have lowered the bound so far shows they would not reach the target
// within that eighth. A global sweep from a vector is one step of the normalised power
// iteration, so a series of them shrinks the bound at the rate the power iteration converges,
// the graph's mixing rate, well below d on graphs with a giant component: once the residual has
// spread, its positive and negative parts cancel. A push shrinks the spread by (1 - d) of what it
// moves, no more, until the residual of the batch has spread that far. On graphs where a
// neighbourhood of a few hops is most of the graph, a change that moves the exact vector by more
// than the tolerance therefore ends in sweeps whatever the batch size, and pushes pay only where
// the residual is concentrated and the excess over the budget small (single events at vertices
// of low rank). The queue is not kept through sweeps: one scan rebuilds it after a series of
// them. A sweep reads the in-lists through InListPass, which copies them into one array first
// when many hold pending changes.
//
// Complexity: O(batch log batch) to restore the invariant; each push O(deg); each global sweep
// O(n + m). Memory between batches: p and r (16 bytes per vertex), the out-degree (4) and a
// queue flag (1), and 4 bytes per queued vertex; a series of global sweeps holds 8 more bytes
// per vertex while it runs, and, over a graph with pending changes in many in-lists, their copy
// (4 bytes per stored entry and 8 per vertex).
//
// Every step runs in a fixed order, so the same batches from the same state give the same
// values, bit for bit.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "brivanta/analytics/in_list_pass.hpp"
#include "brivanta/analytics/protocol.hpp"
#include "brivanta/graph/graph_concepts.hpp"
#include "brivanta/graph/list_view.hpp"
#include "brivanta/graph/update_batch.hpp"

namespace brivanta {

template <AnalyticGraph Graph>
class BasicDynamicPageRank {
 public:
  static constexpr double default_damping = 0.85;
  static constexpr double default_tolerance = 1e-6;
  // Below this the rounding of a pass over a large graph can outgrow the budget.
  static constexpr double min_tolerance = 1e-10;

  // Throws std::invalid_argument unless 0 <= damping < 1 and min_tolerance <= tolerance <= 1.
  BasicDynamicPageRank(Graph& graph, double damping, double tolerance)
      : graph_(graph), damping_(damping), tolerance_(tolerance) {
    if (!(damping >= 0.0 && damping < 1.0)) {
      throw std::invalid_argument("damping must be at least 0 and below 1");
    }
    if (!(tolerance >= min_tolerance && tolerance <= 1.0)) {
      throw std::invalid_argument("tolerance must be between 1e-10 and 1");
    }
    recompute();
  }

  double damping() const { return damping_; }
  double tolerance() const { return tolerance_; }
  std::uint64_t last_pushed() const { return last_pushed_; }

  // The estimate, normalised to sum 1: one value per vertex of the graph as of the last apply or
  // full computation.
  std::vector<double> values() const {
    std::vector<double> out(p_.size());
    for (std::size_t i = 0; i < p_.size(); ++i) out[i] = p_[i] / sum_p_;
    return out;
  }

  // The k largest values as (vertex, value), largest first, ties by ascending id; all of them
  // when k is at least the vertex count.
  std::vector<std::pair<VertexId, double>> top(std::uint64_t k) const {
    std::vector<VertexId> ids(p_.size());
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<VertexId>(i);
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(k, ids.size()));
    const auto before = [&](VertexId a, VertexId b) { return p_[a] > p_[b] || (p_[a] == p_[b] && a < b); };
    std::partial_sort(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(count), ids.end(), before);
    std::vector<std::pair<VertexId, double>> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.emplace_back(ids[i], p_[ids[i]] / sum_p_);
    return out;
  }

  // The guaranteed L1 distance of values() from the exact vector of the graph as of the last
  // apply or full computation (see the header comment); 0 for a graph without vertices.
  double error_bound() const {
    if (p_.empty()) return 0.0;
    // S as summed may be off from sum(p) by sum_error(); values() divide by it, which moves
    // their total off 1 by as much.
    const double relative = sum_error();
    const double low = sum_p_ * (1.0 - relative);
    if (!(low > 0.0)) return std::numeric_limits<double>::infinity();
    return deviation() / ((1.0 - damping_) * low) + relative + kRoundoff;
  }

  // A full computation on the graph as it stands: global sweeps from the uniform vector until
  // the bound is half the tolerance, which leaves the batches after it room for their changes.
  void recompute() {
    const std::uint64_t n = graph_.vertex_count();
    in_step_.mark(graph_);
    last_pushed_ = 0;
    queue_.clear();
    queue_head_ = 0;
    queue_stale_ = false;
    queued_.assign(n, 0);
    p_.assign(n, n == 0 ? 0.0 : 1.0 / static_cast<double>(n));
    r_.assign(n, 0.0);
    degree_.assign(n, 0);
    beta_ = 0.0;
    centre_ = 0.0;
    if (n == 0) {
      sum_p_ = sum_r_ = spread_ = tally_ = 0.0;
      sum_steps_ = 0;
      return;
    }
    // beta makes r the change one power-iteration step would make: G x - x.
    double dangling_mass = 0.0;
    for_each_out_degree([&](VertexId i, std::uint64_t k) {
      if (k == 0) dangling_mass += p_[i];
    });

    const double count = static_cast<double>(n);
    beta_ = (1.0 - damping_) / count + damping_ * dangling_mass / count;
    refresh();
    settle(tolerance_ / 2.0, /*allow_pushes=*/false);
  }

  void apply(const UpdateBatch& batch) { run_batch(graph_, batch, *this); }

  // Reads, before the graph changes, whether each pair the batch names is an edge and the
  // out-degree of each tail, for the restoration in finish.
  void prepare(const UpdateBatch& batch) {
    plan_.clear();
    tails_.clear();
    if (batch.empty()) return;
    planned_in_step_ = in_step_.holds(graph_);
    if (!planned_in_step_) return;
    const bool undirected = !graph_.directed();
    plan_.reserve(batch.size() * (undirected ? 2 : 1));
    for (const EdgeUpdate& e : batch) {
      plan_.push_back({e.u, e.v, false});
      if (undirected && e.u != e.v) plan_.push_back({e.v, e.u, false});
    }
    std::sort(plan_.begin(), plan_.end(), [](const Pair& a, const Pair& b) {
      return a.tail < b.tail || (a.tail == b.tail && a.head < b.head);
    });
    plan_.erase(std::unique(plan_.begin(), plan_.end(),
                            [](const Pair& a, const Pair& b) { return a.tail == b.tail && a.head == b.head; }),
                plan_.end());
    for (Pair& pair : plan_) {
      pair.present = edge(pair.tail, pair.head);
      if (tails_.empty() || tails_.back().first != pair.tail) {
        tails_.emplace_back(pair.tail, degree_of(pair.tail));
      }
    }
  }

  // A failed change of the graph leaves it unknown which events took effect: the next
  // operation starts over.
  void abandon() noexcept {
    plan_ = {};
    tails_ = {};
    in_step_.drop();
  }

  void finish(const UpdateBatch& batch) {
    if (batch.empty()) {
      last_pushed_ = 0;
      return;
    }
    const std::vector<Pair> plan = std::exchange(plan_, {});
    const std::vector<std::pair<VertexId, std::uint64_t>> tails = std::exchange(tails_, {});
    // Changed behind this analytic's back (or a failed change): the invariant cannot be
    // restored from the batch alone.
    if (!planned_in_step_ || p_.empty() || !(sum_p_ > 0.0)) return recompute();
    last_pushed_ = 0;
    update_threshold();
    grow();
    restore(plan, tails);
    if (error_bound() > tolerance_) settle(tolerance_, /*allow_pushes=*/true);
    in_step_.mark(graph_);
  }

  // Checkpoints: everything a later answer depends on. The kept out-degrees are left out and
  // read again from the graph: while the analytic is in step they equal the graph's, and out of
  // step the next batch recomputes everything. The queue is kept from its head, in order, and
  // its flags follow from it. `in_step` says whether the analytic was in step with its graph
  // (the change counter's test); the restoring constructor computes nothing else, and the
  // caller has checked the state (sizes, finite numbers, queued ids below the size, each once).
  struct Saved {
    double damping = 0.0;
    double tolerance = 0.0;
    std::vector<double> p;
    std::vector<double> r;
    std::vector<VertexId> queue;
    double beta = 0.0;
    double centre = 0.0;
    double sum_p = 0.0;
    double sum_r = 0.0;
    double spread = 0.0;
    double tally = 0.0;
    std::uint64_t sum_steps = 0;
    double threshold = 0.0;
    std::uint64_t edge_entries = 0;
    std::uint64_t longest_in = 0;
    std::uint64_t last_pushed = 0;
    bool in_step = false;
  };
  Saved saved() const {
    return {damping_,
            tolerance_,
            p_,
            r_,
            std::vector<VertexId>(queue_.begin() + static_cast<std::ptrdiff_t>(queue_head_), queue_.end()),
            beta_,
            centre_,
            sum_p_,
            sum_r_,
            spread_,
            tally_,
            sum_steps_,
            threshold_,
            edge_entries_,
            longest_in_,
            last_pushed_,
            in_step_.holds(graph_)};
  }
  BasicDynamicPageRank(Graph& graph, Saved saved)
      : graph_(graph),
        damping_(saved.damping),
        tolerance_(saved.tolerance),
        p_(std::move(saved.p)),
        r_(std::move(saved.r)),
        beta_(saved.beta),
        centre_(saved.centre),
        sum_p_(saved.sum_p),
        sum_r_(saved.sum_r),
        spread_(saved.spread),
        tally_(saved.tally),
        sum_steps_(saved.sum_steps),
        threshold_(saved.threshold),
        edge_entries_(saved.edge_entries),
        longest_in_(saved.longest_in),
        last_pushed_(saved.last_pushed),
        in_step_(graph, saved.in_step),
        queue_(std::move(saved.queue)) {
    const std::uint64_t n = p_.size();
    degree_.assign(n, 0);
    for_each_out_degree([&](VertexId v, std::uint64_t k) {
      if (v < n) degree_[v] = static_cast<std::uint32_t>(k);
    });
    queued_.assign(n, 0);
    for (const VertexId v : queue_) queued_[v] = 1;
  }

 private:
  struct Pair {
    VertexId tail;
    VertexId head;
    bool present;
  };

  Graph& graph_;
  double damping_;
  double tolerance_;
  std::vector<double> p_;
  std::vector<double> r_;
  // Out-degrees as of the last apply or full computation (a vertex's out-degree is below 2^32,
  // as its ids are).
  std::vector<std::uint32_t> degree_;
  double beta_ = 0.0;
  double centre_ = 0.0;
  double sum_p_ = 0.0;   // S
  double sum_r_ = 0.0;   // T
  double spread_ = 0.0;  // sum |r - c|
  double tally_ = 0.0;   // magnitudes summed by the operations since the last refresh
  std::uint64_t sum_steps_ = 0;  // roundings S has been through since it was last summed
  double threshold_ = 0.0;
  std::uint64_t edge_entries_ = 0;  // edges, as the kept degrees count them
  std::uint64_t longest_in_ = 0;    // at least the longest in-list
  std::uint64_t last_pushed_ = 0;
  InStep in_step_;
  bool planned_in_step_ = false;  // between prepare and finish
  // Vertices whose |r - c| passed the threshold when they were last written, first in first
  // out; a flag per vertex says whether it is queued.
  std::vector<VertexId> queue_;
  std::size_t queue_head_ = 0;
  // r was rewritten whole since the queue was built: set by sweeps and refreshes, and cleared
  // before pushes and at the end of every settle, so it is never set between operations.
  bool queue_stale_ = false;
  std::vector<std::uint8_t> queued_;
  // Between prepare and finish: the distinct directed pairs of the batch, by tail then head,
  // each with whether it was an edge, and each distinct tail with its out-degree before.
  std::vector<Pair> plan_;
  std::vector<std::pair<VertexId, std::uint64_t>> tails_;

  static constexpr double kRoundoff = 0x1p-50;
  // Pushes may read up to this fraction of what a sweep reads.
  static constexpr double kPushShare = 8.0;

  double rounding() const { return tally_ * kRoundoff; }
  double sum_error() const { return static_cast<double>(sum_steps_) * kRoundoff; }

  double deviation() const {
    const double n = static_cast<double>(p_.size());
    return std::max(spread_, 0.0) + std::fabs(n * centre_ - sum_r_) + rounding();
  }

  bool edge(VertexId u, VertexId v) const {
    const std::uint64_t n = graph_.vertex_count();
    return u < n && v < n && graph_.has_edge(u, v);
  }

  std::uint64_t degree_of(VertexId u) const {
    return u < graph_.vertex_count() ? graph_.out_degree(u) : 0;
  }

  template <typename F>
  void for_each_out_degree(F&& f) const {
    if constexpr (ListPassGraph<Graph>) {
      graph_.for_each_degree(Direction::out, f);
    } else {
      const std::uint64_t n = graph_.vertex_count();
      for (std::uint64_t i = 0; i < n; ++i) {
        f(static_cast<VertexId>(i), graph_.out_degree(static_cast<VertexId>(i)));
      }
    }
  }

  // What a vertex may hold of r - c without being queued: a queue that runs dry leaves at most
  // a quarter of the budget in spread.
  void update_threshold() {
    threshold_ = tolerance_ * (1.0 - damping_) * sum_p_ / (4.0 * static_cast<double>(p_.size()));
  }

  // The allowance for rounding may take a sixteenth of the budget before r and the sums are
  // computed afresh.
  bool rounding_due() const {
    return rounding() > tolerance_ * (1.0 - damping_) * sum_p_ / 16.0 || sum_error() > tolerance_ / 16.0;
  }

  void enqueue(VertexId v) {
    if (queued_[v] != 0) return;
    queued_[v] = 1;
    queue_.push_back(v);
  }

  void add_residual(VertexId v, double amount) {
    const double before = std::fabs(r_[v] - centre_);
    r_[v] += amount;
    const double after = std::fabs(r_[v] - centre_);
    sum_r_ += amount;
    spread_ += after - before;
    // The write, the two differences with c and the two running sums each round once.
    tally_ += std::fabs(r_[v]) + std::fabs(centre_) + std::fabs(amount) + std::fabs(sum_r_) +
              std::max(spread_, 0.0);
    if (!queue_stale_ && after > threshold_) enqueue(v);
  }

  void set_estimate(VertexId v, double value) {
    sum_p_ += value - p_[v];
    sum_steps_ += 2;
    p_[v] = value;
    tally_ += 2.0 * std::fabs(value);
  }

  // New vertices: no estimate, and the residual beta that the invariant gives a vertex without
  // in-edges.
  void grow() {
    const std::uint64_t n = graph_.vertex_count();
    const std::uint64_t old = p_.size();
    if (n <= old) return;
    p_.resize(n, 0.0);
    r_.resize(n, 0.0);
    degree_.resize(n, 0);
    queued_.resize(n, 0);
    update_threshold();
    // Each new entry of r starts at 0, |0 - c| from the centre, before it takes beta.
    spread_ += static_cast<double>(n - old) * std::fabs(centre_);
    for (std::uint64_t v = old; v < n; ++v) add_residual(static_cast<VertexId>(v), beta_);
  }

  // The invariant after the batch's net changes of out-lists, one tail at a time.
  void restore(const std::vector<Pair>& plan, const std::vector<std::pair<VertexId, std::uint64_t>>& tails) {
    const double d = damping_;
    std::size_t i = 0;
    for (const auto& [u, before] : tails) {
      const std::size_t first = i;
      while (i < plan.size() && plan[i].tail == u) ++i;
      bool changed = false;
      for (std::size_t j = first; j < i; ++j) changed |= edge(u, plan[j].head) != plan[j].present;
      if (!changed) continue;
      const std::uint64_t after = graph_.out_degree(u);
      degree_[u] = static_cast<std::uint32_t>(after);
      // The share each kept out-neighbour had and keeps; with no out-edges before, the share
      // the gained ones get.
      const double share = p_[u] / static_cast<double>(before != 0 ? before : after);
      if (before != 0 && after != 0 && before != after) {
        const double old = p_[u];
        set_estimate(u, share * static_cast<double>(after));
        add_residual(u, old - p_[u]);
      }
      for (std::size_t j = first; j < i; ++j) {
        const bool now = edge(u, plan[j].head);
        if (now != plan[j].present) add_residual(plan[j].head, now ? d * share : -d * share);
      }
      edge_entries_ += after;
      edge_entries_ -= std::min(edge_entries_, before);
      // Each gained edge lengthens one in-list by one: the bound on the longest stays one.
      for (std::size_t j = first; j < i; ++j) {
        if (!plan[j].present && edge(u, plan[j].head)) ++longest_in_;
      }
    }
  }

  // Moves r(u) - c into p(u) and d (r(u) - c) / deg(u) into r of each out-neighbour.
  void push(VertexId u) {
    const double amount = r_[u] - centre_;
    ++last_pushed_;
    set_estimate(u, p_[u] + amount);
    add_residual(u, -amount);
    const std::uint32_t k = degree_[u];
    if (k == 0) return;
    const double each = damping_ * amount / static_cast<double>(k);
    graph_.for_each_out_neighbor(u, [&](VertexId w) { add_residual(w, each); });
  }

  // Pushes (when allowed) and global sweeps until the bound is at most `target`. Pushes reach
  // the vertices in scattered order, a sweep reads everything in order: the pushes stop, and
  // sweeps do the rest, when the queue runs dry, when they have read 1 / kPushShare of the
  // entries a sweep reads, or, past a first look, when the bound they have taken off so far,
  // extrapolated at the same rate, would not reach the target within that share (pushes only
  // slow down as the residual spreads, so the extrapolation is the most they can do).
  void settle(double target, bool allow_pushes) {
    const std::uint64_t n = p_.size();
    const double sweep_work = static_cast<double>(n + edge_entries_);
    const double push_budget = sweep_work / kPushShare;
    double work = 0.0;
    const double start = error_bound();
    double last_bound = std::numeric_limits<double>::infinity();
    int stalled = 0;
    std::optional<InListPass<Graph>> pass;  // made at the first sweep; the graph stays as it is
    std::vector<double> share;
    while (error_bound() > target) {
      if (rounding_due()) refresh();  // reads the same graph: the pass stays valid
      if (allow_pushes && work < push_budget) {
        if (queue_stale_) rebuild_queue();
        if (queue_head_ < queue_.size()) {
          // A batch of pushes between two looks at the bound.
          for (int i = 0; i < 64 && queue_head_ < queue_.size(); ++i) {
            const VertexId u = queue_[queue_head_++];
            queued_[u] = 0;
            if (std::fabs(r_[u] - centre_) > threshold_) {
              work += 1.0 + static_cast<double>(degree_[u]);
              push(u);
            }
          }
          if (queue_head_ == queue_.size()) {
            queue_.clear();
            queue_head_ = 0;
          }
          const double now = error_bound();
          const double gained = start - now;
          // Past a first look, pushes that would need more than the budget at their rate so far
          // give way to sweeps.
          if (work * 64.0 >= push_budget && !(gained > 0.0 && work * (now - target) <= gained * (push_budget - work))) {
            allow_pushes = false;
          }
          continue;
        }
      }
      allow_pushes = false;
      if (!pass) {
        pass.emplace(graph_, /*repeated=*/true);
        share.resize(n + 1);
      }
      global_sweep(*pass, share);
      // Every sweep shrinks the bound by at least the factor d but for rounding; should rounding
      // stop it, stop rather than spin.
      const double now = error_bound();
      stalled = now < last_bound * (1.0 - 1e-9) ? 0 : stalled + 1;
      if (stalled >= 3) break;
      last_bound = now;
    }
    // Between operations the queue holds every vertex past the threshold.
    if (queue_stale_) rebuild_queue();
  }

  // r(v) = base(v) + d * sum of source(w) / deg(w) over the in-neighbours w of v, for every v;
  // returns the rounding tally of the pass. A sum of k terms rounds by at most k units of the
  // sum of its terms' magnitudes; summed over all vertices, that is at most (the longest
  // in-list) * sum over w of deg(w) |share(w)| = (the longest in-list) * d * sum |source|.
  template <typename Base>
  double pull(const InListPass<Graph>& pass, const std::vector<double>& source, Base&& base) {
    const std::uint64_t n = p_.size();
    // One entry past the last vertex stays +0.0, for the pass.
    std::vector<double> share(n + 1);
    const double d = damping_;
    double magnitude = 0.0;
    for (std::uint64_t w = 0; w < n; ++w) {
      const std::uint32_t k = degree_[w];
      share[w] = k == 0 ? 0.0 : d * source[w] / static_cast<double>(k);
      if (k != 0) magnitude += std::fabs(source[w]);
    }
    pass.run(share.data(), [&](VertexId v, double acc) { r_[v] = base(v) + acc; });
    return static_cast<double>(longest_in_ + 2) * d * magnitude;
  }

  // Every vertex pushes a(v) = r(v) - c at once: p += a, then r = c + d A a, in one pass over
  // the vertices and one over the in-lists. The new r sums to n c + d * (the sum of a over the
  // vertices with out-edges) in exact arithmetic, so the centre moves there before the pass and
  // the spread is summed about it as r is written; whatever rounding puts between the centre
  // and the mean of r shows in |n c - T|, which the bound counts. `share` has n + 1 entries.
  void global_sweep(const InListPass<Graph>& pass, std::vector<double>& share) {
    const std::uint64_t n = p_.size();
    const double d = damping_;
    const double c = centre_;
    double s = 0.0;
    double tally = 0.0;
    double moved = 0.0;      // sum of a over the vertices with out-edges
    double magnitude = 0.0;  // sum of |a| over them
    for (std::uint64_t w = 0; w < n; ++w) {
      const double a = r_[w] - c;
      p_[w] += a;
      s += p_[w];
      tally += 2.0 * std::fabs(p_[w]);
      const std::uint32_t k = degree_[w];
      share[w] = k == 0 ? 0.0 : d * a / static_cast<double>(k);
      if (k != 0) {
        moved += a;
        magnitude += std::fabs(a);
      }
    }
    share[n] = 0.0;
    const double count = static_cast<double>(n);
    const double centre = c + d * moved / count;
    double t = 0.0;
    double spread = 0.0;
    double residual_magnitude = 0.0;
    pass.run(share.data(), [&](VertexId v, double acc) {
      const double x = c + acc;
      r_[v] = x;
      t += x;
      spread += std::fabs(x - centre);
      residual_magnitude += std::fabs(x);
    });
    tally += static_cast<double>(longest_in_ + 2) * d * magnitude + count * std::fabs(c);
    last_pushed_ += n;
    sum_p_ = s;
    sum_r_ = t;
    spread_ = spread;
    centre_ = centre;
    set_sums_fresh(tally, residual_magnitude);
  }

  // The degrees afresh, then r, S, T and spread from their definitions: r = beta - p + d A p.
  void refresh() {
    const std::uint64_t n = p_.size();
    degree_.resize(n);
    edge_entries_ = 0;
    for_each_out_degree([&](VertexId w, std::uint64_t k) {
      degree_[w] = static_cast<std::uint32_t>(k);
      edge_entries_ += k;
    });
    longest_in_ = 0;
    if constexpr (ListPassGraph<Graph>) {
      graph_.for_each_degree(Direction::in, [&](VertexId, std::uint64_t k) { longest_in_ = std::max(longest_in_, k); });
    } else {
      for (std::uint64_t v = 0; v < n; ++v) {
        std::uint64_t k = 0;
        graph_.for_each_in_neighbor(static_cast<VertexId>(v), [&](VertexId) { ++k; });
        longest_in_ = std::max(longest_in_, k);
      }
    }
    const InListPass<Graph> pass(graph_);
    double tally = pull(pass, p_, [&](VertexId v) { return beta_ - p_[v]; });
    for (std::uint64_t v = 0; v < n; ++v) tally += 2.0 * (std::fabs(beta_) + std::fabs(p_[v]));
    recount(tally);
  }

  // S and T summed afresh, the centre moved to the mean of r, and spread summed about it.
  void recount(double tally) {
    const std::uint64_t n = p_.size();
    double s = 0.0;
    double t = 0.0;
    double magnitude = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) {
      s += p_[i];
      t += r_[i];
      magnitude += std::fabs(r_[i]);
    }
    centre_ = t / static_cast<double>(n);
    double spread = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) spread += std::fabs(r_[i] - centre_);
    sum_p_ = s;
    sum_r_ = t;
    spread_ = spread;
    set_sums_fresh(tally, magnitude);
  }

  // After S, T and spread were summed afresh over p and r: the tally restarts from what the pass
  // that wrote p and r rounded (`tally`), plus the sums' own rounding (`magnitude` is sum |r|).
  // The queue is rebuilt from the new residual before the next pushes, or when the settling
  // ends: once per series of sweeps rather than once per sweep.
  void set_sums_fresh(double tally, double magnitude) {
    const double count = static_cast<double>(p_.size());
    sum_steps_ = p_.size();
    tally_ = tally + count * (2.0 * magnitude + std::max(spread_, 0.0) + count * std::fabs(centre_));
    update_threshold();
    queue_stale_ = true;
  }

  // The queue: every vertex now past the threshold, in ascending order.
  void rebuild_queue() {
    const std::uint64_t n = p_.size();
    queue_.clear();
    queue_head_ = 0;
    std::fill(queued_.begin(), queued_.end(), 0);
    queue_stale_ = false;
    for (std::uint64_t i = 0; i < n; ++i) {
      if (std::fabs(r_[i] - centre_) > threshold_) enqueue(static_cast<VertexId>(i));
    }
  }
};

}  // namespace brivanta
