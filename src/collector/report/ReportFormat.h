// A report's rows as a person or a program reads them: an aligned table, CSV (RFC 4180), or a
// JSON array of objects holding the keys asked for plus "hits" and "machines". Values that came
// from clients are written as data: control characters never reach a terminal raw, CSV fields
// are quoted, JSON strings escaped.
#pragma once

#include <string>
#include <vector>

#include "collector/store/Store.h"

namespace collector {

enum class ReportFormat { Table, Csv, Json };

std::string FormatReport(const std::vector<CountKey>& by, const std::vector<ReportRow>& rows, ReportFormat format);

// Parses "day,product,..." into keys; false for an unknown or repeated key.
bool ParseCountKeys(const std::string& text, std::vector<CountKey>& keys);
// True for "YYYY-MM-DD" naming a real day.
bool IsDay(const std::string& text);

}  // namespace collector
