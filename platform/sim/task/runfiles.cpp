/*
 * Builds locked claim files and whole-file replacement on flock and rename. A Claim owns one open
 * descriptor, and the lock lives exactly as long as that descriptor, while isHeld tests the same
 * lock from outside. create and writeWhole both prepare a hidden temporary file in the target's
 * directory and rename it into place, so other processes meet only the finished file.
 */
#include "task/runfiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "crash.h"

namespace sim::runfiles {

namespace {

// The same directory keeps the rename within one file system, where it is atomic. Process 412
// writing "x" first gets ".x.412.0.tmp"; number and counter keep concurrent writers apart.
std::filesystem::path temporaryBeside(const std::filesystem::path& file) {
    static std::atomic<unsigned> counter{0};
    return file.parent_path() / ("." + file.filename().string() + "." + std::to_string(::getpid()) + "." +
                                 std::to_string(counter++) + ".tmp");
}

}  // namespace

bool writeAll(int fd, std::string_view content) {
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = crash::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take only part: if 4 of 10 bytes went out, the next round sends the 6 from
        // offset 4.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<Claim> Claim::take(const std::filesystem::path& file, bool* heldElsewhere) {
    if (heldElsewhere) *heldElsewhere = false;
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::nullopt;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno must be read before close, which may change it.
        if (heldElsewhere) *heldElsewhere = errno == EWOULDBLOCK;
        ::close(fd);
        return std::nullopt;
    }
    Claim c;
    c.fd_ = fd;
    c.path_ = file;
    return c;
}

std::optional<Claim> Claim::create(const std::filesystem::path& file, std::string_view content) {
    auto temp = temporaryBeside(file);
    int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::nullopt;
    // The order matters: the lock belongs to the open file and survives the rename, so the final
    // name appears already locked and filled.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !writeAll(fd, content) || std::rename(temp.c_str(), file.c_str()) != 0) {
        ::close(fd);
        ::unlink(temp.c_str());
        return std::nullopt;
    }
    Claim c;
    c.fd_ = fd;
    c.path_ = file;
    return c;
}

Claim::~Claim() { release(); }

// The source gives up its descriptor; otherwise its destructor would close it and drop the lock.
Claim::Claim(Claim&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

Claim& Claim::operator=(Claim&& other) noexcept {
    if (this != &other) {
        // Whatever this object held is unlocked first; the self check above keeps it from closing
        // its own descriptor.
        release();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

void Claim::replaceContent(std::string_view content) {
    if (fd_ < 0) return;
    // Rewrites in place, because a renamed replacement would be another file without this lock.
    // Truncating does not move the offset, so without the seek the new text would follow a gap of
    // zero bytes.
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return;
    writeAll(fd_, content);
}

void Claim::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool isHeld(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A separate open conflicts even with a lock of this same process. If the lock is obtained,
    // nobody held it, and close gives it back.
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

bool writeWhole(const std::filesystem::path& file, std::string_view content) {
    auto temp = temporaryBeside(file);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = writeAll(fd, content);
    // close stands first so that it runs even after a failed write, and its own failure counts
    // too.
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), file.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> readSmall(const std::filesystem::path& file, std::size_t maxBytes) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buffer[4096];
    while (content.size() < maxBytes) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The last read can overshoot: with maxBytes 1024, one read may bring 3000 bytes, which are
    // cut to 1024.
    if (content.size() > maxBytes) content.resize(maxBytes);
    return content;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// "a/b" becomes "a%2Fb". '%' is itself escaped, so different names give different file names.
std::string fileSafe(std::string_view name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // Keeps the result from being empty, hidden, "." or "..": "" becomes "%" and ".x" becomes
    // "%.x".
    if (out.empty() || out[0] == '.') out.insert(0, "%");
    return out;
}

}  // namespace sim::runfiles
