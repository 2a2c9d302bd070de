/*
 * Turns figures into strings of markup: SVG drawings of columns and bars, and HTML tables of the
 * same figures. Both drawings go the same way: find the largest value, fix the scale from it,
 * widen the margins by the estimated widths of the texts, then append shapes and texts to one
 * string. The tables turn numbers into text with valueText and hand plain strings on to be escaped
 * in one place. Nothing is kept between calls, so a result depends on the arguments alone.
 */
#include "report/Charts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/Markup.h"

namespace report::chart {
namespace {

// HTML escaping of text that is UTF-8 already.
std::string esc(const std::string& utf8) { return htmlEscape(utf8); }

// Positions are worked out in full doubles and rounded to one decimal just here, so rounding
// errors do not add up from bar to bar.
std::string num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    return b;
}

// An axis of at most five steps of 1, 2 or 5 times a power of ten that reaches max; a step
// of whole things is never below 1.
struct Axis {
    double step;
    int ticks;
};
// The search starts at the power of ten at or below max / 5 and tries 1, 2 and 5 times it, then
// ten times as much, until five steps or fewer reach max. For 730 the power is 100: steps of 100
// would need 8, steps of 200 need 4, so the axis is {200, 4} and ends at 800.
Axis axisFor(double max, Unit unit) {
    // Without a positive value there is still one step of 1: columns divides by the ticks and by
    // the axis top, and the logarithm below needs a number above 0.
    if (max <= 0) return {1, 1};
    double power = std::pow(10.0, std::floor(std::log10(max / 5)));
    // A count of 3 gives a power of 0.1, raised here to 1, so the ticks are 0, 1, 2 and 3.
    if (unit == Unit::Count && power < 1) power = 1;
    for (;; power *= 10)
        for (double f : {1.0, 2.0, 5.0})
            if (std::ceil(max / (f * power)) <= 5) return {f * power, static_cast<int>(std::ceil(max / (f * power)))};
}
// Axis steps of a size in binary units: 1, 2 or 5 times a power of 1024 KiB times a power of ten.
Axis sizeAxis(double max) {
    if (max <= 0) return {1, 1};
    // Dividing by 1024 until fewer than 5120 are left picks the unit. 6000 KiB becomes 5.86 MiB,
    // axisFor answers three steps of 2, and scaling back gives ticks at 0, 2, 4 and 6 MiB.
    double unit = 1;
    while (max / unit >= 1024 * 5) unit *= 1024;
    const Axis a = axisFor(max / unit, Unit::Percent);
    return {a.step * unit, a.ticks};
}

// How wide a text is set at `px` by a wide sans-serif (DejaVu Sans, the widest of the usual
// fallbacks), in the drawing's units: margins are made from it so that no label runs past the
// drawing, which clips it ("25.0 MiB" showing as "5.0 MiB").
double textWidth(const std::string& utf8, double px) {
    // Widths are summed in ems and scaled by px at the end: "25" at 11 is 1.28 em, about 14.1
    // units.
    double em = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // Bytes of the form 10xxxxxx continue a character whose first byte was counted already;
        // without this skip a two-byte letter would count twice.
        if ((c & 0xC0) == 0x80) continue;
        if (c >= 0xE2 && i + 2 < utf8.size()) {
            // From U+2000 on: the dash and the signs of the page's own labels, else as wide as CJK.
            const unsigned point = (c & 0x0Fu) << 12 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6 |
                                   (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
            em += point == 0x2013 ? 0.5 : point == 0x2264 || point == 0x2265 ? 0.84 : 1.0;
        } else if (c >= 0x80) em += c >= 0xE2 ? 1.0 : 0.85;
        else if (c >= '0' && c <= '9') em += 0.64;
        else if (c == ' ' || c == '.' || c == ',' || c == ':' || c == ';' || c == '\'' || c == '|') em += 0.34;
        else if (c == 'i' || c == 'l' || c == 'j' || c == 'I') em += 0.3;
        else if (c == 'f' || c == 't' || c == 'r' || c == '-' || c == '(' || c == ')' || c == '/') em += 0.42;
        else if (c == 'm' || c == 'w' || c == 'M' || c == 'W' || c == '%' || c == '@') em += 1.0;
        else if (c >= 'A' && c <= 'Z') em += 0.78;
        else em += 0.64;
    }
    return em * px;
}

// Percent ticks go through compact and not valueText, so a tick reads "20%" where a value reads
// "20.0%".
std::string axisLabel(double v, Unit unit) {
    if (unit == Unit::KiB) return binarySize(v);
    if (unit == Unit::Percent) return compact(v) + "%";
    return compact(v);
}

// The first cell of a row is its header, in a bdi element so that a right-to-left label does not
// reorder the figures beside it. Cells go through visibleFormatCharacters before they are escaped;
// headings are just escaped.
std::string table(const std::vector<std::string>& headings, const std::vector<std::vector<std::string>>& rows) {
    std::string out = "<div class=\"scroll\"><table class=\"figures\"><thead><tr>";
    for (std::size_t i = 0; i < headings.size(); ++i)
        out += std::string("<th scope=\"col\"") + (i ? " class=\"n\"" : "") + ">" + esc(headings[i]) + "</th>";
    out += "</tr></thead><tbody>";
    for (const auto& row : rows) {
        out += "<tr>";
        for (std::size_t i = 0; i < row.size(); ++i)
            out += std::string(i ? "<td class=\"n\">" : "<th scope=\"row\"><bdi>") + esc(visibleFormatCharacters(row[i])) +
                   (i ? "</td>" : "</bdi></th>");
        out += "</tr>";
    }
    return out + "</tbody></table></div>";
}

}  // namespace

