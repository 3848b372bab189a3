// BasicIncrementalPageRank: the PageRank vector of a graph, kept current across batches by local
// Jacobi sweeps, with fallback to a full power iteration and validation against a fresh one.
//
// Needs of the graph (AnalyticGraph): vertex_count(), directed(), out_degree(u),
// for_each_out_neighbor(u, f), for_each_in_neighbor(v, f) and apply(batch). Values are pulled
// along in-lists; in an undirected graph those are the out-lists.
//
// Method. One iteration maps x to x'(v) = (1 - d)/n + d*D/n + d * sum of x(u)/deg(u) over the
// in-neighbours u of v, where D is the mass of the dangling vertices (out-degree 0), spread
// uniformly. A full computation iterates from the uniform vector until the largest change is at
// most the tolerance. A batch is repaired by sweeping only the vertices it can affect (the event
// endpoints and the tails' out-neighbours), then, sweep by sweep, the out-neighbours of every
// vertex whose value moved by more than the tolerance. The repair gives way to a full computation
// when a batch changes whether an endpoint is dangling (D and the fill of every vertex change),
// when a dangling vertex moves (same reason), or when the repair would reach a given share of the
// vertices.
//
// Encoding and reproducibility: values[i] is vertex i's value; after a full computation and after
// every non-empty apply it has one entry per vertex. Every sum runs in a fixed order (ascending
// vertex ids, in-neighbours in ascending order) and is never reassociated, so two full
// computations over the same graph agree bit for bit: validation relies on that. Between calls the
// analytic holds only the vector and the statistics of its last operation.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "brivanta/analytics/in_list_pass.hpp"
#include "brivanta/analytics/pagerank_validation.hpp"
#include "brivanta/analytics/protocol.hpp"
#include "brivanta/graph/graph_concepts.hpp"
#include "brivanta/graph/list_view.hpp"
#include "brivanta/graph/update_batch.hpp"

namespace brivanta {

// One full power-iteration run.
struct PageRankResult {
  std::vector<double> values;
  std::uint64_t iterations = 0;
  double residual_l1 = 0.0;
  double residual_linf = 0.0;
  bool converged = false;
};

template <AnalyticGraph Graph>
class BasicIncrementalPageRank {
 public:
  // Every fallback runs with these, whatever the caller asked of the repair.
  static constexpr std::uint64_t fallback_max_iterations = 200;
  static constexpr double fallback_tol = 1e-12;
  // What apply takes when the caller names nothing else.
  static constexpr std::uint64_t default_local_iterations = 24;
  static constexpr double default_tol = 1e-9;
  static constexpr double default_full_fallback_fraction = 0.6;
  // How many frontier vertices ahead a sweep asks for the shares that a pull will read.
  static constexpr std::size_t kPullAhead = 4;
  // How many frontier vertices a sweep pulls before it spreads their movers and looks at the
  // count of repaired vertices.
  static constexpr std::size_t kSweepChunk = 1024;

  BasicIncrementalPageRank(Graph& graph, double damping) : graph_(graph), damping_(damping) {
    recompute(fallback_max_iterations, fallback_tol);
  }

  std::vector<double> values() const { return values_; }
  std::uint64_t last_repaired_vertices() const { return last_repaired_vertices_; }
  std::uint64_t last_repair_iterations() const { return last_repair_iterations_; }
  double last_residual_l1() const { return last_residual_l1_; }
  double last_residual_linf() const { return last_residual_linf_; }
  bool last_full_recompute_converged() const { return last_full_recompute_converged_; }

  // Power iteration from the uniform vector; reads the graph and changes nothing.
  //
  // Each iteration first divides every value by its out-degree once, then overwrites x in place
  // in ascending order: x(j) is read after the shares are taken only for j's own residual term,
  // so this is the same computation, term for term and in the same order, as building a separate
  // next vector, with n divisions instead of one per edge.
  PageRankResult compute_full(std::uint64_t max_iterations, double tol) const {
    std::vector<double> degree;
    std::vector<VertexId> dangling_vertices;
    return run_full(max_iterations, tol, degree, dangling_vertices);
  }

