"""Sustained update rate: every analytic of brivanta over one long stream of mixed batches.

One random undirected graph and one stream of batches are generated from a seed. Each batch
holds insertions of absent edges and removals of present ones, half and half, in random order.
The graph alone (Graph.apply) and each analytic (its apply, which changes its own copy of the
graph and repairs the result) take the whole stream, and every batch is timed with the shared
harness. The figure that matters is the steady state: the median rate of the second half of
the stream, in events per second, as a user streaming for a long time meets it.

    python bench/bench_stream.py            # 100,000 vertices, 500,000 edges, 200 batches
    python bench/bench_stream.py --quick    # a smaller graph and stream
"""

from __future__ import annotations

import argparse
import os
import random
import sys

import numpy as np

import brivanta

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Report, timed, to_batch  # noqa: E402


def make_stream(n: int, m: int, batches: int, size: int, seed: int):
    """The initial edges (u < v, distinct) and the batches, each a list of ("add" | "remove",
    u, v) events."""
    rng = np.random.default_rng(seed)
    keys: set[int] = set()
    while len(keys) < m:
        u = rng.integers(0, n, size=m)
        v = rng.integers(0, n, size=m)
        for a, b in zip(np.minimum(u, v).tolist(), np.maximum(u, v).tolist()):
            if a != b and len(keys) < m:
                keys.add(a * n + b)
    initial = [divmod(k, n) for k in keys]
    rnd = random.Random(seed)
    pool = list(keys)
    stream = []
    for _ in range(batches):
        events = []
        for _ in range(size):
            if rnd.random() < 0.5:
                while True:
                    a, b = rnd.randrange(n), rnd.randrange(n)
                    k = min(a, b) * n + max(a, b)
                    if a != b and k not in keys:
                        break
                keys.add(k)
                pool.append(k)
                events.append(("add", a, b))
            else:
                while True:
                    j = rnd.randrange(len(pool))
                    k = pool[j]
                    pool[j] = pool[-1]
                    pool.pop()
                    if k in keys:
                        break
                keys.discard(k)
                events.append(("remove", *divmod(k, n)))
        stream.append(events)
    return initial, stream


def to_weighted_batch(events) -> brivanta.WeightedUpdateBatch:
    """The events with weights 1..100 that follow from the pair, so that every engine and every
    run sees the same."""
    return to_batch(((kind, u, v, 1 + (u * 7919 + v * 104729) % 100) for kind, u, v in events),
                    weighted=True)


# (engine name, class name in the module, how to build it over a loaded graph, weighted)
ENGINES = [
    ("Graph.apply", None, None, False),
    ("triangle count", "IncrementalTriangleCount", lambda g: brivanta.IncrementalTriangleCount(g), False),
    ("BFS", "IncrementalBFS", lambda g: brivanta.IncrementalBFS(g, 0), False),
    ("components", "IncrementalComponents", lambda g: brivanta.IncrementalComponents(g), False),
    ("k-core", "IncrementalKCore", lambda g: brivanta.IncrementalKCore(g), False),
    ("PageRank", "IncrementalPageRank", lambda g: brivanta.IncrementalPageRank(g), False),
    ("weighted SSSP", "IncrementalWeightedSSSP",
     lambda g: brivanta.IncrementalWeightedSSSP(g, 0), True),
]


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--quick", action="store_true", help="20,000 vertices, 40 batches")
    p.add_argument("--batch-size", type=int, default=1_000)
    p.add_argument("--seconds", type=float, default=30.0,
                   help="time budget per engine; the stream is cut short when it is spent")
    p.add_argument("--seed", type=int, default=3)
    args = p.parse_args()
    n, m, batches = (20_000, 100_000, 40) if args.quick else (100_000, 500_000, 200)

    initial, stream = make_stream(n, m, batches, args.batch_size, args.seed)
    load = [("add", u, v) for u, v in initial]
    report = Report("Sustained stream",
                    f"{n:,} vertices, {m:,} undirected edges; {batches} batches of "
                    f"{args.batch_size:,} events, half insertions and half removals",
                    baseline="Graph.apply")
    print(report.workload, flush=True)
    for name, cls, build, weighted in ENGINES:
        if cls is not None and not hasattr(brivanta, cls):
            continue
        graph = brivanta.WeightedGraph(n) if weighted else brivanta.Graph(n)
        graph.apply(to_weighted_batch(load) if weighted else to_batch(load))
        target = graph.apply if build is None else build(graph).apply
        rates, spent = [], 0.0
        for events in stream:
            batch = to_weighted_batch(events) if weighted else to_batch(events)
            seconds = timed(lambda: target(batch))
            rates.append(len(events) / seconds)
            spent += seconds
            if spent > args.seconds:
                break
        report.stream(name, rates)
        print(f"  {name}: {len(rates)} batches, {spent:.1f} s", flush=True)
        if len(rates) < len(stream):
            report.note(f"{name}: the stream was cut after {len(rates)} batches "
                        f"(time budget {args.seconds:.0f} s)")
    report.print_table()
    report.save()
    return 0


if __name__ == "__main__":
    sys.exit(main())
