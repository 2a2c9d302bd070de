// The history database in-process: snapshots added once, nights in time order, the forecast
// against figures worked out by hand, mailboxes that go and come back, databases that are not
// histories refused unchanged, and what a failed or cut-short add leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "fixture_server.h"
#include "plat/codes.h"
#include "plat/task.h"
#include "report/Columns.h"
#include "report/History.h"
#include "report/Report.h"
#include "runtime.h"

namespace history_test {
namespace {

using nlohmann::json;
using report::Forecast;
using report::SizePoint;

constexpr std::int64_t kJan1 = 20819;  // 2027-01-01, days since 1970
const char* const kServer = "CN=Mail01/O=Acme";

report::Time night(std::int64_t day) {
    return {(kJan1 + day) * 86400 + 7 * 3600, report::isoDate(kJan1 + day) + "T07:00:00Z"};
}

report::Mailbox mailbox(const std::string& repId, double sizeKB, double quotaKB, double warningKB, std::int64_t day,
                        const std::string& server = kServer) {
    report::Mailbox m;
    m.server = server;
    m.repId = repId;
    m.path = "mail\\" + repId + ".nsf";
    m.owner = "CN=Owner " + repId + "/O=Acme";
    m.type = "0";
    m.sizeKB = sizeKB;
    m.quotaKB = quotaKB;
    m.warningKB = warningKB;
    m.documents = sizeKB / 10;
    m.surveyed = night(day);
    return m;
}

report::ServerReport state(const std::vector<report::Mailbox>& boxes) {
    report::ServerReport s;
    for (const report::Mailbox& m : boxes) s.mailboxes.push_back(m);
    return s;
}

json emptyServer() {
    return {{"server", kServer},
            {"timezone", "UTC"},
            {"clock", "2027-02-01T07:00:00Z"},
            {"databases",
             {{"quorvel.nsf", {{"design", "quorvel"}}},
              {"other.nsf", {{"title", "Other"}, {"documents", json::array({{{"items", {{"Form", "Memo"}}}}})}}},
              // A later layout may have other views: the profile alone tells it apart.
              {"newer.nsf",
               {{"inheritsFrom", "QuorvelHistory"},
                {"profiles", {{"QuorvelHistoryLayout", {{"LayoutVersion", 2}}}}},
                {"documents", json::array({{{"items", {{"Form", "Night2"}}}}})}}},
              // The design's name, but not its views: not made by a report.
              {"lookalike.nsf", {{"inheritsFrom", "QuorvelHistory"}}}}}};
}

std::string bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The message an add fails with; empty when it goes through.
std::string addFailure(const std::string& file, const report::ServerReport& s) {
    try {
        report::addSnapshot(file, s);
    } catch (const report::ReportFailure& e) {
        return e.what();
    }
    return "";
}

// Reads every night's mailboxes: what a CSV of the history would hold.
std::vector<std::string> rows(const std::string& file) {
    std::vector<std::string> out;
    const report::NightVisitor take = [&](const report::NightTotals& n, const report::NightMailbox& m) {
        out.push_back(n.surveyed.iso + " " + m.repId + " " + report::plainNumber(m.size));
    };
    report::readHistory(file, "", &take);
    return out;
}

TEST(HistorySnapshot, IsAddedOnceAndNightsKeepTheirOrder) {
    testing_support::FixtureServer server(emptyServer());
    // A night larger than one part, so that its mailboxes span three.
    std::vector<report::Mailbox> many;
    for (int i = 0; i < 2500; ++i) many.push_back(mailbox("R" + std::to_string(10000 + i), 1000 + i, 0, 0, 5));
    EXPECT_NE(report::addSnapshot("h.nsf", state(many)).lines.at(0).find("added"), std::string::npos);
    const auto again = report::addSnapshot("h.nsf", state(many)).lines;
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again[0].find("is kept already"), std::string::npos) << again[0];
    // An older survey time goes in its place, not refused.
    report::addSnapshot("h.nsf", state({mailbox("R10000", 900, 0, 0, 3)}));

