"""PageRank at the batch sizes users send: brivanta_stream.DynamicPageRank and the core
IncrementalPageRank against full computations, igraph and NetworKit.

Two graphs of 100,000 vertices and about 1,000,000 edges, each generated from a seed: uniform
random undirected edges, and R-MAT directed edges (skewed degrees; many vertices without
out-edges, which come and go with the batches). Each row is a stream of mixed batches (half
insertions of random pairs, half removals of present edges) of one size, 1, 100, 1,000 or 10,000
events, fed back to back as a user feeds them:

* core apply: IncrementalPageRank.apply(batch) with its defaults, which include changing the
  graph (its own graph, kept in step).
* dynamic apply: DynamicPageRank.apply(batch) (tolerance 1e-6), likewise on a graph of its own.
* dynamic recompute: DynamicPageRank.recompute(), a full computation to the same guaranteed
  L1 bound, on the graph the row left.
* core change + recompute: the batch applied to a third graph kept in step, then
  IncrementalPageRank.recompute() on it (stop at a largest change of 1e-12), timed right after
  the core apply of the same batch, so that both meet the graph in the same state (pending
  changes included).
* power iteration, told when (oracle): a plain power iteration (SciPy CSR, the dangling mass
  spread) from the uniform vector, run for exactly the iterations that first bring its L1
  distance to the reference within the tolerance (counted beforehand, untimed). It is told when
  to stop, so it is the least a power iteration spends for that accuracy, with no test of its
  own: a bound no real run meets.
* power iteration, certified stop: the same iteration stopping by its own certificate for the
  tolerance, an L1 change of at most tol (1 - d) / d (G contracts zero-sum vectors by d in L1,
  so the distance to the exact vector is at most d / (1 - d) times the last change): what a
  user who needs the guarantee runs, and the like-for-like baseline of DynamicPageRank.
* power iteration, L1 change < tol: the common stopping rule, which certifies nothing (the
  notes give the error it ended with).
* igraph (PRPACK) and NetworKit (tol 1e-12, sinks spread, one thread), from scratch.

After every batch the dynamic vector is checked against a reference (power iteration to an L1
change of 1e-13): the error must be within error_bound, and error_bound within the tolerance.
The apply rows (and core change + recompute) are medians over the second half of a row (the
steady state); the other full computations are medians of three runs on the graph the row left.
Ratios are against the dynamic apply. The notes give the errors, the core's fallbacks, the
iterations of each power iteration, and memory per vertex.

    python bench/bench_dynamic_pagerank.py            # full run, several minutes
    python bench/bench_dynamic_pagerank.py --quick    # a smaller graph, seconds
    python bench/bench_dynamic_pagerank.py --cpu      # CPU time of the thread, not wall time
"""

from __future__ import annotations

import argparse
import os
import sys

import numpy as np
import scipy.sparse as sp

import brivanta
import brivanta_stream

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_one_graph import rmat_pairs  # noqa: E402
from harness import EdgeSet, Report, Timer, median, to_batch  # noqa: E402

try:
    import igraph
except ImportError:  # pragma: no cover - the table then shows n/a
    igraph = None
try:
    import networkit as nk

    nk.engineering.setNumberOfThreads(1)
except ImportError:  # pragma: no cover
    nk = None

DYNAMIC = "dynamic apply"
CORE_FULL = "core change + recompute"
ORACLE = "power iteration, told when (oracle)"
CERTIFIED = "power iteration, certified stop"
COMMON = "power iteration, L1 change < tol"
TOLERANCE = 1e-6
DAMPING = 0.85
# Targets: dynamic apply against the same-accuracy power iteration, by batch size.
TARGETS = {1: 1000.0, 100: 100.0, 1000: 5.0, 10_000: 1.0}


def make_edges(kind, n, m, rng):
    edges = EdgeSet(n, directed=kind == "rmat")
    if kind != "rmat":
        return edges.fill(m, rng)
    scale = max(1, (n - 1).bit_length())

    def rmat(count, rng):
        u, v = rmat_pairs(scale, count, rng)
        relabel = rng.permutation(1 << scale) % n
        return relabel[u], relabel[v]

    return edges.fill(m, rng, rmat)


