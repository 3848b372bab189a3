"""Build a graph from an Arrow table and rank its vertices by PageRank as new links arrive.

The table could come from Parquet, CSV or a database; here it is read from CSV text held in
the example. from_arrow_table reads the two id columns by name ("src" and "dst" unless told
otherwise); any other column is left alone.

    python examples/from_arrow.py
    python examples/from_arrow.py --quick
"""

import argparse
import io

import numpy as np
import pyarrow as pa
import pyarrow.csv

import brivanta


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--links", type=int, default=500_000)
    p.add_argument("--quick", action="store_true", help="a small table")
    args = p.parse_args()
    links = 5_000 if args.quick else args.links
    pages = max(links // 10, 10)
    rng = np.random.default_rng(11)

    # Links from each page to pages with smaller ids are likelier: old pages gather links.
    source = rng.integers(0, pages, size=links)
    target = (rng.random(links) ** 2 * pages).astype(np.int64)
    text = "from_page,to_page,seen_at\n" + "".join(
        f"{s},{t},2024-05-{1 + i % 28:02d}\n" for i, (s, t) in enumerate(zip(source, target)))
    table = pa.csv.read_csv(io.BytesIO(text.encode()))

    graph = brivanta.from_arrow_table(table, src="from_page", dst="to_page", directed=True)
    print(f"{table.num_rows:,} links between {graph.vertex_count:,} pages "
          f"(columns {table.column_names})")

    ranks = brivanta.IncrementalPageRank(graph)
    values = ranks.values  # a new list at every read: read it once per batch
    top = np.argsort(values)[::-1][:5]
    print("top pages:", ", ".join(f"{p} ({values[p]:.4f})" for p in top))

    # A new page links to a page far down the list, and many pages link to the new one.
    newcomer = graph.vertex_count
    batch = brivanta.UpdateBatch()
    batch.add(newcomer, pages - 1)
    for page in rng.integers(0, pages, size=200):
        batch.add(int(page), newcomer)
    check = ranks.apply_validated(batch)  # repairs, then compares with a full computation
    values = ranks.values
    print(f"page {newcomer} joins with 200 links in: rank {values[newcomer]:.4f}, now number "
          f"{1 + sum(v > values[newcomer] for v in values)}; the repair touched "
          f"{ranks.last_repaired_vertices:,} vertices and is {check.l1_error:.1e} from a full "
          f"computation in L1 (within tolerance: {check.within_tolerance})")


if __name__ == "__main__":
    main()
