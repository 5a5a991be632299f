"""Fixtures of the dashboard's browser tests: the built programs, a collector serving the
dashboard with known hits in its store, and a headless chromium."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import urllib.error
import urllib.request

import pytest

from devtools import PATIENCE, Browser

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
TOKEN = "dashboard-test-token-0123456789"
PASSWORDS = ("password_seed = A3E71C05-92FB-7E\n"
             "password_key = 00112233445566778899aabbccddeeff\n"
             "password_iv = 0123456789ABCDEF\n")

# Product names meant to break out of a page's text or attributes if they were not escaped.
HOSTILE_SCRIPT = "<script>alert(1)</script>"
HOSTILE_ATTRIBUTE = '" onmouseover="alert(2)'

# The fixed data set: (day, product, version, channel, action id, machine number, hits).
FIXED = [
    ("2026-03-02", "Quill", "4.1.0", "stable", "open", 1, 6),
    ("2026-03-02", "Quill", "4.1.0", "stable", "save", 1, 3),
    ("2026-03-02", "Quill", "4.0.2", "stable", "open", 2, 4),
    ("2026-03-02", "Ledger", "2.0.0", "beta", "open", 3, 5),
    ("2026-03-03", "Quill", "4.1.0", "stable", "open", 1, 7),
    ("2026-03-03", "Quill", "4.1.0", "stable", "open", 4, 2),
    ("2026-03-03", "Ledger", "2.0.0", "beta", "export", 3, 2),
    ("2026-03-04", "Quill", "4.2.0", "beta", "open", 5, 9),
    ("2026-03-04", "Quill", "4.1.0", "stable", "save", 2, 4),
    ("2026-03-04", "Ledger", "2.1.0", "stable", "open", 3, 3),
    ("2026-03-05", "Quill", "4.2.0", "beta", "open", 5, 5),
    ("2026-03-05", "Quill", "4.2.0", "stable", "open", 1, 6),
    ("2026-03-05", "Ledger", "2.1.0", "stable", "export", 6, 4),
    ("2026-03-06", "Quill", "4.2.0", "stable", "save", 4, 8),
    ("2026-03-06", "Ledger", "2.1.0", "stable", "open", 3, 6),
    ("2026-03-07", "Quill", "4.2.0", "stable", "open", 2, 10),
    ("2026-03-07", "Ledger", "2.1.0", "beta", "open", 6, 3),
    ("2026-03-07", HOSTILE_SCRIPT, "1.0", "stable", "open", 7, 1),
    ("2026-03-07", HOSTILE_ATTRIBUTE, "1.0", "stable", "open", 7, 1),
]
FIXED_FROM, FIXED_TO = "2026-03-01", "2026-03-08"


def program(name):
    build = os.environ.get("TALLYBOOK_BUILD", os.path.join(ROOT, "build-test"))
    path = os.path.join(build, name)
    if not os.path.exists(path):
        pytest.fail(f"{path} is not built (set TALLYBOOK_BUILD to the build folder)")
    return path


def artifacts():
    folder = os.environ.get("TALLYBOOK_ARTIFACTS",
                            os.path.join(os.environ.get("TALLYBOOK_BUILD", os.path.join(ROOT, "build-test")),
                                         "artifacts"))
    os.makedirs(folder, exist_ok=True)
    return folder


class Collector:
    """tallybook-collector serve with the dashboard on, in a scratch folder."""

    def __init__(self, folder):
        self.folder = folder
        self.config = os.path.join(folder, "collector.conf")
        with open(self.config, "w") as out:
            out.write("listen = 127.0.0.1:0\n"
                      f"database = {os.path.join(folder, 'collector.db')}\n"
                      f"dashboard_token = {TOKEN}\n"
                      "time_zone = UTC\n")
        self.log = open(os.path.join(folder, "serve.err"), "w")
        self.process = subprocess.Popen([program("tallybook-collector"), "serve", "--config", self.config],
                                        stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.process.stdout.readline()
        match = re.match(r"listening on 127\.0\.0\.1:(\d+)", line)
        if not match:
            raise RuntimeError(f"the collector did not start: {line!r}")
        self.port = int(match.group(1))
        self.base = f"http://127.0.0.1:{self.port}"

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=PATIENCE)
        finally:
            self.process.stdout.close()
            self.log.close()

    def post_lines(self, lines):
        body = (json.dumps(lines) + "\n").encode()
        request = urllib.request.Request(self.base + "/docshift/actionid", data=body,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=PATIENCE) as reply:
            assert reply.read() == b"success"

    def report(self, by, start, end, **filters):
        args = [program("tallybook-collector"), "report", "--config", self.config, "--by", by, "--from", start,
                "--to", end, "--format", "json"]
        for name, value in filters.items():
            args += ["--" + name, value]
        return json.loads(subprocess.run(args, check=True, capture_output=True, text=True,
                                         timeout=PATIENCE).stdout)

    def get(self, path, headers=None, data=None, method=None):
        """(status, headers, body) of one request; never follows a redirect."""
        class NoRedirect(urllib.request.HTTPRedirectHandler):
            def redirect_request(self, *args, **kwargs):
                return None
        opener = urllib.request.build_opener(NoRedirect)
        request = urllib.request.Request(self.base + path, headers=headers or {}, data=data, method=method)
        try:
            with opener.open(request, timeout=PATIENCE) as reply:
                return reply.status, reply.headers, reply.read().decode()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read().decode()


def run_tallybook(collector, folder, argument):
    settings = os.path.join(folder, "tallybook.conf")
    with open(settings, "w") as out:
        out.write(PASSWORDS + f"statistics_url = {collector.base}/docshift/actionid\n")
    env = dict(os.environ, TALLYBOOK_CONFIG=settings, TALLYBOOK_COMMON_APPDATA=os.path.join(folder, "common"))
    env.pop("DO_NOT_TRACK", None)
    subprocess.run([program("tallybook"), argument], env=env, check=True, timeout=PATIENCE)


# Runs of tallybook that upload today's hits: (argument, how many runs).
RUNS = [
    ("-start|open|stable|inst-a|7.2.0|Tallyapp|user_id", 3),
    ("-start|save|stable|inst-a|7.2.0|Tallyapp|u1", 2),
    ("-install|setup|beta|inst-b|7.3.0|Tallyapp|user_id", 1),
    ("-start|open|beta|inst-c|1.4|Other tool|user_id", 2),
    ("-start|open|stable|inst-d|1.0|" + HOSTILE_SCRIPT + "|user_id", 1),
    ("-start|open|stable|inst-d|1.0|" + HOSTILE_ATTRIBUTE + "|user_id", 1),
]


@pytest.fixture(scope="session")
def collector():
    folder = tempfile.mkdtemp(prefix="tallybook-dashboard.")
    server = Collector(folder)
    try:
        for argument, times in RUNS:
            for _ in range(times):
                run_tallybook(server, folder, argument)
        # The fixed data set, as clients would have sent it (a document per machine and day).
        lines = {}
        for day, product, version, channel, action, machine, hits in FIXED:
            mac = "02-00-00-00-00-%02X" % machine
            for n in range(hits):
                lines.setdefault((day, machine), []).append(
                    f"{day} 10:{n:02d}:00${action}$1$inst-{machine}${mac}${version}${channel}${product}$")
        for key in sorted(lines):
            server.post_lines(lines[key])
        yield server
    finally:
        server.stop()
        shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(scope="session")
def browser():
    if not os.path.exists("/usr/bin/chromium"):
        pytest.fail("chromium is not installed (scripts/install-deps.sh installs it)")
    instance = Browser()
    try:
        yield instance
    finally:
        instance.close()


def log_in(browser, collector):
    browser.navigate(collector.base + "/login")
    browser.act_and_wait_load(
        "document.querySelector('input[name=token]').value = " + json.dumps(TOKEN) + ";"
        "document.querySelector('form').requestSubmit();")
