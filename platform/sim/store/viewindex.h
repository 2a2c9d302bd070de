// View designs and their index entries: which notes a view selects and under which keys.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formula/formula.h"
#include "plat/types.h"
#include "store/values.h"

namespace sim::store {

// Item names of a view design note.
constexpr const char* kViewTitleItem = "$TITLE";
constexpr const char* kViewSelectionItem = "$Formula";
constexpr const char* kViewKeyItem = "$KeyFormula";
constexpr const char* kViewCategorizedItem = "$Categorized";

// The items of a note as a formula sees them (the first item of a name counts).
class NoteItemSource : public formula::ItemSource {
public:
    explicit NoteItemSource(const values::ItemList& items) : items_(items.begin(), items.end()) {}
    explicit NoteItemSource(values::ItemList&&) = delete;  // would outlive the list
    explicit NoteItemSource(std::span<const values::ItemView> items) : items_(items) {}
    bool item(std::string_view name, formula::Value& out) const override;
    bool itemText(std::string_view name, std::string_view& out) const override;

private:
    std::span<const values::ItemView> items_;
};

struct ViewDesign {
    plat::NoteId noteId = 0;
    std::string name;
    std::string selectionText, keyText;
    bool categorized = false;
    std::optional<formula::Formula> selection, key;  // empty when the text does not compile
    std::string compileError;                         // why, when one does not
    std::vector<std::uint64_t> itemNames;             // hashes of the names of the items the
                                                      // formulas read (values::nameHash), when usable

    // Reads a view design from its note's items and compiles its formulas.
    static ViewDesign fromItems(plat::NoteId id, const values::ItemList& items);
    // The items a view design note holds.
    static std::vector<values::Item> toItems(const std::string& name, const std::string& selection,
                                             const std::string& key, bool categorized);
    bool usable() const { return selection && key; }

    // The keys under which the view lists a document: one per distinct value of the key
    // formula (letter case ignored); a document with no value but the empty text gets one
    // entry with the empty key; nothing when the view does not select it.
    std::vector<std::string> keysFor(const values::ItemList& items) const {
        return keysFor(std::span<const values::ItemView>(items.begin(), items.end()));
    }
    std::vector<std::string> keysFor(std::span<const values::ItemView> items) const;
    // Whether the keys of a document may depend on the item whose name has this hash.
    bool reads(std::uint64_t nameHash) const;
};

}  // namespace sim::store
