"""Speed and memory of brivanta.Graph against NetworkX, NetworKit and a SciPy CSR.

One random undirected graph (100,000 vertices, 1,000,000 distinct edges, no self-loops) and one
stream of batches of mixed events (insertions of absent edges and removals of present ones, in
random order) are generated from a seed, and every engine replays exactly that stream:

* brivanta: each batch is filled into an UpdateBatch beforehand (timed on its own) and handed to
  Graph.apply (timed); the initial graph is one big apply of insertion events, then compact().
* NetworkX: Graph.add_edge / Graph.remove_edge, one call per event.
* NetworKit: Graph.addEdge / Graph.removeEdge, one call per event. NetworKit's addEdge would
  create a multi-edge for a present edge and removeEdge raises on an absent one, so each event
  first asks hasEdge; that check is part of NetworKit's timed cost.

Each engine replays the stream three times on a freshly built graph and the fastest run is
reported (--repeat): on a shared machine, interference only ever slows a run down.

Memory is the growth of the resident set (psutil RSS) while one structure is built, each in a
fresh subprocess so that what other phases freed or fragmented does not count. The headline
ratio compares brivanta after compact() with a SciPy CSR holding both directions of every edge.

    python bench/bench_graph.py            # full run, about a minute
    python bench/bench_graph.py --quick    # a smaller graph and stream, a few seconds
"""

from __future__ import annotations

import argparse
import ctypes
import gc
import json
import os
import random
import subprocess
import sys
import time

import numpy as np

APPLY_TARGET = 2_000_000  # undirected events per second, one core
MEMORY_TARGET = 3.0  # brivanta after compact() vs a CSR with both directions


# --------------------------------------------------------------------------- workload


