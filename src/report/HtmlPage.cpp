// The report page: one file with its style, charts, data and script inline, so it opens from a
// disk or a mail attachment and asks no network for anything (its CSP forbids every fetch).
#include <algorithm>
#include <array>
#include <cstdio>
#include <cmath>
#include <map>
#include <set>

#include "report/Charts.h"
#include "report/Columns.h"
#include "report/History.h"
#include "report/Markup.h"
#include "report/Report.h"

namespace report {
namespace {

extern const char* const kStyle;
extern const char* const kScript;

constexpr std::size_t kSizeChartRows = 40;
constexpr std::size_t kClientRows = 12;

// A sum over the mailboxes that hold the item; unknown when none does.
struct Total {
    double value = 0;
    bool known = false;
};
Total sum(const std::vector<Mailbox>& all, Number Mailbox::*field) {
    Total total;
    for (const Mailbox& m : all)
        if (const Number& n = m.*field; n && std::isfinite(*n)) total.value += *n, total.known = true;
    return total;
}

// A total as the page shows it: the exact figure in data-value for the machine, a readable
// one for people; "-" when no mailbox holds the item.
std::string totalCard(const char* id, const std::string& label, const Total& total, const std::string& shown,
                      const std::string& note = "") {
    const double value = total.value;
    const bool known = total.known;
    std::string out = "<div class=\"card\"><div class=\"label\">" + htmlEscape(label) + "</div><div class=\"figure\" id=\"" +
                      id + "\" data-value=\"" + (known ? plainNumber(value) : "") + "\">" +
                      (known ? htmlEscape(shown) : "-") + "</div>";
    if (!note.empty()) out += "<div class=\"note\">" + htmlEscape(note) + "</div>";
    return out + "</div>";
}

std::string sizeText(double kb) {
    char b[64];
    if (kb >= 1024.0 * 1024 * 1024) std::snprintf(b, sizeof b, "%.2f TB", kb / (1024.0 * 1024 * 1024));
    else if (kb >= 1024.0 * 1024) std::snprintf(b, sizeof b, "%.2f GB", kb / (1024.0 * 1024));
    else if (kb >= 1024.0) std::snprintf(b, sizeof b, "%.1f MB", kb / 1024.0);
    else std::snprintf(b, sizeof b, "%.0f KB", kb);
    return b;
}

std::string section(const std::string& title, const std::string& note, const std::string& body, const char* cls = "panel") {
    std::string out = std::string("<section class=\"") + cls + "\"><h2>" + htmlEscape(title) + "</h2>";
    if (!note.empty()) out += "<p class=\"note\">" + htmlEscape(note) + "</p>";
    return out + body + "</section>";
}

// Numbers of the page's data keep two decimals at most: the table shows one, and the file stays
// small; the CSV keeps every digit.
std::string pageNumber(double v) {
    const double rounded = std::round(v * 100) / 100;
    return plainNumber(rounded);
}

std::string numJson(const Number& n) { return n && std::isfinite(*n) ? pageNumber(*n) : "null"; }

// The rows go as arrays in column order. A text column with few distinct values (kinds, states,
// servers, client builds, run times) is sent as indexes into its own list of values, which
// keeps the page of 10,000 mailboxes at a few MB.
std::string dataJson(const ServerReport& report) {
    std::vector<Column> cols = mailboxColumns();
    if (report.history) cols.insert(cols.end(), historyColumns().begin(), historyColumns().end());
    const std::size_t rowCount = report.mailboxes.size();
    std::vector<std::vector<Cell>> cells(rowCount);
    for (std::size_t r = 0; r < rowCount; ++r)
        for (const Column& c : cols) cells[r].push_back(c.value(report.mailboxes[r]));
    std::vector<std::map<std::string, std::size_t>> dictionaries(cols.size());
    std::vector<bool> coded(cols.size(), false);
    for (std::size_t i = 0; i < cols.size(); ++i) {
        if (cols[i].numeric) continue;
        auto& d = dictionaries[i];
        bool few = true;
        for (std::size_t r = 0; r < rowCount && few; ++r)
            if (cells[r][i].kind == Cell::Kind::Str) {
                d.emplace(cells[r][i].text, 0);
                few = d.size() <= 64 + rowCount / 20;
            }
        coded[i] = few && rowCount > 0 && d.size() * 2 < rowCount;
        std::size_t index = 0;
        for (auto& [text, at] : d) at = index++;
    }
    std::string out = "{\"cols\":[";
    for (std::size_t i = 0; i < cols.size(); ++i) {
        if (i) out += ',';
        out += "[" + jsonString(cols[i].heading) + "," + jsonString(cols[i].key) + "," + (cols[i].numeric ? "1" : "0");
        if (coded[i]) {
            out += ",[";
            bool first = true;
            for (const auto& [text, at] : dictionaries[i]) {
                if (!first) out += ',';
                first = false;
                out += jsonString(text);
            }
            out += ']';
        }
        out += ']';
    }
    out += "],\"rows\":[";
    for (std::size_t r = 0; r < rowCount; ++r) {
        if (r) out += ',';
        out += '[';
        for (std::size_t i = 0; i < cols.size(); ++i) {
            if (i) out += ',';
            const Cell& c = cells[r][i];
            if (c.kind == Cell::Kind::Missing) out += "null";
            else if (c.kind == Cell::Kind::Num) out += pageNumber(c.number);
            else if (coded[i]) out += std::to_string(dictionaries[i][c.text]);
            else out += jsonString(c.text);
        }
        // The years of the row, five numbers each: the year (negative for calendar documents),
        // documents, KB, attachment KB, encrypted.
        out += ",[";
        bool first = true;
        for (const YearFigures& f : report.mailboxes[r].years) {
            if (!f.year) continue;
            if (!first) out += ',';
            first = false;
            out += pageNumber(f.calendar ? -*f.year : *f.year) + "," + numJson(f.documents) + "," + numJson(f.sizeKB) + "," +
                   numJson(f.attachmentsKB) + "," + numJson(f.encrypted);
        }
        out += "]]";
    }
    out += "]}";
    return out;
}

const char* const kAgeLabels[] = {"1 day", "1 week", "1 month", "3 months", "1 year", "older", "none"};

std::size_t ageBucket(const When& w, const ServerReport& report) {
    if (!w || !report.hasNow) return 6;
    const double days = static_cast<double>(report.now.unixSeconds - w->unixSeconds) / 86400.0;
    const double bounds[] = {1, 7, 31, 92, 366};
    for (std::size_t i = 0; i < 5; ++i)
        if (days <= bounds[i]) return i;
    return 5;
}

}  // namespace

std::string htmlPage(const ServerReport& report) {
    const std::vector<Mailbox>& all = report.mailboxes;
    std::map<std::string, std::size_t> kinds;
    for (const Mailbox& m : all) ++kinds[kindName(m.type)];
    std::size_t over = 0, near = 0, ooo = 0, orphans = 0;
    for (const Mailbox& m : all) {
        const std::string q = quotaState(m);
        over += q == "over limit";
        near += q == "warning";
        ooo += m.oooState.value_or("") == "1";
        orphans += m.orphan.value_or("") == "1";
    }
    const Total size = sum(all, &Mailbox::sizeKB), physical = sum(all, &Mailbox::physicalKB),
                daos = sum(all, &Mailbox::daosKB), oldDocs = sum(all, &Mailbox::oldCount),
                oldKB = sum(all, &Mailbox::oldKB), documents = sum(all, &Mailbox::documents);
    std::set<double> months;
    for (const Mailbox& m : all)
        if (m.oldMonths) months.insert(*m.oldMonths);
    std::string monthsText;
    for (double mo : months) monthsText += (monthsText.empty() ? "" : ", ") + plainNumber(mo);

    std::string server = report.serverFilter;
    if (server.empty()) {
        std::set<std::string> servers;
        for (const Mailbox& m : all)
            if (m.server) servers.insert(*m.server);
        for (const std::string& s : servers) server += (server.empty() ? "" : ", ") + s;
    }

    std::string cards;
    cards += totalCard("t-mailboxes", "Mailboxes", Total{static_cast<double>(all.size()), true}, chart::grouped(all.size()),
                       std::to_string(kinds["person"]) + " person, " + std::to_string(kinds["mail-in"]) + " mail-in, " +
                           std::to_string(kinds["archive"]) + " archive, " + std::to_string(kinds["orphan"]) + " orphan");
    cards += totalCard("t-size", "Total size", size, sizeText(size.value), chart::grouped(size.value) + " KB");
    cards += totalCard("t-documents", "Documents", documents, chart::grouped(documents.value));
    cards += totalCard("t-physical", "DAOS: physical size in the files", physical, sizeText(physical.value),
                       "logical " + sizeText(size.value) + "; attachments kept in DAOS " + sizeText(daos.value));
    cards += totalCard("t-daos", "Space DAOS keeps out of the files", daos, sizeText(daos.value),
                       size.value > 0 ? std::to_string(static_cast<int>(std::lround(100 * daos.value / size.value))) +
                                            "% of the logical size"
                                      : "");
    cards += totalCard("t-over", "Over their quota limit", Total{static_cast<double>(over), true}, std::to_string(over));
    cards += totalCard("t-near", "Past their warning", Total{static_cast<double>(near), true}, std::to_string(near));
    cards += totalCard("t-ooo", "Out of office on", Total{static_cast<double>(ooo), true}, std::to_string(ooo));
    cards += totalCard("t-old", "Old documents", oldDocs, chart::grouped(oldDocs.value),
                       (oldKB.known ? sizeText(oldKB.value) : std::string("-")) +
                           (monthsText.empty() ? "" : ", older than " + monthsText + " months"));
    cards += totalCard("t-oldkb", "Size of old documents", oldKB, sizeText(oldKB.value));
    cards += totalCard("t-orphan", "Orphaned or without owner", Total{static_cast<double>(orphans), true},
                       std::to_string(orphans));

    // Size against warning and limit, largest first.
    std::vector<const Mailbox*> bySize;
    for (const Mailbox& m : all) bySize.push_back(&m);
    std::stable_sort(bySize.begin(), bySize.end(),
                     [](const Mailbox* a, const Mailbox* b) { return a->sizeKB.value_or(-1) > b->sizeKB.value_or(-1); });
    std::vector<chart::BarRow> sizeRows;
    for (std::size_t i = 0; i < bySize.size() && i < kSizeChartRows; ++i) {
        const Mailbox& m = *bySize[i];
        const std::string label = toUtf8(m.path.value_or("-"));
        sizeRows.push_back({label, m.sizeKB.value_or(0), m.warningKB.value_or(0), m.quotaKB.value_or(0),
                            label + " \xC2\xB7 " + toUtf8(m.owner.value_or("")) + ": " + formatNumber(m.sizeKB) +
                                " KB, warning " + formatNumber(m.warningKB) + " KB, limit " + formatNumber(m.quotaKB) +
                                " KB (" + quotaState(m) + ")"});
    }
    const std::string sizeNote = all.size() > kSizeChartRows
                                     ? "The " + std::to_string(kSizeChartRows) + " largest of " +
                                           chart::grouped(all.size()) + " mailboxes; the table below lists all."
                                     : "Every mailbox, largest first.";

    // Spread of usage: the share of each database file in use.
    std::vector<std::string> usageLabels;
    std::vector<double> usage(10, 0);
    for (int i = 0; i < 10; ++i) usageLabels.push_back(std::to_string(i * 10) + "\xE2\x80\x93" + std::to_string(i * 10 + 10) + "%");
    for (const Mailbox& m : all)
        if (m.usagePercent && std::isfinite(*m.usagePercent))
            usage[static_cast<std::size_t>(std::clamp(*m.usagePercent / 10.0, 0.0, 9.0))] += 1;

    // Documents and size per year for the server.
    std::map<double, std::array<double, 4>> perYear;  // mail docs, calendar docs, mail KB, calendar KB
    std::vector<double> bucketCount(11, 0), bucketKB(11, 0);
    for (const Mailbox& m : all)
        for (const YearFigures& y : m.years) {
            if (!y.year) continue;
            auto& row = perYear[*y.year];
            row[y.calendar ? 1 : 0] += y.documents.value_or(0);
            row[y.calendar ? 3 : 2] += y.sizeKB.value_or(0);
            for (int b = 0; b < 11; ++b) {
                bucketCount[b] += y.bucketCount[b].value_or(0);
                bucketKB[b] += y.bucketKB[b].value_or(0);
            }
        }
    std::vector<std::string> yearLabels;
    std::vector<double> mailDocs, calDocs, mailKB, calKB;
    for (const auto& [year, row] : perYear) {
        yearLabels.push_back(plainNumber(year));
        mailDocs.push_back(row[0]);
        calDocs.push_back(row[1]);
        mailKB.push_back(row[2]);
        calKB.push_back(row[3]);
    }
    std::vector<std::string> bucketLabels;
    for (int b = 1; b <= 10; ++b) bucketLabels.push_back("\xE2\x89\xA4" + std::to_string(b) + " MiB");
    bucketLabels.push_back(">10 MiB");

    // Clients by build, most used first.
    std::map<std::string, double> builds;
    for (const Mailbox& m : all) builds[m.clientBuild ? toUtf8(*m.clientBuild) : "no client record"] += 1;
    std::vector<std::pair<std::string, double>> buildList(builds.begin(), builds.end());
    std::stable_sort(buildList.begin(), buildList.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<chart::BarRow> clientRows;
    for (std::size_t i = 0; i < buildList.size() && i < kClientRows; ++i)
        clientRows.push_back({buildList[i].first, buildList[i].second, 0, 0,
                              buildList[i].first + ": " + chart::grouped(buildList[i].second) + " mailboxes"});

    // Last access and device sync by age.
    std::vector<std::string> ageLabels(std::begin(kAgeLabels), std::end(kAgeLabels));
    std::vector<double> access(7, 0), sync(7, 0);
    for (const Mailbox& m : all) {
        access[ageBucket(m.lastAccessed, report)] += 1;
        sync[ageBucket(m.lastDeviceSync, report)] += 1;
    }

    std::string charts;
    charts += section("Size against warning and limit", sizeNote, chart::bars(sizeRows, " KB", true, 1100), "panel wide");
    charts += section("Space in use within the file", "Mailboxes by the share of their file in use (Usage %).",
                      chart::columns(usageLabels, {{"mailboxes", "#3b6ea8", usage}}, ""));
    charts += section("Attachments by size", "Attachments of all mailboxes per size bucket.",
                      chart::columns(bucketLabels, {{"attachments", "#8e5ba8", bucketCount}}, ""));
    charts += section("Documents per year", "Mail and calendar documents of all mailboxes by year.",
                      chart::columns(yearLabels, {{"mail", "#3b6ea8", mailDocs}, {"calendar", "#7aa34a", calDocs}}, ""));
    charts += section("Size per year", "Kilobytes of mail and calendar documents by year.",
                      chart::columns(yearLabels, {{"mail", "#3b6ea8", mailKB}, {"calendar", "#7aa34a", calKB}}, " KB"));
    charts += section("Attachment size by bucket", "Kilobytes of attachments per size bucket.",
                      chart::columns(bucketLabels, {{"KB", "#8e5ba8", bucketKB}}, " KB"));
    charts += section("Clients by build", "The Notes client each owner last used.", chart::bars(clientRows, "", false));
    charts += section("Last access and device sync by age",
                      report.hasNow ? "Time since the owner's last server access and last device sync, as of " +
                                          report.now.iso + "."
                                    : "",
                      chart::columns(ageLabels, {{"last access", "#3b6ea8", access}, {"device sync", "#d08a00", sync}}, ""),
                      "panel");

    std::string page;
    page.reserve(1 << 20);
    page += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n";
    page += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
            "script-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<title>Quorvel report" + (server.empty() ? std::string() : " \xE2\x80\x93 " + htmlEscape(server)) + "</title>\n";
    page += "<style>" + std::string(kStyle) + "</style></head><body>\n";
    page += "<header><h1>Mailboxes" + (server.empty() ? std::string() : " of " + htmlEscape(server)) + "</h1>";
    page += "<p class=\"sub\">From quorvel.nsf" +
            (report.hasNow ? ", report of " + htmlEscape(report.now.iso) : std::string()) +
            ". Sizes in KB as the survey stores them; \xE2\x80\x9C-\xE2\x80\x9D where a document lacks the item.</p></header>\n";
    page += "<main><div class=\"cards\">" + cards + "</div>\n<div class=\"charts\">" + charts + historySections(report) +
            "</div>\n";
    page += "<section class=\"panel wide\" id=\"list\"><h2>Every mailbox</h2>"
            "<div class=\"controls\"><input id=\"filter\" type=\"search\" placeholder=\"Search path, owner, client\xE2\x80\xA6\" "
            "aria-label=\"Search\"><select id=\"kind\" aria-label=\"Kind\"><option value=\"\">every kind</option>"
            "<option>person</option><option>mail-in</option><option>archive</option><option>orphan</option></select>"
            "<span id=\"shown\"></span><span class=\"pager\"><button id=\"prev\" type=\"button\">\xE2\x80\xB9 previous</button>"
            "<span id=\"page\"></span><button id=\"next\" type=\"button\">next \xE2\x80\xBA</button></span></div>"
            "<div class=\"scroll\"><table id=\"mailboxes\"><thead></thead><tbody></tbody></table></div>"
            "<p class=\"note\">Click a heading to sort, a row to see that mailbox's documents by year.</p>"
            "<div id=\"detail\" hidden></div></section></main>\n";
    page += "<script type=\"application/json\" id=\"data\">" + dataJson(report) + "</script>\n";
    if (report.history)
        page += "<script type=\"application/json\" id=\"history\">" + historyData(report) + "</script>\n<script>" +
                kHistoryScript + "</script>\n";
    page += "<script>" + std::string(kScript) + "</script>\n</body></html>\n";
    return page;
}

namespace {

const char* const kStyle = R"CSS(
:root{--ink:#1d2430;--muted:#5b6575;--line:#dde2ea;--bg:#f5f7fa;--card:#fff;--accent:#3b6ea8}
*{box-sizing:border-box}
body{margin:0;font:14px/1.4 system-ui,-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif;color:var(--ink);background:var(--bg)}
header{padding:18px 28px 8px}
h1{margin:0;font-size:22px}
h2{margin:0 0 4px;font-size:15px}
.sub,.note{color:var(--muted);margin:2px 0 8px;font-size:12.5px}
main{padding:0 28px 28px;max-width:1500px}
.cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(190px,1fr));gap:10px;margin:8px 0 14px}
.card{background:var(--card);border:1px solid var(--line);border-radius:8px;padding:10px 12px}
.card .label{color:var(--muted);font-size:12px}
.card .figure{font-size:22px;font-weight:600;margin:2px 0}
.card .note{margin:0}
.charts{display:grid;grid-template-columns:repeat(auto-fill,minmax(460px,1fr));gap:12px}
.panel{background:var(--card);border:1px solid var(--line);border-radius:8px;padding:12px 14px;break-inside:avoid}
.panel.wide{grid-column:1/-1}
#list{margin-top:12px}
svg.chart{width:100%;height:auto;display:block}
svg .grid{stroke:#e6e9ef;stroke-width:1}
svg text{font-size:11px;fill:#4a5363}
svg .label{font-size:11.5px;fill:#1d2430}
svg .empty{fill:#99a}
.controls{display:flex;flex-wrap:wrap;gap:8px;align-items:center;margin:6px 0 8px}
.controls input{flex:1 1 260px;padding:6px 8px;border:1px solid #c8ceda;border-radius:6px;font:inherit}
.controls select,.controls button{padding:5px 8px;border:1px solid #c8ceda;border-radius:6px;background:#fff;font:inherit}
.controls button:disabled{opacity:.4}
#shown{color:var(--muted)}
.pager{margin-left:auto;display:flex;gap:6px;align-items:center}
.scroll{overflow:auto;max-height:70vh;border:1px solid var(--line);border-radius:6px}
table{border-collapse:collapse;width:100%;font-size:12.5px}
th,td{padding:4px 8px;border-bottom:1px solid #edf0f4;white-space:nowrap;text-align:left}
td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}
thead th{position:sticky;top:0;background:#eef2f7;cursor:pointer;user-select:none;z-index:1}
thead th[aria-sort=ascending]::after{content:" \25B2";font-size:9px}
thead th[aria-sort=descending]::after{content:" \25BC";font-size:9px}
tbody tr{cursor:pointer}
tbody tr:nth-child(even){background:#fafbfd}
tbody tr:hover{background:#e8f0fa}
tbody tr.sel{background:#d7e6f7}
td.over{color:#b02a1a;font-weight:600}
td.warn{color:#a86800;font-weight:600}
td.missing{color:#a0a7b4}
#detail{margin-top:12px;border-top:2px solid var(--accent);padding-top:8px}
#detail h3{margin:0 0 6px;font-size:15px}
#detail dl{display:grid;grid-template-columns:repeat(auto-fill,minmax(260px,1fr));gap:2px 16px;margin:0 0 10px}
#detail dt{color:var(--muted);font-size:11.5px}
#detail dd{margin:0 0 4px;word-break:break-word}
#detail table{width:auto;min-width:480px;margin-bottom:10px}
.bar{display:inline-block;height:9px;background:var(--accent);border-radius:2px;vertical-align:middle}
.bar.cal{background:#7aa34a}
@media print{
  body{background:#fff;font-size:11px}
  header,main{padding:0 8px}
  .controls,.pager,#list>.note{display:none}
  .scroll{max-height:none;overflow:visible;border:0}
  .charts{grid-template-columns:1fr 1fr}
  .panel{border-color:#ccc}
  thead th{position:static}
  table{font-size:8.5px}
  th,td{white-space:normal;padding:2px 3px;overflow-wrap:anywhere}
  td.n{white-space:nowrap;overflow-wrap:normal}
  tbody tr:hover{background:none}
  @page{size:A4 landscape;margin:12mm}
}
)CSS";

const char* const kScript = R"JS(
(function(){
'use strict';
var data=JSON.parse(document.getElementById('data').textContent);
var cols=data.cols, rows=data.rows, ncol=cols.length;
cols.forEach(function(c,i){ var d=c[3]; if(!d)return; rows.forEach(function(r){ if(r[i]!==null)r[i]=d[r[i]]; }); });
rows.forEach(function(r){ var f=r[ncol], y=[]; for(var k=0;k+4<f.length;k+=5){ var yr=f[k];
  y.push([yr<0?1:0,Math.abs(yr),f[k+1],f[k+2],f[k+3],f[k+4]]); } y.sort(function(a,b){return a[1]-b[1];}); r[ncol]=y; });
var key={}; cols.forEach(function(c,i){key[c[1]]=i;});
var TABLE=['path','owner','kind','size','quota','warn','usage','qstate','growth','reaches','daos','docs','old','oldkb','att','enc',
  'hidden','ooo','arcloc','policies','client','access','devices'].filter(function(k){return k in key;});
var PAGE=100, state={sort:key.path, dir:1, q:'', kind:'', page:0, all:false}, view=rows.slice();
var fmt=new Intl.NumberFormat('en-US',{maximumFractionDigits:1});
var coll=new Intl.Collator('en',{numeric:true,sensitivity:'base'});
function el(tag,cls,text){var e=document.createElement(tag); if(cls)e.className=cls; if(text!=null)e.textContent=text; return e;}
function shown(v,i){ if(v===null||v===undefined)return '-'; if(cols[i][2])return fmt.format(v); if(cols[i][1]==='quota'&&v===0)return 'none'; return String(v); }
function haystack(r){ if(!r.hay){ var s=[]; for(var i=0;i<ncol;i++){ if(typeof r[i]==='string')s.push(r[i]); } r.hay=s.join('\u0001').toLowerCase(); } return r.hay; }
function apply(){
  var q=state.q.toLowerCase(), k=state.kind, ki=key.kind;
  view=rows.filter(function(r){ return (!k||r[ki]===k)&&(!q||haystack(r).indexOf(q)>=0); });
  var c=state.sort, d=state.dir, num=cols[c][2];
  view.sort(function(a,b){ var x=a[c], y=b[c];
    if(x===null||x===undefined) return (y===null||y===undefined)?0:1;
    if(y===null||y===undefined) return -1;
    return d*(num?(x-y):coll.compare(String(x),String(y))); });
  var pages=Math.max(1,Math.ceil(view.length/PAGE)); if(state.page>=pages)state.page=pages-1;
  render();
}
function head(){
  var tr=el('tr');
  TABLE.forEach(function(k){ var i=key[k], th=el('th',cols[i][2]?'n':'',cols[i][0]); th.dataset.key=k; th.scope='col';
    if(i===state.sort) th.setAttribute('aria-sort',state.dir>0?'ascending':'descending');
    th.addEventListener('click',function(){ if(state.sort===i) state.dir=-state.dir; else { state.sort=i; state.dir=cols[i][2]?-1:1; }
      state.page=0; head(); apply(); });
    tr.appendChild(th); });
  var t=document.querySelector('#mailboxes thead'); t.textContent=''; t.appendChild(tr);
}
function render(){
  var body=document.querySelector('#mailboxes tbody'), frag=document.createDocumentFragment();
  var from=state.all?0:state.page*PAGE, to=state.all?view.length:Math.min(view.length,from+PAGE);
  for(var n=from;n<to;n++){ (function(r){ var tr=el('tr');
    TABLE.forEach(function(k){ var i=key[k], v=r[i], td=el('td',cols[i][2]?'n':'',shown(v,i));
      if(v===null||v===undefined) td.className+=' missing';
      if(k==='qstate'){ if(v==='over limit')td.className+=' over'; else if(v==='warning')td.className+=' warn'; }
      tr.appendChild(td); });
    tr.addEventListener('click',function(){ var s=body.querySelector('tr.sel'); if(s)s.classList.remove('sel'); tr.classList.add('sel'); detail(r); });
    frag.appendChild(tr); })(view[n]); }
  body.textContent=''; body.appendChild(frag);
  var pages=Math.max(1,Math.ceil(view.length/PAGE));
  document.getElementById('shown').textContent=fmt.format(view.length)+' of '+fmt.format(rows.length)+' mailboxes';
  document.getElementById('page').textContent=view.length?('rows '+fmt.format(from+1)+'\u2013'+fmt.format(to)):'no rows';
  document.getElementById('prev').disabled=state.page<=0;
  document.getElementById('next').disabled=state.page>=pages-1;
}
function yearTable(title,list,cal){
  var box=el('div'); box.appendChild(el('h4',null,title));
  if(!list.length){ box.appendChild(el('p','note','no documents')); return box; }
  var max=Math.max.apply(null,list.map(function(y){return y[2]||0;}).concat([1]));
  var t=el('table'), h=el('tr');
  ['Year','Documents','','Size KB','Attachments KB','Encrypted'].forEach(function(s,i){ h.appendChild(el('th',i&&i!==2?'n':'',s)); });
  var th=el('thead'); th.appendChild(h); t.appendChild(th); var tb=el('tbody');
  list.forEach(function(y){ var tr=el('tr');
    tr.appendChild(el('td',null,y[1]===null?'-':String(y[1])));
    tr.appendChild(el('td','n',y[2]===null?'-':fmt.format(y[2])));
    var bar=el('td'), b=el('span','bar'+(cal?' cal':'')); b.style.width=Math.round(120*(y[2]||0)/max)+'px'; bar.appendChild(b); tr.appendChild(bar);
    [y[3],y[4],y[5]].forEach(function(v){ tr.appendChild(el('td','n',v===null?'-':fmt.format(v))); });
    tb.appendChild(tr); });
  t.appendChild(tb); box.appendChild(t); return box;
}
function detail(r){
  var d=document.getElementById('detail'); d.textContent=''; d.hidden=false;
  d.appendChild(el('h3',null,(r[key.path]||'-')+'  \u00b7  '+(r[key.owner]||'no owner')));
  var dl=el('dl');
  for(var i=0;i<ncol;i++){ dl.appendChild(el('dt',null,cols[i][0])); dl.appendChild(el('dd',null,shown(r[i],i))); }
  d.appendChild(dl);
  var years=r[ncol]||[];
  d.appendChild(yearTable('Mail documents by year',years.filter(function(y){return y[0]===0;}),false));
  d.appendChild(yearTable('Calendar documents by year',years.filter(function(y){return y[0]===1;}),true));
  if(window.quorvelHistoryDetail) window.quorvelHistoryDetail(d,r,key);
  d.scrollIntoView({block:'nearest'});
}
var timer=null;
document.getElementById('filter').addEventListener('input',function(e){ clearTimeout(timer); var v=e.target.value;
  timer=setTimeout(function(){ state.q=v; state.page=0; apply(); }, rows.length>2000?150:0); });
document.getElementById('kind').addEventListener('change',function(e){ state.kind=e.target.value; state.page=0; apply(); });
document.getElementById('prev').addEventListener('click',function(){ if(state.page>0){state.page--; render();} });
document.getElementById('next').addEventListener('click',function(){ state.page++; apply(); });
window.addEventListener('beforeprint',function(){ state.all=true; render(); });
window.addEventListener('afterprint',function(){ state.all=false; render(); });
head(); apply();
})();
)JS";

}  // namespace
}  // namespace report
