// The additional-information stage ("-a"): client data from the directory, last access from
// the user activity database, devices from the Traveler database.
#include <gtest/gtest.h>

#include "survey_server.h"

namespace survey_e2e {
namespace {

// Checks what a run with "-a" adds to the summary documents. Each test describes a server folder
// in JSON, loads the tool on it and reads the summaries back by replica ID. The owner's name joins
// the sources: person, activity and device documents carry it, and so does the mail file. Without
// "-S" the mail file stage runs first and prepares the summaries; the tests that do without that
// stage seed summaries with mfOwner themselves. Values seeded as if from an earlier run show
// whether an item was replaced, removed or left alone.
json times(const std::vector<std::string>& values) { return json{{"times", values}}; }
json time(const std::string& value) { return json{{"time", value}}; }

// The four dates ascend from d1 to d4, and the expected entries below depend on that order. A new
// date put between them must keep it, or "first later" would point at another entry.
const std::string d1 = "2026-10-01T08:00:00Z", d2 = "2026-11-01T08:00:00Z", d3 = "2026-12-01T08:00:00Z",
                  d4 = "2026-12-15T08:00:00Z";

// Builds on person() and lays the client items over its items, so an item of the same name is
// replaced. The creation time goes beside "items" and not into it, because it is a property of the
// document; the tests expect it back as PDocCreated.
json personWithClient(const std::string& fullName, const std::string& mailFile, const std::string& created,
                      const json& clientItems) {
    json p = person(fullName, mailFile);
    p["created"] = created;
    for (auto it = clientItems.begin(); it != clientItems.end(); ++it) p["items"][it.key()] = it.value();
    return p;
}

// The user name is stored exactly as given, which lets a test pass another letter case or an empty
// name. The sync time is wrapped by time() so that it is stored as a time value and not as text.
json device(const std::string& user, const std::string& provider, const std::string& sync) {
    return json{{"items", {{"Form", "Device"}, {"username", user}, {"device_provider", provider}, {"lastSyncTime", time(sync)}}}};
}

// One activity record; its Timestamp is what the tests expect as LastAccessed in the summary of
// the owner with this user name.
json activity(const std::string& user, const std::string& when) {
    return json{{"items", {{"UserName", user}, {"Timestamp", time(when)}}}};
}

// Fourteen zeros and two digits give the 16 characters of a replica ID: 0 becomes 0000000000000010
// and 5 becomes 0000000000000015. The length holds for i from 0 to 89; 90 would give 17
// characters.
std::string replicaOf(int i) { return "00000000000000" + std::to_string(10 + i); }

// The rule under test: the entry with the first date later than the first date is chosen, and the
// first entry itself when there is none. Build, machine and platform are then read at the same
// position, each from its own list.
TEST(AdditionalInfo, TheClientEntryIsTheFirstLaterThanTheFirstNotTheLatest) {
    struct Case {
        const char* what;
        json clientItems;
        bool client;  // client items written
        std::string date, build, machine, platform;
    };
    // The digit in each value is its position in the list, so a wrong choice shows at once in the
    // failure message.
    const json three = {{"ClntBld", {"b1", "b2", "b3"}}, {"ClntMachine", {"m1", "m2", "m3"}}, {"ClntPltfrm", {"p1", "p2", "p3"}}};
    // Takes the items by value, so adding ClntDate leaves the shared constant unchanged for the
    // other cases.
    auto with = [](json items, const json& dates) {
        items["ClntDate"] = dates;
        return items;
    };
    // In the third case the dates are d2, d1, d3, d4: d1 is earlier than d2 and passed over, d3 is
    // the first later one, so position 3 wins although d4 is the latest. In the second case the
    // closing d2 equals the first date, and equal is not later. The short build list has nothing
    // at position 2, which gives an empty build while the machine is still m2.
    const std::vector<Case> cases = {
        {"ascending: the second", with(three, times({d1, d2, d3})), true, d2, "b2", "m2", "p2"},
        {"none later than the first", with(three, times({d2, d1, d2})), true, d2, "b1", "m1", "p1"},
        {"the first later, not the latest",
         with({{"ClntBld", {"b1", "b2", "b3", "b4"}}, {"ClntMachine", {"m1", "m2", "m3", "m4"}}, {"ClntPltfrm", {"p1", "p2", "p3", "p4"}}},
              times({d2, d1, d3, d4})),
         true, d3, "b3", "m3", "p3"},
        {"short build list", with({{"ClntBld", {"b1"}}, {"ClntMachine", {"m1", "m2", "m3"}}, {"ClntPltfrm", {"p1", "p2", "p3"}}},
                                  times({d1, d2, d3})),
         true, d2, "", "m2", "p2"},
        {"one date", {{"ClntDate", time(d4)}, {"ClntBld", "b9"}, {"ClntMachine", "m9"}, {"ClntPltfrm", "p9"}}, true, d4, "b9", "m9",
         "p9"},
        {"no client date", {{"ClntBld", "b9"}}, false, "", "", "", ""},
    };
    // All cases share one server and one run. The case index ties a person, a mail file and a
    // replica ID together, so the results can be looked up again afterwards by the same index.
    json databases = json::object();
    std::vector<json> people;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string owner = "CN=Client" + std::to_string(i) + "/O=Acme";
        std::string path = "mail/client" + std::to_string(i) + ".nsf";
        databases[path] = mailFile(replicaOf(static_cast<int>(i)), owner);
        // The index is also the last digit of the creation year, 2010 for the first case and 2015
        // for the sixth. Distinct years reveal a creation date taken from another person. More
        // than ten cases would break the date text.
        people.push_back(personWithClient(owner, path, "201" + std::to_string(i) + "-01-01T00:00:00Z", cases[i].clientItems));
    }
    SurveyServer server(serverFixture(databases, people));
    auto lines = server.load({"-a"});
    EXPECT_TRUE(inOrder(lines, {"Quorvel: Cleaning up Quorvel database - mail file entries...",
                                "Quorvel: Gathering additional information...", "Quorvel: Shutdown"}));
    // Neither a person without a client date nor lists of unequal length count as an error.
    EXPECT_EQ(linesStartingWith(lines, "Quorvel: Error").size(), 0u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        auto summary = server.summary(replicaOf(static_cast<int>(i)));
        ASSERT_TRUE(summary);
        // Checked before the branch below, because the creation date is written even for a person
        // who has no client date.
        EXPECT_EQ(summary->value("PDocCreated", json()), time("201" + std::to_string(i) + "-01-01T00:00:00Z"));
        // ClntDate decides on the whole group: the last case has a build, yet without a date none
        // of the four items may appear.
        if (!c.client) {
            for (const char* item : {"clientDate", "clientBuild", "clientPlatform", "clientMachine"})
                EXPECT_FALSE(summary->contains(item)) << item;
            continue;
        }
        EXPECT_EQ(summary->value("clientDate", json()), time(c.date));
        // The default "?" tells a missing item from one written empty. The short build list needs
        // this, since its expected build is an empty string that must really be there.
        EXPECT_EQ(summary->value("clientBuild", "?"), c.build);
        EXPECT_EQ(summary->value("clientMachine", "?"), c.machine);
        EXPECT_EQ(summary->value("clientPlatform", "?"), c.platform);
    }
}

// Owners: Ann (two devices, the later listed first; in $LicUsers), Bea (a device under her name
// in other letter case; gone from $LicUsers), Cy (two devices, the later listed last), Dan (no
// device any more). The mail-in database has no owner: nothing of it changes, and the device
// with an empty user name is nobody's.
TEST(AdditionalInfo, LastAccessAndDevicesFollowTheOwner) {
    const std::string ann = "CN=Ann/O=Acme", bea = "CN=Bea/O=Acme", cy = "CN=Cy/O=Acme", dan = "CN=Dan/O=Acme";
    // Values of an earlier run, on dates that no source below contains, so a leftover cannot be
    // taken for a fresh value. Bea, Dan and the shared database start with them; Ann and Cy start
    // without a summary.
    const json stale = {{"LastAccessed", time("2020-01-01T00:00:00Z")},
                        {"DeviceList", {"Old phone"}},
                        {"DeviceAccess", time("2020-02-02T00:00:00Z")},
                        {"LastDeviceAccess", time("2020-02-02T00:00:00Z")}};
    SurveyServer server(serverFixture(
        {{"mail/ann.nsf", mailFile("0000000000000A01", ann)},
         {"mail/bea.nsf", mailFile("0000000000000A02", bea)},
         {"mail/cy.nsf", mailFile("0000000000000A03", cy)},
         {"mail/dan.nsf", mailFile("0000000000000A04", dan)},
         {"mail/shared.nsf", mailFile("0000000000000A05", "")},
         {"quorvel.nsf", {{"design", "quorvel"},
                          {"documents", {summaryDocument("0000000000000A02", "0", "mail/bea.nsf", stale),
                                         summaryDocument("0000000000000A04", "0", "mail/dan.nsf", stale),
                                         summaryDocument("0000000000000A05", "1", "mail/shared.nsf", stale)}}}},
         {"userlicenses.nsf", {{"design", "userlicenses"},
                               {"documents", {activity(ann, "2026-12-20T16:45:00Z"), activity(cy, "2026-12-19T09:00:00Z")}}}},
         {"lotustraveler.nsf", {{"design", "traveler"},
                                {"documents", {device(ann, "iPhone", "2026-12-20T18:00:00Z"), device(ann, "Android", "2026-12-01T06:30:00Z"),
                                               device("cn=bea/o=ACME", "Galaxy", "2026-12-19T21:00:00Z"),
                                               device(cy, "Pixel", "2026-11-01T00:00:00Z"), device(cy, "iPad", "2026-12-02T00:00:00Z"),
                                               device("", "Unassigned", "2026-12-03T00:00:00Z")}}}}},
        {person(ann, "mail/ann.nsf"), person(bea, "mail/bea.nsf"), person(cy, "mail/cy.nsf"), person(dan, "mail/dan.nsf"),
         mailInDatabase("", "mail/shared.nsf")}));
    // The seeded summaries have no mfOwner. The run therefore leaves "-S" out, so that the mail
    // file stage supplies the owners before the additional information is gathered.
    auto lines = server.load({"-a"});
    EXPECT_EQ(linesStartingWith(lines, "Quorvel: Error").size(), 0u);

    auto a = server.summary("0000000000000A01");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->value("LastAccessed", json()), time("2026-12-20T16:45:00Z"));
    // DeviceList and DeviceAccess run in parallel: entry n of one belongs to entry n of the other,
    // so both must keep the same order.
    EXPECT_EQ(a->value("DeviceList", json()), json({"iPhone", "Android"}));
    EXPECT_EQ(a->value("DeviceAccess", json()), times({"2026-12-20T18:00:00Z", "2026-12-01T06:30:00Z"}));
    // The latest sync of all her devices, here from the first entry. Cy's latest is in the last
    // entry, so taking simply the first or the last would fail for one of the two.
    EXPECT_EQ(a->value("LastDeviceAccess", json()), time("2026-12-20T18:00:00Z"));

