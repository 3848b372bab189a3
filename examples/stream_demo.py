"""Streaming demo: a generated graph takes batches of edge events, and trackers report on it.

The demo builds a random undirected graph, then streams batches of mixed events into a
brivanta.Graph: insertions of random edges (a few of them reach past the current vertex range
and grow the graph), removals of present edges, and the odd duplicate or removal of an absent
edge, which the graph takes in its stride. After every batch each tracker looks at the graph and
contributes columns to the progress table; at the end each adds lines to the summary.

Everything is seeded, so two runs print the same graph figures; only the timings differ.

    python examples/stream_demo.py
    python examples/stream_demo.py --batches 50 --batch-size 20000 --vertices 200000
"""

from __future__ import annotations

import argparse
import random
import sys
import time

import brivanta


# --------------------------------------------------------------------------- the stream


class EdgeStream:
    """Generates the initial graph and the batches, and keeps a plain model of the edge set
    (pairs u < v) so that removals name present edges and the end result can be checked."""

    def __init__(self, vertices: int, degree: int, seed: int):
        self.rnd = random.Random(seed)
        self.vertices = vertices
        self.edges: set[tuple[int, int]] = set()
        self.pool: list[tuple[int, int]] = []  # removal candidates; stale pairs are skipped
        target = vertices * degree // 2
        while len(self.edges) < target:
            self._insert_into_model(*self._random_pair(vertices))

    def _random_pair(self, limit: int) -> tuple[int, int]:
        while True:
            u, v = self.rnd.randrange(limit), self.rnd.randrange(limit)
            if u != v:
                return u, v

    def _insert_into_model(self, u: int, v: int) -> None:
        key = (min(u, v), max(u, v))
        if key not in self.edges:
            self.edges.add(key)
            self.pool.append(key)

    def initial_batch(self) -> brivanta.UpdateBatch:
        batch = brivanta.UpdateBatch()
        for u, v in self.pool:
            batch.add(u, v)
        return batch

    def next_batch(self, size: int, batch_number: int) -> tuple[brivanta.UpdateBatch, list, int, int]:
        """A batch of `size` events: about half insertions, half removals, except that every
        third batch only inserts. Returns the batch, its events as (u, v, insert) triples, and
        its numbers of insertion and removal events."""
        insert_only = batch_number % 3 == 0
        batch = brivanta.UpdateBatch()
        events: list[tuple[int, int, bool]] = []
        inserts = removes = 0
        for _ in range(size - 1):
            r = self.rnd.random()
            if r < 0.005:
                # A newcomer: an id just past the current range joins the graph.
                u = self.vertices + self.rnd.randrange(4)
                v = self.rnd.randrange(self.vertices)
                self.vertices = max(self.vertices, u + 1)
            elif r < 0.5 or insert_only or not self.edges:
                u, v = self._random_pair(self.vertices)
            else:
                u, v = self._take_present_edge()
                batch.remove(u, v, batch_number)
                events.append((u, v, False))
                self.edges.discard((min(u, v), max(u, v)))
                removes += 1
                continue
            batch.add(u, v, batch_number)
            events.append((u, v, True))
            self._insert_into_model(u, v)
            inserts += 1
        # The last event changes nothing, but is an event all the same: it removes an edge that
        # is not there, or inserts one that already is.
        u, v = events[-1][:2] if insert_only and events else self._random_pair(self.vertices)
        present = (min(u, v), max(u, v)) in self.edges
        if present:
            batch.add(u, v, batch_number)
            inserts += 1
        else:
            batch.remove(u, v, batch_number)
            removes += 1
        events.append((u, v, present))
        return batch, events, inserts, removes

    def _take_present_edge(self) -> tuple[int, int]:
        while True:
            i = self.rnd.randrange(len(self.pool))
            key = self.pool[i]
            self.pool[i] = self.pool[-1]
            self.pool.pop()
            if key in self.edges:
                return key if self.rnd.random() < 0.5 else (key[1], key[0])


# --------------------------------------------------------------------------- trackers


class Tracker:
    """Something kept current as batches arrive. `start` sees the loaded graph and its initial
    edges; `update` sees the graph after each batch and the batch's (u, v, insert) events, and
    returns the figures named by `columns` (as preformatted strings); `summary` returns closing
    lines."""

    columns: tuple[tuple[str, int], ...] = ()  # (header, width)

    def start(self, graph: brivanta.Graph, edges: list[tuple[int, int]]) -> None:
        pass

    def update(self, graph: brivanta.Graph, events: list[tuple[int, int, bool]]) -> tuple[str, ...]:
        return ()

    def summary(self, graph: brivanta.Graph) -> list[str]:
        return []


