// Document accounting: form categories, the date of a document, old documents, years,
// attachment buckets, encryption, exclusion from views, and failures inside one document.
#include "stats_support.h"

#include "runtime.h"

namespace stats_test {
namespace {

using testing_support::FixtureServer;
using testing_support::sameTime;
using testing_support::timestampOf;
using Lines = std::vector<std::string>;

// Builds small mail databases from JSON, gathers statistics over them and checks the counters, the
// per-year rows and the exact console lines. MailFile starts a fixture server holding the
// documents, opens the file through Gathered and clears the console, so that lines() shows only
// what the accounting writes. Tests then run accountAll over the whole file, or fetch one note and
// hand it to addDocInfo or getDocDate to look at a single step. Platform failures are injected
// through the fault registry, which counts calls by operation name.
constexpr std::uint32_t kMiB = 1048576;

// The default creation time lies years before the old-document threshold, so a document with no
// other date lands in the 2019 row and counts as old. Passing "*" gives a creation time without a
// year.
json doc(const std::string& noteId, const json& items, const std::string& created = "2019-05-01T10:00:00Z") {
    return {{"noteId", noteId}, {"created", created}, {"items", items}};
}

// DeliveredDate is stored as a time value and not as text, so dating this memo involves no text
// parsing and writes no debug line.
json memo2019() { return {{"Form", "Memo"}, {"DeliveredDate", {{"time", "2019-05-01T10:00:00Z"}}}}; }

// A mail file "mail/d.nsf" holding these documents, gathered with these switches.
struct MailFile {
    // Declared before g, so the server outlives the database opened on it.
    FixtureServer server;
    std::unique_ptr<Gathered> g;

