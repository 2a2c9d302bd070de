// End-to-end runs: a server folder made by `domsim create` from a fixture, the task run by
// `domsim load`, and quorvel.nsf read back with `domsim dump`.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing.h"

namespace quorvel_e2e {

using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

inline const std::string kServer = "CN=Mail01/O=Acme";
// Goes into the fixture as its clock, so the years and ages a test expects don't depend on the day
// it is run.
inline const std::string kClock = "2026-12-21T07:00:00Z";
inline const std::string kBanner = "Quorvel: --- Quorvel v2.0.1 an Ostramere Project ---";
inline const std::string kShutdown = "Quorvel: Shutdown";

using testing_support::domsim;

// The mail server defaults to the fixture's own server; pass another name for a person whose mail
// file is kept elsewhere.
inline json person(const std::string& name, const std::string& mailFile, const std::string& server = kServer) {
    return json{{"items",
                 {{"Form", "Person"}, {"Type", "Person"}, {"FullName", {name}}, {"MailServer", server},
                  {"MailFile", mailFile}, {"MailSystem", "1"}}}};
}

// A document of a mail file dated by its delivery time.
inline json mailDocument(const std::string& form, const std::string& when) {
    // One timestamp fills all three dates, so a document can't fall in different years depending
    // on which date is read.
    return json{{"created", when}, {"addedToFile", when},
                {"items", {{"Form", form}, {"DeliveredDate", {{"time", when}}}}}};
}

// A mail file of the stock mail template whose calendar profile names its owner.
inline json mailFile(const std::string& owner, const std::string& replicaId, const std::vector<json>& documents) {
    return json{{"title", owner},
                {"inheritsFrom", "StdR9Mail"},
                {"templateBuild", {{"name", "StdR9Mail"}, {"build", "9.0.1"}}},
                {"replicaId", replicaId},
                {"profiles", {{"CalendarProfile", {{"Owner", owner}}}}},
                {"documents", documents}};
}

// A fixture: names.nsf with the persons, quorvel.nsf with its documents, and the databases.
inline json serverFixture(const std::vector<json>& persons, const json& databases,
                          const std::vector<json>& quorvelDocuments = {}) {
    json dbs = databases;
    dbs["names.nsf"] = {{"design", "directory"}, {"documents", persons}};
    // A caller may pass its own quorvel.nsf entry, and its design is then kept.
    if (!dbs.contains("quorvel.nsf")) dbs["quorvel.nsf"] = {{"design", "quorvel"}};
    // Replaces documents already in that entry, even with an empty list, so they have to come
    // through quorvelDocuments.
    dbs["quorvel.nsf"]["documents"] = quorvelDocuments;
    return json{{"server", kServer}, {"timezone", "UTC"}, {"clock", kClock}, {"databases", dbs}};
}

// All state is on disk under work_: a second run() meets what the first one left, and each
// documents() call dumps the database afresh. That is why methods that change files can still be
// const.
class Server {
public:
    explicit Server(const json& fixture, const std::vector<std::string>& settings = {}) {
        testing_support::writeFile(work_.path() / "fixture.json", fixture.dump(2));
        auto made = domsim({"create", dir().string(), (work_.path() / "fixture.json").string()});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        // Must follow the create step, which makes the folder that holds notes.ini.
        addSettings(settings);
    }
    fs::path dir() const { return work_.path() / "server"; }

    void addSettings(const std::vector<std::string>& settings) const {
        // Appends without looking for the key, so a key already present gets a second line;
        // setSetting drops the earlier ones.
        std::ofstream ini(dir() / "notes.ini", std::ios::app);
        for (const auto& line : settings) ini << line << "\n";
    }
    // Replaces (or adds) one notes.ini setting.
    void setSetting(const std::string& key, const std::string& value) const {
        std::string text = testing_support::readFile(dir() / "notes.ini");
        std::string out;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            // The "=" is part of the match, so setting SimCrash leaves a longer key such as
            // SimCrashX alone. With "A=1\nB=2", setting A to 3 drops the first line, keeps the
            // second though it lacks a newline, and writes "B=2\nA=3\n". An empty value leaves
            // "A=" in the file.
            if (line.rfind(key + "=", 0) != 0) out += line + "\n";
            start = end + 1;
        }
        testing_support::writeFile(dir() / "notes.ini", out + key + "=" + value + "\n");
    }

    // The task's console lines; the run must end normally.
    std::vector<std::string> run(const std::vector<std::string>& switches = {}) const {
        std::vector<std::string> args{"load", dir().string(), "quorvel"};
        args.insert(args.end(), switches.begin(), switches.end());
        auto result = domsim(args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // Anything on stderr fails the test too, even when the exit code is 0.
        EXPECT_EQ(result.err, "");
        return result.lines();
    }

    std::vector<ordered_json> documents(const std::string& db = "quorvel.nsf") const {
        auto result = domsim({"dump", dir().string(), db});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::vector<ordered_json> docs;
        // EXPECT_EQ doesn't stop the test, so return before parsing output that may not be JSON.
        if (result.exitCode != 0) return docs;
        const ordered_json parsed = ordered_json::parse(result.out);
        for (const auto& d : parsed["documents"]) docs.push_back(d);
        return docs;
    }
    std::vector<ordered_json> documents(const std::string& form, const std::string& rep) const {
        std::vector<ordered_json> found;
        for (const auto& d : documents())
            if (d["items"].value("Form", "") == form && d["items"].value("RepID", "") == rep) found.push_back(d);
        return found;
    }
    // The statistics documents of one form and replica ID by InfoDate.
    std::map<double, ordered_json> years(const std::string& form, const std::string& rep) const {
        std::map<double, ordered_json> byYear;
        // emplace keeps the first document of a year: two for 2020 give one entry, so check for
        // duplicates with documents(). One without InfoDate is filed under -1.
        for (const auto& d : documents(form, rep)) byYear.emplace(d["items"].value("InfoDate", -1.0), d);
        return byYear;
    }

private:
    testing_support::TempDir work_;
};

// The lines that begin with prefix.
inline std::vector<std::string> linesWith(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) found.push_back(l);
    return found;
}

}  // namespace quorvel_e2e
