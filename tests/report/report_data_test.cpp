// The report read in-process from quorvel.nsf: CSV that reads back to the stored bytes, the
// page's embedded data, the server filter, missing items, and what bad databases give.
#include <gtest/gtest.h>

#include <algorithm>

#include "csv.h"
#include "hostile.h"
#include "fixture_server.h"
#include "plat/codes.h"
#include "report/Columns.h"
#include "report/Markup.h"
#include "report/Report.h"
#include "report/Sha256.h"
#include "runtime.h"

namespace report_test {
namespace {

using nlohmann::json;

// Looks the heading up in the first row and returns that field from each later row, so index 0 of
// the result is the first data row. The rows must not be empty, since at(0) throws, and a row too
// short for the column throws as well.
std::vector<std::string> column(const std::vector<std::vector<std::string>>& rows, const std::string& heading) {
    const auto& header = rows.at(0);
    const auto at = std::find(header.begin(), header.end(), heading);
    EXPECT_NE(at, header.end()) << heading;
    std::vector<std::string> values;
    // EXPECT_NE does not stop the function, so the loop tests the iterator again: an unknown
    // heading gives an empty vector instead of an index past the row.
    for (std::size_t r = 1; r < rows.size() && at != header.end(); ++r)
        values.push_back(rows[r].at(static_cast<std::size_t>(at - header.begin())));
    return values;
}

TEST(ReportCsv, ReadsBackToTheStoredBytes) {
    // The fixture is not handed to the read, which names only the database, so this object has to
    // stay in scope while the report is read.
    testing_support::FixtureServer server(hostileServer());
    const report::ServerReport data = report::readQuorvelDatabase("quorvel.nsf", "");
    const std::string text = report::mailboxesCsv(data);
    std::vector<std::vector<std::string>> rows;
    std::string error;
    ASSERT_TRUE(parseCsv(text, rows, error)) << error;
    // The heading row plus four summary documents. The three statistics documents add no mailbox
    // row, and the two replicas of A1 keep a row each.
    ASSERT_EQ(rows.size(), 5u);
    std::vector<std::string> headings;
    for (const auto& c : report::mailboxColumns()) headings.push_back(c.heading);
    EXPECT_EQ(rows[0], headings);
    for (const auto& r : rows) EXPECT_EQ(r.size(), headings.size());

    // Rows come sorted by path, not in the order of the fixture, which lists bare.nsf third. The
    // index checks below rely on this: 0 is the hostile owner, 1 the bare summary, 2 the Latin-1
    // owner, 3 the other server.
    EXPECT_EQ(column(rows, "Path"),
              (std::vector<std::string>{"mail/a<b>&c.nsf", "mail/bare.nsf", "mail/m\xC3\xBCller.nsf", "mail/other.nsf"}));
    EXPECT_EQ(column(rows, "Owner")[0], kHostileOwner);
    EXPECT_EQ(column(rows, "Title")[0], kHostileTitle);
    // The CSV keeps the stored bytes even where they are not UTF-8. The page, in contrast, shows
    // the converted kLatin1OwnerUtf8.
    EXPECT_EQ(column(rows, "Owner")[2], kLatin1Owner);
    // Numbers plain; what the bare summary lacks is an empty field, never 0.
    EXPECT_EQ(column(rows, "Size KB"), (std::vector<std::string>{"1000", "", "5000", "1000"}));
    EXPECT_EQ(column(rows, "File in use %"), (std::vector<std::string>{"80.5", "", "80.5", "80.5"}));
    // Size over quota: 1000 of 2000 is 50, 5000 of 2000 is 250, so the figure is not capped at
    // 100.
    EXPECT_EQ(column(rows, "% of quota"), (std::vector<std::string>{"50", "", "250", "50"}));
    // With a warning level of 900 and a quota of 2000, size 1000 lies between the two and gives a
    // warning, while 5000 is beyond the quota.
    EXPECT_EQ(column(rows, "Quota state"), (std::vector<std::string>{"warning", "", "over limit", "warning"}));
    EXPECT_EQ(column(rows, "Out of office"), (std::vector<std::string>{"on", "", "on", "on"}));
    // No summary in this fixture carries ItemStatsDate, so even the complete ones have no survey
    // time.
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
    // The fixture lists 2024 before 2019, so this order shows sorting: mail years ascending, then
    // the calendar year.
    EXPECT_EQ(column(rows, "Year"), (std::vector<std::string>{"2019", "2024", "2025"}));
    EXPECT_EQ(column(rows, "Documents"), (std::vector<std::string>{"3", "7", "4"}));
    // yearDocument fills only bucket 3, with 2 attachments and 5000 KB, and sets the other ten to
    // 0. Finding these values here ties bucket 3 to the heading with 3 MiB. The parentheses
    // matter: they build three equal strings.
    EXPECT_EQ(column(rows, "Attachments up to 3 MiB"), std::vector<std::string>(3, "2"));
    EXPECT_EQ(column(rows, "KB up to 3 MiB"), std::vector<std::string>(3, "5000"));
    // The statistics documents are this server's: the other server's report has none.
    ASSERT_TRUE(parseCsv(report::yearsCsv(report::readQuorvelDatabase("quorvel.nsf", "Mail02/Acme")), rows, error));
    // Only the heading row is left. The vector held four rows before this parse, so the count also
    // needs parseCsv to replace its contents, not append.
    EXPECT_EQ(rows.size(), 1u);
}

// The server filter takes either form of a name in any letter case.
TEST(ReportServerFilter, CanonicalOrAbbreviatedInAnyCase) {
    testing_support::FixtureServer server(hostileServer());
    struct Case {
        std::string name;
        std::size_t mailboxes;
    };
    // The counts are summaries by server: three of Mail01, one of Mail02. An empty filter takes
    // all four, and a server nobody has gives an empty report, not a failure.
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
    // The first end tag after the opening must be the block's own. If the end tag inside the
    // Latin-1 owner came through unescaped, the text would be cut there and json::parse would
    // throw.
    const auto end = page.find("</script>", start);
    ASSERT_NE(end, std::string::npos);
    const json data = json::parse(page.substr(start + open.size(), end - start - open.size()));
    // A1's two replicas are one row.
    ASSERT_EQ(data["rows"].size(), 3u);
    // Looks the column up by its key, the second entry of each cols element, so the test does not
    // depend on where the owner column stands.
    std::size_t owner = 0;
    for (std::size_t i = 0; i < data["cols"].size(); ++i)
        if (data["cols"][i][1] == "owner") owner = i;
    EXPECT_EQ(data["rows"][0][owner], kHostileOwner);
    // The page is UTF-8: byte FC becomes the two bytes C3 BC, and byte 85 becomes the replacement
    // character U+FFFD.
    EXPECT_EQ(data["rows"][2][owner], kLatin1OwnerUtf8);
    // A missing owner is null in the page's data, which keeps it apart from an empty name.
    EXPECT_TRUE(data["rows"][1][owner].is_null());
    // Only the page's own two script elements end: the data block and the code.
    std::size_t ends = 0;
    // The search leaves out the closing bracket, so an end tag written with a space or other text
    // before the bracket is counted too.
    for (auto at = page.find("</script"); at != std::string::npos; at = page.find("</script", at + 1)) ++ends;
    EXPECT_EQ(ends, 2u);
    EXPECT_EQ(page.find("<b>&amp;"), std::string::npos);
}

TEST(ReportTable, MissingItemsShowADash) {
    testing_support::FixtureServer server(hostileServer());
    const std::string table = report::tableText(report::readQuorvelDatabase("quorvel.nsf", "mail01/acme"));
    EXPECT_NE(table.find("mail/bare.nsf  "), std::string::npos) << table;
    const auto line = table.substr(table.find("mail/bare.nsf"));
    // Looks only at the text from the path to the end of its line. The path itself has no digit,
    // so one found here would be a figure made up for an item the summary lacks.
    EXPECT_EQ(line.substr(0, line.find('\n')).find_first_of("0123456789"), std::string::npos) << line;
}

// A number the platform fails to read is shown as missing, never as 0.
TEST(ReportTable, ANumberThatCannotBeReadIsMissing) {
    testing_support::FixtureServer server(hostileServer());
    // Set before the read, so the failing calls are those that fetch the mailbox figures.
    // Summaries that do store a size must then look just like the bare one.
    sim::faults().add("itemGetNumber", 1, plat::status::kIoError, true);
    const report::ServerReport data = report::readQuorvelDatabase("quorvel.nsf", "");
    for (const auto& m : data.mailboxes) {
        EXPECT_FALSE(m.sizeKB.has_value());
        // Without a size there is no state to work out: the function gives a dash, where the CSV
        // leaves the field empty.
        EXPECT_EQ(report::quotaState(m), "-");
    }
}


// For tests that need only the rows. A parse error is recorded but does not stop the caller, which
// still gets whatever rows were read.
std::vector<std::vector<std::string>> parsed(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::string error;
    EXPECT_TRUE(parseCsv(text, rows, error)) << error;
    return rows;
}

// Texts that come from users and begin as a formula: neutral behind a ' in both CSVs, exact
// with raw; a negative number stays a number.
TEST(ReportCsv, FormulasAreWrittenNeutralUnlessRaw) {
    struct Case {
        const char* item;
        std::string value;
        const char* column;
    };
    // The values begin in turn with each character that can start a formula: equals, plus, minus,
    // at, tab and carriage return. The year check below picks the owner and path by position, 6
    // and 7, so new cases belong at the end.
    const std::vector<Case> cases = {
        {"mfTitle", "=cmd|' /C calc'!A0", "Title"},  {"clientBuild", "+1+cmd|' /C calc'!A0", "Client"},
        {"clientMachine", "-2+3", "Client machine"}, {"DeviceList", "@SUM(A1:A9)", "Devices"},
        {"aProfileLocation", "\t=1+1", "Archive paths"}, {"arcLocation", "\r=1+1", "Archiving on"},
        {"mfOwner", "=HYPERLINK(\"http://x\")", "Owner"}, {"mfPath", "-mail/x.nsf", "Path"},
    };
    json items = {{"mfFreeSpace", -5}, {"mfType", "2"}};
    // These items override the defaults that summary() sets, so one mailbox carries every case and
    // its row is row 0.
    for (const Case& c : cases) items[c.item] = c.value;
    json fixture = hostileServer();
    fixture["databases"]["quorvel.nsf"]["documents"] = {summary("00000000000000F1", "mail/f.nsf", items),
                                                        yearDocument("mailStats", "00000000000000F1", 2024, 7)};
    fixture["databases"]["quorvel.nsf"]["documents"][0]["items"]["mfPath"] = "-mail/x.nsf";
    testing_support::FixtureServer server(fixture);
    const report::ServerReport data = report::readQuorvelDatabase("quorvel.nsf", "");
    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "neutral");
        const auto rows = parsed(report::mailboxesCsv(data, raw));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.column);
            // For the client machine this expects '-2+3 in the neutral file and -2+3 in the raw
            // one.
            EXPECT_EQ(column(rows, c.column).at(0), (raw ? "" : "'") + c.value);
        }
        // Starts with a minus like the client machine's text, but comes from a numeric item, so it
        // gets no quote mark in either mode.
        EXPECT_EQ(column(rows, "Free MB").at(0), "-5");
        EXPECT_EQ(column(rows, "Size KB").at(0), "1000");
        const auto years = parsed(report::yearsCsv(data, raw));
        EXPECT_EQ(column(years, "Owner").at(0), (raw ? "" : "'") + cases[6].value);
        EXPECT_EQ(column(years, "Path").at(0), (raw ? "" : "'") + cases[7].value);
    }
}

