// A mail server with one or more mail files, the run's configuration as the task makes it,
// and a record gathered from a database of it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixture_server.h"
#include "notes/NotesDatabase.h"
#include "notes/NotesFileNavigator.h"
#include "plat/codes.h"
#include "plat/time.h"
#include "stats/QuorvelInfo.h"
#include "survey/MailFileEntry.h"
#include "task/Configuration.h"
#include "task/NameTables.h"
#include "task/console.h"

namespace stats_test {

using nlohmann::json;

inline json mailServer(const json& databases, const std::string& zone = "UTC") {
    return {{"server", "CN=Mail01/O=Acme"},
            {"timezone", zone},
            {"clock", "2026-12-21T07:00:00Z"},
            {"databases", databases}};
}

// The configuration of a run started with these switches, with the built-in form table.
inline Configuration runConfiguration(std::vector<std::string> switches = {}) {
    std::vector<std::string> args = {"quorvel"};
    args.insert(args.end(), switches.begin(), switches.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    Configuration c;
    c.initialize(static_cast<int>(argv.size()), argv.data());
    c.formCategories = {FormCategory{mailForms, 0}, FormCategory{calendarForms, 1}};
    c.systemDatabases = systemDatabaseNames;
    return c;
}

inline plat::Timestamp noTime() {
    plat::Timestamp t{};
    plat::timeConstant(plat::kTimeConstantMinimum, &t);
    return t;
}

// Console lines are collected without echo while the test runs.
class QuietConsole : public ::testing::Test {
protected:
    void SetUp() override {
        sim::setConsoleEcho(false);
        sim::clearConsole();
    }
    void TearDown() override { sim::setConsoleEcho(true); }
    static std::vector<std::string> lines() { return sim::consoleLines(); }
};

// One database of the server, opened, with its listing entry, gathered into a record.
struct Gathered {
    NotesDatabase database;
    MailFileEntry entry;
    QuorvelInfo info;

    Gathered(const std::string& path, MailFileEntry queueEntry, const Configuration& configuration)
        : entry(std::move(queueEntry)) {
        gather(path, configuration);
    }

    void gather(const std::string& path, const Configuration& configuration) {
        database.open("", path);
        NotesFileNavigator navigator;
        navigator.open("", "");
        const SummaryMap summary = navigator.getSummary(path);
        navigator.close();
        entry.mailFile = path;
        info.setMailFileInfo(database, entry, configuration, summary);
    }

    // Every document of the database, in note ID order, through addDocInfo.
    void accountAll() {
        for (plat::NoteId id : database.base->getAllDocuments()) {
            NotesDocument document = database.getDocumentByNoteID(id);
            info.addDocInfo(document);
        }
    }

    void account(plat::NoteId id) {
        NotesDocument document = database.getDocumentByNoteID(id);
        info.addDocInfo(document);
    }
};

inline MailFileEntry personEntry(const std::string& owner) {
    return MailFileEntry{MailFileKind::Person, owner, "", ""};
}

}  // namespace stats_test
