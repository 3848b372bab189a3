"""The timing harness every benchmark in bench/ shares, so that their figures compare.

One clock: time.perf_counter (wall time, the time a user waits; Timer also gives the thread's
CPU time, which some tables show beside it). One statistic: the median over the repetitions of
a measurement (a batch of a given size, a full computation, a run of a whole stream), which a
single slow repetition on a shared machine does not move. The cyclic garbage collector is kept out of
every timed region, for every engine alike.

A benchmark records its figures in a Report, one per analytic (or per store): per-batch latency
against batch size for each engine ("brivanta repair", "brivanta full", the peers), and the
sustained update rate over a long stream. Report.print_table prints the figures with ratios to
brivanta's repair; Report.save writes them to bench/results/<name>.json, from which
bench/report.py draws the plots and the combined report.

    from harness import Report, timed, median, median_time

    report = Report("BFS", "100,000 vertices, 1,000,000 edges")
    seconds = timed(lambda: bfs.apply(batch))          # one timed call
    seconds, distances = median_time(bfs.recompute)    # the median of repeated calls
    report.latency("brivanta repair", 100, [seconds, ...])
    report.stream("brivanta", [events_per_second_of_each_batch, ...])
    report.print_table()
    report.save()
"""

from __future__ import annotations

import gc
import json
import os
import platform
import re
import statistics
import subprocess
import sys
import time
from typing import Callable, Iterable

CLOCK = time.perf_counter
RESULTS = os.environ.get("BRIVANTA_BENCH_RESULTS") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "results")
REPAIR = "brivanta repair"
FULL = "brivanta full"


def to_batch(events: Iterable[tuple], weighted: bool = False) -> object:
    """A brivanta.UpdateBatch of ("add" | "remove", u, v) events, in order; with `weighted`, a
    WeightedUpdateBatch of ("add" | "update", u, v, weight) and ("remove", u, v[, anything])
    events (a removal has no weight, and whatever follows its ids is left out)."""
    import brivanta

    if not weighted:
        batch = brivanta.UpdateBatch()
        for kind, u, v in events:
            (batch.add if kind == "add" else batch.remove)(u, v)
        return batch
    batch = brivanta.WeightedUpdateBatch()
    for kind, u, v, *weight in events:
        if kind == "remove":
            batch.remove(u, v)
        else:
            getattr(batch, kind)(u, v, weight[0])
    return batch


