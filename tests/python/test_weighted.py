import gc
import random
from functools import partial

import numpy as np
import pytest

import brivanta
from brivanta import IncrementalWeightedSSSP, WeightedGraph, WeightedUpdateBatch
from helpers import EdgeModel, Index, batch_of, random_events, run_in_child
from helpers import describe_graph as state
from weighted_reference import UNREACHABLE, dijkstra

MAX_ID = 4294967295
MAX_U64 = 2**64 - 1


weighted_batch = partial(batch_of, weighted=True)


def weighted_graph(n, edges=(), directed=False):
    """A graph of n vertices holding `edges` (u, v, weight), set in one batch."""
    graph = WeightedGraph(n, directed)
    if edges:
        graph.apply(weighted_batch(*(("add", u, v, w) for u, v, w in edges)))
    return graph


def batch_effect(batch):
    """What a batch does to a fresh undirected graph: shows its events without reading it."""
    graph = WeightedGraph()
    graph.apply(batch)
    return state(graph)


# ---------------------------------------------------------------------------------------------
# Surface and argument conversion


# The names of each class are checked against tests/python/surface.py by test_bindings.
def test_unreachable_and_read_only_properties():
    assert IncrementalWeightedSSSP.unreachable == UNREACHABLE == 4611686018427387903
    analytic = IncrementalWeightedSSSP(WeightedGraph(1), 0)
    assert analytic.unreachable == UNREACHABLE
    graph = WeightedGraph(2)
    for target, name in [
        (graph, "version"), (graph, "vertex_count"), (graph, "directed"),
        (analytic, "distances"), (analytic, "unreachable"),
        (IncrementalWeightedSSSP, "unreachable"),
    ]:
        with pytest.raises(AttributeError):
            setattr(target, name, 5)
    assert IncrementalWeightedSSSP.unreachable == UNREACHABLE


def test_accepted_conversions():
    batch = WeightedUpdateBatch()
    batch.add(u=Index(0), v=np.uint32(1), weight=np.uint64(MAX_U64), timestamp=MAX_U64)
    batch.update(Index(1), 2, True)  # bool is an int
    batch.remove(u=3, v=3, timestamp=7)
    graph = WeightedGraph(vertices=Index(2), directed=np.bool_(True))
    graph.apply(batch)
    assert state(graph) == (1, 4, [[(1, MAX_U64)], [(2, 1)], [], []])
    assert graph.directed is True and WeightedGraph(directed=None).directed is False
    assert graph.weight(Index(0), np.int64(1)) == MAX_U64
    assert IncrementalWeightedSSSP(graph=graph, source=Index(1)).distances[2] == 1


