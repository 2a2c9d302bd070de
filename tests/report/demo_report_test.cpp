// The demo server's report as domsim writes it: the CSV against the documents that
// `domsim dump` shows, the failures of the command, and the page opened in headless Chromium.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "browser.h"
#include "csv.h"
#include "hostile.h"
#include "testing.h"

namespace report_test {
namespace {

using testing_support::binPath;
using testing_support::runCommand;

using testing_support::domsim;

// The demo server surveyed as the README shows, made once for the tests of this file.
class DemoServer : public ::testing::Test {
protected:
    // Creates the server from the example, runs the survey on it and reads the result back through
    // a dump. The items of the documents with the form Main are copied to summaries_, which the
    // tests take as the expected content of the reports.
    static void SetUpTestSuite() {
        temp_ = new testing_support::TempDir;
        const std::string dir = (temp_->path() / "demo").string();
        auto created = domsim({"create", dir, testing_support::sourcePath("examples/demo.json").string()});
        ASSERT_EQ(created.exitCode, 0) << created.err;
        auto loaded = domsim({"load", dir, "quorvel", "-d", "-R", "-O", "-a"});
        ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
        auto dumped = domsim({"dump", dir, "quorvel.nsf"});
        ASSERT_EQ(dumped.exitCode, 0) << dumped.err;
        const json dump = json::parse(dumped.out);
        for (const json& d : dump["documents"])
            if (d["items"].value("Form", "") == "Main") summaries_.push_back(d["items"]);
    }
    // The folder of the server goes with temp_, so dir() and csv() work only between the set-up
    // and this point.
    static void TearDownTestSuite() {
        delete temp_;
        temp_ = nullptr;
    }
    static std::filesystem::path dir() { return temp_->path() / "demo"; }
    // The records of a CSV file that `domsim report DIR <option> FILE` writes.
    static std::vector<std::vector<std::string>> csv(const std::string& option) {
        // The option without its two dashes names the file: "--csv-years" is written to
        // csv-years.csv, so the two exports do not overwrite each other.
        const auto file = temp_->path() / (option.substr(2) + ".csv");
        auto run = domsim({"report", dir().string(), option, file.string()});
        // EXPECT instead of ASSERT, since ASSERT returns without a value and does not compile in a
        // function that returns one.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::vector<std::string>> rows;
        std::string error;
        EXPECT_TRUE(parseCsv(testing_support::readFile(file), rows, error)) << error;
        return rows;
    }