def make_edges(n: int, m: int, seed: int) -> tuple[np.ndarray, np.ndarray]:
    """m distinct undirected edges u < v over n vertices, in random order (uint32 arrays)."""
    rng = np.random.default_rng(seed)
    keys = np.empty(0, dtype=np.int64)
    while keys.size < m:
        draw = int((m - keys.size) * 1.2) + 1024
        u = rng.integers(0, n, size=draw, dtype=np.int64)
        v = rng.integers(0, n, size=draw, dtype=np.int64)
        keep = u != v
        lo, hi = np.minimum(u, v)[keep], np.maximum(u, v)[keep]
        keys = np.unique(np.concatenate([keys, lo * n + hi]))
    keys = rng.permutation(keys)[:m]
    return (keys // n).astype(np.uint32), (keys % n).astype(np.uint32)


def make_stream(n: int, a: np.ndarray, b: np.ndarray, batches: int, size: int, seed: int):
    """Batches of (us, vs, inserts) lists. Each event flips one edge: an insertion names an
    absent pair, a removal a present edge, so every engine does real work on every event."""
    rnd = random.Random(seed)
    keys = (a.astype(np.int64) * n + b).tolist()
    present = set(keys)
    pool = keys  # candidates for removal; may hold stale keys, skipped when drawn
    stream = []
    for _ in range(batches):
        us, vs, ins = [], [], []
        for _ in range(size):
            if rnd.random() < 0.5:
                while True:
                    u, v = rnd.randrange(n), rnd.randrange(n)
                    if u == v:
                        continue
                    k = min(u, v) * n + max(u, v)
                    if k not in present:
                        break
                present.add(k)
                pool.append(k)
                us.append(u), vs.append(v), ins.append(True)
            else:
                while True:
                    j = rnd.randrange(len(pool))
                    k = pool[j]
                    pool[j] = pool[-1]
                    pool.pop()
                    if k in present:
                        break
                present.discard(k)
                # Removals name the edge in either orientation, as a caller would.
                u, v = divmod(k, n)
                if rnd.random() < 0.5:
                    u, v = v, u
                us.append(u), vs.append(v), ins.append(False)
        stream.append((us, vs, ins))
    return stream, len(present)


class Timer:
    """Measures wall-clock and this thread's CPU time, with the cyclic GC kept out of the
    measured region. On a shared machine the CPU time is the steadier figure: it leaves out
    the time the thread waited for a core. The heap is collected once before each run, not
    before every timed region: a full collection walks every Python object and would flush the
    graph out of the caches before each batch, which a real streaming loop does not do."""

    def __enter__(self):
        gc.disable()
        self.start_cpu = time.thread_time()
        self.start = time.perf_counter()
        return self

    def __exit__(self, *exc):
        self.seconds = time.perf_counter() - self.start
        self.cpu = time.thread_time() - self.start_cpu
        gc.enable()

    @property
    def both(self) -> tuple[float, float]:
        return self.seconds, self.cpu


def add2(x: tuple[float, float], y: tuple[float, float]) -> tuple[float, float]:
    return x[0] + y[0], x[1] + y[1]


# --------------------------------------------------------------------------- throughput


def run_brivanta(n, a, b, stream):
    import brivanta

    out = {}
    al, bl = a.tolist(), b.tolist()
    with Timer() as t:
        batch = brivanta.UpdateBatch()
        add = batch.add
        for u, v in zip(al, bl):
            add(u, v)
    out["build_fill"] = t.seconds
    g = brivanta.Graph(n)
    with Timer() as t:
        g.apply(batch)
    out["build_apply"] = t.both
    del batch
    with Timer() as t:
        g.compact()
    out["build_compact"] = t.seconds

    fill = apply = (0.0, 0.0)
    per_batch = []
    for us, vs, ins in stream:
        with Timer() as t:
            batch = brivanta.UpdateBatch()
            add, rem = batch.add, batch.remove
            for u, v, i in zip(us, vs, ins):
                if i:
                    add(u, v)
                else:
                    rem(u, v)
        fill = add2(fill, t.both)
        with Timer() as t:
            g.apply(batch)
        apply = add2(apply, t.both)
        per_batch.append(len(us) / t.seconds)
    out["fill"], out["apply"], out["per_batch"] = fill, apply, per_batch
    return g, out


def run_networkx(n, a, b, stream):
    import networkx as nx

    out = {}
    with Timer() as t:
        g = nx.Graph()
        g.add_nodes_from(range(n))
        g.add_edges_from(zip(a.tolist(), b.tolist()))
    out["build"] = t.seconds
    add, rem = g.add_edge, g.remove_edge
    with Timer() as t:
        for us, vs, ins in stream:
            for u, v, i in zip(us, vs, ins):
                if i:
                    add(u, v)
                else:
                    rem(u, v)  # the stream only removes present edges
    out["stream"] = t.both
    return g, out


def run_networkit(n, a, b, stream):
    import networkit as nk

    out = {}
    with Timer() as t:
        g = nk.Graph(n)
        add = g.addEdge
        for u, v in zip(a.tolist(), b.tolist()):
            add(u, v)
    out["build"] = t.seconds
    add, rem, has = g.addEdge, g.removeEdge, g.hasEdge
    with Timer() as t:
        for us, vs, ins in stream:
            for u, v, i in zip(us, vs, ins):
                if i:
                    if not has(u, v):
                        add(u, v)
                elif has(u, v):
                    rem(u, v)
    out["stream"] = t.both
    return g, out


def check_agreement(n, graphs, expected_edges, sample=2000):
    """Edge counts and the neighbour sets of sampled vertices must agree across engines."""
    bg = graphs["brivanta"]
    total = sum(len(bg.neighbors(x)) for x in range(n))
    problems = []
    if total != 2 * expected_edges:
        problems.append(f"brivanta holds {total // 2} edges, expected {expected_edges}")
    if "networkx" in graphs and graphs["networkx"].number_of_edges() != expected_edges:
        problems.append("networkx edge count differs")
    if "networkit" in graphs and graphs["networkit"].numberOfEdges() != expected_edges:
        problems.append("networkit edge count differs")
    rnd = random.Random(0)
    for x in (rnd.randrange(n) for _ in range(sample)):
        want = bg.neighbors(x)
        if "networkx" in graphs and sorted(graphs["networkx"].adj[x]) != want:
            problems.append(f"networkx neighbours of {x} differ")
            break
        if "networkit" in graphs and sorted(graphs["networkit"].iterNeighbors(x)) != want:
            problems.append(f"networkit neighbours of {x} differ")
            break
    return problems


# --------------------------------------------------------------------------- memory


def _rss() -> int:
    import psutil

    return psutil.Process().memory_info().rss


def _trim() -> None:
    try:
        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except (OSError, AttributeError):
        pass


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                "arena ordblks smblks hblks hblkhd usmblks fsmblks uordblks fordblks keepcost".split()]


