import gc
import random
from collections import deque

import pytest

from brivanta import Graph, IncrementalBFS, UpdateBatch
from helpers import batch_of, random_events, run_in_child

U = IncrementalBFS.unreachable


def plain_bfs(graph, source):
    """Hop distances along the graph's neighbour lists, from a queue."""
    dist = [U] * graph.vertex_count
    if source >= graph.vertex_count:
        return dist
    dist[source] = 0
    queue = deque([source])
    while queue:
        x = queue.popleft()
        for y in graph.neighbors(x):
            if dist[y] == U:
                dist[y] = dist[x] + 1
                queue.append(y)
    return dist


def path(n):
    return [(i, i + 1) for i in range(n - 1)]


def test_surface_and_arguments(make_graph):
    assert U == 4294967295 == IncrementalBFS(Graph(1), 0).unreachable
    graph = make_graph(3, [(0, 1)])
    bfs = IncrementalBFS(graph=graph, source=1)
    assert bfs.distances == [1, 0, U]
    listed = bfs.distances
    listed[2] = 7
    assert bfs.distances == [1, 0, U]
    for call in (lambda: IncrementalBFS(graph), lambda: IncrementalBFS(graph, -1),
                 lambda: bfs.apply(batch=batch_of(("add", 1, 2))), lambda: bfs.apply(None),
                 lambda: IncrementalBFS(UpdateBatch(), 0)):
        with pytest.raises(TypeError):
            call()
    with pytest.raises(AttributeError):
        IncrementalBFS.unreachable = 5
    assert graph.version == 1 and bfs.distances == [1, 0, U]


def test_empty_batch_changes_nothing(make_graph):
    graph = make_graph(3, [(0, 1)])
    bfs = IncrementalBFS(graph, 0)
    bfs.apply(UpdateBatch())
    assert graph.version == 1 and bfs.distances == [0, 1, U]


@pytest.mark.parametrize("events, expected", [
    # 0 - 1 - 2 - 3 and 0 - 2: removing 1-2 (not a tree edge) or an absent edge changes nothing.
    ([("remove", 1, 2)], [0, 1, 1, 2]),
    ([("remove", 1, 3), ("remove", 5, 6)], [0, 1, 1, 2, U, U, U]),
    # Deleted, then put back: only the last event on an edge counts.
    ([("remove", 0, 2), ("add", 2, 0)], [0, 1, 1, 2]),
    # Re-settled from the remaining in-neighbour, and 3 follows.
    ([("remove", 0, 2)], [0, 1, 2, 3]),
    ([("remove", 0, 2), ("remove", 2, 1)], [0, 1, U, U]),
    # Mixed: the cut-off part comes back through a new edge.
    ([("remove", 0, 2), ("remove", 2, 1), ("add", 1, 3)], [0, 1, 3, 2]),
])
def test_repairs_on_a_small_graph(events, expected, make_graph):
    graph = make_graph(4, [(0, 1), (1, 2), (2, 3), (0, 2)])
    bfs = IncrementalBFS(graph, 0)
    bfs.apply(batch_of(*events))
    assert bfs.distances == expected == plain_bfs(graph, 0)


def test_a_vertex_with_two_parents_keeps_its_distance_until_both_go(make_graph):
    # 0 -> 1 -> 3, 0 -> 2 -> 3, 1 -> 4 -> 5 -> 3 (directed).
    graph = make_graph(6, [(0, 1), (1, 3), (0, 2), (2, 3), (1, 4), (4, 5), (5, 3)], True)
    bfs = IncrementalBFS(graph, 0)
    assert bfs.distances == [0, 1, 1, 2, 2, 3]
    bfs.apply(batch_of(("remove", 1, 3)))
    assert bfs.distances == [0, 1, 1, 2, 2, 3]
    bfs.apply(batch_of(("remove", 2, 3)))
    assert bfs.distances == [0, 1, 1, 4, 2, 3]
    bfs.apply(batch_of(("remove", 5, 3)))
    assert bfs.distances == [0, 1, 1, U, 2, 3]


@pytest.mark.parametrize("cut, expected", [
    ((0, 1), [0] + [U] * 9),  # four vertices invalidated: falls back to a full search
    ((6, 7), list(range(7)) + [U] * 3),  # three: repaired locally
])
def test_path_of_ten(cut, expected, make_graph):
    graph = make_graph(10, path(10))
    bfs = IncrementalBFS(graph, 0)
    bfs.apply(batch_of(("remove", *cut)))
    assert bfs.distances == expected


