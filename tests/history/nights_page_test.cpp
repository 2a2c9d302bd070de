// A server taken through a few nights as scripts/nights.sh takes it (clock a day on, a day's
// mail, the survey, the report with its history), then its CSV files and its page in headless
// Chromium: the trend charts, the growth and limit columns, a mailbox's nights in its
// drill-down; and a second report refused while one holds the history.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "../report/browser.h"
#include "csv.h"
#include "plat/task.h"
#include "report/Charts.h"
#include "runtime.h"
#include "testing.h"

namespace history_test {
namespace {

using nlohmann::json;
using report_test::Browser;
using testing_support::binPath;
using testing_support::runCommand;

// The clock's day is 21 + night, so the nights run from 2026-12-21 to 2026-12-24. The page test
// spells this 4 out in its expected point counts ("total 4"), so both change together.
constexpr int kNights = 4;

using testing_support::domsim;

// The header is row 0 and the data starts at row 1. A parse error is recorded as a failure with
// its message, but the rows are still returned.
std::vector<std::vector<std::string>> csvRows(const std::filesystem::path& file) {
    std::vector<std::vector<std::string>> rows;
    std::string error;
    EXPECT_TRUE(report_test::parseCsv(testing_support::readFile(file), rows, error)) << error;
    return rows;
}

// Looking columns up by name keeps the tests independent of their order. Indexing the map with a
// heading it lacks would quietly add it as column 0, so a test that relies on a column checks it
// with count() first.
std::map<std::string, std::size_t> headings(const std::vector<std::string>& header) {
    std::map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < header.size(); ++i) at[header[i]] = i;
    return at;
}

// The four nights are made once and shared by the tests below. These may run in any order, because
// another report over the same last survey adds no night.
class Nights : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        temp_ = new testing_support::TempDir;
        const std::string dir = server().string();
        ASSERT_EQ(domsim({"create", dir, testing_support::sourcePath("examples/demo.json").string()}).exitCode, 0);
        // Within a night the order matters: the clock moves first, then mail arrives, then the
        // survey runs, and the report comes last to add what the survey found. A report without a
        // new survey would find its night kept already.
        for (int night = 0; night < kNights; ++night) {
            // The demo's clock, a day on each night.
            std::string ini = testing_support::readFile(server() / "notes.ini");
            // The text searched for is 17 characters long, so at + 17 is where the two-digit day
            // starts. On night 2 it becomes 23, and the time of day after it stays as it was.
            const std::size_t at = ini.find("SimClock=2026-12-");
            ASSERT_NE(at, std::string::npos);
            ini.replace(at + 17, 2, std::to_string(21 + night));
            testing_support::writeFile(server() / "notes.ini", ini);
            if (night > 0) {
                // Night 0 surveys the demo as created. The three later nights each get their own
                // seed.
                ASSERT_EQ(domsim({"mail", dir, "--seed", std::to_string(night)}).exitCode, 0);
            }
            ASSERT_EQ(domsim({"load", dir, "quorvel", "-d", "-R", "-O", "-a"}).exitCode, 0);
            auto run = domsim({"report", dir, "--history", "quorvel-history.nsf"});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            ASSERT_NE(run.out.find("added the night of CN=Mail01/O=Acme surveyed 2026-12-" + std::to_string(21 + night)),
                      std::string::npos)
                << run.out;
        }
    }
    static void TearDownTestSuite() {
        delete temp_;
        temp_ = nullptr;
    }
    static std::filesystem::path server() { return temp_->path() / "demo"; }
    // Static because gtest makes a new fixture object for each test, while the server has to
    // outlive them all. server() may be called only between the suite's set-up and tear-down.
    static inline testing_support::TempDir* temp_ = nullptr;
};