    // The default "-d" turns debug lines on, and any list passed here replaces it: a test that
    // gives other switches loses debugging unless it repeats "-d".
    explicit MailFile(const json& documents, std::vector<std::string> switches = {"-d"},
                      const std::string& zone = "UTC", std::vector<std::string> settings = {})
        : server(mailServer({{"mail/d.nsf", {{"documents", documents}}}}, zone), settings) {
        // Made in the body because the server must be running before the file can be opened.
        g = std::make_unique<Gathered>("mail/d.nsf", personEntry("CN=Ann/O=Acme"), runConfiguration(switches));
        // Drops whatever starting and opening wrote, so tests can compare the whole console with
        // their expected lines.
        sim::clearConsole();
    }
    ~MailFile() { g.reset(); }
    QuorvelInfo& info() { return g->info; }
};

class AccountingTest : public QuietConsole {};

struct FormCase {
    std::string form;
    int category;
};

// The whole name has to match apart from letter case, so "Memo " with a trailing space and "Mem"
// both miss. A form found in no entry gives 10 and an empty one gives 9.
TEST(ClassifyForm, FirstEntryListingTheFormInAnyLetterCase) {
    const std::vector<FormCategory> table = {FormCategory{mailForms, 0}, FormCategory{calendarForms, 1}};
    const std::vector<FormCase> cases = {{"Memo", 0},    {"memo", 0},        {"REPLY", 0},   {"Task", 0},
                                         {"NOTICE", 1},  {"appointment", 1}, {"Person", 10}, {"", 9},
                                         {"Memo ", 10}, {"Mem", 10}};
    for (const auto& c : cases) EXPECT_EQ(classifyForm(c.form, table), c.category) << "form '" << c.form << "'";

    // Both entries list the form here; the earlier one wins, so table order matters.
    const std::vector<FormCategory> overlapping = {FormCategory{{"Memo"}, 0}, FormCategory{{"memo", "Notice"}, 1}};
    EXPECT_EQ(classifyForm("MEMO", overlapping), 0);
    EXPECT_EQ(classifyForm("Memo", {}), 10);
}

// Of five documents the Person one is skipped, one goes to the calendar and three to mail, since a
// missing or empty form counts as Memo. That gives 3 + 1 = 4 items.
TEST_F(AccountingTest, FormsDecideTheTableAndPersonIsSkipped) {
    MailFile m(json::array({doc("10", {{"Form", "memo"}}), doc("14", {{"Form", "APPOINTMENT"}}),
                            doc("18", {{"Form", "Person"}}, "2001-01-01T00:00:00Z"), doc("1C", json::object()),
                            doc("20", {{"Form", ""}})}));
    m.g->accountAll();
    const QuorvelInfo& r = m.info();
    EXPECT_EQ(r.skippedCount, 1u);
    EXPECT_EQ(r.TotItem, 4);
    ASSERT_EQ(r.mailYearStats.size(), 1u);
    EXPECT_EQ(r.mailYearStats[0].year, 2019);
    EXPECT_EQ(r.mailYearStats[0].itmTotal, 3);
    ASSERT_EQ(r.calendarYearStats.size(), 1u);
    EXPECT_EQ(r.calendarYearStats[0].itmTotal, 1);
    // All four accounted documents date from 2019 and are old; the skipped Person document from
    // 2001 adds nothing, neither here nor as a year row.
    EXPECT_EQ(r.oldCount, 4);
    EXPECT_EQ(lines(), (Lines{
                           "Quorvel: Debug, 'Form' field not found or empty on note 1C in mail/d.nsf - defaulting to 'Memo'",
                           "Quorvel: Debug, 'Form' field not found or empty on note 20 in mail/d.nsf - defaulting to 'Memo'",
                       }));
}

TEST_F(AccountingTest, DebugMessagesOnlyWithDebugging) {
    // With neither a form nor a creation year this document would trigger several debug lines. It
    // is still counted, dated by its arrival in the file.
    json yearless = doc("10", json::object(), "*");
    yearless["addedToFile"] = "2019-05-01T10:00:00Z";
    MailFile m(json::array({yearless}), {});
    m.g->accountAll();
    EXPECT_EQ(m.info().TotItem, 1);
    EXPECT_TRUE(lines().empty());
}

// Bucket n holds sizes above n - 1 MiB up to and including n MiB, so exactly 2 MiB is in bucket 2.
// Zero bytes belong to bucket 1, and bucket 11 takes everything above 10 MiB.
TEST(AttachmentBuckets, FirstBucketWhoseBoundIsNotBelowTheSize) {
    const std::vector<std::pair<std::uint32_t, int>> cases = {
        {0, 1},           {1, 1},           {kMiB, 1},  {kMiB + 1, 2},  {2 * kMiB, 2},
        {9 * kMiB + 1, 10}, {10 * kMiB, 10}, {10 * kMiB + 1, 11}, {0xFFFFFFFF, 11}};
    for (const auto& [bytes, bucket] : cases) EXPECT_EQ(YearStats::bucketOf(bytes), bucket) << bytes << " bytes";
}

TEST_F(AccountingTest, AttachmentsCountedOneByOne) {
    json edges = doc("10", memo2019());
    edges["attachments"] = {0, kMiB, kMiB + 1, 10 * kMiB, 10 * kMiB + 1};
    json mixed = doc("14", memo2019());
    mixed["attachments"] = {500 * 1024, 20 * kMiB};
    {
        // The inner scope ends this server before the next MailFile starts its own.
        MailFile m(json::array({edges}));
        m.g->accountAll();
        ASSERT_EQ(m.info().mailYearStats.size(), 1u);
        const YearStats& y = m.info().mailYearStats[0];
        const std::array<double, 11> counts = {2, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1};
        // Index 0 is bucket 1 and sizes are in whole kilobytes per attachment. The 0-byte and 1
        // MiB files add 0 + 1024 to the first bucket, and the extra byte in the other two cases is
        // dropped. The total is 1024 + 1024 + 10240 + 10240 = 22528.
        const std::array<double, 11> sizes = {1024, 1024, 0, 0, 0, 0, 0, 0, 0, 10240, 10240};
        EXPECT_EQ(y.attCount, counts);
        EXPECT_EQ(y.attSize, sizes);
        EXPECT_EQ(y.AttTotal, 22528);
        EXPECT_EQ(m.info().TotalAtt, 22528);
    }
    MailFile m(json::array({mixed}));
    m.g->accountAll();
    const YearStats& z = m.info().mailYearStats.at(0);
    EXPECT_EQ(z.attCount[0], 1);
    EXPECT_EQ(z.attCount[10], 1);
    EXPECT_EQ(z.attSize[0], 500);
    EXPECT_EQ(z.attSize[10], 20480);
    EXPECT_EQ(z.AttTotal, 500 + 20480);
    EXPECT_EQ(m.info().TotalAtt, 500 + 20480);
    for (int bucket = 1; bucket < 10; ++bucket) EXPECT_EQ(z.attCount[bucket], 0) << "bucket " << bucket + 1;
}

// Items: Form "Memo" (6 bytes with the type word), DeliveredDate (10) and a Body of n bytes
// (n + 2), so the note holds 18 + n bytes.
TEST_F(AccountingTest, DocumentSizesInWholeKilobytes) {
    // Kilobytes are rounded down, so 2047 bytes still count as 1.
    const std::vector<std::pair<std::uint32_t, double>> cases = {{1023, 0}, {1024, 1}, {2047, 1}, {2048, 2}};
    for (const auto& [bytes, kb] : cases) {
        SCOPED_TRACE(std::to_string(bytes) + " bytes");
        json items = memo2019();
        // The fixed 18 bytes are taken off the body: for 1023 bytes it is 1005 characters long.
        // Changing memo2019 changes that 18.
        items["Body"] = std::string(bytes - 18, 'x');
        MailFile m(json::array({doc("10", items)}));
        NotesDocument document = m.g->database.getDocumentByNoteID(0x10);
        // Stops early if the fixture's size arithmetic no longer holds, as the kilobyte checks
        // would then prove nothing.
        ASSERT_EQ(document.document->size, bytes);
        m.info().addDocInfo(document);
        const YearStats& y = m.info().mailYearStats.at(0);
        EXPECT_EQ(y.itmTotal, 1);
        EXPECT_EQ(y.noteTotalSize, kb);
        // The memo is from 2019 and therefore old, so its size is added to the old total too.
        EXPECT_EQ(m.info().TotOldSize, kb);
    }
}

TEST_F(AccountingTest, AnEncryptedDocumentWhoseDateCannotBeMadeLocal) {
    // The date text cannot be parsed, while the encryption and exclusion marks are valid, which
    // shows what is counted before the date is needed.
    json bad = doc("10", {{"Form", "Memo"}, {"DeliveredDate", "sometime soon"}, {"ExcludeFromView", "A"}});
    bad["encrypted"] = true;
    json good = doc("14", memo2019());
    good["encrypted"] = true;
    MailFile m(json::array({bad, good}));
    m.g->accountAll();
    const QuorvelInfo& r = m.info();
    // The encryption and exclusion counters include the undatable document, but TotItem, oldCount
    // and the year rows do not. Hence 2 encrypted in the file against 1 in the 2019 row.
    EXPECT_EQ(r.mfEncryptedTotal, 2);
    EXPECT_EQ(r.excludedCount, 1);
    EXPECT_EQ(r.TotItem, 1);
    EXPECT_EQ(r.oldCount, 1);
    ASSERT_EQ(r.mailYearStats.size(), 1u);
    EXPECT_EQ(r.mailYearStats[0].itmTotal, 1);
    EXPECT_EQ(r.mailYearStats[0].encryptTotal, 1);
    EXPECT_EQ(lines(), (Lines{
                           "Quorvel: Error, QuorvelInfo::convertTextToTime",
                           "Quorvel: Error, QuorvelInfo::addDocInfo unable to convert to local time for 10, skipping "
                           "note in mail/d.nsf",
                       }));
}

// The run's clock stands at 2026-12-21T07:00:00Z; 18 months back is the threshold.
TEST_F(AccountingTest, ADocumentAtTheThresholdIsNotOld) {
    auto dated = [](const std::string& id, const std::string& when) {
        json d = doc(id, {{"Form", "Memo"}, {"PostedDate", {{"time", when}}}});
        d["attachments"] = {3 * 1024 * 1024};
        return d;
    };
    MailFile m(json::array({dated("10", "2025-06-21T06:59:59Z"), dated("14", "2025-06-21T07:00:00Z"),
                            dated("18", "2025-06-21T07:00:01Z")}));
    // The three documents lie one second apart around this cutoff, so the test means something
    // only if the cutoff is exact.
    ASSERT_TRUE(sameTime(m.info().config.oldDocumentCutoff, timestampOf("2025-06-21T07:00:00Z")));
    m.g->accountAll();
    // Only 06:59:59 is old. A date equal to the cutoff is not, so the comparison is strict.
    EXPECT_EQ(m.info().oldCount, 1);
    NotesDocument old = m.g->database.getDocumentByNoteID(0x10);
    EXPECT_EQ(m.info().TotOldSize, old.document->size >> 10);
    EXPECT_EQ(m.info().TotItem, 3);
}

// The default threshold would make this 2019 memo old. Read as months, like the default of 18, 99
// reaches back to September 2018, before the memo's date.
TEST_F(AccountingTest, OldThresholdFollowsTheSwitch) {
    MailFile m(json::array({doc("10", memo2019(), "2019-05-01T10:00:00Z")}), {"-old", "99"});
    m.g->accountAll();
    EXPECT_EQ(m.info().oldCount, 0);
}

struct DateCase {
    const char* name;
    json items;
    std::string created;  // fixture time text
    std::string added;
    std::string expected;  // ISO time, or "" for the fixed value 0
    // Compared in full and in order, so an additional message fails the case as well.
    Lines lines;
};

class DocDateTest : public QuietConsole, public ::testing::WithParamInterface<DateCase> {};

// Calls getDocDate directly, so only the date chain writes to the console. DeliveredDate comes
// first, then PostedDate, the arrival time for iCal documents, the creation time, the $Created
// item and finally the arrival time. An item that is present but unusable ends the chain with 0: a
// DeliveredDate of "next week" does not fall through to a valid PostedDate.
TEST_P(DocDateTest, FirstRuleThatApplies) {
    const DateCase& c = GetParam();
    json d = {{"noteId", "2A"}, {"created", c.created}, {"addedToFile", c.added}, {"items", c.items}};
    MailFile m(json::array({d}));
    NotesDocument document = m.g->database.getDocumentByNoteID(0x2A);
    ASSERT_FALSE(document.invalid);
    const plat::Timestamp date = m.info().getDocDate(document);
    EXPECT_TRUE(sameTime(date, c.expected.empty() ? noTime() : timestampOf(c.expected)));
    EXPECT_EQ(lines(), c.lines);
}

// The note id and the file name are fixed by the test body and by MailFile, so this text has to
// change with them.
const std::string kCreatedLine = "Quorvel: Debug, Created year not found on note 2A in mail/d.nsf - switching to $Created";

// Within a case each candidate date is different, so the result tells which source was used. Text
// that fails to parse logs an error, whereas a number in DeliveredDate gives 0 without a message.
INSTANTIATE_TEST_SUITE_P(
    Rules, DocDateTest,
    ::testing::Values(
        DateCase{"DeliveredText", {{"DeliveredDate", "2019-05-01T10:00:00Z"}}, "2010-01-01T00:00:00Z",
                 "2010-01-02T00:00:00Z", "2019-05-01T10:00:00Z", {}},
        DateCase{"DeliveredTextList", {{"DeliveredDate", json::array({"2019-05-01T10:00:00Z", "2020-01-01T00:00:00Z"})}},
                 "2010-01-01T00:00:00Z", "2010-01-02T00:00:00Z", "2019-05-01T10:00:00Z", {}},
        DateCase{"DeliveredDate", {{"DeliveredDate", {{"time", "2019-05-01T10:00:00Z"}}}}, "2010-01-01T00:00:00Z",
                 "2010-01-02T00:00:00Z", "2019-05-01T10:00:00Z", {}},
        DateCase{"DeliveredBesidePosted",
                 {{"PostedDate", {{"time", "2018-01-01T00:00:00Z"}}}, {"DeliveredDate", {{"time", "2019-05-01T10:00:00Z"}}}},
                 "2010-01-01T00:00:00Z", "2010-01-02T00:00:00Z", "2019-05-01T10:00:00Z", {}},
        DateCase{"DeliveredRfc822", {{"DeliveredDate", {{"rfc822", "Wed, 01 May 2019 10:00:00 +0000"}}}},
                 "2010-01-01T00:00:00Z", "2010-01-02T00:00:00Z", "2019-05-01T10:00:00Z", {}},
        DateCase{"DeliveredUnparsable", {{"DeliveredDate", "next week"}, {"PostedDate", {{"time", "2018-01-01T00:00:00Z"}}}},
                 "2010-01-01T00:00:00Z", "2010-01-02T00:00:00Z", "", {"Quorvel: Error, QuorvelInfo::convertTextToTime"}},
        DateCase{"DeliveredNumber", {{"DeliveredDate", 5}}, "2010-01-01T00:00:00Z", "2010-01-02T00:00:00Z", "", {}},
        DateCase{"PostedText", {{"PostedDate", "2018-03-04T05:06:07Z"}}, "2010-01-01T00:00:00Z",
                 "2010-01-02T00:00:00Z", "2018-03-04T05:06:07Z", {}},
        DateCase{"InvitationByArrival", {{"$ICAL_CALENDARINFODOC", "1"}, {"Form", "Notice"}}, "2015-01-01T00:00:00Z",
                 "2016-02-02T00:00:00Z", "2016-02-02T00:00:00Z",
                 {"Quorvel: Debug, iCal found - 2A in mail/d.nsf - switching to AddedToFile"}},
        DateCase{"Created", {{"Form", "Memo"}}, "2014-07-08T09:10:11Z", "2016-02-02T00:00:00Z", "2014-07-08T09:10:11Z", {}},
        DateCase{"CreatedItemAsText", {{"$Created", "2013-02-03T04:05:06Z"}}, "*", "2016-02-02T00:00:00Z",
                 "2013-02-03T04:05:06Z", {kCreatedLine}},
        DateCase{"CreatedItemAsDate", {{"$Created", {{"time", "2012-02-03T04:05:06Z"}}}}, "*", "2016-02-02T00:00:00Z",
                 "2012-02-03T04:05:06Z", {kCreatedLine}},
        DateCase{"CreatedItemTextWithoutDate", {{"$Created", "unknown"}}, "*", "2016-02-02T00:00:00Z", "",
                 {kCreatedLine, "Quorvel: Error, QuorvelInfo::convertTextToTime"}},
        DateCase{"NoCreatedItemFallsBackToArrival", {{"Form", "Memo"}}, "*", "2011-02-03T04:05:06Z",
                 "2011-02-03T04:05:06Z",
                 {kCreatedLine,
                  "Quorvel: Debug, $Created year not found on note 2A in mail/d.nsf - switching to AddedToFile"}}),
    [](const auto& p) { return std::string(p.param.name); });

struct ExcludeCase {
    const char* name;
    json value;  // null: no ExcludeFromView item
    bool excluded;
};

class ExcludeTest : public QuietConsole, public ::testing::WithParamInterface<ExcludeCase> {};

// One entry of the item must be exactly "A"; a list of "D" and "A" qualifies, but "a" and "AD" do
// not.
TEST_P(ExcludeTest, ExactlyAnUpperCaseA) {
    const ExcludeCase& c = GetParam();
    json items = memo2019();
    // A null value leaves the item out altogether, which is how the missing case is set up.
    if (!c.value.is_null()) items["ExcludeFromView"] = c.value;
    MailFile m(json::array({doc("10", items)}));
    NotesDocument document = m.g->database.getDocumentByNoteID(0x10);
    EXPECT_EQ(isExcludedFromView(document), c.excluded);
    m.info().addDocInfo(document);
    EXPECT_EQ(m.info().excludedCount, c.excluded ? 1 : 0);
    // Exclusion from views is only noted; the document still counts as an item.
    EXPECT_EQ(m.info().TotItem, 1);
}

INSTANTIATE_TEST_SUITE_P(Items, ExcludeTest,
                         ::testing::Values(ExcludeCase{"Missing", nullptr, false},
                                           ExcludeCase{"LowerCaseOnly", "a", false},
                                           ExcludeCase{"SecondEntry", json::array({"D", "A"}), true},
                                           ExcludeCase{"Alone", "A", true},
                                           ExcludeCase{"LongerText", "AD", false},
                                           ExcludeCase{"OtherLetters", json::array({"a", "D"}), false}),
                         [](const auto& p) { return std::string(p.param.name); });

// A year gets its row when it is first met and rows are not sorted, so 2019 stands before 2017.
// The last document joins the existing 2019 row, and the appointment goes to the separate calendar
// list.
TEST_F(AccountingTest, YearsInOrderOfFirstAppearance) {
    auto posted = [](const std::string& id, const std::string& form, const std::string& when) {
        return doc(id, {{"Form", form}, {"PostedDate", {{"time", when}}}});
    };
    MailFile m(json::array({posted("10", "Memo", "2019-03-01T00:00:00Z"), posted("14", "Memo", "2017-03-01T00:00:00Z"),
                            posted("18", "Appointment", "2018-03-01T00:00:00Z"),
                            posted("1C", "Reply", "2019-09-01T00:00:00Z")}));
    m.g->accountAll();
    const auto& mail = m.info().mailYearStats;
    ASSERT_EQ(mail.size(), 2u);
    EXPECT_EQ(mail[0].year, 2019);
    EXPECT_EQ(mail[0].itmTotal, 2);
    EXPECT_EQ(mail[1].year, 2017);
    EXPECT_EQ(mail[1].itmTotal, 1);
    ASSERT_EQ(m.info().calendarYearStats.size(), 1u);
    EXPECT_EQ(m.info().calendarYearStats[0].year, 2018);
}

// 23:30 UTC on 31 December 2018 is already 00:30 on 1 January 2019 in Berlin, so the document
// belongs to 2019.
TEST_F(AccountingTest, TheYearIsTheServersLocalYear) {
    MailFile m(json::array({doc("10", {{"Form", "Memo"}, {"PostedDate", {{"time", "2018-12-31T23:30:00Z"}}}})}), {"-d"},
               "Europe/Berlin");
    m.g->accountAll();
    ASSERT_EQ(m.info().mailYearStats.size(), 1u);
    EXPECT_EQ(m.info().mailYearStats[0].year, 2019);
}

// A document handle without a note (one that could not be opened) dates nowhere.
TEST_F(AccountingTest, ADocumentThatCouldNotBeOpenedIsNotAccounted) {
    MailFile m(json::array({doc("10", memo2019())}));
    // No note has this id, so the handle comes back marked invalid. The default-constructed handle
    // below must behave in the same way.
    NotesDocument missing = m.g->database.getDocumentByNoteID(0x7770);
    ASSERT_TRUE(missing.invalid);
    m.info().addDocInfo(missing);
    NotesDocument empty;
    m.info().addDocInfo(empty);
    EXPECT_EQ(m.info().TotItem, 0);
    EXPECT_TRUE(m.info().mailYearStats.empty());
    // Both handles report note 0 and run through the whole chain: the default form, no creation
    // year, no $Created, then an arrival time that cannot be made local, where accounting stops.
    const Lines once = {
        "Quorvel: Debug, 'Form' field not found or empty on note 0 in mail/d.nsf - defaulting to 'Memo'",
        "Quorvel: Debug, Created year not found on note 0 in mail/d.nsf - switching to $Created",
        "Quorvel: Debug, $Created year not found on note 0 in mail/d.nsf - switching to AddedToFile",
        "Quorvel: Error, QuorvelInfo::addDocInfo unable to convert to local time for 0, skipping note in mail/d.nsf",
    };
    Lines twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(lines(), twice);
}

struct FaultCase {
    const char* name;
    // Must match the name under which the platform call is counted, since the fault is registered
    // by it.
    const char* operation;
    json first;  // the document that meets the fault
    std::string line;
};

class AccountingFaultTest : public QuietConsole, public ::testing::WithParamInterface<FaultCase> {};

// The first document meets the fault and the second is healthy, so the totals show that one
// failure costs one document and not the run.
TEST_P(AccountingFaultTest, LoggedAndTheNextDocumentAccounted) {
    const FaultCase& c = GetParam();
    json first = c.first;
    first["encrypted"] = true;
    MailFile m(json::array({first, doc("14", memo2019())}));
    // The fault is set for the next call from now on. Adding the calls already made keeps those
    // from opening the server and the file out of the count.
    sim::faults().add(c.operation, sim::faults().calls(c.operation) + 1, plat::status::kIoError);
    m.g->accountAll();
    const QuorvelInfo& r = m.info();
    EXPECT_EQ(r.TotItem, 1);
    EXPECT_EQ(r.mfEncryptedTotal, 1);
    ASSERT_EQ(r.mailYearStats.size(), 1u);
    EXPECT_EQ(r.mailYearStats[0].itmTotal, 1);
    // The first document was counted as encrypted for the file before it failed, but never reached
    // a year row; the second is not encrypted.
    EXPECT_EQ(r.mailYearStats[0].encryptTotal, 0);
    EXPECT_EQ(lines(), Lines{c.line});
}

// The faults strike at two depths, while an item is read and while the finished date is made
// local. Each leaves a single line, so the first case must not also report a failed local
// conversion.
INSTANTIATE_TEST_SUITE_P(
    Platform, AccountingFaultTest,
    ::testing::Values(
        FaultCase{"Rfc822Conversion", "convertRfc822Item",
                  doc("10", {{"Form", "Memo"}, {"DeliveredDate", {{"rfc822", "Wed, 01 May 2019 10:00:00 +0000"}}}}),
                  "Quorvel: Error, BaseNotesDocument::getItemValueTimeDate::MIMEConvertRFC822TextItem - " +
                      testing_support::platformText(plat::status::kIoError)},
        FaultCase{"LocalTime", "timeToLocal", doc("10", memo2019()),
                  "Quorvel: Error, QuorvelInfo::addDocInfo unable to convert to local time for 10, skipping note in "
                  "mail/d.nsf"}),
    [](const auto& p) { return std::string(p.param.name); });

struct TextCase {
    std::string text;
    std::string expected;  // "" for the fixed value 0
    bool error;
};

// Trailing blanks beyond the limit do no harm: 20 characters of date and 200 spaces still parse.
// With 80 leading spaces the date starts just after the part that is read, so it counts as text
// without a date.
TEST_F(AccountingTest, TextToTimeUsesTheFirstEightyCharacters) {
    MailFile m(json::array());
    const std::vector<TextCase> cases = {
        {"2019-05-01T10:00:00Z", "2019-05-01T10:00:00Z", false},
        {"2019-05-01T10:00:00Z" + std::string(200, ' '), "2019-05-01T10:00:00Z", false},
        {std::string(80, ' ') + "2019-05-01T10:00:00Z", "", true},
        {"", "", true},
        {"no date", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text '" + c.text + "'");
        // Every case shares one MailFile, so earlier messages have to be cleared before each
        // conversion.
        sim::clearConsole();
        const plat::Timestamp t = m.info().convertTextToTime(c.text);
        EXPECT_TRUE(sameTime(t, c.expected.empty() ? noTime() : timestampOf(c.expected)));
        EXPECT_EQ(lines(), c.error ? Lines{"Quorvel: Error, QuorvelInfo::convertTextToTime"} : Lines{});
    }
}

TEST_F(AccountingTest, HasYearOnlyForAPointInTime) {
    MailFile m(json::array({doc("10", json::object(), "*")}));
    NotesDocument yearless = m.g->database.getDocumentByNoteID(0x10);
    EXPECT_FALSE(hasYear(yearless.document->created));
    EXPECT_FALSE(hasYear(noTime()));
    EXPECT_TRUE(hasYear(timestampOf("2019-05-01T10:00:00Z")));
    // hasYear relies on the conversion to text, so when that call fails the answer is false even
    // for a value that does have a year.
    sim::faults().add("timeToText", sim::faults().calls("timeToText") + 1, plat::status::kIoError);
    EXPECT_FALSE(hasYear(timestampOf("2019-05-01T10:00:00Z")));
}

}  // namespace
}  // namespace stats_test