def test_source_beyond_the_graph(make_graph):
    graph = make_graph(3, [(0, 1)])
    bfs = IncrementalBFS(graph, 5)
    assert bfs.distances == [U, U, U]
    bfs.apply(batch_of(("add", 1, 4)))
    assert bfs.distances == [U] * 5
    # The batch that brings the source into the graph gives every vertex its distance.
    bfs.apply(batch_of(("add", 5, 4), ("add", 6, 7)))
    assert bfs.distances == [3, 2, U, U, 1, 0, U, U]
    bfs.apply(batch_of(("add", 5, 6)))
    assert bfs.distances == [3, 2, U, U, 1, 0, 1, 2] == plain_bfs(graph, 5)
    assert IncrementalBFS(Graph(), 4294967295).distances == []


def test_changes_past_the_analytic_until_recompute(make_graph):
    graph = make_graph(4, path(4))
    bfs = IncrementalBFS(graph, 0)
    graph.apply(batch_of(("add", 0, 3), ("add", 3, 5)))
    assert bfs.distances == [0, 1, 2, 3]
    bfs.apply(batch_of(("remove", 1, 2)))  # a batch of its own still works, on what it knows
    assert len(bfs.distances) == 6
    bfs.recompute()
    assert bfs.distances == plain_bfs(graph, 0) == [0, 1, 2, 1, U, 2]


def test_a_failed_batch_leaves_the_analytic_ready_for_the_next():
    # The removal is applied, the growth to the largest id refused; the parent counts and flags
    # of the failed batch must not leak into the next one.
    run_in_child("""
        graph = brivanta.Graph(6)
        for u, v in [(0, 1), (1, 2), (2, 3), (0, 4), (4, 3), (3, 5)]:
            graph.add_edge(u, v)
        bfs = brivanta.IncrementalBFS(graph, 0)
        batch = brivanta.UpdateBatch()
        batch.remove(0, 4)  # would invalidate 4, 3 and 5
        batch.add(2, 4294967295)
        assert refused(lambda: bfs.apply(batch))
        assert graph.neighbors(0) == [1] and graph.version == 6
        bfs.recompute()
        assert bfs.distances == [0, 1, 2, 3, 4, 4]
        cut = brivanta.UpdateBatch()
        cut.remove(2, 3)  # 3 loses its only parent, and 4 and 5 with it
        bfs.apply(cut)
        assert bfs.distances == [0, 1, 2] + [4294967295] * 3
    """)


def test_the_graph_lives_as_long_as_the_analytic():
    bfs = IncrementalBFS(Graph(2), 0)
    gc.collect()
    bfs.apply(batch_of(("add", 0, 1)))
    assert bfs.distances == [0, 1]


# Mostly deletions, which gather near the source, whose edges cut off large parts of the graph;
# insertions start there too, to reconnect what was cut.
KINDS = ["inserts", "removals", "removals", "mixed", "removals", "repeats", "removals", "grow"]


@pytest.mark.parametrize("directed", [False, True], ids=["undirected", "directed"])
@pytest.mark.parametrize("seed", [1, 2])
def test_distances_match_a_plain_search_after_random_batches(directed, seed):
    rng = random.Random(seed * 2 + directed)
    n = 60
    # A random tree from 0 plus a few extra edges: deleting near the source cuts off a lot.
    initial = [("add", rng.randrange(y), y) for y in range(1, n)]
    initial += [("add", rng.randrange(n), rng.randrange(n)) for _ in range(n // 2)]
    graph = Graph(n, directed)
    graph.apply(batch_of(*initial))
    bfs = IncrementalBFS(graph, 0)
    large = small = 0  # batches raising the distances of over 35% / of fewer vertices
    before = bfs.distances
    for step in range(150):
        kind = KINDS[step % len(KINDS)]
        near = {x for x, d in enumerate(before) if d <= 1}
        edges = [(x, y) for x in range(graph.vertex_count) for y in graph.neighbors(x)]
        events = random_events(rng, graph.vertex_count, kind, rng.randint(2, 10), edges, near=near)
        bfs.apply(batch_of(*events))
        expected = plain_bfs(graph, 0)
        assert bfs.distances == expected, (step, kind)
        grew = sum(1 for x, d in enumerate(before) if expected[x] > d)
        large += grew * 100 > len(before) * 35
        small += 0 < grew * 100 <= len(before) * 35
        before = expected
    assert large > 0 and small > 0
