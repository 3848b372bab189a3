"""Speed and memory of brivanta.Graph over a long stream, against NetworKit, NetworkX and a CSR.

One random undirected graph (100,000 vertices, 1,000,000 distinct edges, no self-loops) and one
stream of 200 batches of 10,000 mixed events (half insertions of absent pairs, half removals of
present edges, in random order) are generated from a seed, and every engine replays exactly that
stream:

* brivanta: the initial graph is one apply of insertion events, then compact(); each batch is
  filled into an UpdateBatch beforehand (timed on its own) and handed to Graph.apply (timed).
* NetworKit: Graph.addEdge / Graph.removeEdge, one call per event. NetworKit's addEdge would
  create a multi-edge for a present edge and removeEdge raises on an absent one, so each event
  first asks hasEdge; that check is part of NetworKit's timed cost.
* NetworkX: Graph.add_edge / Graph.remove_edge, one call per event (skipped with --no-networkx).

The stream is long enough to reach the steady state: the figures that count are those of its
second half. Each engine replays the stream several times on a freshly built graph (--repeat);
every batch meets the same graph state in every run, so a batch's time is the median of the CPU
times it took in the runs, the harness's statistic, which one run slowed by interference on a
shared machine does not move.

The per-batch rate curve is printed and plotted (bench/results/graph_stream.png); the printed
report is also written to bench/results/graph_stream.txt.

Memory is the growth of the resident set (psutil RSS) of a fresh process while the initial graph
is applied in batches of 10,000 and compacted, as the process sees it (no allocator tuning or
trimming by the benchmark), against the bytes of a symmetric CSR (int32 ids, int64 offsets).

    python bench/bench_graph.py            # full run, a few minutes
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import RESULTS, Report, Timer, have, median  # noqa: E402

APPLY_TARGET = 3_000_000  # median undirected events per second over the second half, one core
PEER_TARGET = 2.0  # ... and at least this many times NetworKit's edge-by-edge rate
STEADY_TARGET = 0.5  # no second-half batch slower than this share of that median
MEMORY_TARGET = 2.0  # RSS growth after compact() vs a symmetric CSR (int32 ids, int64 offsets)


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


# The harness's Timer measures wall-clock and this thread's CPU time, with the cyclic GC kept out
# of the measured region; on a shared machine the CPU time is the steadier figure. The heap is
# collected once before each run, not before every timed region: a full collection walks every
# Python object and would flush the graph out of the caches before each batch, which a real
# streaming loop does not do.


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
        per_batch.append(t.cpu)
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
    total, per_batch = (0.0, 0.0), []
    for us, vs, ins in stream:
        with Timer() as t:
            for u, v, i in zip(us, vs, ins):
                if i:
                    if not has(u, v):
                        add(u, v)
                elif has(u, v):
                    rem(u, v)
        total = add2(total, t.both)
        per_batch.append(t.cpu)
    out["stream"], out["per_batch"] = total, per_batch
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
        g = brivanta.Graph(n)
        for start in range(0, len(al), 10_000):
            batch = brivanta.UpdateBatch()
            for u, v in zip(al[start:start + 10_000], bl[start:start + 10_000]):
                batch.add(u, v)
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
    # As the process sees it: whatever the allocator kept from the build's temporaries counts.
    gc.collect()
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


class Tee:
    """Copies what is printed into a list, for the results file."""

    def __init__(self, stream):
        self.stream, self.lines = stream, []

    def write(self, text):
        self.lines.append(text)
        return self.stream.write(text)

    def flush(self):
        self.stream.flush()


def median_per_batch(runs: list[list[float]]) -> list[float]:
    """Each batch's median CPU time over the runs."""
    return [median(times) for times in zip(*runs)]


def median_run(runs: list[dict]) -> dict:
    """The figures of several runs of one engine, each the median over the runs (a (wall, CPU)
    pair component by component); the per-batch lists batch by batch."""
    out = {}
    for name, first in runs[0].items():
        values = [run[name] for run in runs]
        if isinstance(first, tuple):
            out[name] = tuple(median(parts) for parts in zip(*values))
        elif isinstance(first, list):
            out[name] = median_per_batch(values)
        else:
            out[name] = median(values)
    return out


