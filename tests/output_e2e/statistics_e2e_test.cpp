/*
 * Checks the yearly statistics documents in quorvel.nsf, which are told apart by category
 * (mailStats or calStats), replica ID and year. Each test surveys one mail file and reads the
 * years back by InfoDate; one also deletes mail documents and runs again. Together they show that
 * a year is made when documents fall into it, updated in place while some remain, and removed with
 * the last of them.
 */
#include "e2e_server.h"
#include "notes/NotesDatabase.h"
#include "notes/NotesDocument.h"

namespace quorvel_e2e {
namespace {

const std::string kRep = "C1257F3A0035A001";
const std::string kOwner = "CN=Ann A/O=Acme";

// A year left by an earlier survey. The 42 matches no fixture's document count.
json statsDoc(const std::string& form, const std::string& rep, double year) {
    return json{{"items", {{"Form", form}, {"RepID", rep}, {"InfoDate", year}, {"itmTotal", 42}}}};
}

TEST(StatisticsRuns, YearsComeAndGoWithTheDocuments) {
    json d2018a = mailDocument("Memo", "2018-03-01T10:00:00Z");
    json d2018b = mailDocument("Reply", "2018-07-01T10:00:00Z");
    // Fixed note IDs let the test remove these two documents later; they are the 0xF00 and 0xF04
    // below.
    d2018a["noteId"] = "F00";
    d2018b["noteId"] = "F04";
    Server server(serverFixture({person(kOwner, "mail/a.nsf")},
                                {{"mail/a.nsf", mailFile(kOwner, kRep,
                                                         {d2018a, d2018b, mailDocument("Memo", "2019-02-01T10:00:00Z")})}}));
    server.run();
    auto mail = server.years("mailStats", kRep);
    ASSERT_EQ(mail.size(), 2u);
    // The Memo and the Reply of 2018 share one year document, which gives 2.
    EXPECT_EQ(mail.at(2018)["items"]["itmTotal"], 2);
    EXPECT_EQ(mail.at(2019)["items"]["itmTotal"], 1);
    EXPECT_TRUE(server.documents("calStats", kRep).empty());
    // Kept to tell an updated document from one that was deleted and written again.
    const std::string id2019 = mail.at(2019)["noteId"];

    {
        // The block closes the database and ends the session before the next run. The database is
        // declared second and so is destroyed first, while the session still exists.
        testing_support::RuntimeSession session(server.dir());
        NotesDatabase database;
        database.open("", "mail/a.nsf");
        ASSERT_TRUE(database.isOpen);
        for (plat::NoteId id : {0xF00u, 0xF04u}) database.getDocumentByNoteID(id).remove();
    }
    // A day later, so that ItemStatsDate shows that the second run wrote the 2019 document.
    server.setSetting("SimClock", "2026-12-22T07:00:00Z");
    server.run();
    mail = server.years("mailStats", kRep);
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail.begin()->first, 2019);
    EXPECT_EQ(mail.begin()->second["noteId"], id2019) << "updated, not made anew";
    EXPECT_EQ(mail.begin()->second["items"]["ItemStatsDate"], json({{"time", "2026-12-22T07:00:00Z"}}));
}

TEST(StatisticsRuns, NoAccountedDocumentsRemovesEveryStatisticsDocument) {
    // The mail file is empty, so both seeded years of kRep are out of date. The third belongs to a
    // replica ID that no mail file here has and shows that the removal is limited to the surveyed
    // one.
    Server server(serverFixture({person(kOwner, "mail/a.nsf")}, {{"mail/a.nsf", mailFile(kOwner, kRep, {})}},
                                {statsDoc("mailStats", kRep, 2017), statsDoc("calStats", kRep, 2018),
                                 statsDoc("mailStats", "C1257F3A0035A0EE", 2017)}));
    server.run();
    EXPECT_TRUE(server.documents("mailStats", kRep).empty());
    EXPECT_TRUE(server.documents("calStats", kRep).empty());
    EXPECT_EQ(server.documents("mailStats", "C1257F3A0035A0EE").size(), 1u) << "another database's year stays";
    // Having no documents does not keep a file from getting its summary.
    EXPECT_EQ(server.documents("Main", kRep).size(), 1u);
}

TEST(StatisticsRuns, CalendarDocumentsGetTheirOwnCategory) {
    // Appointment and Notice count as calendar documents, Memo as mail. The year 2021 therefore
    // appears in both categories, once for the Notice and once for the Memo.
    Server server(serverFixture({person(kOwner, "mail/a.nsf")},
                                {{"mail/a.nsf", mailFile(kOwner, kRep,
                                                         {mailDocument("Appointment", "2020-01-10T10:00:00Z"),
                                                          mailDocument("Notice", "2021-01-10T10:00:00Z"),
                                                          mailDocument("Memo", "2021-01-10T10:00:00Z")})}}));
    server.run();
    auto calendar = server.years("calStats", kRep);
    ASSERT_EQ(calendar.size(), 2u);
    EXPECT_EQ(calendar.at(2020)["items"]["itmTotal"], 1);
    EXPECT_EQ(calendar.at(2021)["items"]["Form"], "calStats");
    EXPECT_EQ(server.years("mailStats", kRep).size(), 1u);
}

}  // namespace
}  // namespace quorvel_e2e
