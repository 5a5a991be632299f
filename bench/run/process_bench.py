#!/usr/bin/env python3
"""Whole-process benchmark of Tallybook.

Measures, in one run and side by side:
  * one `tallybook ARG` run (store the hit on an existing keyed store, upload it to a loopback
    collector answering "success", delete it) against a baseline doing the minimum equivalent
    work with stock tools: `sqlite3` inserting one row into a plain database, then `curl`
    posting the same document;
  * hits stored per second when N processes run at once (N = 1, 8, 32).

Usage: bench/run/process_bench.py [BUILD_DIR] [--repeat N]
BUILD_DIR must hold a Release build with the benchmarks; default: build-bench.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from bench_support import ARG, alternated_medians, build_programs, running_collector, write_settings

CREATE = ("CREATE TABLE IF NOT EXISTS StatisOperationTable(id integer primary key autoincrement,\t\t  "
          "create_time not null default (datetime(CURRENT_TIMESTAMP,'localtime')), \t\t  "
          "action_id text,number text,value text,\t\t  uuid text,mac text,version text,channel text,"
          "product_name text,user_id text);")
INSERT = ("insert into StatisOperationTable(action_id,number,value,uuid,mac,version,channel,product_name,user_id) "
          "values('17','1','1','3f2a9c','00-1A-2B-3C-4D-5E','7.2.0','C01','demo','');")
DOCUMENT = '["2026-12-16 10:00:00$17$1$3f2a9c$00-1A-2B-3C-4D-5E$7.2.0$C01$demo$"]\n'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build-bench")
    parser.add_argument("--repeat", type=int, default=30)
    args = parser.parse_args()
    tallybook, collector = build_programs(args.build)
    for tool in ("sqlite3", "curl"):
        if shutil.which(tool) is None:
            sys.exit(f"missing the stock tool {tool}")

    with tempfile.TemporaryDirectory(prefix="tallybook-bench-") as work, running_collector(collector) as url:
        settings = write_settings(os.path.join(work, "tallybook.conf"), url)
        env = dict(os.environ, TALLYBOOK_COMMON_APPDATA=os.path.join(work, "common"), TALLYBOOK_CONFIG=settings)
        subprocess.run([tallybook, ARG], env=env, check=True)  # creates the keyed store

        plain = os.path.join(work, "plain.db")
        subprocess.run(["sqlite3", plain, CREATE], check=True)
        document = os.path.join(work, "document.json")
        with open(document, "w") as f:
            f.write(DOCUMENT)
        baseline_cmds = [["sqlite3", plain, INSERT],
                         ["curl", "-s", "-o", "/dev/null", "-X", "POST", "-H", "Content-Type: application/json",
                          "--data-binary", "@" + document, url]]

        m_ours, m_base = alternated_medians([[tallybook, ARG]], baseline_cmds, args.repeat, env)
        print(f"one run, median of {args.repeat}:")
        print(f"  tallybook ARG (keyed store, upload, delete)  {m_ours * 1000:8.2f} ms")
        print(f"  baseline sqlite3 insert + curl POST          {m_base * 1000:8.2f} ms")
        print(f"  ratio tallybook/baseline                     {m_ours / m_base:8.2f}")

        print("hits stored per second with N processes at once (median of 5 rounds):")
        serial = 0
        for n in (1, 8, 32):
            rates = []
            for _ in range(5):
                start = time.perf_counter()
                procs = []
                for _ in range(n):
                    serial += 1
                    procs.append(subprocess.Popen([tallybook, f"-start|b{serial}|C01|3f2a9c|7.2.0|demo|user_id"],
                                                  env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
                for p in procs:
                    p.wait()
                rates.append(n / (time.perf_counter() - start))
            print(f"  N={n:2d}: {statistics.median(rates):8.1f} hits/s")


if __name__ == "__main__":
    main()