    auto b = server.summary("0000000000000A02");
    ASSERT_TRUE(b);
    // The activity database is there but has no record of her, so the old LastAccessed is removed.
    // This differs from a missing database, which leaves the old value standing.
    EXPECT_FALSE(b->contains("LastAccessed"));
    // The device is registered to "cn=bea/o=ACME" and still found, and it replaces "Old phone"
    // instead of being added to it.
    EXPECT_EQ(b->value("DeviceList", json()), json({"Galaxy"}));
    EXPECT_EQ(b->value("LastDeviceAccess", json()), time("2026-12-19T21:00:00Z"));

    auto c = server.summary("0000000000000A03");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->value("DeviceList", json()), json({"Pixel", "iPad"}));
    EXPECT_EQ(c->value("LastDeviceAccess", json()), time("2026-12-02T00:00:00Z"));

    auto d = server.summary("0000000000000A04");
    ASSERT_TRUE(d);
    // Both databases could be read and neither knows Dan, so all four old items must go; keeping
    // them would show a device he no longer has.
    for (const char* item : {"LastAccessed", "DeviceList", "DeviceAccess", "LastDeviceAccess"})
        EXPECT_FALSE(d->contains(item)) << item;

    auto shared = server.summary("0000000000000A05");
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->value("mfOwner", "?"), "");
    // An empty owner would match the device with the empty user name if it were looked up. The
    // unchanged old values show that it is neither given that device nor cleared as Dan is.
    for (auto it = stale.begin(); it != stale.end(); ++it) EXPECT_EQ(shared->value(it.key(), json()), it.value()) << it.key();
    EXPECT_FALSE(shared->contains("PDocCreated"));
}

