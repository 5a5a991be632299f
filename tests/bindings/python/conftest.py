"""What the binding's tests share: a settings file and data folder of their own per test, a
loopback collector (the build tree's test_collector) and the hits the store still holds
(tallybookctl list --json).

The runner (tests/bindings/run.sh) names the programs: TALLYBOOK_LIBRARY (the library under
test), TALLYBOOK_TEST_COLLECTOR and TALLYBOOK_TEST_CTL.
"""
import collections
import json
import os
import subprocess
import threading

import pytest

# A bound on how long a call that must end may take on a loaded machine; never a hang.
SLACK_SECONDS = 30


class Collector:
    """test_collector on 127.0.0.1 answering every upload `success`; `lines()` stops it and
    answers the hit lines of every request it received."""

    def __init__(self, program):
        self._process = subprocess.Popen([program, "0", "--reply", "success"], stdout=subprocess.PIPE)
        first = self._process.stdout.readline().decode()
        if not first.startswith("listening on 127.0.0.1:"):
            self._process.kill()
            self._process.wait()
            raise RuntimeError("test_collector did not start: %r" % first)
        self.port = int(first.rsplit(":", 1)[1])
        self._output = []
        self._reader = threading.Thread(target=self._read)
        self._reader.start()

    def _read(self):
        for line in self._process.stdout:
            self._output.append(line)

    def stop(self):
        if self._process.poll() is None:
            self._process.terminate()
        self._process.wait(SLACK_SECONDS)
        self._reader.join(SLACK_SECONDS)
        self._process.stdout.close()

    def lines(self):
        self.stop()
        lines, body, in_body = [], [], False
        for raw in self._output:
            if raw.startswith(b"-- end of request"):
                lines.extend(json.loads(b"".join(body)))
                body, in_body = [], False
            elif in_body:
                body.append(raw)
            elif raw in (b"\n", b"\r\n"):
                in_body = True
        return lines


class Store:
    """A test's settings file and data folder, and what its store and collector saw."""

    def __init__(self, folder, collector, ctl):
        self.folder = folder
        self.collector = collector
        self._ctl = ctl
        self.settings = folder / "tallybook.conf"
        self.data = folder / "common"
        self.data.mkdir()
        self.write_settings("")

    def write_settings(self, extra):
        self.settings.write_text(
            "password_seed = A3E71C05-92FB-7E\n"
            "password_key = 00112233445566778899aabbccddeeff\n"
            "password_iv = 0123456789ABCDEF\n"
            "statistics_url = http://127.0.0.1:%d/docshift/actionid\n"
            "upload_interval = 1\n%s" % (self.collector.port, extra))

    def stored(self):
        """The hits the store holds, as tallybookctl list --json shows them."""
        environment = dict(os.environ, TALLYBOOK_CONFIG=str(self.settings), TALLYBOOK_COMMON_APPDATA=str(self.data))
        run = subprocess.run([self._ctl, "list", "--json"], env=environment, capture_output=True,
                             timeout=SLACK_SECONDS)
        if run.returncode != 0 and b"no store at" in run.stderr:
            return []  # no hit was ever stored
        assert run.returncode == 0, run.stderr
        return json.loads(run.stdout) if run.stdout.strip() else []

    def seen(self):
        """(action id, product name, user id) of every hit stored or received, with how often
        each was seen; stops the collector."""
        seen = collections.Counter()
        for hit in self.stored():
            seen[(hit["action_id"], hit["product_name"], hit["user_id"])] += 1
        for line in self.collector.lines():
            fields = line.split("$")
            seen[(fields[1], fields[7], fields[8])] += 1
        return seen


@pytest.fixture
def store(tmp_path, monkeypatch):
    monkeypatch.delenv("DO_NOT_TRACK", raising=False)
    monkeypatch.delenv("TALLYBOOK_CONFIG", raising=False)
    collector = Collector(os.environ["TALLYBOOK_TEST_COLLECTOR"])
    try:
        made = Store(tmp_path, collector, os.environ["TALLYBOOK_TEST_CTL"])
        monkeypatch.setenv("TALLYBOOK_COMMON_APPDATA", str(made.data))
        yield made
    finally:
        collector.stop()