// Suffixes begin at 10000, so 1200 stays "1200" while 12345 becomes "12.3k" and 2500000 becomes
// "2.5M".
std::string compact(double v) {
    char b[32];
    const double a = std::fabs(v);
    if (a >= 1e9) std::snprintf(b, sizeof b, "%.3gG", v / 1e9);
    else if (a >= 1e6) std::snprintf(b, sizeof b, "%.3gM", v / 1e6);
    else if (a >= 1e4) std::snprintf(b, sizeof b, "%.3gk", v / 1e3);
    else std::snprintf(b, sizeof b, "%.4g", v);
    return b;
}

// Rounds to a whole number, then puts a comma wherever the digits still to come are a multiple of
// three. For "30720" that is at index 2, with three digits left, giving "30,720". A minus sign is
// copied first, so no comma can follow it directly.
std::string grouped(double value) {
    char b[64];
    std::snprintf(b, sizeof b, "%.0f", value);
    std::string digits = b, out;
    std::size_t start = digits[0] == '-' ? 1 : 0;
    out = digits.substr(0, start);
    for (std::size_t i = start; i < digits.size(); ++i) {
        if (i > start && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Divides by 1024 up to four times; stopping at PiB keeps the index inside the list of units, so
// larger sizes stay in PiB.
std::string binarySize(double kib) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    double v = kib;
    int u = 0;
    while (std::fabs(v) >= 1024 && u < 4) v /= 1024, ++u;
    char b[64];
    // Fewer decimals as the number grows, and none for KiB: 1536 KiB gives "1.50 MiB", 25600 gives
    // "25.0 MiB" and 512 gives "512 KiB".
    if (u == 0 || std::fabs(v) >= 100) std::snprintf(b, sizeof b, "%.0f %s", v, units[u]);
    else if (std::fabs(v) >= 10) std::snprintf(b, sizeof b, "%.1f %s", v, units[u]);
    else std::snprintf(b, sizeof b, "%.2f %s", v, units[u]);
    return b;
}

std::string valueText(double value, Unit unit) {
    if (unit == Unit::KiB) return binarySize(value);
    if (unit == Unit::Percent) {
        char b[32];
        std::snprintf(b, sizeof b, "%.1f%%", value);
        return b;
    }
    return grouped(value);
}

std::string columnsTable(const std::string& first, const std::vector<std::string>& labels,
                         const std::vector<Series>& series, Unit unit) {
    std::vector<std::string> headings = {first};
    for (const Series& s : series) headings.push_back(s.name);
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        rows.push_back({labels[i]});
        // A series shorter than the labels reads as 0 for the rest, as it does in the drawing;
        // values beyond the last label get no row.
        for (const Series& s : series) rows.back().push_back(valueText(i < s.values.size() ? s.values[i] : 0, unit));
    }
    return table(headings, rows);
}

std::string barsTable(const std::string& first, const std::vector<BarRow>& rows, Unit unit, bool marks) {
    std::vector<std::string> headings = {first, unit == Unit::Percent ? "of quota" : "value"};
    if (marks) headings.insert(headings.end(), {"warning", "limit"});
    std::vector<std::vector<std::string>> cells;
    for (const BarRow& r : rows) {
        cells.push_back({r.label, valueText(r.value, unit)});
        if (marks) {
            // A mark of 0 or less means there is none, the same test by which bars leaves the mark
            // out.
            cells.back().push_back(r.warning > 0 ? valueText(r.warning, unit) : "none");
            cells.back().push_back(r.limit > 0 ? valueText(r.limit, unit) : "none");
        }
    }
    return table(headings, cells);
}

std::string columns(const std::string& name, const std::vector<std::string>& labels, const std::vector<Series>& series,
                    Unit unit, double width) {
    const bool narrow = width < 500;
    const double height = narrow ? 250 : 230, top = series.size() > 1 ? 26 : 10, bottom = 44;
    double max = 0;
    for (const Series& s : series)
        for (double v : s.values) max = std::max(max, v);
    const Axis axis = unit == Unit::KiB ? sizeAxis(max) : axisFor(max, unit);
    // The top tick lies at or above the largest value and above 0, so bar heights can be divided
    // by it and stay inside the plot.
    const double yTop = axis.step * axis.ticks;
    // The axis labels end 6 units left of the plot; the first and last labels under the plot,
    // centred on their groups, may need more room than the plot's edges give.
    double left = 30, right = 8;
    for (int i = 0; i <= axis.ticks; ++i) left = std::max(left, textWidth(axisLabel(axis.step * i, unit), 11) + 9);
    auto shown = [&labels](std::size_t i) { return visibleFormatCharacters(shortened(labels[i], 10)); };
    // Every step-th label is written: the fewest left out that keep each two written ones apart.
    std::vector<double> widths;
    for (std::size_t i = 0; i < labels.size(); ++i) widths.push_back(textWidth(shown(i), 11));
    // Tries steps 1, 2, 3 and so on until half of both neighbouring labels plus 3 units fit into
    // the distance between them. Labels 50 wide on groups of 20 need 53: two groups give 40, three
    // give 60, so every third label is written. A step as large as the number of labels writes
    // just the first and ends the search.
    auto labelStep = [&](double plotW) {
        const double group = plotW / std::max<std::size_t>(1, labels.size());
        for (std::size_t step = 1;; ++step) {
            bool apart = true;
            for (std::size_t i = 0; apart && i + step < widths.size(); i += step)
                apart = (widths[i] + widths[i + step]) / 2 + 3 <= group * step;
            if (apart || step >= labels.size()) return step;
        }
    };
    // A wider margin narrows the plot, which changes the groups and perhaps the label step, so the
    // fit is tested again, up to three times. Empty labels skip this, since widths[0] would not
    // exist.
    for (int pass = 0; pass < 3 && !labels.empty(); ++pass) {
        const double plotW = width - left - right, group = plotW / labels.size();
        // The last written label need not be the last label: of 12 labels at a step of 5, those at
        // 0, 5 and 10 are written, and 10 is the one that may run over the right edge.
        const std::size_t step = labelStep(plotW), last = (labels.size() - 1) / step * step;
        const double overLeft = widths[0] / 2 + 2 - left - group / 2;
        const double overRight = left + group * last + group / 2 + widths[last] / 2 + 2 - width;
        if (overLeft <= 0 && overRight <= 0) break;
        left += std::max(0.0, overLeft);
        right += std::max(0.0, overRight);
    }
    const double plotW = width - left - right, plotH = height - top - bottom;
    std::string svg = "<svg class=\"chart " + std::string(narrow ? "n" : "w") + "\" viewBox=\"0 0 " + num(width) + " " +
                      num(height) + "\" role=\"img\" aria-label=\"" + esc(name) + "\" xmlns=\"http://www.w3.org/2000/svg\">";
    for (int i = 0; i <= axis.ticks; ++i) {
        const double y = top + plotH - plotH * i / axis.ticks;
        svg += "<line class=\"grid\" x1=\"" + num(left) + "\" x2=\"" + num(width - right) + "\" y1=\"" + num(y) +
               "\" y2=\"" + num(y) + "\"/>";
        svg += "<text class=\"axis\" x=\"" + num(left - 6) + "\" y=\"" + num(y + 4) + "\" text-anchor=\"end\">" +
               esc(axisLabel(axis.step * i, unit)) + "</text>";
    }
    if (labels.empty())
        svg += "<text class=\"empty\" x=\"" + num(width / 2) + "\" y=\"110\" text-anchor=\"middle\">no data</text>";
    const double group = labels.empty() ? 0 : plotW / labels.size();
    // The bars share 80% of a group, with 10% free on either side. Two series on groups of 50 get
    // 20 each, starting at 5 and 25; a bar is drawn one unit narrower to part it from the next.
    const double barW = std::max(1.0, group * 0.8 / std::max<std::size_t>(1, series.size()));
    const std::size_t step = labelStep(plotW);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const double x0 = left + group * i + group * 0.1;
        for (std::size_t s = 0; s < series.size(); ++s) {
            const double v = i < series[s].values.size() ? series[s].values[i] : 0;
            // Heights are shares of the axis top, not of the largest value, so that bars agree
            // with the grid lines.
            const double h = plotH * v / yTop;
            svg += "<rect x=\"" + num(x0 + barW * s) + "\" y=\"" + num(top + plotH - h) + "\" width=\"" +
                   num(std::max(0.5, barW - 1)) + "\" height=\"" + num(h) + "\" fill=\"" + series[s].color +
                   "\"><title>" + esc(visibleFormatCharacters(labels[i]) + " \xC2\xB7 " + series[s].name + ": " + valueText(v, unit)) +
                   "</title></rect>";
        }
        // Low enough to stay clear of the value axis's "0" beside the first label.
        if (i % step == 0)
            svg += "<text class=\"axis\" x=\"" + num(left + group * i + group / 2) + "\" y=\"" +
                   num(top + plotH + 18) + "\" text-anchor=\"middle\">" + "<tspan class=\"iso\">" + esc(shown(i)) + "</tspan>" + "</text>";
    }
    if (series.size() > 1) {
        double x = left;
        for (const Series& s : series) {
            svg += "<rect x=\"" + num(x) + "\" y=\"6\" width=\"12\" height=\"12\" fill=\"" + s.color + "\"/>";
            svg += "<text class=\"legend\" x=\"" + num(x + 16) + "\" y=\"16\">" + esc(s.name) + "</text>";
            // The next legend entry starts after 24 units plus 8 per byte of the name, an estimate
            // that gives names outside ASCII more room than they need.
            x += 24 + 8.0 * s.name.size();
        }
    }
    svg += "</svg>";
    return svg;
}

