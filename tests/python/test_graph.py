import random

import pytest

from brivanta import Graph, UpdateBatch
from helpers import EdgeModel, Index, IntOnly, Truth, batch_of, random_events, run_in_child

MAX_ID = 4294967295
MAX_U64 = 2**64 - 1


# ---------------------------------------------------------------------------------------------
# Argument conversion


# The names of each class are checked against tests/python/surface.py by test_bindings.
def test_batches_are_opaque_and_graph_counters_read_only():
    batch = batch_of(("add", 0, 1))
    for peek in (len, iter, lambda b: b[0]):
        with pytest.raises(TypeError):
            peek(batch)

    graph = Graph(2)
    for name in ("version", "vertex_count"):
        with pytest.raises(AttributeError):
            setattr(graph, name, 5)
    assert (graph.version, graph.vertex_count) == (0, 2)


# Calls refused at conversion; each gets a graph holding a few edges and a batch holding one
# event, and must leave both exactly as they were.
REFUSED_CALLS = [
    pytest.param(lambda g, b: g.add_edge(-1, 0), id="add_edge-negative-u"),
    pytest.param(lambda g, b: g.add_edge(0, -1), id="add_edge-negative-v"),
    pytest.param(lambda g, b: g.add_edge(4294967296, 0), id="add_edge-u-too-large"),
    pytest.param(lambda g, b: g.add_edge(0, 2**64), id="add_edge-v-far-too-large"),
    pytest.param(lambda g, b: g.add_edge(1.5, 0), id="add_edge-float"),
    pytest.param(lambda g, b: g.add_edge(1, 0.0), id="add_edge-integral-float"),
    pytest.param(lambda g, b: g.add_edge(None, 0), id="add_edge-none"),
    pytest.param(lambda g, b: g.add_edge("1", 0), id="add_edge-str"),
    pytest.param(lambda g, b: g.add_edge(u=1, v=2), id="add_edge-keywords"),
    pytest.param(lambda g, b: g.add_edge(1, v=2), id="add_edge-keyword-v"),
    pytest.param(lambda g, b: g.add_edge(1), id="add_edge-missing-argument"),
    pytest.param(lambda g, b: g.add_edge(0, 1, 2), id="add_edge-extra-argument"),
    pytest.param(lambda g, b: g.remove_edge(-1, 0), id="remove_edge-negative"),
    pytest.param(lambda g, b: g.remove_edge(0, 4294967296), id="remove_edge-too-large"),
    pytest.param(lambda g, b: g.remove_edge(0, 1.0), id="remove_edge-float"),
    pytest.param(lambda g, b: g.remove_edge(None, None), id="remove_edge-none"),
    pytest.param(lambda g, b: g.remove_edge(u=0, v=1), id="remove_edge-keywords"),
    pytest.param(lambda g, b: g.neighbors(-1), id="neighbors-negative"),
    pytest.param(lambda g, b: g.neighbors(4294967296), id="neighbors-too-large"),
    pytest.param(lambda g, b: g.neighbors(0.0), id="neighbors-float"),
    pytest.param(lambda g, b: g.neighbors(None), id="neighbors-none"),
    pytest.param(lambda g, b: g.neighbors(u=0), id="neighbors-keyword"),
    pytest.param(lambda g, b: g.apply(None), id="apply-none"),
    pytest.param(lambda g, b: g.apply(batch=b), id="apply-keyword"),
    pytest.param(lambda g, b: g.apply(g), id="apply-graph"),
    pytest.param(lambda g, b: g.apply([(0, 1)]), id="apply-list"),
    pytest.param(lambda g, b: g.compact(0), id="compact-argument"),
    pytest.param(lambda g, b: b.add(-1, 0), id="batch-add-negative-u"),
    pytest.param(lambda g, b: b.add(0, -1), id="batch-add-negative-v"),
    pytest.param(lambda g, b: b.add(4294967296, 0), id="batch-add-u-too-large"),
    pytest.param(lambda g, b: b.add(0, 4294967296), id="batch-add-v-too-large"),
    pytest.param(lambda g, b: b.add(1.0, 2), id="batch-add-float"),
    pytest.param(lambda g, b: b.add(None, 0), id="batch-add-none"),
    pytest.param(lambda g, b: b.add(0, 1, -1), id="batch-add-negative-timestamp"),
    pytest.param(lambda g, b: b.add(0, 1, 2**64), id="batch-add-timestamp-too-large"),
    pytest.param(lambda g, b: b.add(0, 1, 1.0), id="batch-add-float-timestamp"),
    pytest.param(lambda g, b: b.add(0, 1, None), id="batch-add-none-timestamp"),
    pytest.param(lambda g, b: b.add(0, 1, ts=0), id="batch-add-unknown-keyword"),
    pytest.param(lambda g, b: b.add(0, 1, 0, 0), id="batch-add-extra-argument"),
    pytest.param(lambda g, b: b.remove(-1, 0), id="batch-remove-negative"),
    pytest.param(lambda g, b: b.remove(0, 4294967296), id="batch-remove-too-large"),
    pytest.param(lambda g, b: b.remove(0, 1.5), id="batch-remove-float"),
    pytest.param(lambda g, b: b.remove(0, 1, 2**64), id="batch-remove-timestamp-too-large"),
    pytest.param(lambda g, b: b.remove(0, 1, timestamp=-1), id="batch-remove-negative-timestamp"),
]