def _malloced() -> int | None:
    """Bytes that the C allocator has handed out and not taken back (glibc 2.33+), or None.
    Unlike RSS this ignores free pages the allocator keeps, but it does not see Python's own
    small-object arenas."""
    try:
        fn = ctypes.CDLL("libc.so.6").mallinfo2
    except (OSError, AttributeError):
        return None
    fn.restype = _MallInfo2
    info = fn()
    return info.uordblks + info.hblkhd


def memory_child(kind: str, n: int, m: int, seed: int) -> dict:
    """Runs in a fresh process: RSS growth while one structure is built from the edge list.
    The inputs stay alive across the measurement so that freeing them cannot hide growth."""
    # Large blocks always come from mmap and go back to the system when freed: glibc would
    # otherwise raise its mmap threshold after the first big free and serve later blocks from
    # the heap, whose freed pages the next structure could reuse unseen by the RSS delta.
    try:
        ctypes.CDLL("libc.so.6").mallopt(-3, 128 * 1024)  # M_MMAP_THRESHOLD
    except (OSError, AttributeError):
        pass
    # Import first: loading a module's code and shared libraries is not the graph's memory.
    if kind == "brivanta":
        import brivanta
    elif kind in ("csr", "csr_structure"):
        import scipy.sparse as sp
    elif kind == "networkit":
        import networkit as nk
    elif kind == "networkx":
        import networkx as nx
    else:
        raise ValueError(kind)
    a, b = make_edges(n, m, seed)
    al, bl = a.tolist(), b.tolist()
    info = {}
    gc.collect()
    _trim()
    base = _rss()
    base_malloced = _malloced()
    if kind == "brivanta":
        batch = brivanta.UpdateBatch()
        for u, v in zip(al, bl):
            batch.add(u, v)
        g = brivanta.Graph(n)
        g.apply(batch)
        del batch
        g.compact()
        keep = g
    elif kind in ("csr", "csr_structure"):
        rows = np.concatenate([a, b]).astype(np.int32)
        cols = np.concatenate([b, a]).astype(np.int32)
        data = np.ones(rows.size, dtype=np.float64)
        mat = sp.csr_matrix((data, (rows, cols)), shape=(n, n))
        del rows, cols, data
        info["dtypes"] = f"indices {mat.indices.dtype}, indptr {mat.indptr.dtype}, data {mat.data.dtype}"
        if kind == "csr_structure":
            keep = (mat.indptr, mat.indices)
            info["exact"] = mat.indptr.nbytes + mat.indices.nbytes
            del mat
        else:
            keep = mat
            info["exact"] = mat.indptr.nbytes + mat.indices.nbytes + mat.data.nbytes
    elif kind == "networkit":
        g = nk.Graph(n)
        for u, v in zip(al, bl):
            g.addEdge(u, v)
        keep = g
    else:
        g = nx.Graph()
        g.add_nodes_from(range(n))
        g.add_edges_from(zip(al, bl))
        keep = g
    # Free heap pages left by the build's temporaries are handed back before reading RSS, for
    # every structure alike: they are the allocator's, not the structure's.
    gc.collect()
    _trim()
    info["rss"] = _rss() - base
    now = _malloced()
    info["malloced"] = None if now is None or kind == "networkx" else now - base_malloced
    del keep
    return info


def measure_memory(kind: str, n: int, m: int, seed: int) -> dict | None:
    cmd = [sys.executable, os.path.abspath(__file__), "--memory-child", kind,
           "--vertices", str(n), "--edges", str(m), "--seed", str(seed)]
    proc = subprocess.run(cmd, capture_output=True, text=True)
    if proc.returncode != 0:
        print(f"  ({kind} memory run failed: {proc.stderr.strip().splitlines()[-1:]})")
        return None
    return json.loads(proc.stdout.strip().splitlines()[-1])


# --------------------------------------------------------------------------- report


def fmt_rate(x: float) -> str:
    return f"{x / 1e6:8.3f} M/s" if x >= 1e5 else f"{x / 1e3:8.1f} k/s"


