// domsim load DIR TASK [SWITCH ...]: runs a task program on a server folder, as the console's
// "load" does. The switches reach the task unchanged; its console lines appear on standard
// output as it writes them; the exit code is the task's status word.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <memory>

#include "verbs.h"

namespace {

namespace fs = std::filesystem;

// Read by the signal handler, hence the type. 0 means that there is no child to pass a signal to.
volatile std::sig_atomic_t childPid = 0;

void forwardSignal(int signal) {
    // The test matters because kill with 0 would signal the whole process group. kill is among the
    // calls allowed inside a handler.
    if (childPid > 0) ::kill(static_cast<pid_t>(childPid), signal);
}

// Finds the folder of the running domsim itself, so tasks are looked up beside it whatever the
// current directory or PATH. Gives an empty path if the link can't be read.
fs::path programFolder() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

// Dots and slashes are refused, so a name such as "../x" cannot lead out of the program folder.
bool validTaskName(const std::string& name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

// The task sees its name as the user typed it in argv[0]; the path to execute is passed
// separately.
int runTask(const fs::path& program, const fs::path& serverDir, const std::string& task,
            const std::vector<std::string>& switches) {
    std::vector<std::string> args{task};
    args.insert(args.end(), switches.begin(), switches.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Writes out what domsim has buffered, so that it comes before the child's lines on the same
    // output.
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid < 0) return domsim::fail(std::string("cannot start the task: ") + std::strerror(errno));
    if (pid == 0) {
        ::setenv("DOMSIM_SERVER", serverDir.c_str(), 1);
        ::execv(program.c_str(), argv.data());
        // Reached only if execv fails, because on success it does not return. The child then
        // leaves with 127, as shells do for a command they can't find.
        std::fprintf(stderr, "domsim: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
        ::_exit(127);
    }
    // Set before the handlers are installed, so the first signal they catch already has a target.
    childPid = pid;
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);

    int status = 0;
    // A signal can interrupt the wait while the child still runs, so only other errors end it.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return domsim::fail(std::string("lost the task: ") + std::strerror(errno));
    // Once the child is reaped its number can be reused, so later signals must not go there.
    childPid = 0;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A task ended by a signal gives 128 plus its number, as in a shell: SIGTERM (15) gives 143.
    return 128 + WTERMSIG(status);
}

domsim::VerbRegistrar loadVerb{{
    "load",
    "runs a task on a server folder: domsim load DIR TASK [SWITCH ...]; the switches reach the task "
    "unchanged, its console lines appear on standard output, the exit code is its status word",
    [](CLI::App& command) -> domsim::VerbRunner {
        auto dir = std::make_shared<std::string>();
        auto task = std::make_shared<std::string>();
        command.add_option("DIR", *dir, "server folder")->required();
        command.add_option("TASK", *task, "task program, e.g. quorvel")->required();
        return [dir, task](const std::vector<std::string>& switches) {
            std::string message;
            if (!domsim::isServerFolder(*dir, message)) return domsim::fail(message);
            if (!validTaskName(*task)) return domsim::fail("'" + *task + "' is no task name");
            std::string file = *task;
            // Program files have lower-case names, so "Quorvel" starts the file quorvel while the
            // task still gets the spelling typed.
            for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            fs::path program = programFolder() / file;
            if (::access(program.c_str(), X_OK) != 0)
                return domsim::fail("no task program '" + file + "' next to domsim (" + program.string() + ")");
            std::error_code ec;
            // The folder is made absolute, so the task can find it without depending on the
            // current directory.
            return runTask(program, fs::absolute(*dir, ec), *task, switches);
        };
    },
    2}};

}  // namespace
