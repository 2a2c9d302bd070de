// Inline SVG charts of the report page, drawn here so that the page shows them without its
// script and prints them as they are. Labels are UTF-8 (see Markup.h) and escaped here.
#pragma once

#include <string>
#include <vector>

namespace report::chart {

struct Series {
    std::string name;
    const char* color;
    std::vector<double> values;  // one per label
};

// Vertical bars, one group per label; a legend when there is more than one series.
std::string columns(const std::vector<std::string>& labels, const std::vector<Series>& series,
                    const std::string& unit);

// One horizontal bar per row, with optional marks (warning and limit) on the same scale.
struct BarRow {
    std::string label;   // UTF-8
    double value = 0;
    double warning = 0;  // 0: no mark
    double limit = 0;    // 0: no mark
    std::string tooltip; // UTF-8
};
// width: of the drawing in its own units (560 fits half a page, 1100 the whole width).
std::string bars(const std::vector<BarRow>& rows, const std::string& unit, bool marks, double width = 560);

// "1.2k", "3.4M": axis labels that stay short.
std::string compact(double value);
// "30,720": a whole number with thousands separators, for people to read.
std::string grouped(double value);

}  // namespace report::chart
