// The console table, the column set of the mailbox table and the CSV files.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <set>
#include <sstream>
#include <string_view>

#include "report/Columns.h"
#include "report/Report.h"

namespace report {
namespace {

// NaN and infinity are treated like an absent value, so a cell of kind Num made here holds a
// finite number.
Cell number(const Number& n) {
    if (!n || !std::isfinite(*n)) return {};
    return Cell{Cell::Kind::Num, *n, {}};
}
// An item that is present but empty stays a Str cell with empty text, unlike an absent one, which
// gives a default Cell.
Cell text(const Text& t) {
    if (!t) return {};
    return Cell{Cell::Kind::Str, 0, *t};
}
Cell words(const std::string& t) { return Cell{Cell::Kind::Str, 0, t}; }
Cell time(const When& w) {
    if (!w) return {};
    return Cell{Cell::Kind::Str, 0, w->iso};
}
// An empty list becomes a Str cell with empty text, not a default Cell.
Cell list(const std::vector<std::string>& l) { return words(joined(l)); }
// "1" is yes, any other code no (the flags are "1" against "0", or "1" against "2").
Cell flag(const Text& t) {
    // An absent flag must not turn into "no", which would claim something the document does not
    // say.
    if (!t) return {};
    return words(*t == "1" ? "yes" : "no");
}

// Quotes a field if it holds a comma, a quote or a line break, and returns it unchanged otherwise.
// For example, 5" disk, old becomes "5"" disk, old".
std::string csvField(const std::string& value) {
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// Text a spreadsheet would read as a formula (or, behind TAB or CR, after trimming) gets a
// leading ', which spreadsheets take as "this is text" and do not evaluate.
std::string neutralText(const std::string& text) {
    // The first character alone decides: "-5" stored as text becomes "'-5", while "a=b" is left as
    // it is.
    if (text.empty() || std::string_view("=+-@\t\r").find(text[0]) == std::string_view::npos) return text;
    return "'" + text;
}

}  // namespace

// The apostrophe has to be added before quoting so that it lands inside the quotes: =A1,B1 is
// written as "'=A1,B1". The other way round, the first character would already be a quote and the
// formula would go unnoticed.
std::string csvText(const std::string& value, bool raw) { return csvField(raw ? value : neutralText(value)); }

namespace {

// Numbers bypass neutralText, so a numeric -5 is written as -5 in both modes and stays a number
// for the spreadsheet. A missing value and an empty text both end up as an empty field.
std::string csvCell(const Cell& c, bool raw) {
    switch (c.kind) {
        case Cell::Kind::Missing: return "";
        case Cell::Kind::Num: return plainNumber(c.number);
        case Cell::Kind::Str: return csvField(raw ? c.text : neutralText(c.text));
    }
    return "";
}

// Expects fields that are already quoted where they need it, because it just joins them with
// commas. The line is assembled first and handed to the stream in a single write.
void csvLine(std::ostream& out, const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ',';
        line += fields[i];
    }
    line += "\r\n";
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

// Shows a quota of 0 as "none". The test is made on the rounded text, and an absent quota keeps
// the "-" of formatNumber.
std::string quotaText(const Number& quota) {
    std::string q = formatNumber(quota);
    return q == "0" ? "none" : q;
}

}  // namespace

// Writes the shortest decimal digits that read back as the same double, without an exponent and
// regardless of the locale, so the decimal sign is a point and cannot clash with the comma between
// fields. 1536.5 gives "1536.5" and 1e21 gives a 1 followed by 21 zeros.
std::string plainNumber(double value) {
    if (!std::isfinite(value)) return "";
    // Fixed notation can be long: the largest double has 309 digits before the point, and the
    // tiniest ones need more than 320 characters after it.
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (result.ec != std::errc()) return "";
    std::string out(buffer, result.ptr);
    // Negative zero comes out of to_chars as "-0", which would look like a different value from 0.
    return out == "-0" ? "0" : out;
}

// An absent state and an empty one both show as "-"; a code not listed here is shown as stored, so
// it stays visible.
std::string outOfOfficeText(const Text& state) {
    const std::string s = state.value_or("");
    if (s == "1") return "on";
    if (s == "0") return "off";
    if (s == "2") return "not set";
    return s.empty() ? "-" : s;
}

std::string joined(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& entry : list) {
        // The separator depends on the text so far, not on the position: "a", "", "b" gives "a; ;
        // b", but an empty entry at the front leaves no trace.
        if (!out.empty()) out += "; ";
        out += entry;
    }
    return out;
}

// A code outside the four known ones is passed through unchanged; "?" stands for an absent or
// empty one.
std::string kindName(const Text& mfType) {
    const std::string t = mfType.value_or("");
    if (t == "0") return "person";
    if (t == "1") return "mail-in";
    if (t == "2") return "archive";
    if (t == "3") return "orphan";
    return t.empty() ? "?" : t;
}

// The order of the tests matters, because a size above the limit is usually above the warning as
// well. With a quota of 1000 and a warning of 900, a size of 1200 is "over limit" and 950 is
// "warning"; exactly 1000 is not over the limit yet and also gives "warning".
std::string quotaState(const Mailbox& m) {
    if (!m.sizeKB || !m.quotaKB || !m.warningKB) return "-";
    if (*m.quotaKB > 0 && *m.sizeKB > *m.quotaKB) return "over limit";
    if (*m.warningKB > 0 && *m.sizeKB > *m.warningKB) return "warning";
    // A threshold of 0 or less counts as not set. One threshold that is set is enough to get past
    // this line: quota 0, warning 900 and size 500 give "below warning".
    if (*m.quotaKB <= 0 && *m.warningKB <= 0) return "no quota";
    return "below warning";
}

Number quotaPercent(const Mailbox& m) {
    // Written as a negated comparison so that a NaN quota is turned away together with 0 and
    // negative ones, before the division.
    if (!m.sizeKB || !m.quotaKB || !(*m.quotaKB > 0)) return std::nullopt;
    // Not capped at 100: 1200 KB against a quota of 1000 KB gives 120.
    return *m.sizeKB * 100.0 / *m.quotaKB;
}

std::string formatNumber(const Number& value, int decimals) {
    if (!value) return "-";
    char buffer[400];
    // Rounds to the decimals asked for, so 1234.56 with one decimal becomes "1234.6". The size
    // argument makes snprintf cut the text short instead of running past the buffer.
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, *value);
    return buffer;
}

