// A server with a Quorvel database for tests of the writers, records filled by hand, and the
// Quorvel database read back through the store's dump.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture/dump.h"
#include "fixture_server.h"
#include "output/QuorvelDatabase.h"
#include "stats/QuorvelInfo.h"
#include "task/Configuration.h"
#include "task/TaskGlobals.h"
#include "task/console.h"

namespace quorvel_test {

using nlohmann::json;
using nlohmann::ordered_json;

inline const std::string kServer = "CN=Mail01/O=Acme";
inline const std::string kClock = "2026-12-21T07:00:00Z";

// A fixture of one server whose quorvel.nsf holds the given documents. database may add or
// override keys of the Quorvel database's entry (its views, its template build).
inline json quorvelFixture(const std::vector<json>& documents, const json& database = json::object()) {
    json entry = {{"design", "quorvel"}, {"documents", documents}};
    for (auto it = database.begin(); it != database.end(); ++it) entry[it.key()] = it.value();
    return json{{"server", kServer}, {"timezone", "UTC"}, {"clock", kClock},
                {"databases", {{"quorvel.nsf", entry}}}};
}

// A Quorvel database of the right template build that has only the named views of the stock
// design (same selections and keys), for tests of a view that is missing.
inline json quorvelWithViews(const std::vector<json>& documents, const std::vector<std::string>& names) {
    static const std::vector<std::vector<std::string>> stock = {
        {"$AllMain", "SELECT Form = \"Main\"", "RepID"},
        {"$AllMainNonOrphan", "SELECT Form = \"Main\" & mfType = \"0\" : \"1\" : \"2\"", "RepID"},
        {"$AllMainMailByServer", "SELECT Form = \"Main\" & mfType = \"0\" : \"1\"", "mfServer"},
        {"$AllMainArchiveByServer", "SELECT Form = \"Main\" & mfType = \"2\"", "mfServer"},
        {"$AllMainOrphanByServer", "SELECT Form = \"Main\" & mfType = \"3\"", "mfServer"},
        {"$AllMailStats", "SELECT Form = \"mailStats\"", "RepID"},
        {"$AllCalStats", "SELECT Form = \"calStats\"", "RepID"}};
    json views = json::array();
    for (const auto& view : stock)
        if (std::find(names.begin(), names.end(), view[0]) != names.end())
            views.push_back({{"name", view[0]}, {"selection", view[1]}, {"key", view[2]}});
    json fixture = quorvelFixture(documents);
    json& entry = fixture["databases"]["quorvel.nsf"];
    entry.erase("design");
    entry["templateBuild"] = {{"name", "Quorvel"}, {"build", "2.0.1"}};
    entry["views"] = views;
    return fixture;
}

inline json summaryDoc(const std::string& noteId, const std::string& rep, const std::string& type,
                       const std::string& server = kServer) {
    return json{{"noteId", noteId},
                {"items", {{"Form", "Main"}, {"RepID", rep}, {"mfType", type}, {"mfServer", server}}}};
}

inline json statsDoc(const std::string& noteId, const std::string& form, const std::string& rep,
                     std::optional<double> year, const std::string& server = "") {
    json items = {{"Form", form}, {"RepID", rep}, {"itmTotal", 99}};
    if (year) items["InfoDate"] = *year;
    if (!server.empty()) items["mfServer"] = server;
    return json{{"noteId", noteId}, {"items", items}};
}

// Console lines collected in this process; echo off so that test output stays short.
class Console {
public:
    Console() {
        sim::setConsoleEcho(false);
        sim::clearConsole();
    }
    ~Console() { sim::setConsoleEcho(true); }
    std::vector<std::string> lines() const { return sim::consoleLines(); }
};

// The server, its console, and the process-wide stop flag back to false for every test.
struct QuorvelServer {
    explicit QuorvelServer(const json& fixture, const std::vector<std::string>& settings = {})
        : server(fixture, settings) {
        stopRequested = false;
        sim::clearConsole();
    }
    ~QuorvelServer() { stopRequested = false; }

    Console console;
    testing_support::FixtureServer server;