class EdgeSet:
    """The edges of a benchmark's graph as its stream changes them, as keys (u, v), with u < v
    when undirected, in a list with a position map: O(1) insertion, removal and random pick. The
    benchmarks draw their events from it (absent pairs to insert, present ones to remove), load
    the peers' graphs from it, and check the engines' graphs against it. A weighted set also
    maps each key to its weight, in `weights`."""

    def __init__(self, n: int, directed: bool = False, weighted: bool = False):
        self.n = n
        self.directed = directed
        self.keys: list[tuple[int, int]] = []
        self.index: dict[tuple[int, int], int] = {}
        self.weights: dict[tuple[int, int], int] | None = {} if weighted else None

    def key(self, u: int, v: int) -> tuple[int, int]:
        return (u, v) if self.directed or u < v else (v, u)

    def __len__(self) -> int:
        return len(self.keys)

    def __contains__(self, pair: tuple[int, int]) -> bool:
        return self.key(*pair) in self.index

    def add(self, u: int, v: int, weight: int | None = None) -> bool:
        """Inserts the edge, or sets the weight of a present one; False when it was present."""
        k = self.key(u, v)
        new = k not in self.index
        if new:
            self.index[k] = len(self.keys)
            self.keys.append(k)
        if self.weights is not None:
            self.weights[k] = weight
        return new

    def discard(self, u: int, v: int) -> bool:
        """Removes the edge (the last key takes its place); False when it was absent."""
        k = self.key(u, v)
        i = self.index.pop(k, None)
        if i is None:
            return False
        if self.weights is not None:
            del self.weights[k]
        last = self.keys.pop()
        if i < len(self.keys):
            self.keys[i] = last
            self.index[last] = i
        return True

    def pick(self, rng) -> tuple[int, int]:
        """One present edge, uniformly, drawn from a NumPy Generator."""
        return self.keys[int(rng.integers(0, len(self.keys)))]

    def sample(self, rng, k: int) -> list[tuple[int, int]]:
        """k distinct present edges, uniformly, drawn from a NumPy Generator."""
        return [self.keys[i] for i in rng.choice(len(self.keys), size=k, replace=False).tolist()]

    def fill(self, m: int, rng, draw=None, oversample: float = 1.2) -> "EdgeSet":
        """Adds pairs u != v until the set holds m edges, in rounds: draw(count, rng) gives
        two int64 arrays of tails and heads (uniform over the n ids unless given); repeats and
        present pairs are skipped. Returns the set."""
        while len(self.keys) < m:
            count = int((m - len(self.keys)) * oversample) + 1024
            if draw is None:
                u, v = rng.integers(0, self.n, size=count), rng.integers(0, self.n, size=count)
            else:
                u, v = draw(count, rng)
            for a, b in zip(u.tolist(), v.tolist()):
                if a != b and len(self.keys) < m:
                    self.add(a, b)
        return self

    def graph(self) -> object:
        """A compacted brivanta.Graph with these edges, inserted in sorted order."""
        import brivanta

        graph = brivanta.Graph(self.n, self.directed)
        graph.apply(to_batch(("add", u, v) for u, v in sorted(self.keys)))
        graph.compact()
        return graph

    def arrays(self):
        """The keys as two int64 arrays, tails and heads."""
        import numpy as np

        a = np.array(self.keys, dtype=np.int64).reshape(-1, 2)
        return a[:, 0], a[:, 1]

    def csr(self):
        """A SciPy CSR matrix with one entry per key (an undirected edge once, u < v): its
        weight as a float64, or 1."""
        import numpy as np
        import scipy.sparse

        u, v = self.arrays()
        if self.weights is None:
            data = np.ones(len(u), dtype=np.int8)
        else:
            data = np.fromiter((self.weights[k] for k in self.keys), np.float64, len(self.keys))
        return scipy.sparse.csr_matrix((data, (u, v)), shape=(self.n, self.n))


def timed(call: Callable[[], object]) -> float:
    """Seconds one call takes, with the cyclic GC kept out of the measurement."""
    enabled = gc.isenabled()
    gc.disable()
    try:
        start = CLOCK()
        call()
        return CLOCK() - start
    finally:
        if enabled:
            gc.enable()


class Timer:
    """The same measurement as `timed`, for a block: `with Timer() as t: ...; t.seconds`. It also
    gives the CPU time of the calling thread, `t.cpu`: on a shared machine the steadier figure,
    as it leaves out the time the thread waited for a core."""

    def __enter__(self) -> "Timer":
        self._enabled = gc.isenabled()
        gc.disable()
        self.start_cpu = time.thread_time()
        self.start = CLOCK()
        return self

    def __exit__(self, *exc: object) -> None:
        self.seconds = CLOCK() - self.start
        self.cpu = time.thread_time() - self.start_cpu
        if self._enabled:
            gc.enable()

    @property
    def both(self) -> tuple[float, float]:
        """(wall seconds, CPU seconds)."""
        return self.seconds, self.cpu


def median(values: Iterable[float]) -> float:
    return statistics.median(list(values))


def median_time(call: Callable[[], object], repeats: int = 5, warm_up: bool = False,
                collect: bool = False) -> tuple[float, object]:
    """The median seconds of `repeats` timed calls, and the result of the last one. `warm_up`
    makes one untimed call first, which takes what only a first call pays (a peer re-indexing
    what a stream changed, caches the stream left); `collect` runs a full collection before
    each call, untimed, so that the garbage of one repetition is not left to the next."""
    result = call() if warm_up else None
    times = []
    for _ in range(repeats):
        if collect:
            gc.collect()
        with Timer() as t:
            result = call()
        times.append(t.seconds)
    return median(times), result


def machine() -> dict[str, object]:
    """What the figures were measured on: CPU model and count, Python, and the load average
    when the run started (the machine may be shared)."""
    model = platform.processor() or platform.machine()
    try:
        lscpu = subprocess.run(["lscpu"], capture_output=True, text=True, timeout=10).stdout
        found = re.search(r"^Model name:\s*(.+)$", lscpu, re.M)
        model = found.group(1).strip() if found else model
    except (OSError, subprocess.SubprocessError):
        pass
    load = os.getloadavg()[0] if hasattr(os, "getloadavg") else None
    return {"cpu": model, "cpus": os.cpu_count(), "python": sys.version.split()[0],
            "load": None if load is None else round(load, 2)}


