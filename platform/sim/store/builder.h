// Makes a new database file in one go: facts, design notes, documents, profiles, objects and
// the view indexes. Used by the fixture reader and the generator; the file appears under its
// name only once it is complete.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "plat/codes.h"
#include "plat/types.h"
#include "store/facts.h"
#include "store/values.h"

namespace sim::store {

namespace sql {
class Connection;
class Statement;
}
struct ViewDesign;

struct NewNote {
    plat::NoteId id = 0;  // 0: the builder assigns one
    std::uint16_t noteClass = plat::noteclass::kDocument;
    plat::Timestamp created{}, added{}, modified{};
    std::vector<values::Item> items;
    // Stored objects (object type, size in bytes); each gets an object item at the end.
    std::vector<std::pair<std::uint16_t, std::uint32_t>> objects;
    std::string profile;                   // profile name (and "\n" user) of a profile note
    std::vector<std::string> designNames;  // names under which the design note is found
};

class Builder {
public:
    // Starts the file; throws std::runtime_error when it cannot be made.
    Builder(const std::filesystem::path& file, const Facts& facts);
    ~Builder();  // without finish the partial file is removed
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    // IDs that notes given later carry themselves; assigned IDs avoid them.
    void reserve(const std::set<plat::NoteId>& ids);
    // Views come before the documents they index. Answers the view's note ID.
    plat::NoteId addView(const std::string& name, const std::string& selection, const std::string& key,
                         bool categorized);
    plat::NoteId add(NewNote note);
    void finish();

private:
    plat::NoteId assign();

    std::filesystem::path file_, part_;
    Facts facts_;
    std::unique_ptr<sql::Connection> conn_;
    std::vector<std::unique_ptr<ViewDesign>> views_;
    std::unique_ptr<sql::Statement> insertNote_, insertView_, insertObject_, insertName_;
    std::set<plat::NoteId> reserved_;
    plat::NoteId next_ = 0x20E;
    plat::NoteId highest_ = 0;
    std::uint32_t nextObject_ = 1;
    bool documentsStarted_ = false;
    bool finished_ = false;
};

}  // namespace sim::store
