// The report page: one file with its style, charts, data and script inline, so it opens from a
// disk or a mail attachment and asks no network for anything. Its Content-Security-Policy
// allows its own style and script by their SHA-256 and nothing else.
//
// The page is a list of sections (writeHtmlPage), each made by its own function from one
// PageContext: the mailboxes grouped by replica ID, totals and chart figures, made in two passes
// over the compact rows. The table's columns are mailboxColumns() plus the page's own (kExtras);
// the data block and the script come last.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <ostream>
#include <set>
#include <sstream>

#include "report/Charts.h"
#include "report/Columns.h"
#include "report/History.h"
#include "report/Markup.h"
#include "report/Report.h"
#include "report/Sha256.h"

namespace report {
namespace {

// Declared here because writeHtmlPage needs them, while the long texts are defined at the end of
// the file. The definitions have to stay in the unnamed namespace of report, or these names would
// refer to something else.
extern const char* const kStyle;
extern const char* const kScript;

constexpr std::size_t kSizeChartRows = 40;
constexpr std::size_t kQuotaChartRows = 20;
constexpr std::size_t kClientRows = 12;

using chart::Unit;

// One label for each result of ageBucket, in its order: 0 is "1 day", 5 is "older" and 6 is
// "none".
const char* const kAgeLabels[] = {"1 day", "1 week", "1 month", "3 months", "1 year", "older", "none"};

// A replica of a mailbox: its row in report.mailboxes, and when it was surveyed.
struct Replica {
    std::size_t row;
    // The smallest 64-bit value when the survey time is unknown, so that such a replica loses
    // against a dated one.
    std::int64_t surveyed;
};

// A mailbox: one replica ID (or one summary without one), with every replica of it.
struct Group {
    std::vector<Replica> replicas;
    std::size_t primary = 0;  // the replica surveyed last: its figures stand for the mailbox
    // Indexes rather than pointers, as groups grows while it's built and would move its elements.
    // Filled for groups of kind person only.
    std::vector<std::size_t> archives;  // groups of kind archive with this person's owner
    double archiveKB = 0;
    // Tells a known sum of 0 from archives whose size no document holds, which the page shows as a
    // dash.
    bool hasArchiveKB = false;
};

// Counts replicas, not mailboxes in the sense of Group: a mailbox held by three servers adds one
// and its size to each of the three lines.
struct ServerLine {
    std::size_t mailboxes = 0;
    double sizeKB = 0;
    std::size_t overQuota = 0;
    When lastSurvey;
};

// A sum over the mailboxes that hold the item; unknown when none does.
struct Total {
    double value = 0;
    bool known = false;
    // Both assignments hang on the if, joined by the comma. A missing, infinite or NaN figure is
    // passed over, since one NaN would turn the whole sum into NaN.
    void add(const Number& n) {
        if (n && std::isfinite(*n)) value += *n, known = true;
    }
};

struct PageContext {
    // A reference, so the report has to outlive the context; primary reads its rows again at each
    // call.
    const ServerReport& report;
    std::vector<Group> groups;  // in path order of their first replica
    // A map, so the servers come in name order in the table, the select and the title.
    std::map<std::string, ServerLine> servers;
    std::size_t replicas = 0;
    // The first three are summed over every replica, the last three over one replica per mailbox,
    // so size and documents count different sets.
    Total size, physical, daos, documents, oldDocs, oldKB;
    std::map<std::string, std::size_t> kinds;
    // Counted on each mailbox's primary replica; stale is the part of ooo whose return date has
    // passed.
    std::size_t over = 0, near = 0, ooo = 0, stale = 0, orphans = 0;
    std::set<double> oldMonths;
    std::vector<chart::BarRow> sizeRows, quotaRows, clientRows;
    std::vector<double> usage = std::vector<double>(10, 0);
    std::vector<std::string> yearLabels;
    // Parallel to yearLabels: the same index is the same year in all five vectors.
    std::vector<double> mailDocs, calDocs, mailKB, calKB;
    // Indexes 0 to 9 hold the attachments of up to 1 to 10 MiB and index 10 the larger ones, as
    // chartsSection labels them.
    std::vector<double> bucketCount = std::vector<double>(11, 0), bucketKB = std::vector<double>(11, 0);
    std::vector<double> access = std::vector<double>(7, 0), sync = std::vector<double>(7, 0);
    std::string serverText;  // the servers this report covers, for the title

