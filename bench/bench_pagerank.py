"""Incremental PageRank: brivanta's local repair against its own full computation, igraph and
NetworKit.

One random directed graph (100,000 vertices, about 1,000,000 distinct edges) and one stream of
batches are generated from a seed. No batch changes whether a vertex has out-edges: insertions
come from tails that already have out-edges, removals take present edges from tails that keep at
least one. Each row of the table is a stream of batches of one kind and size, fed back to back,
as a user feeds them:

* brivanta apply: IncrementalPageRank.apply(batch) with its default arguments (24 sweeps,
  tol 1e-9, fallback fraction 0.6), which includes changing the graph; the batch is filled
  beforehand, untimed. A row's batches are fed back to back with nothing in between, as a user
  streaming into this analytic feeds them, and the vector is never reset within a row (the row
  starts from a full computation). Batches that fell back are counted in, as a user meets them.
* error: a second graph and IncrementalPageRank, built the same way, replay the row's batches
  untimed; after each one validate_against_full (a fresh full computation at 1e-12) gives the
  L1 error of the vector as it stands, so the errors of successive repairs add up as they do
  for a user. The computation is deterministic: both vectors must agree bit for bit at the end
  of the row. Measuring on the timed analytic itself would put a sweep over the whole graph
  between its batches, which a user of apply does not run.
* brivanta full: recompute() (200 iterations, stop at a largest change of 1e-12), and
  recompute(tol=1e-10), on a third IncrementalPageRank over the timed graph, after the row.
* igraph: Graph.pagerank() from scratch (PRPACK, which solves to its own fixed tolerance of
  1e-10) on an igraph graph kept in step untimed, after the row.
* NetworKit: PageRank(tol=1e-12, sinks distributed as brivanta does) from scratch on one thread,
  on a NetworKit graph kept in step untimed, after the row.

Apply figures are medians over the second half of a row (the steady state of a long stream);
the full computations are the median of three runs on the graph the row left (their cost does
not depend on the batch). The machine may be shared, so the notes also give the medians in CPU
time of the calling thread, which other processes move less. The vectors of all three engines'
full computations are compared after every row. The table goes to
bench/results/pagerank.json for bench/report.py.

    python bench/bench_pagerank.py            # full run, a few minutes
    python bench/bench_pagerank.py --quick    # a smaller graph, seconds
"""

from __future__ import annotations

import argparse
import os
import sys

import numpy as np

import brivanta

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import FULL, REPAIR, EdgeSet, Report, Timer, median, to_batch, timed  # noqa: E402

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
    with Timer() as t:
        call()
    return t.both


def make_edges(n, m, rng):
    """About m distinct directed pairs u != v."""
    return EdgeSet(n, directed=True).fill(m, rng, oversample=1.1)


class Engines:
    def __init__(self, n, edges):
        self.n = n
        self.edges = edges
        self.degree = np.zeros(n, dtype=np.int64)
        self.out = [[] for _ in range(n)]
        for u, v in edges.keys:
            self.degree[u] += 1
            self.out[u].append(v)
        self.graph = self.make_graph()
        self.pr = None
        self.construct_seconds = timed(self.build)
        # The replay that measures the error runs on a graph of its own.
        self.shadow = brivanta.IncrementalPageRank(self.make_graph())
        self.ig = None
        if igraph is not None:
            self.ig = igraph.Graph(n=n, edges=sorted(edges.keys), directed=True)
        self.nk_graph = None
        if nk is not None:
            self.nk_graph = nk.Graph(n, weighted=False, directed=True)
            for u, v in edges.keys:
                self.nk_graph.addEdge(u, v)

    def make_graph(self):
        return self.edges.graph()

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
                self.edges.add(u, v)
                self.out[u].append(v)
                self.degree[u] += 1
                if self.ig is not None:
                    self.ig.add_edge(u, v)
                if self.nk_graph is not None:
                    self.nk_graph.addEdge(u, v)
            else:
                self.edges.discard(u, v)
                self.out[u].remove(v)
                self.degree[u] -= 1
                if self.ig is not None:
                    self.ig.delete_edges([(u, v)])
                if self.nk_graph is not None:
                    self.nk_graph.removeEdge(u, v)

    def stream(self, rows):
        """Feeds a row's batches to the timed analytic back to back; returns (wall, CPU
        seconds) per batch."""
        batches = [to_batch(events) for events in rows]
        self.pr.recompute()  # every row starts from a full computation
        return [timed_cpu(lambda: self.pr.apply(batch)) for batch in batches]

    def replay(self, rows):
        """The same batches through the shadow analytic, untimed; returns, per batch, (L1 error
        of the vector against a fresh full computation, fell back)."""
        self.shadow.recompute()
        errors = []
        for events in rows:
            self.shadow.apply(to_batch(events))
            fell_back = self.shadow.last_repaired_vertices == self.n
            errors.append((self.shadow.validate_against_full().l1_error, fell_back))
        if self.shadow.values != self.pr.values:
            raise SystemExit("the replay of a row left another vector than the timed stream")
        return errors

    def full_computations(self, repeat=3):
        """Median seconds of (recompute() wall, its CPU, recompute(tol=1e-10), igraph,
        NetworKit) on the graph as it stands."""
        runs = []
        for _ in range(repeat):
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
            runs.append((t_full[0], t_full[1], t_full_10, t_ig, t_nk))
        return tuple(None if r[0] is None else median(r) for r in zip(*runs))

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

    rows = [("insertions", 1, 40), ("insertions", 10, 40), ("insertions", 100, 9),
            ("removals", 1, 40), ("removals", 10, 40), ("removals", 100, 9)]
    peers = (("igraph PRPACK", igraph), ("NetworKit PageRank", nk))
    failures = []
    for kind, k, repeats in rows:
        events = []
        for _ in range(repeats):
            draw = engines.insertions if kind == "insertions" else engines.removals
            events.append(draw(rng, k))
            engines.keep_in_step(events[-1])
        streamed = engines.stream(events)
        errors = engines.replay(events)
        t_full, cpu_full, t_full_10, t_ig, t_nk = engines.full_computations()
        engines.check(f"{kind} {k}")
        print(f"  {kind} {k}: done", flush=True)
        # The steady state of a long stream: a row's first batches follow the previous row's
        # full computations.
        steady = streamed[len(streamed) // 2:] if len(streamed) >= 20 else streamed
        report.latency(REPAIR, k, [t[0] for t in steady], kind)
        report.latency(FULL, k, t_full, kind)
        for engine, seconds in zip(("brivanta full tol 1e-10",) + tuple(p for p, _ in peers),
                                   (t_full_10, t_ig, t_nk)):
            if seconds is not None:
                report.latency(engine, k, seconds, kind)
        first_l1 = errors[0][0]
        l1_max = max(e[0] for e in errors)
        fallbacks = sum(e[1] for e in errors)
        cpu_apply = median(t[1] for t in steady)
        report.note(f"{kind} {k}: L1 error after the first batch {first_l1:.1e}, largest over the "
                    f"{repeats} batches {l1_max:.1e}; {fallbacks} fell back to a full "
                    f"computation; CPU time apply {cpu_apply * 1e3:.3f} ms, recompute() "
                    f"{cpu_full * 1e3:.1f} ms ({cpu_full / cpu_apply:.1f}x)")
        t_apply = median(t[0] for t in steady)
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