# Each call gets a graph with a few edges, an analytic over it and a batch of one event, and is
# refused by argument conversion with all three left as they were.
REFUSED_CALLS = [
    pytest.param(lambda g, b, s: b.add(-1, 0, 1), id="add-negative-u"),
    pytest.param(lambda g, b, s: b.add(0, MAX_ID + 1, 1), id="add-v-beyond-32-bits"),
    pytest.param(lambda g, b, s: b.add(0, 1, -1), id="add-negative-weight"),
    pytest.param(lambda g, b, s: b.add(0, 1, MAX_U64 + 1), id="add-weight-beyond-64-bits"),
    pytest.param(lambda g, b, s: b.add(0, 1, 2.0), id="add-float-weight"),
    pytest.param(lambda g, b, s: b.add(1.0, 0, 2), id="add-float-u"),
    pytest.param(lambda g, b, s: b.add(0, 1, None), id="add-none-weight"),
    pytest.param(lambda g, b, s: b.add(0, 1, 2, -1), id="add-negative-timestamp"),
    pytest.param(lambda g, b, s: b.add(0, 1), id="add-missing-weight"),
    pytest.param(lambda g, b, s: b.update(0, 1, MAX_U64 + 1), id="update-weight-too-large"),
    pytest.param(lambda g, b, s: b.remove(0, 1, 5, 6), id="remove-extra-argument"),
    pytest.param(lambda g, b, s: b.remove(0, -1), id="remove-negative-v"),
    pytest.param(lambda g, b, s: b.add(0, 1, weight=2, w=3), id="add-unknown-keyword"),
    pytest.param(lambda g, b, s: g.apply(None), id="graph-apply-none"),
    pytest.param(lambda g, b, s: g.apply(brivanta.UpdateBatch()), id="graph-apply-unweighted"),
    pytest.param(lambda g, b, s: g.apply(batch=b), id="graph-apply-keyword"),
    pytest.param(lambda g, b, s: g.weight(u=0, v=1), id="weight-keywords"),
    pytest.param(lambda g, b, s: g.weight(0, -1), id="weight-negative"),
    pytest.param(lambda g, b, s: g.weight(MAX_ID + 1, 0), id="weight-beyond-32-bits"),
    pytest.param(lambda g, b, s: g.neighbors(u=0), id="neighbors-keyword"),
    pytest.param(lambda g, b, s: g.neighbors(0.0), id="neighbors-float"),
    pytest.param(lambda g, b, s: WeightedGraph(-1), id="graph-negative-vertices"),
    pytest.param(lambda g, b, s: WeightedGraph(2**64), id="graph-vertices-beyond-64-bits"),
    pytest.param(lambda g, b, s: WeightedGraph(2.0), id="graph-float-vertices"),
    pytest.param(lambda g, b, s: WeightedGraph(n=2), id="graph-unknown-keyword"),
    pytest.param(lambda g, b, s: IncrementalWeightedSSSP(g, -1), id="sssp-negative-source"),
    pytest.param(lambda g, b, s: IncrementalWeightedSSSP(g, MAX_ID + 1), id="sssp-source-big"),
    pytest.param(lambda g, b, s: IncrementalWeightedSSSP(g, 0.0), id="sssp-float-source"),
    pytest.param(lambda g, b, s: IncrementalWeightedSSSP(None, 0), id="sssp-none-graph"),
    pytest.param(lambda g, b, s: IncrementalWeightedSSSP(brivanta.Graph(3), 0), id="sssp-on-graph"),
    pytest.param(lambda g, b, s: IncrementalWeightedSSSP(g), id="sssp-missing-source"),
    pytest.param(lambda g, b, s: s.apply(None), id="sssp-apply-none"),
    pytest.param(lambda g, b, s: s.apply(batch=b), id="sssp-apply-keyword"),
    pytest.param(lambda g, b, s: s.apply(brivanta.UpdateBatch()), id="sssp-apply-unweighted"),
    pytest.param(lambda g, b, s: s.recompute(b), id="recompute-argument"),
]


@pytest.mark.parametrize("call", REFUSED_CALLS)
def test_refused_arguments_change_nothing(call):
    graph = weighted_graph(3, [(0, 1, 4), (1, 2, 5)])
    analytic = IncrementalWeightedSSSP(graph, 0)
    batch = weighted_batch(("add", 0, 2, 1))
    before = (state(graph), analytic.distances, batch_effect(batch))
    with pytest.raises(TypeError):
        call(graph, batch, analytic)
    assert (state(graph), analytic.distances, batch_effect(batch)) == before


# ---------------------------------------------------------------------------------------------
# The weighted graph


def test_empty_graph_and_out_of_range_reads():
    graph = WeightedGraph()
    assert (graph.vertex_count, graph.version, graph.directed) == (0, 0, False)
    assert graph.weight(0, 0) is None and graph.neighbors(MAX_ID) == []
    graph = weighted_graph(2, [(0, 1, 5)])
    assert graph.weight(2, 0) is None and graph.weight(0, MAX_ID) is None
    assert graph.neighbors(2) == []


