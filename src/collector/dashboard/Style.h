// The dashboard's stylesheet, served by the collector itself (the pages allow no inline style):
// a layout that fits a phone's width, light and dark colours, and the charts' series colours.
#pragma once

namespace collector {

extern const char* const kDashboardStyle;

}  // namespace collector
