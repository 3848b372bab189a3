"""Build a graph from a NumPy edge array, then keep BFS distances current as it changes.

The edge array has one row per edge and two columns (source, target). Here it is a ring of
villages, each road joining a village to the next, plus a few long-distance roads; the example
asks how many hops each village is from village 0, then closes a road and opens another.

    python examples/from_numpy.py
    python examples/from_numpy.py --quick
"""

import argparse

import numpy as np

import brivanta


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--villages", type=int, default=1_000_000)
    p.add_argument("--quick", action="store_true", help="a small ring")
    args = p.parse_args()
    n = 1_000 if args.quick else args.villages
    rng = np.random.default_rng(3)

    ring = np.column_stack([np.arange(n), (np.arange(n) + 1) % n])
    shortcuts = rng.integers(0, n, size=(n // 100, 2))
    edges = np.concatenate([ring, shortcuts]).astype(np.uint32)  # shape (N, 2)

    graph = brivanta.from_numpy_edges(edges)  # undirected; directed=True keeps the direction
    print(f"{graph.vertex_count:,} villages, {len(edges):,} roads, version {graph.version}")

    bfs = brivanta.IncrementalBFS(graph, source=0)
    hops = np.array(bfs.distances)  # one read per batch: every read builds a new list
    print(f"farthest village: {hops.max()} hops; mean {hops.mean():.1f}")

    batch = brivanta.UpdateBatch()
    batch.remove(0, 1)  # close the road from village 0 to village 1
    batch.add(0, n // 2)  # open a road straight to the far side of the ring
    bfs.apply(batch)
    hops = np.array(bfs.distances)
    print(f"after one closure and one new road: village 1 is {hops[1]} hops away, "
          f"village {n // 2} is {hops[n // 2]}; farthest {hops.max()} hops")


if __name__ == "__main__":
    main()
