// A strict RFC 4180 reader for the tests: records end in CRLF, quoted fields may hold commas,
// quotes (doubled), CR and LF; anything else is refused with the offset.
#pragma once

#include <string>
#include <vector>

namespace report_test {

inline bool parseCsv(const std::string& text, std::vector<std::vector<std::string>>& rows, std::string& error) {
    rows.clear();
    std::vector<std::string> record;
    std::string field;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '"') {
            for (++i;; ++i) {
                if (i >= text.size()) return error = "unterminated quote", false;
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i];
            }
        } else {
            while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
                if (text[i] == '"') return error = "quote inside an unquoted field at " + std::to_string(i), false;
                field += text[i++];
            }
        }
        record.push_back(std::move(field));
        field.clear();
        if (i < text.size() && text[i] == ',') {
            ++i;
            continue;
        }
        if (text.compare(i, 2, "\r\n") != 0) return error = "record not ended by CRLF at " + std::to_string(i), false;
        i += 2;
        rows.push_back(std::move(record));
        record.clear();
    }
    return true;
}

}  // namespace report_test