// A field holding CR, LF or both is quoted in both files and reads back whole.
TEST(ReportCsv, LineBreaksInAFieldAreQuoted) {
    // Covers a lone CR, a lone LF, the pair, a break at the end of the field and a field that is
    // nothing else. A reader or writer that trims or normalises line ends would change at least
    // one.
    const std::vector<std::string> values = {"a\rb", "a\nb", "a\r\nb", "a\n", "\n", "b\r"};
    json documents = json::array();
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string rep = "00000000000000E" + std::to_string(i);
        // The index at the front of the path makes path order equal to the order of values, so row
        // i can be compared with values[i]. One digit is enough for six values; it also completes
        // the 16-digit replica ID.
        documents.push_back(summary(rep, "mail/" + std::to_string(i) + values[i], {{"mfOwner", values[i]}}));
        documents.push_back(yearDocument("mailStats", rep, 2024, 1));
    }
    json fixture = hostileServer();
    fixture["databases"]["quorvel.nsf"]["documents"] = documents;
    testing_support::FixtureServer server(fixture);
    const report::ServerReport data = report::readQuorvelDatabase("quorvel.nsf", "");
    for (const std::string& text : {report::mailboxesCsv(data), report::yearsCsv(data)}) {
        const auto rows = parsed(text);
        // One mailbox row and one year row per value, plus the headings. A break left unquoted
        // would split a record and raise the count.
        ASSERT_EQ(rows.size(), values.size() + 1);
        for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(column(rows, "Owner").at(i), values[i]);
            EXPECT_EQ(column(rows, "Path").at(i), "mail/" + std::to_string(i) + values[i]);
        }
    }
}

