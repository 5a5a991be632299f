// What a dashboard page shows, as chosen in its URL: the period (the last 7, 30 or 90 days, a
// month, or a range of days), the filters by product, version, channel and action, and how the
// hits chart is drawn. Every choice lives in the query string so that a view can be bookmarked.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "collector/store/Store.h"

namespace collector {

struct View {
    std::string period = "30";  // "7", "30", "90", "month" or "range"
    std::string month;          // YYYY-MM, for "month"
    std::string from, to;       // the days shown, inclusive (given for "range", worked out otherwise)
    std::map<CountKey, std::string> filters;
    std::string split;             // "" (all hits), "product" or "action"
    std::string layout = "stack";  // "stack" (bars on top of each other) or "lines"
};

// The view named by the query-string values `params`, with `today` (YYYY-MM-DD, the configured
// zone's) as the end of the last-N-days periods. On a value that is not one of the choices
// answers nothing and sets `error` to a line saying which.
std::optional<View> ParseView(const std::map<std::string, std::string>& params, const std::string& today,
                              std::string& error);

// The query string ("period=30&product=x") of `view`, with `changes` applied: a name mapped to an
// empty value is dropped, any other replaces or adds its value. Values are URL-encoded.
std::string ViewQuery(const View& view, const std::map<std::string, std::string>& changes = {});

// The days from `from` to `to` inclusive, and `day` moved by `delta` days.
std::vector<std::string> DaysBetween(const std::string& from, const std::string& to);
std::string AddDays(const std::string& day, int delta);

// The parameter name of a filter key ("product", ...).
const char* KeyName(CountKey key);

}  // namespace collector