// Each entry holds a heading, a short key, a flag that is true for the columns built with
// number(), and a function that makes the cell from a mailbox. The order here is the column order
// of the mailbox CSV, so inserting or moving an entry shifts the columns for whoever reads that
// file. Kind, Quota state and Out of office check their inputs first, so that an unknown value
// becomes a default Cell and not the "?" or "-" of the text functions.
const std::vector<Column>& mailboxColumns() {
    // Built on the first call and shared afterwards, so callers may keep the reference.
    static const std::vector<Column> columns = {
        {"Path", "path", false, [](const Mailbox& m) { return text(m.path); }},
        {"Owner", "owner", false, [](const Mailbox& m) { return text(m.owner); }},
        {"Title", "title", false, [](const Mailbox& m) { return text(m.title); }},
        {"Kind", "kind", false, [](const Mailbox& m) { return m.type ? words(kindName(m.type)) : Cell{}; }},
        {"Orphan", "orphan", false, [](const Mailbox& m) { return flag(m.orphan); }},
        {"Server", "server", false, [](const Mailbox& m) { return text(m.server); }},
        {"Size KB", "size", true, [](const Mailbox& m) { return number(m.sizeKB); }},
        {"Quota KB", "quota", true, [](const Mailbox& m) { return number(m.quotaKB); }},
        {"Warning KB", "warn", true, [](const Mailbox& m) { return number(m.warningKB); }},
        {"% of quota", "quotapct", true, [](const Mailbox& m) { return number(quotaPercent(m)); }},
        {"File in use %", "usage", true, [](const Mailbox& m) { return number(m.usagePercent); }},
        {"Quota state", "qstate", false,
         [](const Mailbox& m) { return m.sizeKB && m.quotaKB && m.warningKB ? words(quotaState(m)) : Cell{}; }},
        {"DAOS KB", "daos", true, [](const Mailbox& m) { return number(m.daosKB); }},
        {"DAOS objects", "daosobj", true, [](const Mailbox& m) { return number(m.daosObjects); }},
        {"DAOS state", "daosstate", false, [](const Mailbox& m) { return text(m.daosState); }},
        {"Physical KB", "phys", true, [](const Mailbox& m) { return number(m.physicalKB); }},
        {"Free MB", "free", true, [](const Mailbox& m) { return number(m.freeMB); }},
        {"Documents", "docs", true, [](const Mailbox& m) { return number(m.documents); }},
        {"Accounted", "accounted", true, [](const Mailbox& m) { return number(m.accounted); }},
        {"Old documents", "old", true, [](const Mailbox& m) { return number(m.oldCount); }},
        {"Old KB", "oldkb", true, [](const Mailbox& m) { return number(m.oldKB); }},
        {"Old after months", "oldmonths", true, [](const Mailbox& m) { return number(m.oldMonths); }},
        {"Attachments KB", "att", true, [](const Mailbox& m) { return number(m.attachmentsKB); }},
        {"Encrypted", "enc", true, [](const Mailbox& m) { return number(m.encrypted); }},
        {"Hidden", "hidden", true, [](const Mailbox& m) { return number(m.hidden); }},
        {"Out of office", "ooo", false,
         [](const Mailbox& m) { return m.oooState && !m.oooState->empty() ? words(outOfOfficeText(m.oooState)) : Cell{}; }},
        {"Out from", "oooleave", false, [](const Mailbox& m) { return time(m.oooLeave); }},
        {"Back on", "oooreturn", false, [](const Mailbox& m) { return time(m.oooReturn); }},
        {"Archiving on", "arcloc", false, [](const Mailbox& m) { return text(m.archiveLocation); }},
        {"Archive last run", "arclast", false, [](const Mailbox& m) { return time(m.archLastRun); }},
        {"Archived", "archived", true, [](const Mailbox& m) { return number(m.docsArchived); }},
        {"Archive policies", "policies", false, [](const Mailbox& m) { return list(m.archivePolicyNames); }},
        {"Archive paths", "arcpaths", false, [](const Mailbox& m) { return list(m.archivePolicyPaths); }},
        {"Archive deleted", "arcdeleted", true, [](const Mailbox& m) { return number(m.docsDeleted); }},
        {"Archive reduced", "arcreduced", true, [](const Mailbox& m) { return number(m.docsReduced); }},
        {"Template", "template", false, [](const Mailbox& m) { return text(m.templateName); }},
        {"Owner differs", "ownercheck", false, [](const Mailbox& m) { return flag(m.ownerCheck); }},
        {"Full-text index", "ft", false, [](const Mailbox& m) { return flag(m.ftIndex); }},
        {"Full-text KB", "ftkb", true, [](const Mailbox& m) { return number(m.ftSizeKB); }},
        {"Replication", "repl", false, [](const Mailbox& m) { return flag(m.replication); }},
        {"Transaction log", "translog", false, [](const Mailbox& m) { return flag(m.transLog); }},
        {"Soft delete hours", "softdel", true, [](const Mailbox& m) { return number(m.softDeleteHours); }},
        {"Client", "client", false, [](const Mailbox& m) { return text(m.clientBuild); }},
        {"Client platform", "platform", false, [](const Mailbox& m) { return text(m.clientPlatform); }},
        {"Client machine", "machine", false, [](const Mailbox& m) { return text(m.clientMachine); }},
        {"Client date", "clientdate", false, [](const Mailbox& m) { return time(m.clientDate); }},
        {"Last access", "access", false, [](const Mailbox& m) { return time(m.lastAccessed); }},
        {"Devices", "devices", false, [](const Mailbox& m) { return list(m.devices); }},
        {"Last device sync", "sync", false, [](const Mailbox& m) { return time(m.lastDeviceSync); }},
        {"Replica ID", "repid", false, [](const Mailbox& m) { return text(m.repId); }},
        {"Surveyed", "surveyed", false, [](const Mailbox& m) { return time(m.surveyed); }},
    };
    return columns;
}

