#!/usr/bin/env python3
"""A short run of the benchmarks with goals, as a guard against large regressions.

Builds the benchmark programs in a Release tree, runs codec_bench (without its slow
one-commit-per-row load), run_cost_bench.py, contention_bench.py and https_bench.py with few
rounds, the collector's ingest_bench.py for a few seconds, lib_bench and the dashboard's
report_bench.py over a million hits, prints their whole output and then every guarded figure beside
its goal. Fails only when a figure is past twice its goal: a noisy machine does not fail it, a
regression of that size does. Contention takes half as many rounds as the other comparisons: one
round of eight runs lasts some 60 ms, so a few rounds leave its median at the mercy of one busy
moment.

Usage: bench/guard.py [BUILD_DIR] [--repeat N] [--no-build]
(default: build-bench, 40 rounds per comparison; --no-build measures the tree as it is, for
instance one built from an older revision to compare with)
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# (what, goal): the figure must stay at or below the goal; the guard fails past twice the goal.
CODEC_GOALS = [
    (r"page\s+4096\s+encrypt:.*codec/floor time ([\d.]+)", "codec 4 KiB encrypt / format floor", 1.2),
    (r"page\s+4096\s+decrypt:.*codec/floor time ([\d.]+)", "codec 4 KiB decrypt / format floor", 1.2),
    (r"page\s+1024\s+encrypt:.*codec/floor time ([\d.]+)", "codec 1 KiB encrypt / format floor", 1.2),
    (r"page\s+1024\s+decrypt:.*codec/floor time ([\d.]+)", "codec 1 KiB decrypt / format floor", 1.2),
    (r"page\s+4096\s+encrypt:.*codec/raw time ([\d.]+)", "codec 4 KiB encrypt / raw EVP", 1.3),
    (r"page\s+1024\s+encrypt:.*codec/raw time ([\d.]+)", "codec 1 KiB encrypt / raw EVP", 1.3),
    (r"10000 rows, one transaction[^\n]*\n[^\n]*\n\s*total\s+wall:.*?keyed/plain ([\d.]+)",
     "keyed / plain, 10000 rows in one transaction", 1.10),
]
# libtallybook (bench/lib/lib_bench): lower is better for each, as above.
LIB_GOALS = [
    (r"record/run ([\d.]+)", "one tallybook_record call / one run", 0.001),
    (r"1 recording thread:.*\n\s+library/sqlite3 [\d.]+, sqlite3/library ([\d.]+)",
     "sqlite3 process / library hits/s, 1 thread", 2.0),
    (r"8 recording threads:.*\n\s+library/sqlite3 [\d.]+, sqlite3/library ([\d.]+)",
     "sqlite3 process / library hits/s, 8 threads", 2.0),
    (r"latency at 1000 hits/s:.*p99 ([\d.]+) ms", "record-to-commit p99 at 1000 hits/s, ms", 100.0),
]
RUN_GOALS = [
    ("whole run", "whole run / sqlite3 insert", 1.5),
    ("run with the collector's port closed", "run, port closed / sqlite3 insert", 1.3),
    ("refused argument", "refused argument / sqlite3 select 1", 1.0),
]
# Lines "goal <name> <value>" of contention_bench.py, https_bench.py and the collector's benches. A goal "at least x" is
# guarded as its inverse (the bench prints the figure that way round).
LINE_GOALS = [
    ("8-runs-sqlite3-over-tallybook", "8 runs at once: sqlite3 hits/s / tallybook's", round(1 / 1.5, 2)),
    ("32-runs-collapse", "tallybook hits/s at 8 runs / at 32 runs", round(1 / 0.9, 2)),
    ("32-runs-p90-over-fair", "32 runs: p90 run / (32 / hits/s)", 1.5),
    ("https-run-over-curl", "https run / curl https post", 0.7),
    ("ingest-floor-over-collector", "sqlite3 floor / collector hits/s, 64 clients", 2.0),
]
# Printed beside their goals, never failing the guard: figures whose goal is not yet met on a busy
# machine, so that a regression elsewhere is not hidden behind a known shortfall.
LINE_FIGURES = [
    ("latency-p99-over-one-commit", "collector p99 at half rate / one group commit", 2.0),
    ("dashboard-page-over-raw-groupby", "dashboard page / raw group by, 90 days", 0.05),
]


def run(command, **kwargs):
    print("+", " ".join(command), flush=True)
    result = subprocess.run(command, check=True, capture_output=True, text=True, **kwargs)
    print(result.stdout, end="", flush=True)
    return result.stdout


def build(tree):
    subprocess.run(["cmake", "-S", ROOT, "-B", tree, "-DCMAKE_BUILD_TYPE=Release", "-DTALLYBOOK_TESTS=OFF",
                    "-DTALLYBOOK_BENCH=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", tree, "-j2", "--target", "tallybook", "tallybookctl", "tallybook_tls",
                    "test_collector", "commit_floor", "codec_bench", "lib_bench", "tallybook-collector"],
                   check=True, stdout=subprocess.DEVNULL)


def run_cost_ratios(text):
    """The ratio of each comparison, keyed by the start of its title line."""
    ratios, title = {}, None
    for line in text.splitlines():
        if line and not line.startswith(" "):
            title = line
        match = re.match(r"\s+ratio\s+([\d.]+)", line)
        if match and title:
            ratios[title] = float(match.group(1))
    return ratios


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build-bench")
    parser.add_argument("--repeat", type=int, default=40)
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()
    tree = os.path.abspath(args.build)
    if not args.no_build:
        build(tree)

    figures = []
    with tempfile.TemporaryDirectory(prefix="tallybook-guard-") as work:
        codec = run([os.path.join(tree, "bench", "codec", "codec_bench"), work, "0"])
    for pattern, what, goal in CODEC_GOALS:
        match = re.search(pattern, codec)
        figures.append((what, float(match.group(1)) if match else None, goal))
    cost = run_cost_ratios(run([sys.executable, os.path.join(ROOT, "bench", "run", "run_cost_bench.py"), tree,
                                "--repeat", str(args.repeat)]))
    for start, what, goal in RUN_GOALS:
        value = next((v for title, v in cost.items() if title.startswith(start)), None)
        figures.append((what, value, goal))
    lines = run([sys.executable, os.path.join(ROOT, "bench", "run", "contention_bench.py"), tree, "--rounds",
                 str(max(3, args.repeat // 2))])
    lines += run([sys.executable, os.path.join(ROOT, "bench", "run", "https_bench.py"), tree, "--repeat",
                  str(args.repeat)])
    lines += run([sys.executable, os.path.join(ROOT, "bench", "collector", "ingest_bench.py"),
                  os.path.join(tree, "tallybook-collector"), "--seconds", "5"])
    # The dashboard over a million hits (the full figure is taken over ten million).
    lines += run([sys.executable, os.path.join(ROOT, "bench", "collector", "report_bench.py"), tree, "--rows",
                  "1000000"])
    for name, what, goal in LINE_GOALS:
        match = re.search(rf"^goal {re.escape(name)} ([\d.]+)$", lines, re.MULTILINE)
        figures.append((what, float(match.group(1)) if match else None, goal))
    shown_only = []
    for name, what, goal in LINE_FIGURES:
        match = re.search(rf"^goal {re.escape(name)} ([\d.]+)$", lines, re.MULTILINE)
        shown_only.append((what, float(match.group(1)) if match else None, goal))

    with tempfile.TemporaryDirectory(prefix="tallybook-guard-lib-") as work:
        lib = run([os.path.join(tree, "bench", "lib", "lib_bench"), os.path.join(tree, "tallybook"), work])
    for pattern, what, goal in LIB_GOALS:
        match = re.search(pattern, lib)
        figures.append((what, float(match.group(1)) if match else None, goal))

    print("\nguarded figures (fail past twice the goal):")
    failed = False
    for what, value, goal in figures:
        if value is None:
            verdict, failed = "MISSING", True
        elif value > 2 * goal:
            verdict, failed = "FAIL", True
        elif value > goal:
            verdict = "above goal"
        else:
            verdict = "ok"
        shown = f"{value:8.4f}" if value is not None else "       -"
        print(f"  {what:<48} {shown}  goal {goal:g}  {verdict}")
    print("\nfigures shown beside their goals, not guarded:")
    for what, value, goal in shown_only:
        verdict = "-" if value is None else ("ok" if value <= goal else "above goal")
        shown = f"{value:8.4f}" if value is not None else "       -"
        print(f"  {what:<48} {shown}  goal {goal:g}  {verdict}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