def have(module: str) -> bool:
    try:
        __import__(module)
        return True
    except ImportError:
        return False


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--quick", action="store_true", help="20,000 vertices, 200,000 edges, 5 batches")
    p.add_argument("--vertices", type=int, default=None)
    p.add_argument("--edges", type=int, default=None)
    p.add_argument("--batches", type=int, default=None)
    p.add_argument("--batch-size", type=int, default=10_000)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--repeat", type=int, default=None,
                   help="runs per engine, the fastest reported (default 3, 1 with --quick)")
    p.add_argument("--memory-child", default=None, help=argparse.SUPPRESS)
    args = p.parse_args()

    n = args.vertices or (20_000 if args.quick else 100_000)
    m = args.edges or (200_000 if args.quick else 1_000_000)
    batches = args.batches or (5 if args.quick else 20)
    repeat = max(1, args.repeat or (1 if args.quick else 3))

    if args.memory_child:
        print(json.dumps(memory_child(args.memory_child, n, m, args.seed)))
        return 0

    import brivanta

    peers = [name for name in ("networkx", "networkit") if have(name)]
    missing = [name for name in ("networkx", "networkit") if name not in peers]
    load = os.getloadavg()[0] if hasattr(os, "getloadavg") else float("nan")
    print(f"brivanta Graph benchmark: {n:,} vertices, {m:,} undirected edges, "
          f"{batches} batches x {args.batch_size:,} mixed events, seed {args.seed}")
    print(f"python {sys.version.split()[0]}, {os.cpu_count()} CPUs, load average {load:.2f}, "
          f"fastest of {repeat} run{'s' if repeat > 1 else ''} per engine"
          + (f"; not installed, skipped: {', '.join(missing)}" if missing else ""))

    t0 = time.perf_counter()
    a, b = make_edges(n, m, args.seed)
    stream, final_edges = make_stream(n, a, b, batches, args.batch_size, args.seed + 1)
    events = batches * args.batch_size
    inserts = sum(sum(ins) for _, _, ins in stream)
    print(f"workload generated in {time.perf_counter() - t0:.1f} s: {inserts:,} insertions and "
          f"{events - inserts:,} removals, every one changing the graph; {final_edges:,} edges at the end")

    def fastest(run, key):
        """Runs an engine `repeat` times on a fresh graph; keeps the run whose stream took the
        least CPU time, since on a shared machine interference only ever slows a run down."""
        best = None
        for _ in range(repeat):
            gc.collect()
            graph, out = run(n, a, b, stream)
            if best is None or out[key][1] < best[1][key][1]:
                best = (graph, out)
            del graph, out
        return best

    graphs, res = {}, {}
    graphs["brivanta"], res["brivanta"] = fastest(run_brivanta, "apply")
    runners = {"networkx": run_networkx, "networkit": run_networkit}
    for name in peers:
        graphs[name], res[name] = fastest(runners[name], "stream")
    problems = check_agreement(n, graphs, final_edges)
    for name in peers:
        del graphs[name]
    gc.collect()

    r = res["brivanta"]

    def rates(seconds: tuple[float, float]) -> tuple[float, float]:
        return events / seconds[0], events / seconds[1]

    apply_rate = rates(r["apply"])
    per = sorted(r["per_batch"])
    print()
    print("Stream throughput (undirected events per second, higher is better; one thread; "
          "ratios from CPU time)")
    head = (f"  {'engine and operation':<50} {'wall ev/s':>12} {'CPU ev/s':>12} "
            f"{'brivanta apply / this':>22}")
    print(head)
    print("  " + "-" * (len(head) - 2))

    def row(label: str, seconds: tuple[float, float], ratio: bool = False) -> None:
        wall, cpu = rates(seconds)
        tail = f"{apply_rate[1] / cpu:>21.2f}x" if ratio else ""
        print(f"  {label:<50} {fmt_rate(wall):>12} {fmt_rate(cpu):>12} {tail}".rstrip())

    row("brivanta Graph.apply (batch filled beforehand)", r["apply"])
    print(f"  {'  per batch (wall): slowest / median / fastest':<50} "
          f"{fmt_rate(per[0]).strip()} / {fmt_rate(per[len(per) // 2]).strip()} / "
          f"{fmt_rate(per[-1]).strip()}")
    row("brivanta UpdateBatch.add/remove fill (Python)", r["fill"])
    row("brivanta fill + apply", add2(r["fill"], r["apply"]))
    labels = {"networkx": "networkx add_edge/remove_edge",
              "networkit": "networkit addEdge/removeEdge (+ hasEdge check)"}
    for name in peers:
        row(labels[name], res[name]["stream"], ratio=True)
    print(f"  target: Graph.apply >= {APPLY_TARGET / 1e6:.0f} M events/s on one core -> "
          f"{'met' if apply_rate[1] >= APPLY_TARGET else 'NOT met'} "
          f"({apply_rate[1] / APPLY_TARGET:.2f} of target by CPU time, "
          f"{apply_rate[0] / APPLY_TARGET:.2f} by wall clock)")
    print(f"  initial graph: brivanta fill {r['build_fill']:.2f} s + one apply of {m:,} insertions "
          f"{r['build_apply'][0]:.2f} s ({m / r['build_apply'][1] / 1e6:.2f} M events/s CPU) + "
          f"compact() {r['build_compact']:.3f} s"
          + "".join(f"; {name} build {res[name]['build']:.2f} s" for name in peers))
    if "networkit" in peers:
        print("  networkit: each event asks hasEdge first (addEdge would create a multi-edge, removeEdge "
              "raises on an absent edge);\n  the check is counted in its time. Every id of the stream "
              "is below the initial vertex count, as addEdge needs.")
    print("  results agree: edge count with the stream's model"
          + (", edge counts and neighbour sets of 2,000 sampled vertices across engines" if peers else "")
          if not problems else "  DISAGREEMENT: " + "; ".join(problems))

    print()
    print("Memory after building the initial graph (RSS growth in a fresh process; lower is better)")
    kinds = [("brivanta", "brivanta Graph after compact()"),
             ("csr_structure", "SciPy CSR, both directions: indices + indptr"),
             ("csr", "SciPy CSR, both directions: + data")]
    kinds += [(name, f"{name} Graph") for name in peers]
    mem = {kind: measure_memory(kind, n, m, args.seed) for kind, _ in kinds}
    head = (f"  {'structure':<46} {'RSS MiB':>8} {'B/edge':>7} {'malloc B/edge':>14} "
            f"{'exact B/edge':>13} {'brivanta/this':>14}")
    print(head)
    print("  " + "-" * (len(head) - 2))
    ours = mem["brivanta"]
    for kind, label in kinds:
        info = mem[kind]
        if info is None:
            continue
        exact = f"{info['exact'] / m:13.2f}" if "exact" in info else f"{'':>13}"
        ratio = "" if kind == "brivanta" or ours is None else f"{ours['rss'] / info['rss']:13.2f}x"
        mal = f"{info['malloced'] / m:14.2f}" if info.get("malloced") is not None else f"{'-':>14}"
        print(f"  {label:<46} {info['rss'] / 2**20:8.1f} {info['rss'] / m:7.2f} "
              f"{mal} {exact} {ratio:>14}")
    if mem["csr"]:
        print(f"  CSR dtypes: {mem['csr']['dtypes']} (SciPy's defaults for this graph)")
    print("  B/edge: bytes per undirected edge. RSS: resident-set growth after malloc_trim(0) (the ratios use it). "
          "malloc: bytes the C allocator still\n  has handed out (not meaningful for networkx, whose "
          "objects live in Python's own arenas). exact: the arrays' nbytes.")
    if ours and mem["csr_structure"] and mem["csr"]:
        vs_struct = ours["rss"] / mem["csr_structure"]["rss"]
        vs_full = ours["rss"] / mem["csr"]["rss"]
        print(f"  target: after compact() <= {MEMORY_TARGET:.0f}x CSR -> "
              f"{'met' if vs_struct <= MEMORY_TARGET else 'NOT met'} against indices+indptr "
              f"({vs_struct:.2f}x), {'met' if vs_full <= MEMORY_TARGET else 'NOT met'} "
              f"against indices+indptr+data ({vs_full:.2f}x)")
    print(f"\ntotal benchmark time {time.perf_counter() - t0:.0f} s")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
