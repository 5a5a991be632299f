#!/usr/bin/env python3
"""Ingest and latency of tallybook-collector against a floor measured in the same run.

Floor: one `sqlite3` process inserting the same hit rows in transactions of one document each
(100 rows), in write-ahead-log mode with synchronous=FULL: the syncs the collector promises.
Ingest: 64 keep-alive clients each posting documents of 100 distinct hits for a fixed time;
hits/s is what the collector answered "success" to (all of it kept and synced). With
TALLYBOOK_BENCH_POSTGRES (a postgresql:// URI of a scratch database) the same against
PostgreSQL, printed beside.
Latency: the time from a request to its "success" at half the measured rate (documents spread
evenly over the clients), its 99th percentile against one group commit: the mean time of the
collector's commits during that phase (from its /metrics), and beside it the time of a lone
document posted when nothing else is under way.

Usage: ingest_bench.py COLLECTOR [--seconds S] [--clients N]
Prints "goal <name> <value>" lines for the guard.
"""
import argparse
import http.client
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HITS_PER_DOCUMENT = 100


def line(client, document, i):
    return (f"2026-01-{1 + (i % 28):02d} 10:{(i // 60) % 60:02d}:{i % 60:02d}$"
            f"{17 + i % 5}$1$u{client}-{document}$00-1A-2B-3C-{client % 100:02d}-5E$7.{i % 3}.0$C01$demo$u{i}")


def document_body(client, document):
    lines = ",".join('"' + line(client, document, i) + '"' for i in range(HITS_PER_DOCUMENT))
    return ("[" + lines + "]\n").encode()


def floor_hits_per_second(work, documents):
    """One sqlite3 process inserting `documents` transactions of 100 rows each."""
    path = os.path.join(work, "floor.db")
    script = ["pragma journal_mode=wal;", "pragma synchronous=full;",
              "create table hits (id integer primary key, received_at bigint, day text, split integer, "
              "create_time text, action_id text, value text, uuid text, machine text, mac text, version text, "
              "channel text, product text, user_id text, raw text);"]
    for d in range(documents):
        script.append("begin;")
        for i in range(HITS_PER_DOCUMENT):
            f = line(0, d, i).split("$")
            values = ",".join("'" + v + "'" for v in [f[0][:10]] + f)
            script.append("insert into hits (day, create_time, action_id, value, uuid, mac, version, channel, "
                          f"product, user_id) values ({values});")
        script.append("commit;")
    text = "\n".join(script) + "\n"
    started = time.monotonic()
    subprocess.run(["sqlite3", path], input=text.encode(), check=True, stdout=subprocess.DEVNULL)
    return documents * HITS_PER_DOCUMENT / (time.monotonic() - started)


class Collector:
    def __init__(self, program, work, database=None):
        self.work = work
        config = os.path.join(work, "collector.conf")
        with open(config, "w") as f:
            f.write("listen = 127.0.0.1:0\nmax_connections = 256\n")
            if database:
                f.write(f"database = {database}\n")
        self.out = open(os.path.join(work, "serve.out"), "w+")
        self.process = subprocess.Popen([program, "serve", "--config", config], stdout=self.out,
                                        stderr=subprocess.DEVNULL)
        for _ in range(600):
            self.out.seek(0)
            match = re.search(r"listening on 127\.0\.0\.1:(\d+)", self.out.read())
            if match:
                self.port = int(match.group(1))
                return
            if self.process.poll() is not None:
                raise RuntimeError("collector ended")
            time.sleep(0.05)
        raise RuntimeError("collector printed no address")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=60)
        self.out.close()


def post(connection, body):
    connection.request("POST", "/docshift/actionid", body=body, headers={"Content-Type": "application/json"})
    response = connection.getresponse()
    return response.read() == b"success"


