"""Pickling and checkpoint files against rebuilding, and against the peers' pickling of a graph.

Two graphs of a million undirected edges: uniform random pairs over 100,000 vertices, and R-MAT
pairs over 2^17 ids relabelled at random (a giant component and skewed degrees). The subject is
what a long stream leaves: a brivanta_stream.Stream with the five unweighted analytics (triangle
count, BFS, components, k-core, PageRank) after a stream of mixed batches (insertions and
deletions, 1 to 10,000 events), plus a weighted graph of the same edges with an
IncrementalWeightedSSSP. Measured in one run, each the median of its repetitions:

- pickle.dumps / pickle.loads with protocol 5, the arrays handed over out of band;
- brivanta_checkpoint.save / load of a file, with the page cache warm;
- rebuilding the same state from the edge arrays: from_numpy_edges (and a weighted batch from
  the arrays), then constructing every analytic;
- for the graph alone: brivanta's pickle, NetworKit's pickling of its Graph and python-igraph's
  pickle of its Graph, each built from the same edges.

Every time is given twice: wall-clock, and the CPU time of the calling thread (on a shared machine
the steadier figure, as it leaves out the time spent waiting for a core). What a call returns is
freed after its timer stops. Also: the bytes of the state's arrays, the file's size and bytes per
edge, throughput, and the peak memory of a fresh process while it loads the file (its resident
set's high-water mark, reset just before the load, so that neither the imports nor the parent
process count), next to the memory the loaded state holds.

    python bench/bench_checkpoint.py [--quick]
"""

from __future__ import annotations

import argparse
import gc
import os
import pickle
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import brivanta  # noqa: E402
import brivanta_arrays  # noqa: E402
import brivanta_checkpoint  # noqa: E402
from brivanta_stream import Stream  # noqa: E402
from bench_one_graph import rmat_pairs  # noqa: E402
from harness import Timer, have, machine, median  # noqa: E402

REPEATS = 5


