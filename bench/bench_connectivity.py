"""Connectivity through deletions: brivanta_stream.Connectivity against the core
IncrementalComponents, SciPy from scratch and NetworKit's dynamic connectivity.

Three graphs, each generated from a seed, and one stream of batches per graph that every engine
replays:

* uniform: 100,000 vertices, 1,000,000 distinct random edges (one giant component);
* R-MAT: 1,000,000 distinct R-MAT pairs over 2^17 ids, relabelled at random (hubs with
  thousands of neighbours, a giant component and many isolated vertices);
* cycle: the worst case for a spanning forest, a cycle through 100,000 vertices with 1,000
  random chords: the forest is made of long paths, so a deleted tree edge can leave two large
  sides, and the walk must stop at the smaller one.

Rows: single events (half insertions of absent edges, half deletions of present ones, shown as
separate rows), 100-event and 10,000-event mixed batches, and a window of the last 1,000,000
insertions sliding by 10,000 (each batch inserts 10,000 new edges and deletes the 10,000 oldest;
on the cycle the window is the whole graph, and each slide removes 10,000 of its oldest edges
and inserts 10,000 chords).

Engines, each over a graph of its own, each timed on every batch with the graph change:

* brivanta Connectivity: Connectivity.apply(batch) (the batch filled beforehand, untimed);
* IncrementalComponents: the core analytic's apply(batch);
* SciPy like for like: what a user who recomputes from scratch pays per batch, on a graph of its
  own: Graph.apply(batch), brivanta_arrays.to_scipy_csr(graph) and
  scipy.sparse.csgraph.connected_components (the graph change timed on every batch, the export
  and the components on the row's last three batches);
* SciPy export + CC only: the export and connected_components without the graph change (timed
  on the row's last graph, median of three), the column earlier runs showed;
* NetworKit: DynConnectedComponents driven edge by edge, as its users do: for each event the
  graph change (addEdge / removeEdge) and update(event).

After every row the partitions of all engines are compared. The target "no batch slower than
recomputing from scratch" is held to the slowest batch of each row: Connectivity's maximum
against the like-for-like median. Besides wall times (what a user waits on this shared machine),
Connectivity and the like-for-like baseline are timed in CPU time of the calling thread, the
steadier figure. Memory: the process's resident size
before and after building the Connectivity, against the 32 bytes per vertex plus 8 per edge it
may take.

    python bench/bench_connectivity.py            # full run
    python bench/bench_connectivity.py --quick    # smaller graphs, a few seconds
    python bench/bench_connectivity.py --graph cycle   # one graph's rows (repeatable)
The figures are saved through the shared harness to bench/results/connectivity*.json.
"""

from __future__ import annotations

import argparse
import collections
import os
import sys

import numpy as np
from scipy.sparse.csgraph import connected_components as scipy_components

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import brivanta  # noqa: E402
import brivanta_arrays  # noqa: E402
import brivanta_stream  # noqa: E402
from bench_components import RandomEdges, networkit_graph, nk, same_partition  # noqa: E402
from bench_kcore import RmatEdgeSet  # noqa: E402
from harness import REPAIR, EdgeSet, Report, Timer, median, median_time, timed, to_batch  # noqa: E402

try:
    import psutil
except ImportError:  # pragma: no cover
    psutil = None

CORE = "IncrementalComponents"
SCIPY = "SciPy export + CC only"
SCIPY_LIKE = "SciPy like for like (apply + export + CC)"
LIKE_SAMPLES = 3  # batches of each row on which the like-for-like baseline recomputes
NETWORKIT = "NetworKit DynConnectedComponents"
DELETION_TARGET = 1000.0  # single deletions against the core analytic


class CycleEdges(RandomEdges):
    """A cycle through every vertex, and `chords` random chords; new edges are random chords."""

    def __init__(self, n, chords, rng):
        EdgeSet.__init__(self, n)
        self.cluster = None
        self.drawn = 0
        for x in range(n):
            self.add(x, (x + 1) % n)
        while len(self.keys) < n + chords:
            u, v = (int(x) for x in rng.integers(0, n, size=2))
            if u != v:
                self.add(u, v)


def rss():
    return psutil.Process().memory_info().rss if psutil is not None else None