    // A pointer, so that the folder is made in the set-up and removed in the tear-down instead of
    // living as long as the program.
    static inline testing_support::TempDir* temp_ = nullptr;
    static inline std::vector<json> summaries_;
};

// No script error, no console error, no request but the page itself and data: URLs.
void expectQuietPage(const Browser& browser, const std::string& url) {
    // Goes through everything gathered since openPage enabled the domains, across all navigations,
    // so a call at the end of a test covers the steps before it.
    for (const json& e : browser.events()) {
        const std::string method = e.value("method", "");
        // value returns a new object here; the const reference keeps it alive until the end of
        // this pass.
        const json& p = e.value("params", json::object());
        if (method == "Network.requestWillBeSent") {
            // DevTools gives the address of a request without its fragment, so the page opened
            // with a view in its hash still compares equal to url.
            const std::string requested = p["request"].value("url", "");
            EXPECT_TRUE(requested == url || requested.rfind("data:", 0) == 0) << "request: " << requested;
        }
        EXPECT_NE(method, "Runtime.exceptionThrown") << e.dump();
        if (method == "Runtime.consoleAPICalled") {
            EXPECT_NE(p.value("type", ""), "error") << e.dump();
        }
        if (method == "Log.entryAdded") {
            EXPECT_NE(p["entry"].value("level", ""), "error") << e.dump();
        }
    }
}

// A missing item counts as 0, which lets the sums and comparisons run over documents that lack it;
// an item that is not a number throws.
double number(const json& items, const char* name) { return items.contains(name) ? items[name].get<double>() : 0; }

// Pages of a PDF that Chromium wrote: its page objects.
std::size_t pdfPages(const std::string& pdf) {
    // "/Type /Page" is also the start of "/Type /Pages", the node that groups pages. The twelve
    // characters at each hit tell them apart, and the comparison adds 1 for a page and 0 for a
    // group.
    std::size_t pages = 0;
    for (auto at = pdf.find("/Type /Page"); at != std::string::npos; at = pdf.find("/Type /Page", at + 1))
        pages += pdf.compare(at, 12, "/Type /Pages") != 0;
    return pages;
}

// WCAG contrast of two CSS colours ("rgb(r, g, b)" or "#rrggbb"), as a script in the page.
const char* const kContrast =
    "function lum(c){var m=c.match(/\\d+/g);if(c[0]==='#')m=[c.substr(1,2),c.substr(3,2),c.substr(5,2)].map(function(h){return parseInt(h,16);});"
    "return [0,1,2].reduce(function(s,i){var v=m[i]/255;v=v<=0.03928?v/12.92:Math.pow((v+0.055)/1.055,2.4);return s+[0.2126,0.7152,0.0722][i]*v;},0);}"
    "function contrast(a,b){var x=lum(a),y=lum(b);return (Math.max(x,y)+0.05)/(Math.min(x,y)+0.05);}";

void checkWidth(Browser& browser, int width);

// Sorting and opening by keyboard alone; charts, sort buttons and the row count named for
// screen readers; colours of missing values, warnings and series readable.
void checkKeyboardAndNames(Browser& browser) {
    // The focus is set by script, but the sort itself has to come from the key press. The "\r"
    // makes it a keyDown with text, as Enter on a real keyboard gives.
    browser.evaluate("document.querySelector('th[data-key=docs] button').focus()");
    browser.pressKey("Enter", "Enter", 13, "\r");
    EXPECT_EQ(browser.evaluate("document.querySelector('th[data-key=docs]').getAttribute('aria-sort')"), "descending");
    // Sorting must leave the focus on the button of the same column, or a keyboard user would have
    // to start again from the top of the page.
    EXPECT_EQ(browser.evaluate("document.activeElement.parentNode.dataset.key"), "docs");
    // The panel is hidden first, so that finding it open afterwards shows that Enter on the row
    // opened it.
    browser.evaluate("document.getElementById('detail').hidden=true; document.querySelector('#mailboxes tbody tr').focus()");
    // If the row could not take the focus, the active element would be the body, whose tabIndex is
    // -1.
    EXPECT_EQ(browser.evaluate("document.activeElement.tabIndex"), 0);
    browser.pressKey("Enter", "Enter", 13, "\r");
    EXPECT_EQ(browser.evaluate("document.getElementById('detail').hidden"), false);
    // Puts the table back in the order of the paths for the checks that follow.
    browser.evaluate("document.querySelector('th[data-key=path] button').click()");

    // For each chart: its role, its label and whether the section around it has a table with at
    // least one row, so that the figures can also be read without the drawing.
    const json charts = browser.evaluate(
        "Array.from(document.querySelectorAll('svg.chart')).map(function(s){var p=s.closest('section');"
        "return [s.getAttribute('role'), s.getAttribute('aria-label')||'', !!p.querySelector('details table tbody tr')];})");
    EXPECT_GE(charts.size(), 18u);  // each chart drawn for a desktop and for a phone
    for (const json& c : charts) {
        EXPECT_EQ(c[0], "img");
        EXPECT_NE(c[1], "");
        EXPECT_EQ(c[2], true) << c.dump();
    }
    EXPECT_EQ(browser.evaluate("document.getElementById('shown').getAttribute('aria-live')"), "polite");
    EXPECT_EQ(browser.evaluate("Array.from(document.querySelectorAll('#mailboxes th')).every(function(t){"
                               "var b=t.querySelector('button');return b&&b.textContent.length>0;})"),
              true);
    // The script ends with the list low, which is therefore its value: each entry names what is
    // too faint and its ratio, so a failure shows the culprits. All colours are measured against
    // white; black text gives (1 + 0.05) / (0 + 0.05) = 21. Text needs 4.5 and the bars of the
    // charts 3.
    const std::string contrast = std::string(kContrast) +
                                 "var bg='#ffffff', low=[];"
                                 "Array.from(document.querySelectorAll('td.missing, td.warn, td.over, .note, #shown')).forEach(function(e){"
                                 "var c=contrast(getComputedStyle(e).color,bg); if(c<4.5)low.push(e.className+' '+c);});"
                                 "Array.from(document.querySelectorAll('svg.chart rect[fill]')).forEach(function(r){"
                                 "var c=contrast(r.getAttribute('fill'),bg); if(c<3)low.push(r.getAttribute('fill')+' '+c);});low";
    EXPECT_EQ(browser.evaluate(contrast), json::array());
}

// The filter, sort and page live in the address: opening it again gives the same view.
void checkViewInTheAddress(Browser& browser, const std::string& url) {
    // Setting a value by script fires no event, so the change event is sent by hand.
    browser.evaluate("var k=document.getElementById('kind'); k.value='archive'; k.dispatchEvent(new Event('change'));"
                     "document.querySelector('th[data-key=size] button').click()");
    const std::string hash = browser.evaluate("location.hash").get<std::string>();
    EXPECT_NE(hash.find("kind=archive"), std::string::npos) << hash;
    EXPECT_NE(hash.find("sort=size"), std::string::npos) << hash;
    // The paths in their order on the page, which stand for the filter and the sort together: a
    // lost filter changes the set, a lost sort the sequence.
    const json before = browser.evaluate(
        "Array.from(document.querySelectorAll('#mailboxes tbody tr')).map(function(r){return r.cells[0].textContent;})");
    // Going from the page straight to its own address with a hash would only move within the
    // document. No load event would come and navigate would wait until its timeout, so an empty
    // page is opened in between.
    browser.navigate("about:blank");
    browser.navigate(url + hash);
    EXPECT_EQ(browser.evaluate(
                  "Array.from(document.querySelectorAll('#mailboxes tbody tr')).map(function(r){return r.cells[0].textContent;})"),
              before);
    EXPECT_EQ(browser.evaluate("document.getElementById('kind').value"), "archive");
    EXPECT_EQ(browser.evaluate("document.querySelector('th[data-key=size]').getAttribute('aria-sort')"), "descending");
    // An address without a hash loads the page anew, which drops the filter and the sort.
    // checkCsvOfTheView, called next, counts on all rows being in view.
    browser.navigate(url);
}

// The page's own CSV of the rows in view reads back as RFC 4180 with the table's rows, and its
// button saves it, made in the page without a request.
void checkCsvOfTheView(Browser& browser, std::size_t mailboxes, const std::filesystem::path& folder) {
    // Needs a view without a filter, as the number of records is compared with all mailboxes plus
    // the heading line.
    const std::string text = browser.evaluate("quorvelReport.viewCsv()").get<std::string>();
    std::vector<std::vector<std::string>> rows;
    std::string error;
    ASSERT_TRUE(parseCsv(text, rows, error)) << error;
    ASSERT_EQ(rows.size(), mailboxes + 1);
    EXPECT_EQ(rows[0][0], "Path");
    // The first record has to be the first row of the table, so the CSV follows the order on the
    // screen.
    EXPECT_EQ(rows[1][0], browser.evaluate("document.querySelector('#mailboxes tbody tr td').textContent"));

    // The folder outlives the run, and a file from an earlier one could otherwise be read in place
    // of the new download.
    std::filesystem::remove(folder / "mailboxes.csv");
    // A command to the browser, not to the page. It comes before the click, and eventsEnabled is
    // what makes the progress events arrive that the wait below needs.
    browser.call("Browser.setDownloadBehavior",
                 {{"behavior", "allow"}, {"downloadPath", folder.string()}, {"eventsEnabled", true}}, true);
    browser.evaluate("document.getElementById('download').click()");
    // The file is read only after the browser reports it complete; right after the click it may be
    // missing or half written.
    browser.waitFor("Browser.downloadProgress", "state", "completed");
    EXPECT_EQ(testing_support::readFile(folder / "mailboxes.csv"), text);
}

// At a phone's 390 px, a tablet's 800, a narrow desktop window's 1,000 and a desktop's 1,400 the
// page is no wider than the screen, chart labels stay at least 9 px tall and lie inside their chart.
void checkPhoneWidth(Browser& browser) {
    // The page stays at the last width, 390 px, when this returns. The demo test takes its phone
    // screenshot in that state, and a caller that needs another width has to resize again.
    for (int width : {1400, 1000, 800, 390}) {
        SCOPED_TRACE(width);
        checkWidth(browser, width);
    }
    EXPECT_GT(browser.evaluate("document.querySelectorAll('svg.chart.n').length").get<int>(), 0);
}

// Sets the viewport and examines the charts that have a width in it; those hidden at this size
// measure 0 and are left out. Of these three chart checks the first counts labels and the other
// two list them, so that a failure names the chart and the text.
void checkWidth(Browser& browser, int width) {
    browser.resize(width, 844, width < 600);
    EXPECT_LE(browser.evaluate("document.documentElement.scrollWidth").get<int>(), width);
    // The font size is given in units of the drawing, so it is multiplied by the scale at which
    // the drawing is shown. A 12 px label in a drawing 600 units wide but shown 390 px wide has k
    // = 0.65 and comes out at 7.8 px, which is counted as too small.
    const json small = browser.evaluate(
        "Array.from(document.querySelectorAll('svg.chart')).filter(function(s){return s.getBoundingClientRect().width>0;})"
        ".map(function(s){var k=s.getBoundingClientRect().width/s.viewBox.baseVal.width;"
        "return Array.from(s.querySelectorAll('text')).map(function(t){return parseFloat(getComputedStyle(t).fontSize)*k;})"
        ".filter(function(px){return px<9;}).length;}).reduce(function(a,b){return a+b;},0)");
    EXPECT_EQ(small, 0);
    // The drawing clips what lies outside it: "25.0 MiB" on an axis would show as "5.0 MiB".
    const json clipped = browser.evaluate(
        "Array.from(document.querySelectorAll('svg.chart')).filter(function(s){return s.getBoundingClientRect().width>0;})"
        ".map(function(s){var b=s.getBoundingClientRect();"
        "return Array.from(s.querySelectorAll('text')).filter(function(t){var r=t.getBoundingClientRect();"
        "return r.width>0&&(r.left<b.left-0.5||r.right>b.right+0.5||r.top<b.top-0.5||r.bottom>b.bottom+0.5);})"
        ".map(function(t){var r=t.getBoundingClientRect();return s.getAttribute('aria-label')+': \u201C'+t.textContent+"
        "'\u201D at '+Math.round(r.left-b.left)+' to '+Math.round(r.right-b.left)+' of '+Math.round(b.width);});})"
        ".reduce(function(a,b){return a.concat(b);},[])");
    // Half a pixel of tolerance on each side absorbs fractions in the measured boxes. Each entry
    // gives the label's left and right edge relative to its chart, and the width of the chart.
    EXPECT_EQ(clipped, json::array());
    // Nor do two axis labels run into each other.
    const json overlapping = browser.evaluate(
        "Array.from(document.querySelectorAll('svg.chart')).filter(function(s){return s.getBoundingClientRect().width>0;})"
        ".map(function(s){var t=Array.from(s.querySelectorAll('text.axis')).map(function(e){return [e,e.getBoundingClientRect()];});"
        "var out=[];t.forEach(function(a,i){t.slice(i+1).forEach(function(b){var p=a[1],q=b[1];"
        "if(p.left<q.right-0.5&&q.left<p.right-0.5&&p.top<q.bottom-0.5&&q.top<p.bottom-0.5)"
        "out.push(s.getAttribute('aria-label')+': \u201C'+a[0].textContent+'\u201D and \u201C'+b[0].textContent+'\u201D');});});"
        "return out;}).reduce(function(a,b){return a.concat(b);},[])");
    // Each pair is compared once, as the inner loop starts after the outer label. Boxes count as
    // overlapping when they share more than half a pixel both across and down: from 0 to 40 and
    // from 39.8 to 80 they only touch, since 39.8 is not below 39.5.
    EXPECT_EQ(overlapping, json::array());
}

// Compares the CSV record by record with the items from the dump. The path links the two sides, so
// the order of the records does not matter.
TEST_F(DemoServer, CsvHoldsEverySummaryDocument) {
    const auto rows = csv("--csv");
    ASSERT_EQ(rows.size(), summaries_.size() + 1);
    // Columns are found by their heading, so the test does not depend on their position.
    std::map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < rows[0].size(); ++i) at[rows[0][i]] = i;
    // The pointers lead into summaries_, which must not grow or shrink while they are in use.
    std::map<std::string, const json*> byPath;
    for (const json& s : summaries_) byPath[s.value("mfPath", "")] = &s;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const auto& row = rows[r];
        SCOPED_TRACE(row[at["Path"]]);
        // ASSERT, because for an unknown path the operator[] below would insert a null pointer
        // that is then followed.
        ASSERT_EQ(byPath.count(row[at["Path"]]), 1u);
        const json& s = *byPath[row[at["Path"]]];
        EXPECT_EQ(row[at["Owner"]], s.value("mfOwner", ""));
        EXPECT_EQ(row[at["Replica ID"]], s.value("RepID", ""));
        // stod throws on an empty cell, so a figure left blank fails the test, while an item
        // missing from the document is expected as 0.
        EXPECT_EQ(std::stod(row[at["Size KB"]]), number(s, "mfSize"));
        EXPECT_EQ(std::stod(row[at["Documents"]]), number(s, "mfDocCount"));
        EXPECT_EQ(std::stod(row[at["Old KB"]]), number(s, "TotOldSize"));
        EXPECT_EQ(std::stod(row[at["File in use %"]]), number(s, "mfCurrentUsage"));
    }
    // Times in ISO 8601 with the server's offset (the demo server is in Berlin).
    EXPECT_EQ(rows[1][at["Surveyed"]], "2026-12-21T08:00:00+01:00");
}

