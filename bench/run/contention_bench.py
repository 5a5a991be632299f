#!/usr/bin/env python3
"""Many runs at once on one store: N Tallybook processes started together, against N stock
`sqlite3` processes each inserting one row into one file database with the same busy time-out.

For N = 1, 8 and 32, rounds of the two sides alternate so that both see the same machine state.
Per side it prints the hits stored per second (N over the time from the first start to the last
exit, median of the rounds), the median and 90th-percentile time of one process (from its start
to its exit, over every process of every round), the processor time (user and system) of one
process and how many cores the processes kept busy on average (their processor time over the
rounds' wall time): a side near the machine's core count is held back by processor time, not by
waiting. First, what the machine gives to processes run side by side: eight processes of
`sqlite3 :memory: "select 1"` (no file, no lock) started at once against the same eight one after
the other; the ratio of their rates is what running at once gains here for work that never
waits (it depends on the machine's other load). Every hit is counted end to end: each
Tallybook run stores a hit with an action id of its own, and at the end each of them must have
reached the collector or still be in the store, exactly once; each sqlite3 process must have left
its row. A hit lost or doubled fails the benchmark.

Last, the goals' figures as lines "goal <what> <value>":
  * 8 runs: sqlite3 hits/s / Tallybook hits/s (goal: at most 1 / 1.5),
  * 32 runs: Tallybook hits/s at 8 / at 32 (no collapse; goal: at most 1 / 0.9),
  * 32 runs: Tallybook's 90th-percentile run / (32 / hits/s) (no starving run; goal: at most 1.5).

Usage: bench/run/contention_bench.py [BUILD_DIR] [--rounds N]
BUILD_DIR must hold a Release build with the benchmarks and tallybookctl; default: build-bench.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from bench_support import build_programs, free_port, wait_listening, write_settings

CREATE = ("CREATE TABLE IF NOT EXISTS StatisOperationTable(id integer primary key autoincrement,\t\t  "
          "create_time not null default (datetime(CURRENT_TIMESTAMP,'localtime')), \t\t  "
          "action_id text,number text,value text,\t\t  uuid text,mac text,version text,channel text,"
          "product_name text,user_id text);")
BUSY_TIMEOUT_MS = 60000  # the program's own busy time-out
COUNTS = (1, 8, 32)


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, round(fraction * len(ordered)) - 1))]


def run_together(commands, env=None):
    """Starts `commands` at once; returns (wall time of the whole, each process's own time, the
    processor time all of them used, user and system)."""
    started, procs = {}, []
    first = time.perf_counter()
    for command in commands:
        start = time.perf_counter()
        proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started[proc.pid] = start
        procs.append(proc)
    durations, cpu = [], 0.0
    by_pid = {p.pid: p for p in procs}
    while by_pid:
        pid, status, usage = os.wait4(-1, 0)
        end = time.perf_counter()
        if pid not in by_pid:
            continue
        proc = by_pid.pop(pid)
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0:
            sys.exit(f"{commands[0][0]} exited {proc.returncode}")
        durations.append(end - started[pid])
        cpu += usage.ru_utime + usage.ru_stime
    return time.perf_counter() - first, durations, cpu


def parallel_speedup(sqlite3, rounds):
    """Processes per second with eight started at once over the same eight one after the other."""
    command = [sqlite3, ":memory:", "select 1"]
    together, apart = [], []
    for _ in range(rounds):
        together.append(8 / run_together([command] * 8)[0])
        start = time.perf_counter()
        for _ in range(8):
            run_together([command])
        apart.append(8 / (time.perf_counter() - start))
    return statistics.median(together) / statistics.median(apart)


class Side:
    def __init__(self, name):
        self.name = name
        self.rates = {n: [] for n in COUNTS}
        self.times = {n: [] for n in COUNTS}
        self.cpu = {n: [] for n in COUNTS}  # (processor time of the round, its wall time)

    def add(self, n, wall, durations, cpu):
        self.rates[n].append(n / wall)
        self.times[n].extend(durations)
        self.cpu[n].append((cpu, wall))

    def rate(self, n):
        return statistics.median(self.rates[n])

    def line(self, n):
        times = self.times[n]
        return (f"  {self.name:<10} N={n:2d}: {self.rate(n):8.1f} hits/s   run median {statistics.median(times) * 1000:8.1f} ms"
                f"   p90 {percentile(times, 0.9) * 1000:8.1f} ms   cpu/run {self.cpu_per_run(n) * 1000:5.1f} ms"
                f"   cores busy {self.cores_busy(n):4.2f}")

    def cpu_per_run(self, n):
        return sum(cpu for cpu, _ in self.cpu[n]) / (n * len(self.cpu[n]))

    def cores_busy(self, n):
        """Processor time over wall time: at the machine's core count, the processes cannot go faster
        by waiting less, only by using less processor time."""
        return sum(cpu for cpu, _ in self.cpu[n]) / sum(wall for _, wall in self.cpu[n])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build-bench")
    parser.add_argument("--rounds", type=int, default=20)
    args = parser.parse_args()
    tallybook, collector = build_programs(args.build)
    ctl = os.path.abspath(os.path.join(args.build, "tallybookctl"))
    sqlite3 = shutil.which("sqlite3")
    if not os.access(ctl, os.X_OK) or sqlite3 is None:
        sys.exit("missing tallybookctl in the build or the stock tool sqlite3")

    speedup = parallel_speedup(sqlite3, args.rounds)
    with tempfile.TemporaryDirectory(prefix="tallybook-contention-") as work:
        port = free_port()
        received = open(os.path.join(work, "received.txt"), "w+")
        server = subprocess.Popen([collector, str(port)], stdout=received, stderr=subprocess.DEVNULL)
        try:
            wait_listening(port)
            settings = write_settings(os.path.join(work, "tallybook.conf"),
                                      f"http://127.0.0.1:{port}/docshift/actionid")
            env = dict(os.environ, TALLYBOOK_COMMON_APPDATA=os.path.join(work, "common"), TALLYBOOK_CONFIG=settings)
            for proxy in ("http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
                env.pop(proxy, None)
            plain = os.path.join(work, "plain.db")
            subprocess.run([sqlite3, plain, CREATE], check=True)

            ours, base = Side("tallybook"), Side("sqlite3")
            launched, rows = [], 0
            for n in COUNTS:
                for _ in range(args.rounds):
                    names = [f"k{len(launched) + i}" for i in range(n)]
                    launched.extend(names)
                    ours.add(n, *run_together([[tallybook, f"-start|{a}|C01|3f2a9c|7.2.0|demo|user_id"] for a in names],
                                              env))
                    base.add(n, *run_together([[sqlite3, "-cmd", f".timeout {BUSY_TIMEOUT_MS}", plain,
                                                f"insert into StatisOperationTable(action_id) values('{a}')"]
                                               for a in names]))
                    rows += n
        finally:
            server.terminate()
            server.wait()

        # Every hit exactly once: at the collector or still stored.
        received.seek(0)
        seen = re.findall(r'"[^"$]*\$(k\d+)\$', received.read())
        listing = subprocess.run([ctl, "list", "--json"], env=env, check=True, capture_output=True, text=True).stdout
        seen += [hit["action_id"] for hit in json.loads(listing)]
        lost = set(launched) - set(seen)
        doubled = len(seen) - len(set(seen))
        stored_rows = int(subprocess.run([sqlite3, plain, "select count(*) from StatisOperationTable"], check=True,
                                         capture_output=True, text=True).stdout)
        print(f"hits counted end to end: tallybook {len(set(seen))} of {len(launched)} (lost {len(lost)}, "
              f"doubled {doubled}); sqlite3 {stored_rows} rows of {rows}")
        if lost or doubled or stored_rows != rows or set(seen) - set(launched):
            sys.exit("hits were lost or doubled")

    print(f"machine: {os.cpu_count()} cores; eight processes at once complete {speedup:.2f}x as many per second as one "
          "after the other (sqlite3 :memory: \"select 1\")")
    print(f"N runs started at once on one store ({args.rounds} rounds each, sides alternated):")
    for n in COUNTS:
        print(ours.line(n))
        print(base.line(n))
    print(f"goal 8-runs-sqlite3-over-tallybook {base.rate(8) / ours.rate(8):.2f}")
    print(f"goal 32-runs-collapse {ours.rate(8) / ours.rate(32):.2f}")
    print(f"goal 32-runs-p90-over-fair {percentile(ours.times[32], 0.9) / (32 / ours.rate(32)):.2f}")


if __name__ == "__main__":
    main()
