import random

import networkx as nx
import pytest

from brivanta import Graph, IncrementalComponents, WeightedUpdateBatch
from helpers import Index, batch_of, networkx_view, random_stream

MAX_ID = 4294967295


def labels(cc, n):
    return [cc.component(x) for x in range(n)]


def assert_components_match(cc, graph, directed):
    """Same grouping as the graph's (weakly) connected components, and every label is a vertex
    of its own group."""
    view = networkx_view(graph, directed)
    groups = nx.weakly_connected_components(view) if directed else nx.connected_components(view)
    for group in groups:
        group_labels = {cc.component(x) for x in group}
        assert len(group_labels) == 1, sorted(group)
        assert group_labels <= group


# ---------------------------------------------------------------------------------------------
# Surface


def test_graph_by_keyword_and_read_only_counter():
    cc = IncrementalComponents(graph=Graph(2))
    assert cc.component(Index(1)) == 1
    with pytest.raises(AttributeError):
        cc.last_repaired_vertices = 0


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda cc: cc.component(-1), id="component-negative"),
        pytest.param(lambda cc: cc.component(MAX_ID + 1), id="component-beyond-32-bits"),
        pytest.param(lambda cc: cc.component(1.0), id="component-float"),
        pytest.param(lambda cc: cc.component(v=1), id="component-keyword"),
        pytest.param(lambda cc: cc.apply(None), id="apply-none"),
        pytest.param(lambda cc: cc.apply(batch=batch_of(("remove", 0, 1))), id="apply-keyword"),
        pytest.param(lambda cc: cc.apply(WeightedUpdateBatch()), id="apply-weighted-batch"),
        pytest.param(lambda cc: IncrementalComponents(None), id="init-none"),
        pytest.param(lambda cc: IncrementalComponents(g=Graph()), id="init-unknown-keyword"),
    ],
)
def test_refused_arguments_change_nothing(call, make_graph, graph_state):
    graph = make_graph(3, [(0, 1)])
    cc = IncrementalComponents(graph)
    before = (graph_state(graph), labels(cc, 3), cc.last_repaired_vertices)
    with pytest.raises(TypeError):
        call(cc)
    assert (graph_state(graph), labels(cc, 3), cc.last_repaired_vertices) == before


# ---------------------------------------------------------------------------------------------
# Labels and repairs


def test_the_root_of_the_first_vertex_wins_on_equal_ranks():
    cc = IncrementalComponents(Graph(3))
    assert (labels(cc, 3), cc.last_repaired_vertices) == ([0, 1, 2], 3)
    cc.apply(batch_of(("add", 1, 2)))
    assert labels(cc, 3) == [0, 1, 1]
    cc.apply(batch_of(("add", 0, 2)))  # root 0 (rank 0) goes under root 1 (rank 1)
    assert labels(cc, 3) == [1, 1, 1]
    assert cc.last_repaired_vertices == 0


@pytest.mark.parametrize("directed", [False, True])
def test_construction_labels_follow_the_adjacency_order(directed, make_graph):
    # 3-1, 3-0, 4-2: vertex 0 meets 3 first, so 0 is the root of {0, 1, 3}.
    cc = IncrementalComponents(make_graph(5, [(0, 3), (1, 3), (2, 4)], directed))
    assert labels(cc, 5) == [0, 0, 2, 0, 2]
    assert cc.last_repaired_vertices == 5


def test_deleting_a_bridge_splits_a_path_and_rebuilds_only_its_component(make_graph):
    # 0-1-2-3-4-5 and 6-7
    graph = make_graph(8, [(0, 1), (1, 2), (2, 3), (3, 4), (4, 5), (6, 7)])
    cc = IncrementalComponents(graph)
    assert len(set(labels(cc, 6))) == 1
    other = cc.component(7)
    cc.apply(batch_of(("remove", 3, 2)))
    assert cc.last_repaired_vertices == 6
    got = labels(cc, 8)
    assert got[:3] == [got[0]] * 3 and got[3:6] == [got[3]] * 3 and got[0] != got[3]
    assert got[6:] == [other, other]
    assert got[0] in (0, 1, 2) and got[3] in (3, 4, 5)

    # An absent edge still rebuilds its endpoints' components, without changing the grouping.
    cc.apply(batch_of(("remove", 0, 6)))
    assert cc.last_repaired_vertices == 5
    after = labels(cc, 8)
    assert [after.count(label) for label in after] == [3] * 6 + [2] * 2
    # Insertions alone never scan: the counter stays 0.
    cc.apply(batch_of(("add", 2, 3), ("add", 5, 6)))
    assert cc.last_repaired_vertices == 0
    assert len(set(labels(cc, 8))) == 1


def test_an_edge_added_and_removed_in_one_batch_joins_nothing(make_graph):
    cc = IncrementalComponents(make_graph(4, [(0, 1), (2, 3)]))
    cc.apply(batch_of(("add", 1, 2), ("remove", 2, 1)))
    assert cc.component(0) == cc.component(1) != cc.component(2) == cc.component(3)
    assert cc.last_repaired_vertices == 4


def test_new_vertices_and_directed_edges():
    graph = Graph(2, True)
    cc = IncrementalComponents(graph)
    cc.apply(batch_of(("add", 1, 0), ("remove", 9, 9)))
    assert graph.vertex_count == 10
    assert labels(cc, 10) == [1, 1] + list(range(2, 10))
    cc.apply(batch_of(("add", 12, 9)))  # u->v alone joins the two
    assert cc.component(12) == cc.component(9) == 12


def test_vertices_beyond_the_forest_are_their_own_components(make_graph):
    graph = make_graph(3, [(0, 1)])
    cc = IncrementalComponents(graph)
    graph.apply(batch_of(("add", 1, 6), ("add", 2, 0), ("remove", 0, 1)))  # unseen by cc
    assert [cc.component(x) for x in (5, 6, MAX_ID)] == [5, 6, MAX_ID]
    assert labels(cc, 3) == [0, 0, 2]  # still what it last knew

    # The next batch grows the forest and repairs what it touches; nothing reads out of range.
    cc.apply(batch_of(("remove", 2, 1), ("add", 8, 7)))
    assert cc.component(8) == cc.component(7)
    assert all(0 <= cc.component(x) < 9 for x in range(9))
    # A fresh analytic sees the graph as it stands.
    assert_components_match(IncrementalComponents(graph), graph, False)


# ---------------------------------------------------------------------------------------------
# Against a from-scratch reference


@pytest.mark.parametrize("kind", ["inserts", "mixed", "repeats", "beyond_and_loops"])
@pytest.mark.parametrize("directed", [False, True], ids=["undirected", "directed"])
def test_matches_networkx_after_every_batch(directed, kind):
    rng = random.Random(f"components-{directed}-{kind}")
    graph = Graph(48, directed)
    for batch, _ in random_stream(rng, graph, "inserts", 1, 30):
        graph.apply(batch)
    cc = IncrementalComponents(graph)
    assert_components_match(cc, graph, directed)
    partial = False
    for batch, events in random_stream(rng, graph, kind, 60, rng.choice([1, 3, 8])):
        cc.apply(batch)
        assert_components_match(cc, graph, directed)
        if not any(change == "remove" for change, _, _ in events):
            assert cc.last_repaired_vertices == 0
        partial = partial or 0 < cc.last_repaired_vertices < graph.vertex_count
    assert partial == (kind != "inserts")  # deletions rebuild only the components they touch