// One mail file on two servers, both of which wrote its statistics: the years count once,
// the page shows one mailbox with two replicas, storage is the sum over both.
TEST(ReportClusters, AReplicaOnTwoServersIsOneMailbox) {
    // The same replica, category and year as the first server's document, differing only in the
    // server that wrote it.
    json second = yearDocument("mailStats", "00000000000000C1", 2024, 1002);
    second["items"]["mfServer"] = "CN=Mail02/O=Acme";
    json fixture = hostileServer();
    fixture["databases"]["quorvel.nsf"]["documents"] = {
        summary("00000000000000C1", "mail/c.nsf", {{"mfSize", 1000}, {"ItemStatsDate", {{"time", "2026-12-20T08:00:00Z"}}}}),
        summary("00000000000000C1", "mail/c.nsf", {{"mfSize", 1200}, {"ItemStatsDate", {{"time", "2026-12-21T06:00:00Z"}}}},
                "CN=Mail02/O=Acme"),
        summary("00000000000000C2", "mail/d.nsf", {{"mfSize", 10}}),
        yearDocument("mailStats", "00000000000000C1", 2024, 1002), second};
    testing_support::FixtureServer server(fixture);
    const report::ServerReport data = report::readQuorvelDatabase("quorvel.nsf", "");

    EXPECT_EQ(parsed(report::mailboxesCsv(data)).size(), 4u);  // a row per summary document
    EXPECT_EQ(column(parsed(report::mailboxesCsv(data)), "Server"),
              (std::vector<std::string>{"CN=Mail01/O=Acme", "CN=Mail02/O=Acme", "CN=Mail01/O=Acme"}));
    const auto years = parsed(report::yearsCsv(data));
    // One row with 1002: the second server's copy is dropped, neither listed again nor added to
    // make 2004.
    EXPECT_EQ(column(years, "Documents"), std::vector<std::string>{"1002"});

    const std::string page = report::htmlPage(data);
    // Size adds up all replicas, 1000 + 1200 + 10 = 2210. Documents count once per mailbox: each
    // summary has 12, so two mailboxes give 24, where three replicas would give 36.
    for (const char* card : {"id=\"t-mailboxes\" data-value=\"2\"", "id=\"t-replicas\" data-value=\"3\"",
                             "id=\"t-size\" data-value=\"2210\"", "id=\"t-documents\" data-value=\"24\""})
        EXPECT_NE(page.find(card), std::string::npos) << card;
    const auto yearsChart = page.substr(page.find("id=\"c-years\""));
    EXPECT_NE(yearsChart.find("<td class=\"n\">1,002</td>"), std::string::npos);
    // The search ends with the chart's section, so an unrelated 2,004 further down the page cannot
    // fail the test.
    EXPECT_EQ(yearsChart.substr(0, yearsChart.find("</section>")).find("2,004"), std::string::npos);
    EXPECT_NE(page.find("id=\"servers-table\""), std::string::npos);
    EXPECT_NE(page.find("<select id=\"server\">"), std::string::npos);

    const std::string open = "<script type=\"application/json\" id=\"data\">";
    const auto start = page.find(open) + open.size();
    const json rows = json::parse(page.substr(start, page.find("</script>", start) - start))["rows"];
    ASSERT_EQ(rows.size(), 2u);
    // A row holds one cell per mailbox column, with Surveyed last, followed by extra cells: the
    // replica count at ncol and the replica list at ncol + 3.
    const std::size_t ncol = report::mailboxColumns().size();
    // The replica surveyed last stands for the mailbox; both are listed with it.
    EXPECT_EQ(rows[0][ncol - 1], "2026-12-21T06:00:00Z");  // Surveyed
    // The replica list is flat, four values each: server, path, size and survey time. Two replicas
    // make eight values.
    EXPECT_EQ(rows[0][ncol + 3], json::parse(R"(["CN=Mail01/O=Acme","mail/c.nsf",1000,"2026-12-20T08:00:00Z",)"
                                             R"("CN=Mail02/O=Acme","mail/c.nsf",1200,"2026-12-21T06:00:00Z"])"));
    EXPECT_EQ(rows[0][ncol], 2);  // Replicas
}

