// domsim: the emulated server's console and admin tool. The verbs come from the registry of
// verbs.h.
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "verbs.h"

namespace domsim {

// Holds the one registry that ties the verb files to main. The vector is a local static, built on
// the first call, so a registrar running during static initialization finds it ready whatever
// order the files initialize in.
std::vector<Verb>& verbs() {
    static std::vector<Verb> registry;
    return registry;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "domsim: %s\n", message.c_str());
    return 1;
}

bool isServerFolder(const std::filesystem::path& dir, std::string& message) {
    std::error_code ec;
    // The error_code overload turns a failed lookup into false instead of an exception.
    if (!std::filesystem::is_directory(dir, ec)) {
        message = dir.string() + " is not a folder";
        return false;
    }
    if (!std::filesystem::is_regular_file(dir / "notes.ini", ec)) {
        message = dir.string() + " is not a server folder (it has no notes.ini)";
        return false;
    }
    return true;
}

}  // namespace domsim

int main(int argc, char* argv[]) {
    CLI::App app{"domsim: console and admin tool of the emulated mail server", "domsim"};
    app.require_subcommand(1);
    auto& registry = domsim::verbs();
    std::sort(registry.begin(), registry.end(), [](const auto& a, const auto& b) { return a.name < b.name; });

    // Without a verb, or with one it does not know, CLI11 would only ask for "a subcommand".
    std::string names;
    for (const auto& verb : registry) names += (names.empty() ? "" : ", ") + verb.name;
    if (argc < 2) return domsim::fail("no verb given; the verbs are " + names + " (domsim --help says more)");
    if (argv[1][0] != '-' && std::none_of(registry.begin(), registry.end(), [&](const auto& v) { return v.name == argv[1]; }))
        return domsim::fail(std::string("unknown verb '") + argv[1] + "'; the verbs are " + names);
    const std::string first = argv[1];
    if (first[0] == '-' && first != "-h" && first != "--help")
        return domsim::fail("'" + first + "' is no option of domsim itself; options follow the verb, and the verbs are " + names);

    std::vector<std::pair<CLI::App*, domsim::VerbRunner>> runners;
    for (auto& verb : registry) {
        CLI::App* command = app.add_subcommand(verb.name, verb.summary);
        runners.emplace_back(command, verb.setup(*command));
    }

    // A verb that hands arguments on takes everything after its own ones verbatim.
    std::vector<char*> parsed(argv, argv + argc);
    std::vector<std::string> verbatim;
    if (argc > 1) {
        for (const auto& verb : registry) {
            if (verb.name != argv[1] || verb.verbatimAfter < 0) continue;
            int keep = 2 + verb.verbatimAfter;
            if (argc > keep) {
                verbatim.assign(argv + keep, argv + argc);
                parsed.resize(static_cast<std::size_t>(keep));
            }
        }
    }
    try {
        app.parse(static_cast<int>(parsed.size()), parsed.data());
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    for (auto& [command, run] : runners)
        if (command->parsed()) return run(verbatim);
    return domsim::fail("no verb given; see domsim --help");
}
