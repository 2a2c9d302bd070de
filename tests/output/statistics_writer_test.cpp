/*
 * Checks how writeStatistics brings the stored statistics documents of one replica ID in line with
 * the year lists of a record. For a category, mail and then calendar, it looks up the document of
 * each year through a view, updates it or makes a new one, and then removes documents whose year
 * is not in the list. The tests compare the stored documents by note ID, year and total: an
 * unchanged note ID shows an update in place. Others cover odd InfoDate values, duplicates, a stop
 * request, a missing view and failing store calls.
 */
#include <gtest/gtest.h>

#include <map>

#include "plat/codes.h"
#include "quorvel_fixture.h"
#include "runtime.h"

namespace quorvel_test {
namespace {

const std::string kRep = "000000AB00000001";
const std::string kOtherRep = "000000AB00000002";

// Item names in the order they must be stored: ten fixed ones, then att1 to att11, then attTot1 to
// attTot11, 32 in all. The list is compared with itemNames, so a changed order fails as a missing
// item does.
std::vector<std::string> statisticsOrder() {
    std::vector<std::string> order{"Form",     "ItemStatsDate", "RepID",         "mfServer",    "mfOwner",
                                   "InfoDate", "itmTotal",      "AttTotal",      "noteTotalSize", "encryptTotal"};
    for (int b = 1; b <= 11; ++b) order.push_back("att" + std::to_string(b));
    for (int b = 1; b <= 11; ++b) order.push_back("attTot" + std::to_string(b));
    return order;
}

// The statistics documents of a form and replica ID by InfoDate (absent: -1).
std::multimap<double, ordered_json> byYear(const QuorvelServer& server, const std::string& form,
                                           const std::string& rep) {
    // A multimap, so that two documents of one year both show, and iteration gives the years in
    // ascending order. get<double> throws on text, so this helper is not for documents with a text
    // InfoDate.
    std::multimap<double, ordered_json> years;
    for (const auto& d : server.documents(form, rep))
        years.emplace(d["items"].contains("InfoDate") ? d["items"]["InfoDate"].get<double>() : -1.0, d);
    return years;
}

QuorvelInfo infoWithYears(const std::string& rep, std::vector<YearStats> mail, std::vector<YearStats> calendar) {
    QuorvelInfo info = sampleInfo(rep, runConfiguration());
    info.mailYearStats = std::move(mail);
    info.calendarYearStats = std::move(calendar);
    return info;
}

TEST(StatisticsWriter, FirstSurveyMakesOneDocumentPerYearWithTheFullBucketSet) {
    QuorvelServer server(quorvelFixture({}));
    QuorvelDatabase quorvel;
    quorvel.open("quorvel.nsf");
    // yearStats derives its figures from the count: 3 documents give AttTotal 30, noteTotalSize 9
    // and encryptTotal 1, with a count of 1 and a size of 20480 in the last bucket.
    quorvel.writeStatistics(infoWithYears(kRep, {yearStats(2018, 3), yearStats(2019, 1)}, {}));

    auto years = byYear(server, "mailStats", kRep);
    ASSERT_EQ(years.size(), 2u);
    EXPECT_TRUE(server.documents("calStats", kRep).empty());
    const ordered_json& y2018 = years.find(2018)->second;
    // Buckets without documents are written as 0, not left out: index 0 of the arrays becomes att1
    // and attTot1, index 10 becomes att11 and attTot11.
    EXPECT_EQ(itemNames(y2018), statisticsOrder());
    ordered_json expected = ordered_json::parse(R"({
        "Form": "mailStats", "ItemStatsDate": {"time": "2026-12-21T07:00:00Z"}, "RepID": "000000AB00000001",
        "mfServer": "CN=Mail01/O=Acme", "mfOwner": "CN=John Doe/O=Acme", "InfoDate": 2018, "itmTotal": 3,
        "AttTotal": 30, "noteTotalSize": 9, "encryptTotal": 1,
        "att1": 3, "att2": 0, "att3": 0, "att4": 0, "att5": 0, "att6": 0, "att7": 0, "att8": 0, "att9": 0,
        "att10": 0, "att11": 1,
        "attTot1": 30, "attTot2": 0, "attTot3": 0, "attTot4": 0, "attTot5": 0, "attTot6": 0, "attTot7": 0,
        "attTot8": 0, "attTot9": 0, "attTot10": 0, "attTot11": 20480})");
    EXPECT_EQ(y2018["items"], expected);
    EXPECT_EQ(years.find(2019)->second["items"]["itmTotal"], 1);
    // encryptTotal is 1 only above one document, so the 2019 record also shows that a zero is
    // stored.
    EXPECT_EQ(years.find(2019)->second["items"]["encryptTotal"], 0);
    EXPECT_TRUE(server.console.lines().empty());
}

TEST(StatisticsWriter, BothCategoriesAreWritten) {
    QuorvelServer server(quorvelFixture({}));
    QuorvelDatabase quorvel;
    quorvel.open("quorvel.nsf");
    // 2020 is in both lists with different totals, 2 and 5, so a mix-up of the categories would
    // show.
    quorvel.writeStatistics(infoWithYears(kRep, {yearStats(2020, 2)}, {yearStats(2020, 5), yearStats(2021, 1)}));
    EXPECT_EQ(byYear(server, "mailStats", kRep).size(), 1u);
    auto calendar = byYear(server, "calStats", kRep);
    ASSERT_EQ(calendar.size(), 2u);
    EXPECT_EQ(calendar.find(2020)->second["items"]["itmTotal"], 5);
    EXPECT_EQ(itemNames(calendar.find(2021)->second), statisticsOrder());
}

TEST(StatisticsWriter, YearsThatWentAreRemovedAndTheOthersUpdatedInPlace) {
    // Three things differ in this set: year, form and replica ID. 20E has a year that went, 212
    // one that stays, 216 a category with no year left, and 21A the same year as 20E but another
    // replica ID.
    QuorvelServer server(quorvelFixture({statsDoc("20E", "mailStats", kRep, 2018),
                                         statsDoc("212", "mailStats", kRep, 2019),
                                         statsDoc("216", "calStats", kRep, 2019),
                                         statsDoc("21A", "mailStats", kOtherRep, 2018)}));
    QuorvelDatabase quorvel;
    quorvel.open("quorvel.nsf");
    quorvel.writeStatistics(infoWithYears(kRep, {yearStats(2019, 4)}, {}));

    auto mail = byYear(server, "mailStats", kRep);
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail.begin()->first, 2019);
    // The same note ID shows that 2019 was updated, not removed and made anew.
    EXPECT_EQ(mail.begin()->second["noteId"], "212");
    EXPECT_EQ(mail.begin()->second["items"]["itmTotal"], 4);
    EXPECT_TRUE(server.documents("calStats", kRep).empty()) << "no calendar year left";
    EXPECT_EQ(server.documents("mailStats", kOtherRep).size(), 1u) << "another database's documents stay";
}

