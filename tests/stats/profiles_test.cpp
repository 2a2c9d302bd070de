// Settings read from a mail file's profiles: out-of-office and archiving.
#include "stats_support.h"

namespace stats_test {
namespace {

using testing_support::FixtureServer;
using testing_support::sameTime;
using testing_support::timestampOf;
using Texts = std::vector<std::string>;

class ProfilesTest : public QuietConsole {};

// Pairs each item of the profile with the record field it lands in, as the two sides are named
// differently: GeneralMessage fills OooBody, SpecialBody fills AltBody and SpecialMessage fills
// AltAddText. The texts differ, apart from the two flags with "1", so a swapped pair fails here;
// OutOfOfficeFlagTest tells the flags apart.
TEST_F(ProfilesTest, OutOfOfficeSettings) {
    json ooo = {{"TaskState", "1"},
                {"GeneralSubject", "Away"},
                {"GeneralMessage", "Back soon"},
                {"SpecialSubject", "Away (VIP)"},
                {"SpecialBody", "Call me"},
                {"SpecialMessage", "Extra"},
                {"IgnoreFromList", json::array({"CN=Spam/O=X", "CN=Bulk/O=X"})},
                {"IgnoreSubjectPhrase", "newsletter"},
                {"SpecialPeople", json::array({"CN=Boss/O=Acme"})},
                {"FirstDayOut", {{"time", "2026-12-24T00:00:00Z"}}},
                {"FirstDayBack", {{"time", "2027-01-04T00:00:00Z"}}},
                {"ExcludeInternetEmail", "1"}};
    FixtureServer server(mailServer({{"mail/p.nsf", {{"profiles", {{"outofofficeprofile", ooo}}}}}}));
    Gathered g("mail/p.nsf", personEntry("CN=Ann/O=Acme"), runConfiguration());
    const QuorvelInfo& r = g.info;
    EXPECT_FALSE(r.outOfOfficeProfile.invalid);
    EXPECT_EQ(r.OooState, "1");
    EXPECT_EQ(r.OooSub, "Away");
    EXPECT_EQ(r.OooBody, "Back soon");
    EXPECT_EQ(r.AltSubject, "Away (VIP)");
    EXPECT_EQ(r.AltBody, "Call me");
    EXPECT_EQ(r.AltAddText, "Extra");
    EXPECT_EQ(r.IgnoreList, (Texts{"CN=Spam/O=X", "CN=Bulk/O=X"}));
    // A single text in the item, not an array, still gives a list with one entry.
    EXPECT_EQ(r.IgnoreSubjectList, Texts{"newsletter"});
    EXPECT_EQ(r.AltTo, Texts{"CN=Boss/O=Acme"});
    EXPECT_TRUE(sameTime(r.OooLeave, timestampOf("2026-12-24T00:00:00Z")));
    EXPECT_TRUE(sameTime(r.OooReturn, timestampOf("2027-01-04T00:00:00Z")));
    EXPECT_EQ(r.InetIgnore, "1");
}

struct FlagCase {
    const char* name;
    json profile;  // null: no out-of-office profile
    std::string oooState, inetIgnore;
};

class OutOfOfficeFlagTest : public QuietConsole, public ::testing::WithParamInterface<FlagCase> {};

// Three outcomes must stay apart: a missing item or profile gives "2", a text item gives its own
// text even when that is empty, and a number item gives empty text.
TEST_P(OutOfOfficeFlagTest, TwoOnlyWhenTheItemIsMissing) {
    const FlagCase& c = GetParam();
    json db = json::object();
    if (!c.profile.is_null()) db["profiles"] = {{"outofofficeprofile", c.profile}};
    FixtureServer server(mailServer({{"mail/p.nsf", db}}));
    Gathered g("mail/p.nsf", personEntry("CN=Ann/O=Acme"), runConfiguration());
    EXPECT_EQ(g.info.OooState, c.oooState);
    EXPECT_EQ(g.info.InetIgnore, c.inetIgnore);
    if (c.profile.is_null()) {
        const QuorvelInfo& r = g.info;
        EXPECT_TRUE(r.outOfOfficeProfile.invalid);
        for (const auto& text : {r.OooSub, r.OooBody, r.AltSubject, r.AltBody, r.AltAddText}) EXPECT_EQ(text, "");
        EXPECT_TRUE(r.IgnoreList.empty() && r.IgnoreSubjectList.empty() && r.AltTo.empty());
        // Without a profile both dates hold the platform's minimum time constant, the record's
        // mark for no date.
        EXPECT_TRUE(sameTime(r.OooLeave, noTime()));
        EXPECT_TRUE(sameTime(r.OooReturn, noTime()));
    }
}

// InternetSettingEmpty keeps an empty ExcludeInternetEmail as "", while TaskStatePresentButEmpty
// lacks that item and gets "2". In the last case ExcludeInternetEmail is the number 2: the item
// exists, so the mark for a missing item is not used, and a number gives no text, so the result is
// "" and not "2".
INSTANTIATE_TEST_SUITE_P(
    Profiles, OutOfOfficeFlagTest,
    ::testing::Values(FlagCase{"NoProfile", nullptr, "2", "2"},
                      FlagCase{"TaskStatePresentButEmpty", {{"TaskState", ""}}, "", "2"},
                      FlagCase{"InternetSettingEmpty", {{"TaskState", "0"}, {"ExcludeInternetEmail", ""}}, "0", ""},
                      FlagCase{"NumberItemsGiveEmptyText", {{"TaskState", 1}, {"ExcludeInternetEmail", 2}}, "", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// One set of profiles with its expected result. names, locations and states are parallel: the same
// index in each belongs to the same policy.
struct ArchiveCase {
    const char* name;
    json profiles;  // all profiles of the mail file
    std::string arcLocation;
    double archived, deleted, reduced;
    Texts names, locations, states;
};

json policy(const std::string& n) {
    return {{"FullName", "Policy " + n}, {"ArchivePath", "archive/" + n + ".nsf"}, {"ArcEnbl", n == "2" ? "0" : "1"}};
}

// Without the deleted count the item is left out, not set to 0, so the case shows what a missing
// number gives. The policy list holds the names of other profiles in the same mail file.
json archiveProfile(bool withDeleted) {
    json p = {{"ArchLastRunTime", {{"time", "2026-11-30T22:00:00Z"}}},
              {"ArchLastRunDocsArchived", 12},
              {"ArchLastRunDocsReduced", 3},
              {"ArchiveOnClientOrServer", "server"},
              {"ArchivePrivatePolicyList", json::array({"P1", "P2", "P3"})}};
    if (withDeleted) p["ArchLastRunDocsDeleted"] = 7;
    return p;
}

class ArchiveTest : public QuietConsole, public ::testing::WithParamInterface<ArchiveCase> {};

TEST_P(ArchiveTest, SettingsAndPoliciesLastFirst) {
    const ArchiveCase& c = GetParam();
    FixtureServer server(mailServer({{"mail/p.nsf", {{"profiles", c.profiles}}}}));
    Gathered g("mail/p.nsf", personEntry("CN=Ann/O=Acme"), runConfiguration());
    const QuorvelInfo& r = g.info;
    EXPECT_EQ(r.arcLocation, c.arcLocation);
    EXPECT_EQ(r.docsArchived, c.archived);
    EXPECT_EQ(r.docsDeleted, c.deleted);
    EXPECT_EQ(r.docsReduced, c.reduced);
    EXPECT_EQ(r.aProfileName, c.names);
    EXPECT_EQ(r.aProfileLocation, c.locations);
    EXPECT_EQ(r.aProfileState, c.states);
    // The run time comes from the archive profile; without it the record must hold noTime() even
    // when a policy profile exists.
    const bool hasArchive = c.profiles.contains("archive profile");
    EXPECT_TRUE(sameTime(r.archLastRun, hasArchive ? timestampOf("2026-11-30T22:00:00Z") : noTime()));
}

// The policies listed as P1, P2, P3 come out last first. A name without a profile is skipped in
// all three lists, so MiddlePolicyMissing gives Policy 3, Policy 1; a profile without items keeps
// its place with empty texts, so the lists stay aligned. In NoDeletedCount none of the listed
// names has a profile, which leaves the lists empty. In NoArchiveProfile P1 exists but no list
// names it, so it is not picked up.
INSTANTIATE_TEST_SUITE_P(
    Profiles, ArchiveTest,
    ::testing::Values(
        ArchiveCase{"AllPoliciesPresent",
                    {{"archive profile", archiveProfile(true)}, {"P1", policy("1")}, {"P2", policy("2")},
                     {"P3", policy("3")}},
                    "server", 12, 7, 3,
                    {"Policy 3", "Policy 2", "Policy 1"},
                    {"archive/3.nsf", "archive/2.nsf", "archive/1.nsf"},
                    {"1", "0", "1"}},
        ArchiveCase{"MiddlePolicyMissing",
                    {{"archive profile", archiveProfile(true)}, {"P1", policy("1")}, {"P3", policy("3")}},
                    "server", 12, 7, 3,
                    {"Policy 3", "Policy 1"},
                    {"archive/3.nsf", "archive/1.nsf"},
                    {"1", "1"}},
        ArchiveCase{"PolicyWithoutItems",
                    {{"archive profile", archiveProfile(true)}, {"P1", policy("1")}, {"P2", json::object()},
                     {"P3", policy("3")}},
                    "server", 12, 7, 3,
                    {"Policy 3", "", "Policy 1"},
                    {"archive/3.nsf", "", "archive/1.nsf"},
                    {"1", "", "1"}},
        ArchiveCase{"NoDeletedCount", {{"archive profile", archiveProfile(false)}}, "server", 12, 0, 3, {}, {}, {}},
        ArchiveCase{"NoArchiveProfile", {{"P1", policy("1")}}, "", 0, 0, 0, {}, {}, {}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace stats_test
