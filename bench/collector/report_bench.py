#!/usr/bin/env python3
"""The dashboard's page against a scan of the raw hits, in one run.

Builds an SQLite store of ROWS hits over 90 days (written straight into the collector's tables
with SQL: the raw `hits` rows and the day counts and machine sets that keeping them would have
made), serves it with `tallybook-collector serve`, and times the dashboard's page for those 90
days (every report it makes, fetched over HTTP with the token) against the same `group by` over
the raw rows:

    select day, product, count(*), count(distinct machine) from hits
    where day between FIRST and LAST group by day, product

Each is timed warm, best of --rounds. Prints both times and the line
`goal dashboard-page-over-raw-groupby RATIO` (bench/guard.py reads it).

The shape of the data decides the cost of distinct machines per key: hits come from MACHINES
machines at random, each running one product on one channel and one version a day (newer ones
spreading over the period), half of its hits on one action and the rest over five others.

With --postgres URI the same is measured on an empty PostgreSQL database (the raw query through
psql).

Usage: report_bench.py BUILD_DIR [--rows N] [--machines M] [--rounds R] [--postgres URI]
(default: 10,000,000 hits from 2,000 machines, one machine per 5,000 hits)
"""
import argparse
import os
import re
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.request

TOKEN = "report-bench-token"
FIRST_DAY = "2026-01-01"
DAYS = 90


def fill(path, rows, machines):
    db = sqlite3.connect(path)
    db.execute("pragma journal_mode = wal")
    db.execute("pragma synchronous = off")
    db.execute("pragma cache_size = -262144")
    db.execute("drop index hits_received")
    db.execute("create temp table days (d integer primary key, day text)")
    db.executemany("insert into days values (?, date(?, '+' || ? || ' days'))",
                   [(d, FIRST_DAY, d) for d in range(DAYS)])
    # Hits in the order of their days; each from a machine drawn at random, which runs one
    # product on one channel and one version a day (newer ones spreading as the days pass), with
    # half of its hits on the first action and the rest spread over five others.
    db.execute(f"""
        insert into hits (received_at, day, split, create_time, action_id, value, uuid, machine, mac, version,
                          channel, product, user_id)
        with recursive n(i) as (select 0 union all select i + 1 from n where i < {rows} - 1),
        h(d, m, a) as materialized (
          select i * {DAYS} / {rows}, abs(random()) % {machines},
                 case when random() > 0 then 0 else 1 + abs(random()) % 5 end from n)
        select 1767225600 + h.d * 86400, days.day, 1, days.day || ' 12:00:00', 'action-' || a, '1', 'uuid-' || m,
               printf('%064x', m * 7919), null, '3.' || min(4, (m % 7 + h.d / 15) / 3) || '.0',
               case when m % 5 = 0 then 'beta' else 'stable' end, 'product-' || (m % 4), ''
        from h join days on days.d = h.d
    """)
    db.executescript(DAY_TABLES)
    db.commit()
    sizes = {t: db.execute(f"select count(*) from {t}").fetchone()[0]
             for t in ("hits", "day_counts", "machines_d", "machines_all")}
    db.close()
    return sizes


def best(rounds, action):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return min(times)


# The day counts and machine sets that keeping the hits one by one would have made.
DAY_TABLES = """
    create index hits_received on hits (received_at);
    insert into day_counts select day, product, version, channel, action_id, count(*), count(distinct machine)
      from hits group by day, product, version, channel, action_id;
    insert into day_totals select day, count(distinct machine) from hits group by day;
    insert into day_product_totals select day, product, count(distinct machine) from hits group by day, product;
    insert into machines_d select distinct day, machine from hits;
    insert into machines_dp select distinct day, product, machine from hits;
    insert into machines_all select distinct day, product, version, channel, action_id, machine from hits;
    insert into machines_dv select distinct day, version, machine from hits;
    insert into machines_dc select distinct day, channel, machine from hits;
    insert into machines_da select distinct day, action_id, machine from hits;
"""


def psql(uri, sql, *options):
    result = subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", *options, uri], input=sql,
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError("psql: " + result.stderr)
    return result.stdout


