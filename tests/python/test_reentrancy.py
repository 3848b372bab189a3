"""Native calls during which Python code runs: a patched NumPy function, a finalizer started by
the garbage collector, or the caller's own __index__ or __array__ may change the graph, batch
or analytic that the call is reading, and another thread may run while any of them does. Every
call gives the result of some state its object passed through, or raises RuntimeError naming
what changed; nothing is read or written past the end of an array (an overrun shows as a crash,
or as a report under AddressSanitizer)."""

import contextlib
import gc
import sys

import numpy as np
import pytest

import brivanta
import brivanta_arrays as ba
from helpers import batch_of, run_in_child

pytest.importorskip("scipy.sparse")

GROWTH = 300  # entries and vertices that one change adds: far past any array sized before it


def growth_batch(graph, weighted=False):
    """A batch that adds GROWTH edges from vertex 1 to new vertices past the graph's end."""
    base = graph.vertex_count
    events = [("add", 1, base + k) + ((7 + k,) if weighted else ()) for k in range(GROWTH)]
    return batch_of(*events, weighted=weighted)


def entries(graph):
    return [(u, *(item if isinstance(item, tuple) else (item,)))
            for u in range(graph.vertex_count) for item in graph.neighbors(u)]


def small_graph(weighted=False):
    graph = (brivanta.WeightedGraph if weighted else brivanta.Graph)(6, True)
    edges = [(0, 1), (1, 2), (2, 0), (2, 3), (4, 5)]
    events = [("add", u, v) + ((u + v + 1,) if weighted else ()) for u, v in edges]
    graph.apply(batch_of(*events, weighted=weighted))
    return graph


class GraphTarget:
    """edges or to_scipy_csr on a graph that each change grows through its own apply."""

    def __init__(self, call, weighted):
        self.graph = small_graph(weighted)
        self.weighted = weighted
        self.function = call

    def call(self):
        return self.function(self.graph)

    def change(self):
        self.graph.apply(growth_batch(self.graph, self.weighted))

    def truth(self):
        return self.graph.vertex_count, entries(self.graph)

    def seen(self, result):
        if self.function is ba.to_scipy_csr:
            n = result.shape[0]
            coo = result.tocoo()
            rows = zip(coo.row.tolist(), coo.col.tolist(), coo.data.tolist())
            return n, [r if self.weighted else r[:2] for r in rows]
        pairs, weights = result if self.weighted else (result, None)
        rows = [tuple(r) for r in pairs.tolist()]
        if self.weighted:
            rows = [r + (w,) for r, w in zip(rows, weights.tolist())]
        # edges does not say the vertex count: the state's own is taken when its rows agree.
        return None, rows

    def matches(self, seen, state):
        return seen[1] == state[1] and seen[0] in (None, state[0])


class AnalyticTarget:
    """An analytic's per-vertex result, read through `read`; each change applies a batch that
    grows the graph through the analytic."""

    def __init__(self, make, read, truth, weighted=False):
        self.graph = small_graph(weighted)
        self.analytic = make(self.graph)
        self.weighted = weighted
        self.read = read
        self.reference = truth

    def call(self):
        return self.read(self.analytic)

    def change(self):
        self.analytic.apply(growth_batch(self.graph, self.weighted))

    def truth(self):
        return list(self.reference(self.analytic, self.graph))

    def seen(self, result):
        return list(result.tolist() if isinstance(result, np.ndarray) else result)

    def matches(self, seen, state):
        return seen == state


def components(analytic, graph):
    return [analytic.component(v) for v in range(graph.vertex_count)]


TARGETS = {
    "edges": lambda: GraphTarget(ba.edges, False),
    "edges-weighted": lambda: GraphTarget(ba.edges, True),
    "to_scipy_csr": lambda: GraphTarget(ba.to_scipy_csr, False),
    "to_scipy_csr-weighted": lambda: GraphTarget(ba.to_scipy_csr, True),
    "to_numpy-bfs": lambda: AnalyticTarget(lambda g: brivanta.IncrementalBFS(g, 0), ba.to_numpy,
                                           lambda a, g: a.distances),
    "to_numpy-kcore": lambda: AnalyticTarget(brivanta.IncrementalKCore, ba.to_numpy,
                                             lambda a, g: a.core),
    "to_numpy-components": lambda: AnalyticTarget(brivanta.IncrementalComponents, ba.to_numpy,
                                                  components),
    "to_numpy-pagerank": lambda: AnalyticTarget(brivanta.IncrementalPageRank, ba.to_numpy,
                                                lambda a, g: a.values),
    "to_numpy-sssp": lambda: AnalyticTarget(lambda g: brivanta.IncrementalWeightedSSSP(g, 0),
                                            ba.to_numpy, lambda a, g: a.distances, weighted=True),
    # The list properties that return the analytic's own vector: the list is allocated before
    # it is filled, and that allocation may start the collector. to_numpy is the reference.
    "bfs.distances": lambda: AnalyticTarget(lambda g: brivanta.IncrementalBFS(g, 0),
                                            lambda a: a.distances,
                                            lambda a, g: ba.to_numpy(a).tolist()),
    "kcore.core": lambda: AnalyticTarget(brivanta.IncrementalKCore, lambda a: a.core,
                                         lambda a, g: ba.to_numpy(a).tolist()),
}

