"""Sliding windows: a windowed brivanta_stream.Stream against what users write today.

Two streams of random timestamped insertions (uniform pairs, and R-MAT pairs with hubs, over
2^20 ids), timestamps in order except about 1% that arrive late (up to 10,000 units behind).
A time window whose span holds about 1M edges is filled first (untimed); then slides of 1,000,
10,000 and 100,000 events are timed one by one, and each figure is the median over the slides,
in events per second. Side by side, in one run, over the same events:

- window: a windowed Stream with no analytic (the expiry found and applied natively);
- Graph.apply: the same insertion batches applied to a graph without a window (the store's own
  rate, which the window adds its bookkeeping and the removals to);
- combined: Graph.apply of the very batches the window applies (each slide's insertions, then
  the removals of the edges that expired, worked out beforehand by a plain model and checked
  against the stream's last_expired), without a window: the store's own cost for the same
  change, the floor of the window's time;
- deque+dict: what users write today: a Python deque of (time, edge) and a dict of latest
  times, building a removal batch after each slide (in one brivanta_arrays.extend call, the
  fastest way from Python) for Graph.apply;
- NetworKit: a NetworKit graph driven as its users drive it, with the same Python deque and
  dict, addEdge for new edges and removeEdge for expired ones.

Every rate is shown from wall time and from the CPU time of the calling thread (the steadier
figure on a shared machine). A second table splits deque+dict into its Python work and its
graph changes, and NetworKit into its Python window and its per-edge calls: the window cannot
be faster than the store's time for the change (the combined row), so window/deque is at most
(deque's time) / (combined time), about 1 + (deque's Python time) / (store time), and
window/NetworKit at most (NetworKit's time) / (combined time).

Then, per analytic (BFS, k-core, triangle count, PageRank, components; the stream-built PageRank
and connectivity where the module has them), and for all of them in one stream, a windowed
Stream against recomputing from scratch after every slide (building each afresh over the graph
as it stands), in milliseconds per slide.

    python bench/bench_window.py            # span 1,000,000; the full table
    python bench/bench_window.py --quick    # span 50,000; a smoke run
"""

from __future__ import annotations

import argparse
import collections
import heapq
import os
import sys

import numpy as np

import brivanta
import brivanta_arrays
import brivanta_stream

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_one_graph import rmat_pairs  # noqa: E402
from harness import Timer, median  # noqa: E402



SCALE = 20
LATE_SHARE = 0.01
LATENESS = 10_000
SLIDES = {1_000: 60, 10_000: 20, 100_000: 6}
ANALYTIC_SLIDES = 4
FILL_CHUNK = 100_000


def make_events(kind: str, total: int, seed: int):
    """u, v and timestamp arrays of `total` insertions: timestamps 1, 2, ... except the late
    ones, which lie up to LATENESS behind."""
    rng = np.random.default_rng(seed)
    n = 1 << SCALE
    if kind == "uniform":
        u = rng.integers(0, n, total)
        v = rng.integers(0, n, total)
    else:
        u, v = rmat_pairs(SCALE, total, rng)
        relabel = rng.permutation(n)
        u, v = relabel[u], relabel[v]
    v = np.where(u == v, (v + 1) % n, v)
    t = np.arange(1, total + 1, dtype=np.int64)
    late = rng.random(total) < LATE_SHARE
    t[late] = np.maximum(t[late] - rng.integers(1, LATENESS, int(late.sum())), 1)
    return u.astype(np.int64), v.astype(np.int64), t


class Events:
    def __init__(self, u, v, t):
        self.u, self.v, self.t = u, v, t
        self.lists = None

    def batch(self, start: int, stop: int) -> brivanta.UpdateBatch:
        batch = brivanta.UpdateBatch()
        brivanta_arrays.extend(batch, self.u[start:stop], self.v[start:stop], True,
                               self.t[start:stop])
        return batch

    def combined(self, slides, span):
        """Per slide, the batch the window applies: the slide's insertions, then a removal of
        every edge that expired by the new now, ascending. Worked out by a plain model (latest
        time per undirected edge, a heap of (time, edge) with stale entries skipped), after the
        fill; the number of removals per slide is returned to check against the stream."""
        latest, heap, now = {}, [], 0

        def take(start, stop):
            nonlocal now
            for u, v, t in self.python(start, stop):
                key = (u, v) if u <= v else (v, u)
                if t > latest.get(key, 0):
                    latest[key] = t
                    heapq.heappush(heap, (t, key))
                now = max(now, t)
            expired = []
            while heap and heap[0][0] <= now - span:
                t, key = heapq.heappop(heap)
                if latest.get(key) == t:
                    del latest[key]
                    expired.append(key)
            return sorted(expired)

        for start, stop in schedule(span, {})[0]:
            take(start, stop)
        batches, counts = [], []
        for _, start, stop in slides:
            expired = take(start, stop)
            batch = self.batch(start, stop)
            if expired:
                us, vs = zip(*expired)
                brivanta_arrays.extend(batch, us, vs, False, now)
            batches.append(batch)
            counts.append(len(expired))
        return batches, counts

    def python(self, start: int, stop: int):
        """The events as Python tuples, as a Python program holds them."""
        return list(zip(self.u[start:stop].tolist(), self.v[start:stop].tolist(),
                        self.t[start:stop].tolist()))


