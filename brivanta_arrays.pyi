"""NumPy and SciPy arrays in and out of brivanta: fill batches from arrays, read results and graphs as arrays"""

from typing import Any, SupportsIndex, SupportsInt, overload

import numpy as np
from numpy.typing import ArrayLike, NDArray

from brivanta import (
    Graph,
    IncrementalWeightedSSSP,
    UpdateBatch,
    WeightedGraph,
    WeightedUpdateBatch,
)

_Int = SupportsInt | SupportsIndex
# One value for every row, or an array-like with one value per row.
_Truth = bool | np.bool_ | None | ArrayLike
_Stamp = _Int | ArrayLike

@overload
def extend(
    batch: UpdateBatch,
    u: ArrayLike,
    v: ArrayLike,
    insert: _Truth = True,
    timestamp: _Stamp = 0,
) -> None: ...
@overload
def extend(
    batch: WeightedUpdateBatch,
    u: ArrayLike,
    v: ArrayLike,
    weight: ArrayLike,
    insert: _Truth = True,
    timestamp: _Stamp = 0,
) -> None: ...
def to_numpy(analytic: IncrementalWeightedSSSP) -> NDArray[np.uint64]: ...
@overload
def edges(graph: Graph) -> NDArray[np.uint32]: ...
@overload
def edges(graph: WeightedGraph) -> tuple[NDArray[np.uint32], NDArray[np.uint64]]: ...
# A scipy.sparse.csr_array (SciPy ships no type information of its own).
def to_scipy_csr(graph: Graph | WeightedGraph) -> Any: ...
