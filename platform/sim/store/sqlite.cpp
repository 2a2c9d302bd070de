/*
 * Turns SQLite's C handles and result codes into owning objects and exceptions. A Connection is
 * opened, read-write or as an unchanging file, and prepares Statements, which are bound, stepped
 * and read column by column, then reset before they are bound again. Failures in opening,
 * preparing, binding, stepping and exec are thrown as SqlException. A Transaction begins in its
 * constructor and rolls back in its destructor unless commit went through.
 */
#include "store/sqlite.h"
#include "store/logwrites.h"

#include <cctype>

namespace sim::store::sql {

namespace {
// Set before SQLite first starts (any later call is refused): no process-wide count of every
// allocation under a lock, which opening and closing a connection makes some thousand of.
const int kNoMemoryStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

[[noreturn]] void fail(sqlite3* db, int rc) {
    throw SqlException(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}
}  // namespace

bool SqlException::damaged() const {
    // Connections report extended codes, whose low byte is the primary one: 267 & 0xFF is 11,
    // SQLITE_CORRUPT.
    int primary = error_.code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_FORMAT ||
           primary == SQLITE_SCHEMA;
}

Statement::Statement(sqlite3* db, std::string_view text) : db_(db) {
    // Only the first statement of the text is compiled, as the tail is not asked for.
    int rc = sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) fail(db, rc);
}

Statement::Statement(Statement&& o) noexcept : stmt_(o.stmt_), db_(o.db_) { o.stmt_ = nullptr; }

Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        if (stmt_) sqlite3_finalize(stmt_);
        stmt_ = o.stmt_;
        db_ = o.db_;
        o.stmt_ = nullptr;
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::int64_t value) {
    int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) fail(db_, rc);
    return *this;
}

Statement& Statement::bind(int index, double value) {
    int rc = sqlite3_bind_double(stmt_, index, value);
    if (rc != SQLITE_OK) fail(db_, rc);
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) fail(db_, rc);
    return *this;
}

Statement& Statement::bindBlob(int index, const void* data, std::size_t size) {
    // A null pointer would bind SQL NULL; the address of a static byte with size 0 binds an empty
    // blob instead.
    static const char empty = 0;
    int rc = sqlite3_bind_blob(stmt_, index, size ? data : &empty, static_cast<int>(size), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) fail(db_, rc);
    return *this;
}

Statement& Statement::bindBlobBorrowed(int index, const void* data, std::size_t size) {
    static const char empty = 0;
    int rc = sqlite3_bind_blob(stmt_, index, size ? data : &empty, static_cast<int>(size), SQLITE_STATIC);
    if (rc != SQLITE_OK) fail(db_, rc);
    return *this;
}

void Statement::clearBindings() { sqlite3_clear_bindings(stmt_); }

Statement& Statement::bindNull(int index) {
    int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) fail(db_, rc);
    return *this;
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Without this the statement would stay in its failed run and refuse new bindings.
    sqlite3_reset(stmt_);
    fail(db_, rc);
}

void Statement::reset() { sqlite3_reset(stmt_); }

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::text(int column) const { return std::string(textView(column)); }

std::string_view Statement::textView(int column) const {
    // The text call comes first because it may convert the value to UTF-8, and the byte count must
    // be that of the converted text. NULL gives an empty view, as empty text does; isNull tells
    // the two apart.
    const unsigned char* p = sqlite3_column_text(stmt_, column);
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string_view();
}

std::vector<std::uint8_t> Statement::blob(int column) const {
    const std::uint8_t* p = blobData(column);
    return p ? std::vector<std::uint8_t>(p, p + blobSize(column)) : std::vector<std::uint8_t>();
}

// Null for a zero-length blob as well as for NULL, so blob() answers an empty vector for both.
const std::uint8_t* Statement::blobData(int column) const {
    return static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
}

int Statement::blobSize(int column) const { return sqlite3_column_bytes(stmt_, column); }
bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
int Statement::columnType(int column) const { return sqlite3_column_type(stmt_, column); }

namespace {
std::unique_ptr<sqlite3, int (*)(sqlite3*)> openWith(const char* name, int flags, const char* vfs = nullptr) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(name, &db, flags, vfs);
    // Owned before rc is looked at, since a failed open usually still leaves a handle to close.
    // The exception copies the message before that close.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> owned(db, sqlite3_close_v2);
    if (rc != SQLITE_OK) throw SqlException(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_extended_result_codes(db, 1);
    return owned;
}

// A file name as a URI path: everything but unreserved characters and '/' percent-encoded.
std::string uriPath(const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size() + 8);
    // unsigned char keeps bytes above 0x7F valid for isalnum and for the hex index. A space, 0x20,
    // becomes "%20", and a '?' in a name can't start the URI's parameters.
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}
}  // namespace

std::unique_ptr<Connection> Connection::open(const std::filesystem::path& file, bool create) {
    // NOMUTEX leaves the connection without SQLite's own lock, so two threads must not use it at
    // the same time.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    auto db = openWith(file.c_str(), flags, gatheringVfs());
    // Another process (domsim dump beside a running task) may hold the write lock briefly.
    sqlite3_busy_timeout(db.get(), 5000);
    return std::unique_ptr<Connection>(new Connection(db.release()));
}

std::unique_ptr<Connection> Connection::openUnchanging(const std::filesystem::path& file) {
    std::string uri = "file:" + uriPath(std::filesystem::absolute(file).string()) + "?immutable=1";
    auto db = openWith(uri.c_str(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI);
    return std::unique_ptr<Connection>(new Connection(db.release()));
}

// close_v2 puts off the real close while statements are still unfinalized, so a Statement may be
// destroyed after its Connection.
Connection::~Connection() { sqlite3_close_v2(db_); }

void Connection::exec(std::string_view sql) {
    std::string text(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string m = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw SqlException(rc, m);
    }
}

std::int64_t Connection::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

// BEGIN IMMEDIATE asks for the write lock now; plain BEGIN leaves that to the first write.
Transaction::Transaction(Connection& c, bool immediate) : c_(c) { c_.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN"); }

Transaction::~Transaction() {
    if (open_) {
        try {
            // An exception leaving a destructor ends the program, and SQLite may already have
            // rolled back by itself, in which case ROLLBACK fails.
            c_.exec("ROLLBACK");
        } catch (const SqlException&) {
        }
    }
}

void Transaction::commit() {
    c_.exec("COMMIT");
    // Cleared only after COMMIT went through, so a failed one is still rolled back by the
    // destructor.
    open_ = false;
}

}  // namespace sim::store::sql
