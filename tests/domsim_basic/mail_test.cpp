/*
 * Checks domsim mail, which plays a day of mail traffic into the mail files that the server's
 * directory names. Each test makes a server from the fixture, takes dumps before and after a run,
 * and works out from the note IDs what was delivered or deleted. The dumps are read through domsim
 * as well, so the tests see the store only as its own tools show it. Views are checked against the
 * documents of the same dump, not against fixed lists, because the content of a day depends on the
 * seed.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "background.h"
#include "testing.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::binPath;
using testing_support::CommandResult;
using testing_support::runCommand;
using testing_support::TempDir;
using testing_support::writeFile;

using testing_support::domsim;

// Three mail files of this server (one with views), one of another server that is on disk
// all the same, a person whose mail file is missing, one whose mail file is damaged and one
// whose mail goes elsewhere.
const char* kFixture = R"({
  "server": "CN=Mail01/O=Acme", "timezone": "Europe/Berlin", "clock": "2026-12-21T07:00:00Z",
  "databases": {
    "names.nsf": {"design": "directory", "documents": [
      {"items": {"Form": "Person", "Type": "Person", "FullName": ["CN=Anna Adler/O=Acme", "Anna Adler"],
                 "MailServer": "CN=Mail01/O=Acme", "MailFile": "mail/aadler", "MailSystem": "1"}},
      {"items": {"Form": "Person", "Type": "Person", "FullName": ["CN=Ben Berg/O=Acme"],
                 "MailServer": "Mail01/Acme", "MailFile": "mail\\bberg.nsf", "MailSystem": "1"}},
      {"items": {"Form": "Database", "FullName": "Sales", "MailServer": "CN=Mail01/O=Acme", "MailFile": "mail/sales"}},
      {"items": {"Form": "Person", "Type": "Person", "FullName": ["CN=Remote User/O=Acme"],
                 "MailServer": "CN=Mail02/O=Acme", "MailFile": "mail/remote", "MailSystem": "1"}},
      {"items": {"Form": "Person", "Type": "Person", "FullName": ["CN=Gone User/O=Acme"],
                 "MailServer": "CN=Mail01/O=Acme", "MailFile": "mail/gone", "MailSystem": "1"}},
      {"items": {"Form": "Person", "Type": "Person", "FullName": ["CN=Damaged User/O=Acme"],
                 "MailServer": "CN=Mail01/O=Acme", "MailFile": "mail/damaged", "MailSystem": "1"}},
      {"items": {"Form": "Person", "Type": "Person", "FullName": ["CN=Inet User/O=Acme"],
                 "MailServer": "CN=Mail01/O=Acme", "MailFile": "mail/inet", "MailSystem": "5"}}]},
    "mail/aadler.nsf": {
      "quota": {"warningKB": 9000, "limitKB": 10000, "sizeKB": 2048, "usedKB": 1800},
      "allocatedBytes": 2097152, "freeBytes": 253952,
      "views": [{"name": "By Subject", "selection": "SELECT Form = \"Memo\" | Form = \"Reply\"", "key": "Subject"},
                {"name": "Filed", "selection": "SELECT Categories != \"\"", "key": "Categories"}],
      "documents": [
        {"created": "2025-03-01T10:00:00Z", "items": {"Form": "Memo", "Subject": "One"}, "attachments": [5000]},
        {"created": "2025-04-01T10:00:00Z", "items": {"Form": "Memo", "Subject": "Two"}},
        {"created": "2025-05-01T10:00:00Z", "items": {"Form": "Reply", "Subject": "Three"}},
        {"created": "2026-01-01T10:00:00Z", "items": {"Form": "Appointment", "Subject": "Four"}},
        {"created": "2026-02-01T10:00:00Z", "items": {"Form": "Memo", "Subject": "Five", "Categories": "Old"}}]},
    "mail/bberg.nsf": {"daos": {"storedBytes": 1000, "objectCount": 1, "state": 1}, "documents": [
        {"items": {"Form": "Memo", "Subject": "A"}}, {"items": {"Form": "Memo", "Subject": "B"}},
        {"items": {"Form": "Memo", "Subject": "C"}}]},
    "mail/sales.nsf": {"documents": [{"items": {"Form": "Memo", "Subject": "S1"}}, {"items": {"Form": "Memo", "Subject": "S2"}}]},
    "mail/remote.nsf": {"documents": [{"items": {"Form": "Memo", "Subject": "R1"}}]},
    "mail/damaged.nsf": {"openStatus": 1234, "documents": [{"items": {"Form": "Memo", "Subject": "D1"}}]},
    "quorvel.nsf": {"design": "quorvel"}
  }
})";

// The files a run may write: the two persons' mail files and the one whose directory entry has the
// form Database. Tests that add up documents go over this list.
const std::vector<std::string> kWritten = {"mail/aadler.nsf", "mail/bberg.nsf", "mail/sales.nsf"};
// 5 in mail/aadler.nsf, 3 in mail/bberg.nsf and 2 in mail/sales.nsf. It must follow the fixture,
// and so must the limits quoted in RefusesBadInputAndWritesNothing.
constexpr int kHeld = 10;  // documents of the three before the day

class MailServer {
public:
    explicit MailServer(const std::string& fixture = kFixture) {
        writeFile(work_.path() / "fixture.json", fixture);
        auto made = domsim({"create", dir().string(), (work_.path() / "fixture.json").string()});
        EXPECT_EQ(made.exitCode, 0) << made.err;
    }
    fs::path dir() const { return work_.path() / "server"; }
    // The extra arguments replace the default, so a call with "--view" no longer passes "--all".
    json dump(const std::string& db, const std::vector<std::string>& extra = {"--all"}) const {
        std::vector<std::string> args{"dump", dir().string(), db};
        args.insert(args.end(), extra.begin(), extra.end());
        auto out = domsim(args);
        EXPECT_EQ(out.exitCode, 0) << db << ": " << out.err;
        // A failed dump is already recorded above; the null value avoids the exception that parse
        // throws on text that is not JSON.
        return out.exitCode == 0 ? json::parse(out.out) : json();
    }
    // One text to compare whole servers by. It includes mail/remote.nsf and names.nsf, so a write
    // outside the three mail files shows up as well.
    std::string everything() const {
        std::string all;
        for (const auto& db : {"mail/aadler.nsf", "mail/bberg.nsf", "mail/sales.nsf", "mail/remote.nsf", "names.nsf"})
            all += dump(db).dump();
        return all;
    }
    // Gives the result back unchecked, since some tests expect the run to fail.
    CommandResult mail(const std::vector<std::string>& options) const {
        std::vector<std::string> args{"mail", dir().string()};
        args.insert(args.end(), options.begin(), options.end());
        return domsim(args);
    }

private:
    TempDir work_;
};

// Note IDs identify a document across two dumps: an ID found only in the later one is a delivered
// document.
std::set<std::string> ids(const json& db) {
    std::set<std::string> out;
    for (const auto& d : db["documents"]) out.insert(d["noteId"].get<std::string>());
    return out;
}

// The (note, key) pairs a view of one item key over the documents must hold.
std::set<std::pair<std::string, std::string>> expectedEntries(const json& db, const std::set<std::string>& forms,
                                                              const std::string& key) {
    std::set<std::pair<std::string, std::string>> out;
    for (const auto& d : db["documents"]) {
        const json& items = d["items"];
        // Without forms a document is chosen by having the item, which stands for the selection of
        // "Filed"; otherwise its form decides, as in "By Subject".
        const bool chosen = forms.empty() ? items.contains(key) : forms.count(items.value("Form", "")) > 0;
        // Items with several values are arrays in the dump and are passed over. On the untouched
        // fixture the subjects give One, Two, Three and Five, as Four is an Appointment, and the
        // categories give the single pair for Old.
        if (chosen && items.contains(key) && items[key].is_string()) out.emplace(d["noteId"].get<std::string>(), items[key].get<std::string>());
    }
    return out;
}

// Brings a view dump into the form of expectedEntries. As a set it drops the order, so the tests
// check what a view holds and not how it is sorted.
std::set<std::pair<std::string, std::string>> entries(const json& view) {
    std::set<std::pair<std::string, std::string>> out;
    for (const auto& e : view["entries"]) out.emplace(e["noteId"].get<std::string>(), e["key"].get<std::string>());
    return out;
}

TEST(DomsimMail, WritesTheCountsGivenThroughTheStore) {
    MailServer server;
    std::map<std::string, json> before;
    for (const auto& db : kWritten) before[db] = server.dump(db);
    // Taken before the run: one file belongs to another server, the other cannot be opened by the
    // run although dump can still read it.
    const json remoteBefore = server.dump("mail/remote.nsf"), damagedBefore = server.dump("mail/damaged.nsf");

    auto run = server.mail({"--seed", "2", "--deliver", "40", "--delete", "6", "--update", "8"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto lines = run.lines();
    // Two skipped files and the summary. The person on the other server and the one with
    // MailSystem 5 get no line, as they are not mail files of this server to begin with.
    ASSERT_EQ(lines.size(), 3u) << run.out;
    // The status is the openStatus the fixture gives this database, passed through to the message.
    EXPECT_EQ(lines[0], "skipped mail/damaged.nsf: cannot open (status 1234)");
    EXPECT_EQ(lines[1], "skipped mail/gone.nsf: no such database");
    EXPECT_NE(lines[2].find("40 documents delivered ("), std::string::npos) << lines[2];
    // The summary is checked in pieces, leaving out the text in the brackets and the end of the
    // line.
    EXPECT_NE(lines[2].find("), 6 deleted, 8 filed or edited in 3 mail files in "), std::string::npos) << lines[2];

    // Another server's mail file is left alone, even though it lies in this data folder, and
    // so is one that cannot be opened.
    EXPECT_EQ(server.dump("mail/remote.nsf"), remoteBefore);
    EXPECT_EQ(server.dump("mail/damaged.nsf"), damagedBefore);

    int held = 0, delivered = 0;
    for (const auto& db : kWritten) {
        const json after = server.dump(db);
        const auto old = ids(before[db]);
        // Counts every document still in the file, old and new, for the total checked after the
        // loop.
        held += static_cast<int>(after["documents"].size());
        for (const auto& d : after["documents"]) {
            // Only documents that were not there before are checked for dates and recipient; the
            // fixture's own have neither set to suit.
            if (old.count(d["noteId"])) continue;
            ++delivered;
            // Dated in the day before the server's clock.
            EXPECT_GE(d["created"].get<std::string>(), "2026-12-20T07:00:00Z") << db;
            // Times in this one ISO form sort as text in the order of time, so plain string
            // comparison is enough.
            EXPECT_LE(d["addedToFile"].get<std::string>(), "2026-12-21T07:00:00Z") << db;
            EXPECT_LE(d["created"].get<std::string>(), d["addedToFile"].get<std::string>());
            const json& sendTo = d["items"]["SendTo"];
            // A single recipient is a plain string and several are an array, whose first entry
            // must be the owner. The expected name is the first FullName of the directory entry
            // that points to the file.
            EXPECT_EQ(sendTo.is_array() ? sendTo[0] : sendTo, db == "mail/aadler.nsf" ? "CN=Anna Adler/O=Acme" : db == "mail/bberg.nsf" ? "CN=Ben Berg/O=Acme" : "Sales");
        }
        // A file grows as it takes mail and keeps its size as it frees space.
        const json& q = after["quota"];
        EXPECT_GE(q["sizeKB"].get<long long>(), before[db]["quota"]["sizeKB"].get<long long>()) << db;
        EXPECT_LE(q["usedKB"].get<long long>(), q["sizeKB"].get<long long>()) << db;
        // The two figures must agree after writing as they do in the fixture, where 2097152 / 1024
        // is the 2048 KB given for mail/aadler.nsf.
        EXPECT_EQ(q["sizeKB"].get<long long>(), after["allocatedBytes"].get<long long>() / 1024) << db;
    }
    // 10 + 40 - 6 = 44. The 8 updates must not change the number of documents.
    EXPECT_EQ(held, kHeld + 40 - 6);
    // Users delete new mail as well as old.
    EXPECT_GE(delivered, 40 - 6);

    // The views of the written file hold exactly what its documents say now.
    const json aadler = server.dump("mail/aadler.nsf");
    EXPECT_EQ(entries(server.dump("mail/aadler.nsf", {"--view", "By Subject"})),
              expectedEntries(aadler, {"Memo", "Reply"}, "Subject"));
    const auto filed = expectedEntries(aadler, {}, "Categories");
    // The fixture files one document under Old, so a second pair must come from the run. Without
    // this the comparison below could pass on a view that nothing had touched.
    EXPECT_GT(filed.size(), 1u) << "no document was filed by the day";
    EXPECT_EQ(entries(server.dump("mail/aadler.nsf", {"--view", "Filed"})), filed);
}

TEST(DomsimMail, TheSameSeedWritesTheSameDay) {
    MailServer a, b, c;
    // Two separate servers get the same seed and no counts, so the counts drawn by the run have to
    // repeat as well as the content.
    for (const MailServer* s : {&a, &b}) EXPECT_EQ(s->mail({"--seed", "9"}).exitCode, 0);
    EXPECT_EQ(c.mail({"--seed", "10"}).exitCode, 0);
    EXPECT_EQ(a.everything(), b.everything());
    // Guards against a seed that is ignored, with which the comparison above would hold for the
    // wrong reason.
    EXPECT_NE(a.everything(), c.everything());
}

TEST(DomsimMail, ADayWithoutCountsIsAFewToAFewHundredMessagesAMailbox) {
    MailServer server;
    std::map<std::string, std::set<std::string>> before;
    for (const auto& db : kWritten) before[db] = ids(server.dump(db));
    auto run = server.mail({});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const auto& db : kWritten) {
        int delivered = 0;
        // Adds 1 for each ID that was not there before. New mail deleted within the same day is
        // not seen, so the figure is what remained of the deliveries.
        for (const auto& id : ids(server.dump(db))) delivered += before[db].count(id) ? 0 : 1;
        EXPECT_GE(delivered, 3) << db;
        EXPECT_LE(delivered, 300) << db;
    }
}

TEST(DomsimMail, RefusesBadInputAndWritesNothing) {
    MailServer server;
    TempDir empty;
    writeFile(empty.path() / "plain" / "file.txt", "x");
    // One snapshot serves all the cases, because none of them may write anything.
    const std::string before = server.everything();
    const std::string dir = server.dir().string();
    struct Refusal {
        std::vector<std::string> args;
        std::string says;
    };
    // The last figures follow from the 10 documents held: 11 deletions are one too many, and 2
    // deliveries make 12, so 13 updates are refused. Updates are thus measured against the files
    // as they will be after delivery.
    const Refusal cases[] = {
        {{"mail", (empty.path() / "none").string()}, "is not a folder"},
        {{"mail", (empty.path() / "plain").string()}, "is not a server folder (it has no notes.ini)"},
        {{"mail", dir, "--deliver", "-1"}, "--deliver must be at least 0"},
        {{"mail", dir, "--delete", "ten"}, "--delete must be a whole number from 0 to 100000000, not 'ten'"},
        {{"mail", dir, "--during", "-5"}, "--during: must be a number of seconds from 0 to 2678400"},
        {{"mail", dir, "--seed", "x"}, "--seed"},
        {{"mail", dir, "--delete", "11"}, "domsim: --delete 11: the mail files hold only 10 documents"},
        {{"mail", dir, "--deliver", "2", "--update", "13"}, "domsim: --update 13: the mail files will hold only 12 documents"},
        {{"mail", dir, "--deliver"}, "--deliver"},
    };
    for (const auto& c : cases) {
        auto run = domsim(c.args);
        // Bad options and failed checks may end with different codes, so only success is ruled
        // out.
        EXPECT_NE(run.exitCode, 0) << c.args.back();
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.args.back() << ": " << run.err;
    }
    EXPECT_EQ(server.everything(), before);

    // Comes after the comparison, since everything() also dumps names.nsf and would fail without
    // it.
    fs::remove(server.dir() / "data" / "names.nsf");
    auto run = server.mail({"--deliver", "1"});
    EXPECT_EQ(run.exitCode, 1);
    // The full text is compared here: a missing directory ends the run with this one line, while a
    // missing mail file is merely skipped.
    EXPECT_EQ(run.err, "domsim: no directory: names.nsf: no such database\n");
}

TEST(DomsimMail, StopsAfterTheWriteUnderWayOnSigterm) {
    MailServer server;
    const fs::path started = server.dir() / "started";
    // 100000 deliveries spread over an hour cannot finish before the signal, so the run is sure to
    // be stopped in the middle.
    testing_support::Background mail({binPath("domsim").string(), "mail", server.dir().string(), "--deliver", "100000",
                                      "--during", "3600", "--started", started.string()});
    // The signal must wait for this file, or it could hit the process before it is ready to end in
    // an orderly way.
    ASSERT_TRUE(testing_support::waitForFile(started));
    mail.signal(SIGTERM);
    auto run = mail.wait();
    // Exit code 0 shows that the program handled the signal and ended by itself, since a process
    // killed by SIGTERM has no normal exit.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto lines = run.lines();
    ASSERT_FALSE(lines.empty());
    const std::string& last = lines.back();
    // rfind from position 0 matches only at the start of the line, so this tests the prefix.
    ASSERT_EQ(last.rfind("stopped after ", 0), 0u) << last;
    EXPECT_NE(last.find(" writes: "), std::string::npos) << last;
    // The 8 skips "writes: " itself, and stoll stops at the first character after the digits.
    const long long delivered = std::stoll(last.substr(last.find("writes: ") + 8));
    EXPECT_GE(delivered, 1);
    int held = 0;
    for (const auto& db : kWritten) held += static_cast<int>(server.dump(db)["documents"].size());
    // The number reported must be what the store holds: a write broken off or left uncounted would
    // make the two differ. It works because only --deliver is given, so no document goes away.
    EXPECT_EQ(held, kHeld + delivered);
}

}  // namespace
