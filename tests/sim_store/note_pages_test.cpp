// Notes of an unchanged file read straight from its pages: every read answers what the same
// read answers through SQLite, for small and large notes, deep trees and an empty table, and a
// damaged page sends the read to SQLite instead of crashing or answering something else.
#include <sqlite3.h>

#include <cstdio>
#include <fstream>

#include "store/dbfile.h"
#include "store/notepages.h"
#include "store_server.h"

namespace {

using nlohmann::json;
using sim::store::DatabaseFile;
using sim::store::NoteRecord;
using store_test::execute;
using store_test::Server;
namespace fs = std::filesystem;
namespace values = sim::store::values;

// A column of numbers or texts from the file, read without making its -wal and -shm files.
std::vector<std::string> queryTexts(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_stmt* s = nullptr;
    std::vector<std::string> out;
    const std::string uri = "file:" + file.string() + "?immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK)
        while (sqlite3_step(s) == SQLITE_ROW)
            out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

std::vector<std::int64_t> queryNumbers(const fs::path& file, const std::string& sql) {
    std::vector<std::int64_t> out;
    for (const std::string& t : queryTexts(file, sql)) out.push_back(std::stoll(t));
    return out;
}

std::int64_t queryNumber(const fs::path& file, const std::string& sql) {
    std::vector<std::int64_t> n = queryNumbers(file, sql);
    return n.empty() ? -1 : n.front();
}

// Everything the reads of a file answer, as one text: notes and headers by ID (those of `ids` and
// the IDs beside them, which are deleted or were never there), batches of a search with and
// without items, attachments by ID, and design and profile lookups of `names` in every letter
// case (folded from A to Z only) for several classes.
std::string readsOf(DatabaseFile& file, const std::vector<std::int64_t>& ids, std::uint32_t lastObject,
                    const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        std::string upper = name, lower = name;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (const std::string& asked : {name, upper, lower, name + " ", name.substr(0, name.size() / 2)}) {
            for (std::uint16_t classes : {0x0008, 0x0001, 0x7FFF, 0x0800, 0x0208}) {
                // The ID is read after the lookup: the operands of one expression are not in order.
                plat::NoteId id = 0;
                const plat::Status status = file.findDesign(asked, classes, id);
                out += "design " + asked + "/" + std::to_string(classes) + ": " + std::to_string(status) + " " +
                       std::to_string(id) + "\n";
            }
            plat::NoteId id = 0;
            const plat::Status status = file.findProfile(asked, id);
            out += "profile " + asked + ": " + std::to_string(status) + " " + std::to_string(id) + "\n";
        }
    }
    auto record = [&](plat::Status s, const NoteRecord& n, bool items) {
        out += std::to_string(s);
        if (s) {
            out += "\n";
            return;
        }
        out += " " + std::to_string(n.id) + " " + std::to_string(n.noteClass) + " [" + n.profile + "] ";
        out.append(reinterpret_cast<const char*>(n.origin.bytes), sizeof n.origin.bytes);
        out += std::to_string(n.modified.words[0]) + "." + std::to_string(n.modified.words[1]) + " " +
               std::to_string(n.added.words[0]) + "." + std::to_string(n.added.words[1]);
        if (items) {
            std::vector<std::uint8_t> bytes = values::encodeItems(n.items);
            out.append(bytes.begin(), bytes.end());
        }
        out += "\n";
    };
    std::vector<plat::NoteId> probes{0, 1};
    for (std::int64_t id : ids)
        for (std::int64_t near : {id, id + 1, id + 4}) probes.push_back(static_cast<plat::NoteId>(near));
    for (plat::NoteId id : probes) {
        NoteRecord whole, header;
        record(file.loadNote(id, whole), whole, true);
        record(file.loadHeader(id, header), header, false);
    }
    // One list for every scan, as a search reuses it: a batch leaves nothing of the one before.
    std::vector<DatabaseFile::Row> rows;
    for (bool withItems : {true, false, true})
        for (int limit : {5, 256}) {
            plat::NoteId after = 0;
            for (;;) {
                plat::Status s = file.scan(after, limit, withItems, rows);
                out += "scan " + std::to_string(after) + ": " + std::to_string(s) + " " + std::to_string(rows.size()) + "\n";
                if (s || rows.empty()) break;
                for (const auto& r : rows) {
                    out += std::to_string(r.id) + " " + std::to_string(r.noteClass) + " " + std::to_string(r.profile) + " " +
                           std::to_string(r.modified.words[0]) + "." + std::to_string(r.modified.words[1]);
                    if (withItems) {
                        std::vector<std::uint8_t> bytes = values::encodeItems(r.items);
                        out.append(bytes.begin(), bytes.end());
                    }
                    EXPECT_TRUE(withItems || r.items.empty()) << r.id;
                    out += "\n";
                }
                // A damaged file may answer IDs that do not rise: the walk ends there.
                if (rows.back().id <= after) break;
                after = rows.back().id;
            }
        }
    for (std::uint32_t id = 0; id <= lastObject + 2; ++id)
        for (std::uint16_t type : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{0x10}}) {
            std::uint32_t size = 0;
            plat::Status s = file.objectSize(id, type, size);
            out += "object " + std::to_string(id) + "/" + std::to_string(type) + ": " + std::to_string(s) + " " +
                   std::to_string(s ? 0 : size) + "\n";
        }
    return out;
}