@pytest.mark.parametrize("directed", [False, True])
def test_edges_are_set_mirrored_and_removed(directed):
    graph = weighted_graph(2, [(0, 1, 5), (2, 2, 9)], directed)
    assert graph.neighbors(0) == [(1, 5)]
    assert graph.neighbors(2) == [(2, 9)]  # a self-loop once
    assert graph.vertex_count == 3 and graph.version == 1
    if directed:
        assert graph.weight(1, 0) is None and graph.neighbors(1) == []
    else:
        assert graph.weight(1, 0) == 5 and graph.neighbors(1) == [(0, 5)]

    graph.apply(weighted_batch(("add", 1, 0, 7), ("update", 0, 3, 0), ("add", 3, 0, MAX_U64)))
    expected_0 = [(1, 5), (3, 0)] if directed else [(1, 7), (3, MAX_U64)]
    assert graph.neighbors(0) == expected_0
    assert graph.weight(3, 0) == MAX_U64
    graph.apply(weighted_batch(("remove", 1, 0), ("remove", 2, 2), ("remove", 0, 2)))
    assert graph.neighbors(0) == ([(1, 5), (3, 0)] if directed else [(3, MAX_U64)])
    assert graph.neighbors(2) == [] and graph.version == 3


@pytest.mark.parametrize(
    "events, weight",
    [
        ([("add", 0, 1, 3), ("remove", 0, 1)], None),
        ([("remove", 0, 1), ("add", 0, 1, 3)], 3),
        ([("add", 0, 1, 3), ("add", 0, 1, 8)], 8),
        ([("add", 0, 1, 3), ("update", 1, 0, 8)], 8),
        ([("update", 0, 1, MAX_U64), ("update", 0, 1, 0)], 0),
    ],
)
def test_later_events_of_a_batch_see_earlier_ones(events, weight):
    graph = WeightedGraph(2)
    graph.apply(weighted_batch(*events))
    assert graph.weight(0, 1) == weight and graph.weight(1, 0) == weight


def test_version_counts_non_empty_batches_and_removals_grow():
    graph = WeightedGraph(2)
    graph.apply(WeightedUpdateBatch())
    assert graph.version == 0
    graph.apply(weighted_batch(("remove", 7, 3)))
    assert (graph.version, graph.vertex_count) == (1, 8)
    assert all(graph.neighbors(x) == [] for x in range(8))
    big = weighted_batch(*(("add", i, i + 1, i, 999 - i) for i in range(1000)))  # timestamps vary
    graph.apply(big)
    graph.apply(big)  # a batch is unchanged by applying it
    assert (graph.version, graph.vertex_count) == (3, 1001)
    assert graph.neighbors(500) == [(499, 499), (501, 500)]


def test_neighbour_lists_are_copies_in_ascending_order():
    rng = random.Random(5)
    ids = rng.sample(range(5000), 700)  # enough for the large-degree layout
    graph = weighted_graph(1, [(0, y, y * 3) for y in ids])
    listed = graph.neighbors(0)
    assert listed == sorted((y, y * 3) for y in ids)
    listed.clear()
    assert len(graph.neighbors(0)) == 700


# ---------------------------------------------------------------------------------------------
# Memory exhaustion, in a child process so that a failure cannot take this one down

WEIGHTED_PRELUDE = """
from functools import partial
from brivanta import WeightedGraph, IncrementalWeightedSSSP
from helpers import batch_of
batch = partial(batch_of, weighted=True)
"""

