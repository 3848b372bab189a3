import random

import networkx as nx
import pytest

from brivanta import Graph, IncrementalKCore, UpdateBatch, WeightedUpdateBatch
from helpers import batch_of, networkx_view, random_stream, run_in_child


def peeling_reference(graph, directed):
    """Core numbers by repeated deletion of the vertices of degree below k, for k = 1, 2, ...
    A self-loop counts once toward its vertex's degree; on a directed graph a vertex's degree
    is its in-degree plus its out-degree."""
    n = graph.vertex_count
    adjacency = [[] for _ in range(n)]
    for u in range(n):
        for v in graph.neighbors(u):
            adjacency[u].append(v)
            if directed and v != u:
                adjacency[v].append(u)
    core = [0] * n
    alive = set(range(n))
    k = 1
    while alive:
        while True:
            low = {x for x in alive if sum(y in alive for y in adjacency[x]) < k}
            if not low:
                break
            alive -= low
        for x in alive:
            core[x] = k
        k += 1
    return core


def reference_cores(graph, directed):
    """NetworkX's core numbers where it defines them (no self-loops; in- plus out-degree on a
    directed graph), the plain peeling reference otherwise."""
    view = networkx_view(graph, directed)
    if nx.number_of_selfloops(view):
        return peeling_reference(graph, directed)
    numbers = nx.core_number(view)
    return [numbers[x] for x in range(graph.vertex_count)]


# ---------------------------------------------------------------------------------------------
# Surface


def test_graph_by_keyword_fresh_lists_and_read_only_properties():
    kc = IncrementalKCore(graph=Graph(2))
    kc.core.append(7)  # a fresh copy each time
    assert kc.core == [0, 0]
    for name in ("core", "last_repaired_vertices"):
        with pytest.raises(AttributeError):
            setattr(kc, name, [])


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda kc: kc.apply(None), id="apply-none"),
        pytest.param(lambda kc: kc.apply(batch=batch_of(("add", 0, 2))), id="apply-keyword"),
        pytest.param(lambda kc: kc.apply(WeightedUpdateBatch()), id="apply-weighted-batch"),
        pytest.param(lambda kc: kc.recompute(batch_of()), id="recompute-argument"),
        pytest.param(lambda kc: IncrementalKCore(None), id="init-none"),
        pytest.param(lambda kc: IncrementalKCore(Graph(), Graph()), id="init-two-graphs"),
    ],
)
def test_refused_arguments_change_nothing(call, make_graph, graph_state):
    graph = make_graph(3, [(0, 1)])
    kc = IncrementalKCore(graph)
    before = (graph_state(graph), kc.core, kc.last_repaired_vertices)
    with pytest.raises(TypeError):
        call(kc)
    assert (graph_state(graph), kc.core, kc.last_repaired_vertices) == before


# ---------------------------------------------------------------------------------------------
# Core numbers and repairs


@pytest.mark.parametrize(
    "n, edges, directed, core",
    [
        pytest.param(0, [], False, [], id="empty"),
        pytest.param(3, [(0, 1)], False, [1, 1, 0], id="one-edge-and-isolated"),
        # triangle 0-1-2 with pendant 3 on 0
        pytest.param(4, [(0, 1), (1, 2), (2, 0), (0, 3)], False, [2, 2, 2, 1], id="triangle"),
        pytest.param(5, [(a, b) for a in range(5) for b in range(a)], False, [4] * 5,
                     id="five-clique"),
        pytest.param(3, [(0, 0), (1, 1), (1, 2)], False, [1, 1, 1], id="self-loops-count-once"),
        # a directed triangle: in- plus out-degree is 2 everywhere
        pytest.param(3, [(0, 1), (1, 2), (2, 0)], True, [2, 2, 2], id="directed-cycle"),
        # opposite edges count twice; the star's leaves have total degree 1
        pytest.param(4, [(0, 1), (1, 0), (2, 0), (0, 3)], True, [2, 2, 1, 1],
                     id="directed-opposite-edges"),
        pytest.param(2, [(0, 0), (0, 1)], True, [1, 1], id="directed-self-loop-once"),
    ],
)
def test_core_numbers_on_small_graphs(n, edges, directed, core, make_graph):
    kc = IncrementalKCore(make_graph(n, edges, directed))
    assert kc.core == core
    assert kc.last_repaired_vertices == n


def test_a_batch_repeels_only_the_components_it_touches(make_graph):
    # A five-clique on 0..4, a path 5-6-7-8 and a triangle 9-10-11.
    clique = [(a, b) for a in range(5) for b in range(a)]
    graph = make_graph(12, clique + [(5, 6), (6, 7), (7, 8), (9, 10), (10, 11), (11, 9)])
    kc = IncrementalKCore(graph)
    kc.apply(batch_of(("remove", 1, 3)))
    assert kc.core == [3] * 5 + [1] * 4 + [2] * 3
    assert kc.last_repaired_vertices == 5
    kc.apply(batch_of(("add", 5, 7)))
    assert kc.core[5:9] == [2, 2, 2, 1]
    assert kc.last_repaired_vertices == 4

    version = graph.version
    kc.apply(UpdateBatch())
    assert (kc.last_repaired_vertices, graph.version) == (0, version)


