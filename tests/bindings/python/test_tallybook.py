"""The Python binding against the library as built: hits reach the store or the loopback
collector exactly once, each error comes out as its exception with the library's code, and a
handle is closed by its owner whatever happens."""
import gc
import os
import subprocess
import sys
import threading

import pytest

import tallybook
from conftest import SLACK_SECONDS


def hit(action, product="demo", user="u1"):
    return "-start|%s|C01|3f2a9c|7.2.0|%s|%s" % (action, product, user)


# What record takes, and the (action id, product name, user id) that must arrive for it.
RECORDED = [
    ("ascii str", hit("a1"), ("a1", "demo", "u1")),
    ("non-ASCII str", hit("a2", "Grüße-日本-😀", "Ünïcode"), ("a2", "Grüße-日本-😀", "Ünïcode")),
    ("UTF-8 bytes", hit("a3", "Œuvre").encode(), ("a3", "Œuvre", "u1")),
    ("blanks around", "  %s \n" % hit("a4"), ("a4", "demo", "u1")),
]


@pytest.mark.parametrize("given,expected", [row[1:] for row in RECORDED], ids=[row[0] for row in RECORDED])
def test_a_recorded_hit_is_committed_once(store, given, expected):
    tb = tallybook.open(str(store.settings))
    tb.record(given)
    tb.flush(SLACK_SECONDS)
    assert tb.dropped == 0
    tb.close(SLACK_SECONDS)
    assert store.seen() == {expected: 1}


