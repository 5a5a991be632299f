"""What the whole-process benchmarks share: the programs of a build, a local collector, the
settings file of a keyed store, the argument of one hit, and alternated timing."""
import os
import socket
import statistics
import subprocess
import sys
import time
from contextlib import contextmanager

ARG = "-start|17|C01|3f2a9c|7.2.0|demo|user_id"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("collector did not start")


def build_programs(build):
    """The paths of `tallybook` and `test_collector` in BUILD; exits when either is missing."""
    tallybook = os.path.abspath(os.path.join(build, "tallybook"))
    collector = os.path.abspath(os.path.join(build, "tests", "support", "test_collector"))
    for path in (tallybook, collector):
        if not os.access(path, os.X_OK):
            sys.exit(f"missing {path}: build a Release tree with the benchmarks first")
    return tallybook, collector


@contextmanager
def running_collector(collector):
    """Starts the collector on a free local port; yields its statistics URL."""
    port = free_port()
    server = subprocess.Popen([collector, str(port)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_listening(port)
        yield f"http://127.0.0.1:{port}/docshift/actionid"
    finally:
        server.terminate()
        server.wait()


def write_settings(path, url):
    """A settings file with fixed password values and `url` as the statistics URL."""
    with open(path, "w") as f:
        f.write("password_seed = A3E71C05-92FB-7E\npassword_key = 00112233445566778899aabbccddeeff\n"
                f"password_iv = 0123456789ABCDEF\nstatistics_url = {url}\n")
    return path


def timed(commands, env=None):
    """Wall time of running `commands` (a list of argument lists) one after the other."""
    start = time.perf_counter()
    for command in commands:
        subprocess.run(command, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def alternated_medians(ours, base, repeat, env=None, base_env=None):
    """Median wall times of the command lists `ours` (run with `env`) and `base` (with `base_env`),
    taken in turns so that both see the same machine state."""
    ours_times, base_times = [], []
    for _ in range(repeat):
        ours_times.append(timed(ours, env))
        base_times.append(timed(base, base_env))
    return statistics.median(ours_times), statistics.median(base_times)
