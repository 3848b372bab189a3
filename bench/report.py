"""Runs every benchmark in bench/ (bench_*.py) against the peers that are installed, then prints
one table per analytic with ratios and writes the plots and a Markdown report to bench/results/.

    python bench/report.py            # every benchmark at full size: several minutes
    python bench/report.py --quick    # smaller graphs, to see that everything runs
    python bench/report.py --only sssp --only graph
    python bench/report.py --no-run   # tables, plots and report.md from the results as they are

Each benchmark saves its figures through harness.Report into bench/results/<name>.json; a run
starts from an empty results directory, so what it reports was measured in that run.
(--no-run keeps the directory and only rebuilds the report, e.g. after re-running one
benchmark script on its own with BRIVANTA_BENCH_RESULTS pointing at it.)

"""

from __future__ import annotations

import argparse
import glob
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from harness import RESULTS, Report, machine, plot  # noqa: E402


def benchmarks(only: list[str]) -> list[str]:
    found = sorted(glob.glob(os.path.join(HERE, "bench_*.py")))
    if only:
        found = [p for p in found if os.path.basename(p)[6:-3] in only]
    return found


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--quick", action="store_true", help="pass --quick to every benchmark")
    p.add_argument("--only", action="append", default=[],
                   help="run only bench_<NAME>.py (repeatable)")
    p.add_argument("--results", default=RESULTS, help="where the figures go (bench/results)")
    p.add_argument("--no-run", action="store_true",
                   help="run nothing: rebuild the tables, plots and report from the results there")
    args = p.parse_args()

    scripts = [] if args.no_run else benchmarks(args.only)
    if not scripts and not args.no_run:
        p.error("no benchmark matched")
    os.makedirs(args.results, exist_ok=True)
    stale_plots = glob.glob(os.path.join(args.results, "*.png"))
    if not args.no_run:
        stale_plots += glob.glob(os.path.join(args.results, "*.json"))
    for stale in stale_plots:
        # Plots written by a benchmark itself (not from a Report) stay with --no-run.
        if args.no_run and not os.path.basename(stale).startswith(("latency_", "stream_rate")):
            continue
        os.remove(stale)
    env = dict(os.environ, BRIVANTA_BENCH_RESULTS=args.results)
    failed = []
    started = time.perf_counter()
    for number, script in enumerate(scripts, 1):
        name = os.path.basename(script)
        print(f"\n=== [{number}/{len(scripts)}] {name}", flush=True)
        command = [sys.executable, script] + (["--quick"] if args.quick else [])
        if subprocess.run(command, env=env).returncode != 0:
            failed.append(name)

    reports = [Report.load(path) for path in sorted(glob.glob(os.path.join(args.results, "*.json")))]
    where = machine()
    header = (f"measured on {where['cpu']}, {where['cpus']} logical CPUs, Python "
              f"{where['python']}, load average {where['load']} at the end; medians of the "
              f"repetitions, wall time (time.perf_counter){', quick sizes' if args.quick else ''}")
    print("\n" + "=" * 78)
    print(header)
    for report in reports:
        report.print_table()
    written = plot(reports, args.results)
    with open(os.path.join(args.results, "report.md"), "w", encoding="utf-8") as f:
        f.write(f"# Benchmark report\n\n{header}.\n")
        for report in reports:
            f.write(f"\n```\n{report.table()}\n```\n")
        for path in written:
            f.write(f"\n![{os.path.basename(path)}]({os.path.basename(path)})\n")
    print(f"\nplots: {', '.join(os.path.relpath(w) for w in written) or 'none'}; "
          f"report: {os.path.relpath(os.path.join(args.results, 'report.md'))}; "
          f"{time.perf_counter() - started:.0f} s")
    if failed:
        print(f"benchmarks that failed: {', '.join(failed)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
