// Everything a run needs to know before it starts: the server's names, the switches typed
// after the task name, the old-document threshold, the form and system database tables and
// the two timestamps that date the run. A plain value; every mail file record copies it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plat/types.h"

struct FormCategory {
    std::vector<std::string> forms;
    std::int32_t category = 0;  // 0 mail, 1 calendar
};

class Configuration {
public:
    static constexpr std::int32_t kDefaultOldDocumentMonths = 18;

    // Reads the arguments after the task's name, the server's names and the switches, then
    // dates the run. Raises NotesException when the server's names cannot be read.
    void initialize(int argc, char* argv[]);
    void setFullServerName();
    void setServerName();
    void parseOptions();
    // True when the switch is one of the arguments; value receives the argument after it
    // (empty when the switch is the last).
    bool findOption(const std::string& option, std::string& value) const;
    // Whole-path comparison without regard to case; backslashes count as forward slashes.
    bool isSystemDatabase(const std::string& path) const;

    bool isDocumentProcessingDisabled() const { return documentProcessingDisabled; }
    std::int32_t getOldDocumentMonths() const { return oldDocumentMonths; }
    bool isArchiveDocumentScan() const { return archiveDocumentScan; }
    bool isOrphanDocumentScan() const { return orphanDocumentScan; }

    std::string fullServerName;
    std::string serverName;
    std::int32_t debug = 0;
    std::vector<std::string> arguments;
    std::vector<std::string> systemDatabases;
    bool documentProcessingDisabled = false;
    bool databaseProcessingDisabled = false;
    bool archiveScan = false;
    bool archiveDocumentScan = false;
    bool orphanScan = false;
    bool orphanDocumentScan = false;
    bool addAccessInformation = false;
    std::int32_t oldDocumentMonths = kDefaultOldDocumentMonths;
    std::vector<FormCategory> formCategories;
    plat::Timestamp startTime{};
    plat::Timestamp oldDocumentCutoff{};
};