// Each source serves on its own: a missing database is skipped, a missing device view keeps
// the device items, a missing (TravelerDB) is passed over silently, and a missing $LicUsers
// ends the stage before any summary document is touched.
TEST(AdditionalInfo, MissingSourcesAndViews) {
    const std::string owner = "CN=Ann/O=Acme";
    const json stale = {{"LastAccessed", time("2020-01-01T00:00:00Z")},
                        {"DeviceList", {"Old phone"}},
                        {"DeviceAccess", time("2020-02-02T00:00:00Z")},
                        {"LastDeviceAccess", time("2020-02-02T00:00:00Z")}};
    // The two views are defined by hand so that a case can supply one without the other; a fixture
    // that names a "design" would not allow that.
    const json deviceView = {{"name", "vDeviceS"}, {"selection", "SELECT Form = \"Device\""}, {"key", "username"}};
    const json travelerView = {{"name", "(TravelerDB)"}, {"selection", "SELECT Form = \"Device\""}, {"key", "device_provider"}};
    const json licenses = {{"design", "userlicenses"}, {"documents", {activity(owner, "2026-12-20T16:45:00Z")}}};
    const std::vector<json> devices = {device(owner, "iPhone", "2026-12-20T18:00:00Z")};
    struct Case {
        const char* what;
        json databases;
        std::vector<std::string> errors;
        bool touched;         // the stage reached the summary documents
        bool clientWritten;   // from names.nsf
        bool accessWritten;   // LastAccessed from userlicenses.nsf
        bool devicesWritten;  // device items from lotustraveler.nsf
    };
    // A null database stands for one that is not on the server, while a "views" list without the
    // wanted view stands for one that opens but cannot be searched. Only the second kind is
    // expected to report an error, and not for (TravelerDB).
    const std::vector<Case> cases = {
        {"no activity or device database", {{"userlicenses.nsf", nullptr}, {"lotustraveler.nsf", nullptr}}, {}, true, true, false, false},
        {"no (TravelerDB) view",
         {{"userlicenses.nsf", licenses}, {"lotustraveler.nsf", {{"views", {deviceView}}, {"documents", devices}}}},
         {},
         true, true, true, true},
        {"no vDeviceS view",
         {{"userlicenses.nsf", licenses}, {"lotustraveler.nsf", {{"views", {travelerView}}, {"documents", devices}}}},
         {"Quorvel: Error, Unable to open view vDeviceS - Entry not found in index"},
         true, true, true, false},
        {"no $LicUsers view",
         {{"userlicenses.nsf", {{"views", json::array()}}}, {"lotustraveler.nsf", {{"design", "traveler"}, {"documents", devices}}}},
         {"Quorvel: Error, Unable to open view $LicUsers - Entry not found in index"},
         false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Works on a copy and starts a new server for each case, so nothing written in one case
        // reaches the next.
        json databases = c.databases;
        databases["mail/ann.nsf"] = mailFile("0000000000000A01", owner);
        databases["quorvel.nsf"] = {{"design", "quorvel"}, {"documents", {summaryDocument("0000000000000A01", "0", "mail/ann.nsf", stale)}}};
        SurveyServer server(serverFixture(
            databases, {personWithClient(owner, "mail/ann.nsf", "2015-01-01T00:00:00Z", {{"ClntDate", time(d4)}, {"ClntBld", "b9"}})}));
        auto lines = server.load({"-a"});
        // Compares the whole list of error lines; an empty list thus demands that the missing
        // source is passed over without any error.
        EXPECT_EQ(linesStartingWith(lines, "Quorvel: Error"), c.errors);
        // The message comes after $LicUsers has been opened, so its absence shows that the stage
        // ended before its loop over the summaries.
        EXPECT_EQ(countOf(lines, "Quorvel: Gathering additional information..."), c.touched ? 1 : 0);
        auto summary = server.summary("0000000000000A01");
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->contains("clientBuild"), c.clientWritten);
        // When nothing was written, the value of the earlier run must still be there: a source
        // that could not be read says nothing about the user, so it must not clear the item.
        EXPECT_EQ(summary->value("LastAccessed", json()),
                  c.accessWritten ? time("2026-12-20T16:45:00Z") : stale["LastAccessed"]);
        EXPECT_EQ(summary->value("DeviceList", json()), c.devicesWritten ? json({"iPhone"}) : stale["DeviceList"]);
    }
}

