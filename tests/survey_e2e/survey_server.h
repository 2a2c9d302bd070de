// End-to-end runs of the task: a server folder from a fixture, `domsim load` on it, and the
// console lines and the dumped quorvel.nsf afterwards. Plus the few fixture pieces these tests
// are made of.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing.h"

namespace survey_e2e {

using nlohmann::json;

inline const std::string kServer = "CN=Mail01/O=Acme";
inline const std::string kOtherServer = "CN=Mail02/O=Acme";
inline const std::string kBanner = "Quorvel: --- Quorvel v2.0.1 an Ostramere Project ---";

// A server with a directory, quorvel.nsf and the given further databases (which may replace
// either of the two; null leaves one out).
json serverFixture(const json& databases, const std::vector<json>& directoryDocuments = {});

// A person document with a Notes mail file (MailSystem "1") on a server.
json person(const std::string& fullName, const std::string& mailFile, const std::string& server = kServer,
            const std::string& mailSystem = "1");
json mailInDatabase(const std::string& fullName, const std::string& mailFile, const std::string& server = kServer);

// A mail database with a template build name, replica ID, calendar owner (none when empty) and
// documents.
json mailFile(const std::string& replicaId, const std::string& owner, const std::vector<json>& documents = {},
              const std::string& templateBuildName = "StdR9Mail");
json archiveFile(const std::string& replicaId, const std::string& owner, const std::vector<json>& documents = {});

// count memos delivered at an ISO time.
std::vector<json> memos(int count, const std::string& delivered = "2025-03-01T10:00:00Z");

// A summary document of quorvel.nsf as an earlier run left it.
json summaryDocument(const std::string& replicaId, const std::string& mfType, const std::string& path,
                     const json& extraItems = json::object(), const std::string& server = kServer);

class SurveyServer {
public:
    // settings are extra notes.ini lines (SimStopAfterYields=2, SimFault=...).
    explicit SurveyServer(const json& fixture, const std::vector<std::string>& settings = {});

    const std::filesystem::path& dir() const { return dir_; }

    // domsim load DIR quorvel SWITCH...; fails the test when the exit code is not 0.
    std::vector<std::string> load(const std::vector<std::string>& switches = {}) const;

    // The documents of quorvel.nsf (their items), all or of one form.
    std::vector<json> documents(const std::string& form = "") const;
    // The items of the summary document of a replica ID; nothing when there is none, and a
    // failed test when there are several.
    std::optional<json> summary(const std::string& replicaId) const;
    // InfoDate of the statistics documents of a form and replica ID, in note order.
    std::vector<int> statisticYears(const std::string& form, const std::string& replicaId) const;

    // The status text of the task's line in the task status list ("" when there is none).
    std::string statusText() const;

private:
    testing_support::TempDir temp_;
    std::filesystem::path dir_;
};

// Lines equal to line.
int countOf(const std::vector<std::string>& lines, const std::string& line);
// Lines that begin with prefix, in order.
std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines, const std::string& prefix);
// True when every line of wanted occurs in lines in this order (others may stand between).
bool inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted);

}  // namespace survey_e2e
