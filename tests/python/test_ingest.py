"""Bulk ingestion: from_numpy_edges, from_scipy_csr, from_arrow_columns and from_arrow_table.

Every function is checked against the graph that one batch of the same insertions gives, and
the ingested graph is then driven with random batches against a set model, so a bulk-loaded
graph must behave exactly like one built event by event."""

import decimal
import random
import tracemalloc

import numpy as np
import pyarrow as pa
import pytest
import scipy.sparse as sp

import brivanta
from helpers import EdgeModel, batch_of, describe_graph, run_in_child

BAD_EDGE_ID = "edge array ids must be integers in 0..4294967295"
BAD_ARROW_ID = "Arrow column ids must be integers in 0..4294967295"


def batch_graph(edges, directed=False, vertices=0):
    """The graph the ingestion functions must equal: one batch of the insertions, in order."""
    graph = brivanta.Graph(vertices, directed)
    graph.apply(batch_of(*(("add", int(u), int(v)) for u, v in edges)))
    return graph


def state(graph):
    return describe_graph(graph, limit=1 << 20)


def random_edges(rng, n, m):
    """m random rows over n vertices, with repeated rows, reversed rows and self-loops."""
    edges = [(rng.randrange(n), rng.randrange(n)) for _ in range(m)]
    edges += [(v, u) for u, v in edges[: m // 8]] + edges[: m // 8]
    edges += [(x, x) for x in rng.sample(range(n), 3)]
    rng.shuffle(edges)
    return edges


def upper_csr(edges, n, kind=sp.csr_matrix, index_dtype=np.int32):
    """A CSR matrix whose undirected reading is the graph of `edges`: each pair once, on or
    above the diagonal (repeats kept as stored duplicates: CSR does not have to be canonical)."""
    rows = [min(u, v) for u, v in edges]
    cols = [max(u, v) for u, v in edges]
    order = sorted(range(len(edges)), key=lambda i: rows[i])
    indptr = np.zeros(n + 1, dtype=index_dtype)
    np.add.at(indptr, np.array(rows, dtype=np.int64) + 1, 1)
    indptr = np.cumsum(indptr).astype(index_dtype)
    indices = np.array([cols[i] for i in order], dtype=index_dtype)
    data = np.ones(len(edges), dtype=np.int8)
    csr = kind((data, indices, indptr), shape=(n, n))
    # SciPy may choose narrower index arrays than it was given.
    csr.indices, csr.indptr = csr.indices.astype(index_dtype), csr.indptr.astype(index_dtype)
    return csr


# ----------------------------------------------------------------------------------------------
# The same graph as one batch, from every kind of input


NUMPY_INPUTS = {
    "uint32": lambda e: np.array(e, dtype=np.uint32).reshape(-1, 2),
    "int64": lambda e: np.array(e, dtype=np.int64).reshape(-1, 2),
    "list": lambda e: [list(row) for row in e],
    "transposed view": lambda e: np.array(e, dtype=np.int64).reshape(-1, 2).T.copy().T,
    "every other row": lambda e: np.repeat(np.array(e, dtype=np.uint32).reshape(-1, 2), 2, axis=0)[::2],
    "fortran order": lambda e: np.asfortranarray(np.array(e, dtype=np.uint16).reshape(-1, 2)),
    "big-endian": lambda e: np.array(e, dtype=">i4").reshape(-1, 2),
    "float64 integral": lambda e: np.array(e, dtype=np.float64).reshape(-1, 2),
    "float16 integral": lambda e: np.array(e, dtype=np.float16).reshape(-1, 2),
    "object ints": lambda e: np.array(e, dtype=object).reshape(-1, 2),
}


@pytest.mark.parametrize("directed", [False, True])
@pytest.mark.parametrize("kind", NUMPY_INPUTS)
def test_from_numpy_edges_equals_one_batch(kind, directed):
    rng = random.Random(f"{kind}-{directed}")
    edges = random_edges(rng, 40, 150)
    graph = brivanta.from_numpy_edges(NUMPY_INPUTS[kind](edges), directed)
    assert state(graph) == state(batch_graph(edges, directed))


ARROW_COLUMNS = {
    "array": lambda ids: pa.array(ids, type=pa.uint32()),
    "int64 array": lambda ids: pa.array(ids, type=pa.int64()),
    "chunked array": lambda ids: pa.chunked_array([ids[:7], ids[7:20], ids[20:]], type=pa.int32()),
}


@pytest.mark.parametrize("directed", [False, True])
@pytest.mark.parametrize("kind", ARROW_COLUMNS)
def test_from_arrow_equals_one_batch(kind, directed):
    rng = random.Random(f"{kind}-{directed}")
    edges = random_edges(rng, 40, 150)
    src = ARROW_COLUMNS[kind]([u for u, _ in edges])
    dst = ARROW_COLUMNS[kind]([v for _, v in edges])
    expected = state(batch_graph(edges, directed))
    assert state(brivanta.from_arrow_columns(src, dst, directed)) == expected
    table = pa.table({"a": src, "b": dst, "src": dst, "dst": src})
    assert state(brivanta.from_arrow_table(table, src="a", dst="b", directed=directed)) == expected
    # The default names read "src" and "dst", here the reversed edges.
    reversed_graph = batch_graph([(v, u) for u, v in edges], directed)
    assert state(brivanta.from_arrow_table(table, directed=directed)) == state(reversed_graph)


@pytest.mark.parametrize("kind", [sp.csr_matrix, sp.csr_array])
@pytest.mark.parametrize("index_dtype", [np.int32, np.int64])
def test_from_scipy_csr_equals_one_batch(kind, index_dtype):
    rng = random.Random(f"{kind.__name__}-{index_dtype.__name__}")
    n = 45
    edges = random_edges(rng, 40, 150)
    csr = upper_csr(edges, n, kind, index_dtype)
    assert csr.indices.dtype == index_dtype
    # The graph has all n vertices, even those no edge names.
    assert state(brivanta.from_scipy_csr(csr)) == state(batch_graph(edges, vertices=n))
    # Directed, every stored entry (w, c) is an edge w -> c, below the diagonal as well.
    full = sp.csr_matrix(csr + csr.T)
    rows, cols = full.nonzero()
    directed = batch_graph(zip(rows, cols), True, n)
    assert state(brivanta.from_scipy_csr(kind(full), directed=True)) == state(directed)


def test_from_scipy_csr_reads_only_the_row_ranges_and_never_the_values():
    class Csr:
        shape = (3, 3)
        # Row 0 is indices[1:3], row 1 empty, row 2 indices[3:4]; indices[0] and [4] lie
        # outside every row range, and the stored value of the entry (2, 2) is zero.
        indptr = np.array([1, 3, 3, 4])
        indices = np.array([-7, 1, 2, 2, 99])

        @property
        def data(self):
            raise AssertionError("the values must not be read")

    graph = brivanta.from_scipy_csr(Csr())
    assert describe_graph(graph) == (1, 3, [[1, 2], [0], [0, 2]])
    zero_valued = sp.csr_matrix((np.zeros(2), np.array([1, 0]), np.array([0, 1, 2])), shape=(2, 2))
    assert describe_graph(brivanta.from_scipy_csr(zero_valued, directed=True)) == (1, 2, [[1], [0]])


@pytest.mark.parametrize("directed", [False, True])
def test_ingested_graph_follows_later_batches(directed):
    """A bulk-loaded graph starts with everything in its frozen lists; removing and re-adding
    those edges, and growing it, must work as on a graph built by batches."""
    rng = random.Random(f"later-{directed}")
    n = 60
    edges = random_edges(rng, n, 400)
    model = EdgeModel(0, directed)
    model.apply([("add", u, v) for u, v in edges])
    graph = brivanta.from_numpy_edges(np.array(edges, dtype=np.uint32), directed)
    for _ in range(12):
        present = sorted(model.pairs)
        events = []
        for _ in range(rng.randrange(1, 120)):
            if present and rng.random() < 0.6:
                events.append(("remove", *rng.choice(present)))
            else:
                events.append(("add", rng.randrange(n + 5), rng.randrange(n + 5)))
        graph.apply(batch_of(*events))
        model.apply(events)
        if rng.random() < 0.2:
            graph.compact()
        assert [graph.neighbors(x) for x in range(graph.vertex_count)] == [
            model.neighbors(x) for x in range(graph.vertex_count)
        ]


# ----------------------------------------------------------------------------------------------
# Small cases


@pytest.mark.parametrize(
    "make",
    [
        lambda: brivanta.from_numpy_edges(np.zeros((0, 2), dtype=np.uint32)),
        lambda: brivanta.from_numpy_edges(np.zeros((0, 2))),
        lambda: brivanta.from_arrow_columns(pa.array([], pa.int64()), pa.array([], pa.int64())),
        lambda: brivanta.from_scipy_csr(sp.csr_matrix((0, 0))),
    ],
)
def test_empty_input_gives_an_empty_graph_at_version_0(make):
    assert describe_graph(make()) == (0, 0, [])


def test_small_numpy_cases():
    assert describe_graph(brivanta.from_numpy_edges([[0, 1], [1, 2]])) == (1, 3, [[1], [0, 2], [1]])
    assert brivanta.from_numpy_edges(edges=[[0, 1], [1, 2]], directed=True).neighbors(1) == [2]
    # Vertices below the largest id exist without edges; a self-loop is listed once.
    assert describe_graph(brivanta.from_numpy_edges([[5, 5]])) == (1, 6, [[], [], [], [], [], [5]])
    assert describe_graph(brivanta.from_numpy_edges([[1, 0], [0, 1], [1, 0]])) == (1, 2, [[1], [0]])


def test_small_csr_cases():
    path = sp.csr_matrix(np.array([[0, 1, 0], [1, 0, 1], [0, 1, 0]]))
    assert describe_graph(brivanta.from_scipy_csr(path)) == (1, 3, [[1], [0, 2], [1]])
    assert describe_graph(brivanta.from_scipy_csr(path, True)) == (1, 3, [[1], [0, 2], [1]])
    # Below the diagonal an undirected reading skips the entry; a diagonal entry is a self-loop.
    assert describe_graph(brivanta.from_scipy_csr(sp.csr_matrix(np.array([[0, 0], [1, 0]])))) == (0, 2, [[], []])
    loop = sp.csr_matrix(([1], ([2], [2])), shape=(3, 3))
    assert describe_graph(brivanta.from_scipy_csr(loop)) == (1, 3, [[], [], [2]])
    assert describe_graph(brivanta.from_scipy_csr(sp.csr_matrix((4, 4)))) == (0, 4, [[], [], [], []])


def test_arrow_table_asks_for_dst_first():
    asked = []

    class Table:
        def column(self, name):
            asked.append(name)
            return pa.array([0, 1] if name == "a" else [1, 2])

    graph = brivanta.from_arrow_table(Table(), src="a", dst="b", directed=True)
    assert asked == ["b", "a"]
    assert describe_graph(graph) == (1, 3, [[1], [2], []])


# ----------------------------------------------------------------------------------------------
# Ids that are not integers in 0..4294967295: NumPy's forced cast would wrap or truncate them


BAD_IDS = {
    "negative": [[0, -1]],
    "2^32": [[0, 2**32]],
    "2^32 + 5 as int64": np.array([[0, 2**32 + 5]], dtype=np.int64),
    "uint64 2^63": np.array([[2**63, 1]], dtype=np.uint64),
    "fraction": [[0.5, 1]],
    "fraction below 2^32": [[4294967295.5, 1]],
    "2^32 as float32": np.array([[2**32, 1]], dtype=np.float32),
    "nan": [[np.nan, 1]],
    "inf": np.array([[np.inf, 1]], dtype=np.float32),
    "complex": np.array([[1 + 1j, 2]]),
    "2^64 in a list": [[0, 2**64]],
    "float in an object array": np.array([[0, 1.5]], dtype=object),
    "decimal fraction": np.array([[0, decimal.Decimal("2.5")]], dtype=object),
    "negative string": np.array([["0", "-1"]]),
    "datetime NaT": np.array([["NaT", "NaT"]], dtype="datetime64[s]"),
}


@pytest.mark.parametrize("ids", BAD_IDS.values(), ids=BAD_IDS.keys())
def test_ids_outside_the_32_bit_range_are_refused(ids):
    with pytest.raises(ValueError, match=f"^{BAD_EDGE_ID}$"):
        brivanta.from_numpy_edges(ids)
    # The same values as one Arrow column, beside a valid one.
    flat = ids.reshape(-1) if isinstance(ids, np.ndarray) else [x for row in ids for x in row]
    good = pa.array(np.zeros(len(flat), dtype=np.uint32))

    class Column:
        def to_numpy(self, zero_copy_only):
            return flat

    with pytest.raises(ValueError, match=f"^{BAD_ARROW_ID}$"):
        brivanta.from_arrow_columns(Column(), good)
    with pytest.raises(ValueError, match=f"^{BAD_ARROW_ID}$"):
        brivanta.from_arrow_columns(good, Column())


def test_arrow_nulls_are_refused_as_ids():
    # Arrow hands an integer column with nulls over as floats with NaN.
    with pytest.raises(ValueError, match=f"^{BAD_ARROW_ID}$"):
        brivanta.from_arrow_table(pa.table({"src": [0, None], "dst": [1, 2]}))


def test_integral_values_of_other_types_keep_the_forced_cast():
    expected = describe_graph(brivanta.from_numpy_edges(np.array([[0, 3], [2, 70000]], dtype=np.uint32)))
    for edges in (
        np.array([[0, 3], [2, 70000]], dtype=np.float64),
        np.array([[0, 3], [2, 70000]], dtype=np.uint64),
        np.array([[0, 3 + 0j], [2, 70000]]),
        np.array([["0", "3"], ["2", "70000"]]),
        np.array([[0, decimal.Decimal(3)], [2, 70000]], dtype=object),
    ):
        assert describe_graph(brivanta.from_numpy_edges(edges)) == expected
    assert describe_graph(brivanta.from_numpy_edges(np.array([[True, False]]))) == (1, 2, [[1], [0]])


def test_shape_is_checked_before_the_ids():
    with pytest.raises(ValueError, match=r"^edge array must have shape \(N, 2\)$"):
        brivanta.from_numpy_edges([[-1, 0, 2**40]])
    with pytest.raises(ValueError, match="incorrect number of dimensions"):
        brivanta.from_arrow_columns(pa.array([-1]), _Column([[0, 1]]))


def test_csr_float_index_arrays_must_hold_integers():
    class Csr:
        def __init__(self, indptr, indices):
            self.shape, self.indptr, self.indices = (2, 2), indptr, indices

    integral = brivanta.from_scipy_csr(Csr([0.0, 1.0, 2.0], np.array([1.0, 1.0], dtype=np.float32)))
    assert describe_graph(integral) == (1, 2, [[1], [0, 1]])
    with pytest.raises(ValueError, match="^CSR contains non-integer vertex id$"):
        brivanta.from_scipy_csr(Csr([0, 1, 2], [1.5, 1.0]))
    with pytest.raises(ValueError, match="^invalid CSR offsets$"):
        brivanta.from_scipy_csr(Csr([0.0, 0.5, 2.0], [1, 1]))
    # Positions outside every row range are never read, whatever they hold.
    assert brivanta.from_scipy_csr(Csr([0, 1, 1], [1.0, 0.5])).neighbors(0) == [1]


# ----------------------------------------------------------------------------------------------
# Every error of the three functions


class _Column:
    def __init__(self, values):
        self.values = values

    def to_numpy(self, zero_copy_only):
        assert zero_copy_only is False
        return self.values


class _Csr:
    def __init__(self, shape=(2, 2), indptr=(0, 1, 1), indices=(1,)):
        self.shape, self.indptr, self.indices = shape, indptr, indices


class _Unconvertible:
    def __array__(self, dtype=None, copy=None):
        raise RuntimeError("no array here")


class _NoZeroCopyKeyword:
    def to_numpy(self):
        return np.array([0])


ERRORS = [
    # from_numpy_edges
    ("shape (N, 3)", lambda: brivanta.from_numpy_edges(np.zeros((4, 3))), ValueError, r"edge array must have shape \(N, 2\)"),
    ("shape (2,)", lambda: brivanta.from_numpy_edges([0, 1]), ValueError, r"edge array must have shape \(N, 2\)"),
    ("shape (N, 2, 1)", lambda: brivanta.from_numpy_edges(np.zeros((3, 2, 1))), ValueError, r"edge array must have shape \(N, 2\)"),
    ("scalar", lambda: brivanta.from_numpy_edges(7), ValueError, r"edge array must have shape \(N, 2\)"),
    ("not an array", lambda: brivanta.from_numpy_edges(object()), TypeError, "incompatible function arguments"),
    ("ragged rows", lambda: brivanta.from_numpy_edges([[0, 1], [2]]), TypeError, "incompatible function arguments"),
    ("None inside", lambda: brivanta.from_numpy_edges([[0, None]]), TypeError, "incompatible function arguments"),
    ("words", lambda: brivanta.from_numpy_edges([["a", "b"]]), TypeError, "incompatible function arguments"),
    ("no keyword edge", lambda: brivanta.from_numpy_edges(edge=[[0, 1]]), TypeError, "incompatible function arguments"),
    # from_scipy_csr
    ("missing indptr", lambda: brivanta.from_scipy_csr(object()), ValueError, "expected a SciPy CSR-like object with indptr, indices, and shape"),
    ("dense matrix", lambda: brivanta.from_scipy_csr(np.eye(2)), ValueError, "expected a SciPy CSR-like object with indptr, indices, and shape"),
    ("shape not a sequence", lambda: brivanta.from_scipy_csr(_Csr(shape=5)), TypeError, "not iterable"),
    ("shape entry a float", lambda: brivanta.from_scipy_csr(_Csr(shape=(2.0, 2))), RuntimeError, "Unable to cast"),
    ("shape (3, 4)", lambda: brivanta.from_scipy_csr(_Csr(shape=(3, 4))), ValueError, "CSR graph matrix must be square"),
    ("shape (3,)", lambda: brivanta.from_scipy_csr(_Csr(shape=(3,))), ValueError, "CSR graph matrix must be square"),
    ("shape as a list", lambda: brivanta.from_scipy_csr(_Csr(shape=[2, 3])), ValueError, "CSR graph matrix must be square"),
    ("shape (-1, -1)", lambda: brivanta.from_scipy_csr(_Csr(shape=(-1, -1), indptr=[], indices=[])), ValueError, "CSR graph matrix size must not be negative"),
    ("indptr not convertible", lambda: brivanta.from_scipy_csr(_Csr(indptr=_Unconvertible())), RuntimeError, "no array here"),
    ("indices ragged", lambda: brivanta.from_scipy_csr(_Csr(indices=[[0], []])), ValueError, "inhomogeneous"),
    ("indptr 2-d", lambda: brivanta.from_scipy_csr(_Csr(indptr=[[0, 1, 1]])), ValueError, "array has incorrect number of dimensions: 2; expected 1"),
    ("indices 0-d", lambda: brivanta.from_scipy_csr(_Csr(indices=1)), ValueError, "array has incorrect number of dimensions: 0; expected 1"),
    ("indptr of length n", lambda: brivanta.from_scipy_csr(_Csr(indptr=[0, 1])), ValueError, "invalid CSR indptr length"),
    ("negative offset", lambda: brivanta.from_scipy_csr(_Csr(indptr=[-1, 1, 1])), ValueError, "invalid CSR offsets"),
    ("decreasing offsets", lambda: brivanta.from_scipy_csr(_Csr(indptr=[0, 2, 1], indices=[0, 1])), ValueError, "invalid CSR offsets"),
    ("offset past indices", lambda: brivanta.from_scipy_csr(_Csr(indptr=[0, 1, 2])), ValueError, "invalid CSR offsets"),
    ("column n", lambda: brivanta.from_scipy_csr(_Csr(indices=[2])), ValueError, "CSR contains out-of-range vertex id"),
    ("column -1", lambda: brivanta.from_scipy_csr(_Csr(indices=[-1])), ValueError, "CSR contains out-of-range vertex id"),
    ("uint64 column 2^63", lambda: brivanta.from_scipy_csr(_Csr(indices=np.array([2**63], dtype=np.uint64))), ValueError, "CSR contains out-of-range vertex id"),
    # from_arrow_columns and from_arrow_table
    ("NumPy array as a column", lambda: brivanta.from_arrow_columns(np.array([0]), pa.array([1])), ValueError, r"expected an Arrow-like column exposing to_numpy\(\)"),
    ("dst without to_numpy", lambda: brivanta.from_arrow_columns(_Column([[0]]), [1]), ValueError, r"expected an Arrow-like column exposing to_numpy\(\)"),
    ("table without column", lambda: brivanta.from_arrow_table(_Column([0])), ValueError, r"expected an Arrow-like table exposing column\(name\)"),
    ("table lacking both columns", lambda: brivanta.from_arrow_table(pa.table({"x": [0]})), KeyError, 'Field "dst" does not exist'),
    ("to_numpy without the keyword", lambda: brivanta.from_arrow_columns(_NoZeroCopyKeyword(), pa.array([0])), TypeError, "zero_copy_only"),
    ("to_numpy result not an array", lambda: brivanta.from_arrow_columns(_Column(_Unconvertible()), pa.array([0])), ValueError, "cannot create a pybind11::array_t from a nullptr"),
    ("words as ids", lambda: brivanta.from_arrow_columns(pa.array(["a"]), pa.array([0])), ValueError, "invalid literal for int"),
    ("2-d column", lambda: brivanta.from_arrow_columns(_Column([[0, 1]]), pa.array([0])), ValueError, "array has incorrect number of dimensions: 2; expected 1"),
    ("0-d dst", lambda: brivanta.from_arrow_columns(pa.array([0]), _Column(1)), ValueError, "array has incorrect number of dimensions: 0; expected 1"),
    ("lengths 2 and 3", lambda: brivanta.from_arrow_columns(pa.array([0, 1]), pa.array([0, 1, 2])), ValueError, "Arrow source and destination columns must have equal length"),
    ("src name not a str", lambda: brivanta.from_arrow_table(pa.table({"src": [0], "dst": [1]}), src=1), TypeError, "incompatible function arguments"),
]


@pytest.mark.parametrize("call, error, message", [e[1:] for e in ERRORS], ids=[e[0] for e in ERRORS])
def test_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_no_numpy_copy_of_ids_that_already_fit():
    # A C-contiguous uint32 array is read in place; other integer arrays are narrowed by the
    # module itself, never through a NumPy copy of the input.
    edges = np.arange(400_000, dtype=np.uint32).reshape(-1, 2)
    for array in (edges, edges.astype(np.int64)):
        tracemalloc.start()
        try:
            brivanta.from_numpy_edges(array)
            _, peak = tracemalloc.get_traced_memory()
        finally:
            tracemalloc.stop()
        assert peak < edges.nbytes // 4


def test_numpy_is_loaded_on_first_use():
    run_in_child(
        """
        import sys
        assert "numpy" not in sys.modules
        sys.modules["numpy"] = None  # as if NumPy were not installed
        class Csr:
            shape, indptr, indices = (1, 1), [0, 0], []
        for call in (lambda: brivanta.from_numpy_edges([[0, 1]]), lambda: brivanta.from_scipy_csr(Csr())):
            try:
                call()
            except ImportError:
                pass
            else:
                raise AssertionError("NumPy was not needed")
        # Checks that come before any array conversion need no NumPy.
        try:
            brivanta.from_scipy_csr(object())
        except ValueError:
            pass
        del sys.modules["numpy"]
        assert state(brivanta.from_numpy_edges([[0, 1]])) == (1, 2, [[1], [0]])
        """
    )
