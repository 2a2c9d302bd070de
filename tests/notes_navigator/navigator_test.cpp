/*
 * Lists the databases below a server's data directory and looks up their summaries by path.
 * Opening the navigator fills a map with one summary per lower-cased, backslash-separated path;
 * getSummary brings its argument into the same form before searching, and closing drops the map.
 * One test bypasses the directory search and feeds hand-built buffers to the function that fills
 * the map. The failure tests inject faults through the shared sim::faults() and check that no
 * directory handle is left behind or forgotten unnoticed.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fixture_server.h"
#include "notes/NotesException.h"
#include "notes/NotesFileNavigator.h"
#include "plat/codes.h"
#include "plat/db.h"
#include "runtime.h"
#include "task/Text.h"

using testing_support::FixtureServer;
using testing_support::platformText;

namespace {

// The entries vary on purpose: one path has capitals, one ends in .ntf, the state is given once as
// a number and once as a string, and names.nsf has no daos data.
const char* const kData = R"({
  "server": "CN=Mail01/O=Acme",
  "databases": {
    "names.nsf": {"title": "Directory"},
    "mail/user1.nsf": {"title": "User One", "daos": {"storedBytes": 1048576, "objectCount": 3, "state": 1}},
    "mail/Archive/a_user1.nsf": {"daos": {"storedBytes": 0, "objectCount": 0, "state": "2"}},
    "templates/mail9.ntf": {}
  }
})";

// Needs an open navigator, since base is null after close. The entries sit in a std::map, so the
// keys come out sorted and can be compared with a fixed list.
std::vector<std::string> keys(const NotesFileNavigator& nav) {
    std::vector<std::string> out;
    for (const auto& [key, summary] : nav.base->entries) out.push_back(key);
    return out;
}

TEST(NotesFileNavigator, ListsEveryDatabaseBelowTheDataDirectoryByLowerCasedPath) {
    FixtureServer server(kData);
    NotesFileNavigator nav;
    nav.open("", "");
    ASSERT_TRUE(nav.isOpen);
    EXPECT_EQ(keys(nav), (std::vector<std::string>{"mail\\archive\\a_user1.nsf", "mail\\user1.nsf", "names.nsf",
                                                   "templates\\mail9.ntf"}));
    const SummaryMap user = nav.base->entries.at("mail\\user1.nsf");
    EXPECT_EQ(user.get("$Path").toText(), "mail\\user1.nsf");
    EXPECT_DOUBLE_EQ(user.get("$DAOSSTOREDBYTES").number, 1048576.0);
    EXPECT_DOUBLE_EQ(user.get("$DAOSOBJCOUNT").number, 3.0);
    EXPECT_EQ(user.get("$DAOSSTATE").toText(), "1");
    EXPECT_EQ(nav.base->entries.at("mail\\archive\\a_user1.nsf").get("$DAOSSTATE").toText(), "2");
    // Without daos data the field is absent, not zero, so a reader has to ask contains first.
    EXPECT_FALSE(nav.base->entries.at("names.nsf").contains("$DAOSSTATE"));
    nav.close();
    EXPECT_FALSE(nav.isOpen);
    EXPECT_FALSE(nav.base);
}

struct PathCase {
    const char* path;
    const char* found;  // key of the entry found, "" for none
};

TEST(NotesFileNavigator, GetSummaryPathForms) {
    const PathCase cases[] = {
        {"MAIL\\USER1", "mail\\user1.nsf"},
        {"mail\\user1.nsf", "mail\\user1.nsf"},
        {"Mail\\User1.NSF", "mail\\user1.nsf"},
        {"names", "names.nsf"},
        {"mail/User1", "mail\\user1.nsf"},
        {"Mail/Archive\\A_User1.nsf", "mail\\archive\\a_user1.nsf"},
        {"templates\\mail9.ntf", ""},  // ".nsf" is added to any other ending
        {"ab", ""},
        {"", ""},
        {"mail\\nobody", ""},
    };
    FixtureServer server(kData);
    NotesFileNavigator nav;
    nav.open("", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SummaryMap summary;
        EXPECT_NO_THROW(summary = nav.getSummary(c.path));
        if (*c.found == 0) {
            EXPECT_TRUE(summary.empty);
            EXPECT_TRUE(summary.items.empty());
        } else {
            EXPECT_FALSE(summary.empty);
            // Keys are lower-cased but the stored path may keep its capitals, so it is lowered
            // before comparing.
            EXPECT_EQ(toLower(summary.get("$Path").toText()), c.found);
        }
    }
    nav.close();
    EXPECT_TRUE(nav.getSummary("names").empty) << "a closed navigator still answers";
}

TEST(NotesFileNavigator, EntriesWithoutAPathAndRepeatedKeys) {
    FixtureServer server(kData);
    std::map<std::string, SummaryMap> entries;
    auto add = [&](std::vector<std::uint8_t> buffer) {
        return BaseNotesFileNavigator::collectEntry(&entries, nullptr, buffer.data(),
                                                    static_cast<std::uint32_t>(buffer.size()));
    };
    auto summary = [](const std::string& path, const std::string& title) {
        // Builds a summary buffer by hand. The second word is the number of items, 2, followed by
        // a name length and a value length for each and then the names and values themselves.
        // Words are written low byte first. A value length includes the 2-byte type, so the 10
        // characters of "Mail\A.nsf" are announced as 12.
        std::vector<std::uint8_t> b = {0, 0, 2, 0};
        auto word = [&](std::size_t w) {
            b.push_back(static_cast<std::uint8_t>(w & 0xFF));
            b.push_back(static_cast<std::uint8_t>(w >> 8));
        };
        word(5);
        word(path.size() + 2);
        word(6);
        word(title.size() + 2);
        for (const auto& [name, text] : {std::pair<std::string, std::string>{"$Path", path}, {"$TITLE", title}}) {
            b.insert(b.end(), name.begin(), name.end());
            b.push_back(0x00);
            b.push_back(0x05);
            b.insert(b.end(), text.begin(), text.end());
        }
        return b;
    };
    EXPECT_EQ(add(summary("Mail\\A.nsf", "first")), 0);
    EXPECT_EQ(add(summary("mail\\a.NSF", "second")), 0);
    // The same layout with one item: a name of 6 bytes and a value of 3, which is the type word
    // plus "x".
    std::vector<std::uint8_t> noPath = {0, 0, 1, 0, 6, 0, 3, 0, '$', 'T', 'I', 'T', 'L', 'E', 0x00, 0x05, 'x'};
    EXPECT_EQ(add(noPath), 0);
    // Three buffers give two entries. The first two paths differ just in case and share a key,
    // where the earlier summary stays; the one without a path is filed under the empty key.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.at("mail\\a.nsf").get("$TITLE").text, "first");
    EXPECT_EQ(entries.at("").get("$TITLE").text, "x");
}

// The flag tells whether the directory handle already exists when the operation fails, and so
// whether a close is due.
struct OpenFault {
    const char* operation;
    bool handleOpened;
};

TEST(NotesFileNavigator, OpenFailuresLeaveNothingOpen) {
    const OpenFault faults[] = {{"buildNetPath", false}, {"dbOpen", false}, {"dbSearch", true}};
    FixtureServer server(kData);
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.operation);
        // Restarts the counts, so that call 1 and the dbClose count below belong to this pass.
        sim::faults().clear();
        sim::faults().add(fault.operation, 1, plat::status::kIoError);
        NotesFileNavigator nav;
        try {
            nav.open("", "");
            ADD_FAILURE() << "no exception";
        } catch (const NotesException& e) {
            EXPECT_EQ(e.context, "NotesFileNavigator::openDirectory");
            EXPECT_EQ(e.status, plat::status::kIoError);
            EXPECT_EQ(e.errorText, platformText(plat::status::kIoError));
        }
        EXPECT_FALSE(nav.isOpen);
        EXPECT_EQ(sim::faults().calls("dbClose"), fault.handleOpened ? 1u : 0u);
        // The navigator is still alive here, so the cleanup must have happened during the failed
        // open and not in its destructor.
        EXPECT_TRUE(sim::audit().empty());
    }
    sim::faults().clear();
}

TEST(NotesFileNavigator, ACloseFailureIsReported) {
    FixtureServer server(kData);
    NotesFileNavigator nav;
    nav.open("", "");
    // Saved now because base is gone after close, even when closing fails.
    const plat::DbHandle handle = nav.base->directoryHandle;
    sim::faults().add("dbClose", 1, plat::status::kInvalidHandle);
    try {
        nav.close();
        ADD_FAILURE() << "no exception";
    } catch (const NotesException& e) {
        EXPECT_EQ(e.context, "Unable to close local directory");
        EXPECT_EQ(e.status, plat::status::kInvalidHandle);
        EXPECT_EQ(e.errorText, platformText(plat::status::kInvalidHandle));
    }
    EXPECT_FALSE(nav.isOpen);
    EXPECT_FALSE(nav.base);
    sim::faults().clear();
    // The injected failure left the handle open on the platform although the navigator has let go
    // of it. Closing it here succeeds, which shows that it was still open, and leaves nothing
    // behind.
    EXPECT_EQ(plat::dbClose(handle), 0);
}

}  // namespace
