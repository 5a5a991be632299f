/*
 * Builds the dashboard's HTML in two steps: LoadPage runs the reports for a view and RenderPage
 * turns the resulting PageData into markup without touching the store. The reports share the
 * view's period and filters through Query, so charts and tables describe the same hits. Links are
 * made by passing small changes to ViewQuery, which carries the rest of the view along, and the
 * picker's field names are the parameters ParseView reads. RenderPage must get the view its data
 * was loaded for, because it labels and links the numbers from that view.
 */
#include "collector/dashboard/Page.h"

#include <algorithm>
#include <set>

#include "collector/dashboard/Chart.h"
#include "collector/dashboard/Html.h"

namespace collector {

namespace {

// Copies the period and the filters into the report query; `by` gives the grouping, and its order
// is the order of the keys in the resulting rows.
ReportQuery Query(const View& view, std::vector<CountKey> by) {
    ReportQuery query;
    query.by = std::move(by);
    query.from = view.from;
    query.to = view.to;
    query.filters = view.filters;
    return query;
}

// One series per value of the second key of `rows` (day, key), the largest `total` first; past
// kMaxSeries the smallest are summed into one.
std::vector<Series> SplitSeries(const std::vector<std::string>& days, const std::vector<ReportRow>& rows,
                                bool machines) {
    // Maps a day to its position on the chart's axis, so rows may come in any order; a row whose
    // day is not in `days` is skipped.
    std::map<std::string, std::size_t> dayIndex;
    for (std::size_t i = 0; i < days.size(); ++i) dayIndex[days[i]] = i;
    std::map<std::string, std::vector<std::int64_t>> byName;
    std::map<std::string, std::int64_t> totals;
    for (const ReportRow& row : rows) {
        const auto day = dayIndex.find(row.keys.at(0));
        if (day == dayIndex.end()) continue;
        auto& values = byName[row.keys.at(1)];
        // Gives a new name one zero per day, so days without a row draw as 0; for a name already
        // seen this changes nothing.
        values.resize(days.size());
        const std::int64_t v = machines ? row.machines : row.hits;
        values[day->second] = v;
        totals[row.keys.at(1)] += v;
    }
    std::vector<std::string> names;
    for (const auto& [name, total] : totals) names.push_back(name);
    // The names come out of the map in alphabetical order and the sort is stable, so equal totals
    // keep that order and the series do not swap places between loads.
    std::stable_sort(names.begin(), names.end(),
                     [&](const std::string& a, const std::string& b) { return totals[a] > totals[b]; });
    std::vector<Series> out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The last slot becomes the sum when there are more names than slots. With a limit of 8
        // and 10 names, seven keep their own series and the eighth adds up the other three; with
        // exactly 8 names nothing is merged.
        if (i + 1 == kMaxSeries && names.size() > kMaxSeries) {
            Series others{"(others)", std::vector<std::int64_t>(days.size())};
            for (std::size_t j = i; j < names.size(); ++j)
                for (std::size_t d = 0; d < days.size(); ++d) others.values[d] += byName[names[j]][d];
            out.push_back(std::move(others));
            break;
        }
        out.push_back(Series{names[i], byName[names[i]]});
    }
    return out;
}

// One unnamed series over `days`, 0 where the report has no row. It assigns rather than adds,
// which relies on the rows being grouped by day alone.
Series DaySeries(const std::vector<std::string>& days, const std::vector<ReportRow>& rows, bool machines) {
    Series series{"", std::vector<std::int64_t>(days.size())};
    std::map<std::string, std::size_t> dayIndex;
    for (std::size_t i = 0; i < days.size(); ++i) dayIndex[days[i]] = i;
    for (const ReportRow& row : rows) {
        const auto day = dayIndex.find(row.keys.at(0));
        if (day != dayIndex.end()) series.values[day->second] = machines ? row.machines : row.hits;
    }
    return series;
}

// The result is already markup and must not be escaped again. The emphasis tells a missing value
// from one that really reads "(empty)".
std::string ValueText(const std::string& value) { return value.empty() ? "<em>(empty)</em>" : Escape(value); }

// Compares the raw strings and escapes afterwards; a value compared in its escaped form would not
// match `current` once it held an ampersand or a quote.
std::string Option(const std::string& value, const std::string& label, const std::string& current) {
    return "<option value=\"" + Escape(value) + "\"" + (value == current ? " selected" : "") + ">" + Escape(label) +
           "</option>";
}

// Takes the title unescaped and leaves body and html open, so each caller has to close both.
std::string Head(const std::string& title) {
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<meta name=\"color-scheme\" content=\"light dark\"><title>" +
           Escape(title) + "</title><link rel=\"stylesheet\" href=\"/dashboard.css\"></head><body>";
}

// The form sends its month, from and to fields whatever the period is; ParseView reads the ones
// that belong to the chosen period and ignores the others.
std::string Picker(const View& view, const PageData& data) {
    std::string html = "<form class=\"picker\" method=\"get\" action=\"/\">";
    html += "<label>Period <select name=\"period\">" + Option("7", "last 7 days", view.period) +
            Option("30", "last 30 days", view.period) + Option("90", "last 90 days", view.period) +
            Option("month", "a month", view.period) + Option("range", "from … to", view.period) + "</select></label>";
    // Without a chosen month the field starts at the month of the last day shown: "2024-05-31"
    // gives "2024-05".
    html += "<label>Month <input type=\"month\" name=\"month\" value=\"" +
            Escape(view.month.empty() ? view.to.substr(0, 7) : view.month) + "\"></label>";
    html += "<label>From <input type=\"date\" name=\"from\" value=\"" + Escape(view.from) + "\"></label>";
    html += "<label>To <input type=\"date\" name=\"to\" value=\"" + Escape(view.to) + "\"></label>";
    for (CountKey key : {CountKey::Product, CountKey::Version, CountKey::Channel, CountKey::Action}) {
        const auto filter = view.filters.find(key);
        const std::string current = filter == view.filters.end() ? "" : filter->second;
        std::set<std::string> values;
        // The active filter is added by hand because the table behind this list is cut to
        // kTableRows and may lack it. Without its option the form would fall back to "all" and
        // drop the filter on the next submit.
        if (!current.empty()) values.insert(current);
        const auto table = data.tables.find(key);
        if (table != data.tables.end())
            for (const ReportRow& row : table->second)
                if (!row.keys.at(0).empty()) values.insert(row.keys.at(0));
        html += std::string("<label>") + KeyName(key) + " <select name=\"" + KeyName(key) + "\">" +
                Option("", "all", current);
        for (const std::string& value : values) html += Option(value, value, current);
        html += "</select></label>";
    }
    html += "<label>Hits by <select name=\"split\">" + Option("", "all together", view.split) +
            Option("product", "product", view.split) + Option("action", "action", view.split) + "</select></label>";
    html += "<label>Drawn as <select name=\"layout\">" + Option("stack", "stacked bars", view.layout) +
            Option("lines", "lines", view.layout) + "</select></label>";
    html += "<button type=\"submit\">Show</button></form>";
    html += "<nav class=\"quick\">";
    for (const auto& [period, label] : std::vector<std::pair<std::string, std::string>>{
             {"7", "7 days"}, {"30", "30 days"}, {"90", "90 days"}, {"month", "this month"}}) {
        View other = view;
        other.period = period;
        // With the month cleared ViewQuery leaves the parameter out, and ParseView then falls back
        // to the month of today, even when the current view shows an older one.
        other.month.clear();
        // URL-encoding protects the values, but the separators between parameters are still bare
        // ampersands, which Escape turns into character references for the attribute.
        html += "<a href=\"/?" + Escape(ViewQuery(other)) + "\">" + label + "</a> ";
    }
    return html + "</nav>";
}

// Each filter gets a link that maps its own name to an empty value, which makes ViewQuery drop
// that filter and keep the other choices.
std::string Filters(const View& view) {
    if (view.filters.empty()) return "<p class=\"filters\">All hits of the period.</p>";
    std::string html = "<p class=\"filters\">Only hits with ";
    bool first = true;
    for (const auto& [key, value] : view.filters) {
        if (!first) html += ", ";
        first = false;
        html += std::string(KeyName(key)) + " <q>" + Escape(value) + "</q> <a class=\"remove\" href=\"/?" +
                Escape(ViewQuery(view, {{KeyName(key), ""}})) + "\" title=\"remove this filter\">×</a>";
    }
    return html + ".</p>";
}

// Needs the entries LoadPage stored for `key`; at() throws std::out_of_range when they are absent.
// The name comes from KeyName, not from a client, and goes into the markup as it is.
std::string Table(const View& view, const PageData& data, CountKey key) {
    const std::string name = KeyName(key);
    const auto& rows = data.tables.at(key);
    std::string html = "<section class=\"table\"><table id=\"table-" + name + "\"><caption>Top " + name +
                       "s <a class=\"csv\" href=\"/export.csv?" + Escape(ViewQuery(view, {{"table", name}})) +
                       "\" download>CSV</a></caption><thead><tr><th scope=\"col\">" + name +
                       "</th><th scope=\"col\">hits</th><th scope=\"col\">machines</th></tr></thead><tbody>";
    for (const ReportRow& row : rows) {
        const std::string& value = row.keys.at(0);
        // The link narrows the view to this row's value; a filter already set on the same key is
        // replaced, and filters on other keys stay.
        html += "<tr><td><a href=\"/?" + Escape(ViewQuery(view, {{name, value}})) + "\">" + ValueText(value) +
                "</a></td><td>" + std::to_string(row.hits) + "</td><td>" + std::to_string(row.machines) + "</td></tr>";
    }
    if (rows.empty()) html += "<tr><td colspan=\"3\">no hits</td></tr>";
    html += "</tbody></table>";
    // The total was counted before the cut, so the note appears just when rows were left out: 250
    // rows against a limit of 100 read "The 100 with the most hits of 250."
    const std::size_t total = data.tableTotals.at(key);
    if (total > rows.size())
        html += "<p class=\"more\">The " + std::to_string(rows.size()) + " with the most hits of " +
                std::to_string(total) + ".</p>";
    return html + "</section>";
}

}  // namespace