def batch_effect(batch, make_graph, graph_state):
    """What a batch does to an empty and to a complete graph on 4 vertices: a stray insertion
    shows on the first, a stray removal on the second, a stray id beyond 3 on both."""
    empty = Graph(4)
    full = make_graph(4, [(u, v) for u in range(4) for v in range(u, 4)])
    empty.apply(batch)
    full.apply(batch)
    return graph_state(empty), graph_state(full)


@pytest.mark.parametrize("call", REFUSED_CALLS)
def test_refused_argument_changes_nothing(call, make_graph, graph_state):
    graph = make_graph(5, [(0, 1), (1, 2), (3, 3)])
    batch = batch_of(("add", 2, 3))
    graph_before = graph_state(graph)
    batch_before = batch_effect(batch, make_graph, graph_state)
    assert batch_before[0] == (1, 4, [[], [], [3], [2]])

    with pytest.raises(TypeError):
        call(graph, batch)

    assert graph_state(graph) == graph_before
    assert batch_effect(batch, make_graph, graph_state) == batch_before


@pytest.mark.parametrize(
    "args",
    [
        pytest.param((-1,), id="negative"),
        pytest.param((2**64,), id="too-large"),
        pytest.param((3.0,), id="float"),
        pytest.param((None,), id="none"),
        pytest.param(("3",), id="str"),
        pytest.param((3, False, 1), id="extra-argument"),
    ],
)
def test_graph_constructor_refuses_bad_vertex_counts(args):
    with pytest.raises(TypeError):
        Graph(*args)


def test_constructors_refuse_unknown_keywords():
    with pytest.raises(TypeError):
        Graph(n=3)
    with pytest.raises(TypeError):
        UpdateBatch(1)


@pytest.mark.parametrize("wrap", [Index, IntOnly])
def test_integer_like_objects_are_accepted(wrap, graph_state):
    graph = Graph(wrap(2), directed=True)
    graph.add_edge(wrap(1), wrap(3))
    graph.remove_edge(wrap(1), wrap(0))
    batch = UpdateBatch()
    batch.add(wrap(3), wrap(4), wrap(7))
    batch.remove(u=wrap(1), v=wrap(3), timestamp=wrap(8))
    batch.add(wrap(4), wrap(4))
    graph.apply(batch)
    assert graph_state(graph) == (3, 5, [[], [], [], [4], [4]])
    assert graph.neighbors(wrap(3)) == [4]


def test_extreme_values_within_range_are_accepted(graph_state):
    batch = UpdateBatch()
    batch.add(0, MAX_ID)  # accepted into the batch; applying it is another matter
    batch.remove(0, 1, MAX_U64)
    graph = Graph(3)
    graph.apply(batch_of(("add", 0, 1)))
    timestamped = UpdateBatch()
    timestamped.add(1, 2, timestamp=MAX_U64)
    graph.apply(timestamped)
    assert graph_state(graph) == (2, 3, [[1], [0, 2], [1]])
    assert graph.neighbors(MAX_ID) == []


