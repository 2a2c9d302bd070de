// Shared helpers of the tests: temporary server folders, running the tools, and a runtime
// session that fails the test when handles or memory are left behind.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// A fresh folder below the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct CommandResult {
    int exitCode = -1;       // the exit status, or 128 + signal when killed
    std::string out;         // standard output
    std::string err;         // standard error
    std::vector<std::string> lines() const;  // standard output split into lines
};

// Runs a program (argv[0] is the path) and waits for it. input goes to its standard input.
CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input = "");

// Runs build/bin/domsim with these arguments and waits for it.
CommandResult domsim(std::vector<std::string> args);

// In a child after fork: becomes the program argv (argv[0] is the path), or exits with 127.
[[noreturn]] void execProgram(const std::vector<std::string>& argv);

// Path of a built program (domsim, quorvel) and of the source tree.
std::filesystem::path binPath(const std::string& program);
std::filesystem::path sourcePath(const std::string& relative);

// Writes a text file, creating folders as needed.
void writeFile(const std::filesystem::path& file, const std::string& text);
std::string readFile(const std::filesystem::path& file);

// Starts the emulated runtime on a server folder for the lifetime of the object. At the end
// the audit must be clean: every handle closed and every memory block freed.
class RuntimeSession {
public:
    explicit RuntimeSession(const std::filesystem::path& serverDir);
    ~RuntimeSession();
    RuntimeSession(const RuntimeSession&) = delete;
    RuntimeSession& operator=(const RuntimeSession&) = delete;

private:
    bool started_ = false;
};

}  // namespace testing_support