MEMORY_CASES = [
    pytest.param(
        """
        for count in (10**12, 2**64 - 1):
            assert refused(lambda: WeightedGraph(count)), count
        """,
        id="constructor",
    ),
    pytest.param(
        """
        for directed in (False, True):
            graph = WeightedGraph(3, directed)
            graph.apply(batch(("add", 0, 1, 5)))
            assert refused(lambda: graph.apply(batch(("add", 1, 2, 7), ("add", 4294967295, 0, 1),
                                                     ("add", 2, 0, 9))))
            # the first event stays applied, the rest not; the batch did not count
            mirror = [(1, 7)] if not directed else []
            assert state(graph) == (1, 3, [[(1, 5)], [(0, 5), (2, 7)] if not directed else [(2, 7)],
                                           mirror])
            assert refused(lambda: graph.apply(batch(("remove", 0, 4294967295))))
            graph.apply(batch(("add", 2, 0, 9)))
            assert graph.version == 2 and graph.weight(2, 0) == 9
        """,
        id="graph-apply",
    ),
    pytest.param(
        """
        graph = WeightedGraph(3)
        graph.apply(batch(("add", 0, 1, 5)))
        analytic = IncrementalWeightedSSSP(graph, 0)
        assert refused(lambda: analytic.apply(batch(("add", 1, 2, 1), ("add", 0, 4294967295, 1))))
        assert graph.weight(1, 2) == 1 and graph.vertex_count == 3
        analytic.recompute()
        assert analytic.distances == [0, 5, 6]
        """,
        id="sssp-apply",
    ),
    pytest.param(
        """
        # The first event of a failed apply stays in the graph: 0 -1- 3 -1- 2 beats 0 -9- 2.
        # The analytic missed it, so a removal batch must end in a full computation.
        graph = WeightedGraph(4)
        graph.apply(batch(("add", 0, 1, 5), ("add", 0, 2, 9), ("add", 2, 3, 1)))
        analytic = IncrementalWeightedSSSP(graph, 0)
        assert analytic.distances == [0, 5, 9, 10]
        assert refused(lambda: analytic.apply(batch(("add", 0, 3, 1), ("add", 0, 4294967295, 1))))
        analytic.apply(batch(("remove", 0, 1)))
        assert analytic.distances == [0, 4611686018427387903, 2, 1]
        """,
        id="sssp-removal-after-failed-apply",
    ),
    pytest.param(
        """
        # A growth the machine could hold but this process may not: the allocation itself fails.
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
        assert refused(lambda: WeightedGraph(200_000_000))
        graph = WeightedGraph(70000, True)
        graph.apply(batch(("add", 5, 69999, 2)))
        before = state(graph)
        assert refused(lambda: graph.apply(batch(("add", 3, 200_000_000, 1))))
        assert state(graph) == before and graph.vertex_count == 70000
        graph.apply(batch(("add", 100_000, 3, 4)))
        assert (graph.version, graph.vertex_count) == (2, 100_001)
        assert graph.neighbors(100_000) == [(3, 4)]
        """,
        id="address-space-limit",
    ),
]


@pytest.mark.parametrize("body", MEMORY_CASES)
def test_growth_that_cannot_fit_raises_memory_error(body):
    run_in_child(body, WEIGHTED_PRELUDE)


# ---------------------------------------------------------------------------------------------
# Shortest paths: the cases with fixed values


def test_repair_then_full_path_example():
    # 0 -4- 1 -5- 2, then 0 -3- 2 (repair), then 0 -10- 2 (a raise: full computation)
    graph = weighted_graph(3, [(0, 1, 4), (1, 2, 5)])
    analytic = IncrementalWeightedSSSP(graph, 0)
    assert analytic.distances == [0, 4, 9]
    analytic.apply(weighted_batch(("add", 0, 2, 3)))
    assert analytic.distances == [0, 4, 3]
    analytic.apply(weighted_batch(("update", 0, 2, 10)))
    assert analytic.distances == [0, 4, 9]
    assert graph.version == 3


def test_source_beyond_graph_and_directed_reachability():
    graph = weighted_graph(4, [(1, 0, 1), (0, 2, 6), (2, 3, 1)], directed=True)
    assert IncrementalWeightedSSSP(graph, 4).distances == [UNREACHABLE] * 4
    assert IncrementalWeightedSSSP(graph, MAX_ID).distances == [UNREACHABLE] * 4
    assert IncrementalWeightedSSSP(graph, 0).distances == [0, UNREACHABLE, 6, 7]


