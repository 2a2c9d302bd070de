// The lists of a night part as the platform stores them: TEXT_LIST and NUMBER_LIST items, written
// outside the summary and decoded with every count and length checked against the value.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "plat/types.h"
#include "report/History.h"

namespace report::items {

// Every item a part writes stays under this size, which any server takes.
constexpr std::size_t kMaxListBytes = 60000;
constexpr std::size_t kNumberLists = 9;

struct Lists {
    std::vector<std::string> repIds, paths, owners, kinds;
    std::array<std::vector<double>, kNumberLists> numbers;  // in the order of kNumberNames
    std::size_t repIdBytes = 0, pathBytes = 0, ownerBytes = 0;

    // True when one more mailbox with these texts keeps every list under kMaxListBytes.
    bool fits(const std::string& repId, const std::string& path, const std::string& owner) const;
    void add(const std::string& repId, const std::string& path, const std::string& owner, const std::string& kind,
             const std::array<double, kNumberLists>& values);
};

// One NUMBER_LIST item, appended outside the summary; read back with its count and length
// checked (empty when missing, of another type or malformed; a number that is none as -1).
void writeNumbers(plat::NoteHandle note, const char* name, const std::vector<double>& numbers);
std::vector<double> readNumbers(plat::NoteHandle note, const char* name);

// Appends the lists to a new note. Throws NotesException when the platform refuses an item.
void writeLists(plat::NoteHandle note, const Lists& lists);
// Hands each mailbox of a part's lists to take, in list order. A list that is missing, of
// another type, malformed or of another length than RepID gives -1 (numbers) or "" (texts).
void readLists(plat::NoteHandle note, const std::function<void(const NightMailbox&)>& take);

}  // namespace report::items
