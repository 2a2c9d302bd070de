// The columns of the mailbox table, shared by the CSV file and the HTML page so that both
// show the same facts under the same headings.
#pragma once

#include <string>
#include <vector>

#include "report/Report.h"

namespace report {

// A cell: a number, a text, or nothing (the document lacks the item).
struct Cell {
    enum class Kind { Missing, Num, Str } kind = Kind::Missing;
    double number = 0;
    std::string text;
};

struct Column {
    const char* heading;
    const char* key;  // short name in the page's data
    bool numeric;
    Cell (*value)(const Mailbox&);
};

const std::vector<Column>& mailboxColumns();
// The columns a history adds to the table and the CSV: growth, and the dates of warning and limit.
const std::vector<Column>& historyColumns();

// Shortest text that reads back as the same double, never with an exponent or a thousands
// separator; "" for a value that is no finite number.
std::string plainNumber(double value);

// Out-of-office state as words: "on", "off", "not set".
std::string outOfOfficeText(const Text& state);

// A CSV field: behind a ' where a spreadsheet would evaluate it (unless raw), quoted where it
// holds a comma, quote, CR or LF.
std::string csvText(const std::string& value, bool raw);

// Entries of a list joined by "; ".
std::string joined(const std::vector<std::string>& list);

}  // namespace report
