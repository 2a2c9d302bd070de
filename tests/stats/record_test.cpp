// The mail file record: database facts, DAOS figures from the listing, the owner, the kind,
// and a record used again for a second database.
#include "stats_support.h"

#include "notes/NotesException.h"

namespace stats_test {
namespace {

using testing_support::FixtureServer;
using testing_support::sameTime;
using testing_support::timestampOf;

// Sizes come in two units: the index, the free space and the DAOS figure in bytes, the quota
// figures in KB. Two later tests start from this file to show that nothing of it outlives the next
// gathering.
json fullMailFile() {
    return {{"title", "John Doe"},
            {"inheritsFrom", "StdR9Mail"},
            {"templateBuild", {{"name", "StdR9Mail"}, {"build", "9.0.1"}}},
            {"replicaId", "000000AB00000001"},
            {"fullTextIndexBytes", 3 * 1024 * 1024},
            {"quota", {{"warningKB", 900}, {"limitKB", 1000}, {"sizeKB", 4096}, {"usedKB", 1024}}},
            {"freeBytes", 2048 * 1024},
            {"logged", true},
            {"daos", {{"storedBytes", 1048576}, {"objectCount", 3}, {"state", 1}}},
            {"icon", {{"$Flags", "7Z"}, {"$SoftDeleteExpireHours", 48}}},
            {"profiles", {{"CalendarProfile", {{"Owner", "CN=John Doe/O=Acme"}}}}}};
}

class RecordTest : public QuietConsole {};

TEST_F(RecordTest, DatabaseFactsOfAFullMailFile) {
    FixtureServer server(mailServer({{"mail/jdoe.nsf", fullMailFile()}}));
    // The switch accounts for debugLevel 1 below. The console is cleared afterwards, so the final
    // check on lines() covers the gathering alone.
    Configuration config = runConfiguration({"-d"});
    sim::clearConsole();
    Gathered g("mail/jdoe.nsf", personEntry("CN=John Doe/O=Acme"), config);
    const QuorvelInfo& r = g.info;

    EXPECT_EQ(r.mfOwner, "CN=John Doe/O=Acme");
    EXPECT_EQ(r.mfPath, "mail/jdoe.nsf");
    EXPECT_EQ(r.mfServer, "CN=Mail01/O=Acme");
    EXPECT_EQ(r.RepID, "000000AB00000001");
    EXPECT_EQ(r.mfSize, 4096);
    EXPECT_EQ(r.mfWarning, 900);
    EXPECT_EQ(r.mfQuota, 1000);
    EXPECT_EQ(r.mfType, "0");
    // 1024 KB used of 4096 KB is 25 percent.
    EXPECT_EQ(r.mfCurrentUsage, 25);
    EXPECT_EQ(r.mfDAOSSize, 1024);
    EXPECT_EQ(r.mfDAOSCount, 3);
    EXPECT_EQ(r.DAOSState, "1");
    // Given in MB, unlike the other sizes: 2048 * 1024 bytes are 2.
    EXPECT_EQ(r.mfFreeSpace, 2);
    // The size less the part stored in DAOS, both in KB: 3072.
    EXPECT_EQ(r.mfPhysicalSize, 4096 - 1024);
    EXPECT_EQ(r.mfTemplateName, "StdR9Mail");
    EXPECT_EQ(r.mfTitle, "John Doe");
    EXPECT_EQ(r.mfFTIndex, "1");
    EXPECT_EQ(r.FTSize, 3072);
    EXPECT_EQ(r.SoftDeleteExpire, 48);
    EXPECT_EQ(r.TransLogState, "1");
    EXPECT_EQ(r.mfArchCheck, "0");
    EXPECT_EQ(r.profileOwner, "CN=John Doe/O=Acme");
    EXPECT_EQ(r.mfReplication, "1");
    EXPECT_EQ(r.mfIconFlags, "7Z");
    EXPECT_EQ(r.mfOwnerCheck, "0");
    EXPECT_EQ(r.Orphan, "0");
    EXPECT_EQ(r.debugLevel, 1);
    EXPECT_EQ(r.config.fullServerName, config.fullServerName);
    // The fixture clock stands at 2026-12-21T07:00:00Z, so the cutoff lies 18 months back, at the
    // same time of day.
    EXPECT_TRUE(sameTime(r.config.oldDocumentCutoff, timestampOf("2025-06-21T07:00:00Z")));
    EXPECT_FALSE(r.calendarProfile.invalid);
    EXPECT_TRUE(r.outOfOfficeProfile.invalid);
    EXPECT_EQ(r.TotItem, 0);
    EXPECT_TRUE(r.mailYearStats.empty());
    EXPECT_TRUE(lines().empty());
}

// The neutral value is not the same for all flags: mfFTIndex and mfReplication turn from "1" to
// "2", TransLogState from "1" to "0". With no used size in the quota the usage is 0, and missing
// texts and numbers give "" and 0.
TEST_F(RecordTest, ABareDatabaseGivesTheNeutralFlags) {
    FixtureServer server(mailServer({{"mail/bare.nsf", {{"replicationDisabled", true}, {"quota", {{"sizeKB", 512}}}}}}));
    Gathered g("mail/bare.nsf", personEntry("CN=Nobody/O=Acme"), runConfiguration());
    const QuorvelInfo& r = g.info;
    EXPECT_EQ(r.mfFTIndex, "2");
    EXPECT_EQ(r.FTSize, 0);
    EXPECT_EQ(r.mfReplication, "2");
    EXPECT_EQ(r.TransLogState, "0");
    EXPECT_EQ(r.mfIconFlags, "");
    EXPECT_EQ(r.SoftDeleteExpire, 0);
    EXPECT_EQ(r.mfCurrentUsage, 0);
    EXPECT_EQ(r.mfTemplateName, "");
    EXPECT_EQ(r.debugLevel, 0);
    // No calendar profile: no owner, which differs from the directory's.
    EXPECT_TRUE(r.calendarProfile.invalid);
    EXPECT_EQ(r.profileOwner, "");
    EXPECT_EQ(r.mfOwnerCheck, "1");
}

struct DaosCase {
    const char* name;
    json daos;  // null: no DAOS values at all
    double size, count;
    std::string state;
};

class DaosTest : public QuietConsole, public ::testing::WithParamInterface<DaosCase> {};

// The expected size is in KB, so 1048576 stored bytes give 1024 and a physical size of 8192 - 1024
// = 7168, while mfSize keeps the full 8192.
TEST_P(DaosTest, FiguresFromTheListing) {
    const DaosCase& c = GetParam();
    json db = {{"quota", {{"sizeKB", 8192}}}};
    if (!c.daos.is_null()) db["daos"] = c.daos;
    FixtureServer server(mailServer({{"mail/d.nsf", db}}));
    Gathered g("mail/d.nsf", personEntry(""), runConfiguration());
    EXPECT_EQ(g.info.mfDAOSSize, c.size);
    EXPECT_EQ(g.info.mfDAOSCount, c.count);
    EXPECT_EQ(g.info.DAOSState, c.state);
    EXPECT_EQ(g.info.mfPhysicalSize, 8192 - c.size);
    EXPECT_EQ(g.info.mfSize, 8192);
}

// A missing or empty state falls back to "1", while the number 0 is a real state and gives "0";
// number and text states both end as text. A negative figure is replaced by 0 on its own: with
// -4096, -2 and state 3 the size and count are 0 but the state stays "3".
INSTANTIATE_TEST_SUITE_P(
    Listing, DaosTest,
    ::testing::Values(DaosCase{"NoValues", nullptr, 0, 0, "1"},
                      DaosCase{"StateNumberZero", {{"state", 0}}, 0, 0, "0"},
                      DaosCase{"StateText", {{"state", "2"}}, 0, 0, "2"},
                      DaosCase{"StateEmptyText", {{"state", ""}}, 0, 0, "1"},
                      DaosCase{"OneMebibyteStored", {{"storedBytes", 1048576}, {"objectCount", 7}, {"state", 1}}, 1024, 7, "1"},
                      DaosCase{"NegativeFiguresAreNoCounts", {{"storedBytes", -4096}, {"objectCount", -2}, {"state", 3}}, 0, 0, "3"}),
    [](const auto& p) { return std::string(p.param.name); });

// The whole console is compared, so the missing object count and state must pass without a line of
// their own.
TEST_F(RecordTest, ANegativeListingFigureIsReported) {
    FixtureServer server(mailServer({{"mail/d.nsf", {{"daos", {{"storedBytes", -4096}}}}}}));
    Gathered g("mail/d.nsf", personEntry(""), runConfiguration());
    EXPECT_EQ(lines(), std::vector<std::string>{"Quorvel: Warning, $DAOSSTOREDBYTES of mail/d.nsf is not a count - taken as 0"});
}

// Calls setMailFileInfo directly to hand it an empty summary, where Gathered would look one up.
// The database does hold 1048576 stored bytes and state 2, so the neutral result 0, 0, "1" shows
// that the figures are taken from the listing and not from the open database.
TEST_F(RecordTest, ADatabaseMissingFromTheListingHasNoDaosValues) {
    FixtureServer server(mailServer({{"mail/d.nsf", {{"daos", {{"storedBytes", 1048576}, {"state", 2}}}}}}));
    NotesDatabase database;
    database.open("", "mail/d.nsf");
    MailFileEntry entry = personEntry("");
    QuorvelInfo info;
    info.setMailFileInfo(database, entry, runConfiguration(), SummaryMap());
    EXPECT_EQ(info.mfDAOSSize, 0);
    EXPECT_EQ(info.mfDAOSCount, 0);
    EXPECT_EQ(info.DAOSState, "1");
}

struct OwnerCase {
    const char* name;
    MailFileKind kind;
    std::string entryName;
    json calendarOwner;  // null: no calendar profile
    std::string mfType, mfOwner, entryAfter, ownerCheck;
};

class OwnerTest : public QuietConsole, public ::testing::WithParamInterface<OwnerCase> {};

// setMailFileInfo changes the queue entry as well as the record, so both names are checked: a
// person or mail-in entry keeps its name, while archives and orphans take the owner from the
// calendar profile.
TEST_P(OwnerTest, OwnerKindAndOwnerCheck) {
    const OwnerCase& c = GetParam();
    json db = json::object();
    if (!c.calendarOwner.is_null()) db["profiles"] = {{"CalendarProfile", {{"Owner", c.calendarOwner}}}};
    FixtureServer server(mailServer({{"mail/o.nsf", db}}));
    Gathered g("mail/o.nsf", MailFileEntry{c.kind, c.entryName, "", ""}, runConfiguration());
    EXPECT_EQ(g.info.mfType, c.mfType);
    EXPECT_EQ(g.info.mfOwner, c.mfOwner);
    EXPECT_EQ(g.entry.fullName, c.entryAfter);
    EXPECT_EQ(g.info.mfOwnerCheck, c.ownerCheck);
}

// The check compares mfOwner with the profile's owner after that choice and ignores case; "0"
// means the same, "1" different. From a list the first text counts. "Help Desk" without a profile
// differs and gives "1", but OrphanWithoutProfile first loses its name "left", and then empty
// equals empty, giving "0".
INSTANTIATE_TEST_SUITE_P(
    Kinds, OwnerTest,
    ::testing::Values(
        OwnerCase{"PersonSameOwner", MailFileKind::Person, "CN=Ann/O=Acme", "CN=Ann/O=Acme", "0", "CN=Ann/O=Acme",
                  "CN=Ann/O=Acme", "0"},
        OwnerCase{"PersonOwnerInOtherCase", MailFileKind::Person, "CN=Ann/O=Acme", "cn=ANN/o=acme", "0",
                  "CN=Ann/O=Acme", "CN=Ann/O=Acme", "0"},
        OwnerCase{"PersonOtherOwner", MailFileKind::Person, "CN=Ann/O=Acme", "CN=Bob/O=Acme", "0", "CN=Ann/O=Acme",
                  "CN=Ann/O=Acme", "1"},
        OwnerCase{"OwnerAsTextList", MailFileKind::Person, "CN=Ann/O=Acme", json::array({"CN=Ann/O=Acme", "x"}), "0",
                  "CN=Ann/O=Acme", "CN=Ann/O=Acme", "0"},
        OwnerCase{"MailInWithoutProfile", MailFileKind::MailInDatabase, "Help Desk", nullptr, "1", "Help Desk",
                  "Help Desk", "1"},
        OwnerCase{"ArchiveNamesItsOwner", MailFileKind::Archive, "", "CN=John Doe/O=Acme", "2",
                  "CN=John Doe/O=Acme", "CN=John Doe/O=Acme", "0"},
        OwnerCase{"OrphanTakesTheProfileOwner", MailFileKind::Orphan, "CN=Old Name/O=Acme", "CN=New Name/O=Acme",
                  "3", "CN=New Name/O=Acme", "CN=New Name/O=Acme", "0"},
        OwnerCase{"OrphanWithoutProfile", MailFileKind::Orphan, "left", nullptr, "3", "", "", "0"}),
    [](const auto& p) { return std::string(p.param.name); });

// The value of ArchiveDatabase decides, not the presence of the profile or the entry's kind: both
// entries are Archive and both databases have the profile, yet only "1" sets the mark.
TEST_F(RecordTest, AnArchiveDatabaseIsMarked) {
    FixtureServer server(mailServer(
        {{"archive/a_jdoe.nsf", {{"profiles", {{"archive database profile", {{"ArchiveDatabase", "1"}}}}}}},
         {"archive/not.nsf", {{"profiles", {{"archive database profile", {{"ArchiveDatabase", "0"}}}}}}}}));
    Configuration config = runConfiguration();
    Gathered archive("archive/a_jdoe.nsf", MailFileEntry{MailFileKind::Archive, "", "", ""}, config);
    Gathered other("archive/not.nsf", MailFileEntry{MailFileKind::Archive, "", "", ""}, config);
    EXPECT_EQ(archive.info.mfArchCheck, "1");
    EXPECT_EQ(other.info.mfArchCheck, "0");
}

// The data folder scan keeps one record for every database it finds.
TEST_F(RecordTest, ARecordUsedAgainStartsFromZero) {
    json first = fullMailFile();
    first["profiles"]["outofofficeprofile"] = {{"TaskState", "1"}, {"IgnoreFromList", json::array({"a", "b"})}};
    first["profiles"]["archive profile"] = {{"ArchLastRunDocsArchived", 5},
                                            {"ArchivePrivatePolicyList", "P1"}};
    first["profiles"]["P1"] = {{"FullName", "Policy 1"}};
    // The Memo and the Appointment are counted, one for the mail years and one for the calendar
    // years; the Person form belongs to neither table and is skipped. That gives TotItem 2,
    // skippedCount 1 and one year entry on each side.
    first["documents"] = json::array(
        {json{{"items", {{"Form", "Memo"}, {"DeliveredDate", {{"time", "2019-05-01T10:00:00Z"}}}}},
              {"attachments", json::array({4096})},
              {"encrypted", true}},
         json{{"items", {{"Form", "Appointment"}, {"ExcludeFromView", "A"}}}, {"created", "2010-01-01T00:00:00Z"}},
         json{{"items", {{"Form", "Person"}}}}});
    FixtureServer server(mailServer({{"mail/first.nsf", first}, {"mail/second.nsf", {{"quota", {{"sizeKB", 64}}}}}}));
    Configuration config = runConfiguration();

    Gathered g("mail/first.nsf", personEntry("CN=John Doe/O=Acme"), config);
    g.accountAll();
    g.info.mfDocCount = 3;
    g.info.Orphan = "1";
    // Without these the checks after the second gathering could pass on a record that was zero all
    // along.
    ASSERT_EQ(g.info.TotItem, 2);
    ASSERT_EQ(g.info.skippedCount, 1u);
    ASSERT_EQ(g.info.mailYearStats.size(), 1u);
    ASSERT_EQ(g.info.calendarYearStats.size(), 1u);
    // Held here so that the use count can be read after g.database has moved on; 1 at the end
    // means that only this pointer is left and no profile in the record shares it.
    std::shared_ptr<BaseNotesDatabase> firstBase = g.database.base;

    g.gather("mail/second.nsf", config);
    const QuorvelInfo& r = g.info;
    for (double counter : {r.TotItem, r.TotalAtt, r.mfEncryptedTotal, r.excludedCount, r.oldCount, r.TotOldSize,
                           r.mfDocCount, r.docsArchived})
        EXPECT_EQ(counter, 0);
    EXPECT_EQ(r.skippedCount, 0u);
    EXPECT_TRUE(r.mailYearStats.empty());
    EXPECT_TRUE(r.calendarYearStats.empty());
    EXPECT_EQ(r.Orphan, "0");
    EXPECT_EQ(r.mfDAOSSize, 0);
    EXPECT_EQ(r.DAOSState, "1");
    EXPECT_EQ(r.mfSize, 64);
    EXPECT_EQ(r.mfPath, "mail/second.nsf");
    EXPECT_EQ(r.OooState, "2");
    EXPECT_TRUE(r.IgnoreList.empty());
    EXPECT_TRUE(r.aProfileName.empty());
    EXPECT_EQ(r.profileOwner, "");
    // The first database's profiles are let go, so nothing keeps it open.
    EXPECT_TRUE(r.calendarProfile.invalid);
    EXPECT_EQ(firstBase.use_count(), 1);
}

// A failed gathering leaves the record to be discarded; it holds nothing of the database
// gathered before, whose profiles would otherwise keep that database open.
TEST_F(RecordTest, ADatabaseThatIsNotOpenRaisesAndLetsGoOfTheLastOne) {
    FixtureServer server(mailServer({{"mail/jdoe.nsf", fullMailFile()}}));
    Configuration config = runConfiguration();
    Gathered g("mail/jdoe.nsf", personEntry("CN=John Doe/O=Acme"), config);
    ASSERT_FALSE(g.info.calendarProfile.invalid);
    std::weak_ptr<BaseNotesDatabase> first = g.database.base;

    NotesDatabase missing;
    // Opening a missing file does not throw; isOpen stays false, and the exception has to come
    // from setMailFileInfo.
    missing.open("", "mail/missing.nsf");
    ASSERT_FALSE(missing.isOpen);
    // Drops the test's own hold on the first base, leaving the record's profiles as the last
    // possible owners. Without this step first could not expire, whatever setMailFileInfo does.
    g.database = NotesDatabase();
    // The old profiles must be let go before the throw: the checks below find them cleared though
    // the call failed.
    EXPECT_THROW(g.info.setMailFileInfo(missing, g.entry, config, SummaryMap()), NotesException);
    EXPECT_TRUE(g.info.calendarProfile.invalid);
    EXPECT_TRUE(first.expired());
}

}  // namespace
}  // namespace stats_test