NUMPY_FUNCTIONS = ["ones", "zeros", "empty", "asarray", "array", "asanyarray",
                   "ascontiguousarray", "concatenate"]


class Finalized:
    """Cyclic garbage whose finalizer runs the hook when the collector frees it."""

    def __init__(self, fire):
        self.fire = fire
        self.cycle = self

    def __del__(self):
        self.fire()


@contextlib.contextmanager
def armed(kind, fire, monkeypatch, slack=0):
    """Arms the hook `kind` so that Python code run inside the block calls fire(). For the
    collector's hooks the threshold is set `slack` container allocations past the present
    count, so that the collector runs at one of the block's first allocations."""
    callbacks = []
    if kind == "numpy":
        for name in NUMPY_FUNCTIONS:
            real = getattr(np, name)

            def patched(*args, __real=real, **kwargs):
                fire()
                return __real(*args, **kwargs)

            monkeypatch.setattr(np, name, patched)
    elif kind == "gc-callback":
        callbacks.append(lambda phase, info: phase == "start" and fire())
        gc.callbacks.extend(callbacks)
    threshold = gc.get_threshold()
    if kind != "numpy":
        gc.collect()
        if kind == "finalizer":
            for _ in range(4):
                Finalized(fire)
        gc.set_threshold(gc.get_count()[0] + slack)
    try:
        yield
    finally:
        gc.set_threshold(*threshold)
        for callback in callbacks:
            gc.callbacks.remove(callback)
        monkeypatch.undo()


def run_under_hook(target, kind, monkeypatch, calls=8, budget=4):
    """Calls the target repeatedly under the hook, which changes the target only while a call
    is running; returns the results (None for a refusal), every state the target passed
    through, and how often the hook changed it."""
    states = [target.truth()]
    inside = [False]

    def fire():
        if inside[0] and len(states) <= budget:
            target.change()
            states.append(target.truth())

    results = []
    for i in range(calls):
        with armed(kind, fire, monkeypatch, slack=i % 4):
            try:
                inside[0] = True
                results.append(target.call())
            except RuntimeError as error:
                assert "changed during" in str(error)
                results.append(None)
            finally:
                inside[0] = False
    changes = len(states) - 1
    states.append(target.truth())
    return results, states, changes


HOOK_KINDS = ["numpy", "gc-callback", "finalizer"]
# Entry points that call no NumPy function at all have no row for the patched one; these do,
# and these allocate Python containers (where the collector can start) while they run.
CALLS_NUMPY = {"to_scipy_csr", "to_scipy_csr-weighted"}
ALLOCATES_CONTAINERS = CALLS_NUMPY | {"bfs.distances", "kcore.core"}
# From 3.12 on, the collector runs only where the interpreter checks for pending work between
# bytecodes, never inside an allocation that native code makes: a call that runs no Python
# code of its own cannot be interrupted by a collection there, and only the consistency of
# its results is left to check.
COLLECTS_INSIDE_ALLOCATIONS = sys.version_info < (3, 12)
ROWS = [(t, k) for t in TARGETS for k in HOOK_KINDS if k != "numpy" or t in CALLS_NUMPY]


@pytest.mark.parametrize("target,kind", ROWS, ids=[f"{t}-{k}" for t, k in ROWS])
def test_results_come_from_a_state_the_object_passed_through(target, kind, monkeypatch):
    subject = TARGETS[target]()
    results, states, changes = run_under_hook(subject, kind, monkeypatch)
    if target in CALLS_NUMPY or (target in ALLOCATES_CONTAINERS and COLLECTS_INSIDE_ALLOCATIONS):
        assert changes > 0, "the hook never ran during a call"
    for result in results:
        if result is not None:
            seen = subject.seen(result)
            assert any(subject.matches(seen, state) for state in states), seen


