/*
 * Turns counts per day into one HTML figure with an inline SVG and, where needed, a legend.
 * DrawChart first finds the highest value to show (the highest day total for bars, the highest
 * single value for lines), rounds it up to a whole number of tick steps and scales both axes from
 * there. Grid and labels are appended before the series, so the series are painted over them.
 * Nothing is kept between calls, and a series shorter than the list of days counts as 0 on the
 * days it lacks.
 */
#include "collector/dashboard/Chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "collector/dashboard/Html.h"

namespace collector {

namespace {

constexpr double kWidth = 760, kHeight = 300;
constexpr double kLeft = 64, kRight = 744, kTop = 16, kBottom = 244;

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The step between ticks: 1, 2 or 5 times a power of ten, giving about four steps up to `top`.
std::int64_t TickStep(std::int64_t top) {
    // Up to 4 the step stays 1, as counts are whole numbers. For a top of 950, raw is 237.5 and
    // magnitude 100; 100 and 200 fall short, so the step is 500. A step of at least a quarter of
    // `top` means at most four steps on the axis.
    if (top <= 4) return 1;
    const double raw = static_cast<double>(top) / 4;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0, 10.0})
        if (factor * magnitude >= raw) return static_cast<std::int64_t>(factor * magnitude);
    return static_cast<std::int64_t>(10 * magnitude);
}

}  // namespace

std::string ShortCount(std::int64_t value) {
    char text[32];
    // Whole millions lose their decimal (2M, but 1.5M). From 10000 on thousands are rounded, so
    // 12345 reads 12k, while 9999 is written in full.
    if (value >= 1000000)
        std::snprintf(text, sizeof text, value % 1000000 == 0 ? "%.0fM" : "%.1fM", static_cast<double>(value) / 1e6);
    else if (value >= 10000)
        std::snprintf(text, sizeof text, "%.0fk", static_cast<double>(value) / 1e3);
    else
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return text;
}