def test_hits_of_many_threads_on_one_handle_are_each_committed_once(store):
    threads, per_thread = 8, 500
    failures = []

    with tallybook.open(store.settings) as tb:
        def record(thread):
            try:
                for i in range(per_thread):
                    tb.record(hit("t%d-%d" % (thread, i)))
            except tallybook.TallybookError as error:  # seen by the main thread's assertion
                failures.append(error)

        workers = [threading.Thread(target=record, args=(t,)) for t in range(threads)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        assert failures == []
        assert tb.dropped == 0

    expected = {("t%d-%d" % (t, i), "demo", "u1"): 1 for t in range(threads) for i in range(per_thread)}
    assert store.seen() == expected


@pytest.mark.parametrize("given,error,code", [
    ("-start|17|C01", tallybook.RefusedError, -2),
    ("-stop|17|C01|3f2a9c|7.2.0|demo|user_id", tallybook.RefusedError, -2),
    ("", tallybook.RefusedError, -2),
    ("-start|17|C01|3f2a9c|7.2.0|de\0mo|user_id", ValueError, None),
    (17, TypeError, None),
    ("-start|17|C01|3f2a9c|7.2.0|\udc80|user_id", UnicodeEncodeError, None),
], ids=["three fields", "unknown verb", "empty", "embedded NUL", "not text", "lone surrogate"])
def test_a_refused_hit_raises_and_queues_nothing(store, given, error, code):
    with tallybook.open(store.settings) as tb:
        with pytest.raises(error) as raised:
            tb.record(given)
        if code is not None:
            assert raised.value.code == code
            assert "refused" in str(raised.value)
        tb.record(hit("after"))
    assert store.seen() == {("after", "demo", "u1"): 1}


@pytest.mark.parametrize("how", ["setting", "DO_NOT_TRACK"])
def test_collection_off_raises_its_error(store, monkeypatch, how):
    if how == "setting":
        store.write_settings("collection = off\n")
    else:
        monkeypatch.setenv("DO_NOT_TRACK", "1")
    with tallybook.open(store.settings) as tb:
        with pytest.raises(tallybook.CollectionOffError) as raised:
            tb.record(hit("off"))
        assert raised.value.code == -4
    assert store.seen() == {}


def test_a_full_queue_drops_and_counts(store, tmp_path, monkeypatch):
    # A data folder that is a file: the store cannot be made, so the hits stay queued.
    blocked = tmp_path / "not-a-folder"
    blocked.write_text("")
    monkeypatch.setenv("TALLYBOOK_COMMON_APPDATA", str(blocked))
    store.write_settings("queue_limit = 2\n")
    tb = tallybook.open(store.settings)
    tb.record(hit("q1"))
    tb.record(hit("q2"))
    for _ in range(3):
        with pytest.raises(tallybook.QueueFullError) as raised:
            tb.record(hit("q3"))
        assert raised.value.code == -3
    assert tb.dropped == 3
    with pytest.raises(tallybook.LostError):
        tb.close(0.1)


@pytest.mark.parametrize("name", ["missing file", "a folder"])
def test_unreadable_settings_open_but_commit_nothing(store, tmp_path, name):
    path = tmp_path / "missing.conf" if name == "missing file" else tmp_path
    tb = tallybook.open(path)
    tb.record(hit("nowhere"))
    with pytest.raises(tallybook.FlushTimeoutError) as raised:
        tb.flush(0.2)
    assert raised.value.code == -5
    with pytest.raises(tallybook.LostError) as raised:
        tb.close(0.2)
    assert raised.value.code == -6
    assert tb.closed
    assert store.seen() == {}


def test_a_closed_handle_refuses_every_call(store):
    tb = tallybook.open(store.settings)
    tb.record(hit("before"))
    tb.close(SLACK_SECONDS)
    calls = [lambda: tb.record(hit("after")), lambda: tb.flush(1), lambda: tb.dropped]
    for call in calls:
        with pytest.raises(tallybook.InvalidError) as raised:
            call()
        assert raised.value.code == -1
        assert "closed" in str(raised.value)
    tb.close(SLACK_SECONDS)  # again: nothing to do
    assert store.seen() == {("before", "demo", "u1"): 1}


def test_the_context_manager_closes_also_when_the_block_raises(store, monkeypatch):
    monkeypatch.setenv("TALLYBOOK_CONFIG", str(store.settings))  # open() reads the run's file
    with pytest.raises(KeyError):
        with tallybook.open() as tb:
            tb.record(hit("in-block"))
            raise KeyError("the block's own error")
    assert tb.closed
    with pytest.raises(tallybook.InvalidError):
        tb.record(hit("after"))
    assert store.seen() == {("in-block", "demo", "u1"): 1}


@pytest.mark.parametrize("block_raises", [False, True], ids=["block ends", "block raises"])
def test_hits_lost_at_the_context_managers_close_raise_unless_the_block_did(tmp_path, monkeypatch, block_raises):
    # A scratch data folder: the machine's own must stay untouched.
    monkeypatch.setenv("TALLYBOOK_COMMON_APPDATA", str(tmp_path / "data"))
    monkeypatch.delenv("TALLYBOOK_CONFIG", raising=False)
    expected = KeyError if block_raises else tallybook.LostError
    with pytest.raises(expected):
        with tallybook.open(tmp_path / "missing.conf", close_timeout=0.1) as tb:
            tb.record(hit("lost"))
            if block_raises:
                raise KeyError("the block's own error")
    assert tb.closed


def test_a_handle_nobody_closed_is_closed_when_collected(store):
    tb = tallybook.open(store.settings, close_timeout=SLACK_SECONDS)
    tb.record(hit("forgotten"))
    del tb
    gc.collect()
    assert store.seen() == {("forgotten", "demo", "u1"): 1}


@pytest.mark.parametrize("timeout", [-1, -0.001, 2**32 / 1000, float("nan")])
def test_a_time_out_the_library_cannot_take_is_refused(store, timeout):
    with tallybook.open(store.settings) as tb:
        with pytest.raises(ValueError):
            tb.flush(timeout)


def test_a_library_that_cannot_be_loaded_is_named(tmp_path):
    missing = str(tmp_path / "libtallybook.so.1")
    run = subprocess.run([sys.executable, "-c", "import tallybook; tallybook.open()"],
                         env=dict(os.environ, TALLYBOOK_LIBRARY=missing), capture_output=True, text=True,
                         timeout=SLACK_SECONDS)
    assert run.returncode != 0
    assert "OSError" in run.stderr and missing in run.stderr and "TALLYBOOK_LIBRARY" in run.stderr
