// Database paths as the server resolves them: relative to the data directory, '/' or '\',
// letter case ignored, no extension meaning ".nsf", optionally behind "server!!".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "plat/types.h"

namespace sim::store::paths {

struct Resolved {
    enum class Kind { File, Directory };
    Kind kind = Kind::File;
    std::filesystem::path absolute;
    std::string relative;  // as the server writes it: backslashes, letter case as on disk
};

// kFileMissing when nothing of that name exists, kBadPath for a path that leaves the data
// directory or names another server.
plat::Status resolve(const std::filesystem::path& dataDir, std::string_view path, Resolved& out);

// The path of a file below the data directory as the server writes it ("mail\jdoe.nsf").
std::string relativeText(const std::filesystem::path& dataDir, const std::filesystem::path& file);

// The folder and file names of a path ('/' or '\\' between them; empty names and "." dropped).
// False for a path with "..", which would leave the data directory.
bool components(std::string_view path, std::vector<std::string>& parts);

// The path's lexically normal form as text; a path already in that form (the usual case: the
// data directory joined with names from disk) is taken as it is, without the component parse.
std::string normalText(const std::filesystem::path& path);

// True for the extensions of database files (.nsf, .ntf; letter case ignored).
bool isDatabaseFile(const std::filesystem::path& file);

}  // namespace sim::store::paths