@pytest.mark.parametrize(
    ("flag", "directed"),
    [
        (True, True),
        (False, False),
        (None, False),
        (1, True),
        (Truth(True), True),
        (Truth(False), False),
    ],
)
def test_directed_flag_takes_any_truth_value(flag, directed):
    graph = Graph(2, flag)
    graph.add_edge(0, 1)
    assert graph.neighbors(1) == ([] if directed else [0])


def test_batch_arguments_may_be_passed_by_keyword():
    by_keyword = UpdateBatch()
    by_keyword.add(u=1, v=2, timestamp=0)
    by_keyword.add(v=4, u=3)
    by_keyword.remove(timestamp=9, v=4, u=3)
    by_keyword.add(u=5, v=0)
    graph = Graph(0, True)
    graph.apply(by_keyword)
    assert [graph.neighbors(x) for x in range(6)] == [[], [2], [], [], [], [0]]


# ---------------------------------------------------------------------------------------------
# Edge changes and batches on small graphs


def _on(graph, *calls):
    for name, *args in calls:
        getattr(graph, name)(*args)
    return graph


EDGE_CASES = [
    # (build the graph, expected (version, vertex_count, neighbors of every vertex))
    pytest.param(lambda: Graph(), (0, 0, []), id="empty-graph"),
    pytest.param(
        lambda: _on(Graph(3), ("add_edge", 2, 7)),
        (1, 8, [[], [], [7], [], [], [], [], [2]]),
        id="edge-beyond-the-graph-grows-it",
    ),
    pytest.param(
        lambda: _on(Graph(3, True), ("add_edge", 0, 1)),
        (1, 3, [[1], [], []]),
        id="directed-edge-lists-head-only",
    ),
    pytest.param(
        lambda: _on(Graph(5), ("add_edge", 4, 4)), (1, 5, [[], [], [], [], [4]]), id="self-loop"
    ),
    pytest.param(
        lambda: _on(Graph(5, True), ("add_edge", 4, 4)),
        (1, 5, [[], [], [], [], [4]]),
        id="directed-self-loop",
    ),
    pytest.param(
        lambda: _on(Graph(6), ("add_edge", 0, 5), ("add_edge", 0, 1), ("add_edge", 0, 3)),
        (3, 6, [[1, 3, 5], [0], [], [0], [], [0]]),
        id="neighbours-ascending",
    ),
    pytest.param(
        lambda: _on(Graph(3), ("add_edge", 1, 2), ("add_edge", 1, 2)),
        (2, 3, [[], [2], [1]]),
        id="duplicate-insertion",
    ),
    pytest.param(
        lambda: _on(Graph(0), ("remove_edge", 9, 3)),
        (1, 10, [[]] * 10),
        id="removal-beyond-the-graph-grows-it",
    ),
    pytest.param(
        lambda: _on(Graph(3), ("add_edge", 0, 1), ("remove_edge", 1, 0)),
        (2, 3, [[], [], []]),
        id="undirected-removal-in-either-orientation",
    ),
    pytest.param(
        lambda: _on(Graph(2, True), ("add_edge", 0, 1), ("remove_edge", 1, 0)),
        (2, 2, [[1], []]),
        id="directed-reverse-removal-keeps-edge",
    ),
    pytest.param(
        lambda: _on(Graph(), ("apply", batch_of(("add", 1, 2), ("remove", 1, 2)))),
        (1, 3, [[], [], []]),
        id="batch-add-then-remove",
    ),
    pytest.param(
        lambda: _on(Graph(), ("apply", batch_of(("remove", 0, 1), ("add", 1, 0)))),
        (1, 2, [[1], [0]]),
        id="batch-remove-then-add-mirrored",
    ),
    pytest.param(
        lambda: _on(Graph(1), ("apply", batch_of(("remove", 0, 99)))),
        (1, 100, [[]] * 100),
        id="batch-removal-beyond-the-graph",
    ),
    pytest.param(
        lambda: _on(
            Graph(), ("apply", batch_of(("add", 3, 3), ("add", 5, 7), ("remove", 5, 7)))
        ),
        (1, 8, [[], [], [], [3], [], [], [], []]),
        id="batch-self-loop-and-cancelled-edge",
    ),
    pytest.param(
        lambda: _on(Graph(4), ("apply", UpdateBatch())), (0, 4, [[]] * 4), id="empty-batch"
    ),
]


