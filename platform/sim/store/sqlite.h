// A thin owner of SQLite connections and statements for the database files of the store.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::store::sql {

// An SQLite failure: the result code and SQLite's text for it.
struct Error {
    int code = SQLITE_OK;
    std::string text;
};

class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, std::string_view text);  // throws SqlException
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view text);
    Statement& bindBlob(int index, const void* data, std::size_t size);
    // Without a copy: the bytes must stay until clearBindings (or the next bind of the index).
    Statement& bindBlobBorrowed(int index, const void* data, std::size_t size);
    void clearBindings();
    Statement& bindNull(int index);

    // True while a row is there; false at the end. Throws SqlException on failure.
    bool step();
    void reset();  // ready to run again; bindings stay
    bool prepared() const { return stmt_ != nullptr; }

    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    // The text as SQLite holds it: valid until the next step, reset or column call.
    std::string_view textView(int column) const;
    std::vector<std::uint8_t> blob(int column) const;
    const std::uint8_t* blobData(int column) const;
    int blobSize(int column) const;
    bool isNull(int column) const;
    int columnType(int column) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
};

class SqlException : public std::exception {
public:
    SqlException(int code, std::string text) : error_{code, std::move(text)} {}
    const char* what() const noexcept override { return error_.text.c_str(); }
    int code() const { return error_.code; }
    // A fault of the file itself (not an SQLite file, truncated, malformed) rather than of the
    // moment (busy, disk full).
    bool damaged() const;

private:
    Error error_;
};

class Connection {
public:
    // Opens an existing file (create = false) or makes a new one. Throws SqlException.
    static std::unique_ptr<Connection> open(const std::filesystem::path& file, bool create);
    // Opens a file for reading as it stands, taking no locks and making no -wal or -shm file:
    // only for a file that no connection has open, and the caller checks afterwards that it
    // did not change meanwhile. Throws SqlException.
    static std::unique_ptr<Connection> openUnchanging(const std::filesystem::path& file);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void exec(std::string_view sql);  // throws SqlException
    Statement prepare(std::string_view sql) { return Statement(db_, sql); }
    std::int64_t lastInsertRowId() const;
    sqlite3* raw() const { return db_; }

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

// Runs a statement or a whole transaction and rolls back when an exception leaves it.
class Transaction {
public:
    Transaction(Connection& c, bool immediate);
    ~Transaction();
    void commit();

private:
    Connection& c_;
    bool open_ = true;
};

}  // namespace sim::store::sql
