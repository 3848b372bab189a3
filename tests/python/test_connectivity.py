"""brivanta_stream.Connectivity against NetworkX after every batch of random streams (ids as a
partition, sizes, the count, pairs, and the merges and splits of the events taken one by one);
changes behind its back; the refusals; the id array."""

import random

import networkx as nx
import numpy as np
import pytest

from brivanta import Graph, UpdateBatch, WeightedGraph
from brivanta_arrays import to_numpy
from brivanta_stream import Connectivity
from helpers import EdgeModel, batch_of, random_stream

N = 48


def model_components(model):
    """The (weak) components of an EdgeModel, as a list of sets."""
    view = nx.Graph()
    view.add_nodes_from(range(model.n))
    view.add_edges_from((u, v) for u, v in model.pairs if u != v)
    return list(nx.connected_components(view))


def assert_matches(conn, graph, components, rng):
    n = graph.vertex_count
    assert sum(len(c) for c in components) == n
    ids = to_numpy(conn)
    assert ids.dtype == np.uint32 and len(ids) == n
    seen = {}
    for group in components:
        group_ids = {conn.component(x) for x in group}
        assert len(group_ids) == 1, sorted(group)
        (label,) = group_ids
        assert label not in seen, (sorted(group), sorted(seen[label]))
        seen[label] = group
        assert {int(ids[x]) for x in group} == {label}
        for x in rng.sample(sorted(group), min(3, len(group))):
            assert conn.component_size(x) == len(group)
    assert conn.component_count == len(components)
    which = {x: k for k, group in enumerate(components) for x in group}
    for _ in range(30):
        u, v = rng.randrange(n), rng.randrange(n)
        assert conn.connected(u, v) == (which[u] == which[v])
    # A vertex past the graph: isolated, with an id of its own.
    assert conn.component_size(n + 2) == 1 and not conn.connected(0, n + 2)
    assert conn.connected(n + 2, n + 2) and conn.component(n + 2) not in seen


def merges_and_splits(model, events):
    """The events taken one at a time on the model: how many joined two components that were
    there before the event, how many split one in two."""
    merges = splits = 0
    for event in events:
        kind, u, v = event[:3]
        before = model_components(model)
        which = {x: k for k, group in enumerate(before) for x in group}
        n_before = model.n
        model.apply([event])
        after = model_components(model)
        if kind == "add" and u < n_before and v < n_before and which[u] != which[v]:
            merges += 1
        if kind == "remove" and len(after) > len(before) + (model.n - n_before):
            splits += 1
    return merges, splits


# Kinds of stream (helpers.STREAM_KINDS) and batch sizes: single events, small batches, and
# large ones whose many events on one edge and on one component must still be taken in order.
CASES = [
    ("mixed", 1),
    ("mixed", 6),
    ("repeats", 10),
    ("removals", 8),
    ("beyond_and_loops", 8),
    ("everything", lambda index: 200 if index % 5 == 4 else 12),
]


@pytest.mark.parametrize("directed", [False, True], ids=["undirected", "directed"])
@pytest.mark.parametrize("kind, size", CASES, ids=[f"{k}-{i}" for i, (k, _) in enumerate(CASES)])
def test_matches_networkx_after_every_batch(kind, size, directed):
    rng = random.Random(f"{kind}{directed}")
    graph = Graph(N, directed)
    model = EdgeModel(N, directed)
    start = [("add", rng.randrange(N), rng.randrange(N)) for _ in range(N)]
    graph.apply(batch_of(*start))
    model.apply(start)
    conn = Connectivity(graph)
    assert conn.last_searched_vertices == N
    assert_matches(conn, graph, model_components(model), rng)
    for batch, events in random_stream(rng, graph, kind, 40, size):
        conn.apply(batch)
        merges, splits = merges_and_splits(model, events)
        assert_matches(conn, graph, model_components(model), rng)
        assert (conn.last_merges, conn.last_splits) == (merges, splits)


