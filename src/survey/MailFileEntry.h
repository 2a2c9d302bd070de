// One database to survey, and the work queue of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What made an entry. The number is stored in the Quorvel database (mfType), so the values
// are fixed.
enum class MailFileKind : std::int32_t { Person = 0, MailInDatabase = 1, Archive = 2, Orphan = 3 };

struct MailFileEntry {
    MailFileKind kind = MailFileKind::Person;
    std::string fullName;  // the owner: first value of the directory document's FullName
    std::string mailFile;  // path as the directory's MailFile gives it, or as the scan found it
    std::string replicaId;  // set when the database is surveyed; empty otherwise
};

// Appended in order; nothing is removed or reordered.
using WorkQueue = std::vector<MailFileEntry>;
