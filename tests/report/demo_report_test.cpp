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

testing_support::CommandResult domsim(const std::vector<std::string>& args) {
    std::vector<std::string> argv{binPath("domsim").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv);
}

// The demo server surveyed as the README shows, made once for the tests of this file.
class DemoServer : public ::testing::Test {
protected:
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
    static void TearDownTestSuite() {
        delete temp_;
        temp_ = nullptr;
    }
    static std::filesystem::path dir() { return temp_->path() / "demo"; }
    // The records of a CSV file that `domsim report DIR <option> FILE` writes.
    static std::vector<std::vector<std::string>> csv(const std::string& option) {
        const auto file = temp_->path() / (option.substr(2) + ".csv");
        auto run = domsim({"report", dir().string(), option, file.string()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::vector<std::string>> rows;
        std::string error;
        EXPECT_TRUE(parseCsv(testing_support::readFile(file), rows, error)) << error;
        return rows;
    }

    static inline testing_support::TempDir* temp_ = nullptr;
    static inline std::vector<json> summaries_;
};

// No script error, no console error, no request but the page itself and data: URLs.
void expectQuietPage(const Browser& browser, const std::string& url) {
    for (const json& e : browser.events()) {
        const std::string method = e.value("method", "");
        const json& p = e.value("params", json::object());
        if (method == "Network.requestWillBeSent") {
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

double number(const json& items, const char* name) { return items.contains(name) ? items[name].get<double>() : 0; }

TEST_F(DemoServer, CsvHoldsEverySummaryDocument) {
    const auto rows = csv("--csv");
    ASSERT_EQ(rows.size(), summaries_.size() + 1);
    std::map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < rows[0].size(); ++i) at[rows[0][i]] = i;
    std::map<std::string, const json*> byPath;
    for (const json& s : summaries_) byPath[s.value("mfPath", "")] = &s;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const auto& row = rows[r];
        SCOPED_TRACE(row[at["Path"]]);
        ASSERT_EQ(byPath.count(row[at["Path"]]), 1u);
        const json& s = *byPath[row[at["Path"]]];
        EXPECT_EQ(row[at["Owner"]], s.value("mfOwner", ""));
        EXPECT_EQ(row[at["Replica ID"]], s.value("RepID", ""));
        EXPECT_EQ(std::stod(row[at["Size KB"]]), number(s, "mfSize"));
        EXPECT_EQ(std::stod(row[at["Documents"]]), number(s, "mfDocCount"));
        EXPECT_EQ(std::stod(row[at["Old KB"]]), number(s, "TotOldSize"));
        EXPECT_EQ(std::stod(row[at["File in use %"]]), number(s, "mfCurrentUsage"));
    }
    // Times in ISO 8601 with the server's offset (the demo server is in Berlin).
    EXPECT_EQ(rows[1][at["Surveyed"]], "2026-12-21T08:00:00+01:00");
}

TEST_F(DemoServer, CsvYearsMatchTheStatisticsDocuments) {
    const auto rows = csv("--csv-years");
    const json dump = json::parse(domsim({"dump", dir().string(), "quorvel.nsf"}).out);
    std::multiset<std::string> expected, got;
    for (const json& d : dump["documents"]) {
        const std::string form = d["items"].value("Form", "");
        if (form != "mailStats" && form != "calStats") continue;
        expected.insert(d["items"].value("RepID", "") + (form == "calStats" ? " calendar " : " mail ") +
                        std::to_string(static_cast<int>(number(d["items"], "InfoDate"))) + " " +
                        std::to_string(static_cast<int>(number(d["items"], "itmTotal"))));
    }
    for (std::size_t r = 1; r < rows.size(); ++r)
        got.insert(rows[r][2] + " " + rows[r][3] + " " + rows[r][4] + " " + rows[r][5]);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(got, expected);
}

TEST_F(DemoServer, BadInputFailsWithAMessage) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    testing_support::TempDir other;
    const auto bare = other.path() / "bare";
    ASSERT_EQ(domsim({"create", bare.string(), testing_support::sourcePath("examples/demo.json").string()}).exitCode, 0);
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
    ASSERT_FALSE(chromium.empty()) << "chromium is not installed: scripts/setup.sh installs it";
    const auto out = binPath("domsim").parent_path().parent_path() / "report-page";
    std::filesystem::create_directories(out);
    const auto page = out / "demo-report.html";
    auto run = domsim({"report", dir().string(), "--html", page.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    double size = 0, documents = 0, old = 0;
    std::string largest;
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
    const std::string url = "file://" + std::filesystem::absolute(page).string();
    browser.navigate(url);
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

    browser.evaluate("document.querySelector('th[data-key=size] button').click()");
    EXPECT_EQ(browser.evaluate("document.querySelector('th[data-key=size]').getAttribute('aria-sort')"), "descending");
    EXPECT_EQ(browser.evaluate(firstPath), largest);

    browser.evaluate("var f=document.getElementById('filter'); f.value='JDOE'; f.dispatchEvent(new Event('input'))");
    browser.evaluate("new Promise(function(r){setTimeout(r,50);})");
    const json paths = browser.evaluate(
        "Array.from(document.querySelectorAll('#mailboxes tbody tr')).map(function(r){return r.cells[0].textContent;}).sort()");
    EXPECT_EQ(paths, json::parse(R"(["archive\\a_jdoe.nsf", "mail/jdoe"])"));
    browser.evaluate("var f=document.getElementById('filter'); f.value=''; f.dispatchEvent(new Event('input'));"
                     "var k=document.getElementById('kind'); k.value='archive'; k.dispatchEvent(new Event('change'))");
    browser.evaluate("new Promise(function(r){setTimeout(r,50);})");
    EXPECT_EQ(browser.evaluate(rowCount), archives);

    // A row opens its mailbox's documents by year.
    browser.evaluate("var k=document.getElementById('kind'); k.value=''; k.dispatchEvent(new Event('change'));"
                     "document.querySelector('#mailboxes tbody tr').click()");
    EXPECT_EQ(browser.evaluate("document.getElementById('detail').hidden"), false);
    EXPECT_GT(browser.evaluate("document.querySelectorAll('#detail tbody tr').length").get<int>(), 0);
    browser.evaluate("document.querySelector('th[data-key=path] button').click()");

    const std::string png = browser.screenshot();
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    std::ofstream(out / "demo-report.png", std::ios::binary) << png;

    expectQuietPage(browser, url);
}

// Names with markup, quotes, line breaks and Latin-1 bytes are shown as text, and the page
// around them works.
TEST(ReportPageInABrowser, HostileNamesAreShownAsTheyAre) {
    const std::string chromium = chromiumPath();
    ASSERT_FALSE(chromium.empty()) << "chromium is not installed: scripts/setup.sh installs it";
    testing_support::TempDir temp;
    const auto fixture = temp.path() / "hostile.json";
    testing_support::writeFile(fixture, hostileServer().dump());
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
    EXPECT_EQ(owners, json::array({kHostileOwner, "-", kLatin1OwnerUtf8}));
    EXPECT_EQ(browser.evaluate("document.querySelectorAll('#mailboxes b, #mailboxes script').length"), 0);
    browser.evaluate("document.querySelector('#mailboxes tbody tr').click()");
    EXPECT_NE(browser.evaluate("document.getElementById('detail').textContent").get<std::string>().find(kHostileTitle),
              std::string::npos);
    expectQuietPage(browser, url);
}

}  // namespace
}  // namespace report_test
