// The page's parts of the history: the server over the nights drawn as inline SVG, the lists an
// administrator plans quotas with, and each mailbox's nights for its drill-down.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "report/Charts.h"
#include "report/Columns.h"
#include "report/History.h"
#include "report/Markup.h"
#include "task/Text.h"

namespace report {
namespace {

// Bounds both mailbox lists in historySections and appears in the text above them, so the wording
// follows a change of the number.
constexpr std::size_t kListRows = 20;

// The nights of every server shown summed by the local date of their survey.
struct Day {
    std::string label;
    double size = 0, daos = 0, mailboxes = 0, below = 0, warning = 0, over = 0, noQuota = 0;
    double kinds[4] = {};
};
// Only neighbouring entries with the same date are merged, so h.nights must come ordered by date;
// otherwise a date would get two points on the charts. Two servers surveyed on each of 30 dates
// give 60 entries and 30 days. A new Day is pushed before back() is taken, so d refers to a valid
// element even for the first night.
std::vector<Day> byDay(const History& h) {
    std::vector<Day> days;
    for (const NightTotals& n : h.nights) {
        const std::string label = n.surveyed.iso.substr(0, 10);
        if (days.empty() || days.back().label != label) days.push_back(Day{label});
        Day& d = days.back();
        d.size += n.sizeKB, d.daos += n.daosKB, d.mailboxes += n.mailboxes;
        d.below += n.below, d.warning += n.warning, d.over += n.over, d.noQuota += n.noQuota;
        for (int k = 0; k < 4; ++k) d.kinds[k] += n.kindKB[k];
    }
    return days;
}

std::string num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    return b;
}

// Steps of 1, 2 or 5 times a power of ten, at most five, that reach max.
double stepFor(double max) {
    // log10 of 0 has no finite value, so a chart without any amount gets a step of 1.
    if (max <= 0) return 1;
    // The start is the power of ten at or just below max / 5. For max 37 that is 1, where steps of
    // 1, 2 and 5 need 37, 19 and 8 of them; the next power gives 10 with 4, which is taken. The
    // loop has no end condition because the step grows until five suffice.
    for (double power = std::pow(10.0, std::floor(std::log10(max / 5)));; power *= 10)
        for (double f : {1.0, 2.0, 5.0})
            if (std::ceil(max / (f * power)) <= 5) return f * power;
}

// Lines over the nights, one per series, on one scale from 0; sizes (KiB) on steps of whole
// binary units.
std::string lines(const char* id, const std::vector<std::string>& labels, const std::vector<chart::Series>& series,
                  bool sizes) {
    const double width = 1100, height = 250, left = 70, right = 12, top = 26, bottom = 34;
    double max = 0;
    for (const auto& s : series)
        for (double v : s.values) max = std::max(max, v);
    // The step is chosen in the largest binary unit that keeps max at 1 or more, then turned back
    // into KiB. A max of 3,000,000 KiB is about 2.86 at a scale of 1,048,576, so step becomes 1
    // GiB and the axis ends at 3 GiB. Plain counts keep a scale of 1.
    double scale = 1;
    while (sizes && max / scale >= 1024) scale *= 1024;
    const double step = stepFor(max / scale) * scale;
    // At least one step high, so y doesn't divide by 0 when every value is 0.
    const double top_value = std::max(step, std::ceil(max / step) * step);
    auto axisText = [&](double v) { return sizes ? chart::binarySize(v) : chart::compact(v); };
    const double plotW = width - left - right, plotH = height - top - bottom;
    const std::size_t n = labels.size();
    // A single night sits in the middle of the plot, which also avoids dividing by n - 1 = 0.
    auto x = [&](std::size_t i) { return left + (n <= 1 ? plotW / 2 : plotW * static_cast<double>(i) / static_cast<double>(n - 1)); };
    // SVG counts y downwards: with a plot height of 190, the value 0 lands at 216 and top_value at
    // 26.
    auto y = [&](double v) { return top + plotH - plotH * v / top_value; };
    std::string out = std::string("<svg class=\"chart\" id=\"") + id + "\" viewBox=\"0 0 " + num(width) + " " + num(height) +
                      "\" role=\"img\" aria-label=\"" + htmlEscape(sizes ? "sizes" : "counts") + " over the nights\">";
    // The half step of slack keeps the top line when repeated adding leaves v a trace above
    // top_value.
    for (double v = 0; v <= top_value + step / 2; v += step)
        out += "<line class=\"grid\" x1=\"" + num(left) + "\" x2=\"" + num(width - right) + "\" y1=\"" + num(y(v)) +
               "\" y2=\"" + num(y(v)) + "\"/><text x=\"" + num(left - 6) + "\" y=\"" + num(y(v) + 4) +
               "\" text-anchor=\"end\">" + htmlEscape(axisText(v)) + "</text>";
    // Rounded up so that the loop below places at most eight dates, before the last night is
    // added: 30 nights give 37 / 8 = 4, that is nights 0, 4 and so on to 28.
    const std::size_t every = std::max<std::size_t>(1, (n + 7) / 8);
    // Dates a step apart and the last night's, the ends aligned inside the drawing.
    std::vector<std::size_t> dated;
    for (std::size_t i = 0; i < n; i += every) dated.push_back(i);
    if (n > 1 && dated.back() != n - 1) {
        // A last date closer than half a step would crowd its neighbour, so that one gives way:
        // with 30 nights, 28 is dropped for 29. The test of n above keeps back() off an empty
        // list.
        if (n - 1 - dated.back() < (every + 1) / 2 && dated.size() > 1) dated.pop_back();
        dated.push_back(n - 1);
    }
    for (std::size_t i : dated) {
        const char* anchor = n > 1 && i == 0 ? "start" : n > 1 && i + 1 == n ? "end" : "middle";
        out += "<text x=\"" + num(x(i)) + "\" y=\"" + num(height - 12) + "\" text-anchor=\"" + anchor + "\">" +
               htmlEscape(labels[i]) + "</text>";
    }
    double legend = left;
    for (const auto& s : series) {
        out += "<polyline class=\"line\" data-series=\"" + htmlEscape(s.name) + "\" fill=\"none\" stroke=\"" + s.color +
               "\" stroke-width=\"2\" points=\"";
        // Bounded by both lengths, since x is laid out for n labels; a longer series adds no
        // points beyond the plot.
        for (std::size_t i = 0; i < s.values.size() && i < n; ++i)
            out += (i ? " " : "") + num(x(i)) + "," + num(y(s.values[i]));
        const double last = s.values.empty() ? 0 : s.values.back();
        out += "\"><title>" + htmlEscape(s.name + ": " + (sizes ? chart::binarySize(last) : chart::grouped(last)) +
                                         " on the last night") +
               "</title></polyline>";
        // A polyline with one point draws nothing, so a single night is shown as a dot.
        if (n == 1 && !s.values.empty())
            out += "<circle cx=\"" + num(x(0)) + "\" cy=\"" + num(y(s.values[0])) + "\" r=\"3\" fill=\"" + s.color + "\"/>";
        out += "<rect x=\"" + num(legend) + "\" y=\"6\" width=\"12\" height=\"10\" fill=\"" + s.color + "\"/><text class=\"label\" x=\"" +
               num(legend + 16) + "\" y=\"15\">" + htmlEscape(s.name) + "</text>";
        // The space for a name is estimated at 7 units per byte: "total" takes 28 + 35 = 63 before
        // the next legend entry.
        legend += 28 + 7.0 * static_cast<double>(s.name.size());
    }
    return out + "</svg>";
}

std::string panel(const char* id, const std::string& title, const std::string& note, const std::string& body) {
    // The title and note are escaped here, while body and id go in as they are: body has to be
    // finished markup whose texts were escaped by its maker.
    std::string out = std::string("<section class=\"panel wide history\" id=\"") + id + "\"><h2>" + htmlEscape(title) + "</h2>";
    if (!note.empty()) out += "<p class=\"note\">" + htmlEscape(note) + "</p>";
    return out + body + "</section>";
}

// The lines and, behind them, their figures night by night as a table, as the page's charts do.
std::string linesPanel(const char* id, const char* chartId, const std::string& title, const std::string& note,
                       const std::vector<std::string>& labels, const std::vector<chart::Series>& series, bool sizes) {
    return panel(id, title, note,
                 lines(chartId, labels, series, sizes) + "<details class=\"figures\"><summary>Figures of this chart</summary>" +
                     chart::columnsTable("night", labels, series, sizes ? chart::Unit::KiB : chart::Unit::Count) +
                     "</details>");
}

std::string cell(const std::string& text, bool numeric = false) {
    return std::string("<td") + (numeric ? " class=\"n\"" : "") + ">" + htmlEscape(text) + "</td>";
}

// A name as the rest of the page shows it: its format characters made visible (the cell
// isolates it).
std::string nameCell(const Text& bytes) {
    // Escaping comes last, after the conversion to UTF-8 and the marking of format characters, so
    // that whatever those steps put out is escaped too. A missing name gives a dash.
    return "<td>" + (bytes ? htmlEscape(visibleFormatCharacters(toUtf8(*bytes))) : std::string("-")) + "</td>";
}

// Sizes in binary units as everywhere on the page; a threshold of 0 is no threshold.
std::string sizeCell(const Number& kib, bool threshold = false) {
    // An unknown size is a dash even for a threshold, so "none" is shown only for a stored value
    // of 0 or less.
    if (!kib) return cell("-", true);
    if (threshold && *kib <= 0) return cell("none", true);
    return cell(chart::binarySize(*kib), true);
}

std::string mailboxTable(const char* id, const std::vector<Mailbox>& list) {
    if (list.empty()) return "<p class=\"note\" id=\"" + std::string(id) + "\">None.</p>";
    std::string out = std::string("<div class=\"scroll\"><table id=\"") + id +
                      "\"><thead><tr><th scope=\"col\">Path</th><th scope=\"col\">Owner</th><th class=\"n\" scope=\"col\">Size</th>"
                      "<th class=\"n\" scope=\"col\">Warning</th><th class=\"n\" scope=\"col\">Quota</th><th class=\"n\" "
                      "scope=\"col\">Growth/day</th><th scope=\"col\">Reaches warning</th><th scope=\"col\">Reaches "
                      "limit</th></tr></thead><tbody>";
    for (const Mailbox& m : list)
        out += "<tr>" + nameCell(m.path) + nameCell(m.owner) + sizeCell(m.sizeKB) + sizeCell(m.warningKB, true) +
               sizeCell(m.quotaKB, true) +
               (m.growthKBPerDay ? cell(chart::binarySize(*m.growthKBPerDay), true) : cell("-", true)) +
               cell(m.reachesWarning.value_or("-")) + cell(m.reachesLimit.value_or("-")) + "</tr>";
    return out + "</tbody></table></div>";
}

// A negative figure stands for unknown and becomes null, as in the step arrays of historyData.
std::string intText(double v) { return v < 0 ? "null" : plainNumber(std::round(v)); }

}  // namespace

