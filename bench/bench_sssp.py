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

Two more tables cover batches that lengthen paths, on an undirected graph and on a directed graph
of the same size (1,000,000 random arcs): 1, 10, 100, 1,000 and 10,000 removals of random present
edges, the same numbers of weight increases (each weight raised by 1..1000), and a sliding window
(each batch inserts k new edges and removes the k oldest; 2k events). Each batch is timed through
apply() and then through recompute() on the same analytic, and the two results must be equal;
SciPy's dijkstra runs once per row on the graph as it then stands and must agree as well. The
directed table also reports the resident-set growth of the batch in which the analytic builds its
in-edge index.

    python bench/bench_sssp.py            # full run, about a minute
    python bench/bench_sssp.py --quick    # a smaller graph, a few seconds
"""

from __future__ import annotations

import argparse
import collections
import ctypes
import gc
import os
import sys

import numpy as np
import psutil
from scipy.sparse.csgraph import dijkstra as scipy_dijkstra

import brivanta

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import FULL, REPAIR, EdgeSet, Report, Timer, median, timed, to_batch  # noqa: E402

try:
    import networkit as nk
    from networkit.dynamics import GraphEvent

    nk.engineering.setNumberOfThreads(1)
except ImportError:  # pragma: no cover - the table then shows n/a
    nk = None

SPEEDUP_TARGET = 50.0  # insert-only batches up to 100 events, against a full computation
LENGTHEN_TARGET = 20.0  # removals and increases up to 100 events, undirected, against recompute
SLOWDOWN_LIMIT = 1.2  # no batch may take longer than this times recompute()


def make_edges(n, m, rng):
    """m distinct undirected pairs u < v with weights 1..1000 (the first drawn for a pair)."""
    edges = EdgeSet(n, weighted=True)
    while len(edges) < m:
        draw = int((m - len(edges)) * 1.1) + 1024
        u = rng.integers(0, n, size=draw)
        v = rng.integers(0, n, size=draw)
        w = rng.integers(1, 1001, size=draw)
        for a, b, c in zip(u.tolist(), v.tolist(), w.tolist()):
            if a != b and len(edges) < m and (a, b) not in edges:
                edges.add(a, b, c)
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

        batch = to_batch((("add", u, v, w) for (u, v), w in edges.weights.items()), weighted=True)
        before = rss()
        self.graph = brivanta.WeightedGraph(n)
        self.load_seconds = timed(lambda: self.graph.apply(batch))
        self.graph_bytes = rss() - before
        del batch
        self.sssp = brivanta.IncrementalWeightedSSSP(self.graph, source)

        self.nk_graph = self.nk_dyn = None
        if nk is not None:
            keys = np.array(list(edges.weights), dtype=np.int64)
            weights = np.array(list(edges.weights.values()), dtype=np.float64)
            self.nk_graph = nk.graph.GraphFromCoo(
                (weights, (keys[:, 0], keys[:, 1])), n, weighted=True, directed=False
            )
            self.nk_dyn = nk.distance.DynDijkstra(self.nk_graph, source)
            self.nk_dyn.run()

    def run_batch(self, events):
        """events: (kind, u, v, w) with kind "add" or "remove". Returns the four timings
        (seconds; None where an engine cannot take the batch)."""
        batch = to_batch(events, weighted=True)
        t_apply = timed(lambda: self.sssp.apply(batch))
        self.after_apply = self.sssp.distances
        t_full = timed(self.sssp.recompute)
        if self.sssp.distances != self.after_apply:
            raise SystemExit("apply and a full computation disagree")

        has_removal = any(kind == "remove" for kind, *_ in events)
        nk_events = []
        for kind, u, v, w in events:
            if kind == "remove":
                self.edges.discard(u, v)
                if self.nk_graph is not None and self.nk_graph.hasEdge(u, v):
                    self.nk_graph.removeEdge(u, v)
                continue
            new = self.edges.add(u, v, w)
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

        matrix = self.edges.csr()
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
        key = engines.edges.key(u, v)
        if u != v and key not in engines.edges.index and key not in seen:
            seen.add(key)
            events.append(("add", u, v, int(rng.integers(1, 1001))))
    return events


def decreases(rng, engines, k):
    edges = engines.edges
    return [("add", u, v, max(1, edges.weights[u, v] // 2)) for u, v in edges.sample(rng, k)]


def with_removal(rng, engines, k):
    u, v = engines.edges.pick(rng)
    return insertions(rng, engines, k - 1) + [("remove", u, v, 0)]


class Lengthening:
    """A graph and an analytic for the removal, increase and window rows. Edges are kept in an
    EdgeSet (random picks and O(1) removal) and in insertion order."""

    def __init__(self, n, m, directed, rng, source=0):
        self.n, self.directed, self.source = n, directed, source
        self.rng = rng
        if directed:
            edges = EdgeSet(n, directed=True, weighted=True)
            while len(edges) < m:
                u = rng.integers(0, n, size=m)
                v = rng.integers(0, n, size=m)
                w = rng.integers(1, 1001, size=m)
                for a, b, c in zip(u.tolist(), v.tolist(), w.tolist()):
                    if a != b and len(edges) < m and (a, b) not in edges:
                        edges.add(a, b, c)
        else:
            edges = make_edges(n, m, rng)
        self.edges = edges
        self.order = collections.deque(edges.keys)
        batch = to_batch((("add", u, v, w) for (u, v), w in edges.weights.items()), weighted=True)
        self.graph = brivanta.WeightedGraph(n, directed)
        self.graph.apply(batch)
        del batch
        self.sssp = brivanta.IncrementalWeightedSSSP(self.graph, source)

    def _new_key(self):
        while True:
            u, v = (int(x) for x in self.rng.integers(0, self.n, size=2))
            key = self.edges.key(u, v)
            if u != v and key not in self.edges.index:
                return key

    def removals(self, k):
        keys = self.edges.sample(self.rng, k)
        for key in keys:
            self.edges.discard(*key)
        return [("remove", u, v, 0) for u, v in keys]

    def increases(self, k):
        events = []
        for key in self.edges.sample(self.rng, k):
            self.edges.weights[key] += int(self.rng.integers(1, 1001))
            events.append(("add", *key, self.edges.weights[key]))
        return events

    def window(self, k):
        events = []
        for _ in range(k):
            key = self._new_key()
            w = int(self.rng.integers(1, 1001))
            self.edges.add(*key, w)
            self.order.append(key)
            events.append(("add", *key, w))
        removed = 0
        while removed < k:
            key = self.order.popleft()
            if self.edges.discard(*key):
                events.append(("remove", *key, 0))
                removed += 1
        return events

    def run(self, events):
        """Seconds for apply() and for recompute() after it; their distances must agree."""
        batch = to_batch(events, weighted=True)
        t_apply = timed(lambda: self.sssp.apply(batch))
        self.after_apply = self.sssp.distances
        t_full = timed(self.sssp.recompute)
        if self.sssp.distances != self.after_apply:
            raise SystemExit("apply and a full computation disagree")
        return t_apply, t_full

    def build_in_edge_index(self):
        """Removes a shortest-path edge out of the source, which makes the analytic of a directed
        graph build its in-edge index; returns the resident-set growth (untimed, not a row)."""
        dist = self.sssp.distances
        for (u, v), w in self.edges.weights.items():
            if u == self.source and dist[v] == w:
                break
        else:
            return None
        self.edges.discard(u, v)
        batch = to_batch([("remove", u, v)], weighted=True)
        before = rss()
        self.sssp.apply(batch)
        return rss() - before

    def scipy_seconds(self):
        matrix = self.edges.csr()
        with Timer() as t:
            theirs = scipy_dijkstra(matrix, directed=self.directed, indices=self.source)
        ours = np.array(self.after_apply, dtype=np.float64)
        ours[ours == brivanta.IncrementalWeightedSSSP.unreachable] = np.inf
        if not np.array_equal(ours, theirs):
            raise SystemExit("brivanta and SciPy distances differ")
        return t.seconds


def lengthening_report(n, m, directed, rng, sizes, repeats):
    """Removal, increase and window rows on one graph; returns the report and its
    (kind, events, apply, recompute) medians."""
    kind = "directed" if directed else "undirected"
    engine = Lengthening(n, m, directed, rng)
    index_bytes = engine.build_in_edge_index() if directed else None
    report = Report(f"Weighted shortest paths, removals and increases, {kind}",
                    f"{n:,} vertices, {m:,} {'arcs' if directed else 'undirected edges'}, "
                    "weights 1..1000; random removals, weight increases, sliding window")
    rows = []
    plan = [(label, k) for label in ("removals", "increases") for k in sizes]
    plan += [("window", k) for k in sizes if k <= 1000]
    for label, k in plan:
        make = {"removals": engine.removals, "increases": engine.increases,
                "window": engine.window}[label]
        timings = [engine.run(make(k)) for _ in range(repeats)]
        events = 2 * k if label == "window" else k
        report.latency(REPAIR, events, [t[0] for t in timings], label)
        report.latency(FULL, events, [t[1] for t in timings], label)
        report.latency("SciPy dijkstra", events, engine.scipy_seconds(), label)
        rows.append((label, events, median(t[0] for t in timings),
                     median(t[1] for t in timings)))
    report.note("apply() agreed with recompute() after every batch and with SciPy after every row")
    if index_bytes is not None:
        report.note(f"in-edge index, built by the analytic at the first removal that needs it: "
                    f"{index_bytes / 2**20:.1f} MiB RSS growth ({index_bytes / m:.1f} bytes per arc)")
    slower = [k for label, k, t_apply, t_full in rows if label != "window" and t_apply >= t_full]
    report.note("apply() reaches recompute() at " + (f"{min(slower):,} events per batch"
                if slower else "no batch size measured"))
    report.print_table()
    report.save()
    return [(f"{kind} {label}", k, a, f) for label, k, a, f in rows]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a smaller graph")
    parser.add_argument("--seed", type=int, default=2024)
    parser.add_argument("--only-lengthening", action="store_true",
                        help="only the removal, increase and window tables")
    args = parser.parse_args()
    n, m = (10_000, 100_000) if args.quick else (100_000, 1_000_000)
    rng = np.random.default_rng(args.seed)

    if not args.only_lengthening:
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

    sizes = [1, 10, 100, 1000, 10_000] if not args.quick else [1, 10, 100, 1000]
    rows = []
    for directed in (False, True):
        rows += lengthening_report(n, m, directed, rng, sizes, repeats=5)
    failures = []
    for label, k, t_apply, t_full in rows:
        if label.startswith("undirected") and "window" not in label and k <= 100:
            if t_full / t_apply < LENGTHEN_TARGET:
                failures.append(f"{label} {k}: only {t_full / t_apply:.1f}x recompute()")
        if t_apply > SLOWDOWN_LIMIT * t_full:
            failures.append(f"{label} {k}: {t_apply / t_full:.2f}x slower than recompute()")
    print()
    if failures:
        print("targets missed: " + "; ".join(failures))
    else:
        print(
            f"targets met: removals and increases up to 100 events at least "
            f"{LENGTHEN_TARGET:.0f}x faster than recompute() (undirected); no batch more than "
            f"{SLOWDOWN_LIMIT}x slower than recompute()"
        )


if __name__ == "__main__":
    main()
