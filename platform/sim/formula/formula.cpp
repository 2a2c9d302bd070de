/*
 * Compiles formulas into a tree of nodes and evaluates them against the items of a note, giving a
 * list of texts, numbers or times. selects and evaluateInto walk the tree with a fresh Evaluator,
 * which reads items through the ItemSource. Its steps return a pointer to a constant in the tree,
 * to a shared value or to the caller's out, and copy only when they must change the value. A
 * failure sets a flag that is tested after each operand; it ends as "not selected" in selects and
 * as kFormulaEval in evaluateInto.
 */
#include "formula/formula.h"

#include <algorithm>
#include <charconv>

#include "formula/node.h"
#include "names.h"
#include "plat/codes.h"
#include "time/timecore.h"

namespace sim::formula {

// ---- Value ----

Value Value::text(std::string s) {
    Value v;
    v.texts.push_back(std::move(s));
    return v;
}

Value Value::textList(std::vector<std::string> list) {
    Value v;
    v.texts = std::move(list);
    return v;
}

Value Value::number(double n) { return numberList({n}); }

Value Value::numberList(std::vector<double> list) {
    // Just the list that belongs to kind is filled; concat joins all three lists and relies on the
    // other two being empty.
    Value v;
    v.kind = Kind::Number;
    v.numbers = std::move(list);
    return v;
}

Value Value::time(plat::Timestamp t) { return timeList({t}); }

Value Value::timeList(std::vector<plat::Timestamp> list) {
    Value v;
    v.kind = Kind::Time;
    v.times = std::move(list);
    return v;
}

bool Value::isTrue() const {
    // Texts and times are never true, nor is a number list without a value other than 0: {0, 3} is
    // true, {0} and {} are not.
    return kind == Kind::Number && std::any_of(numbers.begin(), numbers.end(), [](double n) { return n != 0; });
}

std::size_t Value::size() const {
    switch (kind) {
        case Kind::Text: return texts.size();
        case Kind::Number: return numbers.size();
        case Kind::Time: return times.size();
    }
    return 0;
}

// ---- texts of values ----

std::string numberText(double n) {
    char buffer[32];
    // Gives the shortest text that reads back as the same double, whatever the locale: 3.0 becomes
    // "3" and 0.1 "0.1". No terminating zero is written, so result.ptr marks the end.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    return std::string(buffer, result.ptr);
}

std::string timeText(const plat::Timestamp& t) { return timecore::formatFixtureTime(t); }

std::vector<std::string> keyTexts(const Value& value) {
    std::vector<std::string> out;
    switch (value.kind) {
        case Value::Kind::Text: out = value.texts; break;
        case Value::Kind::Number:
            for (double n : value.numbers) out.push_back(numberText(n));
            break;
        case Value::Kind::Time:
            for (const auto& t : value.times) out.push_back(timeText(t));
            break;
    }
    return out;
}

// ---- evaluation ----

namespace {

using Node = Formula::Node;

const Value& emptyText() {
    static const Value empty = Value::text("");
    return empty;
}

// The 1 or 0 of a test, shared: a selection evaluated for every document saved makes no number
// list of its own for each of its tests.
const Value* truthValue(bool holds) {
    static const Value yes = Value::number(1), no = Value::number(0);
    return holds ? &yes : &no;
}

// An item without values compares like a missing one: as the empty text.
const Value& comparable(const Value& v) { return v.size() == 0 ? emptyText() : v; }

// Clearing keeps the vectors' memory, so a Value used for note after note need not allocate again.
void resetTo(Value& v, Value::Kind kind) {
    v.kind = kind;
    v.texts.clear();
    v.numbers.clear();
    v.times.clear();
}

void setNumber(Value& v, double n) {
    resetTo(v, Value::Kind::Number);
    v.numbers.push_back(n);
}

bool orderHolds(CompareOp op, int order) {
    switch (op) {
        case CompareOp::Equal: return order == 0;
        case CompareOp::NotEqual: return order != 0;
        case CompareOp::Less: return order < 0;
        case CompareOp::Greater: return order > 0;
        case CompareOp::LessEqual: return order <= 0;
        case CompareOp::GreaterEqual: return order >= 0;
    }
    return false;
}

template <typename T, typename Order>
bool anyPair(const std::vector<T>& a, const std::vector<T>& b, CompareOp op, Order order) {
    // One matching pair is enough, so lists can satisfy opposite tests: {1, 5} is both less and
    // greater than {3}. With an empty list no pair holds, which is why compare passes both sides
    // through comparable.
    for (const T& x : a)
        for (const T& y : b)
            if (orderHolds(op, order(x, y))) return true;
    return false;
}

void asciiCase(std::string& s, bool upper) {
    for (char& c : s) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

// Leading and trailing spaces go, runs of spaces inside become one.
std::string trimmed(std::string_view s) {
    std::string out;
    for (char c : s) {
        // Drops a space at the start or after another space, so at most one is left at the end for
        // the pop_back below: "  a  b " gives "a b " and then "a b".
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// "CN=Admin/O=Org" gives "Admin", and so does "Admin/Org", whose first part has no '='. A first
// part with another key, as in "O=Org", gives an empty text.
std::string commonName(std::string_view name) {
    std::string_view first = name.substr(0, name.find('/'));
    std::size_t eq = first.find('=');
    if (eq == std::string_view::npos) return std::string(first);
    std::string_view key = first.substr(0, eq);
    bool isCn = key.size() == 2 && (key[0] == 'C' || key[0] == 'c') && (key[1] == 'N' || key[1] == 'n');
    return isCn ? std::string(first.substr(eq + 1)) : std::string();
}

// Serves one evaluation: failed_ is never cleared, so each run needs a new object. It keeps a
// reference to the source, which must outlive it.
class Evaluator {
public:
    explicit Evaluator(const ItemSource& source) : source_(source) {}

    bool failed() const { return failed_; }

    // The value of n: the node's own constant, a shared empty text, or out.
    const Value* eval(const Node& n, Value& out) {
        // out is working space and may hold leftovers; the result is what the returned pointer
        // shows, and when that is out it lasts only until out is used again. A caller must test
        // failed_ before it uses the value.
        switch (n.kind) {
            case NodeKind::Literal: return &n.constant;
            case NodeKind::Item: return item(n.name, out);
            case NodeKind::Not: {
                const Value* v = eval(n.operands[0], out);
                if (failed_) return fail();
                return truthValue(!v->isTrue());
            }
            case NodeKind::Negate: {
                const Value* v = eval(n.operands[0], out);
                if (failed_ || v->kind != Value::Kind::Number || v->size() == 0) return fail();
                // The result may be the constant inside the tree; negating that in place would
                // flip its sign for the next evaluation.
                if (v != &out) out = *v;
                for (double& d : out.numbers) d = -d;
                return &out;
            }
            case NodeKind::Concat: return concat(n, out);
            case NodeKind::Compare: return compare(n);
            case NodeKind::And:
            case NodeKind::Or: {
                bool isAnd = n.kind == NodeKind::And;
                const Value* left = eval(n.operands[0], out);
                if (failed_) return fail();
                bool truth = left->isTrue();
                // And needs its right side only when the left is true, Or only when it is false. A
                // right side that is skipped cannot make the formula fail.
                if (truth == isAnd) {
                    const Value* right = eval(n.operands[1], out);
                    if (failed_) return fail();
                    truth = right->isTrue();
                }
                return truthValue(truth);
            }
            case NodeKind::Call: return call(n, out);
            case NodeKind::Program: {
                const Value* result = &emptyText();
                Value discarded;
                for (std::size_t i = 0; i < n.operands.size(); ++i) {
                    // Statements other than the result write to discarded, so one that comes later
                    // cannot overwrite out. They are still evaluated, and a failure in any of them
                    // fails the program.
                    const Value* v = eval(n.operands[i], i == n.resultStatement ? out : discarded);
                    if (failed_) return fail();
                    if (i == n.resultStatement) result = v;
                }
                return result;
            }
        }
        return fail();
    }

private:
    const Value* fail() {
        failed_ = true;
        return &emptyText();
    }

    const Value* item(const std::string& name, Value& out) {
        resetTo(out, Value::Kind::Text);
        // A missing item reads as one empty text, not as an empty list.
        if (!source_.item(name, out)) return &emptyText();
        return &out;
    }

    const Value* concat(const Node& n, Value& out) {
        const Value* left = eval(n.operands[0], out);
        if (failed_) return fail();
        Value rightStorage;
        const Value* right = eval(n.operands[1], rightStorage);
        if (failed_) return fail();
        // Kinds may differ only when one side has no values. A missing item counts as one text, so
        // joining it to a number fails.
        if (left->size() != 0 && right->size() != 0 && left->kind != right->kind) return fail();
        if (left != &out) out = *left;
        if (out.size() == 0) out.kind = right->kind;
        out.texts.insert(out.texts.end(), right->texts.begin(), right->texts.end());
        out.numbers.insert(out.numbers.end(), right->numbers.begin(), right->numbers.end());
        out.times.insert(out.times.end(), right->times.begin(), right->times.end());
        return &out;
    }

    const Value* compare(const Node& n) {
        if (const Value* inPlace = compareTextInPlace(n)) return inPlace;
        Value leftStorage, rightStorage;
        const Value* left = eval(n.operands[0], leftStorage);
        if (failed_) return fail();
        const Value* right = eval(n.operands[1], rightStorage);
        if (failed_) return fail();
        CompareOp op = n.compare;
        // Unequal means that no pair is equal, not that some pair differs: {"a", "b"} != {"a"}
        // finds the equal pair and is false.
        bool negate = op == CompareOp::NotEqual;
        if (negate) op = CompareOp::Equal;
        const Value& a = comparable(*left);
        const Value& b = comparable(*right);
        bool holds = false;
        // With different kinds holds stays false, so != is true and the other operators are false.
        if (a.kind == b.kind) {
            switch (a.kind) {
                case Value::Kind::Text:
                    holds = anyPair(a.texts, b.texts, op, [](const std::string& x, const std::string& y) { return x.compare(y); });
                    break;
                case Value::Kind::Number:
                    holds = anyPair(a.numbers, b.numbers, op, [](double x, double y) { return x < y ? -1 : (x > y ? 1 : 0); });
                    break;
                case Value::Kind::Time:
                    holds = anyPair(a.times, b.times, op, [](const plat::Timestamp& x, const plat::Timestamp& y) { return timecore::compare(x, y); });
                    break;
            }
        }
        return truthValue(holds != negate);
    }

    // An item against text constants (Form = "Memo", the usual selection), when the item is one
    // text the source can show where it lies: compared there, without a copy of it into a Value;
    // nullptr for any other compare.
    const Value* compareTextInPlace(const Node& n) {
        if (n.operands.size() != 2) return nullptr;
        const bool itemFirst = n.operands[0].kind == NodeKind::Item;
        const Node& item = n.operands[itemFirst ? 0 : 1];
        const Node& literal = n.operands[itemFirst ? 1 : 0];
        if (item.kind != NodeKind::Item || literal.kind != NodeKind::Literal ||
            literal.constant.kind != Value::Kind::Text || literal.constant.texts.empty())
            return nullptr;
        std::string_view text;
        if (!source_.itemText(item.name, text)) return nullptr;
        CompareOp op = n.compare;
        const bool negate = op == CompareOp::NotEqual;
        if (negate) op = CompareOp::Equal;
        bool holds = false;
        // The operands keep their order, which matters for < and >. This loop must give the same
        // answers as compare, != included, as the source decides which of the two ways is taken.
        for (const std::string& constant : literal.constant.texts)
            if (orderHolds(op, itemFirst ? text.compare(constant) : std::string_view(constant).compare(text))) {
                holds = true;
                break;
            }
        return truthValue(holds != negate);
    }

    // Evaluates argument i, which must be texts (an empty list counts as texts).
    const Value* textArgument(const Node& n, std::size_t i, Value& storage) {
        const Value* v = eval(n.operands[i], storage);
        if (failed_ || (v->kind != Value::Kind::Text && v->size() != 0)) return fail();
        return v;
    }

    template <typename Map>
    const Value* mapTexts(const Node& n, Value& out, Map map) {
        const Value* v = textArgument(n, 0, out);
        if (failed_) return fail();
        // map edits in place, so a constant or shared text is copied first. On success the result
        // is then in out in either case, which @Trim relies on.
        if (v != &out) out = *v;
        out.kind = Value::Kind::Text;
        for (std::string& s : out.texts) map(s);
        return &out;
    }

    const Value* call(const Node& n, Value& out) {
        switch (n.function) {
            case Function::All:
            case Function::True: return truthValue(true);
            case Function::False: return truthValue(false);
            case Function::If: {
                // Conditions and results alternate, with the fallback last: with 5 operands the
                // conditions are 0 and 2, their results 1 and 3, and 4 is the fallback. Only the
                // chosen result is evaluated.
                std::size_t last = n.operands.size() - 1;
                for (std::size_t i = 0; i < last; i += 2) {
                    const Value* condition = eval(n.operands[i], out);
                    if (failed_) return fail();
                    if (condition->isTrue()) return eval(n.operands[i + 1], out);
                }
                return eval(n.operands[last], out);
            }
            case Function::IsAvailable: {
                resetTo(out, Value::Kind::Text);
                bool present = source_.item(n.name, out);
                return truthValue(present);
            }
            case Function::NameAbbreviate: return mapTexts(n, out, [](std::string& s) { s = abbreviateName(s); });
            case Function::NameCN: return mapTexts(n, out, [](std::string& s) { s = commonName(s); });
            case Function::LowerCase: return mapTexts(n, out, [](std::string& s) { asciiCase(s, false); });
            case Function::UpperCase: return mapTexts(n, out, [](std::string& s) { asciiCase(s, true); });
            case Function::Trim: {
                mapTexts(n, out, [](std::string& s) { s = trimmed(s); });
                if (failed_) return fail();
                // Texts that became empty are removed, so {" a ", "  "} gives {"a"} and a list of
                // blanks gives an empty list.
                out.texts.erase(std::remove(out.texts.begin(), out.texts.end(), std::string()), out.texts.end());
                return &out;
            }
            case Function::Text: {
                const Value* v = eval(n.operands[0], out);
                if (failed_) return fail();
                if (v->kind == Value::Kind::Text) return v;
                // Built aside, since v may be out and resetTo would clear the values being
                // converted.
                std::vector<std::string> texts = keyTexts(*v);
                resetTo(out, Value::Kind::Text);
                out.texts = std::move(texts);
                return &out;
            }
            case Function::Contains:
            case Function::Begins: {
                Value subjectStorage, partStorage;
                const Value* subject = textArgument(n, 0, subjectStorage);
                if (failed_) return fail();
                const Value* part = textArgument(n, 1, partStorage);
                if (failed_) return fail();
                bool begins = n.function == Function::Begins;
                bool found = false;
                // True when any text of the subject has any of the parts. An empty part is found
                // in every text; an empty list counts as one empty text.
                for (const std::string& s : comparable(*subject).texts)
                    for (const std::string& p : comparable(*part).texts)
                        found = found || (begins ? s.starts_with(p) : s.find(p) != std::string::npos);
                return truthValue(found);
            }
            case Function::Elements: {
                const Value* v = eval(n.operands[0], out);
                if (failed_) return fail();
                // Missing items read as one empty text and so count 0; {"", ""} counts 2.
                bool onlyEmptyText = v->kind == Value::Kind::Text && v->texts.size() == 1 && v->texts[0].empty();
                setNumber(out, onlyEmptyText ? 0 : static_cast<double>(v->size()));
                return &out;
            }
            case Function::Left:
            case Function::Right: return leftRight(n, out);
        }
        return fail();
    }

    // @Left and @Right: a count of characters, or the part before (after) the first occurrence
    // of a text; each value of the first argument on its own.
    const Value* leftRight(const Node& n, Value& out) {
        Value boundStorage;
        const Value* bound = eval(n.operands[1], boundStorage);
        if (failed_ || bound->size() == 0) return fail();
        bool left = n.function == Function::Left;
        if (bound->kind == Value::Kind::Number) {
            double count = bound->numbers[0];
            return mapTexts(n, out, [&](std::string& s) {
                // The count is brought into 0 to s.size() before the cast, which is undefined for
                // a double that size_t cannot hold; written as !(count > 0), the test takes NaN as
                // 0 too. For "abcd" and 2.7 keep is 2: "ab" for @Left, "cd" for @Right.
                std::size_t keep = !(count > 0) ? 0 : (count >= static_cast<double>(s.size()) ? s.size() : static_cast<std::size_t>(count));
                s = left ? s.substr(0, keep) : s.substr(s.size() - keep);
            });
        }
        if (bound->kind != Value::Kind::Text) return fail();
        std::string separator = bound->texts[0];
        return mapTexts(n, out, [&](std::string& s) {
            // Splits at the first occurrence: "a=b=c" with "=" gives "a" for @Left and "b=c" for
            // @Right. An empty or absent separator gives an empty text.
            std::size_t at = separator.empty() ? std::string::npos : s.find(separator);
            if (at == std::string::npos) s.clear();
            else s = left ? s.substr(0, at) : s.substr(at + separator.size());
        });
    }

    const ItemSource& source_;
    bool failed_ = false;
};

}  // namespace

// ---- Formula ----

std::optional<Formula> Formula::compile(std::string_view text, CompileError* error) {
    CompileError local;
    // Gives parse a place for its error when the caller passes null; the next line clears what an
    // earlier compile left there.
    CompileError& err = error ? *error : local;
    err = CompileError{};
    auto root = parse(text, err);
    if (!root) return std::nullopt;
    Formula f;
    f.text_ = std::string(text);
    f.root_ = std::move(root);
    return f;
}

bool Formula::selects(const ItemSource& note) const {
    if (!root_) return false;  // moved from
    Value scratch;
    Evaluator evaluator(note);
    const Value* v = evaluator.eval(*root_, scratch);
    // A failed evaluation selects nothing, and neither does a result that is text or time.
    return !evaluator.failed() && v->isTrue();
}

plat::Status Formula::evaluateInto(const ItemSource& note, Value& out) const {
    Evaluator evaluator(note);
    const Value* v = root_ ? evaluator.eval(*root_, out) : nullptr;
    if (!v || evaluator.failed()) {
        // out may hold part of a result, so a failure leaves an empty text list instead.
        resetTo(out, Value::Kind::Text);
        return plat::status::kFormulaEval;
    }
    if (v != &out) out = *v;
    return plat::kNoError;
}

Value Formula::evaluate(const ItemSource& note) const {
    Value out;
    evaluateInto(note, out);
    return out;
}

namespace {
void collectNames(const Node& n, std::vector<std::string>& out) {
    // Item nodes and @IsAvailable carry the name of the item they read.
    if (!n.name.empty()) out.push_back(n.name);
    // Names are appended in tree order, after what out already holds, and repeated when several
    // nodes read the same item.
    for (const Node& operand : n.operands) collectNames(operand, out);
}
}  // namespace

void Formula::itemNames(std::vector<std::string>& out) const {
    if (root_) collectNames(*root_, out);
}

// These are defaulted here, after formula/node.h has been included, so that Node is a complete
// type where they are generated.
Formula::Formula(const Formula&) = default;
Formula& Formula::operator=(const Formula&) = default;
Formula::Formula(Formula&&) noexcept = default;
Formula& Formula::operator=(Formula&&) noexcept = default;
Formula::~Formula() = default;

}  // namespace sim::formula
