"""Incremental k-core: brivanta against a full computation, NetworKit and igraph.

Three undirected graphs of about 100,000 vertices and 1,000,000 distinct edges are generated
from a seed: uniform random pairs (one giant component), pairs inside 1,000 blocks of 100
vertices (1,000 components), and R-MAT pairs over 2^17 ids, relabelled at random (a giant
component around a few hubs with thousands of neighbours; its insertions pick one end
uniformly and the other by R-MAT, so they reach the hubs). Every engine replays the same stream of batches over each:

* brivanta apply: IncrementalKCore.apply(batch), which includes changing the graph; the batch
  is filled beforehand, untimed. While the analytic is in step with its graph, a batch of up to
  one event per 1,024 vertices and adjacency entries is repaired event by event (order-based
  core maintenance, with component sizes kept for last_repaired_vertices); a larger one re-peels every component that
  holds an endpoint of one of its events: on the first graph that is the giant component, so
  such a batch costs about a full peeling; on the second it is one or a few blocks.
* brivanta full: recompute() on the same analytic after the batch, a peeling of the whole graph.
* NetworKit: CoreDecomposition(graph).run() from scratch (it has no dynamic core
  decomposition); its graph is changed beforehand, untimed.
* igraph: Graph.coreness() from scratch; its graph is changed beforehand, untimed.

The from-scratch engines do the same work whatever the batch, so they are timed after the last
batch of each row (median of three runs). brivanta apply is timed on every batch of the row and
the median is shown; a row's batches reach brivanta back to back, as a user streaming into it
feeds them, and the peers' graphs are brought in step after the row, untimed, so that no other
library's work runs between two of brivanta's batches. After every row the core numbers of all
engines are compared.

Batches: insertions of absent edges ("insert") and half insertions, half deletions of present
edges ("mixed"), with 1, 100 and 10,000 events.

    python bench/bench_kcore.py            # full run
    python bench/bench_kcore.py --quick    # smaller graphs, a few seconds
The figures are saved through the shared harness to bench/results/k_core_*.json.
"""

from __future__ import annotations

import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import brivanta  # noqa: E402
from bench_components import (RandomEdges, brivanta_graph, igraph, igraph_graph,  # noqa: E402
                              networkit_graph, nk)
from bench_one_graph import rmat_pairs  # noqa: E402
from harness import FULL, REPAIR, EdgeSet, Report, median, median_time, timed, to_batch  # noqa: E402


class RmatEdgeSet(RandomEdges):
    """R-MAT pairs over 2^scale ids, relabelled by a random permutation so that the hubs are
    not the smallest ids."""

    def __init__(self, scale, m, rng):
        EdgeSet.__init__(self, 1 << scale)
        self.cluster = None
        self.drawn = 0
        self.scale = scale
        self.relabel = rng.permutation(self.n)
        while len(self.keys) < m:
            us, vs = self.rmat(rng, int((m - len(self.keys)) * 1.2) + 1024)
            for a, b in zip(us.tolist(), vs.tolist()):
                if a != b and len(self.keys) < m:
                    self.add(a, b)

    def rmat(self, rng, count):
        u, v = rmat_pairs(self.scale, count, rng)
        return self.relabel[u], self.relabel[v]

    def partners(self, rng, us):
        return self.rmat(rng, len(us))[1]