// Turns both sides into lines of replica, kind, year and count, such as "<RepID> mail 2025 120",
// and compares them as multisets: the order is free, but a line that is missing or comes twice is
// noticed.
TEST_F(DemoServer, CsvYearsMatchTheStatisticsDocuments) {
    const auto rows = csv("--csv-years");
    const json dump = json::parse(domsim({"dump", dir().string(), "quorvel.nsf"}).out);
    std::multiset<std::string> expected, got;
    for (const json& d : dump["documents"]) {
        const std::string form = d["items"].value("Form", "");
        if (form != "mailStats" && form != "calStats") continue;
        // The numbers are read as doubles; the cast to int keeps to_string from writing
        // 2025.000000, which would not match the CSV.
        expected.insert(d["items"].value("RepID", "") + (form == "calStats" ? " calendar " : " mail ") +
                        std::to_string(static_cast<int>(number(d["items"], "InfoDate"))) + " " +
                        std::to_string(static_cast<int>(number(d["items"], "itmTotal"))));
    }
    for (std::size_t r = 1; r < rows.size(); ++r)
        got.insert(rows[r][2] + " " + rows[r][3] + " " + rows[r][4] + " " + rows[r][5]);
    // Without this, a survey that produced no statistics would pass, as two empty sets are equal.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(got, expected);
}

