// Inline SVG charts of the report page, drawn here so that the page shows them without its
// script and prints them as they are. Labels are UTF-8 (see Markup.h) and escaped here. Each
// chart has its name for screen readers, and its figures as a table beside it.
#pragma once

#include <string>
#include <vector>

namespace report::chart {

// What the values count: things (whole numbers), KiB (shown in binary units) or percent.
enum class Unit { Count, KiB, Percent };

struct Series {
    std::string name;
    const char* color;
    std::vector<double> values;  // one per label
};

// Vertical bars, one group per label; a legend when there is more than one series. width: of
// the drawing in its own units (560 for a desktop panel, 340 for a phone).
std::string columns(const std::string& name, const std::vector<std::string>& labels, const std::vector<Series>& series,
                    Unit unit, double width = 560);
std::string columnsTable(const std::string& first, const std::vector<std::string>& labels,
                         const std::vector<Series>& series, Unit unit);

// One horizontal bar per row, with optional marks (warning and limit) on the same scale.
struct BarRow {
    std::string label;   // UTF-8
    double value = 0;
    double warning = 0;  // 0: no mark
    double limit = 0;    // 0: no mark
    std::string tooltip; // UTF-8
};
// width: 1100 fits the whole width of a desktop page, 560 half of it, 340 a phone.
std::string bars(const std::string& name, const std::vector<BarRow>& rows, Unit unit, bool marks, double width = 560);
std::string barsTable(const std::string& first, const std::vector<BarRow>& rows, Unit unit, bool marks);

// "1.2k", "3.4M": axis labels that stay short.
std::string compact(double value);
// "30,720": a whole number with thousands separators, for people to read.
std::string grouped(double value);
// "512 KiB", "1.5 MiB", "2.04 GiB": a size given in KiB, in binary units.
std::string binarySize(double kib);
// A value as its unit shows it.
std::string valueText(double value, Unit unit);

}  // namespace report::chart