std::string tableText(const ServerReport& report) {
    if (report.mailboxes.empty()) return "No surveyed mailboxes in quorvel.nsf\n";
    const std::vector<std::string> header = {"Path",    "Owner",   "Kind", "Size KB",       "Quota KB",
                                             "Warn KB", "Usage %", "Docs", "Out of office", "Orphan"};
    // Parallel to header and to the cells pushed for each row: ten entries in the same order. A
    // new column has to be added in all three places.
    const std::vector<bool> right = {false, false, false, true, true, true, true, true, false, false};
    std::vector<std::vector<std::string>> rows;
    // The list unpacks one Mailbox per step and drops it again, so the rows keep copies of the
    // displayed texts, not references into m.
    for (const Mailbox& m : report.mailboxes)
        rows.push_back({m.path.value_or(""), m.owner.value_or(""), kindName(m.type), formatNumber(m.sizeKB),
                        quotaText(m.quotaKB), formatNumber(m.warningKB), formatNumber(m.usagePercent, 1),
                        formatNumber(m.documents), outOfOfficeText(m.oooState),
                        m.orphan.value_or("") == "1" ? "yes" : "no"});
    // Each width becomes the longest of the heading and the cells below it. This has to be
    // finished before the first call of line, which subtracts cell lengths from it.
    std::vector<std::size_t> width(header.size());
    for (std::size_t c = 0; c < header.size(); ++c) width[c] = header[c].size();
    for (const auto& r : rows)
        for (std::size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], r[c].size());
    std::string out;
    auto line = [&](const std::vector<std::string>& cells) {
        for (std::size_t c = 0; c < cells.size(); ++c) {
            // Cannot wrap below zero, since width is the maximum over every row printed. Under
            // "Quota KB", 8 wide at least, "none" gets 4 or more blanks in front.
            const std::size_t pad = width[c] - cells[c].size();
            const bool last = c + 1 == cells.size();
            if (right[c]) out.append(pad, ' ');
            out.append(cells[c]);
            // The last column gets no padding, so lines do not end in a run of blanks.
            if (!right[c] && !last) out.append(pad, ' ');
            if (!last) out.append(2, ' ');
        }
        out += '\n';
    };
    line(header);
    // The rule goes through line like any other row, so its dashes match the column widths and
    // gaps exactly.
    std::vector<std::string> rule;
    for (std::size_t w : width) rule.push_back(std::string(w, '-'));
    line(rule);
    for (const auto& r : rows) line(r);
    return out;
}