// Without names.nsf no queue is built and no client data comes, but the summary documents of
// earlier runs still receive the last access.
TEST(AdditionalInfo, WithoutTheDirectoryTheOtherSourcesStillServe) {
    const std::string owner = "CN=Ann/O=Acme";
    // No mail file stage can supply the owner here, so the summary brings its own mfOwner, by
    // which the activity record is found.
    SurveyServer server(serverFixture(
        {{"names.nsf", nullptr},
         {"quorvel.nsf", {{"design", "quorvel"},
                          {"documents", {summaryDocument("0000000000000A01", "0", "mail/ann.nsf", {{"mfOwner", owner}})}}}},
         {"userlicenses.nsf", {{"design", "userlicenses"}, {"documents", {activity(owner, "2026-12-20T16:45:00Z")}}}}}));
    auto lines = server.load({"-a"});
    // Compares the complete output, which also proves that the missing directory leads to no error
    // line and no mail file survey.
    EXPECT_EQ(lines, (std::vector<std::string>{kBanner, "Quorvel: Gathering additional information...", "Quorvel: Shutdown"}));
    auto summary = server.summary("0000000000000A01");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->value("LastAccessed", json()), time("2026-12-20T16:45:00Z"));
    EXPECT_FALSE(summary->contains("PDocCreated"));
}