def ingest(port, clients, seconds, first_client=0):
    """Hits/s answered success with `clients` keep-alive clients posting for `seconds`."""
    stored = [0] * clients
    failed = [0]
    deadline = time.monotonic() + seconds

    def client(c):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        d = 0
        while time.monotonic() < deadline:
            if post(connection, document_body(first_client + c, d)):
                stored[c] += HITS_PER_DOCUMENT
            else:
                failed[0] += 1
            d += 1
        connection.close()

    started = time.monotonic()
    threads = [threading.Thread(target=client, args=(c,)) for c in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sum(stored) / (time.monotonic() - started), failed[0]


def latencies(port, clients, rate_documents, seconds, first_client):
    """Request-to-success times with documents sent at `rate_documents` per second in all."""
    times = []
    lock = threading.Lock()
    interval = clients / rate_documents
    start = time.monotonic() + 0.2

    # The bodies are made before the clock starts, so that the client's own work stays out of it.
    per_client = int(seconds / interval) + 2
    bodies = [[document_body(first_client + c, d) for d in range(per_client)] for c in range(clients)]
    start = time.monotonic() + 0.2

    def client(c):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        due = start + (c / clients) * interval
        d = 0
        while due < start + seconds and d < per_client:
            pause = due - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            sent = time.monotonic()
            if post(connection, bodies[c][d]):
                with lock:
                    times.append(time.monotonic() - sent)
            d += 1
            due += interval
        connection.close()

    threads = [threading.Thread(target=client, args=(c,)) for c in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sorted(times)


def commits(port):
    """The collector's commit count and their summed seconds, from /metrics."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    connection.request("GET", "/metrics")
    text = connection.getresponse().read().decode()
    connection.close()
    total = float(re.search(r"^tallybook_collector_commit_seconds_sum (\S+)$", text, re.M).group(1))
    count = int(re.search(r"^tallybook_collector_commit_seconds_count (\d+)$", text, re.M).group(1))
    return count, total


def one_commit(port, first_client, count=30):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    times = []
    for d in range(count):
        sent = time.monotonic()
        post(connection, document_body(first_client, d))
        times.append(time.monotonic() - sent)
    connection.close()
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("collector")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--clients", type=int, default=64)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="tallybook-ingest-") as work:
        collector = Collector(args.collector, work)
        try:
            hits, failed = ingest(collector.port, args.clients, args.seconds)
            single = one_commit(collector.port, 100000)
            before = commits(collector.port)
            times = latencies(collector.port, args.clients, hits / HITS_PER_DOCUMENT / 2, args.seconds, 200000)
            after = commits(collector.port)
            group = (after[1] - before[1]) / max(1, after[0] - before[0])
            group_documents = len(times) / max(1, after[0] - before[0])
        finally:
            collector.stop()
        floor_documents = max(20, int(hits / HITS_PER_DOCUMENT * 0.5))
        floor = floor_hits_per_second(work, min(floor_documents, 400))
        p99 = times[int(len(times) * 0.99) - 1] if times else float("nan")
        print(f"ingest, SQLite store, {args.clients} keep-alive clients, documents of {HITS_PER_DOCUMENT} hits:")
        print(f"  collector {hits:10.0f} hits/s answered success ({failed} not)")
        print(f"  floor     {floor:10.0f} hits/s (one sqlite3 process, a synced transaction per document)")
        print(f"  collector/floor {hits / floor:.3f}")
        print(f"latency at half that rate ({hits / HITS_PER_DOCUMENT / 2:.0f} documents/s, {len(times)} requests):")
        print(f"  p99 {p99 * 1000:.1f} ms; one group commit {group * 1000:.1f} ms on average "
              f"({group_documents:.1f} documents a group); p99/group commit {p99 / group:.2f}")
        print(f"  a lone document, request to success: {single * 1000:.1f} ms")
        print(f"goal ingest-floor-over-collector {floor / hits:.3f}")
        print(f"goal latency-p99-over-one-commit {p99 / group:.3f}")

        postgres = os.environ.get("TALLYBOOK_BENCH_POSTGRES")
        if postgres:
            pg_work = os.path.join(work, "pg")
            os.mkdir(pg_work)
            collector = Collector(args.collector, pg_work, postgres)
            try:
                pg_hits, pg_failed = ingest(collector.port, args.clients, args.seconds, 300000)
            finally:
                collector.stop()
            print(f"ingest, PostgreSQL store: {pg_hits:.0f} hits/s ({pg_failed} not), "
                  f"{pg_hits / floor:.3f} of the SQLite floor")
    return 0


if __name__ == "__main__":
    sys.exit(main())
