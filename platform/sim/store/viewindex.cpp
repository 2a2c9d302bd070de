/*
 * Turns a view design note into two compiled formulas and computes the keys under which the view
 * lists a document. fromItems reads and compiles the texts and records hashes of the item names
 * they use. keysFor then wraps a document's items in a NoteItemSource, runs the selection formula
 * and, only for a selected document, evaluates the key formula and reduces its texts to distinct
 * keys. The formulas fetch item values through that source while they run.
 */
#include "store/viewindex.h"

#include <algorithm>

namespace sim::store {

using values::ItemList;
using values::ItemView;

// The first item with a matching name decides: each case returns, so a later item of that name is
// not tried even when the first fails to decode or has a type without a case.
bool NoteItemSource::item(std::string_view name, formula::Value& out) const {
    for (const ItemView& it : items_) {
        if (!values::sameName(it.name, name)) continue;
        // The cases below append to the lists in out, so old content must go first. A false after
        // this point leaves out emptied; a name without a match leaves it untouched.
        out = formula::Value{};
        switch (it.type) {
            case plat::type::kText:
            case plat::type::kRfc822Text:
            case plat::type::kRichText:
                out.kind = formula::Value::Kind::Text;
                out.texts.emplace_back(it.value.begin(), it.value.end());
                return true;
            case plat::type::kTextList: {
                auto list = values::decodeTextList(it.value);
                if (!list) return false;
                out.kind = formula::Value::Kind::Text;
                out.texts = std::move(*list);
                return true;
            }
            case plat::type::kNumber:
                if (auto n = values::decodeNumber(it.value)) {
                    out.kind = formula::Value::Kind::Number;
                    out.numbers.push_back(*n);
                    return true;
                }
                return false;
            case plat::type::kNumberList:
                if (auto list = values::decodeNumberList(it.value)) {
                    out.kind = formula::Value::Kind::Number;
                    out.numbers = std::move(*list);
                    return true;
                }
                return false;
            case plat::type::kTime:
                if (auto t = values::decodeTime(it.value)) {
                    out.kind = formula::Value::Kind::Time;
                    out.times.push_back(*t);
                    return true;
                }
                return false;
            case plat::type::kTimeList:
                if (auto list = values::decodeTimeList(it.value, false)) {
                    out.kind = formula::Value::Kind::Time;
                    out.times = std::move(*list);
                    return true;
                }
                return false;
            default:
                return false;
        }
    }
    return false;
}

bool NoteItemSource::itemText(std::string_view name, std::string_view& out) const {
    for (const ItemView& it : items_) {
        if (!values::sameName(it.name, name)) continue;
        // The types item() answers with one text of the value's bytes.
        if (it.type != plat::type::kText && it.type != plat::type::kRfc822Text && it.type != plat::type::kRichText)
            return false;
        // A view of the item's own bytes, not a copy, so it is valid only while those bytes are.
        out = std::string_view(reinterpret_cast<const char*>(it.value.data()), it.value.size());
        return true;
    }
    return false;
}

namespace {
// Passes over same-named items of other types and goes on looking, unlike NoteItemSource::item,
// which stops at the first name match.
std::string textItem(const ItemList& items, const char* name) {
    for (const ItemView& it : items)
        if (values::sameName(it.name, name) && it.type == plat::type::kText)
            return std::string(it.value.begin(), it.value.end());
    return {};
}
}  // namespace

ViewDesign ViewDesign::fromItems(plat::NoteId id, const ItemList& items) {
    ViewDesign v;
    v.noteId = id;
    v.name = textItem(items, kViewTitleItem);
    v.selectionText = textItem(items, kViewSelectionItem);
    v.keyText = textItem(items, kViewKeyItem);
    v.categorized = textItem(items, kViewCategorizedItem) == "1";
    formula::CompileError error;
    v.selection = formula::Formula::compile(v.selectionText, &error);
    if (!v.selection) v.compileError = "selection: " + error.message;
    v.key = formula::Formula::compile(v.keyText, &error);
    // When both formulas fail, the selection's message is the one kept.
    if (!v.key && v.compileError.empty()) v.compileError = "key: " + error.message;
    // An unusable design keeps itemNames empty, so reads() answers false for it, just as keysFor
    // gives it no keys.
    if (v.usable()) {
        std::vector<std::string> names;
        v.selection->itemNames(names);
        v.key->itemNames(names);
        for (const std::string& name : names) v.itemNames.push_back(values::nameHash(name));
    }
    return v;
}

bool ViewDesign::reads(std::uint64_t nameHash) const {
    return std::find(itemNames.begin(), itemNames.end(), nameHash) != itemNames.end();
}

// The flag is stored as text because fromItems takes exactly "1" as true and anything else as
// false.
std::vector<values::Item> ViewDesign::toItems(const std::string& name, const std::string& selection, const std::string& key,
                                      bool categorized) {
    std::vector<values::Item> items = {values::textItem(kViewTitleItem, name), values::textItem(kViewSelectionItem, selection),
                               values::textItem(kViewKeyItem, key), values::textItem(kViewCategorizedItem, categorized ? "1" : "0")};
    return items;
}

std::vector<std::string> ViewDesign::keysFor(std::span<const ItemView> items) const {
    std::vector<std::string> keys;
    if (!usable()) return keys;
    NoteItemSource source(items);
    if (!selection->selects(source)) return keys;
    // Texts "Red", "", "red", "Blue" become the keys "Red", "Blue": the first spelling wins and
    // the order stays.
    std::vector<std::string> texts = formula::keyTexts(key->evaluate(source));
    bool sawEmpty = false;
    for (auto& t : texts) {
        if (t.empty()) {
            sawEmpty = true;
            continue;
        }
        bool duplicate = false;
        for (const auto& k : keys)
            if (values::sameName(k, t)) duplicate = true;
        if (!duplicate) keys.push_back(std::move(t));
    }
    // Texts holding only "" give one empty key; no texts at all give no key.
    if (keys.empty() && sawEmpty) keys.emplace_back();
    return keys;
}

}  // namespace sim::store