def schedule(span: int, sizes):
    """(start, stop) of the fill chunks, then of every timed slide, size by size."""
    fill = [(s, min(s + FILL_CHUNK, span)) for s in range(0, span, FILL_CHUNK)]
    slides, at = [], span
    for size, count in sizes.items():
        for _ in range(count):
            slides.append((size, at, at + size))
            at += size
    return fill, slides, at


# ------------------------------------------------------------------------------ engines
# Each takes the fill chunks untimed and returns (wall, CPU) seconds of each timed slide, and
# per slide a dict of the parts it splits its time into (or None).


def run_window(events, fill, slides, span, expected):
    graph = brivanta.Graph(1 << SCALE)
    stream = brivanta_stream.Stream(graph, [], window=brivanta_stream.TimeWindow(span))
    for start, stop in fill:
        stream.apply(events.batch(start, stop))
    seconds = []
    for (_, start, stop), count in zip(slides, expected):
        batch = events.batch(start, stop)
        with Timer() as t:
            stream.apply(batch)
        seconds.append(t.both)
        if stream.last_expired != count:
            raise AssertionError(f"the window expired {stream.last_expired} edges, the model {count}")
    # Each undirected edge is listed from both ends (no self-loops here).
    print(f"  the window holds {len(brivanta_arrays.edges(graph)) // 2:,} edges after the last slide")
    return seconds, None


def run_graph_apply(events, fill, slides, span, expected):
    graph = brivanta.Graph(1 << SCALE)
    for start, stop in fill:
        graph.apply(events.batch(start, stop))
    seconds = []
    for _, start, stop in slides:
        batch = events.batch(start, stop)
        with Timer() as t:
            graph.apply(batch)
        seconds.append(t.both)
    return seconds, None


def run_combined(events, fill, slides, span, expected):
    batches, _ = events.combined(slides, span)
    graph = brivanta.Graph(1 << SCALE)
    for start, stop in fill:
        graph.apply(events.batch(start, stop))
    seconds = []
    for batch in batches:
        with Timer() as t:
            graph.apply(batch)
        seconds.append(t.both)
    return seconds, None


class PythonWindow:
    """What a user writes: a deque of (time, edge) in arrival order and a dict of each edge's
    latest time; after a slide, the edges whose latest time has fallen out of the window."""

    def __init__(self, span: int):
        self.span = span
        self.queue = collections.deque()
        self.latest = {}
        self.now = 0

    def take(self, events):
        """Returns the new edges (absent before)."""
        fresh = []
        latest, queue = self.latest, self.queue
        for u, v, t in events:
            key = (u, v) if u < v else (v, u)
            before = latest.get(key)
            if before is None:
                fresh.append(key)
                latest[key] = t
            elif t > before:
                latest[key] = t
            queue.append((t, key))
            if t > self.now:
                self.now = t
        return fresh

    def expired(self):
        limit = self.now - self.span
        out = []
        queue, latest = self.queue, self.latest
        while queue and queue[0][0] <= limit:
            t, key = queue.popleft()
            if latest.get(key) == t:
                del latest[key]
                out.append(key)
        return out


