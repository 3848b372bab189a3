"""Incremental connected components: brivanta against a full computation, NetworKit, igraph and
SciPy.

One random undirected graph (100,000 vertices, 1,000,000 distinct edges: one giant component)
and one stream of batches are generated from a seed; every engine replays the same stream:

* brivanta apply: IncrementalComponents.apply(batch), which includes changing the graph; the
  batch is filled beforehand, untimed.
* brivanta full: a new IncrementalComponents over the same graph after the batch, the union-find
  construction over the whole adjacency (the graph change itself is not counted here).
* NetworKit: the graph change (addEdge/removeEdge) and DynConnectedComponents' update together,
  as brivanta's apply does both; the event list is built beforehand. Insertions go through one
  updateBatch; batches with removals go event by event through update(), because updateBatch
  fails on large batches that hold removals.
* igraph: Graph.connected_components() from scratch; its graph is changed beforehand, untimed.
* SciPy: scipy.sparse.csgraph.connected_components from scratch on a CSR of the current graph
  (the CSR itself is built untimed).

The engines that recompute from scratch do the same work whatever the batch, so they are timed
after the last batch of each row (one untimed run, then the median of five) rather than after
every batch. The
incremental engines replay each row's batches one after another, with no other engine's work in
between (what a user of that library alone meets), and are timed on every batch; the median is
shown, over the second half of the row's batches for the long insertion rows (the steady state
of a stream). After every row the partitions of all engines are compared.

Batches: insertions of absent edges ("insert") and half insertions of absent edges, half
deletions of present edges ("mixed"), with 1, 100 and 10,000 events. A deletion makes brivanta
scan every vertex of the forest once and rebuild the components it touches, which here is the
giant component: mixed rows show that cost.

    python bench/bench_components.py            # full run
    python bench/bench_components.py --quick    # a smaller graph, a few seconds
The figures are saved through the shared harness to bench/results/connected_components.json.
"""

from __future__ import annotations

import argparse
import os
import sys

import numpy as np
from scipy.sparse.csgraph import connected_components as scipy_components

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import brivanta  # noqa: E402
from harness import (FULL, REPAIR, EdgeSet, Report, Timer, median, median_time,  # noqa: E402
                     to_batch, timed)

try:
    import networkit as nk
    from networkit.dynamics import GraphEvent

    nk.engineering.setNumberOfThreads(1)
except ImportError:  # pragma: no cover - the table then shows n/a
    nk = None
try:
    import igraph
except ImportError:  # pragma: no cover
    igraph = None

SPEEDUP_TARGET = 100.0  # insert-only batches up to 100 events, against a full computation
FULL_TARGET = 1.5  # a full computation against the fastest from-scratch peer


class RandomEdges(EdgeSet):
    """The undirected edges of the stream, drawn at random, and the batches that change them."""

    def __init__(self, n, m, rng, cluster=None):
        """Uniform random pairs, or with `cluster` pairs inside blocks of that many consecutive
        ids (a graph of n / cluster components of equal size)."""
        super().__init__(n)
        self.cluster = cluster
        self.drawn = 0
        while len(self.keys) < m:
            draw = int((m - len(self.keys)) * 1.1) + 1024
            us = rng.integers(0, n, size=draw)
            vs = self.partners(rng, us)
            for a, b in zip(us.tolist(), vs.tolist()):
                if a != b and len(self.keys) < m:
                    self.add(a, b)

    def partners(self, rng, us):
        if self.cluster is None:
            return rng.integers(0, self.n, size=len(us))
        return us - us % self.cluster + rng.integers(0, self.cluster, size=len(us))

    def draw_batch(self, rng, kind, k):
        """k events ("add" | "remove", u, v): insertions of absent pairs and, for "mixed", every
        second event of the stream a deletion of a pair present before the batch. No pair is
        named twice in a batch, so every engine may take the events in any order. The edge set
        follows the events."""
        events = []
        named = set()
        for _ in range(k):
            self.drawn += 1
            if kind == "mixed" and self.drawn % 2 == 0:
                while True:
                    u, v = self.pick(rng)
                    if (u, v) not in named:
                        break
                named.add((u, v))
                self.discard(u, v)
                events.append(("remove", u, v) if rng.integers(0, 2) else ("remove", v, u))
                continue
            while True:
                us = rng.integers(0, self.n, size=1)
                u, v = int(us[0]), int(self.partners(rng, us)[0])
                key = self.key(u, v)
                if u != v and key not in self.index and key not in named:
                    break
            named.add(key)
            self.add(u, v)
            events.append(("add", u, v))
        return events


