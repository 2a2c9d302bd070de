#include "store/facts.h"

#include <cstring>

namespace sim::store {

std::string infoPart(const char* info, std::size_t size, int part) {
    std::size_t n = 0;
    while (n < size && info[n] != '\0') ++n;
    std::string_view all(info, n);
    std::size_t start = 0;
    for (int i = 0; i < part; ++i) {
        std::size_t nl = all.find('\n', start);
        if (nl == std::string_view::npos) return {};
        start = nl + 1;
    }
    std::size_t end = all.find('\n', start);
    return std::string(all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

std::string Facts::infoPart(int part) const { return store::infoPart(info, sizeof info, part); }

bool composeInfo(const std::string& title, const std::string& inheritsFrom, char (&info)[plat::kDbInfoSize]) {
    // Parts: 0 title, 1 categories, 2 class, 3 design template inherited from.
    std::string text = title;
    if (!inheritsFrom.empty()) text += "\n\n\n" + inheritsFrom;
    std::memset(info, 0, sizeof info);
    if (title.find('\n') != std::string::npos || inheritsFrom.find('\n') != std::string::npos) return false;
    if (text.size() > sizeof info - 1 || text.find('\0') != std::string::npos) return false;
    std::memcpy(info, text.data(), text.size());
    return true;
}

}  // namespace sim::store