@pytest.mark.parametrize(("build", "expected"), EDGE_CASES)
def test_edge_changes(build, expected):
    graph = build()
    count = graph.vertex_count
    assert (graph.version, count, [graph.neighbors(x) for x in range(count)]) == expected
    for beyond in (count, count + 1, 4000000000, MAX_ID):
        assert graph.neighbors(beyond) == []


def test_empty_batch_changes_nothing_on_a_much_changed_graph(make_graph, graph_state):
    graph = make_graph(40, [(x, (x * 7) % 40) for x in range(40)])
    churn = UpdateBatch()
    for x in range(40):
        churn.remove(x, (x * 7) % 40)
        churn.add(x, (x * 3) % 40)
    graph.apply(churn)
    graph.apply(churn)
    before = graph_state(graph)
    graph.apply(UpdateBatch())
    assert graph_state(graph) == before
    graph.compact()
    graph.apply(UpdateBatch())
    assert graph_state(graph) == before


@pytest.mark.parametrize("directed", [False, True])
def test_same_batch_applied_twice(directed, make_graph, graph_state):
    graph = make_graph(5, [(2, 3), (0, 4)], directed)
    batch = batch_of(
        ("add", 0, 1),
        ("remove", 0, 1),
        ("add", 1, 2),
        ("remove", 3, 2),
        ("add", 3, 3),
        ("add", 0, 6),
        ("remove", 4, 0),
        ("add", 4, 0),
    )
    graph.apply(batch)
    version, count, lists = graph_state(graph)
    assert (version, count) == (2, 7)
    graph.apply(batch)
    assert graph_state(graph) == (3, count, lists)
    # The batch is unchanged by being applied: it does the same to a fresh graph.
    other = make_graph(5, [(2, 3), (0, 4)], directed)
    other.apply(batch)
    assert graph_state(other) == (2, count, lists)


def test_neighbour_lists_are_copies(make_graph):
    graph = make_graph(4, [(0, 1), (0, 2)])
    for _ in range(2):  # once with pending changes, once after compaction
        first = graph.neighbors(0)
        first.append(3)
        first[0] = 99
        assert graph.neighbors(0) == [1, 2]
        assert graph.neighbors(0) is not graph.neighbors(0)
        graph.compact()


@pytest.mark.parametrize("directed", [False, True])
def test_compact_keeps_adjacency_and_version(directed, make_graph, graph_state):
    # 0 - 1 - 2 - 3, plus 4 -> 0 and a loop on 2
    graph = make_graph(6, [(0, 1), (1, 2), (2, 3), (4, 0), (2, 2)], directed)
    graph.remove_edge(5, 5)
    before = graph_state(graph)
    graph.compact()
    assert graph_state(graph) == before
    graph.compact()  # nothing pending: no-op
    assert graph_state(graph) == before

    # Changes relative to the compacted lists: remove and re-add a compacted edge, remove one,
    # add a new one.
    graph.apply(batch_of(("remove", 1, 2), ("add", 1, 2), ("remove", 2, 3), ("add", 3, 5)))
    if directed:
        expected = [[1], [2], [2], [5], [0], []]
    else:
        expected = [[1, 4], [0, 2], [1, 2], [5], [0], [3]]
    assert graph_state(graph) == (before[0] + 1, 6, expected)
    graph.compact()
    assert graph_state(graph) == (before[0] + 1, 6, expected)


@pytest.mark.parametrize("directed", [False, True])
def test_one_large_batch_on_a_hub(directed):
    # Enough insertions on one vertex to make the batch compact that vertex on the spot.
    spokes = range(1, 70001)
    batch = UpdateBatch()
    for y in spokes:
        batch.add(0, y)
    graph = Graph(0, directed)
    graph.apply(batch)
    leaf = [] if directed else [0]

    def check(expected_hub, version):
        assert (graph.version, graph.vertex_count) == (version, 70001)
        assert graph.neighbors(0) == expected_hub
        kept = set(expected_hub)
        for y in spokes:
            assert graph.neighbors(y) == (leaf if y in kept else []), y

    check(list(spokes), 1)
    thinning = UpdateBatch()
    for y in spokes:
        if y % 3 == 0:
            thinning.remove(0, y)
    graph.apply(thinning)
    remaining = [y for y in spokes if y % 3 != 0]
    check(remaining, 2)
    graph.compact()
    check(remaining, 2)