# extend: the hook adds events to the very batch being extended. Whenever it runs, the batch
# ends up holding its own events and, unless the call was refused, every row of the call.
class ExtendCase:
    def __init__(self, weighted):
        self.weighted = weighted
        self.batch = brivanta.WeightedUpdateBatch() if weighted else brivanta.UpdateBatch()
        self.expected = set()
        self.next_vertex = 1000
        self.add(0, 1)

    def add(self, u, v):
        if self.weighted:
            self.batch.add(u, v, 5)
        else:
            self.batch.add(u, v)
        self.expected.add((u, v))

    def fire(self):
        for _ in range(GROWTH // 10):
            self.add(2, self.next_vertex)
            self.next_vertex += 1

    def edges(self):
        graph = (brivanta.WeightedGraph if self.weighted else brivanta.Graph)(0, True)
        graph.apply(self.batch)
        return {(u, v[0] if isinstance(v, tuple) else v)
                for u in range(graph.vertex_count) for v in graph.neighbors(u)}


class HookedIndex:
    """An integer, through __index__, that runs a hook first."""

    def __init__(self, value, fire):
        self.value = value
        self.fire = fire

    def __index__(self):
        self.fire()
        return self.value


class HookedArray(HookedIndex):
    """A column, through __array__, that runs a hook first."""

    __index__ = None

    def __array__(self, dtype=None, copy=None):
        self.fire()
        return np.asarray(self.value, dtype=dtype)


def extend_arguments(kind, case, rows):
    u = np.arange(10, 10 + rows)
    v = u + 1
    if kind == "index-timestamp":
        return u, v, {"timestamp": HookedIndex(3, case.fire)}
    if kind == "index-elements":
        return [HookedIndex(int(x), case.fire) for x in u], v, {}
    if kind == "array":
        insert = HookedArray(np.ones(rows, bool), case.fire)
        return HookedArray(u, case.fire), HookedArray(v, case.fire), {"insert": insert}
    return u, v, {}


@pytest.mark.parametrize("kind", ["numpy", "gc-callback", "finalizer", "index-timestamp",
                                  "index-elements", "array"])
@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "weighted"])
def test_extend_appends_after_what_the_hook_added(kind, weighted, monkeypatch):
    case = ExtendCase(weighted)
    rows = 50
    before = len(case.expected)
    u, v, options = extend_arguments(kind, case, rows)
    if weighted:
        options["weight"] = np.full(rows, 9)
    hook = armed(kind, case.fire, monkeypatch) if kind in HOOK_KINDS else contextlib.nullcontext()
    with hook:
        ba.extend(case.batch, u, v, **options)
    assert len(case.expected) > before, "the hook never ran"
    rows_added = {(10 + i, 11 + i) for i in range(rows)}
    assert case.edges() == case.expected | rows_added


class Shifting:
    """An array-like that answers each conversion with the next of `answers`, as a hostile
    __array__ or another thread might."""

    def __init__(self, *answers):
        self.answers = list(answers)

    def __array__(self, dtype=None, copy=None):
        answer = self.answers.pop(0) if len(self.answers) > 1 else self.answers[0]
        return np.asarray(answer, dtype=dtype)


class Csr:
    def __init__(self, indptr, indices, n):
        self.indptr, self.indices, self.shape = indptr, indices, (n, n)


class Column:
    def __init__(self, to_numpy):
        self.to_numpy = lambda zero_copy_only=False: to_numpy()


def changing_columns():
    """Two Arrow-like columns, each of which lengthens the other when it is read."""
    data = {"src": [0, 1, 2], "dst": [1, 2, 3]}

    def reader(mine, other):
        def read():
            data[other].extend(range(4, 4 + 3 * GROWTH))
            return np.asarray(data[mine], dtype=np.uint32)
        return read

    return Column(reader("src", "dst")), Column(reader("dst", "src"))


class Vanishing:
    """An id that converts through __int__ only, and whose comparison takes it out of its
    array (dropping the array's reference to it) and declines to answer."""

    def __init__(self, row):
        self.row = row

    def __int__(self):
        return 1

    def __eq__(self, other):
        self.row[0] = 0
        return NotImplemented

    __hash__ = None


def vanishing_edges():
    edges = np.array([[None, 1]], dtype=object)
    edges[0, 0] = Vanishing(edges[0])
    return edges


