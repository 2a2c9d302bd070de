/*
 * Gives the tests temporary folders, child processes with captured output, small file helpers and
 * a guarded runtime. domsim puts the program's path before its arguments and hands over to
 * runCommand, which forks, lets the child become the program through execProgram and collects both
 * output streams until they end. RuntimeSession works inside the test process instead, starting
 * the emulated runtime and auditing it at the end.
 */
#include "testing.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "runtime.h"

namespace testing_support {

TempDir::TempDir() {
    // The counter is shared by the threads of a process and the process ID separates parallel test
    // programs. create_directory answers true only for a folder it made itself, so a name already
    // taken leads to another attempt.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("quorvel-test-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter++) + "-" + std::to_string(rd() % 100000));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    // The error_code form does not throw for a file that cannot be removed, which matters in a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> CommandResult::lines() const {
    std::vector<std::string> result;
    std::istringstream in(out);
    // A final newline adds no empty line: "a\nb\n" gives two lines, and empty output gives none,
    // so back() needs a check first.
    std::string line;
    while (std::getline(in, line)) result.push_back(line);
    return result;
}

void execProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers borrow the strings of argv, which must live until execv; the closing null marks
    // the end of the list.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
    // Reached only when execv failed. _exit skips the exit handlers and stream buffers the child
    // inherited from the test program.
    _exit(127);
}

CommandResult domsim(std::vector<std::string> args) {
    args.insert(args.begin(), binPath("domsim").string());
    return runCommand(args);
}

CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input) {
    // Close-on-exec: a program another thread starts meanwhile must not hold these pipes open,
    // or this one's output would not end before that program does.
    int outPipe[2], errPipe[2], inPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 || pipe2(inPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // dup2 clears close-on-exec on the copies, so 0, 1 and 2 survive the exec while the
        // originals are closed.
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]}) close(fd);
        execProgram(argv);
    }
    // The parent must give up its write ends, or read would never report the end of the output.
    close(outPipe[1]);
    close(errPipe[1]);
    close(inPipe[0]);
    if (!input.empty()) {
        ssize_t ignored = write(inPipe[1], input.data(), input.size());
        (void)ignored;
    }
    // Closing the pipe is what tells the program that its input has ended, also when there was
    // none.
    close(inPipe[1]);
    CommandResult result;
    // Both streams are watched together, since a child that fills one pipe would stall while the
    // parent waited on the other.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                // poll passes over negative descriptors, so a finished stream no longer wakes the
                // loop.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by signal 9 gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::filesystem::path binPath(const std::string& program) { return std::filesystem::path(QUORVEL_BIN_DIR) / program; }

std::filesystem::path sourcePath(const std::string& relative) {
    return std::filesystem::path(QUORVEL_SOURCE_DIR) / relative;
}

void writeFile(const std::filesystem::path& file, const std::string& text) {
    // A bare file name has no parent path, and there is no folder to create for it.
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << text;
}

// A file that cannot be opened reads as an empty string, without an error.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

RuntimeSession::RuntimeSession(const std::filesystem::path& serverDir) {
    std::string message;
    plat::Status status = sim::Runtime::start(serverDir, &message);
    if (status != 0) {
        ADD_FAILURE() << "runtime did not start: " << message;
        // The failure is not fatal, so the test body goes on; started_ stays false and the
        // destructor then neither audits nor stops.
        return;
    }
    started_ = true;
}

RuntimeSession::~RuntimeSession() {
    if (!started_) return;
    for (const auto& leak : sim::audit()) ADD_FAILURE() << "left open: " << leak;
    sim::Runtime::stop();
}

}  // namespace testing_support
