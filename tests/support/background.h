// A program running beside the test: started with its output going to files, signalled and
// waited for when the test says so, killed if the test ends first.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testing.h"

namespace testing_support {

class Background {
public:
    // Starts argv (argv[0] is the path); its standard output and error go to files of its own.
    explicit Background(const std::vector<std::string>& argv);
    ~Background();  // kills and reaps a program still running
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    void signal(int sig) const;
    // True once the program has ended; does not wait.
    bool finished();
    // Waits for the end and answers what it wrote and its exit status.
    CommandResult wait();

private:
    TempDir files_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
};

// Waits until the file exists, at most `limit` (a hung program fails the test instead of
// hanging it). True when it appeared.
bool waitForFile(const std::filesystem::path& file, std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace testing_support