def plot(path: str, rates: list[float], peer: list[float] | None, title: str) -> bool:
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return False
    fig, ax = plt.subplots(figsize=(9, 4.5))
    xs = range(1, len(rates) + 1)
    ax.plot(xs, [r / 1e6 for r in rates], label="brivanta Graph.apply", color="tab:blue")
    if peer:
        ax.plot(xs, [r / 1e6 for r in peer], label="NetworKit edge by edge (+ hasEdge)", color="tab:orange")
    half = len(rates) // 2
    ax.axvline(half + 0.5, color="grey", linestyle=":", linewidth=1)
    ax.axhline(APPLY_TARGET / 1e6, color="tab:green", linestyle="--", linewidth=1, label="target 3 M/s")
    ax.set_xlabel("batch")
    ax.set_ylabel("M events/s (CPU time, median of runs)")
    ax.set_ylim(bottom=0)
    ax.set_title(title)
    ax.legend(loc="lower right")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return True


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--quick", action="store_true", help="20,000 vertices, 200,000 edges, 20 batches")
    p.add_argument("--vertices", type=int, default=None)
    p.add_argument("--edges", type=int, default=None)
    p.add_argument("--batches", type=int, default=None)
    p.add_argument("--batch-size", type=int, default=10_000)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--repeat", type=int, default=None,
                   help="runs per engine, each batch's median kept (default 3, 1 with --quick)")
    p.add_argument("--no-networkx", action="store_true", help="skip NetworkX (the slowest peer)")
    p.add_argument("--no-save", action="store_true", help="write nothing under bench/results")
    p.add_argument("--memory-child", default=None, help=argparse.SUPPRESS)
    args = p.parse_args()

    n = args.vertices or (20_000 if args.quick else 100_000)
    m = args.edges or (200_000 if args.quick else 1_000_000)
    batches = args.batches or (20 if args.quick else 200)
    repeat = max(1, args.repeat or (1 if args.quick else 3))

    if args.memory_child:
        print(json.dumps(memory_child(args.memory_child, n, m, args.seed)))
        return 0

    tee = Tee(sys.stdout)
    sys.stdout = tee
    import brivanta  # noqa: F401

    wanted = ["networkit"] + ([] if args.no_networkx else ["networkx"])
    peers = [name for name in wanted if have(name)]
    missing = [name for name in wanted if name not in peers]
    load = os.getloadavg()[0] if hasattr(os, "getloadavg") else float("nan")
    print(f"brivanta Graph stream benchmark: {n:,} vertices, {m:,} undirected edges, "
          f"{batches} batches x {args.batch_size:,} mixed events, seed {args.seed}")
    print(f"python {sys.version.split()[0]}, {os.cpu_count()} CPUs, load average {load:.2f} at start, "
          f"{repeat} run{'s' if repeat > 1 else ''} per engine"
          + (f"; not installed, skipped: {', '.join(missing)}" if missing else ""))

    t0 = time.perf_counter()
    a, b = make_edges(n, m, args.seed)
    stream, final_edges = make_stream(n, a, b, batches, args.batch_size, args.seed + 1)
    events = batches * args.batch_size
    inserts = sum(sum(ins) for _, _, ins in stream)
    print(f"workload generated in {time.perf_counter() - t0:.1f} s: {inserts:,} insertions and "
          f"{events - inserts:,} removals, every one changing the graph; {final_edges:,} edges at the end")

    graphs, runs = {}, {}
    runners = {"brivanta": run_brivanta, "networkx": run_networkx, "networkit": run_networkit}
    # Engines take turns run by run, so that a stretch of heavy load on the machine hits all.
    for _ in range(repeat):
        for name in ["brivanta"] + peers:
            gc.collect()
            graphs[name], out = runners[name](n, a, b, stream)
            runs.setdefault(name, []).append(out)
            del out
    res = {name: median_run(outs) for name, outs in runs.items()}
    problems = check_agreement(n, graphs, final_edges)
    for name in peers:
        del graphs[name]
    gc.collect()

    size = args.batch_size
    half = batches // 2
    ours = [size / t for t in res["brivanta"]["per_batch"]]
    nk = [size / t for t in res["networkit"]["per_batch"]] if "networkit" in peers else None

    print()
    print("Per-batch rate of brivanta Graph.apply, M events/s (CPU time, each batch's median run), "
          "10 batches a row:")
    for start in range(0, batches, 10):
        print(f"  {start + 1:4d}-{min(start + 10, batches):<4d} "
              + " ".join(f"{r / 1e6:5.2f}" for r in ours[start:start + 10]))

    second = ours[half:]
    med, low = median(second), min(second)
    print()
    print(f"Second half (batches {half + 1}-{batches}), undirected events per second (CPU time; "
          f"higher is better)")
    head = f"  {'engine and operation':<50} {'median':>12} {'slowest':>12} {'brivanta / this':>16}"
    print(head)
    print("  " + "-" * (len(head) - 2))
    print(f"  {'brivanta Graph.apply (batch filled beforehand)':<50} {fmt_rate(med):>12} {fmt_rate(low):>12}")
    first = ours[:half]
    print(f"  {'  (first half, for comparison)':<50} {fmt_rate(median(first)):>12} {fmt_rate(min(first)):>12}")
    nk_med = None
    if nk:
        nk_med = median(nk[half:])
        print(f"  {'networkit addEdge/removeEdge (+ hasEdge check)':<50} {fmt_rate(nk_med):>12} "
              f"{fmt_rate(min(nk[half:])):>12} {med / nk_med:>15.2f}x")
    r = res["brivanta"]
    fill_rate = events / r["fill"][1]
    print(f"  {'brivanta UpdateBatch.add/remove fill (whole stream)':<50} {fmt_rate(fill_rate):>12}")
    if "networkx" in peers:
        nx_rate = events / res["networkx"]["stream"][1]
        print(f"  {'networkx add_edge/remove_edge (whole stream)':<50} {fmt_rate(nx_rate):>12} "
              f"{'':>12} {med / nx_rate:>15.2f}x")
    checks = [(f"median >= {APPLY_TARGET / 1e6:.0f} M/s", med >= APPLY_TARGET, f"{med / 1e6:.2f} M/s")]
    if nk_med:
        checks.append((f"median >= {PEER_TARGET:.0f}x NetworKit", med >= PEER_TARGET * nk_med,
                       f"{med / nk_med:.2f}x"))
    checks.append((f"slowest batch >= {STEADY_TARGET:.1f} x median", low >= STEADY_TARGET * med,
                   f"{low / med:.2f}"))
    for label, ok, value in checks:
        print(f"  target: {label:<34} {'met' if ok else 'NOT met'} ({value})")
    print(f"  initial graph: one apply of {m:,} insertions {r['build_apply'][0]:.2f} s "
          f"({m / r['build_apply'][1] / 1e6:.2f} M events/s CPU) + compact() {r['build_compact']:.3f} s")
    print("  results agree: edge count with the stream's model"
          + (", edge counts and neighbour sets of 2,000 sampled vertices across engines" if peers else "")
          if not problems else "  DISAGREEMENT: " + "; ".join(problems))

    print()
    print(f"Memory: {m:,} edges applied in batches of 10,000, then compact() (RSS growth in a fresh "
          f"process, as the process sees it)")
    csr_bytes = (n + 1) * 8 + 2 * m * 4
    kinds = [("brivanta", "brivanta Graph after compact()"),
             ("csr", "SciPy CSR, both directions, with float64 data")]
    kinds += [(name, f"{name} Graph") for name in peers]
    mem = {kind: measure_memory(kind, n, m, args.seed) for kind, _ in kinds}
    head = f"  {'structure':<50} {'MiB':>8} {'B/edge':>7} {'brivanta / this':>16}"
    print(head)
    print("  " + "-" * (len(head) - 2))
    ours_mem = mem["brivanta"]
    vs_csr = "" if ours_mem is None else f"{ours_mem['rss'] / csr_bytes:15.2f}x"
    print(f"  {'symmetric CSR, int32 ids + int64 offsets (bytes)':<50} {csr_bytes / 2**20:8.1f} "
          f"{csr_bytes / m:7.2f} {vs_csr:>16}")
    for kind, label in kinds:
        info = mem[kind]
        if info is None:
            continue
        ratio = "" if kind == "brivanta" or ours_mem is None else f"{ours_mem['rss'] / info['rss']:15.2f}x"
        print(f"  {label + ' (RSS growth)':<50} {info['rss'] / 2**20:8.1f} {info['rss'] / m:7.2f} {ratio:>16}")
    if ours_mem:
        ratio = ours_mem["rss"] / csr_bytes
        print(f"  target: RSS growth after compact() <= {MEMORY_TARGET:.0f}x the symmetric CSR -> "
              f"{'met' if ratio <= MEMORY_TARGET else 'NOT met'} ({ratio:.2f}x)")
    print(f"\ntotal benchmark time {time.perf_counter() - t0:.0f} s")

    sys.stdout = tee.stream
    if not args.no_save:
        os.makedirs(RESULTS, exist_ok=True)
        title = (f"Graph.apply per batch: {n:,} vertices, {m:,} edges, batches of {size:,} events")
        png = os.path.join(RESULTS, "graph_stream.png")
        if plot(png, ours, nk, title):
            print(f"plot written to {os.path.relpath(png)}")
        # The figures also go to the combined report of bench/report.py.
        rep = Report("Graph store", f"{n:,} vertices, {m:,} edges, {batches} batches of {size:,} "
                     "events (CPU time, each batch's median run)", baseline="brivanta Graph.apply")
        rep.stream("brivanta Graph.apply", ours)
        if nk:
            rep.stream("networkit edge by edge", nk)
        rep.save(RESULTS)
        txt = os.path.join(RESULTS, "graph_stream.txt")
        with open(txt, "w") as f:
            f.write("".join(tee.lines))
        print(f"report written to {os.path.relpath(txt)}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
