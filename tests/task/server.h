// A server folder with a started runtime for the system's own code, console echo off.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "task/console.h"
#include "testing.h"

class TestServer {
public:
    explicit TestServer(const std::string& extraIni = "", const std::string& serverName = "CN=Mail01/O=Acme") {
        // An empty name leaves the ServerName line out altogether, which tests use to provoke a
        // missing name.
        std::string ini = serverName.empty() ? "" : "ServerName=" + serverName + "\n";
        testing_support::writeFile(dir_.path() / "notes.ini", ini + "Timezone=UTC\n" + extraIni);
        sim::setConsoleEcho(false);
        // The console is shared by the whole process, so lines of earlier tests have to go before
        // the runtime starts.
        sim::clearConsole();
        session_.emplace(dir_.path());
    }
    ~TestServer() {
        // The runtime stops first, while echo is still off and its folder still exists.
        session_.reset();
        sim::setConsoleEcho(true);
    }
    const std::filesystem::path& path() const { return dir_.path(); }
    const std::vector<std::string>& lines() const { return sim::consoleLines(); }

private:
    testing_support::TempDir dir_;
    std::optional<testing_support::RuntimeSession> session_;
};