def run_deque(events, fill, slides, span, expected):
    graph = brivanta.Graph(1 << SCALE)
    window = PythonWindow(span)
    parts = {}

    def slide(items, batch):
        with Timer() as python:
            window.take(items)
        with Timer() as store:
            graph.apply(batch)
        with Timer() as python_expiry:
            # The removal batch in one call: per-edge remove() calls from Python cost more than
            # the whole window, and a careful user avoids them.
            expired = window.expired()
            removals = brivanta.UpdateBatch()
            if expired:
                us, vs = zip(*expired)
                brivanta_arrays.extend(removals, us, vs, False)
        with Timer() as store_removals:
            graph.apply(removals)
        parts["Python"] = python.cpu + python_expiry.cpu
        parts["store"] = store.cpu + store_removals.cpu

    for start, stop in fill:
        slide(events.python(start, stop), events.batch(start, stop))
    seconds, split = [], []
    for _, start, stop in slides:
        items, batch = events.python(start, stop), events.batch(start, stop)
        with Timer() as t:
            slide(items, batch)
        seconds.append(t.both)
        split.append(dict(parts))
    return seconds, split


def run_networkit(events, fill, slides, span, expected):
    try:
        import networkit as nk
    except ImportError:
        return None, None
    nk.engineering.setNumberOfThreads(1)
    graph = nk.Graph(1 << SCALE)
    window = PythonWindow(span)
    parts = {}

    def slide(items):
        with Timer() as python:
            fresh = window.take(items)
        with Timer() as calls:
            for u, v in fresh:
                graph.addEdge(u, v)
        with Timer() as python_expiry:
            expired = window.expired()
        with Timer() as calls_removals:
            for u, v in expired:
                graph.removeEdge(u, v)
        parts["Python"] = python.cpu + python_expiry.cpu
        parts["calls"] = calls.cpu + calls_removals.cpu

    for start, stop in fill:
        slide(events.python(start, stop))
    seconds, split = [], []
    for _, start, stop in slides:
        items = events.python(start, stop)
        with Timer() as t:
            slide(items)
        seconds.append(t.both)
        split.append(dict(parts))
    return seconds, split


ENGINES = [("window", run_window), ("Graph.apply", run_graph_apply), ("combined", run_combined),
           ("deque+dict", run_deque), ("NetworKit", run_networkit)]


def analytics(source: int):
    """(name, how to build it over a graph); the stream-built ones when the module has them.
    The search starts at `source`, a hub, so that it reaches the giant component."""
    out = [
        ("BFS", lambda g: brivanta.IncrementalBFS(g, source)),
        ("k-core", brivanta.IncrementalKCore),
        ("triangle count", brivanta.IncrementalTriangleCount),
    ]
    if hasattr(brivanta_stream, "DynamicPageRank"):
        out.append(("DynamicPageRank", brivanta_stream.DynamicPageRank))
    else:
        out.append(("PageRank (core)", brivanta.IncrementalPageRank))
    if hasattr(brivanta_stream, "Connectivity"):
        out.append(("Connectivity", brivanta_stream.Connectivity))
    else:
        out.append(("components (core)", brivanta.IncrementalComponents))
    return out


def run_analytics(makes, events, fill, slides, span):
    """Per slide size: the median (wall, CPU) seconds of the stream's slide with these analytics,
    and of building them all afresh over the graph after a slide."""
    graph = brivanta.Graph(1 << SCALE)
    stream = brivanta_stream.Stream(graph, [make(graph) for make in makes],
                                    window=brivanta_stream.TimeWindow(span))
    for start, stop in fill:
        stream.apply(events.batch(start, stop))
    repair, recompute = collections.defaultdict(list), collections.defaultdict(list)
    for size, start, stop in slides:
        batch = events.batch(start, stop)
        with Timer() as t:
            stream.apply(batch)
        repair[size].append(t.both)
        if len(recompute[size]) < 2:
            with Timer() as t:
                for make in makes:
                    make(graph)
            recompute[size].append(t.both)

    def medians(pairs):
        return median(p[0] for p in pairs), median(p[1] for p in pairs)

    return {size: (medians(repair[size]), medians(recompute[size])) for size in repair}


def print_rates(title, rates, sizes, column):
    print(f"  events per second from {title}, median over the slides")
    names = list(rates)
    print(f"  {'slide':>8}" + "".join(f"  {name:>12}" for name in names) +
          "  window/deque  window/NetworKit  window/Graph.apply  window/combined")
    for size in sizes:
        rate = {name: median(size / s[column] for s in rates[name][size]) for name in names}
        w = rate["window"]
        nk_ratio = f"{w / rate['NetworKit']:.1f}x" if "NetworKit" in rate else "-"
        print(f"  {size:>8,}" + "".join(f"  {rate[name]:>12,.0f}" for name in names) +
              f"  {w / rate['deque+dict']:>11.1f}x  {nk_ratio:>16}  {w / rate['Graph.apply']:>18.2f}"
              f"  {w / rate['combined']:>15.2f}", flush=True)


