// dbCreate: a new database with its design (information buffer and views) from the start, the
// statuses of what cannot be made, and nothing left behind when it is refused.
#include <cstring>

#include "store_server.h"

namespace {

using nlohmann::json;
using store_test::Db;
using store_test::Server;
namespace fs = std::filesystem;

const plat::ViewSpec kViews[] = {{"ByRun", "SELECT Form = \"Part\"", "Run"}};

TEST(DatabaseCreate, MakesADatabaseWithItsDesign) {
    Server server(json{{"databases", {{"mail/jdoe.nsf", {{"title", "John"}}}}}});
    char info[plat::kDbInfoSize] = {0};
    // Newlines separate the fields of the buffer. The inherited design is the fourth, hence two
    // empty fields between "History" and "MyDesign".
    std::strcpy(info, "History\n\n\nMyDesign");
    plat::DbHandle db = 0;
    // The path has a backslash and no extension, yet the file must appear as mail/new.nsf, with no
    // .part file left beside it.
    ASSERT_EQ(plat::dbCreate("mail\\new", info, kViews, 1, &db), plat::kNoError);
    EXPECT_TRUE(fs::exists(server.data() / "mail" / "new.nsf"));
    EXPECT_FALSE(fs::exists(server.data() / "mail" / "new.nsf.part"));
    char read[plat::kDbInfoSize] = {0}, part[64] = {0};
    ASSERT_EQ(plat::dbInfoGet(db, read), plat::kNoError);
    plat::dbInfoParse(read, plat::kInfoInheritFrom, part, sizeof part);
    EXPECT_STREQ(part, "MyDesign");
    plat::ReplicaRecord replica{};
    ASSERT_EQ(plat::dbReplicaGet(db, &replica), plat::kNoError);
    // The caller gives no replica ID, so creation must make one; the OR is non-zero as soon as
    // either half is.
    EXPECT_NE(replica.id[0] | replica.id[1], 0u);

    // The view indexes what is saved from the first note on.
    for (const char* run : {"B", "A"}) {
        plat::NoteHandle note = 0;
        ASSERT_EQ(plat::noteCreate(db, &note), plat::kNoError);
        ASSERT_EQ(plat::itemSetText(note, "Form", "Part", 4), plat::kNoError);
        ASSERT_EQ(plat::itemSetText(note, "Run", run, 1), plat::kNoError);
        ASSERT_EQ(plat::noteUpdate(note, 0), plat::kNoError);
        plat::noteClose(note);
    }
    plat::NoteId view = 0;
    ASSERT_EQ(plat::designFind(db, "ByRun", plat::noteclass::kView, nullptr, 0, &view), plat::kNoError);
    plat::CollectionHandle collection = 0;
    ASSERT_EQ(plat::collectionOpen(db, db, view, 0, 0, &collection), plat::kNoError);
    plat::CollectionPosition position{};
    std::uint32_t matches = 0;
    // The key "a" must find the note saved with Run "A" and not the one with "B", hence exactly
    // one match.
    EXPECT_EQ(plat::collectionFindByKey(collection, plat::kFindWholeKeyCaseInsensitive, "a", &position, &matches),
              plat::kNoError);
    EXPECT_EQ(matches, 1u);
    plat::collectionClose(collection);
    plat::dbClose(db);

    // Found again by its path, with the extension given.
    Db again("mail/new.nsf");
    EXPECT_EQ(again.status, plat::kNoError);
}

TEST(DatabaseCreate, RefusesWhatItCannotMake) {
    Server server(json{{"databases", {{"mail/jdoe.nsf", {{"title", "John"}}}}}});
    // The unclosed parenthesis makes the selection formula fail to compile, so creation has to be
    // refused because of its design, not its path.
    const plat::ViewSpec bad[] = {{"Bad", "SELECT (", "Run"}};
    // "MAIL/JDOE" counts as existing because case is ignored and .nsf is added. "mail" is a
    // folder, a missing parent folder is not created, ".." may not leave the data directory, and
    // .txt is no database extension.
    const struct {
        const char* path;
        const plat::ViewSpec* views;
        plat::Status status;
    } cases[] = {
        {"mail/jdoe.nsf", kViews, plat::status::kFileExists},
        {"MAIL/JDOE", kViews, plat::status::kFileExists},
        {"mail", kViews, plat::status::kNotDirectory},
        {"nofolder/x.nsf", kViews, plat::status::kFileMissing},
        {"../outside.nsf", kViews, plat::status::kBadPath},
        {"x.txt", kViews, plat::status::kBadPath},
        {"bad.nsf", bad, plat::status::kFormulaSyntax},
    };
    for (const auto& c : cases) {
        plat::DbHandle db = 0;
        // A null information buffer is accepted here, and a refusal must leave the handle at 0.
        EXPECT_EQ(plat::dbCreate(c.path, nullptr, c.views, 1, &db), c.status) << c.path;
        EXPECT_EQ(db, 0u) << c.path;
    }
    EXPECT_FALSE(fs::exists(server.data() / "bad.nsf"));
    EXPECT_FALSE(fs::exists(server.data() / "bad.nsf.part"));
    // This is where the path beginning with ".." would have landed, outside the data directory.
    EXPECT_FALSE(fs::exists(server.dir() / "outside.nsf"));
}

}  // namespace