def edge_arrays(kind, m, rng):
    """m distinct undirected edges (u < v) as two uint32 arrays, and the vertex count."""
    if kind == "uniform":
        n = 100_000
    else:
        scale = 17
        n = 1 << scale
        relabel = rng.permutation(n)
    keys = np.empty(0, dtype=np.int64)
    while len(keys) < m:
        want = int((m - len(keys)) * 1.3) + 1024
        if kind == "uniform":
            u, v = rng.integers(0, n, want), rng.integers(0, n, want)
        else:
            u, v = rmat_pairs(scale, want, rng)
            u, v = relabel[u], relabel[v]
        a, b = np.minimum(u, v), np.maximum(u, v)
        keep = a != b
        keys = np.unique(np.concatenate([keys, a[keep] * n + b[keep]]))
    keys = rng.permutation(keys)[:m]
    return (keys // n).astype(np.uint32), (keys % n).astype(np.uint32), n


def analytics(graph):
    return [brivanta.IncrementalTriangleCount(graph), brivanta.IncrementalBFS(graph, 0),
            brivanta.IncrementalComponents(graph), brivanta.IncrementalKCore(graph),
            brivanta.IncrementalPageRank(graph)]


def build(u, v, weights):
    graph = brivanta.from_numpy_edges(np.stack([u, v], axis=1))
    stream = Stream(graph, analytics(graph))
    weighted = brivanta.WeightedGraph()
    batch = brivanta.WeightedUpdateBatch()
    brivanta_arrays.extend(batch, u, v, weights)
    weighted.apply(batch)
    return {"stream": stream, "sssp": brivanta.IncrementalWeightedSSSP(weighted, 0)}


def steady_state(state, u, v, rng, batches):
    """A stream of mixed batches (sizes 1 to 10,000), half deletions of present edges."""
    stream = state["stream"]
    n = stream.graph.vertex_count
    present = list(zip(u[:50_000].tolist(), v[:50_000].tolist()))
    for size in batches:
        batch = brivanta.UpdateBatch()
        for _ in range(size):
            if present and rng.random() < 0.5:
                a, b = present.pop(int(rng.integers(len(present))))
                batch.remove(a, b)
            else:
                batch.add(int(rng.integers(n)), int(rng.integers(n)))
        stream.apply(batch)


def state_bytes(obj):
    buffers = []
    pickle.dumps(obj, 5, buffer_callback=buffers.append)
    return sum(b.raw().nbytes for b in buffers)


def dumps5(obj):
    buffers = []
    data = pickle.dumps(obj, 5, buffer_callback=buffers.append)
    return data, buffers


PEAK = """
import sys
import brivanta_checkpoint

def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field + ":"))

# The high-water mark is reset (where the kernel allows it) so that it says what the load
# reached; a child's getrusage would report its parent's peak from before the exec.
try:
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
except OSError:
    pass
base = status("VmRSS")
state = brivanta_checkpoint.load(sys.argv[1])
print(base, status("VmRSS"), status("VmHWM"))
"""


def load_memory(path):
    """(peak bytes above the start while loading, bytes the loaded state holds), in a fresh process."""
    out = subprocess.run([sys.executable, "-c", PEAK, path], capture_output=True, text=True, check=True)
    base, held, peak = map(int, out.stdout.split())
    return peak - base, held - base


def timings(call, repeats=REPEATS):
    """(median wall seconds, median CPU seconds) of `repeats` calls."""
    walls, cpus = [], []
    for _ in range(repeats):
        gc.collect()
        with Timer() as t:
            result = call()
        del result
        walls.append(t.seconds)
        cpus.append(t.cpu)
    return median(walls), median(cpus)


def peer_rows(u, v, n):
    rows = {}
    if have("networkit"):
        import networkit as nk
        g = nk.Graph(n)
        for a, b in zip(u.tolist(), v.tolist()):
            g.addEdge(a, b)
        data = pickle.dumps(g, 5)
        rows["NetworKit graph pickle"] = (timings(lambda: pickle.dumps(g, 5)), timings(lambda: pickle.loads(data)))
    if have("igraph"):
        import igraph as ig
        g = ig.Graph(n=n, edges=np.stack([u, v], axis=1).tolist())
        data = pickle.dumps(g, 5)
        rows["igraph graph pickle"] = (timings(lambda: pickle.dumps(g, 5)), timings(lambda: pickle.loads(data)))
    return rows


def run(kind, m, batches, rng):
    u, v, n = edge_arrays(kind, m, rng)
    weights = rng.integers(1, 1000, len(u)).astype(np.uint64)
    state = build(u, v, weights)
    steady_state(state, u, v, rng, batches)
    graph = state["stream"].graph
    edges = len(brivanta_arrays.edges(graph)) // 2  # each undirected edge from both ends
    total = state_bytes(state)
    graph_total = state_bytes(graph)

    data, buffers = dumps5(state)
    dump = timings(lambda: dumps5(state))
    load = timings(lambda: pickle.loads(data, buffers=buffers))
    gdata, gbuffers = dumps5(graph)
    gdump = timings(lambda: dumps5(graph))
    gload = timings(lambda: pickle.loads(gdata, buffers=gbuffers))
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "state.ckpt")
        save = timings(lambda: brivanta_checkpoint.save(state, path))
        size = os.path.getsize(path)
        brivanta_checkpoint.load(path)  # the page cache is warm from here on
        load_file = timings(lambda: brivanta_checkpoint.load(path))
        peak, held = load_memory(path)
    rebuild = timings(lambda: build(u, v, weights), repeats=3)
    peers = peer_rows(u, v, n)

    ms = lambda s: f"{s * 1e3:.1f} ms"  # noqa: E731
    pair = lambda t: f"{ms(t[0])} / {ms(t[1])}"  # noqa: E731
    gbs = lambda b, t: f"{b / t[0] / 1e9:.2f} / {b / t[1] / 1e9:.2f}"  # noqa: E731
    ratio = lambda a, b: f"{a[0] / b[0]:.1f}x / {a[1] / b[1]:.1f}x"  # noqa: E731
    print(f"\n== {kind}: {n:,} vertices, {edges:,} edges, after {len(batches)} batches "
          f"(state's arrays {total / 2**20:.1f} MiB, the graph's {graph_total / 2**20:.1f} MiB)")
    print("times as wall / CPU")
    print(f"{'':34}{'time':>24}{'GB/s of state':>16}{'rebuild / this':>18}")
    print(f"{'rebuild from the edge arrays':34}{pair(rebuild):>24}{'':>16}{'1.0x':>18}")
    for name, seconds in [("pickle.dumps, protocol 5", dump), ("pickle.loads, protocol 5", load),
                          ("brivanta_checkpoint.save", save), ("brivanta_checkpoint.load", load_file)]:
        print(f"{name:34}{pair(seconds):>24}{gbs(total, seconds):>16}{ratio(rebuild, seconds):>18}")
    print(f"\n{'the graph alone':34}{'dumps':>24}{'loads':>24}    peer / brivanta")
    print(f"{'brivanta Graph pickle, protocol 5':34}{pair(gdump):>24}{pair(gload):>24}")
    for name, (d, lo) in peers.items():
        print(f"{name:34}{pair(d):>24}{pair(lo):>24}    dumps {ratio(d, gdump)}, loads {ratio(lo, gload)}")
    print(f"\nfile {size / 2**20:.1f} MiB = {size / total:.3f}x the state's arrays, "
          f"{size / edges:.1f} bytes per edge (stream and weighted graph together); "
          f"the graph's arrays {graph_total / edges:.1f} bytes per edge")
    print(f"loading in a fresh process: peak {peak / 2**20:.0f} MiB above the start, "
          f"{held / 2**20:.0f} MiB held by the loaded state: {peak / max(held, 1):.2f}x")

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="100,000 edges, a short stream")
    args = parser.parse_args()
    print(machine())
    rng = np.random.default_rng(7)
    m = 100_000 if args.quick else 1_000_000
    batches = [1, 10, 100, 1000, 10_000] * (1 if args.quick else 4)
    for kind in ("uniform", "rmat"):
        run(kind, m, batches, rng)


if __name__ == "__main__":
    main()