// A copy of the file with an empty log beside it, which DatabaseFile reads through SQLite.
fs::path throughSql(const fs::path& file) {
    fs::path copy = file.parent_path() / ("sql-" + file.filename().string());
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    std::ofstream(copy.string() + "-wal").flush();
    return copy;
}

// The reads of a file through its pages and of its copy through SQLite.
void expectSameReads(const fs::path& file, const std::string& what) {
    const std::vector<std::int64_t> ids = queryNumbers(file, "SELECT id FROM notes UNION SELECT id FROM deleted_notes");
    const auto lastObject = static_cast<std::uint32_t>(queryNumber(file, "SELECT coalesce(max(id), 0) FROM objects"));
    std::vector<std::string> names =
        queryTexts(file, "SELECT name FROM design_names UNION SELECT profile FROM notes WHERE profile IS NOT NULL");
    names.insert(names.end(), {"\xC3\x84rger", "\xC3\xA4RGER", "No such name", ""});
    const fs::path copy = throughSql(file);
    std::string direct, sql;
    {
        ASSERT_FALSE(fs::exists(file.string() + "-wal")) << what;
        std::shared_ptr<DatabaseFile> f;
        ASSERT_EQ(DatabaseFile::open(file, file.filename().string(), f), 0) << what;
        direct = readsOf(*f, ids, lastObject, names);
    }
    {
        std::shared_ptr<DatabaseFile> f;
        ASSERT_EQ(DatabaseFile::open(copy, copy.filename().string(), f), 0) << what;
        sql = readsOf(*f, ids, lastObject, names);
    }
    EXPECT_FALSE(fs::exists(file.string() + "-wal")) << what << ": the file was read without SQLite's log";
    EXPECT_TRUE(direct == sql) << what << ": " << direct.size() << " bytes through the pages, " << sql.size()
                               << " through SQLite";
}

// Documents of every size: most fit in their page, some spill to overflow chains of one to
// several pages, with attachments and a profile.
json mailFile(int documents, int bodyBytes) {
    json docs = json::array();
    for (int i = 0; i < documents; ++i) {
        json items = {{"Form", i % 5 ? "Memo" : "Reply"}, {"Subject", "note " + std::to_string(i)}};
        const int body = i % 97 == 3 ? 20000 + i : i % 41 == 1 ? 4100 : bodyBytes;
        items["Body"] = std::string(static_cast<std::size_t>(body), static_cast<char>('a' + i % 26));
        json doc = {{"items", items}};
        if (i % 13 == 0) doc["attachments"] = json::array({1000 + i, 2048});
        docs.push_back(doc);
    }
    const json views = json::array({
        {{"name", "\xC3\x84rger"}, {"selection", "SELECT Form = \"Memo\""}, {"key", "Subject"}},
        {{"name", "($Inbox)"}, {"selection", "SELECT @All"}, {"key", "Subject"}, {"categorized", true}},
        {{"name", "Replies"}, {"selection", "SELECT Form = \"Reply\""}, {"key", "Subject"}},
    });
    return json{{"profiles",
                 {{"CalendarProfile", {{"Owner", "CN=Jane Doe/O=Acme"}}}, {"OutOfOfficeProfile", {{"Enabled", "1"}}}}},
                {"views", views},
                {"documents", docs}};
}

