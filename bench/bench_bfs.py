"""Incremental BFS: brivanta against its own full computation, NetworKit, igraph and SciPy.

One random graph (100,000 vertices, 1,000,000 distinct edges; undirected, then directed) and
one stream of batches per row are generated from a seed; every engine replays the same events
and starts from the same distances (source 0):

* brivanta apply: IncrementalBFS.apply(batch), which includes changing the graph; the batch is
  filled beforehand, untimed. Each engine replays a row's batches one after another, with no
  other engine's work in between (what a user of that library alone meets).
* brivanta full: recompute() on the same analytic after the row's last batch, a fresh
  breadth-first search on the graph the row left (median of three; each result is checked
  against the one apply left).
* graph change: the same batches applied to a twin graph with no analytic, which every way of
  keeping distances current pays before it searches: "change + full" is what a user who
  recomputes after each batch waits for.
* NetworKit DynBFS: the graph change (addEdge / removeEdge per event) and updateBatch(events),
  timed together as brivanta's apply is; the event list is built beforehand.
* igraph: Graph.distances(source) from scratch; SciPy: csgraph.breadth_first_order(source) from
  scratch on a CSR of the current graph. Their graphs are brought up to date untimed, and they
  are timed once per row, after its last batch (their cost does not depend on the batch).

Batches hold 1, 100 or 10,000 events: insertions of absent edges only, or mixed (half of them
removals of present edges, most of them edges of the giant component). Times are medians over
the second half of the row's batches when it has many (the steady state of a long stream), over
all of them otherwise (several repetitions for the static peers); single-threaded everywhere.
After every row all engines' distances are compared.

    python bench/bench_bfs.py            # full run, a few minutes
    python bench/bench_bfs.py --quick    # a smaller graph, some seconds
"""

from __future__ import annotations

import argparse
import os
import sys

import numpy as np
import scipy.sparse
from scipy.sparse.csgraph import breadth_first_order, shortest_path

import brivanta

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import FULL, REPAIR, EdgeSet, Report, median, median_time, to_batch, timed  # noqa: E402

try:
    import igraph as ig
except ImportError:  # pragma: no cover - the table then shows n/a
    ig = None
try:
    import networkit as nk
    from networkit.dynamics import GraphEvent

    nk.engineering.setNumberOfThreads(1)
except ImportError:  # pragma: no cover
    nk = None

BATCHES = {1: 2000, 100: 100, 10_000: 3}  # batches per row, by batch size
SOURCE = 0


def random_edges(n, m, directed, rng):
    edges = EdgeSet(n, directed)
    while len(edges.keys) < m:
        draw = int((m - len(edges.keys)) * 1.1) + 1024
        for u, v in zip(rng.integers(0, n, size=draw).tolist(), rng.integers(0, n, size=draw).tolist()):
            if u != v and len(edges.keys) < m:
                edges.add(u, v)
    return edges


