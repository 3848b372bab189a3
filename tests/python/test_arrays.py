"""brivanta_arrays: batches filled from arrays, results and graphs read as arrays. Each function
is compared with its one-call-at-a-time equivalent (add/remove loops, the list properties,
neighbors) on random inputs."""

import numpy as np
import pytest

import brivanta
import brivanta_arrays as ba
from helpers import describe_graph, run_in_child

scipy_sparse = pytest.importorskip("scipy.sparse")


def random_events(rng, rows, ids=12):
    """Rows over few ids, so the same edge comes back often with both kinds of event and a
    wrong order or a lost row changes the result."""
    u = rng.integers(0, ids, rows)
    v = rng.integers(0, ids, rows)
    insert = rng.random(rows) < 0.6
    weight = rng.integers(0, 2**64, rows, dtype=np.uint64)
    timestamp = rng.integers(0, 2**63, rows)
    return u, v, insert, weight, timestamp


def loop_fill(batch, u, v, insert, weight=None, timestamp=None):
    """The one-call-at-a-time equivalent of extend."""
    for i in range(len(u)):
        ts = 0 if timestamp is None else int(timestamp[i])
        if not insert[i]:
            batch.remove(int(u[i]), int(v[i]), ts)
        elif weight is None:
            batch.add(int(u[i]), int(v[i]), ts)
        else:
            batch.add(int(u[i]), int(v[i]), int(weight[i]), ts)


def applied(batch):
    """What a batch does to fresh graphs: directed, so that order and direction both show."""
    if isinstance(batch, brivanta.WeightedUpdateBatch):
        graph = brivanta.WeightedGraph(0, True)
        graph.apply(batch)
        return graph.version, [graph.neighbors(x) for x in range(graph.vertex_count)]
    graph = brivanta.Graph(0, True)
    graph.apply(batch)
    return describe_graph(graph)


def prefilled(weighted):
    """A batch that already holds events: extend must append after them."""
    if weighted:
        batch = brivanta.WeightedUpdateBatch()
        batch.add(0, 1, 9)
        batch.add(3, 2, 4)
    else:
        batch = brivanta.UpdateBatch()
        batch.add(0, 1)
        batch.add(3, 2)
    return batch


# How the caller holds the columns: every form must give the same events.
LAYOUTS = {
    "int64": lambda a: np.asarray(a, dtype=np.int64),
    "uint32-native": lambda a: np.asarray(a, dtype=np.uint32),
    "int16-strided": lambda a: np.repeat(np.asarray(a, dtype=np.int16), 2)[::2],
    "reversed-view": lambda a: np.ascontiguousarray(np.asarray(a)[::-1])[::-1],
    "float-integral": lambda a: np.asarray(a, dtype=np.float64),
    "big-endian": lambda a: np.asarray(a, dtype=">u8"),
    "list": lambda a: [int(x) for x in a],
    "object-mixed": lambda a: np.array([int(x) if i % 2 else float(x) for i, x in enumerate(a)],
                                       dtype=object),
}


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "weighted"])
def test_extend_appends_the_events_of_the_add_loop(layout, weighted):
    rng = np.random.default_rng(len(layout) * 7 + weighted)
    convert = LAYOUTS[layout]
    u, v, insert, weight, timestamp = random_events(rng, 300)
    if not weighted:
        weight = None
    elif layout not in ("list", "big-endian"):
        weight = weight % 30000  # what the narrower forms hold exactly
    expected = prefilled(weighted)
    loop_fill(expected, u, v, insert, weight, timestamp)

    batch = prefilled(weighted)
    columns = [convert(u), convert(v)] + ([] if weight is None else [convert(weight)])
    # Two calls: the second appends after the first, with insert and timestamp as columns.
    half = 120
    head = [c[:half] for c in columns]
    tail = [c[half:] for c in columns]
    assert insert[:half].any() and not insert[:half].all()
    ba.extend(batch, *head, insert=insert[:half], timestamp=timestamp[:half])
    ba.extend(batch, *tail, insert=list(insert[half:]), timestamp=list(timestamp[half:]))
    assert applied(batch) == applied(expected)


