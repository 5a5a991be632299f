// The dashboard's pages as HTML: the counts page for one view (its charts, its tables, the
// period picker and the filters) and the login page. The numbers come from the store's day
// counts (LoadPage, which throws StoreError like the store); every value from a client is
// escaped for the page and URL-encoded in links.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "collector/dashboard/View.h"
#include "collector/store/Store.h"

namespace collector {

// The keys the tables count by, in the order the page shows them.
inline const std::vector<CountKey> kTableKeys{CountKey::Action, CountKey::Product, CountKey::Version,
                                              CountKey::Channel};
// Rows a table shows (the most hits first), and so its CSV holds.
inline constexpr std::size_t kTableRows = 100;

struct PageData {
    std::vector<std::string> days;
    std::vector<ReportRow> perDay;                      // by day
    std::vector<ReportRow> perDaySplit;                 // by day and the view's split key (when it splits)
    std::vector<ReportRow> perDayVersion;               // by day and version
    std::map<CountKey, std::vector<ReportRow>> tables;  // most hits first, at most kTableRows
    std::map<CountKey, std::size_t> tableTotals;        // rows before the cut
};

// Reads what the page for `view` shows: a handful of reports over the day counts.
PageData LoadPage(Store& store, const View& view);

// The rows of one table (or, for CountKey::Day, the days) as the page shows them.
std::vector<ReportRow> TableRows(Store& store, const View& view, CountKey key);

std::string RenderPage(const View& view, const PageData& data, const std::string& timeZone);
// `message`: a line shown above the form (escaped), empty for none.
std::string RenderLogin(const std::string& message);
// A short page for a view that cannot be shown (its reason escaped), with a way back.
std::string RenderProblem(const std::string& problem);

}  // namespace collector
