// Built-in name tables: what the task knows in advance about a mail server.
#pragma once

#include <string>
#include <vector>

// Views of the server directory that list mail files; the position is the MailFileKind of the
// entries found through the view (0 Person, 1 MailInDatabase).
extern const std::vector<std::string> mailViewNames;

// Forms of mail documents (category 0) and of calendar documents (category 1).
extern const std::vector<std::string> mailForms;
extern const std::vector<std::string> calendarForms;

// Databases of the server itself, relative to the data directory with forward slashes; the
// data folder scan never opens them.
extern const std::vector<std::string> systemDatabaseNames;