// Days keep the store's order, while the other keys are sorted by falling hits with ties left as
// the store returned them. The rows come back uncut; LoadPage does the cutting.
std::vector<ReportRow> TableRows(Store& store, const View& view, CountKey key) {
    std::vector<ReportRow> rows = store.Report(Query(view, {key}));
    if (key == CountKey::Day) return rows;
    std::stable_sort(rows.begin(), rows.end(), [](const ReportRow& a, const ReportRow& b) { return a.hits > b.hits; });
    return rows;
}

// Expects a view from ParseView: DaysBetween needs valid days, and a split that is not "product"
// is taken to be "action". The split report is skipped when the view has none.
PageData LoadPage(Store& store, const View& view) {
    PageData data;
    data.days = DaysBetween(view.from, view.to);
    data.perDay = store.Report(Query(view, {CountKey::Day}));
    if (!view.split.empty())
        data.perDaySplit =
            store.Report(Query(view, {CountKey::Day, view.split == "product" ? CountKey::Product : CountKey::Action}));
    data.perDayVersion = store.Report(Query(view, {CountKey::Day, CountKey::Version}));
    for (CountKey key : kTableKeys) {
        std::vector<ReportRow> rows = TableRows(store, view, key);
        // Must be recorded before the resize below, or the page could not tell that rows were
        // dropped.
        data.tableTotals[key] = rows.size();
        if (rows.size() > kTableRows) rows.resize(kTableRows);
        data.tables[key] = std::move(rows);
    }
    return data;
}

