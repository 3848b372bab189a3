"""Two builds side by side on a busy machine: the instructions (or the CPU time) that the timed
calls of the stream, one-graph and window benchmarks spend, build against build.

Wall time on a shared machine moves by tens of percent from run to run; the number of
instructions a call executes does not move at all, whatever else the machine runs. This driver
makes the timed calls of bench_stream.py, bench_one_graph.py and bench_window.py at their small
sizes, over the same data and in the same order, with each interpreter given (each with its own
build of brivanta installed), and prints one row per benchmark row: the figure for each build
and the ratio of the last build to the first.

    python bench/instructions.py BEFORE/python AFTER/python            # instructions (callgrind)
    python bench/instructions.py --cpu --rounds 5 BEFORE/python AFTER/python

Instructions are counted by valgrind's callgrind, which dumps its counters whenever the process
calls sched_yield: the driver calls it just before and just after each timed call, so a timed
call's count is the dump that ends after it (the Python around the call is the same for every
build). --cpu measures the CPU time of the process (time.process_time) around each timed call
instead, running the builds alternately, round after round, and reports the median per row.
"""

from __future__ import annotations

import argparse
import collections
import glob
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


# ------------------------------------------------------------------------------ the timed calls


class Recorder:
    """Runs each timed call between two markers (count) or times its CPU (cpu)."""

    def __init__(self, mode: str):
        self.mode = mode
        self.labels: list[str | None] = []  # count: the row of each marker's dump, in order
        self.seconds: dict[str, list[float]] = collections.defaultdict(list)

    def __call__(self, label: str, call) -> None:
        if self.mode == "count":
            self.labels.append(None)  # the dump before this call holds everything since the last
            os.sched_yield()
            call()
            self.labels.append(label)
            os.sched_yield()
        else:
            started = time.process_time()
            call()
            self.seconds[label].append(time.process_time() - started)


def stream_rows(measure: Recorder) -> None:
    """bench_stream.py --quick: each analytic over a graph of its own, batches of 10 and 1,000;
    the second half of the stream is the steady state that the benchmark reports."""
    import brivanta
    import bench_stream as bench
    from harness import to_batch

    n, m, batches = 20_000, 100_000, 40
    for size in (10, 1_000):
        initial, stream = bench.make_stream(n, m, batches, size, seed=3)
        load = [("add", u, v) for u, v in initial]
        for name, cls, build, weighted in bench.ENGINES:
            if cls is not None and not hasattr(brivanta, cls):
                continue
            graph = brivanta.WeightedGraph(n) if weighted else brivanta.Graph(n)
            graph.apply(bench.to_weighted_batch(load) if weighted else to_batch(load))
            target = graph.apply if build is None else build(graph).apply
            prepared = [bench.to_weighted_batch(e) if weighted else to_batch(e) for e in stream]
            for i, batch in enumerate(prepared):
                if i < batches // 2:
                    target(batch)
                else:
                    measure(f"stream {name}, {size:,} events", lambda b=batch: target(b))


def one_graph_rows(measure: Recorder) -> None:
    """bench_one_graph.py --quick: five analytics in one Stream against each over a graph of its
    own, both graphs, batches of 1, 100 and 10,000 (the second half of the single events)."""
    import brivanta
    import brivanta_arrays as ba
    import brivanta_stream
    import bench_one_graph as bench

    n, m = 10_000, 100_000
    for kind, vertices in (("uniform", n), ("R-MAT", 1 << (n.bit_length() - 1) << 1)):
        initial_u, initial_v, batches, source = bench.make_workload(kind, vertices, m, 2024)
        sizes = [size for size, count in bench.ROWS for _ in range(count)]
        for engine in ("stream", "separate"):
            def to_batch(b):
                batch = brivanta.UpdateBatch()
                ba.extend(batch, b[:, 0], b[:, 1], insert=b[:, 2].astype(bool))
                return batch

            def build():
                graph = brivanta.Graph(vertices)
                batch = brivanta.UpdateBatch()
                ba.extend(batch, initial_u, initial_v)
                graph.apply(batch)
                return graph

            prepared = [to_batch(b) for b in batches]
            makers = [brivanta.IncrementalTriangleCount,
                      lambda g: brivanta.IncrementalBFS(g, source),
                      brivanta.IncrementalComponents, brivanta.IncrementalKCore,
                      brivanta.IncrementalPageRank]
            if engine == "stream":
                graph = build()
                analytics = [make(graph) for make in makers]
                step = brivanta_stream.Stream(graph, analytics).apply
            else:
                analytics = [make(build()) for make in makers]

                def step(batch, analytics=analytics):
                    for analytic in analytics:
                        analytic.apply(batch)
            seen: collections.Counter[int] = collections.Counter()
            for size, batch in zip(sizes, prepared):
                seen[size] += 1
                if size == 1 and seen[size] <= bench.ROWS[0][1] // 2:
                    step(batch)
                else:
                    measure(f"one graph {kind} {engine}, {size:,} events",
                            lambda b=batch: step(b))