  // The degrees the computation read are those of the graph as it stands, so they are kept for
  // the next repair with the shares of the new values: a batch that follows a full computation
  // then pays no pass over the whole graph before its repair.
  void recompute(std::uint64_t max_iterations, double tol) {
    degrees_.drop();
    PageRankResult r = run_full(max_iterations, tol, degree_, dangling_vertices_);
    values_ = std::move(r.values);
    refresh_shares();
    degrees_.mark(graph_);
    last_repaired_vertices_ = graph_.vertex_count();
    last_repair_iterations_ = r.iterations;
    last_residual_l1_ = r.residual_l1;
    last_residual_linf_ = r.residual_linf;
    last_full_recompute_converged_ = r.converged;
  }

  void apply(const UpdateBatch& batch, std::uint64_t local_iterations = default_local_iterations,
             double tol = default_tol,
             double full_fallback_fraction = default_full_fallback_fraction) {
    WithArguments self{*this, local_iterations, tol, full_fallback_fraction};
    run_batch(graph_, batch, self);
  }

  // apply in its three phases, for a caller that changes the graph itself (once for several
  // analytics): prepare reads the graph before the batch, the caller then applies the batch,
  // and finish repairs; abandon replaces finish when the graph's change failed. prepare
  // records which endpoints were dangling before the batch.
  void prepare(const UpdateBatch& batch) {
    dangling_before_.clear();
    if (batch.empty()) return;
    degrees_in_step_ = degrees_.holds(graph_);
    dangling_before_ = record_dangling(batch);
  }

  void abandon() noexcept {
    dangling_before_ = {};
    degrees_.drop();
  }

  // A caller that names nothing else (a stream) repairs with apply's defaults.
  void finish(const UpdateBatch& batch, std::uint64_t local_iterations = default_local_iterations,
              double tol = default_tol,
              double full_fallback_fraction = default_full_fallback_fraction) {
    if (batch.empty()) {
      last_repaired_vertices_ = 0;
      last_repair_iterations_ = 0;
      last_residual_l1_ = 0.0;
      last_residual_linf_ = 0.0;
      return;
    }
    // The records are dropped with this call, as a batch's working memory is.
    const std::vector<DanglingRecord> before = std::exchange(dangling_before_, {});
    const std::uint64_t n = graph_.vertex_count();
    // Whatever happens below, the kept degrees serve a later batch only if this one keeps them.
    const bool degrees_in_step = degrees_in_step_;
    degrees_.drop();
    // New vertices start from the uniform value of the grown graph; nothing is rescaled.
    if (values_.size() < n) values_.resize(n, 1.0 / static_cast<double>(n));
    if (dangling_changed(before)) return fall_back();

    Flags seeds(n, 0);
    const std::uint64_t limit = threshold(n, full_fallback_fraction);
    const std::uint64_t seeded = seed(batch, seeds, limit);
    if (seeded >= limit) return fall_back();
    if (local_iterations != 0) {
      if (degrees_in_step) {
        update_degrees(batch);
      } else {
        load_degrees();
      }
    }
    repair(std::move(seeds), seeded, limit, local_iterations, tol);
    // The degrees read above are kept for the next batch (a fallback has kept its own); a repair
    // that ran no sweep read none of them.
    if (local_iterations != 0) degrees_.mark(graph_);
  }

  PageRankValidation validate_against_full(std::uint64_t reference_max_iterations,
                                           double reference_tol, double l1_tolerance,
                                           double linf_tolerance) const {
    const PageRankResult ref = compute_full(reference_max_iterations, reference_tol);
    PageRankValidation r;
    r.reference_iterations = ref.iterations;
    r.reference_residual_l1 = ref.residual_l1;
    r.reference_residual_linf = ref.residual_linf;
    r.reference_converged = ref.converged;
    r.local_residual_l1 = last_residual_l1_;
    r.local_residual_linf = last_residual_linf_;
    const std::size_t k = std::min(values_.size(), ref.values.size());
    for (std::size_t i = 0; i < k; ++i) {
      const double e = std::fabs(values_[i] - ref.values[i]);
      r.l1_error += e;
      if (e > r.linf_error) r.linf_error = e;
    }
    // A vector of the wrong length (the graph grew behind the analytic's back) is as far off as
    // it can be, whatever its common prefix says.
    if (values_.size() != ref.values.size()) {
      r.l1_error = std::numeric_limits<double>::infinity();
      r.linf_error = std::numeric_limits<double>::infinity();
    }
    r.within_tolerance =
        r.reference_converged && r.l1_error <= l1_tolerance && r.linf_error <= linf_tolerance;
    return r;
  }

