// The item type table: the data type words the system knows and the names it gives them.
// The names are the system's own vocabulary; callers compare them as exact strings.
#pragma once

#include <cstdint>
#include <string>

// "RICH_TEXT", "NUMBER", "NUMBER_LIST", "DATE_TIME", "DATE_TIME_LIST", "TEXT", "TEXT_LIST",
// "RFC822_TEXT"; "UNKNOWN" for any other code (the object code 3 included).
std::string itemTypeName(std::uint16_t dataType);