def test_extreme_weights_and_the_distance_cap():
    half = UNREACHABLE // 2  # two halves sum to UNREACHABLE - 1, a path; one more is none
    graph = weighted_graph(
        6, [(0, 1, MAX_U64), (0, 2, 0), (2, 3, half), (3, 4, half), (4, 5, 1)], directed=True
    )
    analytic = IncrementalWeightedSSSP(graph, 0)
    assert analytic.distances == [0, UNREACHABLE, 0, half, 2 * half, UNREACHABLE]
    analytic.apply(weighted_batch(("add", 2, 4, UNREACHABLE - 1), ("add", 0, 5, UNREACHABLE)))
    assert analytic.distances == [0, UNREACHABLE, 0, half, 2 * half, UNREACHABLE]
    analytic.apply(weighted_batch(("add", 3, 1, half + 1)))  # half + half + 1 == UNREACHABLE
    assert analytic.distances[1] == UNREACHABLE
    analytic.apply(weighted_batch(("add", 3, 1, half)))  # one less is a path
    assert analytic.distances[1] == UNREACHABLE - 1
    analytic.apply(weighted_batch(("add", 4, 0, 0), ("add", 5, 3, 0)))  # weight-0 edges to a closer end
    assert analytic.distances == [0, UNREACHABLE - 1, 0, half, 2 * half, UNREACHABLE]


def test_growth_by_a_batch():
    graph = weighted_graph(2, [(0, 1, 2)])
    analytic = IncrementalWeightedSSSP(graph, 0)
    analytic.apply(weighted_batch(("add", 1, 4, 3), ("add", 6, 5, 1)))
    assert analytic.distances == [0, 2, UNREACHABLE, UNREACHABLE, 5, UNREACHABLE, UNREACHABLE]
    analytic.apply(weighted_batch(("add", 4, 6, 0)))
    assert analytic.distances == [0, 2, UNREACHABLE, UNREACHABLE, 5, 6, 5]


@pytest.mark.parametrize("directed", [False, True], ids=["undirected", "directed"])
def test_removals_and_raises_keep_ties_and_leave_zero_cycles_behind(directed):
    # A square 0 - 1 - 3 and 0 - 2 - 3 gives 3 two parents; 4, 5, 6 form a zero-weight cycle
    # hung from 3; 7 carries a self-loop.
    edges = [(0, 1, 1), (0, 2, 1), (1, 3, 1), (2, 3, 1), (3, 4, 1), (4, 5, 0), (5, 6, 0),
             (6, 4, 0), (3, 7, 2), (7, 7, 0)]
    graph = weighted_graph(8, edges, directed)
    analytic = IncrementalWeightedSSSP(graph, 0)
    model = EdgeModel(8, directed, weighted=True)
    model.apply([("add", *e) for e in edges])
    steps = [
        [("remove", 1, 3)],  # 3 keeps 2 over its other parent
        [("update", 0, 2, 5)],  # now 3 and everything behind it move
        [("remove", 7, 7), ("remove", 3, 4), ("add", 3, 4, 1)],  # removed and set again
        [("remove", 2, 3)],  # the zero cycle loses its only way in
        [("add", 1, 5, 3)],
    ]
    for events in steps:
        analytic.apply(weighted_batch(*events))
        model.apply(events)
        assert analytic.distances == dijkstra(model, 0), events
    assert analytic.distances[4:7] == [4, 4, 4]


def test_removal_that_brings_the_source_in():
    graph = WeightedGraph(3, True)
    analytic = IncrementalWeightedSSSP(graph, 7)
    analytic.apply(weighted_batch(("remove", 7, 0)))
    assert analytic.distances == [UNREACHABLE] * 7 + [0]
    analytic.apply(weighted_batch(("add", 7, 2, 4), ("remove", 0, 1)))
    assert analytic.distances == [UNREACHABLE] * 2 + [4] + [UNREACHABLE] * 4 + [0]


def test_the_two_cases_where_a_plain_repair_would_go_wrong():
    # The same edge twice in one batch, the smaller weight first: the graph keeps the larger.
    graph = weighted_graph(3, [(0, 1, 4), (1, 2, 5)])
    analytic = IncrementalWeightedSSSP(graph, 0)
    analytic.apply(weighted_batch(("add", 0, 2, 3), ("add", 2, 0, 10)))
    assert graph.weight(0, 2) == 10
    assert analytic.distances == [0, 4, 9]
    # A source outside the graph that a batch of insertions brings in.
    graph = weighted_graph(2, [(0, 1, 2)], directed=True)
    analytic = IncrementalWeightedSSSP(graph, 3)
    analytic.apply(weighted_batch(("add", 3, 0, 1)))
    assert analytic.distances == [1, 3, UNREACHABLE, 0]


