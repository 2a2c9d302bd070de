#include "store/paths.h"

#include <vector>

#include "names.h"
#include "plat/codes.h"
#include "runtime.h"
#include "store/values.h"

namespace sim::store::paths {

namespace fs = std::filesystem;
using values::sameName;

namespace {

// The entry of a folder whose name equals name, exactly or else without regard to case.
bool findEntry(const fs::path& folder, const std::string& name, bool wantDirectory, fs::path& found) {
    std::error_code ec;
    fs::path exact = folder / name;
    auto st = fs::status(exact, ec);
    if (!ec && (wantDirectory ? fs::is_directory(st) : fs::is_regular_file(st))) {
        found = exact;
        return true;
    }
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (!sameName(entry, name)) continue;
        auto est = it->status(ec);
        if (ec) return false;
        if (wantDirectory ? fs::is_directory(est) : fs::is_regular_file(est)) {
            found = it->path();
            return true;
        }
    }
    return false;
}

bool isThisServer(std::string_view server) {
    if (server.empty()) return true;
    if (!Runtime::running()) return false;
    std::string own = Runtime::get().settings().get("ServerName", "");
    return sameName(server, own) || sameName(server, abbreviateName(own)) ||
           sameName(abbreviateName(server), abbreviateName(own));
}

}  // namespace

plat::Status resolve(const fs::path& dataDir, std::string_view path, Resolved& out) {
    std::size_t bang = path.find("!!");
    if (bang != std::string_view::npos) {
        if (!isThisServer(path.substr(0, bang))) return plat::status::kBadPath;
        path = path.substr(bang + 2);
    }
    std::string text(path);
    for (char& c : text)
        if (c == '\\') c = '/';
    std::string base = dataDir.generic_string();
    if (!text.empty() && text.front() == '/') {
        // A full path is taken only when it lies inside the data directory.
        if (text.size() >= base.size() && text.compare(0, base.size(), base) == 0 &&
            (text.size() == base.size() || text[base.size()] == '/'))
            text = text.substr(base.size());
        else
            return plat::status::kBadPath;
    }
    std::vector<std::string> parts;
    if (!components(text, parts)) return plat::status::kBadPath;
    fs::path current = dataDir;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        fs::path next;
        if (!findEntry(current, parts[i], true, next)) return plat::status::kFileMissing;
        current = next;
    }
    if (!parts.empty()) {
        const std::string& last = parts.back();
        fs::path found;
        bool hasExtension = last.find('.') != std::string::npos;
        if (!hasExtension && findEntry(current, last + ".nsf", false, found)) {
            current = found;
        } else if (hasExtension && findEntry(current, last, false, found)) {
            current = found;
        } else if (findEntry(current, last, true, found)) {
            out.kind = Resolved::Kind::Directory;
            out.absolute = found;
            out.relative = relativeText(dataDir, found);
            return plat::kNoError;
        } else {
            return plat::status::kFileMissing;
        }
        out.kind = Resolved::Kind::File;
        out.absolute = current;
        out.relative = relativeText(dataDir, current);
        return plat::kNoError;
    }
    out.kind = Resolved::Kind::Directory;
    out.absolute = dataDir;
    out.relative.clear();
    return plat::kNoError;
}

bool components(std::string_view path, std::vector<std::string>& parts) {
    parts.clear();
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find_first_of("/\\", pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return false;
        parts.emplace_back(part);
    }
    return true;
}

std::string relativeText(const fs::path& dataDir, const fs::path& file) {
    std::string rel = file.lexically_relative(dataDir).generic_string();
    if (rel == ".") rel.clear();
    for (char& c : rel)
        if (c == '/') c = '\\';
    return rel;
}

bool isDatabaseFile(const fs::path& file) {
    std::string ext = file.extension().string();
    return sameName(ext, ".nsf") || sameName(ext, ".ntf");
}

}  // namespace sim::store::paths