def window_rows(measure: Recorder) -> None:
    """bench_window.py --quick: the windowed Stream with no analytic and Graph.apply over the
    same slides, then each analytic alone in a windowed Stream and built afresh."""
    import brivanta
    import brivanta_stream
    import numpy as np
    import bench_window as bench

    span, sizes = 50_000, {1_000: 10, 10_000: 4}
    # A count does not vary from run to run: one slide per size and analytic is enough, and it
    # keeps the run short under callgrind (DynamicPageRank's slides cost the most).
    repeats = bench.ANALYTIC_SLIDES if measure.mode == "cpu" else 1
    analytic_sizes = {size: repeats for size in sizes}
    for kind in ("uniform", "rmat"):
        fill, slides, total = bench.schedule(span, sizes)
        _, analytic_slides, analytic_total = bench.schedule(span, analytic_sizes)
        events = bench.Events(*bench.make_events(kind, max(total, analytic_total), seed=1))
        for engine in ("window", "Graph.apply"):
            graph = brivanta.Graph(1 << bench.SCALE)
            if engine == "window":
                window = brivanta_stream.TimeWindow(span)
                apply = brivanta_stream.Stream(graph, [], window=window).apply
            else:
                apply = graph.apply
            for start, stop in fill:
                apply(events.batch(start, stop))
            for size, start, stop in slides:
                batch = events.batch(start, stop)
                measure(f"window {kind} {engine}, {size:,} events", lambda b=batch: apply(b))
        hub = int(np.bincount(np.concatenate([events.u[:span], events.v[:span]])).argmax())
        for name, make in bench.analytics(hub):
            graph = brivanta.Graph(1 << bench.SCALE)
            analytic = make(graph)
            stream = brivanta_stream.Stream(graph, [analytic],
                                            window=brivanta_stream.TimeWindow(span))
            for start, stop in fill:
                stream.apply(events.batch(start, stop))
            built: collections.Counter[int] = collections.Counter()
            for size, start, stop in analytic_slides:
                batch = events.batch(start, stop)
                measure(f"window {kind} {name} stream, {size:,} events",
                        lambda b=batch: stream.apply(b))
                if built[size] < min(repeats, 2):
                    built[size] += 1
                    measure(f"window {kind} {name} afresh, after {size:,}",
                            lambda g=graph, make=make: make(g))


def child(mode: str, out: str) -> None:
    sys.path.insert(0, HERE)
    measure = Recorder(mode)
    stream_rows(measure)
    one_graph_rows(measure)
    window_rows(measure)
    with open(out, "w", encoding="utf-8") as f:
        json.dump({"labels": measure.labels, "seconds": measure.seconds}, f)


# ------------------------------------------------------------------------------ the driver


def run_child(python: str, mode: str, folder: str) -> dict[str, float]:
    """Per row: the instructions (count) or the median CPU seconds (cpu) of one build."""
    out = os.path.join(folder, "rows.json")
    command = [python, os.path.abspath(__file__), "--child", mode, out]
    env = dict(os.environ, PYTHONHASHSEED="0")
    if mode == "count":
        command = ["valgrind", "--tool=callgrind", "--dump-before=sched_yield",
                   "--dump-instr=no", "--dump-line=no",
                   f"--callgrind-out-file={folder}/callgrind.out", *command]
    subprocess.run(command, env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=None if mode == "cpu" else subprocess.DEVNULL)
    with open(out, encoding="utf-8") as f:
        rows = json.load(f)
    if mode == "cpu":
        return {label: statistics.median(s) for label, s in rows["seconds"].items()}
    dumps = {}
    for path in glob.glob(f"{folder}/callgrind.out.*"):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        number = int(re.search(r"^part: (\d+)$", text, re.M).group(1))
        dumps[number] = int(re.search(r"^(?:totals|summary): (\d+)", text, re.M).group(1))
    totals: dict[str, float] = collections.defaultdict(float)
    for index, label in enumerate(rows["labels"], 1):  # dump k comes before the k-th marker
        if label is not None:
            totals[label] += dumps[index]
    return dict(totals)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("pythons", nargs="*",
                        help="interpreters, each with its build installed, or the .json files "
                             "that --save wrote for a build measured earlier")
    parser.add_argument("--save", metavar="JSON", help="write the figures of one build to JSON")
    parser.add_argument("--cpu", action="store_true", help="CPU-time medians, not instructions")
    parser.add_argument("--rounds", type=int, default=3, help="--cpu: runs of each build")
    parser.add_argument("--child", nargs=2, metavar=("MODE", "OUT"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(*args.child)
        return 0
    pythons = args.pythons or [sys.executable]
    if args.save and len(pythons) != 1:
        parser.error("--save takes the figures of one build")
    mode = "cpu" if args.cpu else "count"
    rounds = args.rounds if args.cpu else 1
    figures: list[list[dict[str, float]]] = [[] for _ in pythons]
    for i, python in enumerate(pythons):
        if python.endswith(".json"):
            with open(python, encoding="utf-8") as f:
                figures[i] = json.load(f)
    for r in range(rounds):
        for i, python in enumerate(pythons):  # alternating, so that a drift hits every build
            if python.endswith(".json"):
                continue
            with tempfile.TemporaryDirectory() as folder:
                started = time.perf_counter()
                figures[i].append(run_child(python, mode, folder))
                print(f"round {r + 1}, {python}: {time.perf_counter() - started:.0f} s",
                      file=sys.stderr, flush=True)
    if args.save:
        with open(args.save, "w", encoding="utf-8") as f:
            json.dump(figures[0], f)
    per_build = [{label: statistics.median(f[label] for f in runs) for label in runs[0]}
                 for runs in figures]
    unit = "CPU ms, median" if args.cpu else "instructions (millions)"
    scale = 1e3 if args.cpu else 1e-6
    width = max(len(label) for label in per_build[0])
    print(f"{'row':<{width}}  " + "  ".join(f"{'build ' + str(i + 1):>12}" for i in range(len(pythons)))
          + f"  {'last/first':>10}   ({unit})")
    for label in per_build[0]:
        values = [build.get(label) for build in per_build]
        cells = "  ".join(f"{v * scale:>12.3f}" if v is not None else f"{'-':>12}" for v in values)
        ratio = (f"{values[-1] / values[0]:>10.3f}" if None not in values and values[0] else "")
        print(f"{label:<{width}}  {cells}  {ratio}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
