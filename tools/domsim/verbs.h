// The verbs of domsim and how a file adds one.
//
// Each verb lives in its own .cpp file below tools/domsim/ and registers itself with a static
// registrar; main.cpp builds the command line from the registry, so adding a verb never edits
// another verb's file:
//
//     static domsim::VerbRegistrar dumpVerb{{
//         "dump", "prints a database as JSON",
//         [](CLI::App& command) -> domsim::VerbRunner {
//             auto dir = std::make_shared<std::string>();
//             command.add_option("DIR", *dir, "server folder")->required();
//             return [dir](const std::vector<std::string>&) { return 0; };  // the exit code
//         }}};
//
// setup adds the verb's options to its subcommand and answers the runner, which main calls
// after a successful parse. A verb that hands arguments on unparsed (load) sets verbatimAfter
// to the number of arguments after the verb name that CLI11 parses; everything behind them,
// options included, reaches the runner unchanged.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace domsim {

using VerbRunner = std::function<int(const std::vector<std::string>& verbatim)>;

struct Verb {
    std::string name;
    std::string summary;
    std::function<VerbRunner(CLI::App& command)> setup;
    int verbatimAfter = -1;  // -1: CLI11 parses every argument
};

std::vector<Verb>& verbs();

struct VerbRegistrar {
    explicit VerbRegistrar(Verb verb) { verbs().push_back(std::move(verb)); }
};

// Writes "domsim: <message>" to standard error and answers exit code 1.
int fail(const std::string& message);

// True when dir is a server folder (it holds notes.ini); message says why not.
bool isServerFolder(const std::filesystem::path& dir, std::string& message);

}  // namespace domsim
