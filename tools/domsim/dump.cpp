// domsim dump DIR DBPATH [--view NAME] [--all]: a database, or the entries of one view, as JSON.
#include <cstdio>
#include <memory>

#include "fixture/dump.h"
#include "runtime.h"
#include "verbs.h"

namespace {

domsim::VerbRegistrar dumpVerb{{
    "dump",
    "prints a database as JSON: domsim dump DIR DBPATH [--view NAME] [--all]; documents in note ID "
    "order with their items in stored order, or the entries of one view in index order; --all adds "
    "the database's facts, design, icon and profiles in the form of a fixture entry",
    [](CLI::App& command) -> domsim::VerbRunner {
        auto dir = std::make_shared<std::string>();
        auto path = std::make_shared<std::string>();
        // Shared for the same reason as the strings: the parser writes straight into the members
        // of this object after the function has returned.
        auto options = std::make_shared<fixture::DumpOptions>();
        command.add_option("DIR", *dir, "server folder")->required();
        command.add_option("DBPATH", *path, "database path relative to the data directory")->required();
        command.add_option("--view", options->view, "print the entries of this view");
        command.add_flag("--all", options->all, "the whole database as a fixture entry");
        return [dir, path, options](const std::vector<std::string>&) {
            std::string message;
            // Checked before the runtime starts, so a wrong folder gets a plain message and there
            // is nothing to stop.
            if (!domsim::isServerFolder(*dir, message)) return domsim::fail(message);
            // Any status other than 0 is a failure; the number is shown along with the runtime's
            // own message.
            if (plat::Status s = sim::Runtime::start(*dir, &message))
                return domsim::fail("cannot start the server runtime (status " + std::to_string(s) + "): " + message);
            // The ordered type prints keys as they were added, which keeps items in stored order.
            nlohmann::ordered_json out;
            bool ok = fixture::dumpDatabase(*path, *options, out, message);
            // Stopped before the result is looked at, so the failure path stops the runtime as
            // well. The JSON no longer needs it.
            sim::Runtime::stop();
            if (!ok) return domsim::fail(message);
            std::printf("%s\n", out.dump(2).c_str());
            return 0;
        };
    }}};

}  // namespace