std::string bars(const std::string& name, const std::vector<BarRow>& rows, Unit unit, bool marks, double width) {
    const double rowH = 18, top = marks ? 26 : 6, labelW = width > 700 ? 300 : width < 500 ? 130 : 210;
    const double height = top + rowH * std::max<std::size_t>(1, rows.size()) + 6;
    double max = 0;
    // Warnings and limits count towards the scale even when marks is false, so the same rows get
    // the same bar lengths scale with or without them.
    for (const BarRow& r : rows) max = std::max({max, r.value, r.warning, r.limit});
    if (max <= 0) max = 1;
    // A value is written 5 units right of its bar (or of its marks), the longest bar reaching the
    // plot's right edge.
    auto value = [unit](const BarRow& r) { return unit == Unit::Count ? compact(r.value) : valueText(r.value, unit); };
    double right = width < 500 ? 62 : 70;
    for (const BarRow& r : rows) right = std::max(right, textWidth(value(r), 11) + 7);
    // A name is shortened until it fits left of the bars.
    auto label = [width, labelW](const std::string& text) {
        // Starts from a character count that suits the drawing's width; the loop below takes off
        // one at a time until the estimated width fits, and stops at one character.
        std::size_t most = width > 700 ? 44 : width < 500 ? 17 : 30;
        std::string shown = visibleFormatCharacters(shortened(text, most));
        while (most > 1 && textWidth(shown, 11.5) > labelW - 8) shown = visibleFormatCharacters(shortened(text, --most));
        return shown;
    };
    const double plotW = width - labelW - right;
    std::string svg = "<svg viewBox=\"0 0 " + num(width) + " " + num(height) +
                      "\" class=\"chart " + (width < 500 ? "n" : width < 1000 ? "w" : "w xl") + "\" role=\"img\" aria-label=\"" + esc(name) +
                      "\" xmlns=\"http://www.w3.org/2000/svg\">";
    if (rows.empty())
        svg += "<text class=\"empty\" x=\"" + num(width / 2) + "\" y=\"18\" text-anchor=\"middle\">no data</text>";
    if (marks) {
        const bool share = unit == Unit::Percent;
        const double shift = share ? 24 : 0;  // "of quota" is longer than "size"
        svg += "<rect x=\"" + num(labelW) + "\" y=\"6\" width=\"12\" height=\"12\" fill=\"#3b6ea8\"/>"
               "<text class=\"legend\" x=\"" + num(labelW + 16) + "\" y=\"16\">" + (share ? "of quota" : "size") + "</text>";
        svg += "<rect x=\"" + num(labelW + 60 + shift) + "\" y=\"5\" width=\"3\" height=\"14\" fill=\"#b26b00\"/>"
               "<text class=\"legend\" x=\"" + num(labelW + 68 + shift) + "\" y=\"16\">warning</text>"
               "<rect x=\"" + num(labelW + 130 + shift) + "\" y=\"5\" width=\"3\" height=\"14\" fill=\"#c0392b\"/>"
               "<text class=\"legend\" x=\"" + num(labelW + 138 + shift) + "\" y=\"16\">limit</text>";
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const BarRow& r = rows[i];
        const double y = top + rowH * i;
        const double w = plotW * r.value / max;
        // The limit goes before the warning, and both must be exceeded, not just reached. With a
        // warning at 80 and a limit at 90, a value of 95 takes the limit's colour, 85 the
        // warning's, and 80 the plain one.
        const bool over = marks && r.limit > 0 && r.value > r.limit;
        const bool warn = marks && !over && r.warning > 0 && r.value > r.warning;
        svg += "<g><title>" + esc(visibleFormatCharacters(r.tooltip)) + "</title>";
        svg += "<text class=\"label\" x=\"" + num(labelW - 6) + "\" y=\"" + num(y + 13) + "\" text-anchor=\"end\">" +
               "<tspan class=\"iso\">" + esc(label(r.label)) + "</tspan>" + "</text>";
        // A value of 0 still gets a sliver half a unit wide, so its row does not look empty.
        svg += "<rect x=\"" + num(labelW) + "\" y=\"" + num(y + 3) + "\" width=\"" + num(std::max(0.5, w)) +
               "\" height=\"" + num(rowH - 6) + "\" fill=\"" + (over ? "#c0392b" : warn ? "#b26b00" : "#3b6ea8") + "\"/>";
        if (marks && r.warning > 0)
            svg += "<rect x=\"" + num(labelW + plotW * r.warning / max - 1) + "\" y=\"" + num(y + 1) +
                   "\" width=\"2.5\" height=\"" + num(rowH - 2) + "\" fill=\"#6b4000\"/>";
        if (marks && r.limit > 0)
            svg += "<rect x=\"" + num(labelW + plotW * r.limit / max - 1) + "\" y=\"" + num(y + 1) +
                   "\" width=\"2.5\" height=\"" + num(rowH - 2) + "\" fill=\"#c0392b\"/>";
        // The text starts after whichever reaches furthest, the bar or a mark, so that a mark
        // never crosses the figure.
        svg += "<text class=\"value\" x=\"" + num(labelW + std::max(w, marks ? plotW * std::max(r.warning, r.limit) / max : 0) + 5) +
               "\" y=\"" + num(y + 13) + "\">" + esc(value(r)) + "</text></g>";
    }
    svg += "</svg>";
    return svg;
}

}  // namespace report::chart