TEST(NotePages, AnswerWhatSQLiteAnswers) {
    struct Case {
        const char* name;
        int documents, bodyBytes;
    };
    // Thousands of notes of 1.5 KB make a tree three levels deep.
    const Case cases[] = {{"empty", 0, 0}, {"small", 40, 100}, {"deep", 6000, 1500}};
    for (const Case& c : cases) {
        Server server(json{{"databases", {{"mail/a.nsf", mailFile(c.documents, c.bodyBytes)}}}});
        ASSERT_TRUE(server.created());
        const fs::path file = server.data() / "mail" / "a.nsf";
        if (c.documents > 10) {
            execute(file, "INSERT INTO deleted_notes(id) SELECT id FROM notes WHERE id % 40 = 8 AND class = 1; "
                          "DELETE FROM notes WHERE id IN (SELECT id FROM deleted_notes)");
            // Names met in another letter case: design names of other classes (the lowest class
            // that is asked for wins) and a second profile of one key (the lower ID wins).
            execute(file, "INSERT INTO design_names(class, name, note) VALUES (512, 'REPLIES', 4), (1, 'rePlies', 8), "
                          "(2048, '\xC3\x84RGER', 12); "
                          "UPDATE notes SET profile = 'calendarPROFILE' WHERE id = (SELECT min(id) FROM notes "
                          "WHERE class = 1 AND profile IS NULL)");
        }
        ASSERT_NE(sim::store::NotePages::open(file), nullptr) << c.name;
        expectSameReads(file, c.name);
        // The lookups compared above find what the fixture holds.
        std::shared_ptr<DatabaseFile> f;
        ASSERT_EQ(DatabaseFile::open(file, "mail\\a.nsf", f), 0);
        plat::NoteId view = 0, profile = 0;
        EXPECT_EQ(f->findDesign("($inbox)", plat::noteclass::kView, view), 0) << c.name;
        EXPECT_EQ(f->findProfile("CALENDARPROFILE", profile), 0) << c.name;
        EXPECT_NE(view, profile) << c.name;
    }
}

// What of a file is resident in this process through its maps, in KiB.
long residentKiB(const fs::path& file) {
    std::ifstream smaps("/proc/self/smaps");
    const std::string path = fs::canonical(file).string();
    long kib = 0;
    bool ours = false;
    for (std::string line; std::getline(smaps, line);) {
        if (line.size() > path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0 &&
            line.find('-') < line.find(' '))
            ours = true;
        else if (line.rfind("Rss:", 0) == 0 && ours)
            kib += std::stol(line.substr(4)), ours = false;
    }
    return kib;
}

// A file larger than the budget of its map is given back to the page cache as it is read: the
// reads answer as before, across many trims, and only about the budget stays resident.
TEST(NotePages, ALargeFileIsReadThroughAWindow) {
    constexpr std::size_t kBudget = 256 << 10;
    struct Budget {
        Budget() { sim::store::btree::MappedFile::setResidentBytes(kBudget); }
        ~Budget() { sim::store::btree::MappedFile::setResidentBytes(sim::store::btree::MappedFile::kResidentBytes); }
    } budget;
    Server server(json{{"databases", {{"mail/a.nsf", mailFile(6000, 1500)}}}});
    ASSERT_TRUE(server.created());
    const fs::path file = server.data() / "mail" / "a.nsf";
    ASSERT_GT(fs::file_size(file), 16 * kBudget);
    expectSameReads(file, "read through a window");

    const std::vector<std::int64_t> ids = queryNumbers(file, "SELECT id FROM notes");
    std::shared_ptr<DatabaseFile> f;
    ASSERT_EQ(DatabaseFile::open(file, "mail\\a.nsf", f), 0);
    readsOf(*f, ids, 0, {});
    EXPECT_GT(residentKiB(file), 0);
    EXPECT_LE(residentKiB(file), static_cast<long>(2 * kBudget / 1024));
}

