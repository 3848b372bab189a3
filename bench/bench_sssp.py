"""Incremental weighted shortest paths: brivanta against a full computation, NetworKit and SciPy.

One random undirected weighted graph (100,000 vertices, 1,000,000 distinct edges, integer
weights 1..1000) and one stream of batches are generated from a seed; every engine replays the
same stream and starts from the same distances:

* brivanta apply: IncrementalWeightedSSSP.apply(batch), which includes changing the graph; the
  batch is filled beforehand, untimed.
* brivanta full: recompute() on the same analytic after the batch, a fresh Dijkstra pass.
* NetworKit: DynDijkstra.updateBatch(events) only; its graph is changed beforehand, untimed,
  and the event list is built beforehand. DynDijkstra has no update for removals (n/a there);
  it is rerun untimed after such a batch to stay in step.
* SciPy: scipy.sparse.csgraph.dijkstra from scratch on a CSR of the current graph (the CSR
  itself is built untimed).

Batches: insertions of absent edges and weight decreases of present ones (1, 100 and 10,000
events), and batches holding one removal. Each figure is the median over a few batches. After
every row the distances of all engines are compared.

Memory per edge is the growth of the resident set (psutil RSS) while the initial batch is
applied to an empty WeightedGraph, divided by the number of undirected edges (each stored twice).

    python bench/bench_sssp.py            # full run, about a minute
    python bench/bench_sssp.py --quick    # a smaller graph, a few seconds
"""

from __future__ import annotations

import argparse
import ctypes
import gc
import os
import sys

import numpy as np
import psutil
import scipy.sparse
from scipy.sparse.csgraph import dijkstra as scipy_dijkstra

import brivanta

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import FULL, REPAIR, Report, Timer, median, timed  # noqa: E402

try:
    import networkit as nk
    from networkit.dynamics import GraphEvent

    nk.engineering.setNumberOfThreads(1)
except ImportError:  # pragma: no cover - the table then shows n/a
    nk = None

SPEEDUP_TARGET = 50.0  # insert-only batches up to 100 events, against a full computation


def make_edges(n, m, rng):
    """m distinct undirected pairs u < v with weights 1..1000, as a dict key -> weight."""
    edges = {}
    while len(edges) < m:
        draw = int((m - len(edges)) * 1.1) + 1024
        u = rng.integers(0, n, size=draw)
        v = rng.integers(0, n, size=draw)
        w = rng.integers(1, 1001, size=draw)
        for a, b, c in zip(u.tolist(), v.tolist(), w.tolist()):
            if a != b and len(edges) < m:
                edges.setdefault((min(a, b), max(a, b)), c)
    return edges


def rss():
    """Resident bytes after handing freed heap pages back, so that a structure built next is
    counted even where it reuses memory that earlier phases freed."""
    gc.collect()
    try:
        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except OSError:  # pragma: no cover - not glibc
        pass
    return psutil.Process().memory_info().rss


class Engines:
    def __init__(self, n, edges, source):
        self.n = n
        self.edges = edges
        self.source = source

        batch = brivanta.WeightedUpdateBatch()
        for (u, v), w in edges.items():
            batch.add(u, v, w)
        before = rss()
        self.graph = brivanta.WeightedGraph(n)
        self.load_seconds = timed(lambda: self.graph.apply(batch))
        self.graph_bytes = rss() - before
        del batch
        self.sssp = brivanta.IncrementalWeightedSSSP(self.graph, source)

        self.nk_graph = self.nk_dyn = None
        if nk is not None:
            keys = np.array(list(edges.keys()), dtype=np.int64)
            weights = np.array(list(edges.values()), dtype=np.float64)
            self.nk_graph = nk.graph.GraphFromCoo(
                (weights, (keys[:, 0], keys[:, 1])), n, weighted=True, directed=False
            )
            self.nk_dyn = nk.distance.DynDijkstra(self.nk_graph, source)
            self.nk_dyn.run()

    def csr(self):
        keys = np.fromiter((k for key in self.edges for k in key), np.int64, 2 * len(self.edges))
        weights = np.fromiter(self.edges.values(), np.float64, len(self.edges))
        return scipy.sparse.csr_matrix(
            (weights, (keys[0::2], keys[1::2])), shape=(self.n, self.n)
        )

    def run_batch(self, events):
        """events: (kind, u, v, w) with kind "add" or "remove". Returns the four timings
        (seconds; None where an engine cannot take the batch)."""
        batch = brivanta.WeightedUpdateBatch()
        for kind, u, v, w in events:
            if kind == "add":
                batch.add(u, v, w)
            else:
                batch.remove(u, v)
        t_apply = timed(lambda: self.sssp.apply(batch))
        self.after_apply = self.sssp.distances
        t_full = timed(self.sssp.recompute)
        if self.sssp.distances != self.after_apply:
            raise SystemExit("apply and a full computation disagree")

        has_removal = any(kind == "remove" for kind, *_ in events)
        nk_events = []
        for kind, u, v, w in events:
            key = (min(u, v), max(u, v))
            if kind == "remove":
                self.edges.pop(key, None)
                if self.nk_graph is not None and self.nk_graph.hasEdge(u, v):
                    self.nk_graph.removeEdge(u, v)
                continue
            new = key not in self.edges
            self.edges[key] = w
            if self.nk_graph is None:
                continue
            if new:
                self.nk_graph.addEdge(u, v, float(w))
                nk_events.append(GraphEvent(GraphEvent.EDGE_ADDITION, u, v, float(w)))
            else:
                self.nk_graph.setWeight(u, v, float(w))
                nk_events.append(GraphEvent(GraphEvent.EDGE_WEIGHT_UPDATE, u, v, float(w)))
        t_nk = None
        if self.nk_dyn is not None:
            if has_removal:
                self.nk_dyn.run()  # no dynamic update for removals: catch up, untimed
            else:
                t_nk = timed(lambda: self.nk_dyn.updateBatch(nk_events))

        matrix = self.csr()
        with Timer() as t:
            self.scipy_dist = scipy_dijkstra(matrix, directed=False, indices=self.source)
        t_scipy = t.seconds
        return t_apply, t_full, t_nk, t_scipy

    def check(self, label):
        ours = np.array(self.after_apply, dtype=np.float64)
        ours[ours == brivanta.IncrementalWeightedSSSP.unreachable] = np.inf
        if not np.array_equal(ours, self.scipy_dist):
            raise SystemExit(f"{label}: brivanta and SciPy distances differ")
        if self.nk_dyn is not None:
            theirs = np.array(self.nk_dyn.getDistances(), dtype=np.float64)
            theirs[theirs > 1e300] = np.inf
            if not np.array_equal(ours, theirs):
                raise SystemExit(f"{label}: brivanta and NetworKit distances differ")