def events_for(rng, edges, n, size, mixed):
    """Distinct edges: removals of present ones (half, when mixed), insertions of absent ones."""
    removals = edges.sample(rng, size // 2) if mixed and size > 1 else []
    if mixed and size == 1:
        removals = edges.sample(rng, 1) if rng.random() < 0.5 else []
    events = [("remove", u, v) for u, v in removals]
    seen = set()
    while len(events) < size:
        u, v = (int(x) for x in rng.integers(0, n, size=2))
        k = edges.key(u, v)
        if u != v and k not in edges.index and k not in seen:
            seen.add(k)
            events.append(("add", u, v))
    rng.shuffle(events)
    return events


class Engines:
    def __init__(self, n, edges, directed):
        self.n, self.edges, self.directed = n, edges, directed
        self.graph = brivanta.Graph(n, directed)
        self.graph.apply(to_batch([("add", u, v) for u, v in edges.keys]))
        self.graph.compact()
        self.bfs = brivanta.IncrementalBFS(self.graph, SOURCE)
        self.twin = brivanta.Graph(n, directed)
        self.twin.apply(to_batch([("add", u, v) for u, v in edges.keys]))
        self.twin.compact()
        u, v = edges.arrays()
        self.nk_graph = self.nk_bfs = None
        if nk is not None:
            self.nk_graph = nk.Graph(n, directed=directed)
            self.nk_graph.addEdges((u, v))
            self.nk_bfs = nk.distance.DynBFS(self.nk_graph, SOURCE)
            self.nk_bfs.run()
        self.ig_graph = None
        if ig is not None:
            self.ig_graph = ig.Graph(n=n, edges=list(zip(u.tolist(), v.tolist())), directed=directed)

    def replay(self, rows):
        """Replays one row's batches on every dynamic engine, each engine's batches in a row of
        their own, as a user of that library alone would stream them; returns, per batch,
        (apply, full, NetworKit) seconds. Interleaving the engines batch by batch would measure
        each one's small batches right after another library has swept the caches."""
        batches = [to_batch(events) for events in rows]
        times = [[timed(lambda: self.bfs.apply(batch)), None, None, None] for batch in batches]
        for batch, row in zip(batches, times):
            row[3] = timed(lambda: self.twin.apply(batch))
        # The full search, on the graph the row left: timed apart from the stream, whose
        # batches it would otherwise follow with a sweep over the whole graph.
        after_apply = self.bfs.distances
        fulls = []
        for _ in range(3):
            fulls.append(timed(self.bfs.recompute))
            if self.bfs.distances != after_apply:
                raise SystemExit("apply and a full computation disagree")
        for row in times:
            row[1] = median(fulls)
        if self.nk_bfs is not None:
            graph, dyn = self.nk_graph, self.nk_bfs
            for events, row in zip(rows, times):
                nk_events = [GraphEvent(GraphEvent.EDGE_ADDITION if kind == "add" else GraphEvent.EDGE_REMOVAL,
                                        u, v, 1.0) for kind, u, v in events]

                def nk_update():
                    for kind, u, v in events:
                        if kind == "add":
                            graph.addEdge(u, v)
                        else:
                            graph.removeEdge(u, v)
                    dyn.updateBatch(nk_events)

                row[2] = timed(nk_update)
        if self.ig_graph is not None:
            # igraph searches only the graph a row leaves; one build beats an edit per batch,
            # each of which re-indexes every edge.
            self.ig_graph = ig.Graph(n=self.n, edges=self.edges.keys, directed=self.directed)
        return times

    def static_peers(self):
        """(igraph seconds, SciPy seconds, the distances each found, as float arrays)."""
        found = {}
        t_ig = None
        if self.ig_graph is not None:
            t_ig, _ = median_time(lambda: self.ig_graph.distances(source=SOURCE, mode="out"), 3)
            found["igraph"] = np.array(self.ig_graph.distances(source=SOURCE, mode="out")[0], dtype=np.float64)
        u, v = self.edges.arrays()
        csr = scipy.sparse.csr_matrix((np.ones(len(u)), (u, v)), shape=(self.n, self.n))
        t_sp, _ = median_time(lambda: breadth_first_order(csr, SOURCE, directed=self.directed,
                                                          return_predecessors=False), 3)
        found["SciPy"] = shortest_path(csr, directed=self.directed, unweighted=True, indices=SOURCE)
        return t_ig, t_sp, found

    def check(self, found, label):
        ours = np.array(self.bfs.distances, dtype=np.float64)
        ours[ours == brivanta.IncrementalBFS.unreachable] = np.inf
        if self.nk_bfs is not None:
            theirs = np.array(self.nk_bfs.getDistances(), dtype=np.float64)
            theirs[theirs > 1e300] = np.inf
            found["NetworKit"] = theirs
        for name, theirs in found.items():
            if not np.array_equal(ours, theirs):
                raise SystemExit(f"{label}: brivanta and {name} distances differ")


def ms(seconds):
    return "n/a" if seconds is None else f"{seconds * 1e3:.3f}"


def ratio(a, b):
    return "n/a" if a is None or b is None or b == 0 else f"{a / b:.1f}x"


PEERS = ("NetworKit DynBFS", "igraph distances", "SciPy breadth_first_order")


def run(n, m, seed, sizes):
    rng = np.random.default_rng(seed)
    report = Report("BFS", f"{n:,} vertices, {m:,} edges, source {SOURCE}; batches of "
                    "insertions, or half insertions and half removals (mixed)")
    lines = []
    header = (f"{'graph':<11}{'batches':<9}{'events':>7}{'apply ms':>11}{'full ms':>10}"
              f"{'change ms':>11}{'NetworKit':>11}{'igraph':>9}{'SciPy':>9}{'full/apply':>12}"
              f"{'chg+full/apply':>16}{'peer/apply':>12}{'full/peer':>11}")
    for directed in (False, True):
        kind = "directed" if directed else "undirected"
        edges = random_edges(n, m, directed, rng)
        engines = Engines(n, edges, directed)
        lines.append(f"{kind}: {n} vertices, {m} edges, source {SOURCE}, reachable "
                     f"{sum(d != brivanta.IncrementalBFS.unreachable for d in engines.bfs.distances)}")
        lines.append(header)
        print(lines[-2], lines[-1], sep="\n", flush=True)
        for mixed in (False, True):
            for size in sizes:
                rows = []
                for _ in range(BATCHES[size]):
                    rows.append(events_for(rng, edges, n, size, mixed))
                    for op, u, v in rows[-1]:
                        (edges.add if op == "add" else edges.discard)(u, v)
                times = engines.replay(rows)
                # The steady state of a stream: a row's first batches meet caches that the
                # previous row's peers swept.
                if len(times) >= 20:
                    times = times[len(times) // 2:]
                t_apply = median(t[0] for t in times)
                t_full = median(t[1] for t in times)
                t_nk = None if times[0][2] is None else median(t[2] for t in times)
                t_change = median(t[3] for t in times)
                t_ig, t_sp, found = engines.static_peers()
                engines.check(found, f"{kind} {size}")
                label = f"{kind} {'mixed' if mixed else 'insert'}"
                report.latency(REPAIR, size, [t[0] for t in times], label)
                report.latency(FULL, size, [t[1] for t in times], label)
                for engine, seconds in zip(PEERS, (t_nk, t_ig, t_sp)):
                    if seconds is not None:
                        report.latency(engine, size, seconds, label)
                peers = [t for t in (t_nk, t_ig, t_sp) if t is not None]
                static = [t for t in (t_ig, t_sp) if t is not None]
                line = (f"{kind:<11}{'mixed' if mixed else 'insert':<9}{size:>7}{ms(t_apply):>11}"
                        f"{ms(t_full):>10}{ms(t_change):>11}{ms(t_nk):>11}{ms(t_ig):>9}"
                        f"{ms(t_sp):>9}{ratio(t_full, t_apply):>12}"
                        f"{ratio(t_change + t_full, t_apply):>16}{ratio(min(peers), t_apply):>12}"
                        f"{ratio(t_full, min(static)):>11}")
                lines.append(line)
                print(line, flush=True)
        lines.append("")
    lines.append("chg+full/apply: the graph change alone plus a full search, over brivanta's "
                 "apply (which includes the change): what recomputing after each batch costs.")
    lines.append("peer/apply: the fastest peer on the same batch (NetworKit's update, or a static "
                 "search) over brivanta's apply; full/peer: brivanta's full search over the "
                 "fastest static search (igraph, SciPy). All engines agreed on every row.")
    report.note("igraph and SciPy search from scratch on the graph as it stands; NetworKit's "
                "time includes its graph change, as brivanta's repair includes the batch")
    report.save()
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="10,000 vertices, 100,000 edges")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--save", help="also write the table to this file")
    args = parser.parse_args()
    n, m = (10_000, 100_000) if args.quick else (100_000, 1_000_000)
    lines = run(n, m, args.seed, (1, 100, 10_000))
    print(lines[-1])
    if args.save:
        with open(args.save, "w") as out:
            out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
