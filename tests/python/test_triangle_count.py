import gc
import random

import networkx as nx
import pytest

from brivanta import Graph, IncrementalTriangleCount, UpdateBatch
from helpers import EdgeModel, batch_of, random_events, run_in_child


def reference_triangles(graph):
    """Triangles of the underlying simple undirected graph, from neighbour-set intersections:
    self-loops dropped, an arc either way joins a pair."""
    adj = [set() for _ in range(graph.vertex_count)]
    for x in range(graph.vertex_count):
        for y in graph.neighbors(x):
            if x != y:
                adj[x].add(y)
                adj[y].add(x)
    return sum(len(adj[a] & adj[b]) for a in range(len(adj)) for b in adj[a] if a < b) // 3


def test_calls_take_their_arguments_by_position_only(make_graph):
    graph = make_graph(3, [(0, 1)])
    count = IncrementalTriangleCount(graph)
    for call in (lambda: IncrementalTriangleCount(graph=graph), lambda: count.apply(None),
                 lambda: count.apply(batch=batch_of(("add", 1, 2))),
                 lambda: IncrementalTriangleCount(UpdateBatch())):
        with pytest.raises(TypeError):
            call()
    assert graph.version == 1


def test_triangle_closed_and_broken_again(make_graph):
    # 0 - 1 - 2, then 0 - 2 closes the triangle.
    graph = make_graph(3, [(0, 1), (1, 2)])
    count = IncrementalTriangleCount(graph)
    assert count.value() == 0
    count.apply(batch_of(("add", 0, 2)))
    assert count.value() == 1 and graph.neighbors(2) == [0, 1] and graph.version == 2
    count.apply(batch_of(("remove", 2, 0)))
    assert count.value() == 0 and graph.neighbors(0) == [1] and graph.version == 3
    assert IncrementalTriangleCount(make_graph(3, [(0, 1), (1, 2), (2, 0)])).value() == 1
    assert IncrementalTriangleCount(Graph()).value() == 0
    assert IncrementalTriangleCount(Graph(5)).value() == 0


def test_events_that_change_nothing_still_reach_the_graph(make_graph):
    graph = make_graph(3, [(0, 1), (1, 2), (0, 2)])
    count = IncrementalTriangleCount(graph)
    count.apply(UpdateBatch())
    assert count.value() == 1 and graph.version == 1
    # Present edge inserted, absent edge removed, the removal naming a vertex beyond the graph.
    count.apply(batch_of(("add", 1, 0), ("remove", 2, 6)))
    assert count.value() == 1 and graph.vertex_count == 7 and graph.version == 2


def test_each_event_counts_against_the_graph_its_predecessors_left(make_graph):
    # Square 0-1-2-3 with diagonal 0-2 (two triangles). In one batch: 1-3 closes two more (4),
    # removing 0-2 breaks two (2), 1-3 again is present (2), 0-2 back (4) and away again (2).
    graph = make_graph(4, [(0, 1), (1, 2), (2, 3), (3, 0), (0, 2)])
    count = IncrementalTriangleCount(graph)
    assert count.value() == 2
    count.apply(batch_of(("add", 1, 3), ("remove", 0, 2), ("add", 1, 3), ("add", 0, 2),
                         ("remove", 0, 2)))
    assert count.value() == reference_triangles(graph) == 2
    assert graph.version == 2
    # A batch that inserts new vertices closing a triangle with an old edge.
    count.apply(batch_of(("add", 0, 9), ("add", 1, 9)))
    assert count.value() == 3 and graph.vertex_count == 10


def test_changes_made_past_the_counter_are_not_seen(make_graph):
    graph = make_graph(4, [(0, 1), (1, 2)])
    count = IncrementalTriangleCount(graph)
    graph.apply(batch_of(("add", 0, 2)))
    graph.add_edge(2, 3)
    assert count.value() == 0
    # Breaking a triangle it never counted cannot take the count below zero.
    count.apply(batch_of(("remove", 0, 2)))
    assert count.value() == 0
    # Closing one it can see: 1-3 closes 1-2-3.
    count.apply(batch_of(("add", 1, 3)))
    assert count.value() == 1 == IncrementalTriangleCount(graph).value()


