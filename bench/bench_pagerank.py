"""Incremental PageRank: brivanta's local repair against its own full computation, igraph and
NetworKit.

One random directed graph (100,000 vertices, about 1,000,000 distinct edges) and one stream of
batches are generated from a seed. No batch changes whether a vertex has out-edges: insertions
come from tails that already have out-edges, removals take present edges from tails that keep at
least one. Each row of the table is a stream of batches of one kind and size, fed back to back,
as a user feeds them:

* brivanta apply: IncrementalPageRank.apply(batch) with its default arguments (24 sweeps,
  tol 1e-9, fallback fraction 0.6), which includes changing the graph; the batch is filled
  beforehand, untimed. The vector is never reset within a row (the row starts from a full
  computation), so the errors of successive repairs add up as they do for a user; after every
  batch, untimed, validate_against_full (a fresh full computation at 1e-12) measures the L1
  error of the vector as it stands. Batches that fell back are counted in, as a user meets them.
* brivanta full: recompute() (200 iterations, stop at a largest change of 1e-12), and
  recompute(tol=1e-10), on a second IncrementalPageRank over the same graph, so that timing the
  full computation leaves the repaired vector alone.
* igraph: Graph.pagerank() from scratch (PRPACK, which solves to its own fixed tolerance of
  1e-10) on an igraph graph kept in step untimed.
* NetworKit: PageRank(tol=1e-12, sinks distributed as brivanta does) from scratch on one thread,
  on a NetworKit graph kept in step untimed.

Each figure is the median over the batches of its row (wall time, through the shared harness);
the full computations run on every third batch. The machine may be shared, so the notes also
give the same medians in CPU time of the calling thread, which other processes move less. The
vectors of all three engines' full computations are compared after every row. The table goes to
bench/results/pagerank.json for bench/report.py.

    python bench/bench_pagerank.py            # full run, a few minutes
    python bench/bench_pagerank.py --quick    # a smaller graph, seconds
"""

from __future__ import annotations

import argparse
import os
import sys
import time

import numpy as np

import brivanta

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import FULL, REPAIR, Report, median, timed  # noqa: E402

try:
    import igraph
except ImportError:  # pragma: no cover - the table then shows n/a
    igraph = None
try:
    import networkit as nk

    nk.engineering.setNumberOfThreads(1)
except ImportError:  # pragma: no cover
    nk = None

SPEEDUP_TARGET = 20.0  # apply on batches of up to 10 events, against recompute()
L1_TARGET = 1e-6


def timed_cpu(call):
    """(wall seconds, CPU seconds of this thread) of one call, the GC kept out as in `timed`."""
    start = time.thread_time()
    wall = timed(call)
    return wall, time.thread_time() - start


def make_edges(n, m, rng):
    """About m distinct directed pairs u != v, as a set."""
    edges = set()
    while len(edges) < m:
        draw = int((m - len(edges)) * 1.1) + 1024
        u = rng.integers(0, n, size=draw).tolist()
        v = rng.integers(0, n, size=draw).tolist()
        for a, b in zip(u, v):
            if a != b and len(edges) < m:
                edges.add((a, b))
    return edges