  PageRankValidation apply_validated(const UpdateBatch& batch, std::uint64_t local_iterations,
                                     double local_tol, double full_fallback_fraction,
                                     std::uint64_t reference_max_iterations, double reference_tol,
                                     double l1_tolerance, double linf_tolerance) {
    apply(batch, local_iterations, local_tol, full_fallback_fraction);
    PageRankValidation r =
        validate_against_full(reference_max_iterations, reference_tol, l1_tolerance, linf_tolerance);
    if (r.within_tolerance) return r;
    // The computation is deterministic, so this reproduces the reference vector exactly.
    recompute(reference_max_iterations, reference_tol);
    r.fallback_applied = true;
    return r;
  }

  // Checkpoints: the vector and the statistics of the last operation. The kept degrees are
  // left out and read again from the graph by the next repair, with the same numbers.
  struct Saved {
    double damping = 0.0;
    std::vector<double> values;
    std::uint64_t last_repaired_vertices = 0;
    std::uint64_t last_repair_iterations = 0;
    double last_residual_l1 = 0.0;
    double last_residual_linf = 0.0;
    bool last_full_recompute_converged = false;
  };
  Saved saved() const {
    return {damping_,          values_,           last_repaired_vertices_, last_repair_iterations_,
            last_residual_l1_, last_residual_linf_, last_full_recompute_converged_};
  }
  BasicIncrementalPageRank(Graph& graph, Saved saved)
      : graph_(graph),
        damping_(saved.damping),
        values_(std::move(saved.values)),
        last_repaired_vertices_(saved.last_repaired_vertices),
        last_repair_iterations_(saved.last_repair_iterations),
        last_residual_l1_(saved.last_residual_l1),
        last_residual_linf_(saved.last_residual_linf),
        last_full_recompute_converged_(saved.last_full_recompute_converged) {}

 private:
  using Flags = std::vector<std::uint8_t>;

  // This analytic with the repair arguments of one apply, as run_batch takes it.
  struct WithArguments {
    BasicIncrementalPageRank& self;
    std::uint64_t local_iterations;
    double tol;
    double full_fallback_fraction;

    void prepare(const UpdateBatch& batch) { self.prepare(batch); }
    void finish(const UpdateBatch& batch) {
      self.finish(batch, local_iterations, tol, full_fallback_fraction);
    }
    void abandon() noexcept { self.abandon(); }
  };

  struct DanglingRecord {
    VertexId vertex;
    bool dangling;
  };

  Graph& graph_;
  double damping_;
  std::vector<double> values_;
  std::uint64_t last_repaired_vertices_ = 0;
  std::uint64_t last_repair_iterations_ = 0;
  double last_residual_l1_ = 0.0;
  double last_residual_linf_ = 0.0;
  bool last_full_recompute_converged_ = false;
  // Between prepare and finish: the batch's endpoints and whether each was dangling before it.
  std::vector<DanglingRecord> dangling_before_;

  // What a repair reads of every vertex, kept from one repair to the next instead of a pass over
  // the whole graph per batch: out-degrees as doubles (0.0 for a dangling vertex), the dangling
  // vertices in ascending order, and each vertex's share, value / out-degree (value / 1.0 when
  // dangling, a share never read). They are kept while every change of the graph comes through
  // this object's batches, as the graph's change counter tells, and the values change only by
  // its repairs: a batch then changes the degrees of its endpoints alone, and a repaired batch
  // moves no vertex into or out of the dangling set (that falls back), only adds the new,
  // edgeless vertices of a growth. Otherwise they are read again from the graph, with the same
  // numbers either way.
  InStep degrees_;
  bool degrees_in_step_ = false;  // between prepare and finish
  std::vector<double> degree_;
  std::vector<VertexId> dangling_vertices_;
  std::vector<double> share_;

  static double share_of(double value, double degree) {
    return value / (degree + static_cast<double>(degree == 0.0));
  }