TEST(StatisticsWriter, NoAccountedDocumentsRemovesEveryStatisticsDocument) {
    // Two documents of 2018 show that all of a stale year go, not just the first. The summary has
    // the same RepID but is no statistics document, so it stays.
    QuorvelServer server(quorvelFixture({statsDoc("20E", "mailStats", kRep, 2018),
                                         statsDoc("212", "mailStats", kRep, 2018),
                                         statsDoc("216", "calStats", kRep, 2017),
                                         summaryDoc("21A", kRep, "0")}));
    QuorvelDatabase quorvel;
    quorvel.open("quorvel.nsf");
    quorvel.writeStatistics(infoWithYears(kRep, {}, {}));
    EXPECT_EQ(server.noteIds(), std::vector<std::string>{"21A"});
}

// An InfoDate that is not a number holds no year either: year 0, not a year that could not be
// read, so it goes like a missing one and no line is written.
TEST(StatisticsWriter, MissingInfoDateCountsAsYearZero) {
    struct Case {
        const char* label;
        std::vector<YearStats> years;
        bool kept;
        const char* textInfoDate;  // nullptr: no InfoDate
    };
    const Case cases[] = {
        {"no year 0", {yearStats(2019, 1)}, false, nullptr},
        {"year 0 present", {yearStats(0, 2)}, true, nullptr},
        {"a text InfoDate, no year 0", {yearStats(2019, 1)}, false, "2019"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        json doc = statsDoc("20E", "mailStats", kRep, std::nullopt);
        if (c.textInfoDate) doc["items"]["InfoDate"] = c.textInfoDate;
        QuorvelServer server(quorvelFixture({doc}));
        QuorvelDatabase quorvel;
        quorvel.open("quorvel.nsf");
        quorvel.writeStatistics(infoWithYears(kRep, c.years, {}));
        const auto docs = server.documents("mailStats", kRep);
        // One document is left in each case: either 20E, updated for year 0, or the new one for
        // 2019 after 20E was removed.
        ASSERT_EQ(docs.size(), 1u);
        EXPECT_EQ(docs[0]["noteId"] == "20E", c.kept);
        if (c.kept) {
            EXPECT_EQ(docs[0]["items"]["InfoDate"], 0);
            EXPECT_EQ(docs[0]["items"]["itmTotal"], 2);
        }
        EXPECT_TRUE(server.console.lines().empty());
    }
}

TEST(StatisticsWriter, FractionalAndOutOfRangeInfoDates) {
    // 2019.75 is cut to 2019 and matches. 1e12 is beyond 2147483647, the largest 32-bit year, and
    // -3.5 gives a year that is not in the list, so both go.
    QuorvelServer server(quorvelFixture({statsDoc("20E", "mailStats", kRep, 2019.75),
                                         statsDoc("212", "mailStats", kRep, 1e12),
                                         statsDoc("216", "mailStats", kRep, -3.5)}));
    QuorvelDatabase quorvel;
    quorvel.open("quorvel.nsf");
    quorvel.writeStatistics(infoWithYears(kRep, {yearStats(2019, 6)}, {}));
    const auto docs = server.documents("mailStats", kRep);
    ASSERT_EQ(docs.size(), 1u) << "a year outside the 32-bit range names no year and goes";
    EXPECT_EQ(docs[0]["noteId"], "20E") << "2019.75 is cut to 2019";
    EXPECT_EQ(docs[0]["items"]["InfoDate"], 2019);
}

TEST(StatisticsWriter, DuplicateOfAnExistingYearIsLeftAlone) {
    // Which of the two 2019 documents is updated is left open here; a test further down fixes it
    // as the first.
    QuorvelServer server(quorvelFixture({statsDoc("20E", "mailStats", kRep, 2019),
                                         statsDoc("212", "mailStats", kRep, 2019),
                                         statsDoc("216", "mailStats", kRep, 2018),
                                         statsDoc("21A", "mailStats", kRep, 2018)}));
    QuorvelDatabase quorvel;
    quorvel.open("quorvel.nsf");
    std::map<std::string, ordered_json> before;
    for (const auto& d : server.documents()) before[d["noteId"]] = d;
    quorvel.writeStatistics(infoWithYears(kRep, {yearStats(2019, 8)}, {}));

    std::map<std::string, ordered_json> after;
    for (const auto& d : server.documents()) after[d["noteId"]] = d;
    ASSERT_EQ(after.size(), 2u) << "both 2018 documents go: no entry of that year";
    const auto& first = after.at("20E");
    const auto& second = after.at("212");
    // statsDoc stores a total of 99, so 8 can only come from the update.
    const bool firstUpdated = first["items"]["itmTotal"] == 8;
    EXPECT_NE(firstUpdated, second["items"]["itmTotal"] == 8) << "exactly one 2019 document is updated";
    // The whole document is compared, so a rewrite with the same total would show too, for
    // instance in ItemStatsDate.
    EXPECT_EQ(firstUpdated ? second : first, before.at(firstUpdated ? "212" : "20E")) << "the other is untouched";
}

// Years searched in another order than the documents', with a duplicate and a document
// without InfoDate among them; a second call on the same database object must not rely on
// what the first one read.
TEST(StatisticsWriter, ManyYearsFindTheirFirstDocumentAndOnlyTheStaleOnesGo) {
    QuorvelServer server(quorvelFixture({statsDoc("20E", "mailStats", kRep, 2015),
                                         statsDoc("212", "mailStats", kRep, 2016),
                                         statsDoc("216", "mailStats", kRep, 2017),
                                         statsDoc("21A", "mailStats", kRep, std::nullopt),
                                         statsDoc("21E", "mailStats", kRep, 2016),
                                         statsDoc("222", "mailStats", kRep, 2018)}));
    QuorvelDatabase quorvel;
    quorvel.open("quorvel.nsf");
    // Reads the store anew at each call; a document without InfoDate appears as -1.
    auto totals = [&] {
        std::map<std::string, std::pair<double, double>> byNote;  // note ID: InfoDate, itmTotal
        for (const auto& d : server.documents("mailStats", kRep))
            byNote[d["noteId"]] = {d["items"].value("InfoDate", -1.0), d["items"]["itmTotal"].get<double>()};
        return byNote;
    };
    const auto duplicate = totals().at("21E");

    // 2018 is the last document but the first year searched, so the search cannot rely on moving
    // forward only. Of six documents three go (20E, 216, 21A) and one is made, which leaves four.
    quorvel.writeStatistics(infoWithYears(kRep, {yearStats(2018, 1), yearStats(2016, 2), yearStats(2019, 3)}, {}));
    auto after = totals();
    ASSERT_EQ(after.size(), 4u) << "2015, 2017 and the document without a year go; 2019 is new";
    EXPECT_EQ(after.at("222"), std::make_pair(2018.0, 1.0));
    EXPECT_EQ(after.at("212"), std::make_pair(2016.0, 2.0)) << "the first 2016 document is the one updated";
    EXPECT_EQ(after.at("21E"), duplicate) << "the later 2016 document is left as it was";
    // With the known note IDs taken out, the one left is the new 2019 document, whose ID the test
    // does not fix.
    after.erase("222"), after.erase("212"), after.erase("21E");
    EXPECT_EQ(after.begin()->second, std::make_pair(2019.0, 3.0));

    // The second call sees the documents as the first one left them.
    quorvel.writeStatistics(infoWithYears(kRep, {yearStats(2019, 5), yearStats(2016, 6)}, {}));
    after = totals();
    ASSERT_EQ(after.size(), 3u) << "2018 goes";
    EXPECT_EQ(after.count("222"), 0u);
    EXPECT_EQ(after.at("212"), std::make_pair(2016.0, 6.0));
    EXPECT_EQ(after.at("21E"), duplicate);
    after.erase("212"), after.erase("21E");
    // A single 2019 document with the new total: the second call did not add another next to the
    // one from the first.
    EXPECT_EQ(after.begin()->second, std::make_pair(2019.0, 5.0));
}

TEST(StatisticsWriter, StopRequestedWritesNothing) {
    QuorvelServer server(quorvelFixture({statsDoc("20E", "mailStats", kRep, 2017)}));
    QuorvelDatabase quorvel;
    quorvel.open("quorvel.nsf");
    const auto before = server.documents();
    // Set after the snapshot; equal documents afterwards mean that 2017 was not removed and
    // neither 2019 was added.
    stopRequested = true;
    quorvel.writeStatistics(infoWithYears(kRep, {yearStats(2019, 1)}, {yearStats(2019, 1)}));
    EXPECT_EQ(server.documents(), before);
}

TEST(StatisticsWriter, MissingMailViewLeavesTheCalendarCategoryUnwritten) {
    // $AllCalStats is present, so the calendar list could be written; that it is not shows that a
    // view that cannot be opened ends the whole call.
    QuorvelServer server(quorvelWithViews({}, {"$AllMain", "$AllMainNonOrphan", "$AllCalStats"}));
    QuorvelDatabase quorvel;
    quorvel.open("quorvel.nsf");
    quorvel.writeStatistics(infoWithYears(kRep, {yearStats(2019, 1)}, {yearStats(2019, 1)}));
    EXPECT_TRUE(server.documents().empty());
    EXPECT_EQ(server.console.lines(),
              std::vector<std::string>{"Quorvel: Error, Unable to open view $AllMailStats - Entry not found in index"});
}

struct FaultCase {
    const char* label;
    const char* operation;
    int callOffset;  // the how-many-th call from now
    std::vector<std::string> lines;
    // The expected years are in ascending order, as byYear yields them.
    std::vector<double> mailYearsLeft;
    std::vector<double> calendarYearsLeft;
};

// Start: mailStats 2017 and 2018, calStats 2016; the record has mail 2018 and 2019, calendar 2019.
TEST(StatisticsWriter, FailuresEndTheCallOrTheStepAsTheirRuleSays) {
    // Writing comes before removal within a category: when the removal of 2017 fails, mail 2019 is
    // already there. The search for 2018 opens 20E first and 212 second, so offset 1 hits a
    // document of another year and offset 2 the wanted one. With offset 2 the 2018 figures are not
    // written, but the 2018 document is not taken for stale either.
    const FaultCase cases[] = {
        // The first save (the 2018 update) fails: the call ends, nothing else changes.
        {"save", "noteUpdate", 1,
         {"Quorvel: Error, BaseNotesDocument::save 212 - Database file could not be read or written"},
         {2017, 2018},
         {2016}},
        // The removal of 2017 fails: that category's removal ends, the calendar goes on.
        {"remove", "noteDelete", 1,
         {"Quorvel: Error, BaseNotesDocument::remove 20E - Database file could not be read or written"},
         {2017, 2018, 2019},
         {2019}},
        // A year document that cannot be opened is reported and passed over; the search goes on
        // and the 2018 document is still found and updated, so no duplicate is made.
        {"find", "noteOpen", 1,
         {"Quorvel: Error, QuorvelDatabase::findYearDocument 20E - Unable to open statistics document"},
         {2018, 2019},
         {2019}},
        // The 2018 document cannot be opened, or its year read, when 2018 is looked for: the
        // year is unknown, not absent, so no second 2018 document is made; the next run
        // updates this one.
        {"unopenable year", "noteOpen", 2,
         {"Quorvel: Error, QuorvelDatabase::findYearDocument 212 - Unable to open statistics document",
          "Quorvel: Warning, mailStats 2018 of 000000AB00000001 not written: a statistics document could not be "
          "read - mail/jdoe.nsf"},
         {2018, 2019},
         {2019}},
        {"unreadable year", "itemGetNumber", 2,
         {"Quorvel: Error, QuorvelDatabase::findYearDocument 212 - Unable to read InfoDate",
          "Quorvel: Warning, mailStats 2018 of 000000AB00000001 not written: a statistics document could not be "
          "read - mail/jdoe.nsf"},
         {2018, 2019},
         {2019}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QuorvelServer server(quorvelFixture({statsDoc("20E", "mailStats", kRep, 2017),
                                             statsDoc("212", "mailStats", kRep, 2018),
                                             statsDoc("216", "calStats", kRep, 2016)}));
        QuorvelDatabase quorvel;
        quorvel.open("quorvel.nsf");
        sim::faults().add(c.operation, sim::faults().calls(c.operation) + c.callOffset, plat::status::kIoError);
        // 2018 comes first in the mail list, so the first calls counted belong to the search for
        // it.
        quorvel.writeStatistics(
            infoWithYears(kRep, {yearStats(2018, 2), yearStats(2019, 1)}, {yearStats(2019, 3)}));
        EXPECT_EQ(server.console.lines(), c.lines);
        std::vector<double> mail, calendar;
        // Only years are compared; a second document of a year would appear as a repeated number.
        for (const auto& [year, doc] : byYear(server, "mailStats", kRep)) mail.push_back(year);
        for (const auto& [year, doc] : byYear(server, "calStats", kRep)) calendar.push_back(year);
        EXPECT_EQ(mail, c.mailYearsLeft);
        EXPECT_EQ(calendar, c.calendarYearsLeft);
    }
}

}  // namespace
}  // namespace quorvel_test