class Engines:
    def __init__(self, n, edges):
        self.n = n
        self.edges = edges
        self.degree = np.zeros(n, dtype=np.int64)
        self.out = [[] for _ in range(n)]
        for u, v in edges:
            self.degree[u] += 1
            self.out[u].append(v)
        batch = brivanta.UpdateBatch()
        for u, v in sorted(edges):
            batch.add(u, v)
        self.graph = brivanta.Graph(n, True)
        self.graph.apply(batch)
        self.graph.compact()
        self.pr = None
        self.construct_seconds = timed(self.build)
        self.ig = None
        if igraph is not None:
            self.ig = igraph.Graph(n=n, edges=sorted(edges), directed=True)
        self.nk_graph = None
        if nk is not None:
            self.nk_graph = nk.Graph(n, weighted=False, directed=True)
            for u, v in edges:
                self.nk_graph.addEdge(u, v)

    def build(self):
        self.pr = brivanta.IncrementalPageRank(self.graph)
        self.full = brivanta.IncrementalPageRank(self.graph)

    def insertions(self, rng, k):
        events = []
        while len(events) < k:
            u, v = (int(x) for x in rng.integers(0, self.n, size=2))
            if u != v and self.degree[u] > 0 and (u, v) not in self.edges:
                if all((u, v) != (a, b) for _, a, b in events):
                    events.append(("add", u, v))
        return events

    def removals(self, rng, k):
        events = []
        lost = {}
        while len(events) < k:
            u = int(rng.integers(0, self.n))
            if self.degree[u] - lost.get(u, 0) < 2:
                continue
            v = self.out[u][int(rng.integers(0, len(self.out[u])))]
            if (u, v) in self.edges and all((u, v) != (a, b) for _, a, b in events):
                events.append(("remove", u, v))
                lost[u] = lost.get(u, 0) + 1
        return events

    def keep_in_step(self, events):
        for kind, u, v in events:
            if kind == "add":
                self.edges.add((u, v))
                self.out[u].append(v)
                self.degree[u] += 1
                if self.ig is not None:
                    self.ig.add_edge(u, v)
                if self.nk_graph is not None:
                    self.nk_graph.addEdge(u, v)
            else:
                self.edges.discard((u, v))
                self.out[u].remove(v)
                self.degree[u] -= 1
                if self.ig is not None:
                    self.ig.delete_edges([(u, v)])
                if self.nk_graph is not None:
                    self.nk_graph.removeEdge(u, v)

    def run_batch(self, events, full):
        """Applies the batch everywhere; returns ((apply wall, CPU seconds), L1 error of the
        vector as it stands, fell back) and, when `full`, the from-scratch timings (recompute
        and its CPU seconds, recompute at 1e-10, igraph, NetworKit)."""
        batch = brivanta.UpdateBatch()
        for kind, u, v in events:
            getattr(batch, kind)(u, v)
        t_apply = timed_cpu(lambda: self.pr.apply(batch))
        fell_back = self.pr.last_repaired_vertices == self.n
        l1 = self.pr.validate_against_full().l1_error
        self.keep_in_step(events)
        if not full:
            return t_apply, l1, fell_back, None
        t_full_10 = timed(lambda: self.full.recompute(tol=1e-10))
        t_full = timed_cpu(self.full.recompute)
        t_ig = t_nk = None
        if self.ig is not None:
            def run_igraph():
                self.ig_values = self.ig.pagerank(damping=0.85)
            t_ig = timed(run_igraph)
        if self.nk_graph is not None:
            def run_networkit():
                algo = nk.centrality.PageRank(
                    self.nk_graph, damp=0.85, tol=1e-12,
                    distributeSinks=nk.centrality.SinkHandling.DistributeSinks,
                )
                algo.run()
                self.nk_values = algo.scores()
            t_nk = timed(run_networkit)
        return t_apply, l1, fell_back, (t_full, t_full_10, t_ig, t_nk)

    def check(self, label):
        ours = np.array(self.full.values)
        for name, theirs in (("igraph", getattr(self, "ig_values", None)),
                             ("NetworKit", getattr(self, "nk_values", None))):
            if theirs is None:
                continue
            gap = np.abs(ours - np.array(theirs)).sum()
            if gap > 1e-6:
                raise SystemExit(f"{label}: brivanta and {name} differ by {gap:.2e} in L1")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a smaller graph")
    parser.add_argument("--seed", type=int, default=2024)
    args = parser.parse_args()
    n, m = (10_000, 100_000) if args.quick else (100_000, 1_000_000)
    rng = np.random.default_rng(args.seed)

    engines = Engines(n, make_edges(n, m, rng))
    dangling = int((engines.degree == 0).sum())
    report = Report("PageRank",
                    f"{n:,} vertices, {len(engines.edges):,} directed edges ({dangling} dangling "
                    "vertices), damping 0.85; batches of insertions or removals that change no "
                    "vertex's dangling status")
    print(report.workload, flush=True)
    print(f"construction (one full computation): {engines.construct_seconds * 1e3:.1f} ms, "
          f"{engines.pr.last_repair_iterations} iterations", flush=True)

    rows = [("insertions", 1, 30), ("insertions", 10, 30), ("insertions", 100, 9),
            ("removals", 1, 30), ("removals", 10, 30), ("removals", 100, 9)]
    peers = (("igraph PRPACK", igraph), ("NetworKit PageRank", nk))
    failures = []
    for kind, k, repeats in rows:
        engines.pr.recompute()  # every row starts from a full computation
        results = []
        for i in range(repeats):
            events = (engines.insertions if kind == "insertions" else engines.removals)(rng, k)
            # Every third batch, the last one included, also times the full computations.
            results.append(engines.run_batch(events, full=(repeats - 1 - i) % 3 == 0))
        engines.check(f"{kind} {k}")
        print(f"  {kind} {k}: done", flush=True)
        report.latency(REPAIR, k, [r[0][0] for r in results], kind)
        fulls = [r[3] for r in results if r[3] is not None]
        report.latency(FULL, k, [f[0][0] for f in fulls], kind)
        for i, engine in enumerate(("brivanta full tol 1e-10",) + tuple(p for p, _ in peers)):
            times = [f[i + 1] for f in fulls if f[i + 1] is not None]
            if times:
                report.latency(engine, k, times, kind)
        first_l1 = results[0][1]
        l1_max = max(r[1] for r in results)
        fallbacks = sum(r[2] for r in results)
        cpu_apply = median(r[0][1] for r in results)
        cpu_full = median(f[0][1] for f in fulls)
        report.note(f"{kind} {k}: L1 error after the first batch {first_l1:.1e}, largest over the "
                    f"{repeats} batches {l1_max:.1e}; {fallbacks} fell back to a full "
                    f"computation; CPU time apply {cpu_apply * 1e3:.3f} ms, recompute() "
                    f"{cpu_full * 1e3:.1f} ms ({cpu_full / cpu_apply:.1f}x)")
        t_apply = median(r[0][0] for r in results)
        t_full = median(f[0][0] for f in fulls)
        t_ig = median(f[2] for f in fulls) if fulls[0][2] is not None else None
        if k <= 10:
            if t_full / t_apply < SPEEDUP_TARGET:
                failures.append(f"{kind} {k}: apply only {t_full / t_apply:.1f}x recompute()")
            if l1_max >= L1_TARGET:
                failures.append(f"{kind} {k}: L1 error up to {l1_max:.1e}")
        if t_ig is not None and t_full > t_ig:
            failures.append(f"{kind} {k}: recompute() slower than igraph ({t_full / t_ig:.2f}x)")
    for name, module in peers:
        if module is None:
            report.note(f"{name}: not installed")
    report.note("brivanta full: recompute() (tol 1e-12); igraph's PRPACK solves to its own 1e-10")
    report.print_table()
    report.save()
    print()
    print("brivanta, igraph and NetworKit vectors agree within 1e-6 in L1 after every row")
    if failures:
        print("targets missed: " + "; ".join(failures))
    else:
        print(f"targets met: apply on batches of up to 10 events is at least "
              f"{SPEEDUP_TARGET:.0f}x faster than recompute() with an L1 error below "
              f"{L1_TARGET:g}, and recompute() is no slower than igraph")


if __name__ == "__main__":
    main()
