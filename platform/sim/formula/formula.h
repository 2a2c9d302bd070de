// The formula engine of the emulated server: selection formulas for searches and views, and
// the key column formulas of views.
//
// Language: an optional SELECT, item names, text literals in quotation marks, numbers, the
// operators = != < > <= >= & | ! and parentheses, lists joined with ':', and the @functions
// the stock designs need. A missing item is the empty text. Comparisons against multi-value
// items are true when any pair of values matches (!= is true when no pair is equal); text
// comparison is exact. docs/designs.md describes the language in full.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plat/types.h"

namespace sim::formula {

// A formula value, or an item's values: a list of texts, numbers or times.
struct Value {
    enum class Kind { Text, Number, Time };
    Kind kind = Kind::Text;
    std::vector<std::string> texts;
    std::vector<double> numbers;
    std::vector<plat::Timestamp> times;

    static Value text(std::string s);
    static Value textList(std::vector<std::string> list);
    static Value number(double n);
    static Value numberList(std::vector<double> list);
    static Value time(plat::Timestamp t);
    static Value timeList(std::vector<plat::Timestamp> list);
    bool isTrue() const;  // a number other than 0, in any value (the result of a comparison)
    std::size_t size() const;
};

// Gives a formula the items of one note; false when the note has no such item.
class ItemSource {
public:
    virtual ~ItemSource() = default;
    virtual bool item(std::string_view name, Value& out) const = 0;
    // The value of the first item of that name when it is one text, as it lies in the source;
    // false for anything else (no such item, another type, a source that cannot say), which
    // item() then answers.
    virtual bool itemText(std::string_view, std::string_view&) const { return false; }
};

struct CompileError {
    plat::Status status = 0;  // plat::status::kFormulaSyntax or kFormulaFunction
    std::uint16_t line = 0, column = 0, offset = 0, length = 0;
    std::string message;
};

class Formula {
public:
    // Parses a formula; nullopt and the error for anything the engine does not understand.
    static std::optional<Formula> compile(std::string_view text, CompileError* error = nullptr);

    // For selection formulas: the value of the SELECT expression (or of the whole formula) is
    // true. A note for which evaluation fails is not selected.
    bool selects(const ItemSource& note) const;

    // The value of the formula, for key columns; an empty text list when evaluation fails.
    Value evaluate(const ItemSource& note) const;
    // The same into a value the caller keeps (its storage is reused): 0, or kFormulaEval when
    // evaluation fails (out is then an empty text list).
    plat::Status evaluateInto(const ItemSource& note, Value& out) const;

    const std::string& text() const { return text_; }
    // Appends the names of the items the formula reads (a name may come more than once): its
    // value for a note depends on those items alone.
    void itemNames(std::vector<std::string>& out) const;

    Formula(const Formula&);
    Formula& operator=(const Formula&);
    Formula(Formula&&) noexcept;
    Formula& operator=(Formula&&) noexcept;
    ~Formula();

    struct Node;

private:
    Formula() = default;
    std::string text_;
    std::shared_ptr<const Node> root_;
};

// The texts of a key column value, one per value: texts unchanged, numbers in their shortest
// decimal form ("3", "0.5", "1e+21"), times in the fixture form ("2019-05-01T10:00:00Z",
// "minimum", "*").
std::vector<std::string> keyTexts(const Value& value);
std::string numberText(double n);
std::string timeText(const plat::Timestamp& t);

}  // namespace sim::formula