void writeMailboxesCsv(std::ostream& out, const ServerReport& report, bool raw) {
    std::vector<std::string> fields;
    for (const Column& c : mailboxColumns()) fields.push_back(csvField(c.heading));
    // The same condition guards the history cells in the loop below; the two must stay in step, or
    // the rows would have another number of fields than the header.
    if (report.history)
        for (const Column& c : historyColumns()) fields.push_back(csvField(c.heading));
    csvLine(out, fields);
    for (const Mailbox& m : report.mailboxes) {
        fields.clear();
        // The raw flag affects text cells here; the headings above are fixed texts and are merely
        // quoted where needed.
        for (const Column& c : mailboxColumns()) fields.push_back(csvCell(c.value(m), raw));
        if (report.history)
            for (const Column& c : historyColumns()) fields.push_back(csvCell(c.value(m), raw));
        csvLine(out, fields);
    }
}

// Kept apart from mailboxColumns because these figures exist only when the report has a history;
// the mailbox CSV appends them after the other columns.
const std::vector<Column>& historyColumns() {
    static const std::vector<Column> columns = {
        {"Growth KB/day", "growth", true,
         [](const Mailbox& m) {
             // Rounded to two decimals, since plainNumber would otherwise print every digit of the
             // computed rate: 12.3456 becomes 12.35.
             return m.growthKBPerDay ? number(std::round(*m.growthKBPerDay * 100) / 100) : Cell{};
         }},
        {"Reaches warning", "reacheswarn", false, [](const Mailbox& m) { return text(m.reachesWarning); }},
        {"Reaches limit", "reaches", false, [](const Mailbox& m) { return text(m.reachesLimit); }},
    };
    return columns;
}

