// The compiled form of a formula: a tree that the parser builds once and the evaluator walks
// for every note. Internal to the formula engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formula/formula.h"

namespace sim::formula {

enum class NodeKind : std::uint8_t { Literal, Item, Not, Negate, Concat, Compare, And, Or, Call, Program };
enum class CompareOp : std::uint8_t { Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual };
enum class Function : std::uint8_t {
    All, True, False, If, IsAvailable, NameAbbreviate, NameCN, LowerCase, UpperCase, Trim, Text,
    Contains, Begins, Elements, Left, Right
};

struct Formula::Node {
    NodeKind kind = NodeKind::Literal;
    CompareOp compare = CompareOp::Equal;
    Function function = Function::All;
    Value constant;               // Literal
    std::string name;             // Item, and the item of @IsAvailable
    std::vector<Node> operands;   // operators, call arguments, the statements of a Program
    std::size_t resultStatement = 0;  // Program: the SELECT statement, else the last one
};

// Parses text into a Program node; nullptr and the error for anything the engine does not take.
std::shared_ptr<const Formula::Node> parse(std::string_view text, CompileError& error);

}  // namespace sim::formula