    std::vector<ordered_json> documents() const {
        fixture::DumpOptions options;
        ordered_json out;
        std::string message;
        EXPECT_TRUE(fixture::dumpDatabase("quorvel.nsf", options, out, message)) << message;
        std::vector<ordered_json> docs;
        for (const auto& d : out["documents"]) docs.push_back(d);
        return docs;
    }
    // The documents of one form and replica ID, in dump order.
    std::vector<ordered_json> documents(const std::string& form, const std::string& rep) const {
        std::vector<ordered_json> found;
        for (const auto& d : documents()) {
            const auto& items = d["items"];
            if (items.value("Form", "") == form && items.value("RepID", "") == rep) found.push_back(d);
        }
        return found;
    }
    std::vector<std::string> noteIds() const {
        std::vector<std::string> ids;
        for (const auto& d : documents()) ids.push_back(d["noteId"].get<std::string>());
        return ids;
    }
};

inline std::vector<std::string> itemNames(const ordered_json& doc) {
    std::vector<std::string> names;
    for (auto it = doc["items"].begin(); it != doc["items"].end(); ++it) names.push_back(it.key());
    return names;
}

// A run's configuration with the switches of one test.
inline Configuration runConfiguration(bool documentsOff = false, bool archiveDocs = false, bool orphanDocs = false,
                                      int oldMonths = 6) {
    Configuration c;
    c.fullServerName = kServer;
    c.serverName = "Mail01/Acme";
    c.documentProcessingDisabled = documentsOff;
    c.archiveDocumentScan = archiveDocs;
    c.orphanDocumentScan = orphanDocs;
    c.oldDocumentMonths = oldMonths;
    c.startTime = testing_support::timestampOf(kClock);
    return c;
}

// A record as the gathering would leave it, every field with its own value.
inline QuorvelInfo sampleInfo(const std::string& rep, const Configuration& configuration) {
    QuorvelInfo info;
    info.config = configuration;
    info.RepID = rep;
    info.mfServer = configuration.fullServerName;
    info.documentsAccounted = !configuration.isDocumentProcessingDisabled();  // a mail file's record
    info.mfTitle = "John Doe";
    info.mfOwner = "CN=John Doe/O=Acme";
    info.mfPath = "mail/jdoe.nsf";
    info.mfTemplateName = "StdR9Mail";
    info.mfOwnerCheck = "0";
    info.mfArchCheck = "0";
    info.mfReplication = "1";
    info.mfType = "0";
    info.mfFTIndex = "1";
    info.FTSize = 2;
    info.OooState = "1";
    info.OooSub = "Away";
    info.OooBody = "Back soon";
    info.OooLeave = testing_support::timestampOf("2026-12-24T00:00:00Z");
    info.OooReturn = testing_support::timestampOf("2027-01-04T00:00:00Z");
    info.InetIgnore = "1";
    info.AltSubject = "Away (external)";
    info.AltBody = "Back in January";
    info.AltAddText = "Urgent: call";
    info.AltTo = {"CN=Jane Roe/O=Acme"};
    info.IgnoreList = {"a@example.com", "b@example.com"};
    info.IgnoreSubjectList = {};
    info.mfSize = 512;
    info.mfQuota = 1000;
    info.mfWarning = 900;
    info.mfIconFlags = "7Z";
    info.mfDocCount = 5;
    info.mfPhysicalSize = 480;
    info.mfCurrentUsage = 78.125;
    info.mfFreeSpace = 1.5;
    info.mfDAOSSize = 32;
    info.mfDAOSCount = 3;
    info.DAOSState = "1";
    info.SoftDeleteExpire = 48;
    info.TransLogState = "1";
    info.docsArchived = 7;
    info.docsReduced = 8;
    info.docsDeleted = 9;
    info.archLastRun = testing_support::timestampOf("2026-11-30T22:00:00Z");
    info.arcLocation = "Server";
    info.aProfileName = {"Default"};
    info.aProfileLocation = {"archive/a_jdoe.nsf"};
    info.aProfileState = {"1"};
    info.Orphan = "0";
    info.TotItem = 4;
    info.TotOldSize = 11;
    info.oldCount = 2;
    info.TotalAtt = 21;
    info.mfEncryptedTotal = 1;
    info.excludedCount = 1;
    return info;
}

inline YearStats yearStats(std::int32_t year, double documents) {
    YearStats s;
    s.year = year;
    s.itmTotal = documents;
    s.AttTotal = 10 * documents;
    s.noteTotalSize = 3 * documents;
    s.encryptTotal = documents > 1 ? 1 : 0;
    s.attCount[0] = documents;
    s.attSize[0] = 10 * documents;
    s.attCount[10] = 1;
    s.attSize[10] = 20480;
    return s;
}

}  // namespace quorvel_test