class Engines:
    def __init__(self, kind, n, edges):
        self.kind = kind
        self.n = n
        self.edges = edges
        self.directed = edges.directed
        self.core_graph = self.edges.graph()
        self.core = brivanta.IncrementalPageRank(self.core_graph)
        # The core's own full computation, on a graph of its own that takes each batch too.
        self.full_graph = self.edges.graph()
        self.full = brivanta.IncrementalPageRank(self.full_graph)
        self.dynamic_graph = self.edges.graph()
        self.dynamic = brivanta_stream.DynamicPageRank(self.dynamic_graph, DAMPING, TOLERANCE)

    def mixed(self, rng, k):
        events = []
        for _ in range(k):
            if rng.random() < 0.5 and len(self.edges):
                u, v = self.edges.pick(rng)
                self.edges.discard(u, v)
                events.append(("remove", u, v))
            else:
                u = v = 0
                while u == v:
                    u, v = (int(x) for x in rng.integers(0, self.n, size=2))
                self.edges.add(u, v)
                events.append(("add", u, v))
        return events

    def matrix(self):
        """The column-stochastic part of one iteration, and the dangling mask."""
        u, v = self.edges.arrays()
        if not self.directed:
            u, v = np.concatenate([u, v]), np.concatenate([v, u])
        degree = np.bincount(u, minlength=self.n).astype(float)
        data = 1.0 / degree[u]
        return sp.csr_matrix((data, (v, u)), shape=(self.n, self.n)), degree == 0

    def power_iteration(self, stop, matrix=None):
        """Iterations from the uniform vector until stop(x, next) holds; returns (next,
        iterations). The matrix is built first unless given."""
        a, dangling = matrix or self.matrix()
        n = self.n
        x = np.full(n, 1.0 / n)
        for iteration in range(1, 10_000):
            nxt = DAMPING * (a @ x) + ((1 - DAMPING) + DAMPING * x[dangling].sum()) / n
            done = stop(x, nxt)
            x = nxt
            if done:
                return x, iteration
        return x, iteration

    def reference(self):
        return self.power_iteration(lambda x, nxt: np.abs(nxt - x).sum() < 1e-13)[0]


# Wall seconds unless --cpu asks for the CPU time of the calling thread: every engine here
# computes on that one thread (NetworKit is held to one), and on a shared machine the CPU time
# leaves out the time a thread waited for a core.
CPU_TIME = False


def timed(call):
    with Timer() as t:
        call()
    return t.cpu if CPU_TIME else t.seconds