@pytest.mark.parametrize("insert", [True, False, np.bool_(False), None, 1],
                         ids=["True", "False", "numpy-bool", "None", "int"])
@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "weighted"])
def test_a_scalar_insert_applies_to_every_row(insert, weighted):
    u, v = [0, 1, 1, 4], [1, 2, 2, 0]
    weight = [5, 6, 7, 8]
    expected = prefilled(weighted)
    loop_fill(expected, u, v, [bool(insert)] * 4, weight if weighted else None)
    batch = prefilled(weighted)
    if weighted:
        ba.extend(batch, u, v, weight, insert=insert, timestamp=np.uint64(3))
    else:
        ba.extend(batch, u, v, insert=insert, timestamp=np.uint64(3))
    assert applied(batch) == applied(expected)


def test_a_removal_never_reads_its_weight():
    # A removal row's weight may be anything, NaN included (a diff whose deletions carry none).
    batch = prefilled(True)
    ba.extend(batch, [0, 3], [1, 2], [np.nan, -1.5], insert=[False, False])
    assert applied(batch)[1] == [[], [], [], []]


def test_extend_accepts_empty_columns_and_arrow_and_pandas_like_inputs():
    batch = brivanta.UpdateBatch()
    ba.extend(batch, [], np.empty(0, dtype=np.uint32))
    assert applied(batch) == (0, 0, [])
    pa = pytest.importorskip("pyarrow")
    ba.extend(batch, pa.array([0, 1], pa.int64()), pa.chunked_array([[1], [2]]),
              insert=pa.array([True, True]))
    assert applied(batch) == (1, 3, [[1], [2], []])
    # A column with a missing value arrives as NaN and is refused.
    with pytest.raises(ValueError, match=r"u\[1\] = nan"):
        ba.extend(batch, pa.array([0, None]), [1, 2])


R = "is not"
# (what is passed in place of the valid argument, the exception, a part of its message)
REFUSALS = [
    ("u", [-1, 0, 0], ValueError, r"u\[0\] = -1 " + R + " a vertex id"),
    ("u", [0, 2**32, 0], ValueError, r"u\[1\] = 4294967296 " + R),
    ("u", np.array([0, 0, 2**32 + 5], dtype=np.int64), ValueError, r"u\[2\] = 4294967301"),
    ("u", np.array([0, 0, 2**63], dtype=np.uint64), ValueError, r"u\[2\] = 9223372036854775808"),
    ("v", [0.0, 1.5, 2.0], ValueError, r"v\[1\] = 1.5 " + R),
    ("v", [0.0, np.inf, 2.0], ValueError, r"v\[1\] = inf"),
    ("v", [np.nan, 1, 2], ValueError, r"v\[0\] = nan"),
    ("v", np.array([0, 1, 2**32], dtype=np.float32), ValueError, r"v\[2\] = 4294967296"),
    ("v", [0, 1, 2**70], ValueError, r"v\[2\] = 1180591620717411303424"),
    ("v", [0, 1, "2"], ValueError, r"must hold numbers"),
    ("v", np.array([0, 1, "x"], dtype=object), ValueError, r"v\[2\] = 'x'"),
    ("v", [0, 1j, 2], ValueError, r"must hold numbers"),
    ("u", 5, ValueError, r"u must be one-dimensional"),
    ("u", [[0, 1, 2]], ValueError, r"u must be one-dimensional"),
    ("u", [0, 1], ValueError, r"must have one length, got 2(,| and) 3"),
    ("v", [0, 1, 2, 3], ValueError, r"must have one length, got 3(,| and) 4"),
    ("insert", [True, False], ValueError, r"insert .* has 2 values for 3 rows"),
    ("insert", [1, 0, 2], ValueError, r"insert\[2\] = 2 " + R + " a truth value"),
    ("insert", [1, -1, 1], ValueError, r"insert\[1\] = -1"),
    ("insert", [1.0, 0.5, 1.0], ValueError, r"insert\[1\] = 0.5"),
    ("insert", "yes", TypeError, r"insert must be a truth value"),
    ("timestamp", [0, 1], ValueError, r"timestamp .* has 2 values for 3 rows"),
    ("timestamp", [0, -1, 0], ValueError, r"timestamp\[1\] = -1 " + R + " a timestamp"),
    ("timestamp", [0, 0.5, 0], ValueError, r"timestamp\[1\] = 0.5"),
    ("timestamp", -1, TypeError, r"timestamp must be an integer"),
    ("timestamp", 2**64, TypeError, r"timestamp must be an integer"),
    ("timestamp", 1.0, TypeError, r"timestamp must be an integer"),
    ("timestamp", np.array(1.0), TypeError, r"timestamp must be an integer"),
]