def insertions(rng, engines, k):
    events = []
    seen = set()
    while len(events) < k:
        u, v = (int(x) for x in rng.integers(0, engines.n, size=2))
        key = (min(u, v), max(u, v))
        if u != v and key not in engines.edges and key not in seen:
            seen.add(key)
            events.append(("add", u, v, int(rng.integers(1, 1001))))
    return events


def decreases(rng, engines, k):
    keys = list(engines.edges.keys())
    picks = rng.choice(len(keys), size=k, replace=False)
    events = []
    for i in picks.tolist():
        u, v = keys[i]
        w = engines.edges[keys[i]]
        events.append(("add", u, v, max(1, w // 2)))
    return events


def with_removal(rng, engines, k):
    keys = list(engines.edges.keys())
    u, v = keys[int(rng.integers(0, len(keys)))]
    return insertions(rng, engines, k - 1) + [("remove", u, v, 0)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a smaller graph")
    parser.add_argument("--seed", type=int, default=2024)
    args = parser.parse_args()
    n, m = (10_000, 100_000) if args.quick else (100_000, 1_000_000)
    rng = np.random.default_rng(args.seed)

    print(f"graph: {n:,} vertices, {m:,} undirected edges, weights 1..1000, source 0")
    engines = Engines(n, make_edges(n, m, rng), source=0)
    print(f"initial load (one apply of {m:,} events): {engines.load_seconds:.2f} s")
    per_edge = engines.graph_bytes / m
    print(
        f"WeightedGraph memory: {engines.graph_bytes / 2**20:.1f} MiB RSS growth, "
        f"{per_edge:.1f} bytes per undirected edge ({per_edge / 2:.1f} per stored direction)"
    )
    if nk is None:
        print("NetworKit not installed: its column shows n/a")

    rows = [
        ("insert", 1, insertions, 7),
        ("insert", 100, insertions, 7),
        ("insert", 10_000, insertions, 3),
        ("decrease", 1, decreases, 7),
        ("decrease", 100, decreases, 7),
        ("decrease", 10_000, decreases, 3),
        ("with a removal", 1, with_removal, 3),
        ("with a removal", 100, with_removal, 3),
    ]
    report = Report("Weighted shortest paths",
                    f"{n:,} vertices, {m:,} undirected edges, weights 1..1000; batches of "
                    "insertions, weight decreases, and insertions with one removal")
    failures = []
    for label, k, make, repeats in rows:
        timings = [engines.run_batch(make(rng, engines, k)) for _ in range(repeats)]
        engines.check(f"{label} {k}")
        for engine, i in ((REPAIR, 0), (FULL, 1), ("NetworKit DynDijkstra", 2),
                          ("SciPy dijkstra", 3)):
            times = [t[i] for t in timings if t[i] is not None]
            if times:
                report.latency(engine, k, times, label)
        t_apply, t_full = (median(t[i] for t in timings) for i in (0, 1))
        nk_times = [t[2] for t in timings if t[2] is not None]
        t_nk = median(nk_times) if nk_times else None
        if label == "insert" and k <= 100:
            if t_full / t_apply < SPEEDUP_TARGET:
                failures.append(f"insert {k}: only {t_full / t_apply:.1f}x a full computation")
            if t_nk is not None and t_nk <= t_apply:
                failures.append(f"insert {k}: not faster than NetworKit")
    report.note("NetworKit's DynDijkstra has no update for removals: n/a on those rows")
    report.print_table()
    report.save()
    print()
    print("all engines agree on every distance after every row")
    if failures:
        print("targets missed: " + "; ".join(failures))
    else:
        print(
            f"targets met: insert-only batches up to 100 events are at least {SPEEDUP_TARGET:.0f}x "
            "faster than a full computation and faster than NetworKit's DynDijkstra"
        )


if __name__ == "__main__":
    main()
