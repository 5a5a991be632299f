"""Who sees the dashboard: nothing but ingestion and /healthz without a credential, a login that
opens a session cookie, a logout that ends it on the server, limited login attempts."""
import pytest

from conftest import TOKEN, Collector, log_in

PROTECTED = ["/", "/?period=7", "/export.csv?table=day", "/data.json?by=product", "/metrics", "/elsewhere"]


@pytest.mark.parametrize("path", PROTECTED)
def test_refused_without_a_credential(collector, path):
    for headers in ({}, {"Authorization": "Bearer wrong"}, {"Cookie": "tallybook_session=" + "0" * 64}):
        status, _, body = collector.get(path, headers)
        assert status == 401, (path, headers)
        assert "Quill" not in body
    status, _, _ = collector.get(path, {"Authorization": "Bearer " + TOKEN})
    assert status == (404 if path == "/elsewhere" else 200)


def test_open_paths(collector):
    assert collector.get("/healthz")[0] == 200
    collector.post_lines(["2026-03-09 10:00:00$open$1$x$02-00-00-00-00-AA$9$stable$Open path$"])


def test_pages_carry_a_strict_policy(collector):
    status, headers, _ = collector.get("/login")
    assert status == 200
    policy = headers["Content-Security-Policy"]
    assert "default-src 'none'" in policy and "script-src" not in policy
    assert "frame-ancestors 'none'" in policy


def test_stolen_cookie_dies_with_logout(browser, collector):
    browser.send("Network.clearBrowserCookies")
    browser.navigate(collector.base + "/")
    assert browser.evaluate("document.querySelector('input[name=token]') !== null")
    log_in(browser, collector)
    assert browser.evaluate("document.querySelector('#chart-hits') !== null")
    cookies = [c for c in browser.send("Network.getCookies")["cookies"] if c["name"] == "tallybook_session"]
    assert len(cookies) == 1
    cookie = cookies[0]
    assert cookie["httpOnly"] and cookie["sameSite"] == "Strict" and not cookie["secure"]
    assert browser.evaluate("document.cookie") == ""
    stolen = {"Cookie": "tallybook_session=" + cookie["value"]}
    assert collector.get("/export.csv?table=day", stolen)[0] == 200
    browser.act_and_wait_load("document.querySelector('form[action=\"/logout\"]').requestSubmit()")
    assert browser.evaluate("document.querySelector('input[name=token]') !== null")
    assert collector.get("/export.csv?table=day", stolen)[0] == 401
    assert collector.get("/", stolen)[0] == 401


def test_forms_refuse_other_origins(collector):
    form = ("token=" + TOKEN).encode()
    for headers in ({"Origin": "http://evil.example"}, {"Referer": "http://evil.example/"}, {}):
        assert collector.get("/login", headers, data=form)[0] == 403, headers
    status, headers, _ = collector.get("/login", {"Origin": collector.base}, data=form)
    assert status == 303 and "HttpOnly" in headers["Set-Cookie"]


def test_login_attempts_are_limited(tmp_path):
    # A collector of its own: the limit would hold up every later login from this address.
    collector = Collector(str(tmp_path))
    try:
        attempts(collector)
    finally:
        collector.stop()


def attempts(collector):
    origin = {"Origin": collector.base}
    statuses = [collector.get("/login", origin, data=b"token=guess")[0] for _ in range(6)]
    assert statuses[:5] == [401] * 5 and statuses[5] == 429
    status, headers, _ = collector.get("/login", origin, data=("token=" + TOKEN).encode())
    assert status == 429 and int(headers["Retry-After"]) > 0
    # Scripts with the token are not held up.
    assert collector.get("/data.json", {"Authorization": "Bearer " + TOKEN})[0] == 200