class Engines:
    def __init__(self, edges):
        self.edges = edges
        self.graphs = []
        batch = to_batch(("add", u, v) for u, v in edges.keys)
        for _ in range(3):
            graph = brivanta.Graph(edges.n)
            graph.apply(batch)
            graph.compact()
            self.graphs.append(graph)
        before = rss()
        self.conn = brivanta_stream.Connectivity(self.graphs[0])
        self.memory = None if before is None else rss() - before
        self.core = brivanta.IncrementalComponents(self.graphs[1])
        self.nk_graph = self.nk_cc = None
        if nk is not None:
            self.nk_graph = networkit_graph(edges)
            self.nk_cc = nk.components.DynConnectedComponents(self.nk_graph)
            self.nk_cc.run()
        self.nk_on = self.nk_cc is not None
        self.bound_held = True

    def run_row(self, rows):
        """Each engine takes the row's batches one after another, with no other engine's work in
        between (what a user of that library alone meets). Returns per batch a dict: conn and
        conn_cpu (Connectivity, wall and CPU seconds), core, nk, searched
        (last_searched_vertices), like and like_cpu (the like-for-like baseline, on the row's
        last LIKE_SAMPLES batches, else None)."""
        times = []
        for events in rows:
            batch = to_batch(events)
            with Timer() as t:
                self.conn.apply(batch)
            times.append({"conn": t.seconds, "conn_cpu": t.cpu, "core": None, "nk": None,
                          "searched": self.conn.last_searched_vertices, "like": None,
                          "like_cpu": None})
            if len(events) == 1 and self.conn.last_splits == 1:
                _, u, v = events[0]
                smaller = min(self.conn.component_size(u), self.conn.component_size(v))
                # A cut whose walk would cost more than a rebuild is given up part-way and the
                # forest built again (n more vertices searched): the walk itself stays bounded.
                walked = self.conn.last_searched_vertices
                if walked >= self.edges.n:
                    walked -= self.edges.n
                self.bound_held &= walked <= 2 * smaller + 1
        for events, row in zip(rows, times):
            batch = to_batch(events)
            row["core"] = timed(lambda: self.core.apply(batch))
        graph = self.graphs[2]
        for index, (events, row) in enumerate(zip(rows, times)):
            batch = to_batch(events)
            with Timer() as t:
                graph.apply(batch)
            if index >= len(rows) - LIKE_SAMPLES:
                with Timer() as c:
                    scipy_components(brivanta_arrays.to_scipy_csr(graph), directed=False)
                row["like"], row["like_cpu"] = t.seconds + c.seconds, t.cpu + c.cpu
        if self.nk_cc is not None and self.nk_on:
            from networkit.dynamics import GraphEvent

            graph, dyn = self.nk_graph, self.nk_cc
            for events, row in zip(rows, times):
                nk_events = [(kind, u, v, GraphEvent(GraphEvent.EDGE_ADDITION if kind == "add"
                                                     else GraphEvent.EDGE_REMOVAL, u, v, 1.0))
                             for kind, u, v in events]
                with Timer() as t:
                    for kind, u, v, event in nk_events:
                        if kind == "add":
                            graph.addEdge(u, v)
                        else:
                            graph.removeEdge(u, v)
                        dyn.update(event)
                row["nk"] = t.seconds
        return times

    def recompute_and_check(self):
        """SciPy from scratch on the Connectivity's graph as it stands, and the agreement of all
        engines."""
        graph = self.graphs[0]

        def scratch():
            return scipy_components(brivanta_arrays.to_scipy_csr(graph), directed=False)

        t_scipy, (count, labels) = median_time(scratch, repeats=3, warm_up=True)
        ours = brivanta_arrays.to_numpy(self.conn)
        core = [self.core.component(x) for x in range(self.edges.n)]
        if count != self.conn.component_count or not same_partition(ours, labels):
            raise SystemExit("Connectivity and SciPy disagree")
        if not same_partition(core, labels):
            raise SystemExit("IncrementalComponents and SciPy disagree")
        if self.nk_on:
            theirs = [self.nk_cc.componentOfNode(x) for x in range(self.edges.n)]
            if not same_partition(theirs, labels):
                raise SystemExit("NetworKit and SciPy disagree")
        return t_scipy, count


