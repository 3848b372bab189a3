"""Arrays in and out (brivanta_arrays) against the one-call-at-a-time way and against peers.

Rows, each the median of a few repetitions in one run:

* extend: filling a 1,000,000-event UpdateBatch from two int64 arrays with extend, against the
  loop of batch.add calls over the same arrays (the loop iterates Python ints from tolist(),
  its fastest form).
* to_numpy: the distances of an IncrementalWeightedSSSP over a 1,000,000-vertex graph as an
  array, against reading the list property.
* to_scipy_csr: an undirected graph of 100,000 vertices and 500,000 edges (1,000,000 adjacency
  entries) as a SciPy CSR, against NetworkX's to_scipy_sparse_array on the same graph and
  against SciPy building the CSR from the (E, 2) edge list (coo_array((ones, (u, v))).tocsr()).
* stream: the end-to-end rate of a stream of batches of 100,000 random events over a
  1,000,000-vertex graph, each batch filled with extend and then applied, against apply alone
  of batches filled beforehand.

Targets: extend at least 50x the loop, to_numpy at least 20x the list, the stream with extend
within 1.3x of apply alone.

    python bench/bench_arrays.py            # full run, about a minute
    python bench/bench_arrays.py --quick    # smaller sizes, a few seconds
"""

from __future__ import annotations

import argparse
import gc
import os
import sys

import numpy as np
import scipy.sparse

import brivanta
import brivanta_arrays as ba

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Timer, median, median_time  # noqa: E402

try:
    import networkx as nx
except ImportError:  # pragma: no cover - the row then shows n/a
    nx = None


def timed(call, repeats):
    """Median seconds of `repeats` calls, each after a full collection."""
    return median_time(call, repeats, collect=True)[0]


def bench_extend(events, repeats, rng):
    u = rng.integers(0, 1 << 20, events, dtype=np.int64)
    v = rng.integers(0, 1 << 20, events, dtype=np.int64)
    us, vs = u.tolist(), v.tolist()

    def with_extend():
        ba.extend(brivanta.UpdateBatch(), u, v)

    def with_loop():
        batch = brivanta.UpdateBatch()
        add = batch.add
        for a, b in zip(us, vs):
            add(a, b)

    return timed(with_extend, repeats), timed(with_loop, max(1, repeats // 2))


def bench_to_numpy(vertices, repeats, rng):
    graph = brivanta.WeightedGraph(vertices, True)
    batch = brivanta.WeightedUpdateBatch()
    m = 3 * vertices
    ba.extend(batch, rng.integers(0, vertices, m), rng.integers(0, vertices, m),
              rng.integers(1, 1000, m))
    graph.apply(batch)
    sssp = brivanta.IncrementalWeightedSSSP(graph, 0)
    assert ba.to_numpy(sssp).tolist() == sssp.distances
    return (timed(lambda: ba.to_numpy(sssp), repeats),
            timed(lambda: sssp.distances, repeats))


def bench_csr(vertices, edges, repeats, rng):
    u = rng.integers(0, vertices, edges)
    v = rng.integers(0, vertices, edges)
    keep = u != v
    u, v = u[keep], v[keep]
    graph = brivanta.Graph(vertices)
    batch = brivanta.UpdateBatch()
    ba.extend(batch, u, v)
    graph.apply(batch)
    entries = ba.edges(graph)

    def scipy_from_edge_list():
        ones = np.ones(len(entries), dtype=np.int64)
        return scipy.sparse.coo_array((ones, (entries[:, 0], entries[:, 1])),
                                      shape=(vertices, vertices)).tocsr()

    ours = timed(lambda: ba.to_scipy_csr(graph), repeats)
    from_list = timed(scipy_from_edge_list, repeats)
    assert (ba.to_scipy_csr(graph) != scipy_from_edge_list()).nnz == 0
    peer = None
    if nx is not None:
        reference = nx.Graph()
        reference.add_nodes_from(range(vertices))
        reference.add_edges_from(zip(u.tolist(), v.tolist()))
        peer = timed(lambda: nx.to_scipy_sparse_array(reference, nodelist=range(vertices)),
                     max(1, repeats // 2))
    return ours, peer, from_list, len(entries)


def bench_stream(vertices, batch_events, batches, repeats, rng):
    columns = []
    for _ in range(batches):
        columns.append((rng.integers(0, vertices, batch_events),
                        rng.integers(0, vertices, batch_events),
                        rng.random(batch_events) < 0.7))

    def filled(cols):
        batch = brivanta.UpdateBatch()
        ba.extend(batch, cols[0], cols[1], insert=cols[2])
        return batch

    prepared = [filled(cols) for cols in columns]

    def apply_alone():
        graph = brivanta.Graph(vertices, True)
        with Timer() as t:
            for batch in prepared:
                graph.apply(batch)
        return t.seconds

    def fill_and_apply():
        graph = brivanta.Graph(vertices, True)
        with Timer() as t:
            for cols in columns:
                graph.apply(filled(cols))
        return t.seconds

    alone, both = [], []
    for _ in range(repeats):  # interleaved, so that load on the machine hits both alike
        gc.collect()
        alone.append(apply_alone())
        gc.collect()
        both.append(fill_and_apply())
    events = batch_events * batches
    return events / median(both), events / median(alone)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="smaller sizes, a few seconds")
    args = parser.parse_args()
    scale = 10 if args.quick else 1
    repeats = 3 if args.quick else 5
    rng = np.random.default_rng(2026)

    rows = []
    events = 1_000_000 // scale
    fast, slow = bench_extend(events, repeats, rng)
    rows.append((f"extend, {events:,} events", fast, "add loop", slow, slow / fast, 50))

    vertices = 1_000_000 // scale
    fast, slow = bench_to_numpy(vertices, repeats, rng)
    rows.append((f"to_numpy, {vertices:,} vertices", fast, "list property", slow, slow / fast,
                 20))

    ours, peer, from_list, entries = bench_csr(100_000 // scale, 500_000 // scale, repeats, rng)
    label = f"to_scipy_csr, {entries:,} entries"
    if peer is not None:
        rows.append((label, ours, "NetworkX to_scipy_sparse_array", peer, peer / ours, None))
    else:
        rows.append((label, ours, "NetworkX (not installed)", float("nan"), float("nan"), None))
    rows.append((label, ours, "SciPy COO->CSR from edge list", from_list, from_list / ours, None))

    with_extend, alone = bench_stream(1_000_000 // scale, 100_000 // scale, 10, repeats, rng)

    print(f"{'case':<34} {'brivanta_arrays':>16} {'against':<32} {'time':>10} {'ratio':>8}"
          f" {'target':>8}")
    for case, ours, other, theirs, ratio, target in rows:
        target_text = "" if target is None else (f">= {target}x" + (" ok" if ratio >= target
                                                                   else " MISSED"))
        print(f"{case:<34} {ours * 1e3:>13.2f} ms {other:<32} {theirs * 1e3:>7.1f} ms"
              f" {ratio:>7.1f}x {target_text}")
    ratio = alone / with_extend
    verdict = "ok" if ratio <= 1.3 else "MISSED"
    print(f"stream, batches of {100_000 // scale:,} events: fill with extend + apply "
          f"{with_extend / 1e6:.2f} M events/s, apply alone {alone / 1e6:.2f} M events/s, "
          f"apply alone is {ratio:.3f}x faster (target <= 1.3x) {verdict}")


if __name__ == "__main__":
    main()
