// domsim show DIR tasks: the server's task status list.
#include <memory>

#include "task/taskctl.h"
#include "verbs.h"

namespace {

// Keeps each status row on one output line. Every break or tab becomes one space, so the length
// stays the same and "a\r\nb" turns into "a", two spaces and "b".
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return text;
}

domsim::VerbRegistrar showVerb{{
    "show",
    "prints the task status list: domsim show DIR tasks; one row per status line, in the order the "
    "lines were made, as the task name, two spaces and the status text (a task's last line stays "
    "after the task has ended)",
    [](CLI::App& command) -> domsim::VerbRunner {
        auto dir = std::make_shared<std::string>();
        auto what = std::make_shared<std::string>();
        command.add_option("DIR", *dir, "server folder")->required();
        // The parse rejects any other word, which is why the runner does not test it.
        command.add_option("WHAT", *what, "what to show: tasks")->required()->check(CLI::IsMember({"tasks"}));
        return [dir, what](const std::vector<std::string>&) {
            std::string message;
            if (!domsim::isServerFolder(*dir, message)) return domsim::fail(message);
            // With no rows nothing is printed and the exit code is still 0.
            for (const auto& row : sim::task::statusRows(*dir))
                std::printf("%s  %s\n", oneLine(row.task).c_str(), oneLine(row.text).c_str());
            return 0;
        };
    }}};

}  // namespace