// Each case is a complete command line and a part of the message it must give. The command has to
// end with an error code, write the message to stderr and leave stdout empty.
TEST_F(DemoServer, BadInputFailsWithAMessage) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    testing_support::TempDir other;
    const auto bare = other.path() / "bare";
    ASSERT_EQ(domsim({"create", bare.string(), testing_support::sourcePath("examples/demo.json").string()}).exitCode, 0);
    // The server is created whole and then loses this one database, so nothing else can be the
    // reason for the failure.
    std::filesystem::remove(bare / "data" / "quorvel.nsf");
    const std::vector<Case> cases = {
        {"no quorvel.nsf", {"report", bare.string()}, "quorvel.nsf: no such database"},
        {"a file that cannot be written", {"report", dir().string(), "--html", (other.path() / "no/such/folder/r.html").string()},
         "r.html: cannot be written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = domsim(c.args);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// The page in a real browser: no script error, no request beyond the file itself, totals and
// rows as quorvel.nsf holds them, sorting and filtering work; a screenshot lands beside it.
TEST_F(DemoServer, ThePageInABrowser) {
    const std::string chromium = chromiumPath();
    // A missing browser is a failure and not a skipped test, so a machine without one cannot pass
    // unnoticed.
    ASSERT_FALSE(chromium.empty()) << "chromium is not installed: scripts/setup.sh installs it";
    // Two levels above the program and not in a temporary folder: the page, the pictures and the
    // PDF stay there to be looked at after the run.
    const auto out = binPath("domsim").parent_path().parent_path() / "report-page";
    std::filesystem::create_directories(out);
    const auto page = out / "demo-report.html";
    auto run = domsim({"report", dir().string(), "--html", page.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    // The expected totals are added up from the documents here, independently of the program that
    // writes the page.
    double size = 0, documents = 0, old = 0;
    std::string largest;
    // Starts below 0 so that a mailbox of size 0 can be the largest too; of several equal ones the
    // first is kept.
    double largestSize = -1;
    std::size_t archives = 0, ooo = 0;
    for (const json& s : summaries_) {
        size += number(s, "mfSize");
        documents += number(s, "mfDocCount");
        old += number(s, "oldCount");
        archives += s.value("mfType", "") == "2";
        ooo += s.value("OooState", "") == "1";
        if (number(s, "mfSize") > largestSize) largestSize = number(s, "mfSize"), largest = s.value("mfPath", "");
    }

    Browser browser(chromium);
    browser.openPage(1366, 900);
    // A file: address needs an absolute path, whose leading slash becomes the third one after
    // "file:".
    const std::string url = "file://" + std::filesystem::absolute(page).string();
    browser.navigate(url);
    // Reads the data-value attribute, which holds the plain number, so that the comparison does
    // not depend on how the figure is formatted for display.
    auto value = [&](const std::string& id) {
        return std::stod(browser.evaluate("document.getElementById('" + id + "').dataset.value").get<std::string>());
    };
    const std::string rowCount = "document.querySelectorAll('#mailboxes tbody tr').length";
    const std::string firstPath = "document.querySelector('#mailboxes tbody tr td').textContent";
    EXPECT_EQ(value("t-mailboxes"), static_cast<double>(summaries_.size()));
    EXPECT_EQ(value("t-size"), size);
    EXPECT_EQ(value("t-documents"), documents);
    EXPECT_EQ(value("t-old"), old);
    EXPECT_EQ(value("t-ooo"), static_cast<double>(ooo));
    EXPECT_EQ(browser.evaluate(rowCount), summaries_.size());

    // The click goes to the heading cell itself; other checks use the button inside it, so both
    // ways to sort are covered. The first click on the size has to put the largest on top.
    browser.evaluate("document.querySelector('th[data-key=size]').click()");
    EXPECT_EQ(browser.evaluate("document.querySelector('th[data-key=size]').getAttribute('aria-sort')"), "descending");
    EXPECT_EQ(browser.evaluate(firstPath), largest);

    // Typed in capitals, while the expected paths are in small letters: the filter must ignore
    // case.
    browser.evaluate("var f=document.getElementById('filter'); f.value='JDOE'; f.dispatchEvent(new Event('input'))");
    // evaluate waits for the promise, which gives the page 50 ms to apply the filter before the
    // rows are read.
    browser.evaluate("new Promise(function(r){setTimeout(r,50);})");
    // Sorted in the script, so the sort by size left from above plays no part.
    const json paths = browser.evaluate(
        "Array.from(document.querySelectorAll('#mailboxes tbody tr')).map(function(r){return r.cells[0].textContent;}).sort()");
    // In the raw string the two backslashes are JSON's escape for one, as in the path itself.
    EXPECT_EQ(paths, json::parse(R"(["archive\\a_jdoe.nsf", "mail/jdoe"])"));
    // The text filter is emptied in the same step, as both filters together would leave fewer rows
    // than the archives counted above.
    browser.evaluate("var f=document.getElementById('filter'); f.value=''; f.dispatchEvent(new Event('input'));"
                     "var k=document.getElementById('kind'); k.value='archive'; k.dispatchEvent(new Event('change'))");
    browser.evaluate("new Promise(function(r){setTimeout(r,50);})");
    EXPECT_EQ(browser.evaluate(rowCount), archives);

    // A row opens its mailbox's documents by year.
    browser.evaluate("var k=document.getElementById('kind'); k.value=''; k.dispatchEvent(new Event('change'));"
                     "document.querySelector('#mailboxes tbody tr').click()");
    EXPECT_EQ(browser.evaluate("document.getElementById('detail').hidden"), false);
    EXPECT_GT(browser.evaluate("document.querySelectorAll('#detail tbody tr').length").get<int>(), 0);
    // Back to the order of the paths, undoing the sort by size.
    browser.evaluate("document.querySelector('th[data-key=path] button').click()");

    // Counts on a whole axis: the documents per year go 0, 1, 2, never in halves, and the years
    // run without a gap.
    EXPECT_EQ(browser.evaluate("Array.from(document.querySelectorAll('#c-years svg.w text.axis'))"
                               ".filter(function(t){return !/^\\d+$/.test(t.textContent);}).length"),
              0);
    // The length is checked as well, since every is also true for an empty list and for a single
    // year.
    EXPECT_EQ(browser.evaluate("(function(){var y=Array.from(document.querySelectorAll('#c-years tbody th'))"
                               ".map(function(t){return +t.textContent;});"
                               "return y.every(function(v,i){return i===0||v===y[i-1]+1;})&&y.length>1;})()"),
              true);
    // A person's archives beside the mail file.
    browser.evaluate("Array.from(document.querySelectorAll('#mailboxes tbody tr')).filter(function(r){"
                     "return r.cells[0].textContent==='mail/jdoe';})[0].click()");
    // textContent joins the cells without a separator, which is why headings, names and sizes run
    // together in the expected text.
    EXPECT_NE(browser.evaluate("document.getElementById('detail').textContent").get<std::string>().find(
                  "Archives of this ownerArchiveSizearchive\\a_jdoe.nsf0 KiBmail file30.0 MiB"),
              std::string::npos)
        << browser.evaluate("document.getElementById('detail').textContent");
    // A quota of 0 is "none", as the console table says.
    EXPECT_EQ(browser.evaluate("Array.from(document.querySelectorAll('#mailboxes tbody tr')).filter(function(r){"
                               "return r.cells[0].textContent==='MAIL\\\\JRoe';})[0].querySelector('td:nth-child(8)').textContent"),
              "none");

    // The order matters: the first check leaves the table sorted by path, the second ends by
    // loading the page anew, and the third needs that unfiltered view.
    checkKeyboardAndNames(browser);
    checkViewInTheAddress(browser, url);
    checkCsvOfTheView(browser, summaries_.size(), out);

    const std::string png = browser.screenshot();
    // Stops here on a short answer, since substr throws when it starts beyond the end.
    ASSERT_GT(png.size(), 8u);
    // The letters follow a first byte that is not text, so the comparison starts at position 1.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    std::ofstream(out / "demo-report.png", std::ios::binary) << png;

    // Print: the summary, the charts and the rows in view, on a few pages.
    const std::string pdf = browser.printToPdf();
    std::ofstream(out / "demo-report.pdf", std::ios::binary) << pdf;
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
    EXPECT_GE(pdfPages(pdf), 2u);
    EXPECT_LE(pdfPages(pdf), 6u);

    // Runs after the screenshot and the print, because it leaves the page at phone width.
    checkPhoneWidth(browser);
    std::ofstream(out / "demo-report-390.png", std::ios::binary) << browser.screenshot();
    // Comes last, so that it also covers the requests and errors that the steps above may have
    // caused.
    expectQuietPage(browser, url);
}

// Names with markup, quotes, line breaks and Latin-1 bytes are shown as text, and the page
// around them works.
TEST(ReportPageInABrowser, HostileNamesAreShownAsTheyAre) {
    const std::string chromium = chromiumPath();
    ASSERT_FALSE(chromium.empty()) << "chromium is not installed: scripts/setup.sh installs it";
    testing_support::TempDir temp;
    const auto fixture = temp.path() / "hostile.json";
    json server = hostileServer();
    // One more mailbox for the fixture: an owner with a change of writing direction, two texts
    // that a spreadsheet could take for formulas, and a negative number.
    server["databases"]["quorvel.nsf"]["documents"].push_back(
        summary("00000000000000B1", "mail/bob.nsf",
                {{"mfOwner", kBidiOwner}, {"mfTitle", kFormulaTitle}, {"clientMachine", "@SUM(1+1)*cmd|' /C calc'!A0"},
                 {"mfFreeSpace", -5}}));
    testing_support::writeFile(fixture, server.dump());
    const auto dir = temp.path() / "server";
    ASSERT_EQ(domsim({"create", dir.string(), fixture.string()}).exitCode, 0);
    const auto page = temp.path() / "report.html";
    auto run = domsim({"report", dir.string(), "--server", "mail01/acme", "--html", page.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    Browser browser(chromium);
    browser.openPage(1200, 800);
    const std::string url = "file://" + page.string();
    browser.navigate(url);
    const json owners = browser.evaluate(
        "Array.from(document.querySelectorAll('#mailboxes tbody tr')).map(function(r){return r.cells[1].textContent;})");
    // The list is in the order of the rows, so a name that is lost, altered or moved fails alike.
    EXPECT_EQ(owners, json::array({kHostileOwner, "-", kBidiOwnerShown, kLatin1OwnerUtf8}));
    // The override is shown, isolated: it reorders nothing beside it.
    EXPECT_EQ(browser.evaluate("var b=document.querySelectorAll('#mailboxes tbody tr')[2].cells[1].firstChild;"
                               "b.tagName+' '+getComputedStyle(b).unicodeBidi+' '+getComputedStyle(b.parentNode).unicodeBidi"),
              "BDI isolate isolate");
    // The page's own CSV: the exact texts, formulas behind a ', numbers as numbers.
    std::vector<std::vector<std::string>> rows;
    std::string error;
    ASSERT_TRUE(parseCsv(browser.evaluate("quorvelReport.viewCsv()").get<std::string>(), rows, error)) << error;
    // The heading and four mailboxes, the same four whose owners were compared above.
    ASSERT_EQ(rows.size(), 5u);
    std::map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < rows[0].size(); ++i) at[rows[0][i]] = i;
    // The file holds the owner as stored, while the table above shows kBidiOwnerShown in its
    // place.
    EXPECT_EQ(rows[3][at["Owner"]], kBidiOwner);
    EXPECT_EQ(rows[3][at["Title"]], "'" + kFormulaTitle);
    EXPECT_EQ(rows[3][at["Client machine"]], "'@SUM(1+1)*cmd|' /C calc'!A0");
    // It begins with a minus sign, as a formula may, but a plain number gets no apostrophe.
    EXPECT_EQ(rows[3][at["Free MB"]], "-5");
    EXPECT_EQ(rows[1][at["Title"]], kHostileTitle);
    // Had the markup in a name been parsed, its tags would be elements of the table now.
    EXPECT_EQ(browser.evaluate("document.querySelectorAll('#mailboxes b, #mailboxes script').length"), 0);
    browser.evaluate("document.querySelector('#mailboxes tbody tr').click()");
    EXPECT_NE(browser.evaluate("document.getElementById('detail').textContent").get<std::string>().find(kHostileTitle),
              std::string::npos);
    // Has to come before the injections below: the browser logs a script blocked by the policy as
    // an error, which this check would report.
    expectQuietPage(browser, url);

    // The policy names the page's own style and script by hash: a script put into the page
    // later does not run.
    const std::string policy =
        browser.evaluate("document.querySelector('meta[http-equiv=Content-Security-Policy]').content").get<std::string>();
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
    EXPECT_NE(policy.find("script-src 'sha256-"), std::string::npos) << policy;
    // An inline script runs as soon as it is inserted, so the variable can be tested in the same
    // expression.
    EXPECT_EQ(browser.evaluate("var s=document.createElement('script'); s.textContent='window.injected=1;';"
                               "document.body.appendChild(s); typeof window.injected"),
              "undefined");
    // The error handler would run only after the image has failed to load, hence the wait of 50 ms
    // before the variable is tested.
    EXPECT_EQ(browser.evaluate("var d=document.createElement('div'); d.innerHTML='<img src=x onerror=\"window.injected=2\">';"
                               "document.body.appendChild(d); new Promise(function(r){setTimeout(function(){r(typeof window.injected);},50);})"),
              "undefined");
    // Long names of wide and invisible characters are shortened to fit beside their bars.
    checkPhoneWidth(browser);
}

// A server of a few hundred mailboxes on two servers: the table of servers and its filter,
// and a print of the rows in view, which says how many it leaves out.
TEST(ReportPageInABrowser, ALargerServerPrintsTheRowsInView) {
    const std::string chromium = chromiumPath();
    ASSERT_FALSE(chromium.empty()) << "chromium is not installed: scripts/setup.sh installs it";
    testing_support::TempDir temp;
    json documents = json::array();
    for (int i = 0; i < 260; ++i) {
        // Sixteen hexadecimal digits and the terminating NUL. For i = 0 the identifier is
        // 000000000000C000.
        char rep[17];
        std::snprintf(rep, sizeof rep, "%016X", 0xC000 + i);
        // Starting at 1000 keeps the number at four digits, so that the order as text is also the
        // order of i.
        const std::string path = "mail/user" + std::to_string(1000 + i) + ".nsf";
        // The sizes grow evenly from 1000 for i = 0 to 1000 + 37 * 259 = 10583 for the last one,
        // which lets the counts of the size filters below be worked out by hand.
        json items = {{"mfSize", 1000 + 37 * i}, {"mfOwner", "CN=User " + std::to_string(i) + "/O=Acme"}};
        // Out of office still on after its return date for every 50th, access a day ago for every 4th.
        if (i % 50 == 0) items["OooReturn"] = {{"time", "2026-12-01T08:00:00Z"}};
        if (i % 4 == 0) items["LastAccessed"] = {{"time", "2026-12-20T07:00:00Z"}};
        documents.push_back(summary(rep, path, items));
        // Every tenth mailbox has a replica on the second server.
        if (i % 10 == 0) documents.push_back(summary(rep, path, {{"mfSize", 1000 + 37 * i}}, "CN=Mail02/O=Acme"));
    }
    json server = hostileServer();
    // Replaces all documents of the hostile fixture, so only the mailboxes made here are counted.
    server["databases"]["quorvel.nsf"]["documents"] = documents;
    const auto fixture = temp.path() / "large.json";
    testing_support::writeFile(fixture, server.dump());
    const auto dir = temp.path() / "server";
    ASSERT_EQ(domsim({"create", dir.string(), fixture.string()}).exitCode, 0);
    const auto page = temp.path() / "report.html";
    auto run = domsim({"report", dir.string(), "--html", page.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    Browser browser(chromium);
    browser.openPage(1400, 900);
    const std::string url = "file://" + page.string();
    browser.navigate(url);
    // A mailbox and its replica count as one here, while the figure below takes each copy: 260 +
    // 26 = 286.
    EXPECT_EQ(browser.evaluate("document.getElementById('t-mailboxes').dataset.value"), "260");
    EXPECT_EQ(browser.evaluate("document.getElementById('t-replicas').dataset.value"), "286");
    EXPECT_EQ(browser.evaluate("Array.from(document.querySelectorAll('#servers-table tbody tr')).map(function(r){"
                               "return r.cells[0].textContent+' '+r.cells[1].textContent;})"),
              json::array({"CN=Mail01/O=Acme 260", "CN=Mail02/O=Acme 26"}));
    browser.evaluate("var s=document.getElementById('server'); s.value='CN=Mail02/O=Acme'; s.dispatchEvent(new Event('change'))");
    EXPECT_EQ(browser.evaluate("document.getElementById('shown').textContent"), "26 of 260 mailboxes");
    // Back to all servers; otherwise each filter below would be applied to the 26 mailboxes alone.
    browser.evaluate("var s=document.getElementById('server'); s.value=''; s.dispatchEvent(new Event('change'))");

    // The filters an administrator looks for, one at a time (sizes 1000 + 37 i KiB against a
    // warning of 900 and a limit of 2000).
    struct Filter {
        const char* id;
        const char* value;
        const char* shown;
    };
    // The size passes 2000 from i = 28 on (1999 for 27, 2036 for 28), so 232 are over the limit
    // and the 28 before them are above the warning. Six have a past return date, and 260 - 65 =
    // 195 have no recent access. The size filters count in MiB: 1024 KiB leaves out only i = 0,
    // and 2048 KiB lets i = 0 to 28 through, which makes 29.
    for (const Filter& f : std::vector<Filter>{{"qstate", "over limit", "232 of 260 mailboxes"},
                                               {"qstate", "warning", "28 of 260 mailboxes"},
                                               {"ooo", "stale", "6 of 260 mailboxes"},
                                               {"idle", "30", "195 of 260 mailboxes"},
                                               {"minsize", "1", "259 of 260 mailboxes"},
                                               {"maxsize", "2", "29 of 260 mailboxes"}}) {
        SCOPED_TRACE(std::string(f.id) + "=" + f.value);
        // A select box reports change and a text field input, so the script picks the event by the
        // tag.
        const std::string set = std::string("var e=document.getElementById('") + f.id + "'); e.value='" + f.value +
                                "'; e.dispatchEvent(new Event(e.tagName==='SELECT'?'change':'input'));";
        browser.evaluate(set);
        EXPECT_EQ(browser.evaluate("document.getElementById('shown').textContent"), f.shown);
        // Emptied again before the next pass, as filters left set would add up.
        browser.evaluate(std::string("var e=document.getElementById('") + f.id +
                         "'); e.value=''; e.dispatchEvent(new Event(e.tagName==='SELECT'?'change':'input'));");
    }
    // Shows that each filter was really cleared, and gives the checks below the full table.
    EXPECT_EQ(browser.evaluate("document.getElementById('shown').textContent"), "260 of 260 mailboxes");
    EXPECT_NE(browser.evaluate("document.getElementById('t-ooo').parentNode.textContent").get<std::string>().find(
                  "6 still on after their return date"),
              std::string::npos);
    EXPECT_EQ(browser.evaluate("document.querySelector('#mailboxes tbody tr td:nth-child(20)').textContent"), "on, stale");
    // The top list by share of quota starts with the largest against its limit.
    EXPECT_EQ(browser.evaluate("Array.from(document.querySelector('#c-quota tbody tr').cells).map(function(c){return c.textContent;})"),
              json::array({"mail/user1259.nsf", "529.1%", "45.0%", "100.0%"}));
    checkPhoneWidth(browser);
    // On to the second page of the table, so that the print has rows left out both before and
    // after it.
    browser.evaluate("document.getElementById('next').click()");

    // As on A4 landscape (1,032 CSS px inside its margins): the table fits the paper, and no
    // heading breaks inside a word.
    browser.resize(1032, 700, false);
    // Applies the print rules to the live page, where a script can measure it; a finished PDF
    // could not be asked for the width of the table.
    browser.call("Emulation.setEmulatedMedia", {{"media", "print"}});
    EXPECT_LE(browser.evaluate("document.getElementById('mailboxes').getBoundingClientRect().right").get<double>(), 1032);
    EXPECT_EQ(browser.evaluate("Array.from(document.querySelectorAll('h1,h2,th')).filter(function(h){var s=getComputedStyle(h);"
                               "return s.overflowWrap!=='normal'||s.wordBreak!=='normal';}).length"),
              0);
    // The table shows 100 rows at a time, so the print leaves out 260 - 100 = 160, the figure in
    // the note below.
    EXPECT_EQ(browser.evaluate("document.querySelectorAll('#mailboxes tbody tr').length"), 100);
    EXPECT_EQ(browser.evaluate("document.getElementById('printnote').textContent"),
              "Rows 101\u2013200 of 260 in this view (260 mailboxes in all); 160 rows left out of this print. "
              "The CSV files hold every row.");
    // Asked while the print rules are in force, since the note has to be visible on paper.
    EXPECT_NE(browser.evaluate("getComputedStyle(document.getElementById('printnote')).display"), "none");
    const auto out = binPath("domsim").parent_path().parent_path() / "report-page";
    std::filesystem::create_directories(out);
    // Taken before the emulation ends, so the picture shows the page under its print rules.
    std::ofstream(out / "large-print.png", std::ios::binary) << browser.screenshot();
    // An empty name ends the emulation; printing to PDF applies the print rules by itself.
    browser.call("Emulation.setEmulatedMedia", {{"media", ""}});
    const std::string pdf = browser.printToPdf();
    std::ofstream(out / "large-report.pdf", std::ios::binary) << pdf;
    // A range and not an exact number, since the fonts of the machine can move the page breaks.
    EXPECT_GE(pdfPages(pdf), 3u);
    EXPECT_LE(pdfPages(pdf), 10u);
    expectQuietPage(browser, url);
}

}  // namespace
}  // namespace report_test