std::string DrawChart(const ChartLayout& layout, const std::vector<std::string>& days,
                      const std::vector<Series>& series) {
    // With no days there is still one empty band, which keeps the division for `band` from having
    // a zero divisor.
    const std::size_t n = std::max<std::size_t>(days.size(), 1);
    const bool stacked = !layout.lines;
    std::int64_t highest = 0;
    for (std::size_t d = 0; d < days.size(); ++d) {
        std::int64_t sum = 0;
        for (const Series& s : series) {
            const std::int64_t v = d < s.values.size() ? s.values[d] : 0;
            sum += v;
            highest = std::max(highest, v);
        }
        if (stacked) highest = std::max(highest, sum);
    }
    const std::int64_t step = TickStep(highest);
    // Rounds up to a full step: a highest value of 37 has step 10 and gives (37 + 9) / 10 * 10 =
    // 40. When all values are 0 this is 1, so y() does not divide by zero.
    const std::int64_t top = std::max<std::int64_t>(step, (highest + step - 1) / step * step);
    const double band = (kRight - kLeft) / static_cast<double>(n);
    auto y = [&](std::int64_t value) {
        // SVG's y grows downwards, so 0 lies at kBottom and `top` at kTop: 10 of 40 gives 244 -
        // 228 * 0.25 = 187.
        return kBottom - (kBottom - kTop) * static_cast<double>(value) / static_cast<double>(top);
    };
    auto x = [&](std::size_t d) { return kLeft + band * (static_cast<double>(d) + 0.5); };

    const std::string title = Escape(layout.title);
    std::string svg = "<figure class=\"chart\" id=\"" + layout.id + "\"><figcaption>" + title + "</figcaption>";
    svg += "<svg viewBox=\"0 0 " + Number(kWidth) + " " + Number(kHeight) + "\" role=\"img\" aria-labelledby=\"" +
           layout.id + "-t\"><title id=\"" + layout.id + "-t\">" + title + "</title>";

    // Axes, grid and their labels.
    svg += "<g class=\"axis\">";
    for (std::int64_t tick = 0; tick <= top; tick += step) {
        const std::string ty = Number(y(tick));
        svg += "<line class=\"grid\" x1=\"" + Number(kLeft) + "\" x2=\"" + Number(kRight) + "\" y1=\"" + ty +
               "\" y2=\"" + ty + "\"/>";
        svg += "<text x=\"" + Number(kLeft - 6) + "\" y=\"" + Number(y(tick) + 4) + "\" text-anchor=\"end\">" +
               ShortCount(tick) + "</text>";
    }
    svg += "<line x1=\"" + Number(kLeft) + "\" x2=\"" + Number(kRight) + "\" y1=\"" + Number(kBottom) + "\" y2=\"" +
           Number(kBottom) + "\"/>";
    // At most eight days are labelled: 30 days give (30 + 7) / 8 = 4, a label on every fourth day.
    const std::size_t every = std::max<std::size_t>(1, (days.size() + 7) / 8);
    for (std::size_t d = 0; d < days.size(); d += every) {
        // Cuts a YYYY-MM-DD day to MM-DD; a day text shorter than five characters would make
        // substr throw.
        svg += "<text x=\"" + Number(x(d)) + "\" y=\"" + Number(kBottom + 16) + "\" text-anchor=\"middle\">" +
               Escape(days[d].substr(5)) + "</text>";
    }
    svg += "<text class=\"label\" x=\"" + Number((kLeft + kRight) / 2) + "\" y=\"" + Number(kHeight - 12) +
           "\" text-anchor=\"middle\">" + Escape(layout.dayLabel) + "</text>";
    svg += "<text class=\"label\" transform=\"translate(14 " + Number((kTop + kBottom) / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">" + Escape(layout.valueLabel) + "</text>";
    svg += "</g>";

    // Ends the attributes and closes the opening tag before the tooltip, so the caller writes only
    // the start of the element and its end tag.
    auto point = [&](const Series& s, std::size_t d, std::int64_t v) {
        return " data-day=\"" + Escape(days[d]) + "\" data-series=\"" + Escape(s.name) + "\" data-value=\"" +
               std::to_string(v) + "\"><title>" + Escape(days[d]) + (s.name.empty() ? "" : " · " + Escape(s.name)) +
               ": " + std::to_string(v) + " " + Escape(layout.valueLabel) + "</title>";
    };
    std::vector<std::int64_t> base(days.size(), 0);
    for (std::size_t i = 0; i < series.size(); ++i) {
        const Series& s = series[i];
        const std::string cls = std::string("s") + std::to_string(i % kMaxSeries);
        svg += "<g class=\"series " + cls + "\">";
        if (stacked) {
            const double width = std::max(1.0, band * 0.8);
            for (std::size_t d = 0; d < days.size(); ++d) {
                const std::int64_t v = d < s.values.size() ? s.values[d] : 0;
                // Without this the minimum height below would draw a sliver for a day without
                // hits.
                if (v == 0) continue;
                // With a top of 40, a base of 10 and v = 30, the bar runs from y(40) = 16 down to
                // y(10) = 187. The base grows only after both ends are computed, and the next
                // series starts there.
                const double y0 = y(base[d] + v), y1 = y(base[d]);
                base[d] += v;
                svg += "<rect x=\"" + Number(x(d) - width / 2) + "\" y=\"" + Number(y0) + "\" width=\"" +
                       Number(width) + "\" height=\"" + Number(std::max(0.5, y1 - y0)) + "\"" + point(s, d, v) +
                       "</rect>";
            }
        } else {
            std::string points;
            for (std::size_t d = 0; d < days.size(); ++d)
                points += Number(x(d)) + "," + Number(y(d < s.values.size() ? s.values[d] : 0)) + " ";
            svg += "<polyline points=\"" + points + "\"/>";
            for (std::size_t d = 0; d < days.size(); ++d) {
                const std::int64_t v = d < s.values.size() ? s.values[d] : 0;
                svg += "<circle r=\"2.5\" cx=\"" + Number(x(d)) + "\" cy=\"" + Number(y(v)) + "\"" + point(s, d, v) +
                       "</circle>";
            }
        }
        svg += "</g>";
    }
    svg += "</svg>";
    // A single series without a name gets no legend, as its entry would be blank.
    if (series.size() > 1 || (series.size() == 1 && !series[0].name.empty())) {
        svg += "<ul class=\"legend\">";
        for (std::size_t i = 0; i < series.size(); ++i)
            svg += "<li><span class=\"swatch s" + std::to_string(i % kMaxSeries) + "\"></span>" +
                   Escape(series[i].name) + "</li>";
        svg += "</ul>";
    }
    return svg + "</figure>";
}

}  // namespace collector
