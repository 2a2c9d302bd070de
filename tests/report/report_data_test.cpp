// The report read in-process from quorvel.nsf: CSV that reads back to the stored bytes, the
// page's embedded data, the server filter, missing items, and what bad databases give.
#include <gtest/gtest.h>

#include <algorithm>

#include "csv.h"
#include "hostile.h"
#include "fixture_server.h"
#include "plat/codes.h"
#include "report/Columns.h"
#include "report/Report.h"
#include "runtime.h"

namespace report_test {
namespace {

using nlohmann::json;

std::vector<std::string> column(const std::vector<std::vector<std::string>>& rows, const std::string& heading) {
    const auto& header = rows.at(0);
    const auto at = std::find(header.begin(), header.end(), heading);
    EXPECT_NE(at, header.end()) << heading;
    std::vector<std::string> values;
    for (std::size_t r = 1; r < rows.size() && at != header.end(); ++r)
        values.push_back(rows[r].at(static_cast<std::size_t>(at - header.begin())));
    return values;
}

TEST(ReportCsv, ReadsBackToTheStoredBytes) {
    testing_support::FixtureServer server(hostileServer());
    const report::ServerReport data = report::readQuorvelDatabase("quorvel.nsf", "");
    const std::string text = report::mailboxesCsv(data);
    std::vector<std::vector<std::string>> rows;
    std::string error;
    ASSERT_TRUE(parseCsv(text, rows, error)) << error;
    ASSERT_EQ(rows.size(), 5u);
    std::vector<std::string> headings;
    for (const auto& c : report::mailboxColumns()) headings.push_back(c.heading);
    EXPECT_EQ(rows[0], headings);
    for (const auto& r : rows) EXPECT_EQ(r.size(), headings.size());

    EXPECT_EQ(column(rows, "Path"),
              (std::vector<std::string>{"mail/a<b>&c.nsf", "mail/bare.nsf", "mail/m\xC3\xBCller.nsf", "mail/other.nsf"}));
    EXPECT_EQ(column(rows, "Owner")[0], kHostileOwner);
    EXPECT_EQ(column(rows, "Title")[0], kHostileTitle);
    EXPECT_EQ(column(rows, "Owner")[2], kLatin1Owner);
    // Numbers plain; what the bare summary lacks is an empty field, never 0.
    EXPECT_EQ(column(rows, "Size KB"), (std::vector<std::string>{"1000", "", "5000", "1000"}));
    EXPECT_EQ(column(rows, "File in use %"), (std::vector<std::string>{"80.5", "", "80.5", "80.5"}));
    EXPECT_EQ(column(rows, "% of quota"), (std::vector<std::string>{"50", "", "250", "50"}));
    EXPECT_EQ(column(rows, "Quota state"), (std::vector<std::string>{"warning", "", "over limit", "warning"}));
    EXPECT_EQ(column(rows, "Out of office"), (std::vector<std::string>{"on", "", "on", "on"}));
    EXPECT_EQ(column(rows, "Surveyed"), (std::vector<std::string>{"", "", "", ""}));
}

// Two servers hold replicas of A1: its statistics documents are its own once, under the path
// of its first summary.
TEST(ReportCsv, OneRowPerReplicaIdCategoryAndYear) {
    testing_support::FixtureServer server(hostileServer());
    std::vector<std::vector<std::string>> rows;
    std::string error;
    ASSERT_TRUE(parseCsv(report::yearsCsv(report::readQuorvelDatabase("quorvel.nsf", "")), rows, error)) << error;
    ASSERT_EQ(rows.size(), 4u);
    const std::string a = "mail/a<b>&c.nsf";
    EXPECT_EQ(column(rows, "Path"), (std::vector<std::string>{a, a, a}));
    EXPECT_EQ(column(rows, "Owner"), (std::vector<std::string>{kHostileOwner, kHostileOwner, kHostileOwner}));
    EXPECT_EQ(column(rows, "Replica ID"), std::vector<std::string>(3, "00000000000000A1"));
    EXPECT_EQ(column(rows, "Category"), (std::vector<std::string>{"mail", "mail", "calendar"}));
    EXPECT_EQ(column(rows, "Year"), (std::vector<std::string>{"2019", "2024", "2025"}));
    EXPECT_EQ(column(rows, "Documents"), (std::vector<std::string>{"3", "7", "4"}));
    EXPECT_EQ(column(rows, "Attachments up to 3 MiB"), std::vector<std::string>(3, "2"));
    EXPECT_EQ(column(rows, "KB up to 3 MiB"), std::vector<std::string>(3, "5000"));
    // The statistics documents are this server's: the other server's report has none.
    ASSERT_TRUE(parseCsv(report::yearsCsv(report::readQuorvelDatabase("quorvel.nsf", "Mail02/Acme")), rows, error));
    EXPECT_EQ(rows.size(), 1u);
}

// The server filter takes either form of a name in any letter case.
TEST(ReportServerFilter, CanonicalOrAbbreviatedInAnyCase) {
    testing_support::FixtureServer server(hostileServer());
    struct Case {
        std::string name;
        std::size_t mailboxes;
    };
    for (const Case& c : std::vector<Case>{{"", 4}, {"CN=Mail01/O=Acme", 3}, {"mail01/acme", 3}, {"cn=MAIL02/o=acme", 1},
                                           {"Mail02/Acme", 1}, {"Mail03/Acme", 0}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(report::readQuorvelDatabase("quorvel.nsf", c.name).mailboxes.size(), c.mailboxes);
    }
}

// The data block of the page parses as JSON and holds every name as it is shown; nothing in
// it can end its script element.
TEST(ReportPage, EmbeddedDataKeepsHostileNamesInsideItsBlock) {
    testing_support::FixtureServer server(hostileServer());
    const std::string page = report::htmlPage(report::readQuorvelDatabase("quorvel.nsf", ""));
    const std::string open = "<script type=\"application/json\" id=\"data\">";
    const auto start = page.find(open);
    ASSERT_NE(start, std::string::npos);
    const auto end = page.find("</script>", start);
    ASSERT_NE(end, std::string::npos);
    const json data = json::parse(page.substr(start + open.size(), end - start - open.size()));
    // A1's two replicas are one row.
    ASSERT_EQ(data["rows"].size(), 3u);
    std::size_t owner = 0;
    for (std::size_t i = 0; i < data["cols"].size(); ++i)
        if (data["cols"][i][1] == "owner") owner = i;
    EXPECT_EQ(data["rows"][0][owner], kHostileOwner);
    EXPECT_EQ(data["rows"][2][owner], kLatin1OwnerUtf8);
    EXPECT_TRUE(data["rows"][1][owner].is_null());
    // Only the page's own two script elements end: the data block and the code.
    std::size_t ends = 0;
    for (auto at = page.find("</script"); at != std::string::npos; at = page.find("</script", at + 1)) ++ends;
    EXPECT_EQ(ends, 2u);
    EXPECT_EQ(page.find("<b>&amp;"), std::string::npos);
}

TEST(ReportTable, MissingItemsShowADash) {
    testing_support::FixtureServer server(hostileServer());
    const std::string table = report::tableText(report::readQuorvelDatabase("quorvel.nsf", "mail01/acme"));
    EXPECT_NE(table.find("mail/bare.nsf  "), std::string::npos) << table;
    const auto line = table.substr(table.find("mail/bare.nsf"));
    EXPECT_EQ(line.substr(0, line.find('\n')).find_first_of("0123456789"), std::string::npos) << line;
}

// A number the platform fails to read is shown as missing, never as 0.
TEST(ReportTable, ANumberThatCannotBeReadIsMissing) {
    testing_support::FixtureServer server(hostileServer());
    sim::faults().add("itemGetNumber", 1, plat::status::kIoError, true);
    const report::ServerReport data = report::readQuorvelDatabase("quorvel.nsf", "");
    for (const auto& m : data.mailboxes) {
        EXPECT_FALSE(m.sizeKB.has_value());
        EXPECT_EQ(report::quotaState(m), "-");
    }
}

struct BadDatabase {
    const char* name;
    json quorvel;  // null: no quorvel.nsf at all
    const char* fault;
    std::uint64_t afterCalls;  // the fault hits from this many calls after the current count on
    std::string message;
};

TEST(ReportFailures, ClearMessages) {
    const std::vector<BadDatabase> cases = {
        {"absent", nullptr, nullptr, 0, "quorvel.nsf: no such database"},
        {"damaged", {{"design", "quorvel"}, {"openStatus", 5}}, nullptr, 0, "quorvel.nsf: cannot be opened: "},
        {"without its views", json::object(), nullptr, 0, "quorvel.nsf: has no view $AllMain"},
        {"a view index that cannot be read", {{"design", "quorvel"}, {"documents", {summary("00000000000000A1", "mail/a.nsf", {})}}},
         "collectionRead", 1, "quorvel.nsf: the index of view $AllMain cannot be read"},
        {"a document that cannot be opened", {{"design", "quorvel"}, {"documents", {summary("00000000000000A1", "mail/a.nsf", {})}}},
         "noteOpen", 2, "quorvel.nsf: document "},
    };
    for (const BadDatabase& c : cases) {
        SCOPED_TRACE(c.name);
        json fixture = {{"server", "CN=Mail01/O=Acme"}, {"databases", json::object()}};
        if (!c.quorvel.is_null()) fixture["databases"]["quorvel.nsf"] = c.quorvel;
        testing_support::FixtureServer server(fixture);
        if (c.fault) sim::faults().add(c.fault, sim::faults().calls(c.fault) + c.afterCalls, plat::status::kIoError, true);
        try {
            report::readQuorvelDatabase("quorvel.nsf", "");
            ADD_FAILURE() << "no failure";
        } catch (const report::ReportFailure& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
        sim::faults().clear();
    }
}

}  // namespace
}  // namespace report_test
