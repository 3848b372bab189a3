"""brivanta_stream: a stream of analytics over one graph against the same analytics each over a
graph of its own fed through its own apply, compared after every batch on everything Python can
read; the refusals; a stale analytic; a failed batch; the collector."""

import gc
import random
import weakref

import pytest

from brivanta import (
    Graph,
    IncrementalBFS,
    IncrementalKCore,
    IncrementalWeightedSSSP,
    UpdateBatch,
    WeightedGraph,
    WeightedUpdateBatch,
)
from brivanta_stream import Stream
from helpers import (batch_of, describe_graph, random_events, random_stream, run_in_child,
                     stream_analytics)
from surface import ANALYTICS, READABLE, analytic_name

N = 48


def readable(analytic, n):
    """Everything Python can read of an analytic, floats by their exact bits."""
    return READABLE[analytic_name(type(analytic))](analytic, n)


def weighted_state(graph):
    return graph.version, graph.vertex_count, [graph.neighbors(x) for x in range(graph.vertex_count)]


def outcome(call):
    try:
        call()
    except MemoryError:
        return "MemoryError"
    return "applied"


class Twins:
    """A stream of analytics over one graph, and each of the same analytics over a graph of its
    own, built alike and fed the same batches."""

    def __init__(self, make_graph, makers, window=None):
        self.graph = make_graph()
        self.stream = Stream(self.graph, [make(self.graph) for make in makers], window)
        self.own = []
        for make in makers:
            graph = make_graph()
            self.own.append((graph, make(graph)))
        self.describe = weighted_state if isinstance(self.graph, WeightedGraph) else describe_graph

    def apply(self, batch, events):
        """The batch through the stream, and through each analytic's own apply."""
        version = self.graph.version
        ours = outcome(lambda: self.stream.apply(batch))
        for _, analytic in self.own:
            assert outcome(lambda: analytic.apply(batch)) == ours
        if ours == "applied":
            assert self.graph.version == version + (events > 0)
        self.check()
        return ours

    def behind_their_backs(self, batch, through=None):
        """The batch applied to every graph without the analytics, or through the analytic at
        index `through` alone: the others miss it."""
        for k, (graph, analytic) in enumerate(self.own):
            (analytic.apply if k == through else graph.apply)(batch)
        if through is None:
            self.graph.apply(batch)
        else:
            self.stream.analytics[through].apply(batch)
        self.check()

    def check(self):
        n = self.graph.vertex_count
        for (graph, analytic), ours in zip(self.own, self.stream.analytics):
            assert self.describe(graph) == self.describe(self.graph)
            assert readable(ours, n) == readable(analytic, n), type(ours).__name__


# Every analytic a stream takes, as built over a graph; a few once more with other arguments:
# a search from a source that only a later batch brings into the graph, other dampings.
MORE_ARGUMENTS = {
    "IncrementalBFS": [(N + 1,)],
    "IncrementalPageRank": [(0.5,)],
    "brivanta_stream.DynamicPageRank": [(0.5, 1e-9)],
}


def unweighted_makers():
    makers = []
    for cls in stream_analytics():
        graph_class, args = ANALYTICS[analytic_name(cls)]
        if graph_class is Graph:
            for more in [args, *MORE_ARGUMENTS.get(analytic_name(cls), [])]:
                makers.append(lambda g, cls=cls, more=more: cls(g, *more))
    return makers


def test_the_stream_takes_every_analytic_and_the_tests_read_each():
    names = [analytic_name(cls) for cls in stream_analytics()]
    assert sorted(names) == sorted(ANALYTICS) == sorted(READABLE)
    assert set(MORE_ARGUMENTS) <= set(names)