WEIGHT_REFUSALS = [
    ("weight", [1, -1, 1], ValueError, r"weight\[1\] = -1 " + R + " a weight"),
    ("weight", [1, 2**64, 1], ValueError, r"weight\[1\] = 18446744073709551616"),
    ("weight", [1, 1, 2.5], ValueError, r"weight\[2\] = 2.5"),
    ("weight", [1, 1, np.nan], ValueError, r"weight\[2\] = nan"),
    ("weight", [1, 1], ValueError, r"u, v and weight must have one length, got 3, 3 and 2"),
    ("weight", [[1, 1, 1]], ValueError, r"weight must be one-dimensional"),
]


REFUSAL_CASES = [pytest.param(weighted, *case, id=f"{kind}-{case[0]}-{i}")
                 for weighted, kind, cases in ((False, "unweighted", REFUSALS),
                                               (True, "weighted", REFUSALS + WEIGHT_REFUSALS))
                 for i, case in enumerate(cases)]


@pytest.mark.parametrize("weighted,argument,value,error,message", REFUSAL_CASES)
def test_a_refused_call_raises_and_leaves_the_batch_as_it_was(weighted, argument, value, error,
                                                             message):
    arguments = {"u": [0, 1, 2], "v": [1, 2, 3], "insert": True, "timestamp": 0}
    if weighted:
        arguments["weight"] = [4, 5, 6]
    arguments[argument] = value
    batch = prefilled(weighted)
    before = applied(prefilled(weighted))
    with pytest.raises(error, match=message):
        ba.extend(batch, **arguments)
    assert applied(batch) == before


def test_extend_refuses_other_objects_as_the_batch():
    with pytest.raises(TypeError):
        ba.extend(brivanta.Graph(), [0], [1])
    with pytest.raises(TypeError):
        ba.extend(brivanta.UpdateBatch(), [0], [1], weight=[1])  # weights need a weighted batch


def random_graph(rng, weighted, directed, vertices=40, batches=4):
    """A graph after random batches of insertions and removals (removals keep the logs busy)."""
    graph = (brivanta.WeightedGraph if weighted else brivanta.Graph)(vertices, directed)
    for _ in range(batches):
        u, v, insert, weight, _ = random_events(rng, 200, ids=vertices + 5)
        batch = brivanta.WeightedUpdateBatch() if weighted else brivanta.UpdateBatch()
        loop_fill(batch, u, v, insert, weight if weighted else None)
        graph.apply(batch)
    return graph


def entries_of(graph):
    """(u, v, weight) of every adjacency entry, from neighbors: the reference."""
    rows = []
    for x in range(graph.vertex_count):
        for item in graph.neighbors(x):
            y, w = item if isinstance(item, tuple) else (item, 1)
            rows.append((x, y, w))
    return rows