  // compute_full, leaving in `degree` the out-degree of every vertex as a double (0.0 when
  // dangling) and in `dangling_vertices` the dangling vertices in ascending order.
  PageRankResult run_full(std::uint64_t max_iterations, double tol, std::vector<double>& degree,
                          std::vector<VertexId>& dangling_vertices) const {
    PageRankResult result;
    const std::uint64_t n = graph_.vertex_count();
    read_degrees(degree, dangling_vertices);
    if (n == 0) {
      result.converged = true;
      return result;
    }
    const double count = static_cast<double>(n);
    std::vector<double> x(n, 1.0 / count);
    // One share past the last vertex stays +0.0, for the pass.
    std::vector<double> share(n + 1);
    const double d = damping_;
    const double base = (1.0 - d) / count;
    // A graph that many batches changed since its last compaction holds pending changes in many
    // in-lists: the iterations then read one copy of them instead of merging each again.
    const InListPass<Graph> pass(graph_, /*repeated=*/max_iterations > 2);

    while (result.iterations < max_iterations) {
      double dangling_mass = 0.0;
      for (const VertexId i : dangling_vertices) dangling_mass += x[i];
      const double fill = (dangling_mass * d) / count + base;
      for (std::uint64_t i = 0; i < n; ++i) share[i] = share_of(x[i], degree[i]);
      double l1 = 0.0;
      double linf = 0.0;
      pass.run(share.data(), [&](VertexId j, double acc) {
        const double next = acc * d + fill;
        const double change = std::fabs(next - x[j]);
        l1 += change;
        if (change > linf) linf = change;  // a NaN change never replaces the maximum
        x[j] = next;
      });
      result.residual_l1 = l1;
      result.residual_linf = linf;
      ++result.iterations;
      // The running maximum skips NaN terms, so a vector that went NaN (or infinite: its change
      // is then infinite or NaN) can show an L-infinity change of 0. Such a vector is never
      // converged. Every term of l1 is a change, so a finite l1 proves every value finite; the
      // vector itself is scanned only when l1 is not finite (which finite values can also give,
      // by overflow of the sum).
      if (linf <= tol && (std::isfinite(l1) || all_finite(x))) {
        result.converged = true;
        break;
      }
    }
    result.values = std::move(x);
    return result;
  }

  void read_degrees(std::vector<double>& degree, std::vector<VertexId>& dangling_vertices) const {
    degree.resize(graph_.vertex_count());
    dangling_vertices.clear();
    for_each_out_degree([&](VertexId i, std::uint64_t k) {
      if (k == 0) dangling_vertices.push_back(i);
      degree[i] = static_cast<double>(k);
    });
  }

  void load_degrees() {
    read_degrees(degree_, dangling_vertices_);
    refresh_shares();
  }

  // Every vertex's share from the kept degrees. In a loop of its own, without a branch, the
  // divisions run two to an instruction.
  void refresh_shares() {
    const std::uint64_t n = degree_.size();
    share_.resize(n);
    const double* value = values_.data();
    const double* degree = degree_.data();
    double* share = share_.data();
    for (std::uint64_t i = 0; i < n; ++i) share[i] = share_of(value[i], degree[i]);
  }

  void update_degrees(const UpdateBatch& batch) {
    const std::uint64_t n = graph_.vertex_count();
    for (std::uint64_t i = degree_.size(); i < n; ++i) {
      degree_.push_back(0.0);
      dangling_vertices_.push_back(static_cast<VertexId>(i));
      share_.push_back(share_of(values_[i], 0.0));
    }
    const bool undirected = !graph_.directed();
    auto refresh = [&](VertexId x) {
      const auto k = static_cast<double>(graph_.out_degree(x));
      degree_[x] = k;
      share_[x] = share_of(values_[x], k);
    };
    for (const EdgeUpdate& e : batch) {
      refresh(e.u);
      if (undirected) refresh(e.v);
    }
  }

  static bool all_finite(const std::vector<double>& x) {
    return std::all_of(x.begin(), x.end(), [](double value) { return std::isfinite(value); });
  }

  // Calls f(i, out_degree(i)) for every vertex i in ascending order.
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

  // A vertex beyond the graph has no out-edges yet.
  bool dangling(VertexId x) const { return x >= graph_.vertex_count() || graph_.out_degree(x) == 0; }

  void fall_back() { recompute(fallback_max_iterations, fallback_tol); }

  // Only an event's tail can gain or lose out-edges in a directed graph; both ends can in an
  // undirected one.
  std::vector<DanglingRecord> record_dangling(const UpdateBatch& batch) const {
    const bool undirected = !graph_.directed();
    std::vector<DanglingRecord> records;
    records.reserve(batch.size() * (undirected ? 2 : 1));
    for (const EdgeUpdate& e : batch) {
      records.push_back({e.u, dangling(e.u)});
      if (undirected && e.v != e.u) records.push_back({e.v, dangling(e.v)});
    }
    return records;
  }