// One row per replica ID, category and year, under the path and owner of the first summary
// (by path) of that replica ID.
void writeYearsCsv(std::ostream& out, const ServerReport& report, bool raw) {
    std::vector<std::string> fields = {"Path", "Owner", "Replica ID", "Category", "Year", "Documents", "Size KB",
                                       "Attachments KB", "Encrypted"};
    // The headings run from 1 to 11 while the arrays start at 0: bucketCount[0] belongs under "up
    // to 1 MiB" and bucketCount[10] under "over 10 MiB".
    for (int b = 1; b <= 11; ++b)
        fields.push_back(b <= 10 ? "Attachments up to " + std::to_string(b) + " MiB" : "Attachments over 10 MiB");
    // The sizes form a second block after the eleven counts, in the order in which the rows below
    // push bucketCount and then bucketKB.
    for (int b = 1; b <= 11; ++b)
        fields.push_back(b <= 10 ? "KB up to " + std::to_string(b) + " MiB" : "KB over 10 MiB");
    csvLine(out, fields);
    std::set<std::string> written;
    for (const Mailbox& m : report.mailboxes) {
        // Several mailboxes can share a replica ID, and yearsOf would return the same years for
        // each of them. The insert fails for an ID already seen, so its years are not repeated; a
        // mailbox without a replica ID has nothing to look up.
        if (!m.repId || !written.insert(*m.repId).second) continue;
        // A mailbox whose replica ID has no statistics gets no row at all, so it is absent from
        // this file though it appears in the mailbox CSV.
        for (const YearFigures& y : report.yearsOf(m.repId)) {
            // Assigning the list replaces the previous row, including its bucket cells, before the
            // new buckets are appended. The category is one of two plain words and needs no
            // quoting.
            fields = {csvCell(text(m.path), raw),        csvCell(text(m.owner), raw),   csvCell(text(m.repId), raw),
                      y.calendar ? "calendar" : "mail",  csvCell(number(y.year), raw),  csvCell(number(y.documents), raw),
                      csvCell(number(y.sizeKB), raw),    csvCell(number(y.attachmentsKB), raw),
                      csvCell(number(y.encrypted), raw)};
            for (const Number& n : y.bucketCount) fields.push_back(csvCell(number(n), raw));
            for (const Number& n : y.bucketKB) fields.push_back(csvCell(number(n), raw));
            csvLine(out, fields);
        }
    }
}

// Holds the complete CSV in memory; for a large server the stream form writes row by row instead.
std::string mailboxesCsv(const ServerReport& report, bool raw) {
    std::ostringstream out;
    writeMailboxesCsv(out, report, raw);
    return out.str();
}

// The same wrapper for the yearly rows, with the same cost in memory.
std::string yearsCsv(const ServerReport& report, bool raw) {
    std::ostringstream out;
    writeYearsCsv(out, report, raw);
    return out.str();
}

}  // namespace report
