#include "task/Text.h"

#include <cctype>

std::string toLower(std::string text) {
    if (text.size() > 256) text.resize(256);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) { return toLower(a) == toLower(b); }
