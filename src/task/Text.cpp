#include "task/Text.h"

#include <algorithm>
#include <cctype>

std::string toLower(std::string text) {
    if (text.size() > 256) text.resize(256);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    // The toLower copies compared without making them: equal bytes lower alike, so only the
    // bytes that differ are lowered (a data folder scan asks this some fifty times a file).
    constexpr std::size_t kCut = 256;
    const std::size_t n = std::min(a.size(), kCut);
    if (n != std::min(b.size(), kCut)) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y && std::tolower(x) != std::tolower(y)) return false;
    }
    return true;
}