std::string historySections(const ServerReport& report) {
    if (!report.history) return "";
    const History& h = *report.history;
    const std::vector<Day> days = byDay(h);
    std::vector<std::string> labels;
    // The charts want one vector per series, so the days are turned from rows into columns; each
    // vector gets one entry per day and stays in step with labels.
    std::vector<double> total, daos, kinds[4], mailboxes, below, warning, over;
    for (const Day& d : days) {
        labels.push_back(d.label);
        total.push_back(d.size), daos.push_back(d.daos), mailboxes.push_back(d.mailboxes);
        below.push_back(d.below), warning.push_back(d.warning), over.push_back(d.over);
        for (int k = 0; k < 4; ++k) kinds[k].push_back(d.kinds[k]);
    }
    // front() and back() need at least one day, so an empty history gets its own wording.
    const std::string span = days.empty() ? std::string("no night kept yet")
                                          : std::to_string(h.nights.size()) + " nights kept, " + days.front().label +
                                                " to " + days.back().label + ", in " + h.file + ".";
    std::string out;
    out += linesPanel("h-storage", "h-storage-chart", "Storage over the nights", "Logical size of every mailbox by kind; " + span,
                      labels,
                      {{"total", "#1d2430", total},
                       {"person", "#3b6ea8", kinds[0]},
                       {"mail-in", "#7aa34a", kinds[1]},
                       {"archive", "#8e5ba8", kinds[2]},
                       {"orphan", "#d08a00", kinds[3]}},
                      true);
    out += linesPanel("h-daos", "h-daos-chart", "DAOS over the nights",
                      "Attachments the server keeps out of the files, apart from the sizes above.", labels,
                      {{"DAOS", "#8e5ba8", daos}}, true);
    out += linesPanel("h-quota", "h-quota-chart", "Mailboxes and quota states over the nights", "", labels,
                      {{"mailboxes", "#1d2430", mailboxes},
                       {"below warning", "#7aa34a", below},
                       {"warning", "#d08a00", warning},
                       {"over limit", "#b02a1a", over}},
                      false);

    // The nearest and the fastest, kept to kListRows each as the rows go by.
    std::vector<Mailbox> next, fastest;
    // Both orders dereference their optional without a test; the loop below calls keep only for
    // mailboxes where the value is present.
    auto nearer = [](const Mailbox& a, const Mailbox& b) { return *a.reachesLimit < *b.reachesLimit; };
    auto faster = [](const Mailbox& a, const Mailbox& b) { return *a.growthKBPerDay > *b.growthKBPerDay; };
    auto keep = [](std::vector<Mailbox>& list, const Mailbox& m, auto before) {
        // upper_bound places m behind its equals, so on a tie the mailbox met first keeps its
        // place. The list is sorted after each insertion, and once it holds 21 the last one drops
        // out, which keeps it at 20 rows however many mailboxes there are.
        list.insert(std::upper_bound(list.begin(), list.end(), m, before), m);
        if (list.size() > kListRows) list.pop_back();
    };
    for (const Mailbox m : report.mailboxes) {
        if (m.reachesLimit) keep(next, m, nearer);
        // Mailboxes that shrink or stand still are left out of the fastest growing, even when the
        // list isn't full.
        if (m.growthKBPerDay && *m.growthKBPerDay > 0) keep(fastest, m, faster);
    }
    const std::string rate = "Growth is the least-squares slope of the size over the nights of the last " +
                             std::to_string(kGrowthWindowDays) + " days (at least 3); dates are at that rate.";
    out += panel("h-next", "Next to reach their quota", "The " + std::to_string(kListRows) +
                                                              " mailboxes nearest to their limit. " + rate,
                 mailboxTable("h-next-table", next));
    out += panel("h-fastest", "Fastest growing", "The " + std::to_string(kListRows) + " mailboxes growing fastest. " + rate,
                 mailboxTable("h-fastest-table", fastest));

    std::string changes;
    std::size_t added = 0, gone = 0;
    for (const History::Change& c : h.changes) {
        // Skipped before the counting, so the numbers in the note agree with the rows of the
        // table.
        if (!serverMatches(report.serverFilter, c.server)) continue;
        (c.isNew ? added : gone) += 1;
        changes += std::string("<tr class=\"") + (c.isNew ? "new" : "gone") + "\">" + cell(c.isNew ? "new" : "gone") +
                   cell(c.path) + cell(c.owner) + cell(c.server) + cell(c.repId) + "</tr>";
    }
    out += panel("h-changes", "New and gone since the previous night",
                 std::to_string(added) + " new, " + std::to_string(gone) + " gone.",
                 changes.empty() ? "<p class=\"note\">No change.</p>"
                                 : "<div class=\"scroll\"><table id=\"h-changes-table\"><thead><tr><th scope=\"col\"></th><th "
                                   "scope=\"col\">Path</th><th scope=\"col\">Owner</th><th scope=\"col\">Server</th><th "
                                   "scope=\"col\">Replica ID</th></tr></thead><tbody>" +
                                       changes + "</tbody></table></div>");
    // In the charts' grid, so the panels keep its gaps; the gap below it comes before the rest.
    return "<div class=\"charts\" id=\"nights\">" + out + "</div>";
}