# ---------------------------------------------------------------------------------------------
# Randomised comparison with a set of edges


def assert_matches(graph, model, context):
    assert (graph.version, graph.vertex_count) == (model.version, model.n), context
    for x in range(model.n):
        actual = graph.neighbors(x)
        expected = model.neighbors(x)
        if actual != expected:
            missing = sorted(set(expected) - set(actual))[:10]
            extra = sorted(set(actual) - set(expected))[:10]
            pytest.fail(
                f"{context}: neighbours of {x} differ; missing {missing}, extra {extra}, "
                f"ascending {actual == sorted(actual)}"
            )
    for beyond in (model.n, model.n + 12345, MAX_ID):
        assert graph.neighbors(beyond) == [], context


def small_batch_events(rng, model, size):
    """Events of every kind: insertions, deletions of present and of absent edges, self-loops,
    repeats within the batch, ids beyond the graph, and events at a few hubs."""
    n = max(model.n, 2)
    return random_events(rng, n, "everything", size, list(model.pairs), near=range(min(n, 4)))


def hub_batch_events(rng, model, size):
    """Insertions between a few hubs and many leaves, mostly with the hub as tail: enough live
    entries to start compaction passes that materialise the hubs."""
    hubs = rng.sample(range(max(model.n, 8)), 4)
    leaves = size // len(hubs)
    events = [
        ("add", hub, leaf) if rng.random() < 0.9 else ("add", leaf, hub)
        for hub in hubs
        for leaf in range(leaves)
    ]
    rng.shuffle(events)
    return events


def scattered_batch_events(rng, model, size):
    """Insertions between random vertices: a pass materialises only the busier of them."""
    n = 3000
    return [("add", rng.randrange(n), rng.randrange(n)) for _ in range(size)]


def bulk_removal_events(rng, model, size):
    """Removals of most present edges, tombstoning lists the passes have frozen."""
    return [("remove", u, v) for u, v in rng.sample(list(model.pairs), min(len(model.pairs), size))]


@pytest.mark.parametrize("seed", [1, 2, 3])
@pytest.mark.parametrize("directed", [False, True], ids=["undirected", "directed"])
def test_random_batches_match_an_edge_set(directed, seed):
    rng = random.Random(seed * 7919 + directed)
    start = rng.randrange(50)
    graph = Graph(start, directed)
    model = EdgeModel(start, directed)
    rounds = 36
    big = dict(
        zip(
            rng.sample(range(3, rounds), 4),
            [
                (hub_batch_events, 70000),
                (scattered_batch_events, 70000),
                (bulk_removal_events, 75000),
                (hub_batch_events, 80000),
            ],
        )
    )
    previous = None
    for step in range(rounds):
        context = f"seed {seed}, step {step}"
        if step in big:
            make_events, size = big[step]
            events = make_events(rng, model, size)
        else:
            events = small_batch_events(rng, model, rng.choice([0, 1, 3, 40, 400, 3000]))
        r = rng.random()
        if r < 0.1 and previous is not None:
            events = previous  # the same batch once more
            graph.apply(batch_of(*events))
        elif r < 0.2 and len(events) == 1:
            change, u, v = events[0]
            (graph.add_edge if change == "add" else graph.remove_edge)(u, v)
        else:
            graph.apply(batch_of(*events))
        model.apply(events)
        previous = events
        assert_matches(graph, model, context)
        if rng.random() < 0.15:
            graph.compact()
            assert_matches(graph, model, context + " after compact()")


# ---------------------------------------------------------------------------------------------
# Growth that cannot fit in memory (in a child process, so a failure cannot take this one down)