// The page numbers of the notes table: its root, the first child of the root and the first leaf.
struct NotesPages {
    std::uint32_t pageSize = 0, root = 0, firstChild = 0, firstLeaf = 0;
    std::uint32_t designNames = 0;  // root of the design names
};

NotesPages notesPages(const fs::path& file) {
    NotesPages p;
    p.pageSize = static_cast<std::uint32_t>(queryNumber(file, "PRAGMA page_size"));
    p.root = static_cast<std::uint32_t>(queryNumber(file, "SELECT rootpage FROM sqlite_schema WHERE name = 'notes'"));
    p.designNames =
        static_cast<std::uint32_t>(queryNumber(file, "SELECT rootpage FROM sqlite_schema WHERE name = 'design_names'"));
    std::ifstream in(file, std::ios::binary);
    auto pageAt = [&](std::uint32_t number) {
        std::vector<unsigned char> page(p.pageSize);
        in.seekg(static_cast<std::streamoff>(number - 1) * p.pageSize);
        in.read(reinterpret_cast<char*>(page.data()), p.pageSize);
        return page;
    };
    auto firstChildOf = [&](const std::vector<unsigned char>& page) {
        const std::size_t cell = (page[12] << 8) | page[13];
        return static_cast<std::uint32_t>(page[cell] << 24 | page[cell + 1] << 16 | page[cell + 2] << 8 | page[cell + 3]);
    };
    std::vector<unsigned char> page = pageAt(p.root);
    p.firstChild = firstChildOf(page);
    for (std::uint32_t n = p.firstChild; page[0] == 0x05; n = firstChildOf(page)) {
        page = pageAt(n);
        p.firstLeaf = n;
    }
    return p;
}

