"""Bulk ingestion: brivanta's from_numpy_edges, from_arrow_table and from_scipy_csr against
igraph's Graph(edges), NetworKit's graph from a SciPy COO matrix and SciPy's own COO to CSR
conversion, on a random and a power-law edge list (a few hubs with 100,000+ neighbours) of 1M
and 10M edges, all undirected.

Every engine ingests in a fresh child process, which first loads its input (prepared by the
parent and saved to a temporary directory), then resets the kernel's peak-RSS mark and times
one ingestion (wall time from the harness's clock, with the garbage collector off, and process
CPU time beside it, which a loaded machine distorts less). Reported per engine: edges per
second (median over --repeat children), the peak memory the ingestion added on top of its
input, and the memory the finished graph keeps, next to a CSR of the same graph (int64 offsets,
int32 neighbour ids, both directions). The table is printed, written to
bench/results/ingest.txt, and saved through the harness for bench/report.py.

    python3 bench/bench_ingest.py                  # 1M and 10M edges, 3 runs per engine
    python3 bench/bench_ingest.py --quick          # 100k edges, one run per engine
"""

import argparse
import gc
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import CLOCK, RESULTS, Report, machine, median  # noqa: E402

ENGINES = [
    "brivanta.from_numpy_edges",
    "brivanta.from_arrow_table",
    "brivanta.from_scipy_csr",
    "igraph.Graph(edges)",
    "networkit.GraphFromCoo",
    "scipy coo.tocsr",
]