GRAPH_KINDS = [(w, d) for w in (False, True) for d in (False, True)]
GRAPH_IDS = [f"{'weighted' if w else 'unweighted'}-{'directed' if d else 'undirected'}"
             for w, d in GRAPH_KINDS]


@pytest.mark.parametrize("weighted,directed", GRAPH_KINDS, ids=GRAPH_IDS)
def test_edges_and_csr_hold_exactly_the_adjacency_lists(weighted, directed):
    rng = np.random.default_rng(weighted * 2 + directed)
    graph = random_graph(rng, weighted, directed)
    expected = entries_of(graph)
    assert len(expected) > 100

    result = ba.edges(graph)
    pairs, weights = result if weighted else (result, None)
    assert pairs.dtype == np.uint32 and pairs.shape == (len(expected), 2)
    assert [tuple(r) for r in pairs.tolist()] == [(x, y) for x, y, _ in expected]
    if weighted:
        assert weights.dtype == np.uint64 and weights.tolist() == [w for _, _, w in expected]

    csr = ba.to_scipy_csr(graph)
    assert isinstance(csr, scipy_sparse.csr_array)
    n = graph.vertex_count
    assert csr.shape == (n, n)
    assert csr.dtype == (np.uint64 if weighted else np.int64)
    coo = csr.tocoo()
    assert sorted(zip(coo.row.tolist(), coo.col.tolist(), coo.data.tolist())) == expected
    # SciPy was told the rows are sorted and free of duplicates: a fresh matrix over the same
    # arrays, which must find that out for itself, agrees.
    fresh = scipy_sparse.csr_array((csr.data, csr.indices, csr.indptr), shape=csr.shape)
    assert fresh.has_canonical_format


def test_csr_agrees_with_networkx_and_products_stay_exact():
    nx = pytest.importorskip("networkx")
    rng = np.random.default_rng(5)
    graph = random_graph(rng, False, False, vertices=30)
    reference = nx.Graph()
    reference.add_nodes_from(range(graph.vertex_count))
    reference.add_edges_from((x, y) for x, y, _ in entries_of(graph))
    expected = nx.to_scipy_sparse_array(reference, nodelist=range(graph.vertex_count))
    csr = ba.to_scipy_csr(graph)
    assert (csr != expected).nnz == 0
    # Walk counts: integer data keeps them exact.
    assert ((csr @ csr @ csr) != (expected @ expected @ expected)).nnz == 0


@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "weighted"])
def test_graphs_without_entries(weighted):
    graph = (brivanta.WeightedGraph if weighted else brivanta.Graph)()
    result = ba.edges(graph)
    pairs = result[0] if weighted else result
    assert pairs.shape == (0, 2)
    assert ba.to_scipy_csr(graph).shape == (0, 0)
    grown = (brivanta.WeightedGraph if weighted else brivanta.Graph)(7)
    assert ba.to_scipy_csr(grown).shape == (7, 7) and ba.to_scipy_csr(grown).nnz == 0


@pytest.mark.parametrize("directed", [False, True], ids=["undirected", "directed"])
def test_csr_round_trip_rebuilds_an_equal_graph(directed):
    if not hasattr(brivanta, "from_scipy_csr"):
        pytest.skip("from_scipy_csr is not built yet")
    graph = random_graph(np.random.default_rng(11), False, directed)
    rebuilt = brivanta.from_scipy_csr(ba.to_scipy_csr(graph), directed)
    assert describe_graph(rebuilt)[1:] == describe_graph(graph)[1:]


