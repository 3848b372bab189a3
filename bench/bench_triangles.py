"""Incremental triangle count: brivanta against its own full count, NetworKit and igraph.

One random undirected graph (100,000 vertices, 1,000,000 distinct edges) and one stream of
batches per row are generated from a seed; every engine replays the same events:

* brivanta apply: IncrementalTriangleCount.apply(batch), which includes changing the graph;
  the batch is filled beforehand, untimed.
* brivanta full: a new IncrementalTriangleCount over the graph the batch left (the count from
  scratch), checked against the value apply left.
* NetworKit: TriangleEdgeScore (per-edge triangle counts, summed and divided by 3) from
  scratch; igraph: len(list_triangles()) from scratch. Neither keeps a count across changes,
  so their graphs are brought up to date untimed and they are timed once per row, after its
  last batch.

Batches hold 1, 100 or 10,000 events: insertions of absent edges only, or mixed (half of them
removals of present edges). Times are medians over the row's batches (several repetitions for
the peers); single-threaded everywhere. After every row all engines' counts are compared. A
random graph of this density holds few triangles; a denser core of 2,000 vertices (about
100,000 of the edges) gives it a few hundred thousand, so insertions there close many.

    python bench/bench_triangles.py            # full run, a few minutes
    python bench/bench_triangles.py --quick    # a smaller graph, some seconds
"""

from __future__ import annotations

import argparse
import os
import sys

import numpy as np

import brivanta

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_bfs import BATCHES, ms, ratio  # noqa: E402
from harness import FULL, REPAIR, EdgeSet, Report, median, median_time, timed, to_batch  # noqa: E402

try:
    import igraph as ig
except ImportError:  # pragma: no cover - the table then shows n/a
    ig = None
try:
    import networkit as nk

    nk.engineering.setNumberOfThreads(1)
except ImportError:  # pragma: no cover
    nk = None


def random_edges(n, m, core, rng):
    """m distinct pairs, a tenth of them inside the first `core` vertices."""
    edges = EdgeSet(n)
    while len(edges.keys) < m:
        draw = int((m - len(edges.keys)) * 1.1) + 1024
        dense = rng.random(draw) < 0.1
        u = np.where(dense, rng.integers(0, core, size=draw), rng.integers(0, n, size=draw))
        v = np.where(dense, rng.integers(0, core, size=draw), rng.integers(0, n, size=draw))
        for a, b in zip(u.tolist(), v.tolist()):
            if a != b and len(edges.keys) < m:
                edges.add(a, b)
    return edges


def events_for(rng, edges, n, core, size, mixed):
    removals = edges.sample(rng, size // 2) if mixed and size > 1 else []
    if mixed and size == 1:
        removals = edges.sample(rng, 1) if rng.random() < 0.5 else []
    events = [("remove", u, v) for u, v in removals]
    seen = set()
    while len(events) < size:
        limit = core if rng.random() < 0.1 else n
        u, v = (int(x) for x in rng.integers(0, limit, size=2))
        k = edges.key(u, v)
        if u != v and k not in edges.index and k not in seen:
            seen.add(k)
            events.append(("add", u, v))
    rng.shuffle(events)
    return events


class Engines:
    def __init__(self, n, edges):
        self.n, self.edges = n, edges
        self.graph = brivanta.Graph(n)
        self.graph.apply(to_batch([("add", u, v) for u, v in edges.keys]))
        self.graph.compact()
        self.count = brivanta.IncrementalTriangleCount(self.graph)

    def step(self, events):
        batch = to_batch(events)
        t_apply = timed(lambda: self.count.apply(batch))
        fresh = []
        t_full = timed(lambda: fresh.append(brivanta.IncrementalTriangleCount(self.graph)))
        if fresh[0].value() != self.count.value():
            raise SystemExit("apply and a full count disagree")
        for kind, u, v in events:
            if kind == "add":
                self.edges.add(u, v)
            else:
                self.edges.discard(u, v)
        return t_apply, t_full

    def peers(self):
        u, v = self.edges.arrays()
        times, found = {}, {}
        if nk is not None:
            graph = nk.Graph(self.n)
            graph.addEdges((u, v))
            graph.indexEdges()

            def nk_count():
                score = nk.sparsification.TriangleEdgeScore(graph)
                score.run()
                return int(sum(score.scores())) // 3

            times["NetworKit TriangleEdgeScore"], found["NetworKit"] = median_time(nk_count, 3)
        if ig is not None:
            graph = ig.Graph(n=self.n, edges=list(zip(u.tolist(), v.tolist())))
            times["igraph list_triangles"], found["igraph"] = median_time(
                lambda: len(graph.list_triangles()), 3)
        return times, found


def run(n, m, core, seed, sizes):
    rng = np.random.default_rng(seed)
    edges = random_edges(n, m, core, rng)
    engines = Engines(n, edges)
    report = Report("Triangle count", f"{n:,} vertices, {m:,} undirected edges ({core:,}-vertex "
                    "dense core); batches of insertions, or half insertions and half removals")
    lines = [f"undirected: {n} vertices, {m} edges ({core}-vertex dense core), "
             f"{engines.count.value()} triangles",
             f"{'batches':<9}{'events':>7}{'apply ms':>11}{'full ms':>10}{'NetworKit':>11}"
             f"{'igraph':>9}{'full/apply':>12}{'peer/apply':>12}{'full/peer':>11}"]
    print(*lines, sep="\n", flush=True)
    for mixed in (False, True):
        for size in sizes:
            times = [engines.step(events_for(rng, edges, n, core, size, mixed))
                     for _ in range(BATCHES[size])]
            t_apply = median(t[0] for t in times)
            t_full = median(t[1] for t in times)
            peer_times, found = engines.peers()
            label = "mixed" if mixed else "insert"
            report.latency(REPAIR, size, [t[0] for t in times], label)
            report.latency(FULL, size, [t[1] for t in times], label)
            for engine, seconds in peer_times.items():
                report.latency(engine, size, seconds, label)
            for name, value in found.items():
                if value != engines.count.value():
                    raise SystemExit(f"{size}: brivanta counts {engines.count.value()}, "
                                     f"{name} {value}")
            best = min(peer_times.values()) if peer_times else None
            line = (f"{'mixed' if mixed else 'insert':<9}{size:>7}{ms(t_apply):>11}"
                    f"{ms(t_full):>10}{ms(peer_times.get('NetworKit TriangleEdgeScore')):>11}"
                    f"{ms(peer_times.get('igraph list_triangles')):>9}{ratio(t_full, t_apply):>12}"
                    f"{ratio(best, t_apply):>12}{ratio(t_full, best):>11}")
            lines.append(line)
            print(line, flush=True)
    lines.append(f"final count {engines.count.value()}; peer/apply: the fastest peer's count "
                 "from scratch over brivanta's apply; full/peer: brivanta's count from scratch "
                 "over the fastest peer's. All engines agreed on every row.")
    report.note("the peers count from scratch on the graph as it stands")
    report.save()
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="10,000 vertices, 100,000 edges")
    parser.add_argument("--seed", type=int, default=11)
    parser.add_argument("--save", help="also write the table to this file")
    args = parser.parse_args()
    n, m, core = (10_000, 100_000, 600) if args.quick else (100_000, 1_000_000, 2_000)
    lines = run(n, m, core, args.seed, (1, 100, 10_000))
    print(lines[-1])
    if args.save:
        with open(args.save, "w") as out:
            out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