def measure_row(engines, rng, k, batches, report, label, quick):
    core_times, change_full, dynamic_times, errors, bounds, pushed = [], [], [], [], [], []
    fallbacks = 0
    for _ in range(batches):
        batch = to_batch(engines.mixed(rng, k))
        # The core's apply and its change followed by its recompute(), one after the other on
        # graphs in the same state, so that both meet the same pending changes.
        core_times.append(timed(lambda: engines.core.apply(batch)))
        fallbacks += engines.core.last_repaired_vertices == engines.core_graph.vertex_count
        change_full.append(timed(lambda: engines.full_graph.apply(batch))
                           + timed(engines.full.recompute))
        dynamic_times.append(timed(lambda: engines.dynamic.apply(batch)))
        pushed.append(engines.dynamic.last_pushed)
        reference = engines.reference()
        error = float(np.abs(np.array(engines.dynamic.values) - reference).sum())
        bound = engines.dynamic.error_bound
        if not error <= bound <= TOLERANCE:
            raise SystemExit(f"{label} {k}: L1 error {error:.3e}, bound {bound:.3e}")
        errors.append(error)
        bounds.append(bound)
    steady = slice(batches // 2, None) if batches >= 4 else slice(None)
    report.latency(DYNAMIC, k, dynamic_times[steady], label)
    report.latency("core apply", k, core_times[steady], label)
    report.latency(CORE_FULL, k, change_full[steady], label)

    reference = engines.reference()
    runs = {name: [] for name in ("dynamic recompute", ORACLE, CERTIFIED, COMMON,
                                  "igraph PRPACK", "NetworKit PageRank")}
    # How many iterations reach the tolerance, found untimed; the timed run does just those.
    same_l1_iterations = engines.power_iteration(
        lambda x, nxt: np.abs(nxt - reference).sum() <= TOLERANCE)[1]
    # A power iteration's own certificate: G is a contraction by d in L1 on zero-sum vectors,
    # so |next - pi| <= d / (1 - d) |next - x|.
    certified_stop = TOLERANCE * (1 - DAMPING) / DAMPING
    certified = engines.power_iteration(lambda x, nxt: np.abs(nxt - x).sum() <= certified_stop)
    common = engines.power_iteration(lambda x, nxt: np.abs(nxt - x).sum() < TOLERANCE)
    common_error = float(np.abs(common[0] - reference).sum())
    fresh = brivanta_stream.DynamicPageRank(engines.dynamic_graph, DAMPING, TOLERANCE)
    ig_graph = nk_graph = None
    keys = list(engines.edges.keys)
    if igraph is not None:
        ig_graph = igraph.Graph(n=engines.n, edges=keys, directed=engines.directed)
    if nk is not None:
        nk_graph = nk.Graph(engines.n, weighted=False, directed=engines.directed)
        for u, v in keys:
            nk_graph.addEdge(u, v)
    for _ in range(1 if quick else 3):
        runs["dynamic recompute"].append(timed(fresh.recompute))
        countdown = iter(range(same_l1_iterations - 1, -1, -1))
        matrix = engines.matrix()
        runs[ORACLE].append(
            timed(lambda: engines.power_iteration(lambda x, nxt: next(countdown) == 0, matrix)))
        runs[CERTIFIED].append(timed(lambda: engines.power_iteration(
            lambda x, nxt: np.abs(nxt - x).sum() <= certified_stop, matrix)))
        runs[COMMON].append(timed(lambda: engines.power_iteration(
            lambda x, nxt: np.abs(nxt - x).sum() < TOLERANCE, matrix)))
        if ig_graph is not None:
            runs["igraph PRPACK"].append(timed(lambda: ig_graph.pagerank(damping=DAMPING)))
        if nk_graph is not None:
            def networkit():
                algo = nk.centrality.PageRank(nk_graph, damp=DAMPING, tol=1e-12,
                                              distributeSinks=nk.centrality.SinkHandling.DistributeSinks)
                algo.run()
            runs["NetworKit PageRank"].append(timed(networkit))
    for name, seconds in runs.items():
        if seconds:
            report.latency(name, k, seconds, label)
    report.note(f"{label}, batches of {k}: dynamic L1 error up to {max(errors):.1e} (bound up to "
                f"{max(bounds):.1e}); median {median(pushed):,.0f} vertex pushes per batch; "
                f"core apply fell back {fallbacks} of {batches} times, and took "
                f"{median(a / b for a, b in zip(core_times, change_full)):.2f}x its change plus "
                f"recompute() (median of the per-batch ratios); power iterations: "
                f"{same_l1_iterations} told, {certified[1]} by the certified rule, {common[1]} by "
                f"the common rule (L1 error {common_error:.1e})")
    return median(dynamic_times[steady]), median(runs[ORACLE]), median(runs[CERTIFIED])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a smaller graph, fewer batches")
    parser.add_argument("--seed", type=int, default=2026)
    parser.add_argument("--cpu", action="store_true",
                        help="time the CPU time of the calling thread instead of wall time")
    args = parser.parse_args()
    global CPU_TIME
    CPU_TIME = args.cpu
    n, m = (10_000, 100_000) if args.quick else (100_000, 1_000_000)
    rows = [(1, 30), (100, 12), (1000, 8), (10_000, 4)]
    if args.quick:
        rows = [(1, 6), (100, 4), (1000, 4), (10_000, 2)]
    rng = np.random.default_rng(args.seed)
    report = Report("Dynamic PageRank",
                    f"{n:,} vertices, about {m:,} edges; mixed batches (half insertions, half "
                    f"removals); tolerance {TOLERANCE:g} in L1, damping {DAMPING}"
                    + ("; CPU time of the calling thread" if args.cpu else ""),
                    baseline=DYNAMIC)
    missed = []
    for kind, label in (("uniform", "uniform, undirected"), ("rmat", "R-MAT, directed")):
        engines = Engines(kind, n, make_edges(kind, n, m, rng))
        dangling = sum(1 for x in range(n) if not engines.dynamic_graph.neighbors(x))
        print(f"{label}: {len(engines.edges):,} edges, {dangling:,} vertices without out-edges",
              flush=True)
        for k, batches in rows:
            apply_s, same_l1_s, certified_s = measure_row(engines, rng, k, batches, report, label,
                                                          args.quick)
            ratio = same_l1_s / apply_s
            print(f"  {k} events: dynamic apply {apply_s * 1e3:.2f} ms, power iteration told when "
                  f"to stop {same_l1_s * 1e3:.1f} ms ({ratio:.1f}x), certified stop "
                  f"{certified_s * 1e3:.1f} ms ({certified_s / apply_s:.1f}x)", flush=True)
            if ratio < TARGETS[k]:
                missed.append(f"{label} {k}: {ratio:.1f}x (target {TARGETS[k]:g}x)")
    # p, r (8 bytes each), the kept out-degree (4), the queue flag (1), between batches.
    report.note("memory per vertex between batches: 21 bytes (estimate, residual, out-degree, "
                "queue flag), plus 4 per queued vertex; a series of sweeps holds 8 more while it "
                "runs, and over a graph with pending changes in many in-lists a copy of them (4 "
                "bytes per stored entry, 8 per vertex: 88 per vertex at these sizes, undirected)")
    report.print_table()
    report.save()
    print()
    print("every batch: the dynamic vector within its error_bound of a power iteration to 1e-13, "
          f"and error_bound within {TOLERANCE:g}")
    print("targets missed: " + "; ".join(missed) if missed else "targets met")


if __name__ == "__main__":
    main()