def print_bounds(times, splits, sizes):
    """What the peers spend their time on, and the best ratio the window could reach: its time
    is at least the store's time for the same change (the combined row)."""
    print("  where the peers' time goes, ms of CPU per slide (median), and the best ratio open to "
          "the window (peer's time / combined time)")
    print(f"  {'slide':>8}  {'combined':>9}  {'deque Python':>12}  {'deque store':>11}"
          f"  {'best w/deque':>12}  {'NK Python':>9}  {'NK calls':>9}  {'best w/NK':>9}")
    for size in sizes:
        def cpu(name):
            return median(s[1] for s in times[name][size]) * 1e3

        def part(name, key):
            return median(p[key] for p in splits[name][size]) * 1e3

        floor = cpu("combined")
        row = (f"  {size:>8,}  {floor:>9.1f}  {part('deque+dict', 'Python'):>12.1f}"
               f"  {part('deque+dict', 'store'):>11.1f}  {cpu('deque+dict') / floor:>11.1f}x")
        if "NetworKit" in splits:
            row += (f"  {part('NetworKit', 'Python'):>9.1f}  {part('NetworKit', 'calls'):>9.1f}"
                    f"  {cpu('NetworKit') / floor:>8.1f}x")
        print(row, flush=True)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--span", type=int, default=1_000_000)
    parser.add_argument("--quick", action="store_true", help="span 50,000, few slides")
    parser.add_argument("--no-analytics", action="store_true")
    parser.add_argument("--only-analytics", action="store_true")
    args = parser.parse_args()
    sizes = dict(SLIDES)
    if args.quick:
        args.span = 50_000
        sizes = {1_000: 10, 10_000: 4}
    analytic_sizes = {size: ANALYTIC_SLIDES for size in sizes}
    print(f"load average before the run: {os.getloadavg()[0]:.1f}")
    for kind in ("uniform", "rmat"):
        fill, slides, total = schedule(args.span, sizes)
        _, analytic_slides, analytic_total = schedule(args.span, analytic_sizes)
        events = Events(*make_events(kind, max(total, analytic_total), seed=1))
        print(f"\n{kind} insertions over 2^{SCALE} ids, TimeWindow({args.span:,}), "
              f"{LATE_SHARE:.0%} late by up to {LATENESS:,}")
        if not args.only_analytics:
            _, expected = events.combined(slides, args.span)
            times, splits = {}, {}
            for name, run in ENGINES:
                seconds, split = run(events, fill, slides, args.span, expected)
                if seconds is None:
                    continue
                times[name] = collections.defaultdict(list)
                for (size, _, _), both in zip(slides, seconds):
                    times[name][size].append(both)
                if split is not None:
                    splits[name] = collections.defaultdict(list)
                    for (size, _, _), part in zip(slides, split):
                        splits[name][size].append(part)
            print_rates("wall time", times, sizes, 0)
            print_rates("CPU time", times, sizes, 1)
            print_bounds(times, splits, sizes)
            print(f"  load average after: {os.getloadavg()[0]:.1f}")
        if args.no_analytics:
            continue
        print("  analytics in a windowed stream against building them afresh after the slide, "
              "ms per slide (median), wall and CPU")
        print(f"  {'analytic':>18}  {'slide':>8}  {'stream':>8}  {'recompute':>9}  {'gain':>6}"
              f"  {'stream CPU':>10}  {'recompute CPU':>13}  {'gain CPU':>8}")
        hub = int(np.bincount(np.concatenate([events.u[:args.span], events.v[:args.span]])).argmax())
        chosen = analytics(hub)
        for name, makes in [(name, [make]) for name, make in chosen] + [
                ("all in one stream", [make for _, make in chosen])]:
            figures = run_analytics(makes, events, fill, analytic_slides, args.span)
            for size, ((repair, repair_cpu), (recompute, recompute_cpu)) in figures.items():
                print(f"  {name:>18}  {size:>8,}  {repair * 1e3:>8.1f}  {recompute * 1e3:>9.1f}"
                      f"  {recompute / repair:>5.1f}x  {repair_cpu * 1e3:>10.1f}"
                      f"  {recompute_cpu * 1e3:>13.1f}  {recompute_cpu / repair_cpu:>7.1f}x", flush=True)
        print(f"  load average after: {os.getloadavg()[0]:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
