/*
 * Turns formula text into the tree that is later evaluated, using one Parser object and two
 * passes. The lexer first splits the whole text into tokens_, closed by an End token; recursive
 * descent then reads them through pos_, with methods filling the Node they are handed. Precedence
 * comes from which method calls which: program, orExpr, andExpr, comparison, list, unary, primary,
 * with call for the functions. Apart from plain tests such as accept, a false return means the
 * CompileError is already filled, so callers pass it straight up and the first error ends the
 * parse.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "formula/node.h"
#include "plat/codes.h"

namespace sim::formula {

namespace {

// Positions are reported in 16-bit fields, so longer texts are refused outright.
constexpr std::size_t kMaxFormulaLength = std::numeric_limits<std::uint16_t>::max();
// Each level of parentheses or unary operators is a few stack frames of the parser.
constexpr int kMaxNesting = 100;

// SELECT has no kind of its own: it is lexed as a Name and told apart by isSelect.
enum class Tok {
    End, Name, Text, Number, Function, LParen, RParen, LBracket, RBracket, Semicolon, Colon,
    Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual, And, Or, Not, Minus
};

// offset and length locate the token in the source, quotation marks, backslashes and '@' included,
// so length can differ from text.size(): the literal "a\"b" has length 6 and a text of 3
// characters.
struct Token {
    Tok kind = Tok::End;
    std::size_t offset = 0;
    std::size_t length = 0;
    std::string text;  // the name (without '@' for a function) or the decoded text literal
    double number = 0;
};

// Plain ASCII ranges, independent of the locale; a byte outside them ends a name and, on its own,
// is an unexpected character.
bool isNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
}
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The sizes are compared first because std::equal reads as many characters of b as a has. Only
// ASCII letters are folded.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// The argument limits that call() enforces. A maxArgs of 0 means the function is written without
// parentheses.
struct FunctionInfo {
    std::string_view name;
    Function function;
    int minArgs;
    int maxArgs;  // -1: no upper bound
};

// @Name is listed with NameAbbreviate; its keyword argument picks the actual function.
constexpr std::array<FunctionInfo, 15> kFunctions{{
    {"All", Function::All, 0, 0},
    {"True", Function::True, 0, 0},
    {"False", Function::False, 0, 0},
    {"If", Function::If, 3, -1},
    {"IsAvailable", Function::IsAvailable, 1, 1},
    {"Name", Function::NameAbbreviate, 1, 1},
    {"LowerCase", Function::LowerCase, 1, 1},
    {"UpperCase", Function::UpperCase, 1, 1},
    {"Trim", Function::Trim, 1, 1},
    {"Text", Function::Text, 1, 1},
    {"Contains", Function::Contains, 2, 2},
    {"Begins", Function::Begins, 2, 2},
    {"Elements", Function::Elements, 1, 1},
    {"Left", Function::Left, 2, 2},
    {"Right", Function::Right, 2, 2},
}};

// Takes the name without '@'. The result points into the constant table, so it stays valid;
// nullptr means the function is unknown.
const FunctionInfo* findFunction(std::string_view name) {
    for (const auto& info : kFunctions)
        if (equalsNoCase(info.name, name)) return &info;
    return nullptr;
}

using Node = Formula::Node;

// Good for one run: tokens_ and pos_ are not reset. The text and the error are held by reference
// and must outlive the object.
class Parser {
public:
    Parser(std::string_view text, CompileError& error) : text_(text), error_(error) {}

    std::shared_ptr<const Node> run() {
        // A text of exactly 65535 bytes is still accepted. The test comes before lexing, so no
        // token offset goes beyond what the error fields can hold.
        if (text_.size() > kMaxFormulaLength) {
            fail(plat::status::kFormulaSyntax, kMaxFormulaLength, 0, "formula is longer than 65535 bytes");
            return nullptr;
        }
        if (!lex()) return nullptr;
        auto root = std::make_shared<Node>();
        if (!program(*root)) return nullptr;
        return root;
    }

private:
    bool fail(plat::Status status, std::size_t offset, std::size_t length, std::string message) {
        error_.status = status;
        offset = std::min(offset, text_.size());
        std::size_t lineStart = text_.rfind('\n', offset == 0 ? std::string_view::npos : offset - 1);
        lineStart = lineStart == std::string_view::npos ? 0 : lineStart + 1;
        auto clamp = [](std::size_t v) {
            return static_cast<std::uint16_t>(std::min<std::size_t>(v, std::numeric_limits<std::uint16_t>::max()));
        };
        error_.line = clamp(1 + std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
        error_.column = clamp(offset - lineStart + 1);
        error_.offset = clamp(offset);
        error_.length = clamp(length);
        error_.message = std::move(message);
        return false;
    }

    bool failAt(const Token& t, std::string message) {
        return fail(plat::status::kFormulaSyntax, t.offset, t.length, std::move(message));
    }

    // Quotes the source rather than t.text, so a literal shows its quotation marks and a function
    // its '@'. The End token has no characters to quote and needs its own message.
    bool unexpected(const Token& t) {
        if (t.kind == Tok::End) return failAt(t, "unexpected end of formula");
        return failAt(t, "unexpected '" + std::string(text_.substr(t.offset, t.length)) + "'");
    }

    // ---- lexer ----

    bool lex() {
        // The whole text is lexed before any grammar is checked, so in "a b ?" the error is the
        // '?' and not the misplaced b.
        std::size_t i = 0;
        while (true) {
            while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\r' || text_[i] == '\n')) ++i;
            Token t;
            t.offset = i;
            if (i == text_.size()) {
                // The End token has length 0 and sits at the end of the text. peek() and take()
                // rely on it as the last entry.
                tokens_.push_back(std::move(t));
                return true;
            }
            char c = text_[i];
            // At the last character d is '\0', which matches none of the two-character cases
            // below.
            char d = i + 1 < text_.size() ? text_[i + 1] : '\0';
            auto simple = [&](Tok kind, std::size_t length) {
                t.kind = kind;
                t.length = length;
                i += length;
            };
            if (c == '"') {
                if (!lexText(i, t)) return false;
            } else if (isDigit(c) || (c == '.' && isDigit(d))) {
                // A number may start with its point, as in .5, while a lone '.' ends up as an
                // unexpected character. A sign is never part of the number: -3 gives Minus and
                // Number, which unary() joins.
                if (!lexNumber(i, t)) return false;
            } else if (isNameStart(c)) {
                std::size_t end = i;
                while (end < text_.size() && isNameChar(text_[end])) ++end;
                t.kind = Tok::Name;
                t.length = end - i;
                t.text = std::string(text_.substr(i, end - i));
                i = end;
            } else if (c == '@') {
                std::size_t end = i + 1;
                while (end < text_.size() && isNameChar(text_[end])) ++end;
                // The first test also keeps text_[i + 1] in range when '@' is the last character.
                // The second refuses names that begin with a digit, such as @1.
                if (end == i + 1 || !isNameStart(text_[i + 1]))
                    return fail(plat::status::kFormulaSyntax, i, 1, "expected a function name after '@'");
                t.kind = Tok::Function;
                t.length = end - i;
                t.text = std::string(text_.substr(i + 1, end - i - 1));
                i = end;
            } else if (c == '!' && d == '=') {
                // Two-character operators are tried before the single ones; otherwise != would
                // come out as Not followed by Equal.
                simple(Tok::NotEqual, 2);
            } else if (c == '<' && d == '=') {
                simple(Tok::LessEqual, 2);
            } else if (c == '>' && d == '=') {
                simple(Tok::GreaterEqual, 2);
            } else {
                switch (c) {
                    case '(': simple(Tok::LParen, 1); break;
                    case ')': simple(Tok::RParen, 1); break;
                    case '[': simple(Tok::LBracket, 1); break;
                    case ']': simple(Tok::RBracket, 1); break;
                    case ';': simple(Tok::Semicolon, 1); break;
                    case ':': simple(Tok::Colon, 1); break;
                    case '=': simple(Tok::Equal, 1); break;
                    case '<': simple(Tok::Less, 1); break;
                    case '>': simple(Tok::Greater, 1); break;
                    case '&': simple(Tok::And, 1); break;
                    case '|': simple(Tok::Or, 1); break;
                    case '!': simple(Tok::Not, 1); break;
                    case '-': simple(Tok::Minus, 1); break;
                    default:
                        return fail(plat::status::kFormulaSyntax, i, 1,
                                    "unexpected character '" + std::string(1, c) + "'");
                }
            }
            tokens_.push_back(std::move(t));
        }
    }

    // A text literal: a backslash takes the next character literally, so \" is a quotation mark
    // and \\ a backslash; "" is the empty text.
    bool lexText(std::size_t& i, Token& t) {
        // start stays on the opening quotation mark, so the token length and the error below cover
        // the literal from there.
        std::size_t start = i++;
        std::string value;
        while (i < text_.size() && text_[i] != '"') {
            if (text_[i] == '\\') {
                // A backslash at the very end has nothing to escape; leaving the loop here reports
                // the text as unclosed.
                if (++i == text_.size()) break;
            }
            // An escaped character is appended here without passing the loop condition, which is
            // why \" does not end the text.
            value += text_[i++];
        }
        if (i >= text_.size())
            return fail(plat::status::kFormulaSyntax, start, text_.size() - start, "text has no closing quotation mark");
        ++i;
        t.kind = Tok::Text;
        t.length = i - start;
        t.text = std::move(value);
        return true;
    }

    // Finds the extent of the number by hand, then lets from_chars convert exactly that range,
    // which does not depend on the locale.
    bool lexNumber(std::size_t& i, Token& t) {
        std::size_t start = i;
        while (i < text_.size() && isDigit(text_[i])) ++i;
        if (i < text_.size() && text_[i] == '.') {
            ++i;
            while (i < text_.size() && isDigit(text_[i])) ++i;
        }
        if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
            // An 'e' belongs to the number only if a digit follows, after an optional sign. So 2e3
            // is one number, while 2em is the number 2 and the name em.
            std::size_t e = i + 1;
            if (e < text_.size() && (text_[e] == '+' || text_[e] == '-')) ++e;
            if (e < text_.size() && isDigit(text_[e])) {
                i = e;
                while (i < text_.size() && isDigit(text_[i])) ++i;
            }
        }
        double value = 0;
        auto [ptr, ec] = std::from_chars(text_.data() + start, text_.data() + i, value);
        // A literal such as 1e999 is refused here, so number constants in the tree are finite.
        if (ec != std::errc() || ptr != text_.data() + i || !std::isfinite(value))
            return fail(plat::status::kFormulaSyntax, start, i - start, "number is out of range");
        t.kind = Tok::Number;
        t.length = i - start;
        t.number = value;
        return true;
    }

    // ---- parser ----

    const Token& peek() const { return tokens_[pos_]; }
    // Stays on the End token once it is reached, so peek() is valid at any time. The returned
    // reference remains good while parsing, since tokens_ no longer grows after lex().
    const Token& take() { return tokens_[pos_ < tokens_.size() - 1 ? pos_++ : pos_]; }
    // Consumes the token only when it matches; false is an answer here and leaves the error
    // untouched.
    bool accept(Tok kind) {
        if (peek().kind != kind) return false;
        take();
        return true;
    }
    // Like accept, but a mismatch is an error placed at the token found. The parameter what goes
    // into the message as it is, so callers bring their own quotation marks.
    bool expect(Tok kind, std::string_view what) {
        if (accept(kind)) return true;
        const Token& t = peek();
        std::string found = t.kind == Tok::End ? "the end of the formula"
                                               : "'" + std::string(text_.substr(t.offset, t.length)) + "'";
        return failAt(t, "expected " + std::string(what) + ", found " + found);
    }
    // Matches in any letter case, so an item called select cannot be named in a formula.
    static bool isSelect(const Token& t) { return t.kind == Tok::Name && equalsNoCase(t.text, "SELECT"); }

    // Statements are separated by ';' and become the operands of the Program. "a; SELECT b; c"
    // gives three operands and a resultStatement of 1.
    bool program(Node& root) {
        root.kind = NodeKind::Program;
        bool haveSelect = false;
        do {
            // The check for operands sends an empty formula on to the "empty statement" error.
            // Breaking there would leave no operand, and the index of the last statement would
            // wrap around.
            if (peek().kind == Tok::End && !root.operands.empty()) break;  // a trailing ';'
            bool select = isSelect(peek());
            if (select) {
                if (haveSelect) return failAt(peek(), "a formula holds at most one SELECT");
                take();
                haveSelect = true;
                // Taken before the statement is pushed, so the present size is the index it will
                // get.
                root.resultStatement = root.operands.size();
            }
            if (peek().kind == Tok::End || peek().kind == Tok::Semicolon)
                return failAt(peek(), select ? "SELECT needs an expression" : "empty statement");
            Node statement;
            if (!orExpr(statement)) return false;
            root.operands.push_back(std::move(statement));
        } while (accept(Tok::Semicolon));
        // Whatever ended the loop without being ';' or the end is left over, such as the b in "a
        // b".
        if (peek().kind != Tok::End) return unexpected(peek());
        if (!haveSelect) root.resultStatement = root.operands.size() - 1;
        return true;
    }

    // One level of left-associative operators; operand parses the next tighter level. Each further
    // operator wraps what has been read so far, so a | b | c becomes Or(Or(a, b), c). The loop
    // handles chains without adding to the nesting depth.
    bool binary(Node& out, NodeKind kind, Tok op, bool (Parser::*operand)(Node&)) {
        if (!(this->*operand)(out)) return false;
        while (peek().kind == op) {
            take();
            Node rhs;
            if (!(this->*operand)(rhs)) return false;
            Node combined;
            combined.kind = kind;
            combined.operands.push_back(std::move(out));
            combined.operands.push_back(std::move(rhs));
            out = std::move(combined);
        }
        return true;
    }

    // '|' binds loosest, then '&', then the comparisons, then ':'. So a = 1 : 2 & b reads as
    // And(Compare(a, Concat(1, 2)), b).
    bool orExpr(Node& out) { return binary(out, NodeKind::Or, Tok::Or, &Parser::andExpr); }
    bool andExpr(Node& out) { return binary(out, NodeKind::And, Tok::And, &Parser::comparison); }

    // The same loop as binary(), written out because six tokens share this level and the choice
    // goes into the compare field. They group from the left: a < b = c compares the result of a <
    // b with c.
    bool comparison(Node& out) {
        if (!list(out)) return false;
        while (true) {
            CompareOp op;
            switch (peek().kind) {
                case Tok::Equal: op = CompareOp::Equal; break;
                case Tok::NotEqual: op = CompareOp::NotEqual; break;
                case Tok::Less: op = CompareOp::Less; break;
                case Tok::Greater: op = CompareOp::Greater; break;
                case Tok::LessEqual: op = CompareOp::LessEqual; break;
                case Tok::GreaterEqual: op = CompareOp::GreaterEqual; break;
                default: return true;
            }
            take();
            Node rhs;
            if (!list(rhs)) return false;
            Node combined;
            combined.kind = NodeKind::Compare;
            combined.compare = op;
            combined.operands.push_back(std::move(out));
            combined.operands.push_back(std::move(rhs));
            out = std::move(combined);
        }
    }

    // The prefix operators bind tighter than ':', so -1 : 2 is a list of -1 and 2.
    bool list(Node& out) { return binary(out, NodeKind::Concat, Tok::Colon, &Parser::unary); }

    // Counts one level for as long as it lives; the destructor takes it back on every return path,
    // errors included.
    struct Nesting {
        explicit Nesting(int& depth) : depth_(depth) { ++depth_; }
        ~Nesting() { --depth_; }
        int& depth_;
    };

    // Parentheses, function arguments and prefix operators all recurse through here, so this one
    // counter bounds the parser's stack. A bare operand already counts as 1: 99 parentheses around
    // an item parse, 100 are refused.
    bool unary(Node& out) {
        Nesting nesting(depth_);
        if (depth_ > kMaxNesting) return failAt(peek(), "formula nests too deeply");
        if (peek().kind == Tok::Not || peek().kind == Tok::Minus) {
            // The operand is another unary, not a comparison, so !a = b means (!a) = b.
            NodeKind kind = take().kind == Tok::Not ? NodeKind::Not : NodeKind::Negate;
            Node operand;
            if (!unary(operand)) return false;
            out.kind = kind;
            out.operands.push_back(std::move(operand));
            return true;
        }
        return primary(out);
    }

    bool primary(Node& out) {
        const Token& t = peek();
        switch (t.kind) {
            case Tok::Text:
                out.kind = NodeKind::Literal;
                out.constant = Value::text(take().text);
                return true;
            case Tok::Number:
                out.kind = NodeKind::Literal;
                out.constant = Value::number(take().number);
                return true;
            case Tok::Name:
                // program() has already taken a SELECT that starts a statement, so one arriving
                // here stands inside an expression, as in a = SELECT b.
                if (isSelect(t)) return failAt(t, "SELECT must begin a statement");
                out.kind = NodeKind::Item;
                out.name = take().text;
                return true;
            case Tok::Function:
                return call(out);
            case Tok::LParen: {
                take();
                // Parentheses leave no node of their own; the grouping shows only in the shape of
                // the tree.
                if (!orExpr(out)) return false;
                return expect(Tok::RParen, "')'");
            }
            default:
                return unexpected(t);
        }
    }

    // Expects the Function token to be next. fn is kept to the end because a wrong argument count
    // is reported at the function name.
    bool call(Node& out) {
        const Token& fn = take();
        const FunctionInfo* info = findFunction(fn.text);
        // An unknown function has its own status, which lets the caller tell it from a syntax
        // error.
        if (!info) return fail(plat::status::kFormulaFunction, fn.offset, fn.length, "unknown function @" + fn.text);
        out.kind = NodeKind::Call;
        out.function = info->function;
        if (info->maxArgs == 0) {
            // Even empty parentheses are refused, so @All() is an error while @All is not.
            if (peek().kind == Tok::LParen) return failAt(peek(), "@" + std::string(info->name) + " takes no arguments");
            return true;
        }
        if (!expect(Tok::LParen, "'(' after @" + std::string(info->name))) return false;
        // The keyword replaces the function set above, while info stays on the table entry for
        // Name. The limit of one argument therefore applies to what follows the keyword.
        if (info->function == Function::NameAbbreviate && !nameKeyword(out)) return false;
        if (info->function == Function::IsAvailable) {
            if (peek().kind != Tok::Name || isSelect(peek())) return failAt(peek(), "@IsAvailable needs an item name");
            // Kept as a name and not as an operand, so an expression or a text literal is refused
            // as the argument.
            out.name = take().text;
            return expect(Tok::RParen, "')'");
        }
        // At least one argument is parsed, so @Trim() fails at its ')' and never gets to the count
        // check.
        do {
            Node argument;
            if (!orExpr(argument)) return false;
            out.operands.push_back(std::move(argument));
        } while (accept(Tok::Semicolon));
        if (!expect(Tok::RParen, "';' or ')'")) return false;
        int count = static_cast<int>(out.operands.size());
        bool countOk = count >= info->minArgs && (info->maxArgs < 0 || count <= info->maxArgs);
        // Pairs plus the final value always make an odd count: two conditions, two values and the
        // default are 5 arguments, while 4 would lack the default.
        if (info->function == Function::If) countOk = countOk && count % 2 == 1;
        if (!countOk) {
            // Naming only minArgs is enough, because for each function other than @If that gets
            // here both limits are equal.
            std::string message = info->function == Function::If
                                      ? "@If needs pairs of condition and value and a final value"
                                      : "@" + std::string(info->name) + " takes " + std::to_string(info->minArgs) +
                                            (info->minArgs == 1 ? " argument" : " arguments");
            return failAt(fn, message);
        }
        return true;
    }

    // [Abbreviate] or [CN], then ';'.
    bool nameKeyword(Node& out) {
        if (!expect(Tok::LBracket, "a keyword such as [Abbreviate]")) return false;
        const Token& keyword = peek();
        if (keyword.kind == Tok::Name && equalsNoCase(keyword.text, "Abbreviate")) {
            out.function = Function::NameAbbreviate;
        } else if (keyword.kind == Tok::Name && equalsNoCase(keyword.text, "CN")) {
            out.function = Function::NameCN;
        } else {
            return failAt(keyword, "@Name takes the keyword [Abbreviate] or [CN]");
        }
        take();
        // The ';' after the keyword is consumed here, so the argument loop in call() starts right
        // at the name to convert.
        return expect(Tok::RBracket, "']'") && expect(Tok::Semicolon, "';'");
    }

    std::string_view text_;
    CompileError& error_;
    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace

// The tree holds its own copies of names and literals, so text need not outlive it. On success
// error is not written to.
std::shared_ptr<const Formula::Node> parse(std::string_view text, CompileError& error) {
    return Parser(text, error).run();
}

}  // namespace sim::formula