def random_edges(m, rng):
    n = max(m // 8, 2)
    return rng.integers(0, n, size=(m, 2), dtype=np.uint32), n


def power_law_edges(m, rng):
    # Tails drawn with probability proportional to rank^-1.2 (a few hubs hold a large share of
    # all edges), heads uniform, so the biggest hubs have 100,000+ distinct neighbours at 1M.
    n = max(m // 4, 2)
    weights = np.arange(1, n + 1, dtype=np.float64) ** -1.2
    cdf = np.cumsum(weights)
    cdf /= cdf[-1]
    tails = np.minimum(np.searchsorted(cdf, rng.random(m)), n - 1).astype(np.uint32)
    heads = rng.integers(0, n, size=m, dtype=np.uint32)
    # Relabel so that hubs are not simply the smallest ids.
    perm = rng.permutation(n).astype(np.uint32)
    edges = np.stack([perm[tails], perm[heads]], axis=1)
    return np.ascontiguousarray(edges), n


def csr_bytes(edges, n):
    """Bytes of a CSR of the undirected simple graph: int64 offsets, int32 ids, both directions."""
    u = edges[:, 0].astype(np.int64)
    v = edges[:, 1].astype(np.int64)
    keys = np.unique(np.concatenate([u * n + v, v * n + u]))
    return (n + 1) * 8 + keys.size * 4, keys.size


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def peak_rss_bytes():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmHWM in /proc/self/status")


def reset_peak_rss():
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def child(engine, directory):
    edges = np.load(os.path.join(directory, "edges.npy"))
    n = int(np.load(os.path.join(directory, "n.npy")))
    m = edges.shape[0]
    if engine == "brivanta.from_numpy_edges":
        import brivanta

        def run():
            return brivanta.from_numpy_edges(edges)
    elif engine == "brivanta.from_arrow_table":
        import brivanta
        import pyarrow as pa

        table = pa.table({"src": edges[:, 0].copy(), "dst": edges[:, 1].copy()})
        del edges

        def run():
            return brivanta.from_arrow_table(table)
    elif engine == "brivanta.from_scipy_csr":
        import brivanta
        import scipy.sparse as sp

        # Each edge once, on or above the diagonal: the undirected graph the edge list gives.
        lo = np.minimum(edges[:, 0], edges[:, 1]).astype(np.int32)
        hi = np.maximum(edges[:, 0], edges[:, 1]).astype(np.int32)
        del edges
        csr = sp.csr_matrix((np.ones(m, dtype=np.int8), (lo, hi)), shape=(n, n))
        del lo, hi

        def run():
            return brivanta.from_scipy_csr(csr)
    elif engine == "igraph.Graph(edges)":
        import igraph

        def run():
            return igraph.Graph(n=n, edges=edges)
    elif engine == "networkit.GraphFromCoo":
        import networkit
        import scipy.sparse as sp

        networkit.engineering.setNumberOfThreads(1)
        coo = sp.coo_matrix((np.ones(m, dtype=np.float64), (edges[:, 0], edges[:, 1])), shape=(n, n))
        del edges

        def run():
            return networkit.GraphFromCoo(coo, n=n)
    elif engine == "scipy coo.tocsr":
        import scipy.sparse as sp

        coo = sp.coo_matrix((np.ones(m, dtype=np.int8), (edges[:, 0], edges[:, 1])), shape=(n, n))
        del edges

        def run():
            return coo.tocsr()
    else:
        raise SystemExit(f"unknown engine {engine}")
    gc.collect()
    gc.disable()
    before = rss_bytes()
    reset_peak_rss()
    start = CLOCK()
    cpu_start = time.process_time()
    graph = run()
    cpu = time.process_time() - cpu_start
    seconds = CLOCK() - start
    peak = peak_rss_bytes() - before
    kept = rss_bytes() - before
    del graph
    print(json.dumps({"seconds": seconds, "cpu": cpu, "peak": peak, "kept": kept}))


def measure(engine, directory, repeat):
    runs = []
    for _ in range(repeat):
        out = subprocess.run(
            [sys.executable, __file__, "--child", engine, directory],
            capture_output=True, text=True, timeout=1800,
        )
        if out.returncode != 0:
            return None, out.stderr.strip().splitlines()[-1] if out.stderr.strip() else "failed"
        runs.append(json.loads(out.stdout.strip().splitlines()[-1]))
    return {
        "seconds": median(r["seconds"] for r in runs),
        "cpu": median(r["cpu"] for r in runs),
        "peak": median(r["peak"] for r in runs),
        "kept": median(r["kept"] for r in runs),
    }, None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="100k edges, one run per engine")
    parser.add_argument("--sizes", type=int, nargs="+", default=None)
    parser.add_argument("--repeat", type=int, default=None)
    parser.add_argument("--engines", nargs="+", default=ENGINES)
    parser.add_argument("--child", nargs=2, metavar=("ENGINE", "DIR"))
    args = parser.parse_args()
    if args.child:
        child(*args.child)
        return
    sizes = args.sizes or ([100_000] if args.quick else [1_000_000, 10_000_000])
    repeat = args.repeat or (1 if args.quick else 3)

    rng = np.random.default_rng(20261216)
    mb = 1 << 20
    report = Report("Bulk ingestion", "undirected edge lists, random and power-law",
                    baseline=ENGINES[0])
    lines = []

    def say(text=""):
        print(text, flush=True)
        lines.append(text)

    where = machine()
    say(f"{where['cpu']}, {where['cpus']} logical CPUs, Python {where['python']}, load average "
        f"{where['load']} at the start; median of {repeat} run(s), each in a fresh process")
    say("M edges/s: edges over the wall-clock time of one ingestion; cpu: the same over process")
    say("CPU time (steadier on a shared machine). peak: memory the ingestion added on top of its")
    say("input at its highest; kept: what the finished graph holds; CSR: int64 offsets and int32")
    say("ids of the same simple undirected graph, both directions.")
    say(f"{'graph':<14} {'engine':<27} {'M edges/s':>10} {'cpu':>7} {'vs igraph':>10} "
        f"{'peak MB':>9} {'kept MB':>9} {'kept/CSR':>9}")
    for m in sizes:
        for shape, make in (("random", random_edges), ("power-law", power_law_edges)):
            edges, n = make(m, rng)
            csr, stored = csr_bytes(edges, n)
            u, counts = np.unique(np.concatenate([edges[:, 0], edges[:, 1]]), return_counts=True)
            label = f"{shape} {m / 1e6:g}M"
            say(f"{label:<14} n={n:,}, {stored:,} stored directed entries, CSR {csr / mb:.1f} MB, "
                f"largest degree (with repeats) {counts.max():,}")
            with tempfile.TemporaryDirectory() as directory:
                np.save(os.path.join(directory, "edges.npy"), edges)
                np.save(os.path.join(directory, "n.npy"), np.int64(n))
                results = {}
                for engine in args.engines:
                    results[engine], error = measure(engine, directory, repeat)
                    if error:
                        say(f"{'':<14} {engine:<27} failed: {error}")
                peer = results.get("igraph.Graph(edges)")
                for engine in args.engines:
                    r = results[engine]
                    if r is None:
                        continue
                    report.latency(engine, m, r["seconds"], kind=shape)
                    rate = m / r["seconds"]
                    cpu_rate = m / r["cpu"] if r["cpu"] > 0 else float("inf")
                    ratio = f"{peer['seconds'] / r['seconds']:.2f}x" if peer else "-"
                    say(f"{'':<14} {engine:<27} {rate / 1e6:>10.2f} {cpu_rate / 1e6:>7.2f} "
                        f"{ratio:>10} {r['peak'] / mb:>9.1f} {r['kept'] / mb:>9.1f} "
                        f"{r['kept'] / csr:>9.2f}")
    for line in lines[1:]:
        report.note(line)
    report.save()
    os.makedirs(RESULTS, exist_ok=True)
    with open(os.path.join(RESULTS, "ingest.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
