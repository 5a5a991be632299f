/*
 * Holds the whole stylesheet as one constant string, which the pages fetch through the link that
 * their common head writes. Colours are custom properties set on the root and overridden when the
 * system prefers dark, so the rules below them name a colour once and follow either scheme. The
 * class names are a contract with the markup: renaming one here or in the page code silently loses
 * its styling. The text is a raw string, so quotes and backslashes need no escaping, but it must
 * not contain the closing delimiter.
 */
#include "collector/dashboard/Style.h"

namespace collector {

// One series class colours three things: fill for bars, stroke for lines, background for legend
// swatches. Polylines therefore reset fill, or the area under a line would be painted, and bars
// drop the stroke that would widen them. A further series colour needs a property in both colour
// blocks and a rule of its own. In the grids, min(100%, 32rem) stops a column outgrowing a narrow
// screen: with 328px available it takes 328, not 512. A chart keeps a 30rem minimum and scrolls
// inside its frame. Quoted filter values keep their spaces and line feeds and may break anywhere.
const char* const kDashboardStyle = R"CSS(:root {
  color-scheme: light dark;
  --fg: #1b1f24; --bg: #ffffff; --muted: #57606a; --line: #d0d7de; --panel: #f6f8fa; --link: #0a58ca;
  --s0: #2f6fde; --s1: #e0702a; --s2: #2a9d5c; --s3: #c2364b; --s4: #7a4fc4; --s5: #b08a14; --s6: #1d99a8; --s7: #8a8f96;
}
@media (prefers-color-scheme: dark) {
  :root {
    --fg: #e6edf3; --bg: #0d1117; --muted: #9da7b3; --line: #30363d; --panel: #161b22; --link: #6cb6ff;
    --s0: #5b9cff; --s1: #ff9a57; --s2: #4cc38a; --s3: #ff6b81; --s4: #b18cff; --s5: #e3c04a; --s6: #45c8d6; --s7: #aab1b9;
  }
}
* { box-sizing: border-box; }
body { margin: 0; font: 16px/1.45 system-ui, sans-serif; color: var(--fg); background: var(--bg); }
header { display: flex; flex-wrap: wrap; justify-content: space-between; align-items: center; gap: .5rem;
  padding: .6rem 1rem; border-bottom: 1px solid var(--line); background: var(--panel); }
h1 { font-size: 1.3rem; margin: 0; }
main { padding: 0 1rem 2rem; max-width: 1200px; margin: 0 auto; }
main.login { max-width: 28rem; padding-top: 2rem; }
main.login h1 { margin-bottom: 1rem; }
a { color: var(--link); }
button, input, select { font: inherit; color: inherit; background: var(--bg); border: 1px solid var(--line);
  border-radius: 4px; padding: .3rem .5rem; max-width: 100%; }
button { background: var(--panel); cursor: pointer; }
.picker { display: flex; flex-wrap: wrap; gap: .5rem 1rem; align-items: end; margin: 1rem 0 .5rem; }
.picker label { display: flex; flex-direction: column; font-size: .85rem; color: var(--muted); }
.quick a { margin-right: .75rem; }
.period, .zone, .filters, .more { margin: .4rem 0; }
.zone, .more { color: var(--muted); font-size: .9rem; }
.message { padding: .5rem .75rem; border: 1px solid var(--s3); border-radius: 4px; }
q { font-family: ui-monospace, monospace; white-space: pre-wrap; overflow-wrap: anywhere; }
a.remove { text-decoration: none; font-weight: bold; padding: 0 .25rem; }
.charts { display: grid; grid-template-columns: repeat(auto-fit, minmax(min(100%, 32rem), 1fr)); gap: 1rem;
  margin: 1rem 0; }
.chart { margin: 0; padding: .5rem; overflow-x: auto; border: 1px solid var(--line); border-radius: 6px; background: var(--panel); }
.chart figcaption { font-weight: 600; margin-bottom: .25rem; }
.chart svg { width: 100%; min-width: 30rem; height: auto; display: block; }
.axis text { fill: var(--muted); font-size: 14px; }
.axis .label { fill: var(--fg); font-size: 15px; }
.axis line { stroke: var(--muted); stroke-width: 1; }
.axis line.grid { stroke: var(--line); }
.series polyline { fill: none; stroke-width: 2; }
.legend { list-style: none; padding: 0; margin: .4rem 0 0; display: flex; flex-wrap: wrap; gap: .25rem .9rem;
  font-size: .85rem; overflow-wrap: anywhere; }
.swatch { display: inline-block; width: .8rem; height: .8rem; border-radius: 2px; margin-right: .3rem;
  vertical-align: -1px; }
.tables { display: grid; grid-template-columns: repeat(auto-fit, minmax(min(100%, 22rem), 1fr)); gap: 1rem; }
.table { overflow-x: auto; }
table { border-collapse: collapse; width: 100%; }
caption { text-align: left; font-weight: 600; padding: .3rem 0; }
caption .csv { font-weight: normal; font-size: .85rem; margin-left: .5rem; }
th, td { padding: .25rem .5rem; border-bottom: 1px solid var(--line); text-align: right; }
th:first-child, td:first-child { text-align: left; overflow-wrap: anywhere; max-width: 24rem; }
.s0 { fill: var(--s0); stroke: var(--s0); background: var(--s0); }
.s1 { fill: var(--s1); stroke: var(--s1); background: var(--s1); }
.s2 { fill: var(--s2); stroke: var(--s2); background: var(--s2); }
.s3 { fill: var(--s3); stroke: var(--s3); background: var(--s3); }
.s4 { fill: var(--s4); stroke: var(--s4); background: var(--s4); }
.s5 { fill: var(--s5); stroke: var(--s5); background: var(--s5); }
.s6 { fill: var(--s6); stroke: var(--s6); background: var(--s6); }
.s7 { fill: var(--s7); stroke: var(--s7); background: var(--s7); }
.series.s0 polyline, .series.s1 polyline, .series.s2 polyline, .series.s3 polyline, .series.s4 polyline,
.series.s5 polyline, .series.s6 polyline, .series.s7 polyline { fill: none; }
.series rect { stroke: none; }
)CSS";

}  // namespace collector