# Which way `apply` goes is visible from outside for an analytic that missed a batch: an edge set
# behind it (0 -1-> 4, on the graph directly or through another analytic) is only picked up when
# the batch ends in a full computation.
#   0 -5-> 1 -5-> 2,  0 -9-> 3 -9-> 4,  and the shortcut 0 -1-> 4 set behind the analytic
PATH_CASES = [
    pytest.param([("remove", 2, 0)], True, id="removal-of-an-absent-edge"),
    pytest.param([("add", 1, 2, 6)], True, id="raise"),
    pytest.param([("add", 1, 2, 5)], False, id="same-weight"),
    pytest.param([("add", 1, 2, 4)], False, id="decrease"),
    pytest.param([("add", 2, 1, 9)], False, id="absent-direction-only"),
    pytest.param([("add", 9, 0, 1)], False, id="tail-beyond-graph"),
    pytest.param([("add", 2, x, 1) for x in range(5, 3000)], False, id="many-insertions"),
    pytest.param([("add", 1, 2, 4)] * 2 + [("add", 1, 2, 5)], True, id="repeat-lower-first"),
    pytest.param([("add", 2, 3, 8), ("add", 2, 3, 7)], False, id="repeat-higher-first"),
    pytest.param([("add", 1, 2, 1), ("remove", 1, 2), ("add", 1, 2, 1)], True, id="any-removal"),
]


@pytest.mark.parametrize("missed_by", ["graph", "another-analytic"])
@pytest.mark.parametrize("events, full", PATH_CASES)
def test_which_batches_take_the_full_path(events, full, missed_by):
    edges = [(0, 1, 5), (1, 2, 5), (0, 3, 9), (3, 4, 9)]
    graph = weighted_graph(5, edges, directed=True)
    analytic = IncrementalWeightedSSSP(graph, 0)
    other = IncrementalWeightedSSSP(graph, 3)
    (graph if missed_by == "graph" else other).apply(weighted_batch(("add", 0, 4, 1)))
    analytic.apply(weighted_batch(*events))
    model = EdgeModel(5, True, weighted=True)
    model.apply([("add", *e) for e in edges])
    if full:
        model.apply([("add", 0, 4, 1)])
    model.apply(events)
    assert analytic.distances == dijkstra(model, 0)


def test_recompute_catches_up_with_direct_changes_and_graph_outlives_python_reference():
    analytic = IncrementalWeightedSSSP(weighted_graph(3, [(0, 1, 2)]), 0)
    gc.collect()
    analytic.apply(weighted_batch(("add", 1, 2, 2)))
    assert analytic.distances == [0, 2, 4]
    graph = weighted_graph(3, [(0, 1, 2)])
    analytic = IncrementalWeightedSSSP(graph, 0)
    graph.apply(weighted_batch(("add", 0, 2, 1), ("add", 2, 5, 1)))
    assert analytic.distances == [0, 2, UNREACHABLE]
    listed = analytic.distances
    listed[0] = 99
    analytic.recompute()
    assert analytic.distances == IncrementalWeightedSSSP(graph, 0).distances == [0, 2, 1] + [
        UNREACHABLE, UNREACHABLE, 2]


# ---------------------------------------------------------------------------------------------
# Randomised comparison with a from-scratch Dijkstra after every batch