def window_batches(edges, rng, order, slide, batches):
    """Batches of the window sliding by `slide`: `slide` new absent edges inserted, the `slide`
    oldest deleted (order holds the edges oldest first; it and the edge set follow)."""
    rows = []
    for _ in range(batches):
        events = [("remove", *order.popleft()) for _ in range(slide)]
        for _, u, v in events:
            edges.discard(u, v)
        added = edges.draw_batch(rng, "insertions", slide)
        order.extend((u, v) for _, u, v in added)
        rows.append(events + added)
    return rows


def run_graph(name, title, edges, rng, sizes, failures):
    print(f"\n{title}: {edges.n:,} vertices, {len(edges):,} edges")
    engines = Engines(edges)
    report = Report(f"Connectivity, {name}", title)
    if engines.memory is not None:
        bound = 32 * edges.n + 8 * len(edges)
        report.note(f"memory: resident size grew by {engines.memory / 1e6:.1f} MB when the "
                    f"Connectivity was built (bound 32 B/vertex + 8 B/edge = {bound / 1e6:.1f} MB; "
                    f"the forest itself takes 28 B/vertex = {28 * edges.n / 1e6:.1f} MB)")
    order = collections.deque(edges.keys)
    maxima = []
    single, hundred, big, slide, slides = sizes
    rows = [("single", 1, single), ("mixed", 100, hundred), ("mixed", big, 3), ("window", slide, slides)]
    for kind, k, repeats in rows:
        if name == "cycle" and k > 100:
            # NetworKit's deletions on the cycle search most of it, event by event: minutes
            # per batch here. Its graph is left behind from this row on.
            engines.nk_on = False
        if kind == "window":
            batches = window_batches(edges, rng, order, k, repeats)
        else:
            batches = [edges.draw_batch(rng, "mixed", k) for _ in range(repeats)]
            for events in batches:
                for _, u, v in events:
                    if (u, v) in edges:
                        order.append((u, v))
            order = collections.deque(key for key in order if key in edges)
        timings = engines.run_row(batches)
        t_scipy, count = engines.recompute_and_check()
        like = [t for t in timings if t["like"] is not None]
        t_like, t_like_cpu = median(t["like"] for t in like), median(t["like_cpu"] for t in like)
        groups = [("", timings)]
        if kind == "single":
            groups = [(which, [t for t, b in zip(timings, batches) if b[0][0] == event])
                      for which, event in (("insertion", "add"), ("deletion", "remove"))]
        for which, group in groups:
            label = which or kind
            size = 2 * k if kind == "window" else k
            report.latency(REPAIR, size, [t["conn"] for t in group], label)
            report.latency(CORE, size, [t["core"] for t in group], label)
            if group[0]["nk"] is not None:
                report.latency(NETWORKIT, size, [t["nk"] for t in group], label)
            report.latency(SCIPY_LIKE, size, [t["like"] for t in like], label)
            report.latency(SCIPY, size, t_scipy, label)
            t_ours = median(t["conn"] for t in group)
            t_max = max(t["conn"] for t in group)
            cpu_ours = median(t["conn_cpu"] for t in group)
            cpu_max = max(t["conn_cpu"] for t in group)
            searched = [t["searched"] for t in group]
            cells = [f"{label} {size:,}", f"{1e3 * t_ours:.3f} / {1e3 * t_max:.3f}",
                     f"{1e3 * cpu_ours:.3f} / {1e3 * cpu_max:.3f}",
                     f"{1e3 * median(t['core'] for t in group):.3f} / "
                     f"{1e3 * max(t['core'] for t in group):.3f}",
                     f"{1e3 * t_like:.2f} / {1e3 * max(t['like'] for t in like):.2f}",
                     f"{1e3 * t_like_cpu:.2f}", f"{1e3 * t_scipy:.2f}",
                     "-" if group[0]["nk"] is None else
                     f"{1e3 * median(t['nk'] for t in group):.3f} / "
                     f"{1e3 * max(t['nk'] for t in group):.3f}",
                     f"{t_max / t_like:.2f}x", f"{t_max / t_scipy:.2f}x"]
            maxima.append(cells)
            report.note(f"{label} {size:,}: last_searched_vertices median {median(searched):,.0f}, "
                        f"max {max(searched):,}; {count:,} component(s) after the row")
            if t_max > t_like:
                failures.append(f"{name} {label} {size}: a batch slower than recomputing "
                                f"from scratch like for like ({1e3 * t_max:.2f} ms against "
                                f"{1e3 * t_like:.2f} ms)")
            if group[0]["nk"] is not None and kind == "single" and median(t["nk"] for t in group) <= t_ours:
                failures.append(f"{name} single {which}: not faster than NetworKit")
            if name == "cycle" and kind != "single":
                report.note(f"{label} {size:,}: median {t_ours / t_like:.2f}x, slowest batch "
                            f"{t_max / t_like:.2f}x the time of recomputing from scratch like for "
                            f"like ({t_ours / t_scipy:.2f}x and {t_max / t_scipy:.2f}x export + CC "
                            f"only), {t_ours * 1e9 / max(median(searched), 1):.0f} ns per vertex "
                            "walked")
            if which == "deletion" and name == "cycle":
                per_vertex = [t["conn"] * 1e9 / t["searched"] for t in group if t["searched"] > 0]
                report.note(f"single deletion: {t_ours * 1e6:.1f} us median, "
                            f"{median(per_vertex):.0f} ns per vertex walked; every split walked at "
                            f"most twice its smaller side plus one: {engines.bound_held}")
            if which == "deletion" and name != "cycle":
                ratio = median(t["core"] for t in group) / t_ours
                report.note(f"single deletion: {ratio:,.0f}x faster than IncrementalComponents "
                            f"(target {DELETION_TARGET:,.0f}x)")
                if ratio < DELETION_TARGET:
                    failures.append(f"{name} single deletion: only {ratio:,.0f}x the core analytic")
    report.note("each engine over a graph of its own, timed with its graph change; SciPy like for "
                "like: Graph.apply of the batch, CSR export and connected_components; SciPy export "
                "+ CC only: the same without the graph change")
    header = ["batch", "Connectivity ms med / max", "its CPU med / max", "Incremental med / max",
              "like for like med / max", "its CPU med", "export + CC only", "NetworKit med / max",
              "max / like", "max / CC only"]
    widths = [max(len(row[i]) for row in [header] + maxima) for i in range(len(header))]
    report.note("medians and maxima per batch (ms):")
    for row in [header] + maxima:
        report.note("  ".join(cell.rjust(w) for cell, w in zip(row, widths)))
    report.print_table()
    report.save()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="smaller graphs")
    parser.add_argument("--seed", type=int, default=2026)
    parser.add_argument("--graph", action="append", choices=["uniform", "R-MAT", "cycle"],
                        help="run only this graph's rows (repeatable; the default runs all three)")
    args = parser.parse_args()
    if args.quick:
        n, m, scale, cycle, chords = 10_000, 100_000, 14, 10_000, 100
        sizes = (100, 10, 1_000, 1_000, 3)
    else:
        n, m, scale, cycle, chords = 100_000, 1_000_000, 17, 100_000, 1_000
        sizes = (400, 20, 10_000, 10_000, 3)
    failures = []
    graphs = [("uniform", "uniform random pairs", lambda rng: RandomEdges(n, m, rng)),
              ("R-MAT", f"R-MAT pairs over 2^{scale} ids", lambda rng: RmatEdgeSet(scale, m, rng)),
              ("cycle", f"a cycle with {chords:,} random chords",
               lambda rng: CycleEdges(cycle, chords, rng))]
    for index, (name, title, make) in enumerate(graphs):
        if args.graph is None or name in args.graph:
            # A generator of each graph's own, so that a graph run alone sees the same draws.
            rng = np.random.default_rng([args.seed, index])
            run_graph(name, title, make(rng), rng, sizes, failures)
    print()
    print("all engines agree on the partition after every row")
    if failures:
        print("targets missed: " + "; ".join(failures))
    else:
        print(f"targets met: single deletions at least {DELETION_TARGET:,.0f}x faster than the "
              "core analytic and faster than NetworKit per event; no batch slower than "
              "recomputing from scratch")


if __name__ == "__main__":
    main()
