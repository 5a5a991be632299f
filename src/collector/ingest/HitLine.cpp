#include "collector/ingest/HitLine.h"

#include <algorithm>
#include <vector>

namespace collector {

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }
bool UpperHex(char c) { return Digit(c) || (c >= 'A' && c <= 'F'); }

int Number(std::string_view text, std::size_t at, std::size_t length) {
    int n = 0;
    for (std::size_t i = at; i < at + length; ++i) n = n * 10 + (text[i] - '0');
    return n;
}

}  // namespace

bool IsHitTime(std::string_view t) {
    if (t.size() != 19) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char expected = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
        if (expected == '0' ? !Digit(t[i]) : t[i] != expected) return false;
    }
    const int year = Number(t, 0, 4), month = Number(t, 5, 2), day = Number(t, 8, 2);
    const int hour = Number(t, 11, 2), minute = Number(t, 14, 2), second = Number(t, 17, 2);
    if (year < 1970 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool IsMacText(std::string_view t) {
    if (t.size() != 17) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (i % 3 == 2 ? t[i] != '-' : !UpperHex(t[i])) return false;
    }
    return true;
}

SplitLine SplitHitLine(std::string_view line) {
    // The segments between separators; a value holding '$' spans several of them.
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    for (;;) {
        const auto dollar = line.find('$', start);
        segments.push_back(
            line.substr(start, dollar == std::string_view::npos ? std::string_view::npos : dollar - start));
        if (dollar == std::string_view::npos) break;
        start = dollar + 1;
    }
    SplitLine result;
    const std::size_t n = segments.size();
    if (n < kHitFieldCount) return result;
    if (n == kHitFieldCount) {  // eight separators: one reading, whatever the values look like
        result.split = true;
        for (std::size_t i = 0; i < n; ++i) result.fields[i] = std::string(segments[i]);
        return result;
    }
    if (!IsHitTime(segments[0])) return result;

    // A reading puts `value` on segment v and `mac` on segment m (v >= 2, m >= v + 2, since
    // action_id and uuid take at least one segment each), and spreads the last four values over
    // the t = n - m - 1 segments after the MAC; with t > 4 those can be cut in more than one way.
    // action_id and uuid may hold '$', so every (v, m) that fits is a reading of its own.
    // Only segments that can hold the MAC address are tried for it; every pair found is a
    // reading, so the search ends at the second one and stays linear in the segments.
    std::vector<std::size_t> macs;
    for (std::size_t m = 4; m + 4 < n; ++m)
        if (segments[m].empty() || IsMacText(segments[m])) macs.push_back(m);
    std::size_t readings = 0, value = 0, mac = 0;
    for (std::size_t v = 2; v + 2 < n && readings < 2; ++v) {
        if (segments[v] != "1") continue;
        for (auto m = std::lower_bound(macs.begin(), macs.end(), v + 2); m != macs.end() && readings < 2; ++m) {
            readings += n - *m - 1 == 4 ? 1 : 2;
            value = v;
            mac = *m;
        }
    }
    if (readings != 1) return result;

    auto join = [&](std::size_t from, std::size_t to) {  // segments [from, to) with their '$'
        const char* begin = segments[from].data();
        const char* end = segments[to - 1].data() + segments[to - 1].size();
        return std::string(begin, end);
    };
    result.split = true;
    result.fields[kCreateTime] = std::string(segments[0]);
    result.fields[kActionId] = join(1, value);
    result.fields[kValue] = std::string(segments[value]);
    result.fields[kUuid] = join(value + 1, mac);
    result.fields[kMac] = std::string(segments[mac]);
    for (std::size_t i = 0; i < 4; ++i) result.fields[kVersion + i] = std::string(segments[mac + 1 + i]);
    return result;
}

}  // namespace collector