    const report::History h = report::readHistory("h.nsf", "");
    ASSERT_EQ(h.nights.size(), 2u);
    EXPECT_EQ(h.nights[0].surveyed.iso, "2027-01-04T07:00:00Z");
    EXPECT_EQ(h.nights[1].surveyed.iso, "2027-01-06T07:00:00Z");
    EXPECT_EQ(h.nights[1].mailboxes, 2500);
    EXPECT_EQ(h.nights[1].sizeKB, 2500.0 * 1000 + 2499.0 * 2500 / 2);
    EXPECT_EQ(h.mailboxes.size(), 2500u);
    EXPECT_EQ(rows("h.nsf").size(), 2501u);
    const report::MailboxSeries* first = h.find("cn=mail01/o=acme", "R10000");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->nights, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(first->size, (std::vector<float>{900, 1000}));
}

TEST(HistorySnapshot, TakesEachServersNewestRunOnly) {
    testing_support::FixtureServer server(emptyServer());
    // A summary left from an earlier run is not part of the newest night.
    report::addSnapshot("h.nsf", state({mailbox("A", 10, 0, 0, 2), mailbox("B", 20, 0, 0, 1),
                                        mailbox("C", 30, 0, 0, 1, "CN=Mail02/O=Acme")}));
    const report::History all = report::readHistory("h.nsf", "");
    ASSERT_EQ(all.nights.size(), 2u);
    EXPECT_EQ(all.nights[0].server, "CN=Mail02/O=Acme");
    EXPECT_EQ(all.nights[1].mailboxes, 1);
    EXPECT_EQ(report::readHistory("h.nsf", "Mail02/Acme").nights.size(), 1u);
}

struct ForecastCase {
    const char* what;
    std::vector<double> sizes;  // one per night, a day apart from 2027-01-01
    double warningKB, quotaKB;
    std::optional<double> growth;
    const char* warningDate;  // "" for none
    const char* limitDate;
};

TEST(HistoryForecast, AgainstFiguresWorkedOutByHand) {
    const std::vector<ForecastCase> cases = {
        // 8,000 KB on day 0 and 100 KB a day: 9,000 on day 10, 10,000 on day 20.
        {"steady growth", {8000, 8100, 8200, 8300, 8400}, 9000, 10000, 100, "2027-01-11", "2027-01-21"},
        // Past the warning since the first night.
        {"past the warning already", {9500, 9600, 9700}, 9000, 10000, 100, "2027-01-01", "2027-01-06"},
        // Past both since the fourth night, below on the third.
        {"past the limit already", {9000, 9950, 9900, 10100, 10200}, 9000, 10000, 255, "2027-01-01", "2027-01-04"},
        {"shrinking", {8400, 8300, 8200, 8100}, 9000, 10000, -100, "", ""},
        {"flat", {8000, 8000, 8000}, 9000, 10000, 0, "", ""},
        {"no quota", {8000, 8100, 8200}, 0, 0, 100, "", ""},
        {"limit only", {8000, 8100, 8200}, 0, 10000, 100, "", "2027-01-21"},
        {"two nights are not enough", {8000, 8100}, 9000, 10000, std::nullopt, "", ""},
    };
    for (const ForecastCase& c : cases) {
        std::vector<SizePoint> points;
        for (std::size_t d = 0; d < c.sizes.size(); ++d) points.push_back({night(static_cast<int>(d)).unixSeconds, c.sizes[d]});
        const Forecast f = report::forecast(points, points.back().unixSeconds, c.warningKB, c.quotaKB, 0);
        ASSERT_EQ(f.growthKBPerDay.has_value(), c.growth.has_value()) << c.what;
        if (c.growth) {
            EXPECT_NEAR(*f.growthKBPerDay, *c.growth, 1e-6) << c.what;
        }
        EXPECT_EQ(f.warningDay ? report::isoDate(*f.warningDay) : "", c.warningDate) << c.what;
        EXPECT_EQ(f.limitDay ? report::isoDate(*f.limitDay) : "", c.limitDate) << c.what;
    }
}

TEST(HistoryForecast, CountsOnlyTheLastThirtyDaysAndTheServersOffset) {
    // A burst 40 days back is outside the window: the growth is that of the last nights.
    std::vector<SizePoint> points = {{night(0).unixSeconds, 1000}, {night(31).unixSeconds, 8000},
                                     {night(32).unixSeconds, 8100}, {night(33).unixSeconds, 8200}};
    Forecast f = report::forecast(points, points.back().unixSeconds, 0, 10000, 0);
    ASSERT_TRUE(f.growthKBPerDay);
    EXPECT_NEAR(*f.growthKBPerDay, 100, 1e-6);
    EXPECT_EQ(report::isoDate(*f.limitDay), "2027-02-21");
    // At 07:00 UTC and 18 hours to go, the limit falls on the next day in UTC but still on the
    // same day eleven hours behind.
    points = {{night(0).unixSeconds, 0}, {night(1).unixSeconds, 100}, {night(2).unixSeconds, 200}};
    f = report::forecast(points, points.back().unixSeconds, 0, 275, 0);
    EXPECT_EQ(report::isoDate(*f.limitDay), "2027-01-04");
    f = report::forecast(points, points.back().unixSeconds, 0, 275, -11 * 3600);
    EXPECT_EQ(report::isoDate(*f.limitDay), "2027-01-03");
}

TEST(HistoryForecast, ThroughTheDatabaseAndTheCsv) {
    testing_support::FixtureServer server(emptyServer());
    for (int d = 0; d < 5; ++d)
        report::addSnapshot("h.nsf", state({mailbox("GROW", 8000 + 100 * d, 10000, 9000, d),
                                            mailbox("SHRINK", 8000 - 100 * d, 10000, 9000, d),
                                            mailbox("NOQUOTA", 8000 + 100 * d, 0, 0, d)}));
    report::History h = report::readHistory("h.nsf", "");
    report::ServerReport now = state({mailbox("GROW", 8400, 10000, 9000, 4), mailbox("NOQUOTA", 8400, 0, 0, 4),
                                      mailbox("SHRINK", 7600, 10000, 9000, 4)});
    report::applyHistory(now, h);
    const std::string csv = report::mailboxesCsv(now);
    EXPECT_NE(csv.find(",Growth KB/day,Reaches warning,Reaches limit\r\n"), std::string::npos);
    EXPECT_NE(csv.find(",GROW,2027-01-05T07:00:00Z,100,2027-01-11,2027-01-21\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",NOQUOTA,2027-01-05T07:00:00Z,100,,\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",SHRINK,2027-01-05T07:00:00Z,-100,,\r\n"), std::string::npos) << csv;
    // Without a history the CSV keeps its columns as they were.
    now.history = nullptr;
    EXPECT_EQ(report::mailboxesCsv(now).find("Growth"), std::string::npos);
}

TEST(HistoryChanges, AMailboxThatGoesAndComesBack) {
    testing_support::FixtureServer server(emptyServer());
    report::addSnapshot("h.nsf", state({mailbox("STAY", 100, 0, 0, 0), mailbox("AWAY", 200, 0, 0, 0)}));
    report::addSnapshot("h.nsf", state({mailbox("STAY", 100, 0, 0, 1), mailbox("AWAY", 210, 0, 0, 1)}));
    report::addSnapshot("h.nsf", state({mailbox("STAY", 100, 0, 0, 2), mailbox("NEW", 5, 0, 0, 2)}));
    report::History h = report::readHistory("h.nsf", "");
    ASSERT_EQ(h.changes.size(), 2u);
    for (const auto& c : h.changes) EXPECT_EQ(c.isNew, c.repId == "NEW") << c.repId;

    report::addSnapshot("h.nsf", state({mailbox("STAY", 100, 0, 0, 3), mailbox("AWAY", 230, 0, 0, 3),
                                        mailbox("NEW", 6, 0, 0, 3)}));
    h = report::readHistory("h.nsf", "");
    ASSERT_EQ(h.changes.size(), 1u);
    EXPECT_EQ(h.changes[0].repId, "AWAY");
    EXPECT_TRUE(h.changes[0].isNew);
    const report::MailboxSeries* away = h.find(kServer, "AWAY");
    ASSERT_NE(away, nullptr);
    EXPECT_EQ(away->nights, (std::vector<std::uint32_t>{0, 1, 3}));
    EXPECT_EQ(away->size, (std::vector<float>{200, 210, 230}));
    // Three nights in the window: the growth spans the gap.
    ASSERT_TRUE(away->forecast.growthKBPerDay);
    EXPECT_NEAR(*away->forecast.growthKBPerDay, 10, 1e-6);
}

TEST(HistoryDatabase, RefusesWhatIsNoHistoryAndLeavesItAsItIs) {
    testing_support::FixtureServer server(emptyServer());
    testing_support::writeFile(server.dataDir() / "junk.nsf", "this is no database at all");
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"other.nsf", "is not a Quorvel history database"},
        {"quorvel.nsf", "is not a Quorvel history database"},
        {"newer.nsf", "is a history of a newer layout (2)"},
        {"junk.nsf", "cannot be opened as a history database"},
        {"lookalike.nsf", "is not a Quorvel history database"},
    };
    for (const auto& c : cases) {
        const std::string before = bytesOf(server.dataDir() / c.file);
        const std::string refused = addFailure(c.file, state({mailbox("A", 1, 0, 0, 0)}));
        EXPECT_NE(refused.find(c.message), std::string::npos) << c.file << ": " << refused;
        EXPECT_NE(refused.find("left as it is"), std::string::npos) << refused;
        EXPECT_EQ(bytesOf(server.dataDir() / c.file), before) << c.file;
        EXPECT_FALSE(std::filesystem::exists(server.dataDir() / (std::string(c.file) + "-wal"))) << c.file;
    }
}

