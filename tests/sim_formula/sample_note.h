// A note for formula tests: items by name, looked up without regard to letter case as the
// store does, recording every name exactly as the formula passed it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/formula.h"

namespace formula_test {

using sim::formula::Value;

// Lengths are compared first, so the loop can index both strings with one counter. Folding covers
// A to Z and nothing else: "$Users" equals "$USERS", while "[" and "{" stay different.
inline bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

class SampleNote : public sim::formula::ItemSource {
public:
    SampleNote() = default;
    SampleNote(std::initializer_list<std::pair<std::string, Value>> items) : items_(items) {}
    explicit SampleNote(std::vector<std::pair<std::string, Value>> items) : items_(std::move(items)) {}

    bool item(std::string_view name, Value& out) const override {
        // The name is recorded before the search, so names the note lacks are in the list too, in
        // the order asked and with repeats.
        asked_.emplace_back(name);
        for (const auto& [itemName, value] : items_) {
            if (sameNameIgnoringCase(itemName, name)) {
                // The first match wins when two items share a name; on a miss out is left as the
                // caller had it.
                out = value;
                return true;
            }
        }
        return false;
    }

    const std::vector<std::string>& asked() const { return asked_; }

private:
    std::vector<std::pair<std::string, Value>> items_;
    // Mutable because item() is const, so even a const note records what it was asked. A copied
    // note takes the recorded names along.
    mutable std::vector<std::string> asked_;
};

inline Value text(std::string s) { return Value::text(std::move(s)); }
inline Value texts(std::vector<std::string> list) { return Value::textList(std::move(list)); }
inline Value number(double n) { return Value::number(n); }
inline Value numbers(std::vector<double> list) { return Value::numberList(std::move(list)); }

}  // namespace formula_test
