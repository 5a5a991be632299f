#!/usr/bin/env python3
"""What one event costs: a whole Tallybook process against the stock sqlite3 tool.

Prints, from one run with the two sides alternated so that both see the same machine state:
  * a whole run (`tallybook ARG` on an existing keyed store, its upload to a loopback collector
    answering "success" included) against `sqlite3 FILE "insert into t(a,b) values('x','y')"`;
  * a run while collection is off (the argument checked, nothing stored or sent) against a
    whole run;
  * a refused argument (the process only starting and stopping) against
    `sqlite3 :memory: "select 1"`;
  * the number of shared libraries each program loads;
  * where a whole run's time goes beyond start-up: the same run with the collector's port closed
    (no upload, so no delete commit), against the same sqlite3 insert;
  * the floor set by a run's shape, in two steps against the same sqlite3 insert: the sqlite3
    tool making a run's two commits (insert, then delete), then `commit_floor`, which also loads
    the program's shared libraries and does nothing else.

Usage: bench/run/run_cost_bench.py [BUILD_DIR] [--repeat N]
BUILD_DIR must hold a Release build with the benchmarks; default: build-bench.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from bench_support import ARG, alternated_medians, build_programs, free_port, running_collector, write_settings

REFUSED = "no-fields-here"


def loaded_libraries(command, env=None):
    """Shared objects the dynamic loader maps for `command` (the vDSO left out)."""
    trace = dict(env or os.environ, LD_TRACE_LOADED_OBJECTS="1")
    out = subprocess.run(command, env=trace, check=True, capture_output=True, text=True).stdout
    return sum(1 for line in out.splitlines() if line.strip() and "linux-vdso" not in line)


def compare(label, ours_cmd, base_cmd, repeat, env, name="tallybook", base_env=None, base_name="sqlite3"):
    m_ours, m_base = alternated_medians([ours_cmd], [base_cmd], repeat, env, base_env)
    print(f"{label}, median of {repeat}:")
    print(f"  {name:<10} {m_ours * 1000:8.2f} ms")
    print(f"  {base_name:<10} {m_base * 1000:8.2f} ms")
    print(f"  ratio      {m_ours / m_base:8.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build-bench")
    parser.add_argument("--repeat", type=int, default=60)
    args = parser.parse_args()
    tallybook, collector = build_programs(args.build)
    floor = os.path.abspath(os.path.join(args.build, "bench", "run", "commit_floor"))
    if not os.access(floor, os.X_OK):
        sys.exit(f"missing {floor}: build the benchmarks too")
    sqlite3 = shutil.which("sqlite3")
    if sqlite3 is None:
        sys.exit("missing the stock tool sqlite3")

    with tempfile.TemporaryDirectory(prefix="tallybook-cost-") as work, running_collector(collector) as url:
        settings = write_settings(os.path.join(work, "tallybook.conf"), url)
        env = dict(os.environ, TALLYBOOK_COMMON_APPDATA=os.path.join(work, "common"), TALLYBOOK_CONFIG=settings)
        for proxy in ("http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(proxy, None)
        subprocess.run([tallybook, ARG], env=env, check=True)  # creates the keyed store

        plain = os.path.join(work, "plain.db")
        subprocess.run([sqlite3, plain, "create table t(a,b)"], check=True)

        compare("whole run (store one hit, upload, delete) vs sqlite3 one-row insert",
                [tallybook, ARG], [sqlite3, plain, "insert into t(a,b) values('x','y')"], args.repeat, env)
        closed = write_settings(os.path.join(work, "closed.conf"),
                                f"http://127.0.0.1:{free_port()}/docshift/actionid")
        compare("run with the collector's port closed (one commit, no upload) vs sqlite3 one-row insert",
                [tallybook, ARG], [sqlite3, plain, "insert into t(a,b) values('x','y')"], args.repeat,
                dict(env, TALLYBOOK_CONFIG=closed))
        floor_db = os.path.join(work, "floor.db")
        subprocess.run([sqlite3, floor_db, "create table t(a,b)"], check=True)
        compare("a run's two commits alone: sqlite3 inserting and deleting a row vs sqlite3 one-row insert",
                [sqlite3, floor_db, "insert into t(a,b) values('x','y'); delete from t where rowid = last_insert_rowid()"],
                [sqlite3, plain, "insert into t(a,b) values('x','y')"], args.repeat, env, name="sqlite3 x2")
        compare("floor: the program's libraries and a run's two commits, nothing else, vs sqlite3 one-row insert",
                [floor, floor_db], [sqlite3, plain, "insert into t(a,b) values('x','y')"], args.repeat, env,
                name="floor")
        off = os.path.join(work, "off.conf")
        with open(settings) as source, open(off, "w") as target:
            target.write(source.read() + "collection = off\n")
        compare("run while collection is off (collection = off) vs a whole run",
                [tallybook, ARG], [tallybook, ARG], args.repeat, dict(env, TALLYBOOK_CONFIG=off), name="off",
                base_env=env, base_name="whole run")
        compare("refused argument (start-up alone) vs sqlite3 :memory: select 1",
                [tallybook, REFUSED], [sqlite3, ":memory:", "select 1"], args.repeat, env)
        print("shared libraries loaded:")
        print(f"  tallybook  {loaded_libraries([tallybook, REFUSED], env):3d}")
        print(f"  sqlite3    {loaded_libraries([sqlite3, ':memory:', 'select 1']):3d}")


if __name__ == "__main__":
    main()
