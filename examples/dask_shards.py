"""Streams sharded over Dask workers, checkpointed, and restored after a worker dies.

A LocalCluster of worker processes holds many brivanta streams, one per shard. Events carry a
tenant key; each tenant's events go to one shard (by a hash of the key), and each round's batch
of a shard goes to the worker that holds it. Every few rounds each shard saves a checkpoint
file. Part-way through, one worker is killed: its shards are loaded on the surviving workers
from their last checkpoints and the batches since are replayed. At the end every shard's stream
comes back to this process (streams pickle) and is compared, on everything Python can read and
to the bit, with the same batches applied in one process without any failure.

    pip install brivanta[dask]
    python examples/dask_shards.py [--quick]
"""

import argparse
import os
import random
import signal
import sys
import tempfile
import time
import zlib

import brivanta
import brivanta_checkpoint
from brivanta_stream import Connectivity, Stream
from distributed import Client, LocalCluster, get_worker


def new_stream(vertices):
    graph = brivanta.Graph(vertices)
    return Stream(graph, [brivanta.IncrementalTriangleCount(graph), brivanta.IncrementalBFS(graph, 0),
                          brivanta.IncrementalKCore(graph), brivanta.IncrementalPageRank(graph),
                          Connectivity(graph)])


def answers(stream):
    """Everything Python can read of a stream's analytics, floats by their bits."""
    count, bfs, kcore, pagerank, connectivity = stream.analytics
    n = stream.graph.vertex_count
    return (stream.graph.version, n, count.value(), bfs.distances, kcore.core, kcore.last_repaired_vertices,
            [x.hex() for x in pagerank.values], pagerank.last_repaired_vertices,
            [connectivity.component(v) for v in range(n)], connectivity.last_splits)


def shard_of(key, shards):
    return zlib.crc32(key.encode()) % shards


