// The environment family: the server's names and network paths.
#include <algorithm>
#include <cstring>
#include <string>

#include "names.h"
#include "plat/codes.h"
#include "plat/env.h"
#include "runtime.h"

namespace plat {

namespace {

// Copies text into out (size bytes), cut and terminated; its length into length when given.
void copyCut(const std::string& text, char* out, std::size_t size, std::uint16_t* length) {
    std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    if (length) *length = static_cast<std::uint16_t>(n);
}

// A distinguished name whose every component is KEY=value with both parts present.
bool wellFormedCanonical(std::string_view name) {
    std::size_t pos = 0;
    while (true) {
        std::size_t slash = name.find('/', pos);
        std::string_view part = name.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        std::size_t eq = part.find('=');
        if (eq == std::string_view::npos || eq == 0 || eq + 1 == part.size()) return false;
        if (slash == std::string_view::npos) return true;
        pos = slash + 1;
    }
}

}  // namespace

Status getServerName(char* buffer) {
    SIM_FAULT_POINT("getServerName");
    if (!buffer) return status::kBadArgument;
    buffer[0] = '\0';
    if (!sim::Runtime::running()) return status::kNotInitialized;
    std::string name = sim::Runtime::get().settings().get("ServerName", "");
    if (name.empty()) return status::kNoServerName;
    if (name.size() >= kMaxNameLength) return status::kNameSyntax;
    copyCut(name, buffer, kMaxNameLength, nullptr);
    return kNoError;
}

Status abbreviateName(std::uint32_t flags, const char* templateName, const char* name, char* out,
                      std::uint16_t outSize, std::uint16_t* outLength) {
    (void)flags;
    (void)templateName;
    SIM_FAULT_POINT("abbreviateName");
    if (!name || !out) return status::kBadArgument;
    if (outSize == 0) return status::kBufferTooSmall;
    std::string_view view(name, strnlen(name, kMaxNameLength));
    if (view.size() >= kMaxNameLength) return status::kNameSyntax;
    if (view.find('=') != std::string_view::npos && !wellFormedCanonical(view)) return status::kNameSyntax;
    copyCut(sim::abbreviateName(view), out, outSize, outLength);
    return kNoError;
}

Status buildNetPath(const char* port, const char* server, const char* file, char* out) {
    (void)port;
    SIM_FAULT_POINT("buildNetPath");
    if (!file || !out) return status::kBadArgument;
    out[0] = '\0';
    // A path on another server is written "<server>!!<file>"; an empty server is this one.
    std::string path = server && *server ? std::string(server) + "!!" + file : std::string(file);
    if (path.size() >= kMaxNameLength) return status::kBadPath;
    copyCut(path, out, kMaxNameLength, nullptr);
    return kNoError;
}

}  // namespace plat