void patch(const fs::path& file, std::uint64_t at, const std::vector<unsigned char>& bytes) {
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(NotePages, LeaveDamageToSQLite) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&, const NotesPages&)> damage;
    };
    auto pageStart = [](const NotesPages& p, std::uint32_t n) { return static_cast<std::uint64_t>(n - 1) * p.pageSize; };
    auto firstCell = [&](const fs::path& file, const NotesPages& p, std::uint32_t n, std::size_t header) {
        std::ifstream in(file, std::ios::binary);
        unsigned char offset[2];
        in.seekg(static_cast<std::streamoff>(pageStart(p, n) + header));
        in.read(reinterpret_cast<char*>(offset), 2);
        return pageStart(p, n) + ((offset[0] << 8) | offset[1]);
    };
    const Case cases[] = {
        {"a page type no tree has", [&](auto& f, auto& p) { patch(f, pageStart(p, p.root), {0x07}); }},
        {"a leaf where the root is interior", [&](auto& f, auto& p) { patch(f, pageStart(p, p.root), {0x0D}); }},
        {"a child past the end of the file",
         [&](auto& f, auto& p) { patch(f, firstCell(f, p, p.root, 12), {0x7F, 0xFF, 0xFF, 0xF0}); }},
        {"a child that is the root again",
         [&](auto& f, auto& p) {
             patch(f, firstCell(f, p, p.root, 12),
                   {static_cast<unsigned char>(p.root >> 24), static_cast<unsigned char>(p.root >> 16),
                    static_cast<unsigned char>(p.root >> 8), static_cast<unsigned char>(p.root)});
         }},
        {"a right-most child that is page 1", [&](auto& f, auto& p) { patch(f, pageStart(p, p.root) + 8, {0, 0, 0, 1}); }},
        {"a cell pointer past the page", [&](auto& f, auto& p) { patch(f, pageStart(p, p.firstLeaf) + 8, {0xFF, 0xF0}); }},
        {"more cells than the page holds", [&](auto& f, auto& p) { patch(f, pageStart(p, p.firstLeaf) + 3, {0x7F, 0xFF}); }},
        {"a varint that runs off the page",
         [&](auto& f, auto& p) {
             patch(f, pageStart(p, p.firstLeaf) + 8, {static_cast<unsigned char>((p.pageSize - 2) >> 8),
                                                      static_cast<unsigned char>(p.pageSize - 2)});
             patch(f, pageStart(p, p.firstLeaf) + p.pageSize - 2, {0xFF, 0xFF});
         }},
        {"a payload larger than the file",
         [&](auto& f, auto& p) { patch(f, firstCell(f, p, p.firstLeaf, 8), {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}); }},
        {"design names on a page of no known type", [&](auto& f, auto& p) { patch(f, pageStart(p, p.designNames), {0x07}); }},
        {"design names on a table page", [&](auto& f, auto& p) { patch(f, pageStart(p, p.designNames), {0x0D}); }},
        {"an overflow chain past the end of the file",
         [&](auto& f, auto& p) {
             // The one note of 30 KB spills to a chain; its first overflow page holds nothing else.
             std::ifstream in(f, std::ios::binary);
             std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
             std::uint64_t page = p.pageSize;
             while (page < bytes.size() && bytes.compare(page + 4, 1000, std::string(1000, 'z')) != 0) page += p.pageSize;
             ASSERT_LT(page, bytes.size());
             patch(f, page, {0x7F, 0xFF, 0xFF, 0xF0});
         }},
    };
    for (const Case& c : cases) {
        json fixture = mailFile(1500, 1500);
        fixture["documents"].push_back({{"items", {{"Form", "Memo"}, {"Body", std::string(30000, 'z')}}}});
        Server server(json{{"databases", {{"mail/a.nsf", fixture}}}});
        ASSERT_TRUE(server.created());
        const fs::path file = server.data() / "mail" / "a.nsf";
        const NotesPages pages = notesPages(file);
        ASSERT_EQ(pages.pageSize, 4096u) << c.name;
        ASSERT_NE(pages.firstLeaf, 0u) << c.name << ": the notes table has interior pages";
        c.damage(file, pages);
        expectSameReads(file, c.name);
    }
}

}  // namespace

namespace {

TEST(PageReader, VarintsOfEveryLengthAndCutOnes) {
    namespace btree = sim::store::btree;
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::size_t available;  // bytes before the end the reader is given
        bool ok;
        std::uint64_t value;
        std::size_t used;
    };
    const Case cases[] = {
        {{0x05, 0xFF}, 2, true, 5, 1},
        {{0x7F}, 1, true, 127, 1},
        {{0x81, 0x00}, 2, true, 128, 2},
        {{0x81, 0x00}, 1, false, 0, 0},
        {{0xFF, 0x7F, 0x00}, 3, true, 16383, 2},
        {{0x81, 0x80, 0x00}, 3, true, 16384, 3},
        {{0x81, 0x80, 0x00}, 2, false, 0, 0},
        {{0x8F, 0xFF, 0xFF, 0x7F}, 4, true, 0x1FFFFFF + 0, 4},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 9, true, ~std::uint64_t{0}, 9},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 8, false, 0, 0},
        {{}, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        const std::uint8_t* p = c.bytes.data();
        std::uint64_t v = 0;
        const bool ok = btree::varint(p, c.bytes.data() + c.available, v);
        EXPECT_EQ(ok, c.ok) << c.bytes.size() << " bytes, " << c.available << " available";
        if (ok && c.ok) {
            EXPECT_EQ(v, c.value);
            EXPECT_EQ(static_cast<std::size_t>(p - c.bytes.data()), c.used);
        }
    }
}

}  // namespace
