// domsim tell DIR TASK quit: asks a running task to stop, as the console's "tell" does.
#include <cctype>
#include <memory>

#include "task/taskctl.h"
#include "verbs.h"

namespace {

// The runner checks its input in steps, folder first, then the command word, and only then sends
// the stop request, so a mistyped command never reaches a task.
domsim::VerbRegistrar tellVerb{{
    "tell",
    "asks a running task to stop: domsim tell DIR TASK quit",
    [](CLI::App& command) -> domsim::VerbRunner {
        auto dir = std::make_shared<std::string>();
        auto task = std::make_shared<std::string>();
        auto order = std::make_shared<std::string>();
        command.add_option("DIR", *dir, "server folder")->required();
        command.add_option("TASK", *task, "task name, e.g. quorvel")->required();
        command.add_option("COMMAND", *order, "what to tell the task; quit is the one a task understands")->required();
        return [dir, task, order](const std::vector<std::string>&) {
            std::string message;
            if (!domsim::isServerFolder(*dir, message)) return domsim::fail(message);
            std::string lower = *order;
            // The cast matters because tolower is undefined for negative char values. "QUIT" and
            // "Quit" both pass, while the error below quotes the word as typed.
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower != "quit") return domsim::fail("unknown command '" + *order + "' for " + *task + " (only quit)");
            auto asked = sim::task::requestStop(*dir, *task);
            // An empty result means no process was asked, reported as exit code 1.
            if (asked.empty()) return domsim::fail("task " + *task + " is not running on " + *dir);
            // One line per process asked; exit code 0 confirms the request, not that the task has
            // ended.
            for (long pid : asked) std::printf("Asked %s (process %ld) to stop\n", task->c_str(), pid);
            return 0;
        };
    }}};

}  // namespace
