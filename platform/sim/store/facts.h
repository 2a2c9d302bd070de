// Database-level facts that a database file holds beside its notes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "plat/types.h"

namespace sim::store {

// The DAOS figures that the directory listing reports for a file.
struct DaosFigures {
    double storedBytes = 0;
    double objectCount = 0;
    std::variant<double, std::string> state = 0.0;  // a number or a text, as given
};

struct Facts {
    char info[plat::kDbInfoSize] = {};  // parts separated by '\n', NUL-terminated
    std::uint32_t options = 0;
    plat::ReplicaRecord replica{};
    plat::QuotaRecord quota{};
    std::uint32_t allocatedBytes = 0;
    std::uint32_t freeBytes = 0;
    std::uint32_t ftIndexBytes = 0;
    bool logged = false;
    std::optional<DaosFigures> daos;
    plat::Status openStatus = 0;

    std::string infoPart(int part) const;
};

// Builds an information buffer from its parts; false when they do not fit its 127 bytes.
bool composeInfo(const std::string& title, const std::string& inheritsFrom, char (&info)[plat::kDbInfoSize]);
// One part of an information buffer (parts are separated by '\n').
std::string infoPart(const char* info, std::size_t size, int part);

}  // namespace sim::store