class GraphFigures(Tracker):
    """Plain figures of the graph: its size and version, the degree of one watched vertex, and
    the mean degree over a fixed sample of vertices, all read through `neighbors`."""

    columns = (("vertices", 9), ("version", 7), ("deg(watched)", 12), ("mean deg(sample)", 16))

    def __init__(self, sample_size: int, seed: int):
        self.sample_size = sample_size
        self.seed = seed
        self.watched = 0
        self.sample: list[int] = []
        self.first_mean = 0.0

    def start(self, graph: brivanta.Graph, edges: list[tuple[int, int]]) -> None:
        rnd = random.Random(self.seed)
        n = graph.vertex_count
        self.sample = [rnd.randrange(n) for _ in range(self.sample_size)] if n else []
        # Watch the vertex with the most neighbours in the sample, so its changes show.
        self.watched = max(self.sample, key=lambda x: len(graph.neighbors(x)), default=0)
        self.first_mean = self._mean_degree(graph)

    def _mean_degree(self, graph: brivanta.Graph) -> float:
        if not self.sample:
            return 0.0
        return sum(len(graph.neighbors(x)) for x in self.sample) / len(self.sample)

    def update(self, graph: brivanta.Graph, events: list[tuple[int, int, bool]]) -> tuple[str, ...]:
        return (f"{graph.vertex_count:,}", f"{graph.version}",
                f"{len(graph.neighbors(self.watched))}", f"{self._mean_degree(graph):.2f}")

    def summary(self, graph: brivanta.Graph) -> list[str]:
        degrees = [len(graph.neighbors(x)) for x in range(graph.vertex_count)]
        edges = sum(degrees) // 2
        isolated = sum(1 for d in degrees if d == 0)
        top = max(range(len(degrees)), key=degrees.__getitem__, default=0)
        mean = 2 * edges / len(degrees) if degrees else 0.0
        return [
            f"vertices {graph.vertex_count:,}, edges {edges:,}, version {graph.version}",
            f"mean degree {mean:.2f} (sample: {self.first_mean:.2f} before the stream, "
            f"{self._mean_degree(graph):.2f} after), max degree {degrees[top] if degrees else 0} "
            f"at vertex {top}, isolated vertices {isolated:,}",
            f"watched vertex {self.watched}: degree {len(graph.neighbors(self.watched))}, "
            f"first neighbours {graph.neighbors(self.watched)[:8]}",
        ]


class ShortestPaths(Tracker):
    """Weighted shortest-path distances from one source, kept current by
    IncrementalWeightedSSSP over a WeightedGraph that takes the same stream. Each edge gets a
    fixed weight from 1 to 100 derived from its endpoints. Batches that only insert are
    repaired locally; a batch with a removal is followed by a full computation."""

    columns = (("reachable", 9), ("mean dist", 9), ("sssp ms", 7))

    def __init__(self, source: int):
        self.source = source
        self.graph = brivanta.WeightedGraph()
        self.sssp = brivanta.IncrementalWeightedSSSP(self.graph, source)
        self.seconds = 0.0
        self.insert_only_batches = 0

    @staticmethod
    def weight(u: int, v: int) -> int:
        a, b = min(u, v), max(u, v)
        return 1 + (a * 7919 + b * 104729) % 100

    def _apply(self, events) -> None:
        batch = brivanta.WeightedUpdateBatch()
        for u, v, insert in events:
            if insert:
                batch.add(u, v, self.weight(u, v))
            else:
                batch.remove(u, v)
        t = time.perf_counter()
        self.sssp.apply(batch)
        self.seconds = time.perf_counter() - t

    def _figures(self) -> tuple[int, float]:
        unreachable = brivanta.IncrementalWeightedSSSP.unreachable
        finite = [d for d in self.sssp.distances if d != unreachable]
        return len(finite), (sum(finite) / len(finite) if finite else 0.0)

    def start(self, graph: brivanta.Graph, edges: list[tuple[int, int]]) -> None:
        self._apply((u, v, True) for u, v in edges)

    def update(self, graph: brivanta.Graph, events: list[tuple[int, int, bool]]) -> tuple[str, ...]:
        self._apply(events)
        if all(insert for _, _, insert in events):
            self.insert_only_batches += 1
        reachable, mean = self._figures()
        return (f"{reachable:,}", f"{mean:.1f}", f"{self.seconds * 1e3:.1f}")

    def summary(self, graph: brivanta.Graph) -> list[str]:
        reachable, mean = self._figures()
        return [f"shortest paths from {self.source}: {reachable:,} vertices reachable, mean "
                f"distance {mean:.1f}; {self.insert_only_batches} insert-only batches repaired "
                f"locally (the others held removals and were recomputed)"]


