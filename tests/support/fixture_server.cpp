/*
 * Builds a server folder inside a temporary directory from a JSON fixture, appends extra settings
 * and then starts the emulated runtime on it. Members are destroyed in reverse order, so the
 * runtime stops before its folder is removed. The free helpers pass error texts and times through
 * the platform, so tests compare with its own values.
 */
#include "fixture_server.h"

#include <fstream>
#include <stdexcept>

#include "fixture/fixture.h"
#include "plat/env.h"
#include "plat/time.h"

namespace testing_support {

FixtureServer::FixtureServer(const std::string& fixtureJson, const std::vector<std::string>& settings)
    : FixtureServer(nlohmann::json::parse(fixtureJson), settings) {}

FixtureServer::FixtureServer(const nlohmann::json& fixture, const std::vector<std::string>& settings)
    : dir_(temp_.path() / "server") {
    std::string message;
    if (!fixture::createServer(dir_, fixture, fixture::defaultTemplatesDir(), message))
        throw std::runtime_error("fixture refused: " + message);
    if (!settings.empty()) {
        std::ofstream ini(dir_ / "notes.ini", std::ios::app);
        for (const auto& line : settings) ini << line << "\n";
    }
    session_ = std::make_unique<RuntimeSession>(dir_);
}

FixtureServer::~FixtureServer() = default;

std::string platformText(std::uint16_t status) {
    char buffer[256] = {0};
    plat::errorText(nullptr, plat::errorCode(status), buffer, sizeof buffer);
    return buffer;
}

plat::Timestamp timestampOf(const std::string& iso) {
    // The parser takes a pointer to a writable cursor, so it works on a copy of iso.
    std::string text = iso;
    char* cursor = text.data();
    plat::Timestamp value{};
    if (plat::textToTime(nullptr, nullptr, &cursor, static_cast<std::uint16_t>(text.size()), &value) != 0)
        throw std::runtime_error("not a time: " + iso);
    return value;
}

bool sameTime(const plat::Timestamp& a, const plat::Timestamp& b) {
    return a.words[0] == b.words[0] && a.words[1] == b.words[1];
}

}  // namespace testing_support
