// Files under a server's run/ folder that several processes share: claims held with flock (the
// kernel drops them when the holder dies, killed or crashed), and small files replaced whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sim::runfiles {

// An open file with an exclusive flock held for the object's lifetime.
class Claim {
public:
    Claim() = default;
    // Creates the file when needed and locks it; nullopt when a live process holds it (heldElsewhere
    // set) or when the file cannot be made or locked (heldElsewhere cleared).
    static std::optional<Claim> take(const std::filesystem::path& file, bool* heldElsewhere = nullptr);
    // Makes a new file under a temporary name, locks it and only then gives it its name, so that
    // nobody sees the file unlocked.
    static std::optional<Claim> create(const std::filesystem::path& file, std::string_view content);
    ~Claim();
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&& other) noexcept;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    bool held() const { return fd_ >= 0; }
    const std::filesystem::path& path() const { return path_; }
    void replaceContent(std::string_view content);
    void release();  // unlocks and closes; the file stays

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// True while some live process (this one included) holds the file's lock.
bool isHeld(const std::filesystem::path& file);

// Writes all of content at the descriptor's position (in one call unless the system splits it);
// false on a failure.
bool writeAll(int fd, std::string_view content);
// Replaces a file whole (written beside it, then renamed), so readers never see half of it.
bool writeWhole(const std::filesystem::path& file, std::string_view content);
// The content of a small file (at most maxBytes); nullopt when it cannot be read.
std::optional<std::string> readSmall(const std::filesystem::path& file, std::size_t maxBytes = 65536);

// Task and queue names compare without regard to letter case (ASCII).
bool sameName(std::string_view a, std::string_view b);

// A name as a file name: letters, digits, '-', '_' and '.' stay, every other byte becomes %XX.
std::string fileSafe(std::string_view name);

}  // namespace sim::runfiles