def have(module: str) -> bool:
    """Whether a peer is installed; a benchmark skips the peers that are not."""
    try:
        __import__(module)
        return True
    except ImportError:
        return False


def _slug(name: str) -> str:
    return re.sub(r"[^a-z0-9]+", "_", name.lower()).strip("_")


def _ms(seconds: float | None) -> str:
    if seconds is None:
        return "n/a"
    ms = seconds * 1e3
    return f"{ms:.3f}" if ms < 10 else f"{ms:.1f}" if ms < 1000 else f"{ms:,.0f}"


def _rate(per_second: float | None) -> str:
    if per_second is None:
        return "n/a"
    return f"{per_second / 1e6:.2f} M/s" if per_second >= 1e5 else f"{per_second / 1e3:.1f} k/s"


class Report:
    """The figures of one analytic (or of the graph store) across engines."""

    def __init__(self, name: str, workload: str = "", baseline: str = REPAIR):
        self.name = name
        self.workload = workload
        self.baseline = baseline
        # engine -> (kind of batch, events per batch) -> seconds of each repetition
        self.latencies: dict[str, dict[tuple[str, int], list[float]]] = {}
        self.streams: dict[str, list[float]] = {}
        self.notes: list[str] = []

    # ------------------------------------------------------------------ recording

    def latency(self, engine: str, batch_size: int, seconds: float | Iterable[float],
                kind: str = "") -> None:
        """Seconds per batch of `batch_size` events for `engine`; repeated calls (or a list)
        add repetitions, whose median is reported. `kind` tells batches of different make-up
        apart ("insertions", "with removals"): each kind gets its own rows and plot panel."""
        times = [seconds] if isinstance(seconds, (int, float)) else list(seconds)
        self.latencies.setdefault(engine, {}).setdefault((kind, batch_size), []).extend(times)

    def stream(self, engine: str, rates: Iterable[float]) -> None:
        """Events per second of each batch of a long stream, in stream order."""
        self.streams.setdefault(engine, []).extend(rates)

    def note(self, text: str) -> None:
        self.notes.append(text)

    # ------------------------------------------------------------------ figures

    def median_latency(self, engine: str, batch_size: int, kind: str = "") -> float | None:
        times = self.latencies.get(engine, {}).get((kind, batch_size))
        return median(times) if times else None

    def kinds(self) -> list[str]:
        """The kinds of batch in the order they were first recorded."""
        seen: dict[str, None] = {}
        for per in self.latencies.values():
            for kind, _ in per:
                seen.setdefault(kind)
        return list(seen)

    def sustained_rate(self, engine: str) -> float | None:
        """The median per-batch rate over the second half of the stream: the steady state,
        after whatever the first batches cost."""
        rates = self.streams.get(engine)
        return median(rates[len(rates) // 2:]) if rates else None

    def table(self) -> str:
        engines = list(self.latencies)
        lines = [f"{self.name}" + (f": {self.workload}" if self.workload else "")]
        if engines:
            keys = sorted({key for per in self.latencies.values() for key in per},
                          key=lambda key: (self.kinds().index(key[0]), key[1]))
            header = ["batch (events)"] + engines
            rows = []
            for kind, size in keys:
                base = self.median_latency(self.baseline, size, kind)
                row = [f"{kind} {size:,}".strip()]
                for engine in engines:
                    theirs = self.median_latency(engine, size, kind)
                    cell = _ms(theirs)
                    if theirs is not None and base and engine != self.baseline:
                        ratio = theirs / base
                        cell += f" ({ratio:,.0f}x)" if ratio >= 100 else f" ({ratio:.1f}x)"
                    row.append(cell)
                rows.append(row)
            lines.append(f"ms per batch, median; (Nx) = N times the time of {self.baseline}")
            lines += _grid(header, rows)
        if self.streams:
            first = self.baseline if self.baseline in self.streams else next(iter(self.streams))
            base = self.sustained_rate(first)
            rows = []
            for engine in self.streams:
                rate = self.sustained_rate(engine)
                rows.append([engine, f"{len(self.streams[engine])}", _rate(rate),
                             "n/a" if not rate or not base else f"{base / rate:,.2f}x"])
            lines.append("")
            lines += _grid(["stream", "batches", "sustained rate", f"{first} rate / this"], rows)
            lines.append("sustained rate: events per second, median over the second half of the "
                         "stream")
        lines += [f"  {note}" for note in self.notes]
        return "\n".join(lines)

    def print_table(self) -> None:
        print()
        print(self.table(), flush=True)

    def save(self, directory: str = RESULTS) -> str:
        os.makedirs(directory, exist_ok=True)
        path = os.path.join(directory, f"{_slug(self.name)}.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump({"name": self.name, "workload": self.workload, "baseline": self.baseline,
                       "machine": machine(),
                       "latencies": {e: [[kind, size, times] for (kind, size), times in per.items()]
                                     for e, per in self.latencies.items()},
                       "streams": self.streams, "notes": self.notes, "table": self.table()},
                      f, indent=1)
        return path

    @classmethod
    def load(cls, path: str) -> "Report":
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        report = cls(data["name"], data["workload"], data["baseline"])
        for engine, per in data["latencies"].items():
            for kind, size, times in per:
                report.latency(engine, size, times, kind)
        for engine, rates in data["streams"].items():
            report.stream(engine, rates)
        report.notes = data["notes"]
        return report


def _grid(header: list[str], rows: list[list[str]]) -> list[str]:
    widths = [max(len(cell) for cell in column) for column in zip(header, *rows)]
    fmt = lambda cells: "  ".join(  # noqa: E731 - first column left, the figures right
        cell.ljust(w) if i == 0 else cell.rjust(w) for i, (cell, w) in enumerate(zip(cells, widths)))
    return [fmt(header), fmt(["-" * w for w in widths])] + [fmt(row) for row in rows]


# ---------------------------------------------------------------------- plots


def plot(reports: list[Report], directory: str = RESULTS) -> list[str]:
    """Writes latency_<name>.png (per-batch latency against batch size, log-log, one line per
    engine) for every report with latencies, and stream_rate.png (per-batch update rate along
    the stream, one line per engine and report) when any report has a stream. Returns the
    paths written."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    os.makedirs(directory, exist_ok=True)
    written = []
    for report in reports:
        if not report.latencies:
            continue
        kinds = report.kinds()
        fig, axes = plt.subplots(1, len(kinds), figsize=(5.6 * len(kinds), 4.2), squeeze=False)
        for ax, kind in zip(axes[0], kinds):
            for engine, per in report.latencies.items():
                sizes = sorted(size for k, size in per if k == kind)
                if not sizes:
                    continue
                style = "-o" if engine.startswith("brivanta") else "--s"
                ax.plot(sizes, [report.median_latency(engine, s, kind) * 1e3 for s in sizes],
                        style, label=engine, linewidth=2 if engine == report.baseline else 1.2)
            ax.set_xscale("log")
            ax.set_yscale("log")
            ax.set_xlabel("events per batch")
            ax.set_ylabel("ms per batch (median)")
            ax.set_title(f"{report.name}" + (f": {kind}" if kind else ": latency per batch"))
            ax.grid(True, which="major", alpha=0.3)
            ax.legend(fontsize=8)
        fig.tight_layout()
        path = os.path.join(directory, f"latency_{_slug(report.name)}.png")
        fig.savefig(path, dpi=110)
        plt.close(fig)
        written.append(path)
    streaming = [r for r in reports if r.streams]
    if streaming:
        fig, ax = plt.subplots(figsize=(7.2, 4.2))
        for report in streaming:
            for engine, rates in report.streams.items():
                label = engine if len(streaming) == 1 else f"{report.name}: {engine}"
                ax.plot(range(1, len(rates) + 1), [r / 1e6 for r in rates], label=label,
                        linewidth=1.2)
        ax.set_yscale("log")
        ax.set_xlabel("batch number in the stream")
        ax.set_ylabel("million events per second")
        ax.set_title("sustained update rate over a long stream")
        ax.grid(True, which="major", alpha=0.3)
        ax.legend(fontsize=8)
        fig.tight_layout()
        path = os.path.join(directory, "stream_rate.png")
        fig.savefig(path, dpi=110)
        plt.close(fig)
        written.append(path)
    return written