def test_new_vertices_are_zero_without_being_peeled():
    graph = Graph(3)
    kc = IncrementalKCore(graph)
    kc.apply(batch_of(("add", 0, 5)))
    assert kc.core == [1, 0, 0, 0, 0, 1]
    assert kc.last_repaired_vertices == 2


def test_a_directed_batch_recomputes_everything(make_graph):
    graph = make_graph(6, [(0, 1), (1, 2), (3, 4)], True)
    kc = IncrementalKCore(graph)
    kc.apply(batch_of(("add", 2, 0), ("remove", 7, 7)))
    assert kc.core == [2, 2, 2, 1, 1, 0, 0, 0]
    assert kc.last_repaired_vertices == 8


@pytest.mark.parametrize("directed", [False, True], ids=["undirected", "directed"])
def test_changes_behind_its_back_are_stale_until_recompute(directed, make_graph):
    graph = make_graph(4, [(0, 1)], directed)
    kc = IncrementalKCore(graph)
    # Unseen: a triangle on 0-1-2 and a new component 6-7.
    graph.apply(batch_of(("add", 1, 2), ("add", 2, 0), ("add", 6, 7)))
    assert kc.core == [1, 1, 0, 0]
    kc.apply(batch_of(("add", 7, 8)))
    assert len(kc.core) == 9
    if not directed:
        assert kc.core[:3] == [1, 1, 0]  # the triangle's component was not touched
        assert kc.core[6:] == [1, 1, 1]
    kc.recompute()
    assert kc.core == reference_cores(graph, directed)
    assert kc.last_repaired_vertices == 9


# ---------------------------------------------------------------------------------------------
# Against a from-scratch reference


def touched_component_sizes(graph, events):
    """The total size of the components (of the graph as it stands) that hold an endpoint of
    one of the events."""
    view = networkx_view(graph, False)
    reached = set()
    for _, u, v in events:
        for x in (u, v):
            if x not in reached:
                reached |= nx.node_connected_component(view, x)
    return len(reached)


# Clusters: many small components that batches join and split. Giant: one component of most
# vertices, which removal-heavy streams split and insertions rejoin. Small batches are repaired
# event by event on an undirected graph; every tenth batch is too large for that and is peeled.
@pytest.mark.parametrize("layout", ["clusters", "giant"])
@pytest.mark.parametrize("kind", ["inserts", "mixed", "removals", "repeats", "beyond_and_loops"])
@pytest.mark.parametrize("directed", [False, True], ids=["undirected", "directed"])
def test_matches_reference_after_every_batch(directed, kind, layout):
    rng = random.Random(f"kcore-{directed}-{kind}-{layout}")
    cluster = 10 if layout == "clusters" else 120
    graph = Graph(120, directed)
    for batch, _ in random_stream(rng, graph, "inserts", 1, 180, cluster=cluster):
        graph.apply(batch)
    kc = IncrementalKCore(graph)
    assert kc.core == reference_cores(graph, directed)
    partial = False
    sizes = lambda index: 30 if index % 10 == 9 else rng.choice([1, 2, 5])  # noqa: E731
    for batch, events in random_stream(rng, graph, kind, 60, sizes, cluster=cluster):
        kc.apply(batch)
        assert kc.core == reference_cores(graph, directed)
        if not directed:
            assert kc.last_repaired_vertices == touched_component_sizes(graph, events)
        partial = partial or kc.last_repaired_vertices < graph.vertex_count
    if layout == "clusters":
        assert partial != directed  # undirected batches re-peel only what they touch


def test_a_failed_batch_leaves_the_core_numbers_and_the_next_batch_peels_what_it_touches():
    run_in_child("""
        graph = brivanta.Graph(100)
        triangle = brivanta.UpdateBatch()
        for u, v in ((0, 1), (1, 2), (2, 0)):
            triangle.add(u, v)
        graph.apply(triangle)
        kc = brivanta.IncrementalKCore(graph)
        batch = brivanta.UpdateBatch()
        for u, v in ((3, 0), (3, 1), (3, 2), (4, 4), (2, 4294967295), (1, 5)):
            batch.add(u, v)
        assert refused(lambda: kc.apply(batch))
        assert kc.core[:6] == [2, 2, 2, 0, 0, 0] and len(kc.core) == 100
        assert graph.neighbors(3) == [0, 1, 2] and graph.neighbors(5) == []
        assert kc.last_repaired_vertices == 100
        batch = brivanta.UpdateBatch()
        batch.add(5, 6)
        kc.apply(batch)  # the graph changed past the analytic: 0-4 stay as they were
        assert kc.core[:7] == [2, 2, 2, 0, 0, 1, 1] and kc.last_repaired_vertices == 2
        kc.recompute()
        assert kc.core[:7] == [3, 3, 3, 3, 1, 1, 1]
    """)