// Works from `data` alone. Hits can be summed over the days; distinct machines cannot, since one
// machine may appear on several days, so no such total is shown.
std::string RenderPage(const View& view, const PageData& data, const std::string& timeZone) {
    std::int64_t hits = 0;
    for (const ReportRow& row : data.perDay) hits += row.hits;
    std::string html = Head("Tallybook · " + view.from + " to " + view.to);
    html +=
        "<header><h1>Tallybook counts</h1><form method=\"post\" action=\"/logout\">"
        "<button type=\"submit\">Log out</button></form></header><main>";
    html += Picker(view, data);
    html += "<p class=\"period\">From <strong id=\"from\">" + Escape(view.from) + "</strong> to <strong id=\"to\">" +
            Escape(view.to) + "</strong>: <strong id=\"total-hits\">" + std::to_string(hits) + "</strong> hits.</p>";
    html +=
        "<p class=\"zone\">Days are calendar days in " + Escape(timeZone) +
        ": a hit counts on the date its client recorded, or on the day it arrived when that date is unreadable.</p>";
    html += Filters(view);

    const std::string dayLabel = "day (" + timeZone + ")";
    html += "<section class=\"charts\">";
    // The two branches read different reports: perDaySplit is empty unless the view splits, so the
    // unsplit chart has to use perDay.
    std::vector<Series> hitSeries;
    if (view.split.empty())
        hitSeries.push_back(DaySeries(data.days, data.perDay, false));
    else
        hitSeries = SplitSeries(data.days, data.perDaySplit, false);
    html += DrawChart({"chart-hits", view.split.empty() ? "Hits per day" : "Hits per day by " + view.split, "hits",
                       dayLabel, view.layout == "lines"},
                      data.days, hitSeries);
    html += DrawChart({"chart-machines", "Distinct machines per day", "machines", dayLabel, false}, data.days,
                      {DaySeries(data.days, data.perDay, true)});
    // Drawn as lines whatever the layout says: a machine that ran two versions on one day belongs
    // to both series, so stacked bars would count it twice.
    html += DrawChart({"chart-versions", "Versions in use: machines per day", "machines", dayLabel, true}, data.days,
                      SplitSeries(data.days, data.perDayVersion, true));
    // The name "day" is not among kTableKeys; it asks for the rows per day, which TableRows leaves
    // in the store's order.
    html += "<p><a class=\"csv\" href=\"/export.csv?" + Escape(ViewQuery(view, {{"table", "day"}})) +
            "\" download>CSV of the days</a></p></section>";

    html += "<section class=\"tables\">";
    for (CountKey key : kTableKeys) html += Table(view, data, key);
    html += "</section></main></body></html>";
    return html;
}

// The token is posted in the request body, so it does not end up in the address or the browser's
// history as a GET form's fields would.
std::string RenderLogin(const std::string& message) {
    std::string html = Head("Tallybook · log in");
    html += "<main class=\"login\"><h1>Tallybook counts</h1>";
    if (!message.empty()) html += "<p class=\"message\">" + Escape(message) + "</p>";
    html +=
        "<form method=\"post\" action=\"/login\"><label>Dashboard token <input type=\"password\" name=\"token\" "
        "autocomplete=\"current-password\" required autofocus></label> <button type=\"submit\">Log in</button>"
        "</form></main></body></html>";
    return html;
}

// The way back carries no parameters, so ParseView falls back to the defaults of View, a period of
// "30" with no filters.
std::string RenderProblem(const std::string& problem) {
    return Head("Tallybook · cannot show this") + "<main><h1>Tallybook counts</h1><p class=\"message\">" +
           Escape(problem) + "</p><p><a href=\"/\">Back to the last 30 days</a></p></main></body></html>";
}

}  // namespace collector