@pytest.mark.parametrize("directed", [False, True], ids=["undirected", "directed"])
@pytest.mark.parametrize("events, rounds", [(100, 6), (1100, 1)], ids=["part-way", "whole"])
def test_batches_that_cost_more_than_a_rebuild_match_networkx(directed, events, rounds):
    # A ring with a few chords: its forest is long paths, which many deletions in one batch cut
    # into large pieces, walking more than a rebuild reads; the rest of such a batch is counted
    # offline and the forest built again, and nothing may tell the two apart. A batch of a
    # thousand events or more, large next to the graph, goes offline from its first event.
    rng = random.Random(directed)
    n = 200
    ring = [("add", x, (x + 1) % n) for x in range(n)]
    ring += [("add", rng.randrange(n), rng.randrange(n)) for _ in range(4)]
    graph = Graph(n, directed)
    model = EdgeModel(n, directed)
    graph.apply(batch_of(*ring))
    model.apply(ring)
    conn = Connectivity(graph)
    rebuilt = 0
    for _ in range(rounds):
        batch = []
        for _ in range(events):
            x = rng.randrange(n)
            y = (x + 1) % n if rng.random() < 0.8 else rng.randrange(n)
            batch.append(("add" if rng.random() < 0.3 else "remove", *rng.sample([x, y], 2)))
        conn.apply(batch_of(*batch))
        merges, splits = merges_and_splits(model, batch)
        assert_matches(conn, graph, model_components(model), rng)
        assert (conn.last_merges, conn.last_splits) == (merges, splits)
        rebuilt += conn.last_searched_vertices >= n
    assert rebuilt


def test_a_cut_finds_a_replacement_and_a_bridge_splits():
    # 0-1-2-3 and the chord 0-2: losing 1-2 keeps one component, losing 2-3 then splits it.
    graph = Graph(4)
    graph.apply(batch_of(("add", 0, 1), ("add", 1, 2), ("add", 2, 3), ("add", 0, 2)))
    conn = Connectivity(graph)
    conn.apply(batch_of(("remove", 1, 2)))
    assert (conn.component_count, conn.last_merges, conn.last_splits) == (1, 0, 0)
    conn.apply(batch_of(("remove", 2, 3), ("add", 3, 3), ("add", 4, 3)))
    assert (conn.component_count, conn.last_merges, conn.last_splits) == (2, 0, 1)
    assert conn.component_size(4) == 2 and conn.connected(3, 4) and not conn.connected(0, 3)
    # Removed and put back in one batch: a split and a merge, and the same components.
    conn.apply(batch_of(("remove", 0, 1), ("add", 1, 0)))
    assert (conn.component_count, conn.last_merges, conn.last_splits) == (2, 1, 1)


@pytest.mark.parametrize("directed", [False, True], ids=["undirected", "directed"])
def test_changes_behind_its_back_wait_for_recompute(directed):
    graph = Graph(6, directed)
    graph.apply(batch_of(("add", 0, 1), ("add", 1, 2), ("add", 3, 4)))
    conn = Connectivity(graph)
    before = to_numpy(conn).tolist()
    graph.apply(batch_of(("remove", 1, 2), ("add", 2, 3), ("add", 7, 8)))
    # Unseen: the same ids, and the three vertices past the forest each count one.
    assert to_numpy(conn).tolist()[:6] == before
    assert conn.connected(0, 2) and not conn.connected(2, 3) and not conn.connected(7, 8)
    assert conn.component_count == 3 + 3
    conn.apply(batch_of(("add", 4, 5)))
    ids = to_numpy(conn).tolist()
    assert conn.component_count == len(set(ids))
    assert all(conn.component_size(x) == ids.count(ids[x]) for x in range(graph.vertex_count))
    conn.recompute()
    assert conn.last_searched_vertices == 9
    model = EdgeModel(9, directed)
    model.apply([("add", 0, 1), ("add", 2, 3), ("add", 7, 8), ("add", 3, 4), ("add", 4, 5)])
    assert_matches(conn, graph, model_components(model), random.Random(0))


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda: Connectivity(WeightedGraph(3)), id="weighted-graph"),
        pytest.param(lambda: Connectivity(None), id="none"),
        pytest.param(lambda: Connectivity(Graph.__new__(Graph)), id="uninitialised-graph"),
        pytest.param(lambda: Connectivity(Graph(3)).apply(batch_of(("add", 0, 1, 2), weighted=True)),
                     id="weighted-batch"),
        pytest.param(lambda: Connectivity(Graph(3)).component(-1), id="negative-id"),
        pytest.param(lambda: Connectivity(Graph(3)).connected(0, 1.0), id="float-id"),
    ],
)
def test_refusals(call):
    with pytest.raises(TypeError):
        call()


def test_an_empty_batch_and_an_empty_graph():
    conn = Connectivity(Graph())
    assert conn.component_count == 0 and len(to_numpy(conn)) == 0
    conn.apply(UpdateBatch())
    assert (conn.last_merges, conn.last_splits, conn.last_searched_vertices) == (0, 0, 0)
    with pytest.raises(AttributeError):
        conn.component_count = 3