WEIGHT_POOL = [0, 0, 1, 2, 3, 5, 8, 13, MAX_U64, MAX_U64 - 1, UNREACHABLE - 1, UNREACHABLE,
               UNREACHABLE + 1, UNREACHABLE // 2, UNREACHABLE // 2 + 1, 2**61 + 7]


def random_weight(rng, top=30):
    return rng.choice(WEIGHT_POOL) if rng.random() < 0.3 else rng.randint(1, top)


# Kinds of batch drawn by the shared generator, by the names used here.
SHARED_KINDS = {"insert": "inserts", "remove": "removals", "repeat": "repeats", "grow": "grow"}


def weighted_events(rng, kind, model, top=30):
    """Random events of the shared kinds, or of the kinds that aim at shortest paths: removals
    and raises of edges on them, decreases and increases of present weights, and a window that
    inserts new edges and removes the oldest insertions still present."""
    n = model.n
    existing = [(x, y, w) for x in model.out for y, w in model.out[x].items()]
    k = rng.randint(1, 8)
    if kind in SHARED_KINDS:
        present = [(x, y) for x, y, _ in existing]
        return random_events(rng, n, SHARED_KINDS[kind], k, present,
                             weight=lambda rng: random_weight(rng, top))
    if kind in ("remove-tree", "raise-tree"):
        # Edges on shortest paths from vertex 0, where removals and raises do their damage.
        dist = dijkstra(model, 0)
        tight = [(x, y, w) for x, y, w in existing
                 if x != y and dist[x] != UNREACHABLE and dist[x] + w == dist[y]]
        picks = rng.sample(tight, min(k, len(tight)))
        if kind == "raise-tree":
            return [("update", x, y, w + rng.randint(1, 3)) for x, y, w in picks]
        events = [("remove", x, y) for x, y, _ in picks]
        if picks and rng.random() < 0.3:
            events.append(("add", *picks[0][:2], random_weight(rng, top)))  # set again
        return events
    if kind == "window":
        # k new edges in, the k oldest insertions still present out
        events = [("add", rng.randrange(n), rng.randrange(n), random_weight(rng, top))
                  for _ in range(k)]
        present = [(u, v) for u, v in dict.fromkeys(model.inserted) if v in model.out[u]]
        return events + [("remove", u, v) for u, v in present[:k]]
    if kind in ("decrease", "increase") and existing:
        events = []
        for x, y, w in rng.sample(existing, min(k, len(existing))):
            if kind == "decrease":
                events.append(("update", x, y, rng.randint(0, w) if w < 100 else w // 3))
            else:
                events.append(("update", x, y, min(MAX_U64, w + rng.choice([1, 5, UNREACHABLE]))))
        return events
    if kind == "mixed":
        return [event for sub in ("insert", "remove", "repeat", "remove-tree") for event in
                weighted_events(rng, sub, model, top)[:2]]
    return []


# Each analytic has a graph of its own and sees every batch, so it stays in step and repairs
# removals and raises locally; small top weights make ties between shortest paths common.
@pytest.mark.parametrize("directed", [False, True], ids=["undirected", "directed"])
@pytest.mark.parametrize("seed, top", [(1, 30), (2, 30), (3, 3), (4, 2)])
def test_distances_match_dijkstra_after_random_batches(directed, seed, top):
    rng = random.Random(seed * 2 + directed)
    n = rng.randint(8, 30)
    model = EdgeModel(n, directed, weighted=True)
    initial = [
        ("add", rng.randrange(n), rng.randrange(n), random_weight(rng, top)) for _ in range(3 * n)
    ]
    model.apply(initial)
    # One graph per analytic: an analytic must see every batch its graph takes.
    sources = [0, n // 2, n + 2]  # the last one joins the graph through a "grow" batch
    graphs = [WeightedGraph(n, directed) for _ in sources]
    for graph in graphs:
        graph.apply(weighted_batch(*initial))
    analytics = [IncrementalWeightedSSSP(g, s) for g, s in zip(graphs, sources)]
    kinds = ["insert", "decrease", "increase", "remove", "repeat", "grow", "mixed", "empty",
             "remove-tree", "remove-tree", "raise-tree", "window", "window"]
    for step in range(80):
        kind = rng.choice(kinds)
        events = weighted_events(rng, kind, model, top)
        batch = weighted_batch(*events)
        for analytic in analytics:
            analytic.apply(batch)
        model.apply(events)
        context = f"step {step}, {kind}: {events}"
        for graph, analytic, source in zip(graphs, analytics, sources):
            assert analytic.distances == dijkstra(model, source), context
            assert graph.vertex_count == model.n
        assert [graphs[0].neighbors(x) for x in range(model.n)] == [
            model.neighbors(x) for x in range(model.n)
        ], context
    assert model.n > n + 2
