// A small server made from a fixture for the store's tests, with the runtime started on it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture/fixture.h"
#include "plat/platform.h"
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

}  // namespace store_test