# --------------------------------------------------------------------------- driver


def rate(events: int, seconds: float) -> str:
    per_second = events / seconds if seconds > 0 else float("inf")
    return f"{per_second / 1e6:.2f}M" if per_second >= 1e6 else f"{per_second / 1e3:.0f}k"


def main() -> int:
    p = argparse.ArgumentParser(description="Stream batches of edge events into a brivanta.Graph.")
    p.add_argument("--vertices", type=int, default=50_000, help="initial vertices (default 50,000)")
    p.add_argument("--degree", type=int, default=8, help="initial mean degree (default 8)")
    p.add_argument("--batches", type=int, default=20, help="number of batches (default 20)")
    p.add_argument("--batch-size", type=int, default=10_000, help="events per batch (default 10,000)")
    p.add_argument("--seed", type=int, default=7, help="random seed (default 7)")
    args = p.parse_args()
    if args.vertices < 2 or args.degree < 0 or args.batches < 0 or args.batch_size < 1:
        p.error("need --vertices >= 2, --degree >= 0, --batches >= 0 and --batch-size >= 1")
    if 2 * args.degree > args.vertices:
        p.error("--degree may be at most half of --vertices")

    started = time.perf_counter()
    stream = EdgeStream(args.vertices, args.degree, args.seed)
    graph = brivanta.Graph(args.vertices)
    initial = stream.initial_batch()
    initial_edges = len(stream.edges)
    t = time.perf_counter()
    graph.apply(initial)
    graph.compact()
    load_seconds = time.perf_counter() - t
    print(f"initial graph: {graph.vertex_count:,} vertices, {len(stream.edges):,} edges, "
          f"loaded in one batch and compacted in {load_seconds:.2f} s")

    trackers: list[Tracker] = [GraphFigures(sample_size=256, seed=args.seed), ShortestPaths(source=0)]
    for tracker in trackers:
        tracker.start(graph, stream.pool)

    header = [("batch", 7), ("events", 7), ("ins/rem", 11), ("apply ev/s", 10)]
    for tracker in trackers:
        header += tracker.columns
    print("  ".join(f"{name:>{width}}" for name, width in header))
    print("  ".join("-" * width for _, width in header))

    total_events = total_inserts = total_removes = 0
    apply_seconds = 0.0
    width = len(str(args.batches))
    for number in range(1, args.batches + 1):
        batch, batch_events, inserts, removes = stream.next_batch(args.batch_size, number)
        events = inserts + removes
        t = time.perf_counter()
        graph.apply(batch)
        seconds = time.perf_counter() - t
        apply_seconds += seconds
        total_events += events
        total_inserts += inserts
        total_removes += removes
        cells = [f"{number:>{width}}/{args.batches}", f"{events:,}", f"{inserts}/{removes}",
                 rate(events, seconds)]
        for tracker in trackers:
            cells += tracker.update(graph, batch_events)
        print("  ".join(f"{cell:>{w}}" for cell, (_, w) in zip(cells, header)), flush=True)

    print()
    print(f"summary: {args.batches} batches, {total_events:,} events ({total_inserts:,} insertions, "
          f"{total_removes:,} removals) applied in {apply_seconds:.2f} s, "
          f"{rate(total_events, apply_seconds)} events/s")
    for tracker in trackers:
        for line in tracker.summary(graph):
            print(f"  {line}")
    # Every non-empty batch advances the version once: the initial load (when it had edges)
    # and each streamed batch.
    expected_version = args.batches + (1 if initial_edges else 0)
    edges = sum(len(graph.neighbors(x)) for x in range(graph.vertex_count)) // 2
    if edges != len(stream.edges) or graph.version != expected_version:
        print(f"check FAILED: graph holds {edges:,} edges and version {graph.version}, "
              f"the model {len(stream.edges):,} edges and version {expected_version}")
        return 1
    print(f"  check: edge count and version agree with a plain model of the stream; "
          f"total run {time.perf_counter() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
