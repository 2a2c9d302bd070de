// Searches: documents by class and selection formula, formula errors, summary buffers, and
// the directory listing of the data folder.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "runtime.h"
#include "store_server.h"

namespace {

using nlohmann::json;
using store_test::Db;
using store_test::listing;
using store_test::Listed;
using store_test::Server;

// The documents differ in what the directory search formula tests: 20E and 216 pass, 212 has no
// MailFile, 21A is neither a Person nor a Database, and 21E has a list with an empty value. The
// profile is there so that a document search has something to leave out.
json directoryFixture() {
    return {{"databases",
             {{"names.nsf",
               {{"design", "directory"},
                {"documents",
                 json::array({
                     {{"noteId", "20E"}, {"items", {{"Type", "Person"}, {"FullName", "CN=A/O=Acme"}, {"MailFile", "mail\\a"}}}},
                     {{"noteId", "212"}, {"items", {{"Type", "Person"}, {"FullName", "CN=B/O=Acme"}}}},
                     {{"noteId", "216"}, {"items", {{"Form", "Database"}, {"MailFile", "mail/sales.nsf"}}}},
                     {{"noteId", "21A"}, {"items", {{"Form", "Group"}, {"MailFile", "x.nsf"}}}},
                     {{"noteId", "21E"}, {"items", {{"Type", "Person"}, {"MailFile", json::array({"", "y"})}}}},
                 })},
                {"profiles", {{"DirectoryProfile", {{"Domain", "Acme"}}}}}}}}}};
}

// Compiles a formula; the handle is freed at the end of the scope.
struct Compiled {
    plat::MemHandle handle = 0;
    plat::Status status = 0, error = 0;
    // All outputs start at zero, so a line or column of at least 1 after a failed compile shows
    // that the compiler wrote it.
    std::uint16_t line = 0, column = 0, offset = 0, length = 0;
    // Does not check the status itself, because the error test compiles broken formulas on
    // purpose; callers look at status before they use handle. The length is passed in 16 bits, so
    // a text must stay under 65536 bytes.
    explicit Compiled(const std::string& text) {
        std::uint16_t formulaLength = 0;
        status = plat::formulaCompile(nullptr, 0, text.data(), static_cast<std::uint16_t>(text.size()), &handle,
                                      &formulaLength, &error, &line, &column, &offset, &length);
    }
    ~Compiled() {
        if (handle) plat::memFree(handle);
    }
};

TEST(Search, EveryDocumentInIdOrderWithoutProfilesOrDesign) {
    Server server(directoryFixture());
    Db db("names");
    ASSERT_EQ(db.status, 0);
    EXPECT_EQ(store_test::searchIds(db.handle, 0, plat::noteclass::kDocument),
              (std::vector<plat::NoteId>{0x20E, 0x212, 0x216, 0x21A, 0x21E}));
    // The fixture names no views of its own; these three come with its "directory" design.
    EXPECT_EQ(store_test::searchIds(db.handle, 0, plat::noteclass::kView).size(), 3u);
    EXPECT_EQ(store_test::searchIds(db.handle, 0, plat::noteclass::kIcon), (std::vector<plat::NoteId>{plat::kIconNoteId}));
}

TEST(Search, TheDirectorySearchFormulaSelectsPersonsAndMailInDatabasesWithAMailFile) {
    Server server(directoryFixture());
    Db db("names");
    // Both halves must hold: 212 passes the first but has no MailFile, and 21A has a MailFile but
    // its Form is Group. 20E gets in by its Type and 216 by its Form.
    Compiled f("SELECT (Type = \"Person\" | Form = \"Database\") & MailFile != \"\"");
    ASSERT_EQ(f.status, 0);
    // Starts as a failure value, so the check for 0 below passes only if the search reports
    // success.
    plat::Status s = 1;
    // 21E's list holds an empty value, so != "" is false for it (!= negates =).
    EXPECT_EQ(store_test::searchIds(db.handle, f.handle, plat::noteclass::kDocument, &s),
              (std::vector<plat::NoteId>{0x20E, 0x216}));
    EXPECT_EQ(s, 0);
}

TEST(Search, FormulaErrorsAnswerTheCompilersStatusAndPosition) {
    Server server(directoryFixture());
    struct Case {
        const char* text;
        plat::Status status;
    };
    // In order: a missing operand, an unclosed parenthesis, an unclosed string, an unknown
    // function and an operator the language lacks. Only the unknown function has a status of its
    // own.
    const Case cases[] = {
        {"SELECT Form = ", plat::status::kFormulaSyntax},
        {"SELECT (Form = \"Memo\"", plat::status::kFormulaSyntax},
        {"SELECT Form = \"Memo", plat::status::kFormulaSyntax},
        {"SELECT @Nonsense(Form)", plat::status::kFormulaFunction},
        {"SELECT Form == \"x\"", plat::status::kFormulaSyntax},
    };
    for (const auto& c : cases) {
        Compiled f(c.text);
        EXPECT_EQ(f.status, c.status) << c.text;
        // The compiler's status comes back twice, as the return value and through the error
        // argument, and both must agree.
        EXPECT_EQ(f.error, c.status) << c.text;
        EXPECT_EQ(f.handle, 0u) << c.text;
        EXPECT_GE(f.line, 1) << c.text;
        EXPECT_GE(f.column, 1) << c.text;
    }
    Db db("names");
    plat::Status s = 0;
    // No formula was compiled to this handle, so the search must refuse it rather than run as if
    // unfiltered, which is what handle 0 asks for.
    store_test::searchIds(db.handle, 777, plat::noteclass::kDocument, &s);
    EXPECT_EQ(s, plat::status::kInvalidHandle);
}

TEST(Search, ACallbackStatusEndsTheSearchAndSummariesCarryTheItems) {
    Server server(directoryFixture());
    Db db("names");
    struct Seen {
        int calls = 0;
        std::map<std::string, std::vector<std::uint8_t>> items;
    } seen;
    // The lambda captures nothing so that it can be passed as a plain function pointer; what it
    // gathers goes through the context argument. Its checks are EXPECT because ASSERT needs a
    // function that returns void.
    plat::Status s = plat::dbSearch(
        db.handle, 0, nullptr, plat::kSearchSummary, plat::noteclass::kDocument, nullptr,
        [](void* context, const std::uint8_t*, const std::uint8_t* summary, std::uint32_t length) -> plat::Status {
            auto& state = *static_cast<Seen*>(context);
            // Stops at the second document before reading its summary, so the items gathered are
            // those of 20E alone.
            if (++state.calls == 2) return 0x4321;
            // The buffer starts with its total length and its item count, each 16 bits with the
            // low byte first. A name length and a value length follow for each item, then the
            // names and values themselves.
            std::uint16_t total = static_cast<std::uint16_t>(summary[0] | (summary[1] << 8));
            std::uint16_t count = static_cast<std::uint16_t>(summary[2] | (summary[3] << 8));
            EXPECT_EQ(total, length);
            // Skips the 4-byte header and 4 bytes of lengths per item: with 3 items the first name
            // starts at byte 16.
            std::size_t at = 4 + 4u * count;
            for (std::uint16_t i = 0; i < count; ++i) {
                std::size_t nameLength = summary[4 + 4 * i] | (summary[5 + 4 * i] << 8);
                std::size_t valueLength = summary[6 + 4 * i] | (summary[7 + 4 * i] << 8);
                std::string name(reinterpret_cast<const char*>(summary + at), nameLength);
                state.items[name].assign(summary + at + nameLength, summary + at + nameLength + valueLength);
                at += nameLength + valueLength;
            }
            // The names and values must fill the buffer exactly, with no gap, terminator or spare
            // bytes.
            EXPECT_EQ(at, length);
            return 0;
        },
        &seen, nullptr);
    EXPECT_EQ(s, 0x4321);
    EXPECT_EQ(seen.calls, 2);
    // Checked before the lookup below, since operator[] would add an empty entry for a missing
    // name.
    ASSERT_EQ(seen.items.count("MailFile"), 1u);
    // Two bytes come before the text, so the six characters of mail\a make a value of 8 bytes.
    EXPECT_EQ(seen.items["MailFile"], (std::vector<std::uint8_t>{0x00, 0x05, 'm', 'a', 'i', 'l', '\\', 'a'}));
}

// Every summary buffer a search hands out, in order.
std::vector<std::vector<std::uint8_t>> summaries(plat::DbHandle db, plat::MemHandle formula) {
    std::vector<std::vector<std::uint8_t>> out;
    plat::Status s = plat::dbSearch(
        db, formula, nullptr, plat::kSearchSummary, plat::noteclass::kDocument, nullptr,
        [](void* context, const std::uint8_t*, const std::uint8_t* summary, std::uint32_t length) -> plat::Status {
            // Copies the bytes so that the buffers of two searches can be compared after both have
            // ended.
            static_cast<std::vector<std::vector<std::uint8_t>>*>(context)->emplace_back(summary, summary + length);
            return 0;
        },
        &out, nullptr);
    EXPECT_EQ(s, 0);
    return out;
}

TEST(Search, SummariesWithAndWithoutAFormulaHoldTheSameItems) {
    Server server(directoryFixture());
    Db db("names");
    // An item without the summary flag and one too large for the buffer are left out of it.
    {
        store_test::Note note(db.handle, 0x212);
        ASSERT_EQ(note.status, 0);
        // The flags argument is 0, so this item lacks the summary flag that Large gets below.
        ASSERT_EQ(plat::itemAppend(note.handle, 0, "Hidden", 6, plat::type::kText, "h", 1), 0);
        // 70000 is more than 65535, the highest value length the buffer's 16-bit fields can hold.
        const std::string large(70000, 'x');
        ASSERT_EQ(plat::itemAppend(note.handle, plat::kItemSummary, "Large", 5, plat::type::kText, large.data(),
                                   static_cast<std::uint32_t>(large.size())),
                  0);
        ASSERT_EQ(plat::itemSetText(note.handle, "Shown", "s", 1), 0);
        ASSERT_EQ(plat::noteUpdate(note.handle, 0), 0);
    }
    // True for all five documents, including those without a Form, so both searches must return
    // the same buffers.
    Compiled all("SELECT Form != \"NoSuchForm\"");
    ASSERT_EQ(all.status, 0);
    const auto plain = summaries(db.handle, 0);
    EXPECT_EQ(summaries(db.handle, all.handle), plain);
    ASSERT_EQ(plain.size(), 5u);
    // Index 1 is note 212, the second in ID order. Names and text lie in the buffer as plain
    // bytes, so a substring search finds them.
    const std::string second(plain[1].begin(), plain[1].end());
    EXPECT_NE(second.find("Shown"), std::string::npos);
    EXPECT_EQ(second.find("Hidden"), std::string::npos);
    EXPECT_EQ(second.find("Large"), std::string::npos);
    // An item saved earlier must still be there: leaving out Large does not cost the note its
    // other items.
    EXPECT_NE(second.find("CN=B/O=Acme"), std::string::npos);
}

TEST(DirectoryListing, WalksEveryFolderAndListsNsfAndNtfFiles) {
    Server server(json{{"databases",
                        {{"names.nsf", {{"title", "Directory"}}},
                         {"mail/user1.nsf", {{"title", "User One"}, {"daos", {{"storedBytes", 1048576}, {"objectCount", 3}, {"state", 1}}}}},
                         {"mail/deep/Old.NSF", {{"daos", {{"storedBytes", 0}, {"objectCount", 0}, {"state", "Enabled"}}}}},
                         {"templates/mail9.ntf", {{"title", "Mail Template"}}}}}});
    // The extension decides what is listed, not the content: the text file is left out, while
    // broken.nsf appears although it is no database. Old.NSF shows that the case of the extension
    // does not matter.
    testing_support::writeFile(server.data() / "mail/readme.txt", "not a database");
    testing_support::writeFile(server.data() / "mail/broken.nsf", "not a database either");
    const std::uint16_t mask = plat::kFileAnyDatabase | plat::kFileRecursive | plat::kFileNoParentEntries;
    auto all = listing("", mask);
    std::vector<std::string> paths;
    for (const auto& [path, unused] : all) paths.push_back(path);
    EXPECT_EQ(paths, (std::vector<std::string>{"mail\\broken.nsf", "mail\\deep\\Old.NSF", "mail\\user1.nsf", "names.nsf",
                                               "templates\\mail9.ntf"}));
    const Listed& user = all["mail\\user1.nsf"];
    EXPECT_EQ(user.text("$TITLE"), "User One");
    EXPECT_EQ(user.number("$DAOSSTOREDBYTES"), 1048576.0);
    EXPECT_EQ(user.number("$DAOSOBJCOUNT"), 3.0);
    EXPECT_EQ(user.number("$DAOSSTATE"), 1.0);
    // The state keeps the type the fixture gave it: text here, a number for user1.nsf.
    EXPECT_EQ(all["mail\\deep\\Old.NSF"].text("$DAOSSTATE"), "Enabled");
    EXPECT_EQ(all["names.nsf"].items.count("$DAOSSTATE"), 0u);
    EXPECT_EQ(all["names.nsf"].text("$TITLE"), "Directory");
    EXPECT_EQ(all["mail\\broken.nsf"].items.size(), 1u) << "a damaged file is listed with its path only";

    // Without the recursive flag only files directly in the data folder count, which leaves
    // names.nsf.
    auto top = listing("", plat::kFileAnyDatabase | plat::kFileNoParentEntries);
    EXPECT_EQ(top.size(), 1u);
    EXPECT_EQ(top.count("names.nsf"), 1u);
    auto mail = listing("mail", mask);
    EXPECT_EQ(mail.size(), 3u);
    EXPECT_EQ(mail.count("mail\\user1.nsf"), 1u);
    plat::Status s = 0;
    listing("", 0x0001, &s);
    EXPECT_EQ(s, plat::status::kBadArgument);
}

}  // namespace