TEST_F(Nights, CsvFilesHoldEveryNightAndTheForecast) {
    const auto history = temp_->path() / "history.csv", mailboxes = temp_->path() / "mailboxes.csv";
    // This report sees the same survey as the last night's, so it must add nothing; a fifth night
    // here would break the counts of kNights below.
    auto run = domsim({"report", server().string(), "--history", "quorvel-history.nsf", "--csv-history", history.string(),
                       "--csv", mailboxes.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("is kept already"), std::string::npos) << run.out;

    const auto nights = csvRows(history);
    ASSERT_GT(nights.size(), 1u);
    const std::vector<std::string> fixed = {"Server", "Replica ID", "Path", "Kind", "Surveyed",
                                            "Size KB", "Quota KB", "Warning KB", "Documents"};
    // Only the first nine columns are pinned by name and place.
    EXPECT_EQ(std::vector<std::string>(nights[0].begin(), nights[0].begin() + 9), fixed);
    // Survey times by replica ID (column 1 to column 4). Being a set, it counts distinct nights: a
    // row written twice for one night would not pass for another night.
    std::map<std::string, std::set<std::string>> surveyedOf;
    for (std::size_t r = 1; r < nights.size(); ++r) surveyedOf[nights[r][1]].insert(nights[r][4]);
    const auto rows = csvRows(mailboxes);
    auto at = headings(rows[0]);
    ASSERT_TRUE(at.count("Growth KB/day") && at.count("Reaches warning") && at.count("Reaches limit"));
    std::size_t growing = 0;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const auto& row = rows[r];
        SCOPED_TRACE(row[at["Path"]]);
        EXPECT_EQ(surveyedOf[row[at["Replica ID"]]].size(), static_cast<std::size_t>(kNights));
        // The survey shown in the mailbox CSV must itself be one of the nights in the history.
        EXPECT_EQ(surveyedOf[row[at["Replica ID"]]].count(row[at["Surveyed"]]), 1u);
        // Growth is empty when there is no forecast, and std::stod throws on empty text, so that
        // is tested first.
        if (!row[at["Growth KB/day"]].empty() && std::stod(row[at["Growth KB/day"]]) > 0) ++growing;
        // A date only with a quota and growth; ISO 8601 dates.
        if (!row[at["Reaches limit"]].empty()) {
            EXPECT_GT(std::stod(row[at["Quota KB"]]), 0);
            EXPECT_EQ(row[at["Reaches limit"]].size(), 10u);
        }
        if (row[at["Quota KB"]] == "0") {
            EXPECT_EQ(row[at["Reaches limit"]], "");
        }
    }
    // At least one mailbox has to grow, or the date checks above could pass on empty cells alone.
    EXPECT_GT(growing, 0u);
}