// For each mailbox of the report, the nights the history read: {"nights": [local dates],
// "m": {"server\nreplica": [night steps, size steps, document steps, quota, warning]}}, a
// step from the last known value (null: unknown that night); a quota or warning that never
// changed is one number.
std::string historyData(const ServerReport& report) {
    if (!report.history) return "";
    const History& h = *report.history;
    std::string out = "{\"nights\":[";
    // The position in this array is the night number the series below refer to, so no night may be
    // left out or moved here.
    for (std::size_t i = 0; i < h.nights.size(); ++i) out += (i ? "," : "") + jsonString(h.nights[i].surveyed.iso.substr(0, 10));
    out += "],\"m\":{";
    bool first = true;
    for (const Mailbox m : report.mailboxes) {
        if (!m.server || !m.repId) continue;
        const MailboxSeries* s = h.find(*m.server, *m.repId);
        // A mailbox without nights gets no entry; the script then shows its sentence that the
        // history holds none.
        if (!s || s->nights.empty()) continue;
        if (!first) out += ',';
        first = false;
        // Each value as its step from the last known one: a size moves by far fewer digits a
        // night than it has.
        auto array = [](const std::vector<float>& list) {
            // Sizes 100, 130, unknown, 125 become 100, 30, null, -5: the unknown night leaves last
            // at 130.
            std::string text = "[";
            double last = 0;
            for (std::size_t k = 0; k < list.size(); ++k) {
                if (k) text += ',';
                if (list[k] < 0) {
                    text += "null";
                    continue;
                }
                // Rounding comes before the subtraction, so the steps add up to the rounded value:
                // 10.4 and 20.6 give 10 and 11, which sum to 21. Rounded differences would let the
                // error grow over the nights.
                const double v = std::round(list[k]);
                text += plainNumber(v - last);
                last = v;
            }
            return text + "]";
        };
        auto steady = [&](const std::vector<float>& list) {
            // The list must hold at least one value, since all_of is true for an empty one and
            // front() would then have nothing to return.
            const bool same = std::all_of(list.begin(), list.end(), [&](float v) { return v == list.front(); });
            return same ? intText(list.front()) : array(list);
        };
        std::string steps = "[";
        std::uint32_t previous = 0;
        for (std::size_t k = 0; k < s->nights.size(); ++k) {
            // The first step is the night's own index, the others the distance from the one
            // before: nights 3, 4, 7 become 3, 1, 3. The subtraction is unsigned, so the nights
            // must be in ascending order.
            steps += (k ? "," : "") + std::to_string(s->nights[k] - previous);
            previous = s->nights[k];
        }
        // The script builds the same key from the row, with the server in lower case and the
        // replica ID as it stands; a change here has to be made there too.
        out += jsonString(toLower(*m.server) + "\n" + *m.repId) + ":[" + steps + "]," + array(s->size) + "," +
               array(s->docs) + "," + steady(s->quota) + "," + steady(s->warning) + "]";
    }
    out += "}}";
    return out;
}

