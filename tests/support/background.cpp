/*
 * Forks a child whose output goes to files, then signals, polls or waits for it from the test. The
 * exit status can be collected only once, so `reaped_` records that it was and guards every later
 * call.
 */
#include "background.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace testing_support {

Background::Background(const std::vector<std::string>& argv) {
    const std::string out = (files_.path() / "out").string(), err = (files_.path() / "err").string();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // `_exit` ends the child without running the exit handlers and buffer flushes it inherited
        // from the test process.
        if (in < 0 || o < 0 || e < 0) _exit(127);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        execProgram(argv);
    }
}

Background::~Background() {
    // After reaping, the process number may belong to another program and must not be signalled.
    if (reaped_ || pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
}

void Background::signal(int sig) const {
    if (!reaped_) ::kill(pid_, sig);
}

bool Background::finished() {
    if (reaped_) return true;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
}

CommandResult Background::wait() {
    while (!reaped_) {
        if (::waitpid(pid_, &status_, 0) == pid_) reaped_ = true;
        else if (errno != EINTR) break;
    }
    CommandResult result;
    // Follows the shell's convention: a program killed by signal 9 answers 137.
    result.exitCode = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    result.out = readFile(files_.path() / "out");
    result.err = readFile(files_.path() / "err");
    return result;
}

bool waitForFile(const std::filesystem::path& file, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::error_code ec;
    // With an error code the check does not throw; a failed look counts as not there yet.
    while (!std::filesystem::exists(file, ec)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace testing_support