TEST_F(Nights, ThePageDrawsTheNights) {
    const std::string chromium = report_test::chromiumPath();
    ASSERT_FALSE(chromium.empty()) << "chromium is not installed: scripts/setup.sh installs it";
    // Two levels up from the domsim binary rather than in the temporary directory, so the page and
    // its screenshot can be looked at after the run.
    const auto out = binPath("domsim").parent_path().parent_path() / "report-page";
    std::filesystem::create_directories(out);
    const auto page = out / "history-report.html", csv = temp_->path() / "page.csv";
    // One run writes both the page and the CSV, so the CSV can supply the figures expected on the
    // page.
    auto run = domsim({"report", server().string(), "--history", "quorvel-history.nsf", "--html", page.string(), "--csv",
                       csv.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto rows = csvRows(csv);
    auto at = headings(rows[0]);
    std::string fastest, fastestSize, fastestDocs;
    // Below any real growth, so a mailbox is picked even if all of them shrink. The comparison is
    // strict: with growths of 50, 100 and 100 the second row wins.
    double most = -1e300;
    for (std::size_t r = 1; r < rows.size(); ++r)
        if (!rows[r][at["Growth KB/day"]].empty() && std::stod(rows[r][at["Growth KB/day"]]) > most) {
            most = std::stod(rows[r][at["Growth KB/day"]]), fastest = rows[r][at["Path"]];
            fastestSize = rows[r][at["Size KB"]], fastestDocs = rows[r][at["Documents"]];
        }

    Browser browser(chromium);
    browser.openPage(1366, 900);
    const std::string url = "file://" + std::filesystem::absolute(page).string();
    browser.navigate(url);
    // Gives one "series count" text per line drawn, in document order, such as "total 4" for four
    // nights. The selector is pasted between single quotes in the script, so it must not contain
    // any.
    auto points = [&](const std::string& selector) {
        return browser.evaluate("Array.from(document.querySelectorAll('" + selector +
                                "')).map(function(p){return p.getAttribute('data-series')+' '+p.points.numberOfItems;})");
    };
    // Arrays compare in order, so an extra, absent or moved series fails as well as a wrong number
    // of points.
    EXPECT_EQ(points("#h-storage-chart polyline"),
              json::parse(R"(["total 4","person 4","mail-in 4","archive 4","orphan 4"])"));
    EXPECT_EQ(points("#h-quota-chart polyline"),
              json::parse(R"(["mailboxes 4","below warning 4","warning 4","over limit 4"])"));
    EXPECT_EQ(points("#h-daos-chart polyline"), json::parse(R"(["DAOS 4"])"));

    // The growth column sorts, fastest first; the limit column is there to sort by too.
    EXPECT_EQ(browser.evaluate("!!document.querySelector('th[data-key=reaches] button')"), true);
    // A single click must give the descending order. The row opened further down is the first one,
    // so it is the fastest mailbox only after this sort.
    browser.evaluate("document.querySelector('th[data-key=growth] button').click()");
    EXPECT_EQ(browser.evaluate("document.querySelector('th[data-key=growth]').getAttribute('aria-sort')"), "descending");
    EXPECT_EQ(browser.evaluate("document.querySelector('#mailboxes tbody tr td').textContent"), fastest);
    EXPECT_EQ(browser.evaluate("document.querySelector('#h-fastest-table tbody tr td').textContent"), fastest);
    // Its size in the page's binary units, as the rest of the page shows sizes.
    EXPECT_EQ(browser.evaluate("document.querySelector('#h-fastest-table tbody tr').cells[2].textContent"),
              report::chart::binarySize(std::stod(fastestSize)));
    const json dates = browser.evaluate(
        "Array.from(document.querySelectorAll('#h-next-table tbody tr')).map(function(r){return r.cells[7].textContent;})");
    // ISO dates sort as text in the order of time, so comparing the strings is enough.
    EXPECT_TRUE(std::is_sorted(dates.begin(), dates.end())) << dates.dump();

    // The fastest mailbox's nights in its drill-down.
    browser.evaluate("document.querySelector('#mailboxes tbody tr').click()");
    EXPECT_EQ(points("#detail svg.mailbox-history polyline[data-series=size]"), json::parse(R"(["size 4"])"));
    EXPECT_EQ(points("#detail svg.mailbox-history polyline[data-series=documents]"), json::parse(R"(["documents 4"])"));
    // Its newest night is the survey the table shows.
    EXPECT_EQ(browser.evaluate("document.querySelector('#detail polyline[data-series=size]').getAttribute('data-last')"),
              fastestSize);
    EXPECT_EQ(browser.evaluate("document.querySelector('#detail polyline[data-series=documents]').getAttribute('data-last')"),
              fastestDocs);

    // Checked after all the clicks, so that errors raised by sorting or by opening the drill-down
    // count too.
    for (const json& e : browser.events()) {
        const std::string method = e.value("method", "");
        EXPECT_NE(method, "Runtime.exceptionThrown") << e.dump();
        if (method == "Log.entryAdded") {
            EXPECT_NE(e["params"]["entry"].value("level", ""), "error") << e.dump();
        }
        if (method == "Network.requestWillBeSent") {
            const std::string requested = e["params"]["request"].value("url", "");
            // The page has to carry everything it needs: the only requests allowed are for the
            // page itself and for data: URLs.
            EXPECT_TRUE(requested == url || requested.rfind("data:", 0) == 0) << requested;
        }
    }
    testing_support::writeFile(out / "history-report.png", browser.screenshot());
}

TEST_F(Nights, TheHistoryCsvNeedsTheHistory) {
    auto run = domsim({"report", server().string(), "--csv-history", (temp_->path() / "x.csv").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("--csv-history needs the history database: --history DB"), std::string::npos) << run.err;
    // The refusal must come before the output is created, so not even an empty file is left.
    EXPECT_FALSE(std::filesystem::exists(temp_->path() / "x.csv"));
}

TEST_F(Nights, ASecondReportWaitsItsTurn) {
    // This process holds the history's claim, as a report adding to it does.
    testing_support::RuntimeSession session(server());
    ASSERT_EQ(plat::queueCreate("MQ$QUORVELHISTORY", 0, 0), plat::kNoError);
    const std::string before = testing_support::readFile(server() / "data" / "quorvel-history.nsf");
    auto run = domsim({"report", server().string(), "--history", "quorvel-history.nsf"});
    // The second report does not wait for the claim to be released: it ends with exit code 1, and
    // the history stays the same byte for byte.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("another report is adding to this history now; nothing was changed"), std::string::npos)
        << run.err;
    EXPECT_EQ(testing_support::readFile(server() / "data" / "quorvel-history.nsf"), before);
    // Creating the queue gave no handle, so it is opened by name to get one to close. The server
    // is shared by the suite, and a claim still held would have later reports refused.
    plat::QueueHandle queue = 0;
    ASSERT_EQ(plat::queueOpen("MQ$QUORVELHISTORY", 0, &queue), plat::kNoError);
    plat::queueClose(queue, 0);
}

}  // namespace
}  // namespace history_test
