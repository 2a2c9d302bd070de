/*
 * Converts names between the canonical and the abbreviated form by splitting them at '/' and
 * dropping or adding the labels. isCanonical decides whether there is anything to convert.
 */
#include "names.h"

#include <vector>

namespace sim {

namespace {

// The parts are views into name. An empty name gives one empty part, never an empty list.
std::vector<std::string_view> components(std::string_view name) {
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (true) {
        std::size_t slash = name.find('/', pos);
        parts.push_back(name.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    return parts;
}

// Only the first component decides: CN=John/Sales counts as canonical, John/O=Acme does not.
bool isCanonical(std::string_view name) {
    std::size_t eq = name.find('=');
    std::size_t slash = name.find('/');
    return eq != std::string_view::npos && (slash == std::string_view::npos || eq < slash);
}

}  // namespace

std::string abbreviateName(std::string_view name) {
    if (!isCanonical(name)) return std::string(name);
    std::string out;
    bool first = true;
    for (auto part : components(name)) {
        std::size_t eq = part.find('=');
        if (!first) out += '/';
        out += eq == std::string_view::npos ? part : part.substr(eq + 1);
        first = false;
    }
    return out;
}

std::string canonicalizeName(std::string_view name) {
    if (isCanonical(name) || name.empty()) return std::string(name);
    auto parts = components(name);
    // A single component is left without a label, since first and last would be the same part.
    if (parts.size() == 1) return std::string(name);
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += i == 0 ? "CN=" : (i + 1 == parts.size() ? "O=" : "OU=");
        out += parts[i];
    }
    return out;
}

}  // namespace sim