def fill_postgres(uri, rows, machines):
    """The same hits as fill() makes, on PostgreSQL."""
    psql(uri, f"""
        drop index hits_received;
        insert into hits (received_at, day, split, create_time, action_id, value, uuid, machine, mac, version,
                          channel, product, user_id)
        select 1767225600 + d * 86400, (date '{FIRST_DAY}' + d)::text, 1, (date '{FIRST_DAY}' + d)::text || ' 12:00:00',
               'action-' || a, '1', 'uuid-' || m, lpad(to_hex(m * 7919), 64, '0'), null,
               '3.' || least(4, (m % 7 + d / 15) / 3) || '.0', case when m % 5 = 0 then 'beta' else 'stable' end,
               'product-' || (m % 4), ''
        from (select (i * {DAYS}::bigint / {rows})::int as d, floor(random() * {machines})::int as m,
                     case when random() < 0.5 then 0 else 1 + floor(random() * 5)::int end as a
              from generate_series(0, {rows} - 1) as i offset 0) h;
        {DAY_TABLES}
        vacuum analyze;
    """)
    return {t: int(psql(uri, f"select count(*) from {t}", "-t", "-A").strip())
            for t in ("hits", "day_counts", "machines_d", "machines_all")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--machines", type=int, help="default: one per 5000 hits")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--built", action="store_true",
                        help="the --postgres database already holds this bench's hits: time them again")
    parser.add_argument("--postgres", metavar="URI",
                        help="an empty PostgreSQL database (postgresql://...) to measure instead of SQLite")
    args = parser.parse_args()
    machines = args.machines or max(20, args.rows // 5000)
    collector = os.path.join(os.path.abspath(args.build), "tallybook-collector")
    backend = "PostgreSQL" if args.postgres else "SQLite"

    with tempfile.TemporaryDirectory(prefix="tallybook-report-bench-") as work:
        database = args.postgres or os.path.join(work, "collector.db")
        config = os.path.join(work, "collector.conf")
        with open(config, "w") as out:
            out.write(f"listen = 127.0.0.1:0\ndatabase = {database}\ndashboard_token = {TOKEN}\n")
        # The store's schema as the collector makes it: check creates nothing, so serve once.
        serve = subprocess.Popen([collector, "serve", "--config", config], stdout=subprocess.PIPE, text=True)
        serve.stdout.readline()
        serve.terminate()
        serve.wait()
        serve.stdout.close()
        started = time.perf_counter()
        if args.built and args.postgres:
            sizes = {t: int(psql(database, f"select count(*) from {t}", "-t", "-A").strip())
                     for t in ("hits", "day_counts", "machines_d", "machines_all")}
        else:
            sizes = (fill_postgres if args.postgres else fill)(database, args.rows, machines)
        print(f"{backend} store of {sizes['hits']} hits from {machines} machines over {DAYS} days built in "
              f"{time.perf_counter() - started:.1f} s: {sizes['day_counts']} day counts, "
              f"{sizes['machines_d']} machine-days, {sizes['machines_all']} machine sets by all keys")

        last = subprocess.run(["date", "-d", f"{FIRST_DAY} +{DAYS - 1} days", "+%F"], check=True,
                              capture_output=True, text=True).stdout.strip()
        serve = subprocess.Popen([collector, "serve", "--config", config], stdout=subprocess.PIPE, text=True)
        try:
            port = int(re.match(r"listening on 127\.0\.0\.1:(\d+)", serve.stdout.readline()).group(1))
            url = f"http://127.0.0.1:{port}/?period=range&from={FIRST_DAY}&to={last}"

            def page():
                request = urllib.request.Request(url, headers={"Authorization": "Bearer " + TOKEN})
                with urllib.request.urlopen(request, timeout=3600) as reply:
                    body = reply.read()
                    assert reply.status == 200 and b"chart-versions" in body

            page_time = best(args.rounds, page)
        finally:
            serve.terminate()
            serve.wait()
            serve.stdout.close()

        raw_sql = ("select day, product, count(*), count(distinct machine) from hits "
                   f"where day between '{FIRST_DAY}' and '{last}' group by day, product")
        if args.postgres:
            # One psql process per round: its start is a few milliseconds of a query of seconds.
            raw_time = best(args.rounds, lambda: psql(database, raw_sql, "-o", "/dev/null"))
        else:
            db = sqlite3.connect(f"file:{database}?mode=ro", uri=True)
            db.execute("pragma cache_size = -262144")
            raw_time = best(args.rounds, lambda: db.execute(raw_sql).fetchall())
            db.close()

    print(f"dashboard page, {DAYS} days ({backend}): {page_time * 1000:.1f} ms (best of {args.rounds})")
    print(f"group by day, product over the raw hits ({backend}): {raw_time * 1000:.1f} ms (best of {args.rounds})")
    suffix = "-postgres" if args.postgres else ""
    print(f"goal dashboard-page-over-raw-groupby{suffix} {page_time / raw_time:.4f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