def brivanta_graph(edges):
    graph = brivanta.Graph(edges.n)
    batch = to_batch(("add", u, v) for u, v in edges.keys)
    return graph, timed(lambda: graph.apply(batch))


def networkit_graph(edges):
    u, v = edges.arrays()
    graph = nk.graph.GraphFromCoo((np.ones(len(u)), (u, v)), edges.n, weighted=False,
                                  directed=False)
    graph.indexEdges()
    return graph


def igraph_graph(edges):
    return igraph.Graph(n=edges.n, edges=edges.keys, directed=False)


def same_partition(a, b):
    """Whether two label arrays group the vertices alike."""
    a = np.asarray(a, dtype=np.int64)
    b = np.asarray(b, dtype=np.int64)
    pairs = np.unique(a * (int(b.max()) + 1) + b).size
    return pairs == np.unique(a).size == np.unique(b).size


class Engines:
    def __init__(self, edges):
        self.edges = edges
        self.graph, self.load_seconds = brivanta_graph(edges)
        self.cc = brivanta.IncrementalComponents(self.graph)
        self.nk_graph = self.nk_cc = None
        if nk is not None:
            self.nk_graph = networkit_graph(edges)
            self.nk_cc = nk.components.DynConnectedComponents(self.nk_graph)
            self.nk_cc.run()
        self.ig_graph = igraph_graph(edges) if igraph is not None else None

    def run_row(self, rows):
        """Applies a row's batches to every incremental engine, each engine's batches in a row of
        their own, as a user of that library alone would stream them (interleaving the engines
        batch by batch would time each one's small batches right after another library has swept
        the caches). Returns, per batch, (brivanta s, NetworKit s, last_repaired_vertices)."""
        times = []
        for events in rows:
            batch = to_batch(events)
            times.append([timed(lambda: self.cc.apply(batch)), None, self.cc.last_repaired_vertices])

        if self.nk_cc is not None:
            graph, dyn = self.nk_graph, self.nk_cc
            for events, row in zip(rows, times):
                nk_events = [
                    GraphEvent(GraphEvent.EDGE_ADDITION if kind == "add" else GraphEvent.EDGE_REMOVAL,
                               u, v, 1.0)
                    for kind, u, v in events
                ]
                if all(kind == "add" for kind, _, _ in events):
                    with Timer() as t:
                        for _, u, v in events:
                            graph.addEdge(u, v)
                        dyn.updateBatch(nk_events)
                else:
                    # updateBatch fails (IndexError from an internal map) on large batches that
                    # hold removals, so these go event by event, each after its graph change.
                    with Timer() as t:
                        for (kind, u, v), event in zip(events, nk_events):
                            if kind == "add":
                                graph.addEdge(u, v)
                            else:
                                graph.removeEdge(u, v)
                            dyn.update(event)
                row[1] = t.seconds

        if self.ig_graph is not None:  # untimed: igraph recomputes from scratch
            for events in rows:
                adds = [(u, v) for kind, u, v in events if kind == "add"]
                removes = [(u, v) for kind, u, v in events if kind == "remove"]
                if removes:
                    self.ig_graph.delete_edges(self.ig_graph.get_eids(removes))
                if adds:
                    self.ig_graph.add_edges(adds)
        return times

    def full_computations(self):
        """From-scratch timings on the current graph and the agreement check."""
        labels = [self.cc.component(x) for x in range(self.edges.n)]
        t_full, fresh = median_time(lambda: brivanta.IncrementalComponents(self.graph), warm_up=True)
        fresh_labels = [fresh.component(x) for x in range(self.edges.n)]
        if fresh_labels != labels:
            # Labels are fixed by the order of unions, which differs between a repaired forest
            # and a fresh one; the grouping may not.
            if not same_partition(fresh_labels, labels):
                raise SystemExit("apply and a full computation disagree")
        matrix = self.edges.csr()
        t_scipy, (count, scipy_labels) = median_time(
            lambda: scipy_components(matrix, directed=False), warm_up=True)
        if not same_partition(labels, scipy_labels):
            raise SystemExit("brivanta and SciPy disagree")
        t_ig = None
        if self.ig_graph is not None:
            t_ig, clustering = median_time(lambda: self.ig_graph.connected_components(), warm_up=True)
            if not same_partition(labels, clustering.membership):
                raise SystemExit("brivanta and igraph disagree")
        if self.nk_cc is not None:
            # componentOfNode, not getPartition: the latter renumbers the partition in place
            # and breaks later updates.
            theirs = [self.nk_cc.componentOfNode(x) for x in range(self.edges.n)]
            if not same_partition(labels, theirs):
                raise SystemExit("brivanta and NetworKit disagree")
        return t_full, t_ig, t_scipy, count


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a smaller graph")
    parser.add_argument("--seed", type=int, default=2024)
    args = parser.parse_args()
    n, m = (10_000, 100_000) if args.quick else (100_000, 1_000_000)
    rng = np.random.default_rng(args.seed)

    edges = RandomEdges(n, m, rng)
    engines = Engines(edges)
    print(f"graph: {n:,} vertices, {m:,} undirected edges (uniform random pairs), seed {args.seed}")
    print(f"initial load (one Graph.apply of {m:,} events): {engines.load_seconds:.2f} s")

    report = Report("Connected components",
                    f"{n:,} vertices, {m:,} undirected edges, one giant component; batches of "
                    "insertions, and of half insertions, half deletions")
    rows = [("insertions", 1, 200), ("insertions", 100, 100), ("insertions", 10_000, 3),
            ("mixed", 1, 30), ("mixed", 100, 10), ("mixed", 10_000, 3)]
    failures = []
    for kind, k, repeats in rows:
        timings = engines.run_row([edges.draw_batch(rng, kind, k) for _ in range(repeats)])
        # The steady state of a stream: a row's first batches meet caches that the previous
        # row's peers swept.
        if len(timings) >= 100:
            timings = timings[len(timings) // 2:]
        repaired = [t[2] for t in timings]
        t_full, t_ig, t_scipy, count = engines.full_computations()
        report.latency(REPAIR, k, [t[0] for t in timings], kind)
        report.latency(FULL, k, t_full, kind)
        if timings[0][1] is not None:
            report.latency("NetworKit DynConnectedComponents", k, [t[1] for t in timings], kind)
        if t_ig is not None:
            report.latency("igraph connected_components", k, t_ig, kind)
        report.latency("SciPy connected_components", k, t_scipy, kind)
        report.note(f"{kind} {k:,}: last_repaired_vertices median {median(repaired):,.0f}, "
                    f"{count} component(s) after the row")

        t_apply = median(t[0] for t in timings)
        t_nk = median(t[1] for t in timings) if timings[0][1] is not None else None
        if kind == "insertions" and k <= 100:
            if t_full / t_apply < SPEEDUP_TARGET:
                failures.append(f"insertions {k}: only {t_full / t_apply:.1f}x a full computation")
            for name, t in (("NetworKit", t_nk), ("igraph", t_ig), ("SciPy", t_scipy)):
                if t is not None and t <= t_apply:
                    failures.append(f"insertions {k}: not faster than {name}")
        fastest_peer, peer_name = min((t, name) for t, name in ((t_ig, "igraph"), (t_scipy, "SciPy"))
                                      if t is not None)
        report.note(f"{kind} {k:,}: brivanta full {t_full * 1e3:.3f} ms, fastest from-scratch peer "
                    f"({peer_name}) {fastest_peer * 1e3:.3f} ms: full/peer "
                    f"{t_full / fastest_peer:.2f}x (target {FULL_TARGET}x)")
        if t_full > FULL_TARGET * fastest_peer:
            failures.append(f"{kind} {k}: a full computation takes {t_full / fastest_peer:.2f}x "
                            "the fastest from-scratch peer")
    report.note("brivanta full: a new IncrementalComponents over the graph after the batch; "
                "NetworKit: graph change and updateBatch together; igraph and SciPy: from "
                "scratch on the current graph (graph change or CSR untimed)")
    report.print_table()
    report.save()
    print()
    print("all engines agree on the partition after every row")
    if failures:
        print("targets missed: " + "; ".join(failures))
    else:
        print(f"targets met: insert-only batches up to 100 events are at least "
              f"{SPEEDUP_TARGET:.0f}x faster than a full computation and faster than every "
              f"peer; a full computation within {FULL_TARGET}x of the fastest from-scratch peer")


if __name__ == "__main__":
    main()