def test_sssp_distances_as_an_array_follow_every_batch():
    rng = np.random.default_rng(3)
    graph = brivanta.WeightedGraph(30, True)
    sssp = brivanta.IncrementalWeightedSSSP(graph, 0)
    for _ in range(6):
        u, v, insert, weight, _ = random_events(rng, 60, ids=35)
        batch = brivanta.WeightedUpdateBatch()
        ba.extend(batch, u, v, weight % 50, insert=insert)
        sssp.apply(batch)
        result = ba.to_numpy(sssp)
        assert result.dtype == np.uint64
        assert result.tolist() == sssp.distances
    # A new array each time: changing one leaves the analytic and the next array as they were.
    result[:] = 7
    assert ba.to_numpy(sssp).tolist() == sssp.distances != result.tolist()
    empty = brivanta.IncrementalWeightedSSSP(brivanta.WeightedGraph(), 0)
    assert ba.to_numpy(empty).tolist() == empty.distances


def test_bfs_distances_as_an_array_follow_every_batch():
    rng = np.random.default_rng(4)
    graph = brivanta.Graph(30, True)
    bfs = brivanta.IncrementalBFS(graph, 0)
    for _ in range(6):
        u, v, insert, _, _ = random_events(rng, 60, ids=35)
        batch = brivanta.UpdateBatch()
        ba.extend(batch, u, v, insert=insert)
        bfs.apply(batch)
        result = ba.to_numpy(bfs)
        assert result.dtype == np.uint32
        assert result.tolist() == bfs.distances
    result[:] = 7
    assert ba.to_numpy(bfs).tolist() == bfs.distances != result.tolist()


@pytest.mark.parametrize("make, read, dtype", [
    (brivanta.IncrementalKCore, lambda a, g: a.core, np.uint32),
    (brivanta.IncrementalPageRank, lambda a, g: a.values, np.float64),
    (brivanta.IncrementalComponents,
     lambda a, g: [a.component(v) for v in range(g.vertex_count)], np.uint32),
], ids=["kcore", "pagerank", "components"])
def test_structural_results_as_arrays_follow_every_batch(make, read, dtype):
    rng = np.random.default_rng(5)
    graph = brivanta.Graph(30)
    analytic = make(graph)
    for _ in range(6):
        u, v, insert, _, _ = random_events(rng, 60, ids=35)
        batch = brivanta.UpdateBatch()
        ba.extend(batch, u, v, insert=insert)
        analytic.apply(batch)
        result = ba.to_numpy(analytic)
        assert result.dtype == dtype
        assert result.tolist() == read(analytic, graph)
    # Ids the forest has not taken in yet (the graph grew another way) are their own labels.
    graph.add_edge(40, 41)
    assert ba.to_numpy(analytic).tolist() == read(analytic, graph)


def test_to_numpy_refuses_what_it_does_not_know():
    with pytest.raises(TypeError):
        ba.to_numpy(brivanta.Graph(3))


def test_uninitialised_objects_are_refused_by_every_function():
    run_in_child("""
        import pytest
        import brivanta_arrays as ba
        def blank(cls):
            return cls.__new__(cls)
        calls = [
            lambda: ba.extend(blank(brivanta.UpdateBatch), [0], [1]),
            lambda: ba.extend(blank(brivanta.WeightedUpdateBatch), [0], [1], [1]),
            lambda: ba.edges(blank(brivanta.Graph)),
            lambda: ba.edges(blank(brivanta.WeightedGraph)),
            lambda: ba.to_scipy_csr(blank(brivanta.Graph)),
            lambda: ba.to_scipy_csr(blank(brivanta.WeightedGraph)),
            lambda: ba.to_numpy(blank(brivanta.IncrementalWeightedSSSP)),
            lambda: ba.to_numpy(blank(brivanta.IncrementalBFS)),
        ]
        for call in calls:
            with pytest.raises(TypeError):
                call()
    """)


def test_brivanta_itself_stays_free_of_scipy():
    # The companion module imports SciPy only when a CSR is asked for.
    run_in_child("""
        import sys
        import brivanta_arrays as ba
        g = brivanta.Graph(3)
        ba.edges(g)
        assert "scipy" not in sys.modules
        ba.to_scipy_csr(g)
        assert "scipy" in sys.modules
    """)
