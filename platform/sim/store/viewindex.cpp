#include "store/viewindex.h"


namespace sim::store {

using values::ItemList;
using values::ItemView;

bool NoteItemSource::item(std::string_view name, formula::Value& out) const {
    for (const ItemView& it : items_) {
        if (!values::sameName(it.name, name)) continue;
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
        out = std::string_view(reinterpret_cast<const char*>(it.value.data()), it.value.size());
        return true;
    }
    return false;
}

bool viewRecordItems(const std::uint8_t* data, std::size_t size, std::vector<ItemView>& out) {
    out.clear();
    if (size < 2) return false;
    const std::size_t count = values::get16(data);
    std::size_t at = 2;
    // Per item: name length (16), flags (16), type (16), value length (32), name, value.
    while (out.size() < count && size - at >= 10) {
        const std::size_t nameLength = values::get16(data + at);
        const std::size_t valueLength = values::get32(data + at + 6);
        const std::size_t room = size - at - 10;
        if (room < nameLength || room - nameLength < valueLength) break;
        const std::uint8_t* name = data + at + 10;
        out.push_back({std::string_view(reinterpret_cast<const char*>(name), nameLength), values::get16(data + at + 2),
                       values::get16(data + at + 4), std::span<const std::uint8_t>(name + nameLength, valueLength)});
        at += 10 + nameLength + valueLength;
    }
    if (out.size() != count || at != size) {
        out.clear();
        return false;
    }
    return true;
}

namespace {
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
    if (!v.key && v.compileError.empty()) v.compileError = "key: " + error.message;
    return v;
}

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
    if (keys.empty() && sawEmpty) keys.emplace_back();
    return keys;
}

}  // namespace sim::store