def starting_graph(directed, seed):
    def make():
        rng = random.Random(seed)
        graph = Graph(N, directed)
        events = []
        for _ in range(2 * N):
            base = rng.randrange(N // 8) * 8
            events.append(("add", base + rng.randrange(8), base + rng.randrange(8)))
        graph.apply(batch_of(*events))
        return graph
    return make


# Kinds of batch (with the size of the id clusters their events stay in): the shared random
# streams, plus batches of several hundred events spread over all ids, which the graph applies
# vertex by vertex, which make the searches and PageRank fall back to a full computation, and
# whose hundreds of pending changes make the store compact.
KINDS = [("inserts", 6, 8), ("mixed", 6, 8), ("repeats", 8, 8), ("beyond_and_loops", 8, 8),
         ("mixed", 400, 64)]


@pytest.mark.parametrize("directed", [False, True], ids=["undirected", "directed"])
@pytest.mark.parametrize("kind, size, cluster", KINDS, ids=[f"{k}-{s}" for k, s, _ in KINDS])
def test_a_stream_leaves_every_analytic_as_its_own_apply_would(directed, kind, size, cluster):
    rng = random.Random(f"{kind}{size}{directed}")
    twins = Twins(starting_graph(directed, rng.random()), unweighted_makers())
    batches, size = (12, size) if size > 100 else (40, rng.randint(1, size))
    for batch, events in random_stream(rng, twins.graph, kind, batches, size, cluster):
        r = rng.random()
        if r < 0.08:
            twins.apply(UpdateBatch(), 0)
        elif r < 0.16:
            twins.behind_their_backs(batch)
        elif r < 0.24:
            twins.behind_their_backs(batch, through=rng.randrange(len(twins.own)))
        else:
            assert twins.apply(batch, len(events)) == "applied"


def weighted_events(rng, graph):
    """A few random events (so edges come back, raised, lowered and removed within a batch, now
    and then a self-loop or an id beyond the graph) and now and then a raise or a removal of an
    edge near the start of the path 0-1-2-... that carries most shortest paths."""
    events = []
    if rng.random() < 0.2:
        k = rng.randrange(4)
        events.append(rng.choice([("remove", k, k + 1), ("update", k, k + 1, 40),
                                  ("add", k, k + 1, 1)]))
    n = graph.vertex_count
    present = [(x, y) for x in range(n) for y, _ in graph.neighbors(x)]
    return events + random_events(rng, n, "beyond_and_loops", rng.randint(1, 8), present,
                                  weight=lambda rng: rng.randint(0, 9))


# The larger graph is a path of light edges with heavier edges across it: a raise or removal
# near the source orphans more vertices than a local repair takes on, so the search gives way
# to a full computation.
@pytest.mark.parametrize("directed", [False, True], ids=["undirected", "directed"])
@pytest.mark.parametrize("n", [24, 300])
def test_a_weighted_stream_leaves_every_search_as_its_own_apply_would(directed, n):
    rng = random.Random(f"{directed}{n}")
    initial = [("add", rng.randrange(n), rng.randrange(n), rng.randint(0, 9)) for _ in range(3 * n)]
    if n > 100:
        initial = [("add", k, k + 1, 1) for k in range(n - 1)] + [
            ("add", rng.randrange(n), rng.randrange(n), rng.randint(20, 60)) for _ in range(n)]

    def make():
        graph = WeightedGraph(n, directed)
        graph.apply(batch_of(*initial, weighted=True))
        return graph

    sources = [0, 5, 11, n + 1]
    twins = Twins(make, [lambda g, s=s: IncrementalWeightedSSSP(g, s) for s in sources])
    for _ in range(150):
        events = weighted_events(rng, twins.graph)
        r = rng.random()
        if r < 0.05:
            twins.apply(WeightedUpdateBatch(), 0)
        elif r < 0.1:
            twins.behind_their_backs(batch_of(*events, weighted=True))
        elif r < 0.15:
            twins.behind_their_backs(batch_of(*events, weighted=True),
                                     through=rng.randrange(len(sources)))
        else:
            assert twins.apply(batch_of(*events, weighted=True), len(events)) == "applied"


def test_an_analytic_that_missed_batches_catches_up_in_a_stream_as_on_its_own():
    # The weighted search repairs locally only when in step with its graph, so a search that
    # missed a removal must take its full path inside the stream too; a missed removal also
    # leaves the other analytics stale exactly as their own apply leaves them.
    rng = random.Random(7)
    twins = Twins(starting_graph(False, 7), unweighted_makers())
    for batch, events in random_stream(rng, twins.graph, "mixed", 30, 5):
        twins.behind_their_backs(batch)
        twins.apply(batch, len(events))
    edges = [("add", 0, 1, 1), ("add", 1, 2, 1), ("add", 0, 2, 5), ("add", 2, 3, 1)]

    def make():
        graph = WeightedGraph(4)
        graph.apply(batch_of(*edges, weighted=True))
        return graph

    twins = Twins(make, [lambda g: IncrementalWeightedSSSP(g, 0),
                         lambda g: IncrementalWeightedSSSP(g, 3)])
    twins.behind_their_backs(batch_of(("remove", 1, 2), weighted=True))
    twins.apply(batch_of(("update", 0, 2, 2), weighted=True), 1)
    assert twins.stream.analytics[0].distances == [0, 1, 2, 3]


FAILED_BATCH = """
    import random
    from brivanta import UpdateBatch, IncrementalWeightedSSSP
    from helpers import batch_of, random_stream
    from test_stream import Twins, starting_graph, unweighted_makers, WeightedGraph

    # Growth to the last 32-bit id can never fit: the batch fails there with the events before it
    # applied and the version unchanged.
    huge = 2**32 - 2
    for directed in (False, True):
        rng = random.Random(directed)
        twins = Twins(starting_graph(directed, 3), unweighted_makers())
        for size in (3, 100):
            for batch, events in random_stream(rng, twins.graph, "mixed", 2, size):
                batch.add(1, huge)
                batch.add(2, 3)
                version = twins.graph.version
                assert twins.apply(batch, len(events) + 2) == "MemoryError"
                assert twins.graph.version == version
        for batch, events in random_stream(rng, twins.graph, "mixed", 6, 5):
            assert twins.apply(batch, len(events)) == "applied"

    def make():
        graph = WeightedGraph(6)
        graph.apply(batch_of(("add", 0, 1, 1), ("add", 1, 2, 1), ("add", 2, 3, 4), weighted=True))
        return graph

    twins = Twins(make, [lambda g: IncrementalWeightedSSSP(g, 0), lambda g: IncrementalWeightedSSSP(g, 2)])
    events = [("remove", 1, 2), ("add", 4, huge, 1)]
    assert twins.apply(batch_of(*events, weighted=True), 2) == "MemoryError"
    # A raise finds the search out of step: its full path, over the graph as the failure left it.
    assert twins.apply(batch_of(("update", 2, 3, 9), weighted=True), 1) == "applied"
    unreachable = IncrementalWeightedSSSP.unreachable
    assert twins.stream.analytics[0].distances == [0, 1] + [unreachable] * 4
"""


def test_a_failed_batch_leaves_everything_as_a_failed_apply_would():
    run_in_child(FAILED_BATCH)


def refusal_cases():
    graph, other, weighted = Graph(4), Graph(4), WeightedGraph(4)
    search, elsewhere = IncrementalBFS(graph, 0), IncrementalBFS(other, 0)
    shortest = IncrementalWeightedSSSP(weighted, 0)
    blank_search = IncrementalBFS.__new__(IncrementalBFS)
    return [
        (lambda: Stream(other.__class__.__new__(Graph), []), TypeError, "graph: .* never initialised"),
        (lambda: Stream(UpdateBatch(), []), TypeError, "graph must be a brivanta.Graph or"),
        (lambda: Stream(graph, 3), TypeError, "analytics must be an iterable"),
        (lambda: Stream(graph, (1 // 0 for _ in "x")), ZeroDivisionError, "division"),
        (lambda: Stream(graph, [search, elsewhere]), ValueError, r"analytics\[1\]: .* another graph"),
        (lambda: Stream(graph, [search, search]), ValueError, r"analytics\[1\] is analytics\[0\]"),
        (lambda: Stream(graph, [search, graph]), TypeError, r"analytics\[1\] is not an analytic.*Graph"),
        (lambda: Stream(graph, [blank_search]), TypeError, r"analytics\[0\]: .*never initialised"),
        (lambda: Stream(graph, [shortest]), TypeError, r"analytics\[0\]: IncrementalWeightedSSSP works on a brivanta.WeightedGraph"),
        (lambda: Stream(weighted, [search]), TypeError, r"analytics\[0\]: IncrementalBFS works on a brivanta.Graph"),
        (lambda: Stream(graph, [search]).apply(WeightedUpdateBatch()), TypeError, "batch must be a brivanta.UpdateBatch"),
        (lambda: Stream(weighted, [shortest]).apply(UpdateBatch()), TypeError, "batch must be a brivanta.WeightedUpdateBatch"),
        (lambda: Stream(graph, []).apply(UpdateBatch.__new__(UpdateBatch)), TypeError, "batch: .*never initialised"),
        (lambda: Stream.__new__(Stream).apply(UpdateBatch()), TypeError, "incompatible function arguments"),
    ], graph, search


def test_refusals_name_the_offending_item_and_change_nothing():
    cases, graph, search = refusal_cases()
    batch = UpdateBatch()
    batch.add(0, 1)
    graph.apply(batch)
    search.apply(batch)
    before = describe_graph(graph), search.distances
    for call, error, message in cases:
        with pytest.raises(error, match=message):
            call()
        assert (describe_graph(graph), search.distances) == before


def test_properties_and_an_empty_stream():
    graph = Graph(3)
    analytics = [IncrementalKCore(graph), IncrementalBFS(graph, 0)]
    stream = Stream(graph, iter(analytics))
    assert stream.graph is graph and stream.analytics == tuple(analytics)
    assert all(a is b for a, b in zip(stream.analytics, analytics))
    empty = Stream(graph, ())
    batch = UpdateBatch()
    batch.add(0, 2)
    empty.apply(batch)
    assert (graph.version, graph.neighbors(0), empty.analytics) == (1, [2], ())
    with pytest.raises(AttributeError):
        stream.graph = Graph()


@pytest.mark.parametrize("holder", ["graph", "analytic"])
def test_a_cycle_through_a_stream_is_collected(holder):
    class OwnGraph(Graph):
        pass

    class OwnCount(IncrementalKCore):
        pass

    graph = OwnGraph(4)
    analytic = OwnCount(graph)
    stream = Stream(graph, [analytic, IncrementalBFS(graph, 0)])
    setattr(graph if holder == "graph" else analytic, "stream", stream)
    assert graph in gc.get_referents(stream) and stream.analytics in gc.get_referents(stream)
    alive = weakref.ref(stream), weakref.ref(graph), weakref.ref(analytic)
    del graph, analytic, stream
    gc.collect()
    assert [ref() for ref in alive] == [None, None, None]