// With -S the stage writes the only items of the run. A refused item write ends that step of
// that document only: the document keeps what was written before and is saved, and the next
// document gets everything. A refused save ends the stage.
TEST(AdditionalInfo, WriteFailuresStayWithTheirDocumentAndAFailedSaveEndsTheStage) {
    const std::string ann = "CN=Ann/O=Acme", bea = "CN=Bea/O=Acme";
    const json client = {{"ClntDate", time(d4)}, {"ClntBld", "b9"}, {"ClntMachine", "m9"}, {"ClntPltfrm", "p9"}};
    // Both blocks below start their own server from this fixture, so the summaries changed in the
    // first are fresh again in the second.
    const json fixture = serverFixture(
        {{"quorvel.nsf", {{"design", "quorvel"},
                          {"documents", {summaryDocument("0000000000000A01", "0", "mail/ann.nsf", {{"mfOwner", ann}}),
                                         summaryDocument("0000000000000A02", "0", "mail/bea.nsf", {{"mfOwner", bea}})}}}},
         {"userlicenses.nsf", {{"design", "userlicenses"},
                               {"documents", {activity(ann, "2026-12-20T16:45:00Z"), activity(bea, "2026-12-19T09:00:00Z")}}}}},
        {personWithClient(ann, "mail/ann.nsf", "2015-01-01T00:00:00Z", client),
         personWithClient(bea, "mail/bea.nsf", "2016-01-01T00:00:00Z", client)});
    {
        SCOPED_TRACE("first text write refused");
        // The fault hits the first text write of the run. That is Ann's clientBuild, because
        // clientDate is a time and is written before it. Without "-S" the mail file stage would
        // write text first and use up the fault.
        SurveyServer server(fixture, {"SimFault=itemSetText:1:264"});
        auto lines = server.load({"-S", "-a"});
        auto errors = linesStartingWith(lines, "Quorvel: Error");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("Quorvel: Error, BaseNotesDocument::replaceItemValueText ", 0), 0u) << errors[0];
        auto a = server.summary("0000000000000A01");
        ASSERT_TRUE(a);
        EXPECT_EQ(a->value("clientDate", json()), time(d4));
        EXPECT_FALSE(a->contains("clientBuild"));
        // PDocCreated belongs to the step that was broken off and comes after the refused item, so
        // it is missing; LastAccessed belongs to a later step and is still written.
        EXPECT_FALSE(a->contains("PDocCreated"));
        EXPECT_EQ(a->value("LastAccessed", json()), time("2026-12-20T16:45:00Z"));
        auto b = server.summary("0000000000000A02");
        ASSERT_TRUE(b);
        // The fault applies to one call, so Bea's text writes succeed and her document is
        // complete.
        EXPECT_EQ(b->value("clientBuild", ""), "b9");
        EXPECT_EQ(b->value("PDocCreated", json()), time("2016-01-01T00:00:00Z"));
    }
    {
        SCOPED_TRACE("first save refused");
        SurveyServer server(fixture, {"SimFault=noteUpdate:1:264"});
        auto lines = server.load({"-S", "-a"});
        auto errors = linesStartingWith(lines, "Quorvel: Error");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("Quorvel: Error, BaseNotesDocument::save ", 0), 0u) << errors[0];
        for (const char* rep : {"0000000000000A01", "0000000000000A02"}) {
            auto summary = server.summary(rep);
            ASSERT_TRUE(summary);
            // Ann's value was set but not saved, and Bea's document was not reached any more. The
            // single error line above confirms that no second save was tried and refused.
            EXPECT_FALSE(summary->contains("LastAccessed")) << rep;
        }
    }
}

}  // namespace
}  // namespace survey_e2e
