/*
 * Describes a simulated server as JSON, has it written to a temporary folder, and drives the
 * domsim program on that folder as a separate process. The constructor builds the folder, load
 * runs the task on it, and documents dumps quorvel.nsf, which summary and statisticYears then
 * filter by replica ID. The folder on disk is the shared state, so a query shows what the runs
 * before it left there, and each query makes a new dump.
 */
#include "survey_server.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "fixture/fixture.h"

namespace survey_e2e {

namespace {

std::string domsim() { return testing_support::binPath("domsim").string(); }

}  // namespace

json serverFixture(const json& databases, const std::vector<json>& directoryDocuments) {
    json all = {{"names.nsf", {{"design", "directory"}, {"documents", directoryDocuments}}},
                {"quorvel.nsf", {{"design", "quorvel"}}}};
    // A given entry replaces a default one whole, without merging: passing names.nsf also drops
    // directoryDocuments. A null removes the default, and for an unknown name it changes nothing.
    for (auto it = databases.begin(); it != databases.end(); ++it) {
        if (it.value().is_null())
            all.erase(it.key());
        else
            all[it.key()] = it.value();
    }
    return json{{"server", kServer}, {"timezone", "UTC"}, {"clock", "2026-12-21T07:00:00Z"}, {"databases", all}};
}

json person(const std::string& fullName, const std::string& mailFile, const std::string& server,
            const std::string& mailSystem) {
    // FullName is a list of one name here, while mailInDatabase writes it as a plain string.
    return json{{"items",
                 {{"Form", "Person"}, {"Type", "Person"}, {"FullName", json::array({fullName})},
                  {"MailServer", server}, {"MailFile", mailFile}, {"MailSystem", mailSystem}}}};
}

json mailInDatabase(const std::string& fullName, const std::string& mailFile, const std::string& server) {
    return json{{"items", {{"Form", "Database"}, {"FullName", fullName}, {"MailServer", server}, {"MailFile", mailFile}}}};
}

json mailFile(const std::string& replicaId, const std::string& owner, const std::vector<json>& documents,
              const std::string& templateBuildName) {
    json db = {{"title", owner.empty() ? "Mail" : owner},
               {"inheritsFrom", "StdR9Mail"},
               {"templateBuild", {{"name", templateBuildName}, {"build", "9.0.1"}}},
               {"replicaId", replicaId},
               {"documents", documents}};
    // Without an owner there is no profiles key at all, not an empty one.
    if (!owner.empty()) db["profiles"] = {{"CalendarProfile", {{"Owner", owner}}}};
    return db;
}

json archiveFile(const std::string& replicaId, const std::string& owner, const std::vector<json>& documents) {
    json db = mailFile(replicaId, owner, documents);
    // Works with or without an owner: indexing creates profiles when mailFile left it out, and
    // otherwise adds to the calendar profile already there.
    db["profiles"]["archive database profile"] = {{"ArchiveDatabase", "1"}};
    return db;
}

std::vector<json> memos(int count, const std::string& delivered) {
    std::vector<json> docs;
    // A count of zero or less gives an empty list.
    for (int i = 0; i < count; ++i)
        docs.push_back({{"created", delivered}, {"items", {{"Form", "Memo"}, {"DeliveredDate", {{"time", delivered}}}}}});
    return docs;
}

json summaryDocument(const std::string& replicaId, const std::string& mfType, const std::string& path,
                     const json& extraItems, const std::string& server) {
    json items = {{"Form", "Main"}, {"RepID", replicaId}, {"mfType", mfType}, {"mfServer", server}, {"mfPath", path}};
    // Extra items are written last, so one named mfPath replaces the path argument.
    for (auto it = extraItems.begin(); it != extraItems.end(); ++it) items[it.key()] = it.value();
    return json{{"items", items}};
}

// dir_ is built from temp_, so temp_ has to stay declared before it. A refused fixture throws,
// which keeps a test from running on a half-made folder.
SurveyServer::SurveyServer(const json& fixture, const std::vector<std::string>& settings)
    : dir_(temp_.path() / "server") {
    std::string message;
    if (!fixture::createServer(dir_, fixture, fixture::defaultTemplatesDir(), message))
        throw std::runtime_error("fixture refused: " + message);
    // Append mode keeps the lines notes.ini already has.
    std::ofstream ini(dir_ / "notes.ini", std::ios::app);
    for (const auto& line : settings) ini << line << "\n";
}

std::vector<std::string> SurveyServer::load(const std::vector<std::string>& switches) const {
    std::vector<std::string> argv{domsim(), "load", dir_.string(), "quorvel"};
    argv.insert(argv.end(), switches.begin(), switches.end());
    auto run = testing_support::runCommand(argv);
    // EXPECT records the failure and goes on, because ASSERT cannot be used in a function that
    // returns a value.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.lines();
}

std::vector<json> SurveyServer::documents(const std::string& form) const {
    auto run = testing_support::runCommand({domsim(), "dump", dir_.string(), "quorvel.nsf"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<json> docs;
    // Leaves before the parse, which would throw on output that is not JSON.
    if (run.exitCode != 0) return docs;
    const json dump = json::parse(run.out);
    for (const auto& d : dump["documents"])
        if (form.empty() || d["items"].value("Form", "") == form) docs.push_back(d["items"]);
    return docs;
}

std::optional<json> SurveyServer::summary(const std::string& replicaId) const {
    std::optional<json> found;
    for (const auto& items : documents("Main")) {
        if (items.value("RepID", "") != replicaId) continue;
        // With several matches the test fails and the last one is returned.
        EXPECT_FALSE(found) << "two summary documents of " << replicaId;
        found = items;
    }
    return found;
}

std::vector<int> SurveyServer::statisticYears(const std::string& form, const std::string& replicaId) const {
    std::vector<int> years;
    for (const auto& items : documents(form))
        if (items.value("RepID", "") == replicaId) years.push_back(items.value("InfoDate", 0));
    return years;
}

std::string SurveyServer::statusText() const {
    auto run = testing_support::runCommand({domsim(), "show", dir_.string(), "tasks"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The prefix is the name and two spaces, 9 characters, hence substr(9). The first such line
    // wins.
    for (const auto& line : run.lines())
        if (line.rfind("Quorvel  ", 0) == 0) return line.substr(9);
    return "";
}

int countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

bool inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    auto at = lines.begin();
    for (const auto& w : wanted) {
        at = std::find(at, lines.end(), w);
        if (at == lines.end()) return false;
        // Moving past the match makes a repeated entry need its own line: in a, b, a the wanted a,
        // a is found, but b, b is not.
        ++at;
    }
    return true;
}

}  // namespace survey_e2e