MEMORY_CASES = [
    pytest.param(
        """
        for count in (10**12, 2**64 - 1):
            assert refused(lambda: brivanta.Graph(count)), count
        graph = brivanta.Graph(3)
        graph.add_edge(0, 2)
        assert state(graph) == (1, 3, [[2], [], [0]])
        """,
        id="constructor",
    ),
    pytest.param(
        """
        for directed in (False, True):
            graph = brivanta.Graph(3, directed)
            graph.add_edge(0, 1)
            before = state(graph)
            assert refused(lambda: graph.add_edge(4294967295, 0))
            assert state(graph) == before
            assert refused(lambda: graph.add_edge(1, 4294967295))
            assert refused(lambda: graph.remove_edge(4294967295, 4294967295))
            assert state(graph) == before
            graph.add_edge(1, 2)
            assert graph.version == 2 and graph.neighbors(1) == ([2] if directed else [0, 2])
        """,
        id="add_edge",
    ),
    pytest.param(
        """
        graph = brivanta.Graph(3)
        graph.add_edge(0, 1)
        batch = brivanta.UpdateBatch()
        batch.add(1, 2)
        batch.add(0, 4294967295)
        batch.add(2, 0)
        assert refused(lambda: graph.apply(batch))
        # the first event stays applied, the rest not; the batch did not count
        assert state(graph) == (1, 3, [[1], [0, 2], [1]])
        graph.add_edge(2, 0)
        assert state(graph) == (2, 3, [[1, 2], [0, 2], [0, 1]])
        """,
        id="apply",
    ),
    pytest.param(
        """
        # the last block of vertices is partly filled when the growth fails
        graph = brivanta.Graph(70000)
        graph.add_edge(69999, 0)
        assert refused(lambda: graph.add_edge(69999, 4294967295))
        assert (graph.version, graph.vertex_count) == (1, 70000)
        graph.add_edge(69999, 70001)
        assert (graph.version, graph.vertex_count) == (2, 70002)
        assert graph.neighbors(69999) == [0, 70001]
        assert graph.neighbors(70001) == [69999] and graph.neighbors(70000) == []
        """,
        id="partly-filled-block",
    ),
    pytest.param(
        """
        # A growth the machine could hold but this process may not: the allocation itself fails.
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
        assert refused(lambda: brivanta.Graph(200_000_000))
        graph = brivanta.Graph(70000, True)
        graph.add_edge(5, 69999)
        before = state(graph)
        assert refused(lambda: graph.add_edge(200_000_000, 1))
        batch = brivanta.UpdateBatch()
        batch.add(1, 2)
        batch.add(3, 200_000_000)
        assert refused(lambda: graph.apply(batch))
        assert graph.vertex_count == 70000 and graph.version == 1
        assert graph.neighbors(1) == [2] and graph.neighbors(5) == [69999]
        graph.add_edge(100_000, 3)
        assert (graph.version, graph.vertex_count) == (2, 100_001)
        assert graph.neighbors(100_000) == [3] and graph.neighbors(3) == []
        """,
        id="address-space-limit",
    ),
    pytest.param(
        """
        # ids are 32-bit: no vertex range beyond 2**32, whatever the machine could hold
        assert refused(lambda: brivanta.Graph(2**32 + 1))
        assert refused(lambda: brivanta.Graph(2**32 + 1, True))
        assert refused(lambda: brivanta.WeightedGraph(2**32 + 1))
        """,
        id="beyond-32-bit-ids",
    ),
]


@pytest.mark.parametrize("body", MEMORY_CASES)
def test_growth_that_cannot_fit_raises_memory_error(body):
    run_in_child(body)


@pytest.mark.parametrize("directed", [False, True])
def test_churn_on_the_same_edges_keeps_memory_flat(directed):
    # Millions of events that keep adding and removing the same edges, as a sliding window
    # does, must not grow the process: nothing may keep a record per event.
    run_in_child(
        f"""
        import os
        def rss():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        graph = brivanta.Graph(2, {directed})
        churn = brivanta.UpdateBatch()
        for _ in range(200_000):
            churn.add(0, 1)
            churn.remove(0, 1)
        graph.apply(churn)
        for _ in range(20_000):
            graph.add_edge(1, 0)
            graph.remove_edge(0, 1)
        before = rss()
        for _ in range(8):
            graph.apply(churn)
        for _ in range(100_000):
            graph.add_edge(1, 0)
            graph.remove_edge(1, 0)
        graph.compact()
        grown = rss() - before
        assert grown < 1 << 20, grown
        assert graph.neighbors(0) == [] and graph.version == 9 + 240_000
        """
    )