def rounds_of_batches(args):
    """For each round, every shard's events as (u, v, insert) tuples, routed by tenant key."""
    rng = random.Random(args.seed)
    tenants = [f"tenant-{t}" for t in range(args.shards * 3)]
    present = {key: [] for key in tenants}
    rounds = []
    for _ in range(args.rounds):
        batches = [[] for _ in range(args.shards)]
        for _ in range(args.events * args.shards):
            key = rng.choice(tenants)
            # Each tenant's vertices are a range of the shard's ids: skewed, so that shards differ.
            base = (int(key.split("-")[1]) // args.shards) * (args.vertices // 3)
            if present[key] and rng.random() < 0.3:
                u, v = present[key][rng.randrange(len(present[key]))]
                batches[shard_of(key, args.shards)].append((u, v, False))
            else:
                u = base + int(rng.paretovariate(1.2)) % (args.vertices // 3)
                v = base + rng.randrange(args.vertices // 3)
                present[key].append((u, v))
                batches[shard_of(key, args.shards)].append((u, v, True))
        rounds.append(batches)
    return rounds


def to_batch(events):
    batch = brivanta.UpdateBatch()
    for u, v, insert in events:
        (batch.add if insert else batch.remove)(u, v)
    return batch


# ---- What runs on the workers: each keeps its shards' streams on the worker object.

def held():
    worker = get_worker()
    if not hasattr(worker, "brivanta_streams"):
        worker.brivanta_streams = {}
    return worker.brivanta_streams


# Each takes the result of the shard's previous task as `after`, unused: the dependency makes the
# scheduler run a shard's tasks in the order they were submitted, without a round trip each.

def create(shard, vertices):
    held()[shard] = (new_stream(vertices), -1)


def apply_round(shard, number, events, after=None):
    stream, _ = held()[shard]
    stream.apply(to_batch(events))
    held()[shard] = (stream, number)


def checkpoint(shard, folder, after=None):
    stream, number = held()[shard]
    brivanta_checkpoint.save({"round": number, "stream": stream}, os.path.join(folder, f"shard-{shard}.ckpt"))
    return number


def restore(shard, folder):
    saved = brivanta_checkpoint.load(os.path.join(folder, f"shard-{shard}.ckpt"))
    held()[shard] = (saved["stream"], saved["round"])
    return saved["round"]


def fetch(shard, after=None):
    return held()[shard][0]


def pid():
    return os.getpid()


# ---- The driver.

def run(args):
    rounds = rounds_of_batches(args)
    cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                           dashboard_address=None)
    client = Client(cluster)
    started = time.perf_counter()
    try:
        with tempfile.TemporaryDirectory() as folder:
            workers = sorted(client.scheduler_info()["workers"])
            owner = {s: workers[s % len(workers)] for s in range(args.shards)}

            # The last task submitted for each shard; the next one depends on it.
            last = {}

            def on_owner(s, function, *extra):
                after = (last[s],) if s in last else ()
                last[s] = client.submit(function, s, *extra, *after, workers=[owner[s]], pure=False)

            for s in range(args.shards):
                on_owner(s, create, args.vertices)
                on_owner(s, checkpoint, folder)
            # Part-way, and between two checkpoints, so that batches must be replayed.
            kill_at = args.rounds // 2 + args.every // 2
            for number, batches in enumerate(rounds):
                for s in range(args.shards):
                    on_owner(s, apply_round, number, batches[s])
                    if (number + 1) % args.every == 0:
                        on_owner(s, checkpoint, folder)
                if number == kill_at:
                    # Everything submitted so far has run when the worker dies.
                    client.gather(list(last.values()))
                    victim = workers[1 % len(workers)]
                    survivors = [w for w in workers if w != victim]
                    os.kill(client.run(pid, workers=[victim])[victim], signal.SIGKILL)
                    deadline = time.monotonic() + 30
                    while victim in client.scheduler_info()["workers"]:
                        if time.monotonic() > deadline:
                            sys.exit("the scheduler never noticed the killed worker")
                        time.sleep(0.1)
                    lost = [s for s in range(args.shards) if owner[s] == victim]
                    replayed = 0
                    for k, s in enumerate(lost):
                        owner[s] = survivors[k % len(survivors)]
                        since = client.submit(restore, s, folder, workers=[owner[s]], pure=False).result()
                        del last[s]  # its result died with the worker
                        replayed += number - since
                        for replay in range(since + 1, number + 1):
                            on_owner(s, apply_round, replay, rounds[replay][s])
                    print(f"round {number}: killed a worker holding {len(lost)} of {args.shards} shards; "
                          f"restored them from their checkpoints on {len(survivors)} workers and "
                          f"replayed {replayed} batches")
            for s in range(args.shards):
                on_owner(s, fetch)
            streams = client.gather([last[s] for s in range(args.shards)])
    finally:
        client.close()
        cluster.close()
    elapsed = time.perf_counter() - started

    # The same batches in one process, without a failure.
    reference = [new_stream(args.vertices) for _ in range(args.shards)]
    for batches in rounds:
        for s, stream in enumerate(reference):
            stream.apply(to_batch(batches[s]))
    for s in range(args.shards):
        if answers(streams[s]) != answers(reference[s]):
            sys.exit(f"shard {s} differs from the run in one process")
    edges = sum(len(stream.graph.neighbors(v)) for stream in reference for v in range(stream.graph.vertex_count))
    print(f"{args.shards} shards on {args.workers} workers, {args.rounds} rounds, "
          f"{sum(len(b) for r in rounds for b in r)} events, {edges // 2} edges at the end, "
          f"in {elapsed:.1f} s: every shard equals the run in one process, to the bit")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a small run (for tests)")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    args.workers = 3
    args.shards, args.rounds, args.events, args.vertices, args.every = (
        (6, 10, 40, 300, 3) if args.quick else (16, 40, 400, 6000, 5))
    run(args)


if __name__ == "__main__":
    main()
