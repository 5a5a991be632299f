"""The dashboard in a real browser: its numbers against `tallybook-collector report`, hostile
client values shown as text without running anything, who gets in, and its screenshots."""
import csv
import datetime
import io
import json
import os
import shutil
import urllib.parse

import pytest

from conftest import (FIXED_FROM, FIXED_TO, HOSTILE_ATTRIBUTE, HOSTILE_SCRIPT, ROOT, TOKEN, artifacts, log_in)

# What the page shows, read from its DOM: every chart's points and every table's rows.
READ_PAGE = """(() => {
  const charts = {};
  for (const figure of document.querySelectorAll('figure.chart')) {
    charts[figure.id] = [...figure.querySelectorAll('[data-day]')].map(p =>
      [p.dataset.day, p.dataset.series, Number(p.dataset.value)]);
  }
  const tables = {};
  for (const table of document.querySelectorAll('table')) {
    tables[table.id] = [...table.querySelectorAll('tbody tr')].filter(r => r.cells.length === 3).map(r =>
      [r.cells[0].textContent, Number(r.cells[1].textContent), Number(r.cells[2].textContent)]);
  }
  return {charts, tables, from: document.getElementById('from').textContent,
          to: document.getElementById('to').textContent};
})()"""


def today():
    return datetime.datetime.now(datetime.timezone.utc).date()


# Views as a URL names them, with the filters the report command is given for the same view.
VIEWS = [
    ("period=30", {}),
    ("period=range&from=%s&to=%s&split=product" % (FIXED_FROM, FIXED_TO), {}),
    ("period=range&from=%s&to=%s&split=action&layout=lines&product=Quill" % (FIXED_FROM, FIXED_TO),
     {"product": "Quill"}),
    ("period=range&from=%s&to=%s&channel=stable&version=4.1.0" % (FIXED_FROM, FIXED_TO),
     {"channel": "stable", "version": "4.1.0"}),
    ("period=90&product=Tallyapp&channel=stable&split=action", {"product": "Tallyapp", "channel": "stable"}),
    ("period=7&product=" + urllib.parse.quote(HOSTILE_SCRIPT, safe=""), {"product": HOSTILE_SCRIPT}),
    ("period=month&action=open", {"action": "open"}),
]


@pytest.fixture(scope="module")
def logged_in(browser, collector):
    log_in(browser, collector)
    return browser


@pytest.mark.parametrize("query,filters", VIEWS)
def test_page_numbers_equal_the_report(logged_in, collector, query, filters):
    logged_in.navigate(collector.base + "/?" + query)
    page = logged_in.evaluate(READ_PAGE)
    start, end = page["from"], page["to"]
    if "period=30" in query:
        assert (start, end) == (str(today() - datetime.timedelta(days=29)), str(today()))

    def report(by):
        return collector.report(by, start, end, **filters)

    days = report("day")
    assert days, "the view holds hits"
    chart_hits = page["charts"]["chart-hits"]
    split = urllib.parse.parse_qs(query).get("split", [None])[0]
    if split:
        expected = {(r["day"], r[split]): int(r["hits"]) for r in report("day," + split)}
        shown = {(day, series): value for day, series, value in chart_hits if value}
    else:
        expected = {r["day"]: int(r["hits"]) for r in days}
        shown = {day: value for day, _, value in chart_hits}
    assert shown == expected
    assert {d: v for d, _, v in page["charts"]["chart-machines"]} == {r["day"]: int(r["machines"]) for r in days}
    assert {(d, s): v for d, s, v in page["charts"]["chart-versions"] if v} == \
        {(r["day"], r["version"]): int(r["machines"]) for r in report("day,version")}
    for key in ("action", "product", "version", "channel"):
        rows = report(key)
        assert sorted(page["tables"]["table-" + key]) == \
            sorted([r[key], int(r["hits"]), int(r["machines"])] for r in rows), key