class Engines:
    def __init__(self, edges):
        self.edges = edges
        self.graph, self.load_seconds = brivanta_graph(edges)
        self.kcore = brivanta.IncrementalKCore(self.graph)
        self.nk_graph = networkit_graph(edges) if nk is not None else None
        self.ig_graph = igraph_graph(edges) if igraph is not None else None
        self.behind = []  # batches that brivanta has had and the peers not yet

    def run_batch(self, events):
        batch = to_batch(events)
        t_apply = timed(lambda: self.kcore.apply(batch))
        self.behind.append(events)
        return t_apply

    def bring_peers_in_step(self):
        """The row's batches, in order, on the peers' graphs (untimed): they recompute from
        scratch, so only the graph they end with matters. No pair is named twice in a batch."""
        for events in self.behind:
            adds = [(u, v) for kind, u, v in events if kind == "add"]
            removes = [(u, v) for kind, u, v in events if kind == "remove"]
            if self.nk_graph is not None:
                for u, v in adds:
                    self.nk_graph.addEdge(u, v)
                for u, v in removes:
                    self.nk_graph.removeEdge(u, v)
            if self.ig_graph is not None:
                if removes:
                    self.ig_graph.delete_edges(self.ig_graph.get_eids(removes))
                if adds:
                    self.ig_graph.add_edges(adds)
        self.behind = []

    def full_computations(self):
        self.bring_peers_in_step()
        cores = self.kcore.core
        t_full, _ = median_time(self.kcore.recompute, warm_up=True)
        if self.kcore.core != cores:
            raise SystemExit("apply and a full computation disagree")
        t_nk = t_ig = None
        if self.nk_graph is not None:
            def networkit_cores():
                decomposition = nk.centrality.CoreDecomposition(self.nk_graph)
                decomposition.run()
                return decomposition.scores()

            t_nk, scores = median_time(networkit_cores, warm_up=True)
            if [int(s) for s in scores] != cores:
                raise SystemExit("brivanta and NetworKit disagree")
        if self.ig_graph is not None:
            t_ig, coreness = median_time(self.ig_graph.coreness, warm_up=True)
            if coreness != cores:
                raise SystemExit("brivanta and igraph disagree")
        return t_full, t_nk, t_ig, max(cores)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="smaller graphs")
    parser.add_argument("--seed", type=int, default=2024)
    args = parser.parse_args()
    n, m = (10_000, 100_000) if args.quick else (100_000, 1_000_000)
    rng = np.random.default_rng(args.seed)

    rows = [("insertions", 1, 9), ("insertions", 100, 5), ("insertions", 10_000, 3),
            ("mixed", 1, 9), ("mixed", 100, 5), ("mixed", 10_000, 3)]
    scale = (n - 1).bit_length()
    layouts = [("k-core, one giant component", None,
                "uniform random pairs: one giant component"),
               ("k-core, many components", 100,
                f"pairs inside blocks of 100 ids: {n // 100:,} components"),
               ("k-core, R-MAT", "rmat",
                f"R-MAT pairs over 2^{scale} ids, relabelled at random: hubs")]
    for name, cluster, layout in layouts:
        edges = RmatEdgeSet(scale, m, rng) if cluster == "rmat" else RandomEdges(n, m, rng, cluster)
        n = edges.n
        engines = Engines(edges)
        print(f"graph: {n:,} vertices, {m:,} undirected edges, {layout}; seed {args.seed}")
        print(f"initial load (one Graph.apply of {m:,} events): {engines.load_seconds:.2f} s")
        report = Report(name, f"{n:,} vertices, {m:,} undirected edges, {layout}; batches of "
                              "insertions, and of half insertions, half deletions")
        for kind, k, repeats in rows:
            timings, repaired = [], []
            for _ in range(repeats):
                timings.append(engines.run_batch(edges.draw_batch(rng, kind, k)))
                repaired.append(engines.kcore.last_repaired_vertices)
            t_full, t_nk, t_ig, top = engines.full_computations()
            report.latency(REPAIR, k, timings, kind)
            report.latency(FULL, k, t_full, kind)
            if t_nk is not None:
                report.latency("NetworKit CoreDecomposition", k, t_nk, kind)
            if t_ig is not None:
                report.latency("igraph coreness", k, t_ig, kind)
            report.note(f"{kind} {k:,}: last_repaired_vertices median {median(repaired):,.0f}, "
                        f"largest core number {top} after the row")
            peers = [(t, name) for t, name in ((t_nk, "NetworKit"), (t_ig, "igraph")) if t is not None]
            if peers:
                t_peer, peer = min(peers)
                report.note(f"{kind} {k:,}: brivanta full {t_full * 1e3:.3f} ms, fastest peer "
                            f"({peer}) {t_peer * 1e3:.3f} ms: full/peer {t_full / t_peer:.2f}x")
        report.note("brivanta full: recompute() after the batch; NetworKit and igraph: from "
                    "scratch on the current graph (graph change untimed)")
        report.print_table()
        report.save()
        print()
        del engines
    print("all engines agree on every core number after every row")


if __name__ == "__main__":
    main()
