"""NumPy and SciPy arrays in and out of brivanta: fill batches from arrays, read results and graphs as arrays"""

from typing import overload

import numpy as np
import scipy.sparse  # type: ignore[import-untyped]  # SciPy ships no type information
from numpy.typing import ArrayLike, NDArray

from brivanta import (
    Graph,
    IncrementalBFS,
    IncrementalComponents,
    IncrementalKCore,
    IncrementalPageRank,
    IncrementalWeightedSSSP,
    UpdateBatch,
    WeightedGraph,
    WeightedUpdateBatch,
)

# u, v and weight are array-likes of one length; insert and timestamp are one value for every
# row or an array-like with one value per row.
@overload
def extend(
    batch: UpdateBatch,
    u: ArrayLike,
    v: ArrayLike,
    insert: ArrayLike = True,
    timestamp: ArrayLike = 0,
) -> None: ...
@overload
def extend(
    batch: WeightedUpdateBatch,
    u: ArrayLike,
    v: ArrayLike,
    weight: ArrayLike,
    insert: ArrayLike = True,
    timestamp: ArrayLike = 0,
) -> None: ...
@overload
def to_numpy(analytic: IncrementalBFS) -> NDArray[np.uint32]: ...
@overload
def to_numpy(analytic: IncrementalKCore) -> NDArray[np.uint32]: ...
@overload
def to_numpy(analytic: IncrementalPageRank) -> NDArray[np.float64]: ...
@overload
def to_numpy(analytic: IncrementalComponents) -> NDArray[np.uint32]: ...
@overload
def to_numpy(analytic: IncrementalWeightedSSSP) -> NDArray[np.uint64]: ...
@overload
def edges(graph: Graph) -> NDArray[np.uint32]: ...
@overload
def edges(graph: WeightedGraph) -> tuple[NDArray[np.uint32], NDArray[np.uint64]]: ...
@overload
def to_scipy_csr(graph: Graph) -> scipy.sparse.csr_array: ...
@overload
def to_scipy_csr(graph: WeightedGraph) -> scipy.sparse.csr_array: ...