def test_csv_and_json_hold_what_is_shown(collector):
    headers = {"Authorization": "Bearer " + TOKEN}
    view = f"period=range&from={FIXED_FROM}&to={FIXED_TO}&product=Quill"
    status, reply_headers, body = collector.get("/export.csv?table=version&" + view, headers)
    assert status == 200 and reply_headers["Content-Type"].startswith("text/csv")
    rows = list(csv.reader(io.StringIO(body)))
    assert rows[0] == ["version", "hits", "machines"]
    expected = sorted(collector.report("version", FIXED_FROM, FIXED_TO, product="Quill"),
                      key=lambda r: -int(r["hits"]))
    assert rows[1:] == [[r["version"], str(r["hits"]), str(r["machines"])] for r in expected]
    status, _, body = collector.get("/data.json?by=day,action&" + view, headers)
    assert status == 200
    assert json.loads(body) == collector.report("day,action", FIXED_FROM, FIXED_TO, product="Quill")


def test_rows_link_to_their_filter(logged_in, collector):
    logged_in.navigate(collector.base + f"/?period=range&from={FIXED_FROM}&to={FIXED_TO}")
    logged_in.act_and_wait_load(
        "[...document.querySelectorAll('#table-product a')].find(a => a.textContent === 'Ledger').click()")
    query = urllib.parse.parse_qs(urllib.parse.urlparse(logged_in.evaluate("location.href")).query)
    assert query["product"] == ["Ledger"] and query["from"] == [FIXED_FROM]
    page = logged_in.evaluate(READ_PAGE)
    assert [row[0] for row in page["tables"]["table-product"]] == ["Ledger"]


def test_hostile_values_are_text_and_run_nothing(logged_in, collector):
    mark = len(logged_in.events)
    for query in (f"period=range&from={FIXED_FROM}&to={FIXED_TO}&split=product",
                  f"period=range&from={FIXED_FROM}&to={FIXED_TO}&split=product&layout=lines",
                  "period=7&product=" + urllib.parse.quote(HOSTILE_ATTRIBUTE, safe="")):
        logged_in.navigate(collector.base + "/?" + query)
        found = logged_in.evaluate("""(() => ({
          scripts: document.querySelectorAll('script').length,
          handlers: [...document.querySelectorAll('*')].flatMap(e => [...e.attributes])
                      .filter(a => a.name.startsWith('on')).map(a => a.name),
          text: document.body.textContent}))()""")
        assert found["scripts"] == 0 and found["handlers"] == []
        # Hover every element that shows a value: an injected handler would fire now.
        logged_in.evaluate("""document.querySelectorAll('a, td, rect, circle, li, q').forEach(e =>
          e.dispatchEvent(new MouseEvent('mouseover', {bubbles: true})))""")
        assert HOSTILE_ATTRIBUTE in found["text"]
        if "split=product" in query:
            assert HOSTILE_SCRIPT in found["text"]
    # Its own filter link opens with the value whole.
    logged_in.navigate(collector.base + "/?period=7&split=product")
    logged_in.act_and_wait_load(
        "[...document.querySelectorAll('#table-product a')].find(a => a.textContent === %s).click()"
        % json.dumps(HOSTILE_SCRIPT))
    assert logged_in.evaluate("document.querySelector('.filters q').textContent") == HOSTILE_SCRIPT
    assert _problems_since(logged_in, mark) == []


def _problems_since(browser, mark):
    saved = browser.events
    browser.events = saved[mark:]
    try:
        return browser.problems()
    finally:
        browser.events = saved


def test_screenshots(logged_in, collector):
    folder = artifacts()
    url = collector.base + f"/?period=range&from={FIXED_FROM}&to={FIXED_TO}&split=product"
    logged_in.navigate(url)
    wide = os.path.join(folder, "dashboard.png")
    logged_in.screenshot(wide, 1280)
    logged_in.navigate(url)
    logged_in.screenshot(os.path.join(folder, "dashboard-phone-dark.png"), 390, 844, dark=True)
    # On a phone's width nothing runs off the side.
    assert logged_in.evaluate("document.documentElement.scrollWidth <= window.innerWidth")
    logged_in.send("Emulation.clearDeviceMetricsOverride")
    logged_in.send("Emulation.setEmulatedMedia", features=[])
    assert os.path.getsize(wide) > 10000
    if os.environ.get("TALLYBOOK_README_SCREENSHOT"):
        shutil.copyfile(wide, os.path.join(ROOT, "docs", "dashboard.png"))
