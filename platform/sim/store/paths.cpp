/*
 * Turns a database path as a caller writes it into a file or folder below the data directory, and
 * turns paths on disk back into the server's text form. resolve takes off the server prefix and
 * the data directory, splits the rest into names and goes down one folder at a time, looking each
 * name up on disk. A path with ".." is refused before the disk is touched. The relative text is
 * put together from the names found, with backslashes between them.
 */
#include "store/paths.h"

#include <vector>

#include <sys/stat.h>

#include "names.h"
#include "plat/codes.h"
#include "runtime.h"
#include "store/values.h"

namespace sim::store::paths {

namespace fs = std::filesystem;
using values::sameName;

namespace {

// `folder / name` as std::filesystem writes it, without parsing either into components.
std::string joined(const std::string& folder, const std::string& name) {
    // The name must not begin with '/', which std::filesystem would treat as a new root; names
    // from components never do. "/data" and "/data/" with "mail" both give "/data/mail".
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out = folder;
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

// stat follows symbolic links, so a link counts as what it points to. Any failure, not just a
// missing entry, reads as "not of this kind".
bool isKind(const std::string& file, bool wantDirectory) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return false;
    return wantDirectory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

// The entry of a folder whose name equals name, exactly or else without regard to case; found
// is the folder joined with the entry's name as it is on disk.
bool findEntry(const std::string& folder, const std::string& name, bool wantDirectory, std::string& found,
               std::string& entryName) {
    // The exact name costs one stat instead of a scan of the folder, and it settles the choice
    // when two entries differ only in letter case.
    std::string exact = joined(folder, name);
    if (isKind(exact, wantDirectory)) {
        found = std::move(exact);
        entryName = name;
        return true;
    }
    std::error_code ec;
    // A folder that cannot be read ends the loop and counts as "not found".
    for (fs::directory_iterator it(fs::path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (!sameName(entry, name)) continue;
        auto est = it->status(ec);
        if (ec) return false;
        // An entry of the right name but the wrong kind is passed over, so a folder "Mail" does
        // not hide a file "MAIL".
        if (wantDirectory ? fs::is_directory(est) : fs::is_regular_file(est)) {
            found = it->path().native();
            entryName = std::move(entry);
            return true;
        }
    }
    return false;
}

// An empty name, as in "!!x.nsf", means this server. Without a running runtime there is no own
// name to compare with, so any other name is refused.
bool isThisServer(std::string_view server) {
    if (server.empty()) return true;
    if (!Runtime::running()) return false;
    std::string own = Runtime::get().settings().get("ServerName", "");
    return sameName(server, own) || sameName(server, abbreviateName(own)) ||
           sameName(abbreviateName(server), abbreviateName(own));
}

}  // namespace

plat::Status resolve(const fs::path& dataDir, std::string_view path, Resolved& out) {
    // In "Srv!!x.nsf" the marks are found at 3: the first three characters are the server, and the
    // path goes on at 5.
    std::size_t bang = path.find("!!");
    if (bang != std::string_view::npos) {
        if (!isThisServer(path.substr(0, bang))) return plat::status::kBadPath;
        path = path.substr(bang + 2);
    }
    std::string text(path);
    // From here on '/' is the only separator, which the comparison with the generic form of the
    // data directory relies on.
    for (char& c : text)
        if (c == '\\') c = '/';
    std::string base = dataDir.generic_string();
    // With the base "/srv/data", "/srv/data/x.nsf" becomes "/x.nsf", whose leading separator
    // components drops. "/srv/database/x.nsf" also starts with the base but is refused, because
    // the next character is 'b'.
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
    // The walk keeps the path as text and the names as found on disk: the relative path the
    // server writes is those names joined, as the path's own lexical relative form would be.
    std::string current = dataDir.native();
    std::string relative;
    std::string entryName;
    // Uses the entryName that the last findEntry left behind, so it may run only right after a
    // successful one.
    auto descend = [&](std::string next) {
        current = std::move(next);
        if (!relative.empty()) relative += '\\';
        relative += entryName;
    };
    // Every name but the last must be a folder. Writing the test as i + 1 keeps it right for an
    // empty list, where size() - 1 would wrap around.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string next;
        if (!findEntry(current, parts[i], true, next, entryName)) return plat::status::kFileMissing;
        descend(std::move(next));
    }
    if (!parts.empty()) {
        const std::string& last = parts.back();
        std::string found;
        bool hasExtension = last.find('.') != std::string::npos;
        // "jdoe" is tried as the file "jdoe.nsf" and then as a folder "jdoe". A name with a dot is
        // taken as written, so "jdoe.ntf" gets nothing added.
        if ((!hasExtension && findEntry(current, last + ".nsf", false, found, entryName)) ||
            (hasExtension && findEntry(current, last, false, found, entryName))) {
            out.kind = Resolved::Kind::File;
        } else if (findEntry(current, last, true, found, entryName)) {
            out.kind = Resolved::Kind::Directory;
        } else {
            return plat::status::kFileMissing;
        }
        descend(std::move(found));
        out.absolute = std::move(current);
        out.relative = std::move(relative);
        return plat::kNoError;
    }
    // No names are left for an empty path, "." or the data directory itself, all of which mean the
    // data directory.
    out.kind = Resolved::Kind::Directory;
    out.absolute = dataDir;
    out.relative.clear();
    return plat::kNoError;
}

bool components(std::string_view path, std::vector<std::string>& parts) {
    parts.clear();
    std::size_t pos = 0;
    // The bound includes size() so that a path ending in a separator, or an empty one, yields one
    // last empty name, which is dropped; pos then passes the end and the loop stops.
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
    // Works on the text alone, without the disk. The data directory itself gives ".", turned into
    // the empty text that resolve also uses for it.
    std::string rel = file.lexically_relative(dataDir).generic_string();
    if (rel == ".") rel.clear();
    for (char& c : rel)
        if (c == '/') c = '\\';
    return rel;
}

std::string normalText(const fs::path& path) {
    const std::string& text = path.native();
    // Normal already: no empty name after the root (doubled or trailing separator), no "." or "..".
    bool normal = !text.empty();
    for (std::size_t at = 0; normal && at <= text.size();) {
        std::size_t end = text.find('/', at);
        if (end == std::string::npos) end = text.size();
        const std::string_view name(text.data() + at, end - at);
        // An empty name at 0 is the root's own '/' and is fine. In "/a//b" the empty name comes at
        // 3, so that path goes through the full normalisation.
        if ((name.empty() && at != 0) || name == "." || name == "..") normal = false;
        at = end + 1;
    }
    return normal ? text : path.lexically_normal().string();
}

bool isDatabaseFile(const fs::path& file) {
    // Judged by the name alone. A file called just ".nsf" has no extension for std::filesystem and
    // is not counted.
    std::string ext = file.extension().string();
    return sameName(ext, ".nsf") || sameName(ext, ".ntf");
}

}  // namespace sim::store::paths
