// A small server made from a fixture for the store's tests, with the runtime started on it.
#pragma once

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "fixture/fixture.h"
#include "plat/platform.h"
#include "store/facts.h"
#include "testing.h"

namespace store_test {

// Makes the server folder from the fixture and starts the runtime on it; the session's end
// fails the test when a handle or a memory block is left behind.
class Server {
public:
    explicit Server(nlohmann::json fixture, const std::string& extraIni = "") {
        if (!fixture.contains("server")) fixture["server"] = "CN=Mail01/O=Acme";
        std::string message;
        created_ = fixture::createServer(dir_.path(), fixture, fixture::defaultTemplatesDir(), message);
        EXPECT_TRUE(created_) << message;
        if (!extraIni.empty()) {
            std::string ini = testing_support::readFile(dir_.path() / "notes.ini");
            testing_support::writeFile(dir_.path() / "notes.ini", ini + extraIni);
        }
        session_ = std::make_unique<testing_support::RuntimeSession>(dir_.path());
    }
    const std::filesystem::path& dir() const { return dir_.path(); }
    std::filesystem::path data() const { return dir_.path() / "data"; }
    bool created() const { return created_; }

private:
    testing_support::TempDir dir_;
    bool created_ = false;
    std::unique_ptr<testing_support::RuntimeSession> session_;
};

// Opens a database and closes it at the end of the scope.
class Db {
public:
    explicit Db(const char* path) { status = plat::dbOpen(path, &handle); }
    ~Db() {
        if (handle) plat::dbClose(handle);
    }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    plat::DbHandle handle = 0;
    plat::Status status = 0;
};

class Note {
public:
    Note(plat::DbHandle db, plat::NoteId id) { status = plat::noteOpen(db, id, plat::kOpenSummaryAndObjects, &handle); }
    explicit Note(plat::NoteHandle h) : handle(h) {}
    ~Note() {
        if (handle) plat::noteClose(handle);
    }
    Note(const Note&) = delete;
    Note& operator=(const Note&) = delete;
    plat::NoteHandle handle = 0;
    plat::Status status = 0;
};

// Runs SQL on a database file through a connection of its own, as another process would.
inline void execute(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

// What SQLite's integrity check answers for the file, through a connection of its own.
inline std::string integrityCheck(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    std::string answer = "cannot open";
    if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
        sqlite3_stmt* check = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK &&
            sqlite3_step(check) == SQLITE_ROW && sqlite3_column_text(check, 0))
            answer = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
        else
            answer = sqlite3_errmsg(db);
        sqlite3_finalize(check);
    }
    sqlite3_close(db);
    return answer;
}

// Waits until the file's state proves later changes (a hang guard of a minute: the time comes for certain): until then an unchanged
// file is read as if it might be changing.
inline void waitSettled(const std::filesystem::path& file) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!sim::store::FileState::of(file).settled() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(sim::store::FileState::of(file).settled()) << file;
}

inline std::string errorTextOf(plat::Status s) {
    char buffer[256];
    plat::errorText(nullptr, s, buffer, sizeof buffer);
    return buffer;
}

// The note IDs of every note a search reports.
inline std::vector<plat::NoteId> searchIds(plat::DbHandle db, plat::MemHandle formula, std::uint16_t mask,
                                           plat::Status* status = nullptr) {
    std::vector<plat::NoteId> ids;
    plat::Status s = plat::dbSearch(
        db, formula, nullptr, 0, mask, nullptr,
        [](void* context, const std::uint8_t* match, const std::uint8_t*, std::uint32_t) -> plat::Status {
            plat::NoteId id = static_cast<plat::NoteId>(match[16] | (match[17] << 8) | (match[18] << 16) |
                                                        (static_cast<plat::NoteId>(match[19]) << 24));
            static_cast<std::vector<plat::NoteId>*>(context)->push_back(id);
            return 0;
        },
        &ids, nullptr);
    if (status) *status = s;
    return ids;
}

// One file of a directory listing: its summary items by name.
struct Listed {
    std::string text(const std::string& name) const {
        auto it = items.find(name);
        if (it == items.end() || it->second.size() < 2 || it->second[0] != 0x00 || it->second[1] != 0x05) return "<none>";
        return std::string(it->second.begin() + 2, it->second.end());
    }
    double number(const std::string& name) const {
        auto it = items.find(name);
        if (it == items.end() || it->second.size() != 10 || it->second[1] != 0x03) return -1;
        double d;
        std::memcpy(&d, it->second.data() + 2, 8);
        return d;
    }
    std::map<std::string, std::vector<std::uint8_t>> items;
};

// The directory listing of a folder by path, each file with its summary items.
inline std::map<std::string, Listed> listing(const char* folder, std::uint16_t mask, plat::Status* status = nullptr) {
    std::map<std::string, Listed> out;
    Db dir(folder);
    EXPECT_EQ(dir.status, 0);
    plat::Status s = plat::dbSearch(
        dir.handle, 0, nullptr, plat::kSearchSummary | plat::kSearchFileType, mask, nullptr,
        [](void* context, const std::uint8_t* match, const std::uint8_t* summary, std::uint32_t) -> plat::Status {
            EXPECT_EQ(match[16] | match[17] | match[18] | match[19], 0);
            std::uint16_t count = static_cast<std::uint16_t>(summary[2] | (summary[3] << 8));
            Listed l;
            std::size_t at = 4 + 4u * count;
            for (std::uint16_t i = 0; i < count; ++i) {
                std::size_t n = summary[4 + 4 * i] | (summary[5 + 4 * i] << 8);
                std::size_t v = summary[6 + 4 * i] | (summary[7 + 4 * i] << 8);
                l.items[std::string(reinterpret_cast<const char*>(summary + at), n)].assign(summary + at + n,
                                                                                           summary + at + n + v);
                at += n + v;
            }
            (*static_cast<std::map<std::string, Listed>*>(context))[l.text("$Path")] = l;
            return 0;
        },
        &out, nullptr);
    if (status) *status = s;
    return out;
}

}  // namespace store_test
