"""The shared benchmark harness: its tables put each engine beside brivanta's repair with the
right ratio, its saved figures load back unchanged, and it draws the plots."""

import importlib
import os
import sys
import warnings

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))

from harness import FULL, REPAIR, Report, plot  # noqa: E402

BENCHMARKS = sorted(name[:-3] for name in os.listdir(os.path.join(ROOT, "bench"))
                    if name.startswith("bench_") and name.endswith(".py"))


def sample_report():
    report = Report("Sample analytic", "a made-up workload")
    report.latency(REPAIR, 100, [0.001, 0.003, 0.002])  # median 2 ms
    report.latency(FULL, 100, 0.5)
    report.latency("Peer", 100, [0.004])
    report.latency(REPAIR, 1, 0.0001, kind="with removals")
    report.latency("Peer", 1, 0.0002, kind="with removals")
    report.stream(REPAIR, [1e6, 2e6, 3e6, 4e6])
    report.stream("Peer", [1e6] * 4)
    return report


def test_the_table_gives_medians_and_ratios_to_the_repair():
    table = sample_report().table()
    row = next(line for line in table.splitlines() if line.startswith("100 "))
    assert row.split()[1:] == ["2.000", "500.0", "(250x)", "4.000", "(2.0x)"]
    row = next(line for line in table.splitlines() if line.startswith("with removals 1"))
    assert row.split()[3:] == ["0.100", "n/a", "0.200", "(2.0x)"]
    # the sustained rate is the median of the second half of the stream: 3.5 M/s against 1
    assert "3.50 M/s" in table and "3.50x" in table


def test_saved_figures_load_back_and_are_plotted(tmp_path):
    report = sample_report()
    loaded = Report.load(report.save(str(tmp_path)))
    assert loaded.table() == report.table()
    written = plot([loaded], str(tmp_path))
    assert sorted(os.path.basename(p) for p in written) == ["latency_sample_analytic.png",
                                                            "stream_rate.png"]
    assert all(os.path.getsize(p) > 1000 for p in written)


@pytest.mark.parametrize("name", BENCHMARKS)
def test_every_benchmark_finds_what_it_imports(name):
    # The benchmarks share helpers with one another; a full `make bench` is the first run to
    # notice one that was moved or renamed, after a quarter of an hour.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # what the peers' own imports warn about is theirs
        module = importlib.import_module(name)
    assert callable(module.main)