// FIPS 180-4 examples and the block boundaries around them.
TEST(ReportSha256, KnownDigests) {
    auto hexOf = [](const std::string& text) {
        const auto d = report::sha256(text);
        std::string out;
        for (std::uint8_t b : d) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
        return out;
    };
    EXPECT_EQ(hexOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hexOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(hexOf("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
                    "mnopqrstnopqrstu"),
              "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
    // 1,000,000 bytes are exactly 15,625 blocks of 64, so the padding needs a block of its own
    // after a long run.
    EXPECT_EQ(hexOf(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(hexOf(std::string(64, 'a')), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
    // The longest text that fits one block with its padding: 55 bytes, one marker byte and the
    // 8-byte length make 64.
    EXPECT_EQ(hexOf(std::string(55, 'a')), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
    EXPECT_EQ(report::base64(""), "");
    // One, two and three input bytes cover the three endings: two padding signs, one, and none.
    EXPECT_EQ(report::base64("f"), "Zg==");
    EXPECT_EQ(report::base64("fo"), "Zm8=");
    EXPECT_EQ(report::base64("foo"), "Zm9v");
    // Encodes the 32 raw digest bytes, giving 44 characters with one padding sign. Encoding the
    // hex text instead would give 88, and no browser would match it.
    EXPECT_EQ(report::cspHash(""), "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

// The page's policy names exactly the text of its style and script element.
TEST(ReportPage, PolicyHashesItsOwnStyleAndScript) {
    testing_support::FixtureServer server(hostileServer());
    const std::string page = report::htmlPage(report::readQuorvelDatabase("quorvel.nsf", ""));
    // Gives the text between the first opening mark and the next closing mark, byte for byte,
    // since one changed space would change the hash. Both marks must occur in the page.
    auto between = [&](const std::string& open, const std::string& close) {
        const auto start = page.find(open) + open.size();
        return page.substr(start, page.find(close, start) - start);
    };
    const std::string policy = between("Content-Security-Policy\" content=\"", "\"");
    EXPECT_NE(policy.find("style-src '" + report::cspHash(between("<style>", "</style>")) + "'"), std::string::npos);
    // The line break before the tag picks the code element: the data block's tag has attributes,
    // and the hostile owner's name also contains a plain script tag.
    EXPECT_NE(policy.find("script-src '" + report::cspHash(between("\n<script>", "</script>")) + "'"), std::string::npos);
    // Rules out the unsafe-inline and unsafe-eval keywords alike, so the hashes alone decide which
    // inline code runs.
    EXPECT_EQ(policy.find("unsafe"), std::string::npos);
    EXPECT_EQ(page.find(" style=\""), std::string::npos);  // an inline style attribute would be refused
}

TEST(ReportMarkup, FormatCharactersAreShown) {
    struct Case {
        std::string in, out;
    };
    // Each format character becomes its code point in angle brackets, with at least four hex
    // digits: bytes E2 80 AE decode to U+202E. Literals are split before a b because the compiler
    // would read that letter as part of the hex escape.
    const std::vector<Case> cases = {
        {"CN=Bob \xE2\x80\xAEgnp.exe/O=Acme", "CN=Bob \xE2\x9F\xA8U+202E\xE2\x9F\xA9gnp.exe/O=Acme"},
        {"a\xE2\x81\xA6" "b\xE2\x81\xA9", "a\xE2\x9F\xA8U+2066\xE2\x9F\xA9" "b\xE2\x9F\xA8U+2069\xE2\x9F\xA9"},
        {"zero\xE2\x80\x8Bwidth\xEF\xBB\xBF", "zero\xE2\x9F\xA8U+200B\xE2\x9F\xA9width\xE2\x9F\xA8U+FEFF\xE2\x9F\xA9"},
        {"tag\xF3\xA0\x80\x81", "tag\xE2\x9F\xA8U+E0001\xE2\x9F\xA9"},
        {"\xD8\xB9\xD9\x84\xD9\x8A M\xC3\xBCller", "\xD8\xB9\xD9\x84\xD9\x8A M\xC3\xBCller"},  // letters stay
    };
    for (const Case& c : cases) EXPECT_EQ(report::visibleFormatCharacters(c.in), c.out) << c.in;
}

// The compact rows give back every member as it went in.
TEST(ReportRows, CompactRowsKeepEveryValue) {
    report::Mailbox m;
    m.noteId = 0x1234;
    m.path = "mail/\xFF\x00x";
    // Set but empty, while the title stays unset. The packed form must keep the two apart.
    m.owner = "";
    m.sizeKB = 12345678901.0;
    m.quotaKB = -3;
    m.warningKB = 0.5;
    m.usagePercent = -0.0;
    m.freeMB = 1e300;
    // A double cannot hold 2^53 + 1, so the literal is already rounded to 2^53 here. The test
    // compares against that stored value.
    m.documents = 9007199254740993.0;
    m.oooReturn = report::Time{-86400, "1969-12-31T00:00:00Z"};
    // An empty name in the middle and a comma inside a name: packing by joining with commas would
    // not give this list back.
    m.devices = {"a", "", "b,c"};
    m.archivePolicyNames = {};
    report::MailboxList list;
    list.push_back(report::Mailbox{});
    list.push_back(m);
    // Swaps the two rows, so the full one moves to index 0 although it was added second. Rows of
    // different packed length must survive the move.
    list.reorder({1, 0});
    const report::Mailbox back = list[0];
    EXPECT_EQ(back.noteId, m.noteId);
    EXPECT_EQ(back.path, m.path);
    EXPECT_EQ(back.owner, m.owner);
    EXPECT_FALSE(back.title.has_value());
    EXPECT_EQ(back.sizeKB, m.sizeKB);
    EXPECT_EQ(back.quotaKB, m.quotaKB);
    EXPECT_EQ(back.warningKB, m.warningKB);
    // Equality treats -0.0 and 0.0 as the same, so the sign bit is checked separately.
    EXPECT_TRUE(back.usagePercent && *back.usagePercent == 0 && std::signbit(*back.usagePercent));
    EXPECT_EQ(back.freeMB, m.freeMB);
    EXPECT_EQ(back.documents, m.documents);
    ASSERT_TRUE(back.oooReturn.has_value());
    EXPECT_EQ(back.oooReturn->unixSeconds, -86400);
    EXPECT_EQ(back.oooReturn->iso, m.oooReturn->iso);
    EXPECT_FALSE(back.oooLeave.has_value());
    EXPECT_EQ(back.devices, m.devices);
    EXPECT_FALSE(list[1].path.has_value());
    EXPECT_EQ(list.size(), 2u);
    // A figure set on every row afterwards stays with it.
    list.update([](report::Mailbox& row) { row.title = "t" + std::to_string(row.noteId); });
    // The note ID 0x1234 is 4660 in decimal; the default row has 0. The path is checked again
    // because the new title changes the row's length.
    EXPECT_EQ(list[0].title, "t4660");
    EXPECT_EQ(list[0].path, m.path);
    EXPECT_EQ(list[1].title, "t0");
}

// Statistics are packed as they come: each replica ID's years come back mail first, then
// calendar, by year, the first read of a (category, year) kept, and nothing of a replica ID
// that is not kept; whole, missing, negative and fractional figures alike.
TEST(ReportRows, PackedYearsComeBackOrdered) {
    auto year = [](bool calendar, double y, report::Number documents) {
        report::YearFigures f;
        f.calendar = calendar;
        f.year = y;
        f.documents = documents;
        // Negative and fractional, in the last of the eleven buckets; the bucket counts stay unset
        // and must come back missing.
        f.bucketKB[10] = -7.25;
        return f;
    };
    report::ServerReport r;
    r.addYear("A", year(true, 2020, 1));
    r.addYear("B", year(false, 2019, 5));
    r.addYear("A", year(false, 2021, 2));
    r.addYear("A", year(false, 2019, std::nullopt));
    r.addYear("A", year(false, 2021, 99));  // a second server's copy of the same year
    r.addYear("orphan", year(false, 2018, 1));
    // Runs after the last addYear and before the first yearsOf: it orders the years, drops
    // duplicates and discards the ID that is not listed.
    r.settleYears({"A", "B"});
    const auto a = r.yearsOf(std::string("A"));
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].year, 2019);
    EXPECT_FALSE(a[0].documents.has_value());
    EXPECT_EQ(a[1].year, 2021);
    // The first value added for 2021 wins over the later 99.
    EXPECT_EQ(a[1].documents, 2);
    EXPECT_TRUE(a[2].calendar);
    EXPECT_EQ(a[2].bucketKB[10], -7.25);
    EXPECT_FALSE(a[2].bucketCount[0].has_value());
    EXPECT_EQ(r.yearsOf(std::string("B")).size(), 1u);
    EXPECT_TRUE(r.yearsOf(std::string("orphan")).empty());
    // One packed entry per kept replica ID, not per year: A and B hold four years between them.
    EXPECT_EQ(r.packedYears().size(), 2u);
}

// One broken state of the database and the beginning of the message it must give. A null fault
// means the fixture itself is the problem.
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
        // Counted from the calls already made, so calls made while the fixture was set up do not
        // shift the fault. With 1 the very next call fails; with 2 one call still succeeds first.
        if (c.fault) sim::faults().add(c.fault, sim::faults().calls(c.fault) + c.afterCalls, plat::status::kIoError, true);
        try {
            report::readQuorvelDatabase("quorvel.nsf", "");
            ADD_FAILURE() << "no failure";
        } catch (const report::ReportFailure& e) {
            // rfind from position 0 tests for a prefix, so the rest of the message, such as which
            // document failed, is left open.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
        // The faults are shared by the whole process, so one left in place would hit the next
        // case.
        sim::faults().clear();
    }
}

}  // namespace
}  // namespace report_test