def test_self_loops_take_part_in_no_triangle(make_graph):
    graph = make_graph(3, [(0, 1), (1, 2), (0, 2), (1, 1)])
    count = IncrementalTriangleCount(graph)
    assert count.value() == 1
    count.apply(batch_of(("add", 0, 0), ("add", 2, 2), ("remove", 1, 1), ("add", 3, 3)))
    assert count.value() == 1 and graph.neighbors(0) == [0, 1, 2]
    count.apply(batch_of(("remove", 0, 1)))
    assert count.value() == 0 == IncrementalTriangleCount(graph).value()


def test_directed_arcs_join_their_endpoints_either_way(make_graph):
    # 0 -> 1 -> 2 -> 0 is a cycle, 0 -> 1, 0 -> 2, 1 -> 2 a transitive triple: one triangle each.
    assert IncrementalTriangleCount(make_graph(3, [(0, 1), (1, 2), (2, 0)], True)).value() == 1
    graph = make_graph(3, [(0, 1), (0, 2)], True)
    count = IncrementalTriangleCount(graph)
    count.apply(batch_of(("add", 1, 2)))
    assert count.value() == 1
    # A reciprocal arc joins the pair no more than it already is, and removing one of the two
    # arcs leaves the pair joined.
    count.apply(batch_of(("add", 2, 1)))
    assert count.value() == 1
    count.apply(batch_of(("remove", 1, 2)))
    assert count.value() == 1 and graph.neighbors(1) == []
    count.apply(batch_of(("remove", 2, 1)))
    assert count.value() == 0


def test_a_failed_event_stops_the_batch_with_the_count_of_what_was_applied():
    run_in_child("""
        graph = brivanta.Graph(3)
        graph.add_edge(0, 1)
        graph.add_edge(1, 2)
        count = brivanta.IncrementalTriangleCount(graph)
        for last in (True, False):  # the refused event in the middle, then at the end
            batch = brivanta.UpdateBatch()
            batch.add(0, 2)
            batch.add(2, 4294967295)
            if not last:
                batch.remove(0, 1)
            assert refused(lambda: count.apply(batch))
            assert count.value() == 1 and graph.neighbors(2) == [0, 1]
            assert (graph.version, graph.vertex_count) == (2, 3)
        count.apply(brivanta.UpdateBatch())
        batch = brivanta.UpdateBatch()
        batch.remove(2, 0)
        count.apply(batch)
        assert count.value() == 0 and graph.version == 3
    """)


def test_the_graph_lives_as_long_as_the_counter():
    count = IncrementalTriangleCount(Graph(3))
    gc.collect()
    count.apply(batch_of(("add", 0, 1), ("add", 1, 2), ("add", 2, 0)))
    assert count.value() == 1


KINDS = ["inserts", "mixed", "repeats", "grow", "loops"]


@pytest.mark.parametrize("directed", [False, True], ids=["undirected", "directed"])
@pytest.mark.parametrize("seed", [1, 2])
def test_count_matches_networkx_after_random_batches(directed, seed):
    rng = random.Random(seed * 2 + directed)
    n = 24
    initial = [("add", rng.randrange(n), rng.randrange(n)) for _ in range(70)]
    graph = Graph(n, directed)
    graph.apply(batch_of(*initial))
    model = EdgeModel(n, directed)
    model.apply(initial)
    count = IncrementalTriangleCount(graph)
    for step in range(120):
        kind = KINDS[step % len(KINDS)]
        events = random_events(rng, graph.vertex_count, kind, rng.randint(1, 10),
                               sorted(model.pairs))
        version = graph.version
        count.apply(batch_of(*events))
        model.apply(events)
        assert graph.version == version + 1
        simple = nx.Graph(list(model.pairs))  # directions dropped, reciprocal arcs merged
        simple.remove_edges_from(list(nx.selfloop_edges(simple)))
        expected = sum(nx.triangles(simple).values()) // 3
        assert count.value() == expected, (step, kind)
        assert graph.vertex_count == model.n
    assert count.value() == reference_triangles(graph) == IncrementalTriangleCount(graph).value()