TEST(HistoryDatabase, AFailedAddKeepsTheNightsItHeld) {
    testing_support::FixtureServer server(emptyServer());
    std::vector<report::Mailbox> many;
    for (int i = 0; i < 2500; ++i) many.push_back(mailbox("R" + std::to_string(i), 100, 0, 0, 0));
    report::addSnapshot("h.nsf", state(many));
    for (auto& m : many) m.surveyed = night(1);
    const std::vector<std::string> before = rows("h.nsf");

    // The disk fills up at the second part: the parts written go again, the error says why.
    sim::faults().clear();
    sim::faults().add("noteUpdate", 2, plat::status::kDiskFull);
    const std::string full = addFailure("h.nsf", state(many));
    EXPECT_NE(full.find("The disk is full"), std::string::npos) << full;
    EXPECT_NE(full.find("the history holds the nights it held"), std::string::npos) << full;
    sim::faults().clear();
    EXPECT_EQ(rows("h.nsf"), before);
    // A full disk when the history is to be made: nothing is made.
    sim::faults().add("dbCreate", 1, plat::status::kDiskFull);
    const std::string unmade = addFailure("new.nsf", state(many));
    EXPECT_NE(unmade.find("new.nsf: cannot be made: The disk is full"), std::string::npos) << unmade;
    sim::faults().clear();
    EXPECT_FALSE(std::filesystem::exists(server.dataDir() / "new.nsf"));

    // Cut short after its parts and with nothing cleaned up, as a killed report leaves it: the
    // parts count for no night, and the next add completes the night once.
    sim::faults().add("noteUpdate", 4, plat::status::kIoError);
    sim::faults().add("noteDelete", 1, plat::status::kIoError, true);
    EXPECT_THROW(report::addSnapshot("h.nsf", state(many)), report::ReportFailure);
    sim::faults().clear();
    EXPECT_EQ(rows("h.nsf"), before);
    EXPECT_NE(report::addSnapshot("h.nsf", state(many)).lines.at(0).find("added"), std::string::npos);
    EXPECT_EQ(rows("h.nsf").size(), 5000u);
    EXPECT_NE(report::addSnapshot("h.nsf", state(many)).lines.at(0).find("kept already"), std::string::npos);
    EXPECT_EQ(rows("h.nsf").size(), 5000u);
}

TEST(HistoryDatabase, OneReportAddsAtATime) {
    testing_support::FixtureServer server(emptyServer());
    // This process holds the claim, as a report adding to the history would.
    ASSERT_EQ(plat::queueCreate("MQ$QUORVELHISTORY", 0, 0), plat::kNoError);
    const std::string held = addFailure("h.nsf", state({mailbox("A", 1, 0, 0, 0)}));
    EXPECT_NE(held.find("another report is adding to this history now; nothing was changed"), std::string::npos) << held;
    EXPECT_FALSE(std::filesystem::exists(server.dataDir() / "h.nsf"));
    plat::QueueHandle queue = 0;
    ASSERT_EQ(plat::queueOpen("MQ$QUORVELHISTORY", 0, &queue), plat::kNoError);
    plat::queueClose(queue, 0);
    report::addSnapshot("h.nsf", state({mailbox("A", 1, 0, 0, 0)}));
    EXPECT_EQ(rows("h.nsf").size(), 1u);
}

}  // namespace
}  // namespace history_test