@pytest.mark.parametrize("call, refusal", [
    # The offsets are read twice when they are floats (once as integers, once to see fractions):
    # the second reading may be of another length.
    pytest.param(lambda: brivanta.from_scipy_csr(
        Csr(Shifting(np.arange(4, dtype=np.int64), np.array([0.0, 1.0])), np.arange(3), 3)),
        "changed during", id="scipy-indptr-shrinks"),
    pytest.param(lambda: brivanta.from_scipy_csr(
        Csr(np.array([0, 1, 2, 3]), Shifting(np.arange(3) % 3, np.array([0.0])), 3)),
        "changed during", id="scipy-indices-shrink"),
    pytest.param(lambda: brivanta.from_arrow_columns(*changing_columns()), "equal length",
                 id="arrow-columns"),
    pytest.param(lambda: brivanta.from_numpy_edges(
        Shifting(np.array([[0, 1], [1, 2]]), np.zeros((GROWTH, 2)))), None, id="numpy-edges"),
    pytest.param(lambda: brivanta.from_numpy_edges(vanishing_edges()), "must be integers",
                 id="numpy-edges-item-leaves-its-array"),
])
def test_ingestion_of_arguments_that_change_while_read(call, refusal):
    # Each argument is read once, or every reading is checked against the first: the graph is
    # one that some consistent reading describes, or the call is refused.
    try:
        graph = call()
    except (RuntimeError, ValueError) as error:
        assert refusal is not None and refusal in str(error)
        return
    assert all(v < graph.vertex_count for _, v in entries(graph))


def test_readers_and_a_writer_in_threads():
    # A writer applies batches to every graph through its analytic while a reader calls every
    # array function on them; the interpreter switches threads as often as it can.
    run_in_child("""
        import sys, threading, time
        import numpy as np
        import brivanta_arrays as ba
        sys.setswitchinterval(1e-6)
        n = 40
        g = brivanta.Graph(n, True); bfs = brivanta.IncrementalBFS(g, 0)
        gk = brivanta.Graph(n); kcore = brivanta.IncrementalKCore(gk)
        gc_ = brivanta.Graph(n); comps = brivanta.IncrementalComponents(gc_)
        gp = brivanta.Graph(n, True); pr = brivanta.IncrementalPageRank(gp)
        wg = brivanta.WeightedGraph(n, True); sssp = brivanta.IncrementalWeightedSSSP(wg, 0)
        stop = threading.Event()
        failures = []

        def writer():
            rng = np.random.default_rng(1)
            try:
                while not stop.is_set():
                    for analytic, graph in ((bfs, g), (kcore, gk), (comps, gc_), (pr, gp), (sssp, wg)):
                        weighted = graph is wg
                        batch = brivanta.WeightedUpdateBatch() if weighted else brivanta.UpdateBatch()
                        top = graph.vertex_count + 3  # a few ids past the end: the graph grows
                        for _ in range(30):
                            u, v = (int(x) for x in rng.integers(0, top, 2))
                            if rng.random() < 0.3:
                                batch.remove(u, v)
                            elif weighted:
                                batch.add(u, v, int(rng.integers(1, 9)))
                            else:
                                batch.add(u, v)
                        analytic.apply(batch)
            except BaseException as error:
                failures.append(("writer", repr(error)))

        def check_rows(rows, graph):
            assert rows.ndim == 2 and rows.shape[1] == 2
            if len(rows):
                keys = rows[:, 0].astype(np.int64) * (1 << 32) + rows[:, 1]
                assert (np.diff(keys) > 0).all()
                assert rows.max() < graph.vertex_count

        def check_csr(a, graph):
            n = a.shape[0]
            assert a.shape == (n, n) and n <= graph.vertex_count
            assert a.indptr[0] == 0 and (np.diff(a.indptr) >= 0).all()
            assert a.indptr[-1] == len(a.indices) == len(a.data)
            assert (a.indices < n).all()

        def reader():
            calls = 0
            try:
                while not stop.is_set():
                    try:
                        check_rows(ba.edges(g), g)
                        pairs, weights = ba.edges(wg)
                        check_rows(pairs, wg)
                        assert len(weights) == len(pairs)
                        check_csr(ba.to_scipy_csr(g), g)
                        check_csr(ba.to_scipy_csr(wg), wg)
                        check_csr(ba.to_scipy_csr(gk), gk)
                        for analytic, graph in ((bfs, g), (kcore, gk), (comps, gc_), (pr, gp), (sssp, wg)):
                            values = ba.to_numpy(analytic)
                            assert len(values) <= graph.vertex_count
                        d = bfs.distances
                        assert d[0] == 0 and len(d) <= g.vertex_count
                        assert len(kcore.core) <= gk.vertex_count
                        calls += 1
                    except RuntimeError as error:
                        assert "changed during" in str(error), error
            except BaseException as error:
                import traceback
                failures.append(("reader", traceback.format_exc()))
            failures.append(("calls", calls))

        threads = [threading.Thread(target=writer), threading.Thread(target=reader)]
        for t in threads:
            t.start()
        time.sleep(2.5)
        stop.set()
        for t in threads:
            t.join()
        assert [f for f in failures if f[0] != "calls"] == [], failures
        assert [f[1] for f in failures if f[0] == "calls"][0] > 0
    """)
