/*
 * Translates between a query string's parameters and a View, in both directions. ParseView checks
 * the choices and works out the first and last day, so later code can rely on valid days;
 * ViewQuery writes a view back as a query that ParseView accepts. Days travel as YYYY-MM-DD text
 * and become calendar day counts just for arithmetic.
 */
#include "collector/dashboard/View.h"

#include <chrono>
#include <cstdio>

#include "collector/dashboard/Html.h"
#include "collector/report/ReportFormat.h"

namespace collector {

namespace {

namespace chrono = std::chrono;

constexpr int kLongestRange = 731;  // days a page may cover
const std::vector<CountKey> kFilterKeys{CountKey::Product, CountKey::Version, CountKey::Channel, CountKey::Action};

// Cuts at fixed positions and checks nothing, so `day` must already be a valid YYYY-MM-DD;
// ParseView runs IsDay on days from the URL first.
chrono::sys_days ToDays(const std::string& day) {
    const int y = std::stoi(day.substr(0, 4));
    const unsigned m = static_cast<unsigned>(std::stoi(day.substr(5, 2)));
    const unsigned d = static_cast<unsigned>(std::stoi(day.substr(8, 2)));
    return chrono::sys_days(chrono::year{y} / chrono::month{m} / chrono::day{d});
}

// Zero padding keeps the width fixed, so comparing two such strings as text also compares them as
// dates.
std::string FromDays(chrono::sys_days days) {
    const chrono::year_month_day ymd(days);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return text;
}

}  // namespace

// Indexes by the enum's number, so kCountKeyNames has to list its names in the order of CountKey.
const char* KeyName(CountKey key) { return kCountKeyNames[static_cast<std::size_t>(key)]; }

// Goes through a day count, so month ends and leap years come out right: "2024-02-28" plus 2 is
// "2024-03-01".
std::string AddDays(const std::string& day, int delta) { return FromDays(ToDays(day) + chrono::days(delta)); }

// Gives an empty list when `from` lies after `to`.
std::vector<std::string> DaysBetween(const std::string& from, const std::string& to) {
    std::vector<std::string> out;
    for (auto d = ToDays(from); d <= ToDays(to); d += chrono::days(1)) out.push_back(FromDays(d));
    return out;
}

std::optional<View> ParseView(const std::map<std::string, std::string>& params, const std::string& today,
                              std::string& error) {
    View view;
    auto param = [&](const char* name) {
        const auto found = params.find(name);
        return found == params.end() ? std::string() : found->second;
    };
    if (!param("period").empty()) view.period = param("period");
    if (view.period == "7" || view.period == "30" || view.period == "90") {
        view.to = today;
        // Today counts as one of the days, hence the 1: for "7" the shift is -6, so 2024-05-10
        // starts at 2024-05-04.
        view.from = AddDays(today, 1 - std::stoi(view.period));
    } else if (view.period == "month") {
        view.month = param("month").empty() ? today.substr(0, 7) : param("month");
        if (view.month.size() != 7 || !IsDay(view.month + "-01")) {
            error = "month takes YYYY-MM";
            return std::nullopt;
        }
        view.from = view.month + "-01";
        const chrono::year_month_day first(ToDays(view.from));
        // Resolves to the real end of the month, 2024-02-29 for "2024-02"; for the current month
        // that can lie after today.
        view.to = FromDays(chrono::sys_days(first.year() / first.month() / chrono::last));
    } else if (view.period == "range") {
        view.from = param("from");
        view.to = param("to");
        if (!IsDay(view.from) || !IsDay(view.to)) {
            error = "from and to take a day as YYYY-MM-DD";
            return std::nullopt;
        }
        if (view.from > view.to) {
            error = "from comes after to";
            return std::nullopt;
        }
        // The difference is one less than the days covered, hence >=: 2023-01-01 to 2024-12-31
        // differs by 730, covers 731 days and passes.
        if ((ToDays(view.to) - ToDays(view.from)).count() >= kLongestRange) {
            error = "a range covers at most " + std::to_string(kLongestRange) + " days";
            return std::nullopt;
        }
    } else {
        error = "period takes 7, 30, 90, month or range";
        return std::nullopt;
    }
    for (CountKey key : kFilterKeys) {
        const auto found = params.find(KeyName(key));
        // The picker sends an empty value for "all", so empty means no filter.
        if (found != params.end() && !found->second.empty()) view.filters[key] = found->second;
    }
    view.split = param("split");
    if (view.split != "" && view.split != "product" && view.split != "action") {
        error = "split takes product or action";
        return std::nullopt;
    }
    if (!param("layout").empty()) view.layout = param("layout");
    if (view.layout != "stack" && view.layout != "lines") {
        error = "layout takes stack or lines";
        return std::nullopt;
    }
    return view;
}

// Writes month, from and to just for the periods that use them, and leaves out the default layout.
// For period 30 with product x, changing version to 2 gives "period=30&product=x&version=2", and
// changing product to "" gives "period=30".
std::string ViewQuery(const View& view, const std::map<std::string, std::string>& changes) {
    std::vector<std::pair<std::string, std::string>> values{{"period", view.period}};
    if (view.period == "month") values.emplace_back("month", view.month);
    if (view.period == "range") {
        values.emplace_back("from", view.from);
        values.emplace_back("to", view.to);
    }
    for (const auto& [key, value] : view.filters) values.emplace_back(KeyName(key), value);
    if (!view.split.empty()) values.emplace_back("split", view.split);
    if (view.layout != "stack") values.emplace_back("layout", view.layout);
    for (const auto& [name, value] : changes) {
        bool replaced = false;
        for (auto& entry : values)
            if (entry.first == name) entry.second = value, replaced = true;
        if (!replaced) values.emplace_back(name, value);
    }
    std::string out;
    for (const auto& [name, value] : values) {
        if (value.empty()) continue;
        if (!out.empty()) out += '&';
        out += UrlEncode(name) + '=' + UrlEncode(value);
    }
    return out;
}

}  // namespace collector