// Does its work only where the page has the history block, and leaves behind one function,
// window.quorvelHistoryDetail, which the page's main script calls when a mailbox is opened. It
// finds the mailbox by its lower-case server and replica ID, adds the steps up to night numbers
// and looks up their dates. Sizes and documents are summed the same way, with null kept as a gap
// that the line is drawn across. The text is hashed for the page's security policy, so it has to
// be written into the page unchanged.
const char* const kHistoryScript = R"JS(
(function(){
'use strict';
var src=document.getElementById('history'); if(!src) return;
var H=JSON.parse(src.textContent), NS='http://www.w3.org/2000/svg';
var fmt=new Intl.NumberFormat('en-US',{maximumFractionDigits:1});
function kib(v){ var u=['KiB','MiB','GiB','TiB'], i=0; while(v>=1024&&i<3){ v/=1024; i++; } return fmt.format(v)+' '+u[i]; }
function svg(tag,attrs){ var e=document.createElementNS(NS,tag); for(var k in attrs) e.setAttribute(k,attrs[k]); return e; }
function chart(title,points,lines,unit){
  var box=document.createElement('div'); var h=document.createElement('h4'); h.textContent=title; box.appendChild(h);
  var W=640,Ht=180,L=60,R=10,T=22,B=26, max=0;
  lines.forEach(function(l){ l.v.forEach(function(v){ if(v!==null&&v>max)max=v; }); });
  if(max<=0)max=1;
  var s=svg('svg',{'class':'chart mailbox-history',viewBox:'0 0 '+W+' '+Ht,role:'img','aria-label':title});
  s.style.maxWidth=W+'px';
  var n=points.length, x=function(i){ return L+(n<=1?(W-L-R)/2:(W-L-R)*i/(n-1)); }, y=function(v){ return T+(Ht-T-B)*(1-v/max); };
  [0,0.5,1].forEach(function(f){ s.appendChild(svg('line',{'class':'grid',x1:L,x2:W-R,y1:y(max*f),y2:y(max*f)}));
    var t=svg('text',{x:L-6,y:y(max*f)+4,'text-anchor':'end'}); t.textContent=unit?kib(max*f):fmt.format(max*f); s.appendChild(t); });
  [0,n-1].forEach(function(i){ if(i<0)return; var t=svg('text',{x:x(i),y:Ht-8,'text-anchor':i?'end':'start'}); t.textContent=points[i]; s.appendChild(t); });
  var lx=L;
  lines.forEach(function(l){ var pts=[]; l.v.forEach(function(v,i){ if(v!==null) pts.push(x(i).toFixed(1)+','+y(v).toFixed(1)); });
    var known=l.v.filter(function(v){return v!==null;});
    var p=svg('polyline',{fill:'none',stroke:l.c,'stroke-width':2,points:pts.join(' '),'data-series':l.name,
      'data-last':known.length?known[known.length-1]:''}); s.appendChild(p);
    if(pts.length===1){ var xy=pts[0].split(','); s.appendChild(svg('circle',{cx:xy[0],cy:xy[1],r:3,fill:l.c})); }
    s.appendChild(svg('rect',{x:lx,y:5,width:12,height:10,fill:l.c})); var t=svg('text',{'class':'label',x:lx+16,y:14}); t.textContent=l.name; s.appendChild(t);
    lx+=30+7*l.name.length; });
  box.appendChild(s); return box;
}
window.quorvelHistoryDetail=function(box,r,key){
  var k=String(r[key.server]||'').toLowerCase()+'\n'+String(r[key.repid]||''), m=H.m[k];
  var d=document.createElement('div'); d.className='mailbox-nights';
  if(!m){ var p=document.createElement('p'); p.className='note'; p.textContent='No night of this mailbox in the history.'; d.appendChild(p); box.appendChild(d); return; }
  var idx=[], at=0; m[0].forEach(function(step){ at+=step; idx.push(at); });
  var undelta=function(list){ var v=0; return list.map(function(d){ if(d===null)return null; v+=d; return v; }); };
  var labels=idx.map(function(i){ return H.nights[i]; });
  var full=function(v){ return Array.isArray(v)?v:idx.map(function(){ return v; }); };
  var lines=[{name:'size',c:'#3b6ea8',v:undelta(m[1])}];
  var q=full(m[3]), w=full(m[4]);
  if(w.some(function(v){return v>0;})) lines.push({name:'warning',c:'#d08a00',v:w.map(function(v){return v>0?v:null;})});
  if(q.some(function(v){return v>0;})) lines.push({name:'quota',c:'#b02a1a',v:q.map(function(v){return v>0?v:null;})});
  d.appendChild(chart('Size and quota over '+idx.length+' nights',labels,lines,true));
  d.appendChild(chart('Documents over the nights',labels,[{name:'documents',c:'#7aa34a',v:undelta(m[2])}],false));
  box.appendChild(d);
};
})();
)JS";

}  // namespace report
