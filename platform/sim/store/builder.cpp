/*
 * Builds a database in a ".part" file inside one SQLite transaction and renames it to its final
 * name at the end. The constructor creates the schema and prepares four insert statements that add
 * reuses for every note. A view is stored through add as well, and its parsed design is kept in
 * memory so that later documents can be matched against it. The calls go in order: reserve,
 * addView, add, then finish, which writes the facts with the next free IDs and commits.
 */
#include "store/builder.h"

#include <stdexcept>

#include "store/dbfile.h"
#include "store/sqlite.h"
#include "store/viewindex.h"
#include "time/timecore.h"

namespace sim::store {

namespace fs = std::filesystem;
using values::Item;

namespace {
std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    // Only plain spaces go, tabs stay. A string of nothing but spaces comes out empty, which
    // addView drops.
    return std::string(s.substr(b, e - b));
}
}  // namespace

Builder::Builder(const fs::path& file, const Facts& facts) : file_(file), facts_(facts) {
    part_ = file_;
    part_ += ".part";
    std::error_code ec;
    if (fs::exists(file_, ec)) throw std::runtime_error(file_.string() + " exists already");
    fs::remove(part_, ec);
    try {
        conn_ = sql::Connection::open(part_, true);
        // The file is not visible under its name until finish, so the build needs no journal.
        conn_->exec("PRAGMA journal_mode=OFF");
        conn_->exec("PRAGMA synchronous=OFF");
        conn_->exec(schemaSql());
        // One transaction spans the whole build. With the journal off SQLite cannot roll it back,
        // so a failed build is discarded as a file.
        conn_->exec("BEGIN");
        insertNote_ = std::make_unique<sql::Statement>(conn_->prepare(
            "INSERT INTO notes(id, class, profile, origin, modified, added, items) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
        insertView_ = std::make_unique<sql::Statement>(
            conn_->prepare("INSERT OR IGNORE INTO view_entries(view, key, note) VALUES (?1, ?2, ?3)"));
        insertObject_ = std::make_unique<sql::Statement>(
            conn_->prepare("INSERT INTO objects(id, note, type, size) VALUES (?1, ?2, ?3, ?4)"));
        insertName_ = std::make_unique<sql::Statement>(
            conn_->prepare("INSERT OR REPLACE INTO design_names(class, name, note) VALUES (?1, ?2, ?3)"));
    } catch (const sql::SqlException& e) {
        // The destructor does not run when a constructor throws, so the partial file is removed
        // here, after everything that holds it open is gone.
        insertNote_.reset();
        insertView_.reset();
        insertObject_.reset();
        insertName_.reset();
        conn_.reset();
        fs::remove(part_, ec);
        throw std::runtime_error("cannot make " + file_.string() + ": " + e.what());
    }
}

Builder::~Builder() {
    insertNote_.reset();
    insertView_.reset();
    insertObject_.reset();
    insertName_.reset();
    conn_.reset();
    if (!finished_) {
        std::error_code ec;
        fs::remove(part_, ec);
    }
}

void Builder::reserve(const std::set<plat::NoteId>& ids) { reserved_.insert(ids.begin(), ids.end()); }

// IDs go up in steps of 4 from 0x20E. With 0x20E reserved, the answer is 0x212 and next_ becomes
// 0x216. Only reserved_ is consulted, so IDs that notes carry must be reserved before the first
// assignment.
plat::NoteId Builder::assign() {
    while (reserved_.count(next_)) next_ += 4;
    plat::NoteId id = next_;
    next_ += 4;
    return id;
}

plat::NoteId Builder::addView(const std::string& name, const std::string& selection, const std::string& key,
                              bool categorized) {
    // add indexes a document against the views known at that moment; a later view would lack the
    // earlier documents.
    if (documentsStarted_) throw std::logic_error("views must come before the documents");
    NewNote n;
    n.noteClass = plat::noteclass::kView;
    n.items = ViewDesign::toItems(name, selection, key, categorized);
    n.created = n.added = n.modified = timecore::now();
    // A view is found by its name and by each of its aliases ("Name | Alias").
    std::size_t pos = 0;
    // "Name | Alias" has its bar at 5: the first pass gives "Name", the second starts at 6 and
    // gives "Alias", then pos is 13, past the size of 12.
    while (pos <= name.size()) {
        std::size_t bar = name.find('|', pos);
        if (bar == std::string::npos) bar = name.size();
        std::string part = trim(std::string_view(name).substr(pos, bar - pos));
        if (!part.empty()) n.designNames.push_back(part);
        pos = bar + 1;
    }
    // Copied because add takes the note away, while the design also needs the ID that only add
    // answers.
    auto items = n.items;
    plat::NoteId id = add(std::move(n));
    views_.push_back(std::make_unique<ViewDesign>(ViewDesign::fromItems(id, items)));
    if (!views_.back()->usable())
        throw std::runtime_error("view " + name + ": " + views_.back()->compileError);
    return id;
}

plat::NoteId Builder::add(NewNote note) {
    if (note.id == 0) note.id = assign();
    // The icon note's special ID is left out, or it would push up the next ID that finish derives.
    highest_ = std::max(highest_, note.id == plat::kIconNoteId ? 0 : note.id);
    try {
        for (const auto& [type, size] : note.objects) {
            std::uint32_t objectId = nextObject_++;
            // SQLite refuses new bindings on a stepped statement until it is reset.
            insertObject_->reset();
            insertObject_->bind(1, std::int64_t{objectId})
                .bind(2, std::int64_t{note.id})
                .bind(3, std::int64_t{type})
                .bind(4, std::int64_t{size});
            insertObject_->step();
            Item it;
            it.name = values::kObjectItemName;
            it.type = plat::type::kObject;
            it.value = values::encodeObjectDescriptor(type, objectId);
            // Appended before the items are encoded below, so the stored note includes its object
            // descriptors.
            note.items.push_back(std::move(it));
        }
        const plat::OriginRecord origin = originRecord(facts_.replica, note.created, note.modified);
        std::vector<std::uint8_t> items = values::encodeItems(note.items);
        std::vector<std::uint8_t> modified = values::encodeTime(note.modified);
        std::vector<std::uint8_t> added = values::encodeTime(note.added);
        sql::Statement& s = *insertNote_;
        s.reset();
        s.bind(1, std::int64_t{note.id}).bind(2, std::int64_t{note.noteClass});
        if (note.profile.empty())
            s.bindNull(3);
        else
            s.bind(3, std::string_view(note.profile));
        s.bindBlob(4, origin.bytes, sizeof origin.bytes)
            .bindBlob(5, modified.data(), 8)
            .bindBlob(6, added.data(), 8)
            .bindBlob(7, items.data(), items.size());
        s.step();
        for (const auto& name : note.designNames) {
            insertName_->reset();
            insertName_->bind(1, std::int64_t{note.noteClass}).bind(2, std::string_view(name)).bind(3, std::int64_t{note.id});
            insertName_->step();
        }
        // Profile notes may have the document class too; they get no view entries and do not close
        // the door to further views.
        if (note.noteClass == plat::noteclass::kDocument && note.profile.empty()) {
            documentsStarted_ = true;
            for (const auto& v : views_)
                for (const auto& key : v->keysFor(note.items)) {
                    insertView_->reset();
                    insertView_->bind(1, std::int64_t{v->noteId}).bind(2, std::string_view(key)).bind(3, std::int64_t{note.id});
                    insertView_->step();
                }
        }
    } catch (const sql::SqlException& e) {
        throw std::runtime_error("cannot write " + file_.string() + ": " + e.what());
    }
    return note.id;
}

void Builder::finish() {
    // Rounds up to the next 4n + 2: a highest ID of 768 gives 772, then 774; 774 itself would
    // stay.
    plat::NoteId next = std::max(next_, highest_ + 4);
    // Note IDs the server assigns are 4n + 2.
    next = (next - 2 + 3) / 4 * 4 + 2;
    try {
        writeFacts(*conn_, facts_, next, nextObject_);
        insertNote_.reset();
        insertView_.reset();
        insertObject_.reset();
        insertName_.reset();
        // The commit comes first because SQLite cannot switch to WAL inside a transaction. The
        // connection closes before the rename, since the WAL file is named after the path that was
        // opened.
        conn_->exec("COMMIT");
        conn_->exec("PRAGMA journal_mode=WAL");
        conn_.reset();
    } catch (const sql::SqlException& e) {
        throw std::runtime_error("cannot write " + file_.string() + ": " + e.what());
    }
    std::error_code ec;
    fs::rename(part_, file_, ec);
    if (ec) throw std::runtime_error("cannot make " + file_.string() + ": " + ec.message());
    // Set last, so that after any earlier failure the destructor still removes the partial file.
    finished_ = true;
}

}  // namespace sim::store