  bool dangling_changed(const std::vector<DanglingRecord>& before) const {
    for (const DanglingRecord& r : before) {
      if (dangling(r.vertex) != r.dangling) return true;
    }
    return false;
  }

  // Marks what the batch can change directly: both endpoints (the head gains or loses a share)
  // and every current out-neighbour of a tail (the tail's share per neighbour changed). Returns
  // the number of distinct vertices marked, or, once that reaches `limit`, a number at least
  // `limit`: the count only grows, so the batch falls back whatever the rest would mark.
  std::uint64_t seed(const UpdateBatch& batch, Flags& seeds, std::uint64_t limit) const {
    const std::uint64_t n = seeds.size();
    std::uint64_t count = 0;
    auto mark = [&](VertexId x) {
      if (x < n && seeds[x] == 0) {
        seeds[x] = 1;
        ++count;
      }
    };
    const bool undirected = !graph_.directed();
    for (const EdgeUpdate& e : batch) {
      if (count >= limit) break;
      mark(e.u);
      mark(e.v);
      graph_.for_each_out_neighbor(e.u, mark);
      if (undirected) graph_.for_each_out_neighbor(e.v, mark);
    }
    return count;
  }

  // max(n * fraction, 1) truncated, so at least 1; a NaN product counts as 1 and a product
  // beyond the 64-bit range saturates rather than overflowing the conversion.
  static std::uint64_t threshold(std::uint64_t n, double fraction) {
    const double product = static_cast<double>(n) * fraction;
    if (!(product >= 1.0)) return 1;
    if (product >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(product);
  }

  // Jacobi sweeps from the seeds. A vertex is recomputed from the values before the sweep; when
  // it moves by more than `tol` its out-neighbours join the next frontier. The repair stops when
  // no vertex moved enough, at the sweep cap (the remaining frontier is dropped), or by falling
  // back when it reaches `limit` vertices or moves a dangling vertex.
  //
  // Every fallback is the same full computation, so a repair may stop at the first moment its
  // fallback is certain: a sweep settles its dangling vertices before the rest, and spreads the
  // movers chunk by chunk so that reaching the limit ends it at once.
  //
  // The degrees kept between repairs (see degree_) list the dangling vertices (for the fill) and
  // give each vertex its share, value / out-degree, the very quotient a pull would compute. A
  // pull then costs one load per in-neighbour, with no degree lookup and no division; a dangling
  // vertex is never an in-neighbour, so its share is never read.
  // A sweep keeps its new values aside and writes them, with their shares, after the last
  // frontier vertex, which is the Jacobi step without copying the whole vector; collecting the
  // frontier clears its flags, so the spent frontier comes back empty for reuse. The pulls run
  // as a pipeline over the frontier (pull_pipelined), so that the scattered reads of one vertex
  // do not wait on memory one after the other, and the out-lists of the movers are asked for
  // ahead in the same way. The dangling mass is summed again only after a sweep that changed a
  // dangling value. Results are the same, bit for bit, as recomputing every term in place.
  void repair(Flags frontier, std::uint64_t seeded, std::uint64_t limit,
              std::uint64_t local_iterations, double tol) {
    const std::uint64_t n = frontier.size();
    Flags repaired = frontier;
    std::uint64_t repaired_count = seeded;
    std::uint64_t pending = seeded;
    last_repair_iterations_ = 0;
    last_residual_l1_ = 0.0;
    last_residual_linf_ = 0.0;
    last_full_recompute_converged_ = false;

    if (local_iterations != 0) {
      // Degrees as doubles: the divisor of each share, and 0.0 marks a dangling vertex. A
      // dangling vertex's share is never read (it is nobody's in-neighbour), so it divides by
      // 1.0 (its degree plus one exactly when the degree is 0).
      const std::vector<double>& degree = degree_;
      const std::vector<VertexId>& dangling_vertices = dangling_vertices_;
      std::vector<double>& share = share_;
      const double d = damping_;
      const double count = static_cast<double>(n);
      const double base = (1.0 - d) / count;
      Flags next_frontier(n, 0);
      std::vector<std::pair<VertexId, double>> updates;
      // The frontier of a sweep as a list; take_flagged writes every entry it reads before it.
      const std::unique_ptr<VertexId[]> visit_storage =
          std::make_unique_for_overwrite<VertexId[]>(n);
      std::vector<VertexId> movers;  // frontier vertices that moved by more than tol
      bool dangling_moved = true;  // the mass is summed before the first sweep
      double fill = 0.0;
      while (pending > 0) {
        ++last_repair_iterations_;
        pending = 0;
        double l1 = 0.0;
        double linf = 0.0;
        if (dangling_moved) {
          double dangling_mass = 0.0;
          for (const VertexId i : dangling_vertices) dangling_mass += values_[i];
          fill = (dangling_mass * d) / count + base;
          dangling_moved = false;
        }
        updates.clear();
        const std::span<const VertexId> visit(visit_storage.get(),
                                              take_flagged(frontier, visit_storage.get()));
        // A dangling vertex that moves by more than tol sends the repair to a full computation
        // (its mass reaches every vertex through the fill), whatever the rest of the sweep does;
        // so the dangling vertices of the frontier are settled first, alone, and a sweep that
        // moves one goes to the full computation without pulling the others. They are pulled
        // again in their turn below, to the same sums, when none moved.
        for (const VertexId v : visit) {
          if (degree[v] == 0.0 && std::fabs(pull(v, share.data()) * d + fill - values_[v]) > tol) {
            return fall_back();
          }
        }
        // Recomputes v from the sum of its in-neighbours' shares.
        auto settle = [&](VertexId v, double acc) {
          const double value = acc * d + fill;
          const double change = std::fabs(value - values_[v]);
          updates.emplace_back(v, value);
          l1 += change;
          if (change > linf) linf = change;
          if (change > tol) movers.push_back(v);
        };
        auto join_next = [&](VertexId w) {
          if (w >= n || next_frontier[w] != 0) return;
          next_frontier[w] = 1;
          if (repaired[w] == 0) {
            repaired[w] = 1;
            ++repaired_count;
          }
          ++pending;
        };
        // The frontier goes in chunks, each pulled and then spread: flags and counts do not
        // depend on the order in which the movers' out-neighbours join, and the count of
        // repaired vertices only grows, so once it reaches the limit the sweep is bound to end in
        // a full computation and the rest of it is not run.
        for (std::size_t lo = 0; lo < visit.size(); lo += kSweepChunk) {
          const std::span<const VertexId> chunk =
              visit.subspan(lo, std::min(kSweepChunk, visit.size() - lo));
          if constexpr (ListPassGraph<Graph>) {
            pull_pipelined(chunk, share.data(), settle);
            spread_layered(movers, next_frontier, repaired, join_next);
          } else {
            for (std::size_t i = 0; i < chunk.size(); ++i) {
              if (i + kPullAhead < chunk.size()) {
                graph_.for_each_in_neighbor(
                    chunk[i + kPullAhead], [&](VertexId w) { __builtin_prefetch(share.data() + w); });
              }
              settle(chunk[i], pull(chunk[i], share.data()));
            }
            for (const VertexId v : movers) graph_.for_each_out_neighbor(v, join_next);
          }
          movers.clear();
          if (repaired_count >= limit) return fall_back();
        }

        for (const auto& [v, value] : updates) {
          values_[v] = value;
          share[v] = share_of(value, degree[v]);
          if (degree[v] == 0.0) dangling_moved = true;
        }
        frontier.swap(next_frontier);
        last_residual_l1_ = l1;
        last_residual_linf_ = linf;
        if (repaired_count >= limit) return fall_back();
        if (last_repair_iterations_ == local_iterations) break;
      }
    }
    last_repaired_vertices_ = repaired_count;
  }

  // The sum of the shares of v's in-neighbours, in ascending order.
  double pull(VertexId v, const double* share) const {
    double acc = 0.0;
    graph_.for_each_in_neighbor(v, [&](VertexId w) { acc += share[w]; });
    return acc;
  }

  // The pulls of a sweep over a graph whose lists are read directly, as a pipeline: kMetaAhead
  // frontier vertices ahead, the slot and offsets that locate a vertex's in-list are asked for;
  // kLookAhead ahead, the list is located (its lookups now hit) and its first and last lines
  // asked for; kShareAhead ahead, the list is walked to ask for the shares it names and for the
  // vertex's own value. Each vertex is then summed and settled in frontier order, exactly as the
  // plain loop does.
  static constexpr std::size_t kMetaAhead = 12;
  static constexpr std::size_t kLookAhead = 6;
  static constexpr std::size_t kShareAhead = 3;

  template <typename Settle>
  void pull_pipelined(std::span<const VertexId> visit, const double* share, Settle& settle) const {
    static_assert(kShareAhead < kLookAhead && kLookAhead < kRing);
    ListRing ring;
    const std::size_t m = visit.size();
    auto meta = [&](std::size_t k) {
      graph_.prefetch_list(Direction::in, visit[k]);
    };
    auto look = [&](std::size_t k) { look_up(ring, Direction::in, visit, k); };
    auto shares = [&](std::size_t k) {
      for (const VertexId w : ring[k % kRing].frozen()) __builtin_prefetch(share + w);
      __builtin_prefetch(values_.data() + visit[k]);
    };
    for (std::size_t k = 0; k < std::min(m, kMetaAhead); ++k) meta(k);
    for (std::size_t k = 0; k < std::min(m, kLookAhead); ++k) look(k);
    for (std::size_t k = 0; k < std::min(m, kShareAhead); ++k) shares(k);
    for (std::size_t i = 0; i < m; ++i) {
      if (i + kMetaAhead < m) meta(i + kMetaAhead);
      if (i + kLookAhead < m) look(i + kLookAhead);
      if (i + kShareAhead < m) shares(i + kShareAhead);
      double acc = 0.0;
      ring[i % kRing].for_each([&](VertexId w) { acc += share[w]; });
      settle(visit[i], acc);
    }
  }

  // A ring of lists looked up ahead of their use: the in-lists of the frontier about to be
  // pulled (above), or the out-lists of the movers about to be spread. For the spread, a list is
  // looked up kListAhead movers ahead and its first and last lines asked for, and kFlagsAhead
  // ahead the flags it names are asked for, so that neither the lists nor the scattered flags
  // are waited for one after the other.
  static constexpr std::size_t kListAhead = 8;
  static constexpr std::size_t kFlagsAhead = 4;
  static constexpr std::size_t kRing = 16;
  using ListRing = std::array<ListView, kRing>;

  void look_up(ListRing& ring, Direction d, std::span<const VertexId> ids, std::size_t k) const {
    ListView& l = ring[k % kRing];
    l = graph_.list(d, ids[k]);
    l.prefetch();
  }

  // Hands every out-neighbour of every mover to `join`.
  template <typename Join>
  void spread_layered(const std::vector<VertexId>& movers, const Flags& next_frontier,
                      const Flags& repaired, Join& join) const {
    ListRing ring;
    const std::size_t m = movers.size();
    for (std::size_t k = 0; k < std::min(m, kListAhead); ++k) {
      look_up(ring, Direction::out, movers, k);
    }
    for (std::size_t i = 0; i < m; ++i) {
      if (i + kListAhead < m) look_up(ring, Direction::out, movers, i + kListAhead);
      if (i + kFlagsAhead < m) {
        for (const VertexId w : ring[(i + kFlagsAhead) % kRing].frozen()) {
          __builtin_prefetch(next_frontier.data() + w);
          __builtin_prefetch(repaired.data() + w);
        }
      }
      ring[i % kRing].for_each(join);
    }
  }

  // Writes the ids of the set flags to `ids` in ascending order, clears the flags and returns
  // how many there were; `ids` has room for one entry per flag. Within a block of
  // flags that holds any set one, every id is written and the count advances by the flag (0 or
  // 1), so a frontier of scattered vertices costs no branch per flag, which would be mispredicted
  // about as often as not; a block without set flags is skipped whole.
  static constexpr std::size_t kFlagBlock = 64;

  static std::size_t take_flagged(Flags& flags, VertexId* ids) {
    const std::size_t n = flags.size();
    std::uint8_t* f = flags.data();
    std::size_t count = 0;
    std::size_t i = 0;
    for (; i + kFlagBlock <= n; i += kFlagBlock) {
      std::uint64_t any = 0;
      for (std::size_t w = 0; w < kFlagBlock; w += sizeof any) {
        std::uint64_t word;
        std::memcpy(&word, f + i + w, sizeof word);
        any |= word;
      }
      if (any == 0) continue;
      for (std::size_t b = 0; b < kFlagBlock; ++b) {
        ids[count] = static_cast<VertexId>(i + b);
        count += f[i + b];
      }
      std::memset(f + i, 0, kFlagBlock);
    }
    for (; i < n; ++i) {
      ids[count] = static_cast<VertexId>(i);
      count += f[i];
      f[i] = 0;
    }
    return count;
  }
};

}  // namespace brivanta