    explicit PageContext(const ServerReport& r) : report(r) {}
    // Two steps: the group's primary index gives the replica, and its row the mailbox. The group
    // must hold at least one replica, which makeContext ensures by adding one right after creating
    // a group.
    Mailbox primary(const Group& g) const { return report.mailboxes[g.replicas[g.primary].row]; }
};

// Without a date, or without the report's own time to measure from, the result is 6, the "none"
// column. Otherwise the first bound not exceeded decides, bounds included: exactly 7 days is 1,
// 7.5 days is 2, and 400 days passes all five and gives 5. A time after the report's gives
// negative days and lands in 0.
std::size_t ageBucket(const When& w, const ServerReport& report) {
    if (!w || !report.hasNow) return 6;
    const double days = static_cast<double>(report.now.unixSeconds - w->unixSeconds) / 86400.0;
    const double bounds[] = {1, 7, 31, 92, 366};
    for (std::size_t i = 0; i < 5; ++i)
        if (days <= bounds[i]) return i;
    return 5;
}

// Needs the state, a return date and the report's time; if one is missing the mailbox doesn't
// count as stale. The page's script applies the same test to its rows, so the two have to change
// together or the card and the filter disagree.
bool staleOutOfOffice(const Mailbox& m, const ServerReport& report) {
    return m.oooState.value_or("") == "1" && m.oooReturn && report.hasNow && m.oooReturn->unixSeconds < report.now.unixSeconds;
}

std::string label(const Mailbox& m) { return toUtf8(m.path.value_or("-")); }

// Two passes are needed because a mailbox's figures come from the replica surveyed last, which is
// known only once all replicas were seen. The first pass builds the groups and the per-server and
// storage sums; the second reads one primary replica per group for the counts and chart figures.
// What remains is cutting the collected pairs to the largest and laying the years on an axis.
PageContext makeContext(const ServerReport& report) {
    PageContext c(report);
    // First pass, over every replica: the groups, the servers, storage.
    std::map<std::string, std::size_t> groupOf;
    std::map<std::string, std::vector<std::size_t>> archivesOf;  // owner -> archive groups
    for (std::size_t i = 0; i < report.mailboxes.size(); ++i) {
        const Mailbox m = report.mailboxes[i];
        ++c.replicas;
        c.size.add(m.sizeKB), c.physical.add(m.physicalKB), c.daos.add(m.daosKB);
        // The subscript creates a zeroed line for a server met for the first time; replicas
        // without a server share the line "-".
        ServerLine& s = c.servers[toUtf8(m.server.value_or("-"))];
        ++s.mailboxes;
        s.sizeKB += m.sizeKB.value_or(0);
        // The comparison gives true or false, added as 1 or 0; several counts in the second pass
        // work the same way.
        s.overQuota += quotaState(m) == "over limit";
        // A known survey time replaces an unknown one, and after that only a later one does.
        if (m.surveyed && (!s.lastSurvey || m.surveyed->unixSeconds > s.lastSurvey->unixSeconds)) s.lastSurvey = m.surveyed;
        std::size_t g;
        // An absent or empty replica ID can't tell two mailboxes apart, so each such row becomes a
        // group of its own instead of all being merged into one.
        if (m.repId && !m.repId->empty()) {
            // The index offered is the one the next group will get, which holds only because
            // emplace_back follows at once when the ID is new. For a known ID emplace changes
            // nothing and returns the entry with the earlier index.
            auto [it, added] = groupOf.emplace(*m.repId, c.groups.size());
            if (added) c.groups.emplace_back();
            g = it->second;
        } else {
            g = c.groups.size();
            c.groups.emplace_back();
        }
        Group& group = c.groups[g];
        group.replicas.push_back({i, m.surveyed ? m.surveyed->unixSeconds : std::numeric_limits<std::int64_t>::min()});
        // The first replica is compared with itself and stays primary. The test is strict, so of
        // two replicas surveyed at the same second the earlier row wins.
        if (group.replicas.back().surveyed > group.replicas[group.primary].surveyed)
            group.primary = group.replicas.size() - 1;
    }
    for (const auto& [name, line] : c.servers) c.serverText += (c.serverText.empty() ? "" : ", ") + name;
    // A filter replaces the list of names, so the title then shows what was asked for.
    if (!report.serverFilter.empty()) c.serverText = toUtf8(report.serverFilter);
    c.serverText = visibleFormatCharacters(c.serverText);

    // Second pass, over the mailboxes (their primary replicas): counts, charts.
    std::vector<std::pair<double, std::size_t>> bySize, byQuota;
    std::map<double, std::array<double, 4>> perYear;  // mail docs, calendar docs, mail KB, calendar KB
    std::map<std::string, double> builds;
    for (std::size_t g = 0; g < c.groups.size(); ++g) {
        const Mailbox m = c.primary(c.groups[g]);
        const std::string kind = kindName(m.type);
        ++c.kinds[kind];
        // Collected by the owner's exact bytes, so an archive joins a person only when both names
        // agree in case and spelling. An archive without an owner joins nobody.
        if (kind == "archive" && m.owner) archivesOf[*m.owner].push_back(g);
        const std::string q = quotaState(m);
        c.over += q == "over limit";
        c.near += q == "warning";
        c.ooo += m.oooState.value_or("") == "1";
        c.stale += staleOutOfOffice(m, report);
        c.orphans += m.orphan.value_or("") == "1";
        // Taken from the primary replica, so a mailbox on three servers adds its documents once.
        c.documents.add(m.documents), c.oldDocs.add(m.oldCount), c.oldKB.add(m.oldKB);
        if (m.oldMonths) c.oldMonths.insert(*m.oldMonths);
        // -1 puts mailboxes of unknown size behind those of size 0.
        bySize.emplace_back(m.sizeKB.value_or(-1), g);
        // Mailboxes without a percentage stay off the chart. The rows made below dereference
        // quotaKB and divide by it, so quotaPercent must give a value only where there's a quota
        // other than 0.
        if (const Number p = quotaPercent(m)) byQuota.emplace_back(*p, g);
        // 47% goes to index 4. The clamp puts 100% and more at 9 and negative values at 0, and the
        // test for finite values before it matters because converting NaN to an index is
        // undefined.
        if (m.usagePercent && std::isfinite(*m.usagePercent))
            c.usage[static_cast<std::size_t>(std::clamp(*m.usagePercent / 10.0, 0.0, 9.0))] += 1;
        for (const YearFigures& y : report.yearsOf(m.repId)) {
            if (!y.year) continue;
            auto& row = perYear[*y.year];
            // Calendar figures go to the odd places and mail to the even ones, in the order given
            // at perYear: documents to 1 or 0, sizes to 3 or 2.
            row[y.calendar ? 1 : 0] += y.documents.value_or(0);
            row[y.calendar ? 3 : 2] += y.sizeKB.value_or(0);
            for (int b = 0; b < 11; ++b) {
                c.bucketCount[b] += y.bucketCount[b].value_or(0);
                c.bucketKB[b] += y.bucketKB[b].value_or(0);
            }
        }
        // Each mailbox adds one to its build, so the bars add up to the number of mailboxes as
        // long as no build is cut off by kClientRows.
        builds[m.clientBuild ? toUtf8(*m.clientBuild) : "no client record"] += 1;
        c.access[ageBucket(m.lastAccessed, report)] += 1;
        c.sync[ageBucket(m.lastDeviceSync, report)] += 1;
    }
    // A person's archives beside the mailbox: the archives kept under the same owner name.
    for (Group& group : c.groups) {
        // Done in a loop of its own, after the second pass, because an archive may come later in
        // the list than its owner's mailbox.
        const Mailbox m = c.primary(group);
        if (kindName(m.type) != "person" || !m.owner) continue;
        const auto it = archivesOf.find(*m.owner);
        if (it == archivesOf.end()) continue;
        group.archives = it->second;
        // archiveKB leaves out archives of unknown size; hasArchiveKB is set as soon as one is
        // known.
        for (std::size_t a : group.archives)
            if (const Number s = c.primary(c.groups[a]).sizeKB) group.archiveKB += *s, group.hasArchiveKB = true;
    }

    // On a tie the lower group index comes first. partial_sort promises no order among equal
    // elements, so the tie is settled here and the result doesn't depend on the library.
    auto largestFirst = [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; };
    const std::size_t sizeCount = std::min(kSizeChartRows, bySize.size());
    // Only the part that is drawn gets sorted: of 10,000 mailboxes the 40 largest, in order, with
    // the rest left as they fall.
    std::partial_sort(bySize.begin(), bySize.begin() + sizeCount, bySize.end(), largestFirst);
    for (std::size_t i = 0; i < sizeCount; ++i) {
        const Mailbox m = c.primary(c.groups[bySize[i].second]);
        // The warning and limit are 0 where there's none, and the text says "none" for these; a
        // size that's unknown is drawn as 0.
        c.sizeRows.push_back({label(m), m.sizeKB.value_or(0), m.warningKB.value_or(0), m.quotaKB.value_or(0),
                              label(m) + " \xC2\xB7 " + toUtf8(m.owner.value_or("")) + ": " +
                                  chart::binarySize(m.sizeKB.value_or(0)) + ", warning " +
                                  (m.warningKB.value_or(0) > 0 ? chart::binarySize(*m.warningKB) : "none") + ", limit " +
                                  (m.quotaKB.value_or(0) > 0 ? chart::binarySize(*m.quotaKB) : "none") + " (" +
                                  quotaState(m) + ")"});
    }
    const std::size_t quotaCount = std::min(kQuotaChartRows, byQuota.size());
    std::partial_sort(byQuota.begin(), byQuota.begin() + quotaCount, byQuota.end(), largestFirst);
    for (std::size_t i = 0; i < quotaCount; ++i) {
        const Mailbox m = c.primary(c.groups[byQuota[i].second]);
        // The mark as a percentage of the quota, on the same scale as the bar: a warning of 900
        // with a quota of 1000 is 90. The limit itself is the fixed 100.
        const double warn = m.warningKB.value_or(0) > 0 ? *m.warningKB * 100 / *m.quotaKB : 0;
        c.quotaRows.push_back({label(m), byQuota[i].first, warn, 100,
                               label(m) + ": " + chart::valueText(byQuota[i].first, Unit::Percent) + " of " +
                                   chart::binarySize(*m.quotaKB)});
    }
    // Years are a time axis: every year from the first to the last, a missing one as 0.
    if (!perYear.empty()) {
        const double first = perYear.begin()->first, last = perYear.rbegin()->first;
        // The cap of 200 keeps one absurd year from blowing up the axis: with years 1 and 2000 in
        // the data, the columns stop at year 200.
        for (double y = first; y <= last && c.yearLabels.size() < 200; ++y) {
            const auto it = perYear.find(y);
            const std::array<double, 4> row = it == perYear.end() ? std::array<double, 4>{} : it->second;
            c.yearLabels.push_back(plainNumber(y));
            c.mailDocs.push_back(row[0]), c.calDocs.push_back(row[1]), c.mailKB.push_back(row[2]), c.calKB.push_back(row[3]);
        }
    }
    std::vector<std::pair<std::string, double>> buildList(builds.begin(), builds.end());
    // The map hands the builds over in name order, and a stable sort keeps that order among builds
    // with the same count.
    std::stable_sort(buildList.begin(), buildList.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (std::size_t i = 0; i < buildList.size() && i < kClientRows; ++i)
        c.clientRows.push_back({buildList[i].first, buildList[i].second, 0, 0,
                                buildList[i].first + ": " + chart::grouped(buildList[i].second) + " mailboxes"});
    return c;
}

// ---- Sections ----------------------------------------------------------------------------

std::string panel(const std::string& id, const std::string& title, const std::string& note, const std::string& body,
                  const char* cls = "panel") {
    // The id is used twice, for the section and with "-h" for its heading, which names the section
    // to screen readers; ids must therefore differ between panels. Title and note are escaped
    // here, while body is taken as finished markup.
    std::string out = std::string("<section class=\"") + cls + "\" id=\"" + id + "\" aria-labelledby=\"" + id +
                      "-h\"><h2 id=\"" + id + "-h\">" + htmlEscape(title) + "</h2>";
    if (!note.empty()) out += "<p class=\"note\">" + htmlEscape(note) + "</p>";
    return out + body + "</section>";
}

// A chart as the desktop and the phone draw it, and its figures as a table behind it.
std::string chartPanel(const std::string& id, const std::string& title, const std::string& note, const std::string& wide,
                       const std::string& narrow, const std::string& table, const char* cls = "panel") {
    // All drawings are put into the page, and the style sheet shows one of them by the width of
    // the window.
    return panel(id, title, note,
                 wide + narrow + "<details class=\"figures\"><summary>Figures of this chart</summary>" + table + "</details>",
                 cls);
}

std::string columnsChart(const std::string& id, const std::string& title, const std::string& note,
                         const std::string& first, const std::vector<std::string>& labels,
                         const std::vector<chart::Series>& series, Unit unit) {
    return chartPanel(id, title, note, chart::columns(title, labels, series, unit, 560),
                      chart::columns(title, labels, series, unit, 340), chart::columnsTable(first, labels, series, unit));
}

// A chart of the whole width is drawn a third time at half of it, for a tablet's width.
std::string barsChart(const std::string& id, const std::string& title, const std::string& note, const std::string& first,
                      const std::vector<chart::BarRow>& rows, Unit unit, bool marks, double width, const char* cls = "panel") {
    std::string drawn = chart::bars(title, rows, unit, marks, width);
    if (width >= 1000) {
        std::string medium = chart::bars(title, rows, unit, marks, 560);
        // The search relies on bars giving its drawing a class that starts with "chart w";
        // changing that w to m lets the style sheet treat it as the medium one. The replaced part
        // is 14 characters long. The text has to be found, as replace throws when find returns
        // npos, so a change of the class in chart::bars must be followed here.
        medium.replace(medium.find("class=\"chart w"), 14, "class=\"chart m");
        drawn += medium;
    }
    return chartPanel(id, title, note, drawn, chart::bars(title, rows, unit, marks, 340),
                      chart::barsTable(first, rows, unit, marks), cls);
}

// A total as the page shows it: the exact figure in data-value for the machine, a readable
// one for people; "-" when no mailbox holds the item.
std::string totalCard(const char* id, const std::string& label, const Total& total, const std::string& shown,
                      const std::string& note = "") {
    // data-value stays empty and the figure is a dash while the total is unknown, so a reader of
    // the page can tell that from a true 0.
    std::string out = "<div class=\"card\"><div class=\"label\">" + htmlEscape(label) + "</div><div class=\"figure\" id=\"" +
                      id + "\" data-value=\"" + (total.known ? plainNumber(total.value) : "") + "\">" +
                      (total.known ? htmlEscape(shown) : "-") + "</div>";
    if (!note.empty()) out += "<div class=\"note\">" + htmlEscape(note) + "</div>";
    return out + "</div>";
}
// Always known, so a count of 0 is shown as 0 and not as a dash.
Total count(std::size_t n) { return Total{static_cast<double>(n), true}; }

std::string headerSection(const PageContext& c) {
    const ServerReport& r = c.report;
    return "<header><h1>Mailboxes" + (c.serverText.empty() ? std::string() : " of <bdi>" + htmlEscape(c.serverText) + "</bdi>") +
           "</h1><p class=\"sub\">From quorvel.nsf" + (r.hasNow ? ", report of " + htmlEscape(r.now.iso) : std::string()) +
           ". Sizes in binary units (1 MiB = 1,024 KiB); \xE2\x80\x9C-\xE2\x80\x9D where a document lacks the item.</p>"
           "</header>\n";
}

std::string serversSection(const PageContext& c) {
    // A comparison needs at least two servers; with fewer, the empty string leaves no trace in the
    // page.
    if (c.servers.size() < 2) return "";
    std::string body = "<div class=\"scroll\"><table class=\"figures\" id=\"servers-table\"><thead><tr><th scope=\"col\">Server</th>"
                       "<th scope=\"col\" class=\"n\">Mailboxes</th><th scope=\"col\" class=\"n\">Size</th>"
                       "<th scope=\"col\" class=\"n\">Over quota</th><th scope=\"col\">Last survey</th></tr></thead><tbody>";
    for (const auto& [name, s] : c.servers)
        body += "<tr><th scope=\"row\"><bdi>" + htmlEscape(visibleFormatCharacters(name)) + "</bdi></th><td class=\"n\">" +
                chart::grouped(static_cast<double>(s.mailboxes)) + "</td><td class=\"n\">" + chart::binarySize(s.sizeKB) +
                "</td><td class=\"n\">" + std::to_string(s.overQuota) + "</td><td>" +
                (s.lastSurvey ? htmlEscape(s.lastSurvey->iso) : "-") + "</td></tr>";
    body += "</tbody></table></div>";
    return panel("servers", "Servers", "Replicas each server holds; a mailbox on several servers counts on each.", body,
                 "panel wide");
}

std::string cardsSection(const PageContext& c) {
    std::string months;
    // oldMonths is a sorted set, so mailboxes with different settings give a list such as "12, 24"
    // without repeats.
    for (double mo : c.oldMonths) months += (months.empty() ? "" : ", ") + plainNumber(mo);
    auto kind = [&](const char* k) {
        // Looked up with find, because the context is const and a kind no mailbox has is missing
        // from the map.
        const auto it = c.kinds.find(k);
        return std::to_string(it == c.kinds.end() ? 0 : it->second);
    };
    std::string cards;
    // Counts the groups, while the replicas card counts rows of the report: one mailbox on two
    // servers is 1 here and 2 there.
    cards += totalCard("t-mailboxes", "Mailboxes", count(c.groups.size()), chart::grouped(static_cast<double>(c.groups.size())),
                       kind("person") + " person, " + kind("mail-in") + " mail-in, " + kind("archive") + " archive, " +
                           kind("orphan") + " orphan");
    cards += totalCard("t-replicas", "Replicas", count(c.replicas), chart::grouped(static_cast<double>(c.replicas)),
                       std::to_string(c.servers.size()) + (c.servers.size() == 1 ? " server" : " servers"));
    cards += totalCard("t-size", "Total size of all replicas", c.size, chart::binarySize(c.size.value),
                       chart::grouped(c.size.value) + " KiB");
    cards += totalCard("t-documents", "Documents", c.documents, chart::grouped(c.documents.value));
    cards += totalCard("t-physical", "DAOS: physical size in the files", c.physical, chart::binarySize(c.physical.value),
                       "logical " + chart::binarySize(c.size.value) + "; attachments kept in DAOS " +
                           chart::binarySize(c.daos.value));
    // The share is worked out only when there's a logical size to divide by: 500 of 2000 KiB gives
    // 25%.
    cards += totalCard("t-daos", "Space DAOS keeps out of the files", c.daos, chart::binarySize(c.daos.value),
                       c.size.value > 0 ? std::to_string(static_cast<int>(std::lround(100 * c.daos.value / c.size.value))) +
                                              "% of the logical size"
                                        : "");
    cards += totalCard("t-over", "Over their quota limit", count(c.over), std::to_string(c.over));
    cards += totalCard("t-near", "Past their warning", count(c.near), std::to_string(c.near));
    cards += totalCard("t-ooo", "Out of office on", count(c.ooo), std::to_string(c.ooo),
                       std::to_string(c.stale) + " still on after their return date");
    cards += totalCard("t-old", "Old documents", c.oldDocs, chart::grouped(c.oldDocs.value),
                       (c.oldKB.known ? chart::binarySize(c.oldKB.value) : std::string("-")) +
                           (months.empty() ? "" : ", older than " + months + " months"));
    cards += totalCard("t-oldkb", "Size of old documents", c.oldKB, chart::binarySize(c.oldKB.value));
    cards += totalCard("t-orphan", "Orphaned or without owner", count(c.orphans), std::to_string(c.orphans));
    return "<div class=\"cards\">" + cards + "</div>\n";
}

std::string chartsSection(const PageContext& c) {
    std::vector<std::string> usageLabels, bucketLabels;
    // Ten labels from 0 to 100%, one per entry of c.usage. A value on a boundary counts in the
    // upper share, so 10% is in the second; 100% is the exception and stays in the last.
    for (int i = 0; i < 10; ++i) usageLabels.push_back(std::to_string(i * 10) + "\xE2\x80\x93" + std::to_string(i * 10 + 10) + "%");
    // These ten and the one for larger attachments make eleven, the length of bucketCount and
    // bucketKB.
    for (int b = 1; b <= 10; ++b) bucketLabels.push_back("\xE2\x89\xA4" + std::to_string(b) + " MiB");
    bucketLabels.push_back(">10 MiB");
    const std::vector<std::string> ageLabels(std::begin(kAgeLabels), std::end(kAgeLabels));
    // Announces a cut only when there is one: with 40 mailboxes or fewer the chart holds them all.
    const std::string sizeNote = c.groups.size() > kSizeChartRows
                                     ? "The " + std::to_string(kSizeChartRows) + " largest of " +
                                           chart::grouped(static_cast<double>(c.groups.size())) +
                                           " mailboxes; the table below lists all."
                                     : "Every mailbox, largest first.";
    const char* mail = "#3b6ea8";
    const char* calendar = "#4e7d2e";
    std::string out = "<div class=\"charts\">";
    // The width of 1100 makes barsChart add the medium drawing; the other bar charts ask for 560
    // and get two drawings.
    out += barsChart("c-size", "Size against warning and limit", sizeNote, "Mailbox", c.sizeRows, Unit::KiB, true, 1100,
                     "panel wide");
    out += barsChart("c-quota", "Closest to their limit",
                     "Mailboxes by the share of their quota they use; the mark is the warning.", "Mailbox", c.quotaRows,
                     Unit::Percent, true, 560);
    out += columnsChart("c-usage", "Space in use within the file",
                        "Mailboxes by the share of their file in use (File in use %), not of their quota.", "In use",
                        usageLabels, {{"mailboxes", mail, c.usage}}, Unit::Count);
    out += columnsChart("c-years", "Documents per year", "Mail and calendar documents of all mailboxes by year.", "Year",
                        c.yearLabels, {{"mail", mail, c.mailDocs}, {"calendar", calendar, c.calDocs}}, Unit::Count);
    out += columnsChart("c-yearsize", "Size per year", "Size of mail and calendar documents by year.", "Year", c.yearLabels,
                        {{"mail", mail, c.mailKB}, {"calendar", calendar, c.calKB}}, Unit::KiB);
    out += columnsChart("c-buckets", "Attachments by size", "Attachments of all mailboxes per size bucket.", "Bucket",
                        bucketLabels, {{"attachments", "#8e5ba8", c.bucketCount}}, Unit::Count);
    out += columnsChart("c-bucketsize", "Attachment size by bucket", "Size of attachments per size bucket.", "Bucket",
                        bucketLabels, {{"size", "#8e5ba8", c.bucketKB}}, Unit::KiB);
    out += barsChart("c-clients", "Clients by build", "The Notes client each owner last used.", "Build", c.clientRows,
                     Unit::Count, false, 560);
    // Both series share the labels of ageBucket. The note is left empty without a report time,
    // when all mailboxes fall into "none".
    out += columnsChart("c-age", "Last access and device sync by age",
                        c.report.hasNow ? "Time since the owner's last server access and last device sync, as of " +
                                              c.report.now.iso + "."
                                        : "",
                        "Age", ageLabels, {{"last access", mail, c.access}, {"device sync", "#a15c00", c.sync}}, Unit::Count);
    return out + "</div>\n";
}

// Value and text are separate because the script compares the value with the data, while the text
// may carry markers for format characters.
std::string option(const std::string& value, const std::string& text) {
    return "<option value=\"" + htmlEscape(value) + "\">" + htmlEscape(text) + "</option>";
}

std::string listSection(const PageContext& c) {
    std::string servers;
    // With one server there's no choice to offer; the script looks the select up by its id and
    // skips it when it's absent.
    if (c.servers.size() > 1) {
        servers = "<label>Server <select id=\"server\">" + option("", "every server");
        for (const auto& [name, line] : c.servers) servers += option(name, visibleFormatCharacters(name));
        servers += "</select></label>";
    }
    // The skeleton that kScript fills: the head and body of the table start empty, and the script
    // finds each control by its id. The option values for kind, quota state and out of office are
    // compared with the texts in the data or tested by name, so they have to match those exactly
    // and can't be reworded like the text shown beside them.
    return "<section class=\"panel wide\" id=\"list\" aria-labelledby=\"list-h\"><h2 id=\"list-h\">Every mailbox</h2>"
           "<form class=\"controls\" id=\"controls\" role=\"search\">"
           "<label class=\"grow\">Search <input id=\"filter\" type=\"search\" placeholder=\"path, owner, client\xE2\x80\xA6\"></label>"
           "<label>Kind <select id=\"kind\">" + option("", "every kind") + option("person", "person") +
           option("mail-in", "mail-in") + option("archive", "archive") + option("orphan", "orphan") + "</select></label>"
           "<label>Quota <select id=\"qstate\">" + option("", "every state") + option("over limit", "over limit") +
           option("warning", "warning") + option("below warning", "below warning") + option("no quota", "no quota") +
           "</select></label>" + servers +
           "<label>Out of office <select id=\"ooo\">" + option("", "any") + option("on", "on") +
           option("stale", "on after its return date") + "</select></label>"
           "<label>No access for <input id=\"idle\" type=\"number\" min=\"0\" step=\"1\" inputmode=\"numeric\"> days</label>"
           "<label>Size from <input id=\"minsize\" type=\"number\" min=\"0\" step=\"any\"> to "
           "<input id=\"maxsize\" type=\"number\" min=\"0\" step=\"any\"> MiB</label>"
           "<button id=\"download\" type=\"button\">Download these rows as CSV</button></form>"
           "<div class=\"status\"><span id=\"shown\" role=\"status\" aria-live=\"polite\"></span>"
           "<span class=\"pager\"><button id=\"prev\" type=\"button\">\xE2\x80\xB9 previous</button>"
           "<span id=\"page\"></span><button id=\"next\" type=\"button\">next \xE2\x80\xBA</button></span></div>"
           "<div class=\"scroll\" id=\"tablebox\"><table id=\"mailboxes\"><caption class=\"hint\">Sort by a column with its "
           "heading's button; Enter on a row opens that mailbox.</caption><thead></thead><tbody></tbody></table></div>"
           "<p class=\"printonly\" id=\"printnote\"></p>"
           "<div id=\"detail\" hidden tabindex=\"-1\"></div></section>\n";
}

// ---- The page's data ---------------------------------------------------------------------

// Numbers of the page's data keep two decimals at most: the table shows one, and the file stays
// small; the CSV keeps every digit.
std::string pageNumber(double v) { return plainNumber(std::round(v * 100) / 100); }
// JSON has no form for NaN or infinity, so these become null like a missing figure.
std::string numJson(const Number& n) { return n && std::isfinite(*n) ? pageNumber(*n) : "null"; }

// The unit of a column as the page shows it, named by its heading: KiB, MiB, percent or none;
// the page's heading leaves the unit out, since each value names it.
const char* columnUnit(const std::string& heading) {
    auto ends = [&](const char* tail) {
        const std::string t = tail;
        return heading.size() >= t.size() && heading.compare(heading.size() - t.size(), t.size(), t) == 0;
    };
    // The space is part of the test, so a heading that merely ends in the letters KB, with no
    // space before them, has no unit.
    if (ends(" KB")) return "k";
    if (ends(" MB")) return "m";
    // Catches the sign at the end, as in "File in use %", or at the start followed by a space;
    // rfind with position 0 looks at the start only.
    if (ends("%") || heading.rfind("% ", 0) == 0) return "%";
    return "";
}
std::string pageHeading(const std::string& heading) {
    const std::string unit = columnUnit(heading);
    // Cuts the three characters of the space and KB or MB: "Archives KB" is shown as "Archives". A
    // percent heading keeps its sign.
    if (unit == "k" || unit == "m") return heading.substr(0, heading.size() - 3);
    return heading;
}

// Columns the page adds to mailboxColumns(): figures of the mailbox as a whole.
struct ExtraColumn {
    const char* heading;
    const char* key;
    // A plain function pointer, which a lambda converts to only without captures; all it needs has
    // to come through the two arguments.
    Number (*value)(const PageContext&, const Group&);
};
// The keys are the ones the script's TABLE names. A heading ending in KB also sets the unit, so
// "Archives KB" is shown as a size.
const ExtraColumn kExtras[] = {
    {"Replicas", "replicas", [](const PageContext&, const Group& g) -> Number { return static_cast<double>(g.replicas.size()); }},
    {"Archives KB", "arcsize", [](const PageContext&, const Group& g) -> Number {
         return g.hasArchiveKB ? Number(g.archiveKB) : std::nullopt;
     }},
};

// The rows go as arrays in column order, then the extras, then lists: years, replicas,
// archives. A text column with few distinct values (kinds, states, servers, client builds, run
// times) is sent as indexes into its own list of values, which keeps the page small. Written
// row by row; the dictionaries come from a pass before.
void writeData(std::ostream& out, const PageContext& c) {
    // A list of its own, since the history columns may be appended to it. Its order is the order
    // of the values in each row, and dictionaries and coded are read with the same index.
    std::vector<Column> cols = mailboxColumns();
    if (c.report.history) cols.insert(cols.end(), historyColumns().begin(), historyColumns().end());
    const std::size_t rowCount = c.groups.size();
    std::vector<std::map<std::string, std::size_t>> dictionaries(cols.size());
    std::vector<bool> coded(cols.size());
    // Numeric columns are never coded; a text column starts as a candidate and can lose that
    // twice, in the pass below and at the final count.
    for (std::size_t i = 0; i < cols.size(); ++i) coded[i] = !cols[i].numeric;
    for (const Group& g : c.groups) {
        const Mailbox m = c.primary(g);
        for (std::size_t i = 0; i < cols.size(); ++i) {
            if (!coded[i]) continue;
            const Cell cell = cols[i].value(m);
            if (cell.kind != Cell::Kind::Str) continue;
            // The 0 is a placeholder: the index can be given only when all values are known and
            // sorted.
            dictionaries[i].emplace(cell.text, 0);
            // Gives up early on a column with too many values and frees its dictionary, so a
            // column of distinct paths doesn't hold a second copy of every path. With 2000 rows
            // the bound is 64 + 100 = 164.
            if (dictionaries[i].size() > 64 + rowCount / 20) coded[i] = false, dictionaries[i].clear();
        }
    }
    std::string line = "{\"now\":" + (c.report.hasNow ? std::to_string(c.report.now.unixSeconds) : std::string("null")) +
                       ",\"cols\":[";
    for (std::size_t i = 0; i < cols.size(); ++i) {
        // A dictionary pays only when values repeat, on average more than twice: with 100 rows, 49
        // distinct values are coded and 50 are sent as text. The bound above alone would code
        // nearly every value of a short list.
        coded[i] = coded[i] && rowCount > 0 && dictionaries[i].size() * 2 < rowCount;
        if (i) line += ',';
        // The script reads these by position: 0 the heading shown, 1 the key, 2 numeric, 3 the
        // unit, 4 the heading for the CSV, and 5 the dictionary if the column is coded.
        line += "[" + jsonString(pageHeading(cols[i].heading)) + "," + jsonString(cols[i].key) + "," +
                (cols[i].numeric ? "1" : "0") + "," + jsonString(columnUnit(cols[i].heading)) + "," + jsonString(cols[i].heading);
        if (coded[i]) {
            line += ",[";
            std::size_t index = 0;
            // By reference, so that the index written into the map is the text's position in the
            // list being sent; the rows below look it up there.
            for (auto& [text, at] : dictionaries[i]) {
                if (index) line += ',';
                at = index++;
                line += jsonString(text);
            }
            line += ']';
        }
        line += ']';
    }
    // The extras follow the other columns here and in each row; null at position 5 tells the
    // script that there's nothing to decode.
    for (const ExtraColumn& e : kExtras)
        line += ",[" + jsonString(pageHeading(e.heading)) + "," + jsonString(e.key) + ",1," + jsonString(columnUnit(e.heading)) +
                "," + jsonString(e.heading) + ",null,1]";
    line += "],\"rows\":[";
    // The head goes out on its own, and line is then reused for each row, so the text held in
    // memory stays at about one row whatever the number of mailboxes.
    out << line;
    for (std::size_t g = 0; g < rowCount; ++g) {
        const Group& group = c.groups[g];
        const Mailbox m = c.primary(group);
        line = g ? ",[" : "[";
        for (std::size_t i = 0; i < cols.size(); ++i) {
            if (i) line += ',';
            // Asked a second time, after the pass for the dictionaries, so value must give the
            // same text for the same mailbox; a text not met before would be added with index 0
            // and show as another value.
            const Cell cell = cols[i].value(m);
            if (cell.kind == Cell::Kind::Missing) line += "null";
            else if (cell.kind == Cell::Kind::Num) line += pageNumber(cell.number);
            else if (coded[i]) line += std::to_string(dictionaries[i][cell.text]);
            else line += jsonString(cell.text);
        }
        for (const ExtraColumn& e : kExtras) line += "," + numJson(e.value(c, group));
        // Years, five numbers each: the year (negative for calendar documents), documents, KB,
        // attachment KB, encrypted.
        line += ",[";
        bool first = true;
        // A flat list, which the script walks in strides of five; adding a figure here means
        // changing the stride there. Entries without a year are skipped, since the year's sign
        // carries the kind.
        for (const YearFigures& f : c.report.yearsOf(m.repId)) {
            if (!f.year) continue;
            if (!first) line += ',';
            first = false;
            // Calendar documents of the year 2020 go out as -2020, which the script splits into a
            // flag and the year again.
            line += pageNumber(f.calendar ? -*f.year : *f.year) + "," + numJson(f.documents) + "," + numJson(f.sizeKB) + "," +
                    numJson(f.attachmentsKB) + "," + numJson(f.encrypted);
        }
        // Replicas, when there are several: server, path, size KB, survey time each.
        line += "],[";
        // Left empty for a single replica, which the row already describes; the script then takes
        // the server from the row.
        if (group.replicas.size() > 1)
            for (std::size_t k = 0; k < group.replicas.size(); ++k) {
                const Mailbox r = c.report.mailboxes[group.replicas[k].row];
                if (k) line += ',';
                line += jsonString(r.server.value_or("")) + "," + jsonString(r.path.value_or("")) + "," + numJson(r.sizeKB) +
                        "," + (r.surveyed ? jsonString(r.surveyed->iso) : "null");
            }
        // Archives of the owner: path and size KB each.
        line += "],[";
        for (std::size_t k = 0; k < group.archives.size(); ++k) {
            const Mailbox a = c.primary(c.groups[group.archives[k]]);
            if (k) line += ',';
            line += jsonString(a.path.value_or("")) + "," + numJson(a.sizeKB);
        }
        // Closes the archives and the row. The three lists stand right after the columns, where
        // the script takes them off and cuts the row back to the columns.
        line += "]]";
        out << line;
    }
    out << "]}";
}

}  // namespace

// Builds the context once and lets the sections read from it, so their figures agree. The data
// block and scripts come last because the main script runs as soon as it's parsed and expects the
// table, the controls and the data to be in the document.
void writeHtmlPage(std::ostream& out, const ServerReport& report) {
    const PageContext c = makeContext(report);
    const std::string title = "Quorvel report" + (c.serverText.empty() ? std::string() : " \xE2\x80\x93 " + htmlEscape(c.serverText));
    // The hashes are taken from the very strings written below; a single character added between
    // the tags, even a line break, would make the browser refuse the block. Style attributes in
    // markup are refused too, since only the hash is allowed, so the sections have to use classes;
    // the scripts set widths through the style property, which the policy lets through. The hash
    // of the history script is listed only when that script is written.
    out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src '" << cspHash(kStyle)
        << "'; script-src '" << cspHash(kScript) << (report.history ? "' '" + cspHash(kHistoryScript) : std::string())
        << "'; img-src data:; base-uri 'none'; form-action 'none'\">\n"
        << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" << title << "</title>\n"
        << "<style>" << kStyle << "</style></head><body>\n";
    out << headerSection(c);
    out << "<main>" << serversSection(c) << cardsSection(c) << historySections(report) << chartsSection(c) << listSection(c)
        << "</main>\n";
    // The type makes this a data block that the browser doesn't run; the script reads its text by
    // id and parses it as JSON.
    out << "<script type=\"application/json\" id=\"data\">";
    writeData(out, c);
    out << "</script>\n";
    // The history's data stands before its script, which looks for it while it runs and does
    // nothing if it's absent. Without a history both are left out, and the detail view skips its
    // charts.
    if (report.history)
        out << "<script type=\"application/json\" id=\"history\">" << historyData(report) << "</script>\n<script>"
            << kHistoryScript << "</script>\n";
    out << "<script>" << kScript << "</script>\n</body></html>\n";
}

std::string htmlPage(const ServerReport& report) {
    // Holds the whole page in memory, unlike writeHtmlPage, which sends the rows to the stream one
    // at a time.
    std::ostringstream out;
    writeHtmlPage(out, report);
    return out.str();
}

namespace {

// Picks between the drawings of a chart: w is shown by default while n and m are hidden; from
// 1000px down the widest, xl, gives way to m, and from 640px down only n is left. Printing goes
// back to w. These selectors weigh the same, so the order of the blocks decides, and the print
// block has to stay last. The hash in the page's policy is worked out from this text at each run,
// so an edit needs no other change.
const char* const kStyle = R"CSS(
:root{--ink:#1d2430;--muted:#5b6575;--line:#dde2ea;--bg:#f5f7fa;--card:#fff;--accent:#3b6ea8}
*{box-sizing:border-box}
body{margin:0;font:14px/1.4 system-ui,-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif;color:var(--ink);background:var(--bg)}
header{padding:18px 28px 8px}
h1{margin:0;font-size:22px;overflow-wrap:break-word}
h2{margin:0 0 4px;font-size:15px}
.sub,.note{color:var(--muted);margin:2px 0 8px;font-size:12.5px}
main{padding:0 28px 28px;max-width:1500px}
.cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(min(150px,100%),1fr));gap:10px;margin:8px 0 14px}
.card{background:var(--card);border:1px solid var(--line);border-radius:8px;padding:10px 12px;min-width:0}
.card .label{color:var(--muted);font-size:12px}
.card .figure{font-size:22px;font-weight:600;margin:2px 0}
.card .note{margin:0}
.charts{display:grid;grid-template-columns:repeat(auto-fill,minmax(min(560px,100%),1fr));gap:12px}
.panel{background:var(--card);border:1px solid var(--line);border-radius:8px;padding:12px 14px;min-width:0}
.panel.wide{grid-column:1/-1}
#nights{margin-bottom:12px}
#list,#servers{margin-top:12px}
#servers{margin-bottom:12px}
svg.chart{width:100%;height:auto;display:block}
svg.chart.w:not(.xl){max-width:800px}
svg.chart.n,svg.chart.m{display:none}
svg .grid{stroke:#e6e9ef;stroke-width:1}
svg text{font-size:11px;fill:#4a5363}
svg .label{font-size:11.5px;fill:#1d2430}
svg .empty{fill:#687080}
.iso,td,th,dd,dt,bdi{unicode-bidi:isolate}
details.figures{margin-top:6px;font-size:12.5px}
details.figures summary{cursor:pointer;color:var(--accent)}
table.figures{width:auto}
.controls{display:flex;flex-wrap:wrap;gap:8px 12px;align-items:center;margin:6px 0 8px}
.controls label{display:flex;gap:6px;align-items:center;color:var(--muted);font-size:12.5px;flex-wrap:wrap}
.controls label.grow{flex:1 1 240px}
.controls input{padding:5px 8px;border:1px solid #8a93a3;border-radius:6px;font:inherit;color:var(--ink);min-width:0}
.controls label.grow input{flex:1 1 160px}
.controls input[type=number]{width:6.5em}
.controls select,.status button,.controls button{padding:5px 8px;border:1px solid #8a93a3;border-radius:6px;background:#fff;font:inherit;color:var(--ink)}
button:disabled{opacity:.55}
:focus-visible{outline:3px solid #1a56a8;outline-offset:1px}
.status{display:flex;flex-wrap:wrap;gap:8px;align-items:center;margin:0 0 8px}
#shown{color:var(--muted)}
.pager{margin-left:auto;display:flex;gap:6px;align-items:center}
.scroll{overflow:auto;max-width:100%}
#tablebox{max-height:70vh;border:1px solid var(--line);border-radius:6px}
table{border-collapse:collapse;width:100%;font-size:12.5px}
caption.hint{caption-side:bottom;text-align:left;color:var(--muted);padding:6px 8px;font-size:12px}
th,td{padding:4px 8px;border-bottom:1px solid #edf0f4;white-space:nowrap;text-align:left}
td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}
#mailboxes thead th{position:sticky;top:0;background:#eef2f7;z-index:1;padding:0}
#mailboxes thead th button{all:unset;display:block;width:100%;box-sizing:border-box;padding:4px 8px;cursor:pointer;font-weight:600}
#mailboxes thead th button:focus-visible{outline:3px solid #1a56a8;outline-offset:-3px}
#mailboxes thead th.n button{text-align:right}
thead th[aria-sort=ascending] button::after{content:" \25B2";font-size:9px}
thead th[aria-sort=descending] button::after{content:" \25BC";font-size:9px}
#mailboxes tbody tr{cursor:pointer}
#mailboxes tbody tr:nth-child(even){background:#fafbfd}
#mailboxes tbody tr:hover{background:#e8f0fa}
#mailboxes tbody tr:focus-visible{outline:3px solid #1a56a8;outline-offset:-3px}
#mailboxes tbody tr.sel{background:#d7e6f7}
td.over{color:#b02a1a;font-weight:600}
td.warn{color:#8a5300;font-weight:600}
td.missing{color:#687080}
#detail{margin-top:12px;border-top:2px solid var(--accent);padding-top:8px}
#detail h3{margin:0 0 6px;font-size:15px;overflow-wrap:anywhere}
#detail h4{margin:8px 0 4px;font-size:13px}
#detail dl{display:grid;grid-template-columns:repeat(auto-fill,minmax(min(260px,100%),1fr));gap:2px 16px;margin:0 0 10px}
#detail dt{color:var(--muted);font-size:11.5px}
#detail dd{margin:0 0 4px;overflow-wrap:anywhere}
#detail table{width:auto;margin-bottom:10px}
.bar{display:inline-block;height:9px;background:var(--accent);border-radius:2px;vertical-align:middle}
.bar.cal{background:#4e7d2e}
.printonly{display:none}
@media (max-width:1000px){
  svg.chart.xl{display:none}
  svg.chart.m{display:block}
}
@media (max-width:640px){
  header{padding:12px 12px 4px}
  main{padding:0 8px 16px}
  .panel{padding:10px 8px}
  svg.chart.w,svg.chart.m{display:none}
  svg.chart.n{display:block}
  .pager{margin-left:0}
}
@media print{
  body{background:#fff;font-size:10.5px}
  header,main{padding:0}
  .controls,.pager,details.figures,caption.hint{display:none}
  .printonly{display:block;margin:6px 0;font-weight:600}
  svg.chart.w{display:block}
  svg.chart.n,svg.chart.m{display:none}
  svg.chart{max-height:165mm}
  .scroll,#tablebox{max-height:none;overflow:visible;border:0}
  .cards{grid-template-columns:repeat(4,1fr)}
  .charts{grid-template-columns:1fr 1fr}
  .panel{border-color:#ccc;break-inside:avoid}
  #list,#servers{break-inside:auto}
  h1,h2,h3,h4,th{overflow-wrap:normal;word-break:normal;hyphens:manual}
  h2,h3,h4{break-after:avoid}
  tr{break-inside:avoid}
  #mailboxes thead th{position:static}
  #mailboxes thead th button::after{content:none}
  table{font-size:8.5px}
  th,td{white-space:normal;padding:2px 3px}
  td.n{white-space:nowrap}
  #mailboxes .np{display:none}
  #mailboxes tbody tr:hover{background:none}
  @page{size:A4 landscape;margin:12mm}
}
)CSS";

// Decodes the coded columns, splits the three lists off each row and then works on one state
// object. apply filters and sorts the rows into view and calls render, which draws 100 rows at a
// time, and remember, which puts the state into the address. restore does the reverse at the start
// and when the address changes. Rows without a value sort last in both directions. Names reach the
// page as text nodes, not as markup. A field whose element is absent, such as the server select,
// is skipped.
const char* const kScript = R"JS(
(function(){
'use strict';
var data=JSON.parse(document.getElementById('data').textContent);
var cols=data.cols, rows=data.rows, ncol=cols.length, now=data.now;
// Coded text columns back to their texts; lists after the columns: years, replicas, archives.
cols.forEach(function(c,i){ var d=c[5]; if(!d)return; rows.forEach(function(r){ if(r[i]!==null)r[i]=d[r[i]]; }); });
rows.forEach(function(r){ var f=r[ncol], y=[]; for(var k=0;k+4<f.length;k+=5){ var yr=f[k];
  y.push([yr<0?1:0,Math.abs(yr),f[k+1],f[k+2],f[k+3],f[k+4]]); } y.sort(function(a,b){return a[1]-b[1];}); r.years=y;
  var p=r[ncol+1], rep=[]; for(k=0;k+3<p.length;k+=4) rep.push({server:p[k],path:p[k+1],size:p[k+2],surveyed:p[k+3]}); r.replicas=rep;
  var a=r[ncol+2], arc=[]; for(k=0;k+1<a.length;k+=2) arc.push({path:a[k],size:a[k+1]}); r.archives=arc; r.length=ncol; });
var key={}; cols.forEach(function(c,i){key[c[1]]=i;});
// The table's columns, and those a printed page keeps.
var TABLE=['path','owner','kind','server','replicas','size','arcsize','quota','warn','quotapct','qstate','growth','reaches','usage','daos','docs',
  'old','oldkb','att','enc','hidden','ooo','oooreturn','policies','client','access','devices'].filter(function(k){return k in key;});
var PRINT={path:1,owner:1,kind:1,server:1,size:1,quota:1,quotapct:1,qstate:1,reaches:1,docs:1,ooo:1,access:1};
var PAGE=100, DAY=86400;
var state={sort:'path', dir:1, q:'', kind:'', qstate:'', server:'', ooo:'', idle:'', minsize:'', maxsize:'', page:0}, view=rows.slice();
var fmt=new Intl.NumberFormat('en-US',{maximumFractionDigits:1}), whole=new Intl.NumberFormat('en-US');
var coll=new Intl.Collator('en',{numeric:true,sensitivity:'base'});
var FORMAT=/[\u00AD\u0600-\u0605\u061C\u06DD\u070F\u08E2\u180E\u200B-\u200F\u2028-\u202E\u2060-\u2064\u2066-\u206F\uFEFF\uFFF9-\uFFFB\u{110BD}\u{110CD}\u{13430}-\u{1343F}\u{1BCA0}-\u{1BCA3}\u{1D173}-\u{1D17A}\u{E0001}\u{E0020}-\u{E007F}]/gu;
function visible(s){ return String(s).replace(FORMAT,function(c){ return '\u27E8U+'+c.codePointAt(0).toString(16).toUpperCase().padStart(4,'0')+'\u27E9'; }); }
function el(tag,cls,text){var e=document.createElement(tag); if(cls)e.className=cls; if(text!=null)e.textContent=text; return e;}
function bdi(text){ return el('bdi',null,visible(text)); }
function size(kib){ var u=['KiB','MiB','GiB','TiB','PiB'], v=kib, i=0; while(Math.abs(v)>=1024&&i<4){v/=1024;i++;}
  return (i===0||Math.abs(v)>=100?whole.format(Math.round(v)):v.toFixed(Math.abs(v)>=10?1:2))+' '+u[i]; }
function stale(r){ var ret=r[key.oooreturn]; return r[key.ooo]==='on'&&ret&&now!==null&&Date.parse(ret)/1000<now; }
function shown(v,i,r){ if(v===null||v===undefined)return '-'; var c=cols[i];
  if(c[1]==='quota'||c[1]==='warn'){ if(v===0)return 'none'; }
  if(c[1]==='ooo'&&r&&stale(r))return 'on, stale';
  if(c[2]){ if(c[3]==='k')return size(v); if(c[3]==='m')return size(v*1024); if(c[3]==='%')return fmt.format(v)+'%'; return fmt.format(v); }
  return String(v); }
function haystack(r){ if(!r.hay){ var s=[]; for(var i=0;i<ncol;i++){ if(typeof r[i]==='string')s.push(r[i]); }
  r.replicas.forEach(function(p){s.push(p.server,p.path);}); r.hay=s.join('\u0001').toLowerCase(); } return r.hay; }
function servers(r){ return r.replicas.length?r.replicas.map(function(p){return p.server;}):[r[key.server]]; }
function num(s){ var v=parseFloat(s); return isFinite(v)?v:null; }
function matches(r){
  var q=state.q.toLowerCase();
  if(state.kind&&r[key.kind]!==state.kind)return false;
  if(state.qstate&&r[key.qstate]!==state.qstate)return false;
  if(state.server&&servers(r).indexOf(state.server)<0)return false;
  if(state.ooo==='on'&&r[key.ooo]!=='on')return false;
  if(state.ooo==='stale'&&!stale(r))return false;
  var idle=num(state.idle); if(idle!==null&&now!==null){ var a=r[key.access]; if(a&&now-Date.parse(a)/1000<idle*DAY)return false; }
  var lo=num(state.minsize), hi=num(state.maxsize), s=r[key.size];
  if((lo!==null||hi!==null)&&(s===null||(lo!==null&&s<lo*1024)||(hi!==null&&s>hi*1024)))return false;
  return !q||haystack(r).indexOf(q)>=0;
}
function apply(){
  view=rows.filter(matches);
  var c=key[state.sort], d=state.dir, numeric=cols[c][2];
  view.sort(function(a,b){ var x=a[c], y=b[c];
    if(x===null||x===undefined) return (y===null||y===undefined)?0:1;
    if(y===null||y===undefined) return -1;
    return d*(numeric?(x-y):coll.compare(String(x),String(y))); });
  var pages=Math.max(1,Math.ceil(view.length/PAGE)); if(state.page>=pages)state.page=pages-1; if(state.page<0)state.page=0;
  render(); remember();
}
// The view lives in the page's address, so that a link opens the same rows.
var FIELDS=['q','kind','qstate','server','ooo','idle','minsize','maxsize'];
function input(f){ return document.getElementById(f==='q'?'filter':f); }
function remember(){ var p=new URLSearchParams();
  FIELDS.forEach(function(f){ if(state[f]!=='')p.set(f,state[f]); });
  if(state.sort!=='path'||state.dir!==1){ p.set('sort',state.sort); p.set('dir',state.dir); }
  if(state.page)p.set('page',state.page+1);
  var h=p.toString(); if(('#'+h)!==location.hash&&!(h===''&&location.hash===''))history.replaceState(null,'',h?'#'+h:location.pathname); }
function restore(){ var p=new URLSearchParams(location.hash.slice(1));
  FIELDS.forEach(function(f){ var v=p.get(f); state[f]=v===null?'':v; var e=input(f); if(e)e.value=state[f]; });
  var s=p.get('sort'); if(s&&(s in key)){ state.sort=s; state.dir=p.get('dir')==='-1'?-1:1; }
  var pg=parseInt(p.get('page'),10); state.page=pg>0?pg-1:0; }
function head(){
  var tr=el('tr');
  TABLE.forEach(function(k){ var i=key[k], th=el('th',(cols[i][2]?'n':'')+(PRINT[k]?'':' np')), b=el('button',null,cols[i][0]);
    b.type='button'; th.dataset.key=k; th.scope='col';
    if(k===state.sort) th.setAttribute('aria-sort',state.dir>0?'ascending':'descending');
    // On the heading, so that a click anywhere in it sorts, as a press of its button does.
    th.addEventListener('click',function(){ if(state.sort===k) state.dir=-state.dir; else { state.sort=k; state.dir=cols[i][2]?-1:1; }
      state.page=0; head(); apply(); document.querySelector('#mailboxes th[data-key="'+k+'"] button').focus(); });
    th.appendChild(b); tr.appendChild(th); });
  var t=document.querySelector('#mailboxes thead'); t.textContent=''; t.appendChild(tr);
}
function render(){
  var body=document.querySelector('#mailboxes tbody'), frag=document.createDocumentFragment();
  var from=state.page*PAGE, to=Math.min(view.length,from+PAGE);
  for(var n=from;n<to;n++){ (function(r){ var tr=el('tr'); tr.tabIndex=0;
    TABLE.forEach(function(k){ var i=key[k], v=r[i], td=el('td',(cols[i][2]?'n':'')+(PRINT[k]?'':' np'));
      if(k==='server'&&r.replicas.length>1) v=r.replicas.length+' servers';
      if(cols[i][2]||v===null||v===undefined) td.textContent=shown(v,i,r); else td.appendChild(bdi(shown(v,i,r)));
      if(v===null||v===undefined) td.className+=' missing';
      if(k==='qstate'){ if(v==='over limit')td.className+=' over'; else if(v==='warning')td.className+=' warn'; }
      tr.appendChild(td); });
    function open(){ var s=body.querySelector('tr.sel'); if(s)s.classList.remove('sel'); tr.classList.add('sel'); detail(r); }
    tr.addEventListener('click',open);
    tr.addEventListener('keydown',function(e){ if(e.key==='Enter'||e.key===' '){ e.preventDefault(); open(); } });
    frag.appendChild(tr); })(view[n]); }
  body.textContent=''; body.appendChild(frag);
  var pages=Math.max(1,Math.ceil(view.length/PAGE));
  document.getElementById('shown').textContent=whole.format(view.length)+' of '+whole.format(rows.length)+' mailboxes';
  document.getElementById('page').textContent=view.length?('rows '+whole.format(from+1)+'\u2013'+whole.format(to)):'no rows';
  document.getElementById('prev').disabled=state.page<=0;
  document.getElementById('next').disabled=state.page>=pages-1;
  var left=rows.length-(to-from);
  document.getElementById('printnote').textContent=view.length?('Rows '+whole.format(from+1)+'\u2013'+whole.format(to)+
    ' of '+whole.format(view.length)+' in this view ('+whole.format(rows.length)+' mailboxes in all); '+whole.format(left)+
    ' rows left out of this print. The CSV files hold every row.'):('No rows in this view; '+whole.format(rows.length)+' mailboxes left out of this print.');
}
// A small table of the detail; numeric: which columns hold figures (right-aligned).
function table(headings,list,row,numeric){
  var box=el('div','scroll'), t=el('table'), h=el('tr');
  headings.forEach(function(s,i){ var th=el('th',numeric[i]?'n':null,s); th.scope='col'; h.appendChild(th); });
  var th=el('thead'); th.appendChild(h); t.appendChild(th); var tb=el('tbody');
  list.forEach(function(x){ var tr=el('tr'); row(x).forEach(function(v,i){ var td=el('td',numeric[i]?'n':null);
    if(v instanceof Node) td.appendChild(v); else td.textContent=v; tr.appendChild(td); }); tb.appendChild(tr); });
  t.appendChild(tb); box.appendChild(t); return box;
}
function yearTable(title,list,cal){
  var box=el('div'); box.appendChild(el('h4',null,title));
  if(!list.length){ box.appendChild(el('p','note','no documents')); return box; }
  var max=Math.max.apply(null,list.map(function(y){return y[2]||0;}).concat([1]));
  function n(v,f){ return v===null?'-':f(v); }
  box.appendChild(table(['Year','Documents','','Size','Attachments','Encrypted'],list,function(y){
    var b=el('span','bar'+(cal?' cal':'')); b.style.width=Math.round(120*(y[2]||0)/max)+'px';
    return [y[1]===null?'-':String(y[1]),n(y[2],whole.format),b,n(y[3],size),n(y[4],size),n(y[5],whole.format)]; },
    [0,1,0,1,1,1]));
  return box;
}
function detail(r){
  var d=document.getElementById('detail'); d.textContent=''; d.hidden=false;
  var h=el('h3'); h.appendChild(bdi(r[key.path]||'-')); h.appendChild(document.createTextNode('  \u00b7  ')); h.appendChild(bdi(r[key.owner]||'no owner'));
  d.appendChild(h);
  if(r.replicas.length){ d.appendChild(el('h4',null,'Replicas on '+r.replicas.length+' servers'));
    d.appendChild(table(['Server','Path','Size','Surveyed'],r.replicas,function(p){
      return [bdi(p.server),bdi(p.path),p.size===null?'-':size(p.size),p.surveyed||'-']; },[0,0,1,0])); }
  if(r.archives.length){ d.appendChild(el('h4',null,'Archives of this owner'));
    d.appendChild(table(['Archive','Size'],r.archives.concat([{path:'mail file',size:r[key.size]}]),function(a){
      return [bdi(a.path),a.size===null?'-':size(a.size)]; },[0,1])); }
  var dl=el('dl');
  for(var i=0;i<cols.length;i++){ dl.appendChild(el('dt',null,cols[i][0])); var dd=el('dd'); dd.appendChild(bdi(shown(r[i],i,r))); dl.appendChild(dd); }
  d.appendChild(dl);
  d.appendChild(yearTable('Mail documents by year',r.years.filter(function(y){return y[0]===0;}),false));
  d.appendChild(yearTable('Calendar documents by year',r.years.filter(function(y){return y[0]===1;}),true));
  if(window.quorvelHistoryDetail) window.quorvelHistoryDetail(d,r,key);
  d.scrollIntoView({block:'nearest'});
}
// CSV of the rows in this view, made here: cells a spreadsheet would evaluate go behind a '.
function csvField(v){ if(v===null||v===undefined)return ''; if(typeof v==='number')return String(v);
  var s=String(v); if(/^[=+\-@\t\r]/.test(s))s="'"+s; return /[",\r\n]/.test(s)?'"'+s.replace(/"/g,'""')+'"':s; }
function viewCsv(){ var out=[cols.map(function(c){return csvField(c[4]);}).join(',')];
  view.forEach(function(r){ var f=[]; for(var i=0;i<cols.length;i++)f.push(csvField(r[i])); out.push(f.join(',')); });
  return out.join('\r\n')+'\r\n'; }
window.quorvelReport={viewCsv:viewCsv};
document.getElementById('download').addEventListener('click',function(){
  var a=el('a'); a.href=URL.createObjectURL(new Blob([viewCsv()],{type:'text/csv'})); a.download='mailboxes.csv';
  document.body.appendChild(a); a.click(); a.remove(); setTimeout(function(){URL.revokeObjectURL(a.href);},1000); });
document.getElementById('controls').addEventListener('submit',function(e){ e.preventDefault(); });
// Typing in a large list waits for a pause; a choice from a list applies at once.
FIELDS.forEach(function(f){ var e=input(f), timer=null; if(!e)return;
  function set(){ state[f]=e.value; state.page=0; apply(); }
  if(e.tagName==='SELECT') e.addEventListener('change',set);
  else e.addEventListener('input',function(){ clearTimeout(timer); if(rows.length>2000) timer=setTimeout(set,150); else set(); }); });
document.getElementById('prev').addEventListener('click',function(){ if(state.page>0){state.page--; render(); remember();} });
document.getElementById('next').addEventListener('click',function(){ state.page++; apply(); });
window.addEventListener('hashchange',function(){ restore(); head(); apply(); });
restore(); head(); apply();
})();
)JS";

}  // namespace
}  // namespace report
