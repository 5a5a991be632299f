// Charts drawn on the server as SVG, so that they show without script: values per day as bars
// (one series, or several stacked) or as lines, with a title, labelled axes and a legend. Series
// names came from clients and are escaped. Colours come from the stylesheet's classes s0..s7.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace collector {

struct Series {
    std::string name;
    std::vector<std::int64_t> values;  // one per day of the chart
};

struct ChartLayout {
    std::string id;          // the element id (letters and digits)
    std::string title;       // shown above the chart and as the SVG's title
    std::string valueLabel;  // the vertical axis' label ("hits", "machines")
    std::string dayLabel;    // the horizontal axis' label ("day (Europe/Berlin)")
    bool lines = false;      // lines instead of bars (stacked when there are several series)
};

// A <figure> holding the chart and its legend. Each point carries data-day, data-series and
// data-value attributes and a tooltip.
std::string DrawChart(const ChartLayout& layout, const std::vector<std::string>& days,
                      const std::vector<Series>& series);

// The largest number of series a chart tells apart; the rest are drawn as one, "(others)".
inline constexpr std::size_t kMaxSeries = 8;

// A count as a person reads it on an axis: 950, 12k, 1.5M.
std::string ShortCount(std::int64_t value);

}  // namespace collector
