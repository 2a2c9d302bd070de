// A server folder made from an inline JSON fixture (the format of domsim create), with the
// emulated runtime started on it for the object's lifetime. As with RuntimeSession, the test
// fails when handles or memory are left open at the end: destroy every access-layer object
// before the FixtureServer (declare the server first).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plat/types.h"
#include "testing.h"

namespace testing_support {

class FixtureServer {
public:
    // settings are extra notes.ini lines, such as "SimReadBufferBytes=16", written before the
    // runtime starts. A fixture the fixture reader refuses throws std::runtime_error with its
    // message, which fails the test that made it.
    explicit FixtureServer(const nlohmann::json& fixture, const std::vector<std::string>& settings = {});
    explicit FixtureServer(const std::string& fixtureJson, const std::vector<std::string>& settings = {});
    explicit FixtureServer(const char* fixtureJson, const std::vector<std::string>& settings = {})
        : FixtureServer(std::string(fixtureJson), settings) {}
    ~FixtureServer();
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path dataDir() const { return dir_ / "data"; }

private:
    TempDir temp_;
    std::filesystem::path dir_;
    std::unique_ptr<RuntimeSession> session_;
};

// The platform's text for a status (flag bits ignored), as a NotesException should carry it.
std::string platformText(std::uint16_t status);

// A timestamp from an ISO 8601 text, through the platform's own parser.
plat::Timestamp timestampOf(const std::string& iso);

bool sameTime(const plat::Timestamp& a, const plat::Timestamp& b);

}  // namespace testing_support
