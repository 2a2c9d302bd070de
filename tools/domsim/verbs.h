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

#include <charconv>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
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

// A whole-number option held to low..high: digits only (no sign, fraction or base prefix).
// Anything else ends the parse with the range in words: "--mailfiles must be at least 1".
template <class T>
CLI::Option* addNumber(CLI::App& command, const std::string& name, T& value, const std::string& description,
                       T low, T high = std::numeric_limits<T>::max()) {
    const std::string range = high == std::numeric_limits<T>::max()
                                  ? "a whole number of at least " + std::to_string(low)
                                  : "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    auto* option = command.add_option_function<std::string>(
        name,
        [&value, name, low, high, range](const std::string& text) {
            const bool negative = text.size() > 1 && text[0] == '-';
            const std::string_view digits = std::string_view(text).substr(negative ? 1 : 0);
            T n{};
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n, 10);
            const bool whole = !digits.empty() && digits[0] != '-' && end == digits.data() + digits.size();
            if (whole && (negative || (error == std::errc{} && n < low)))
                throw CLI::ValidationError(name + " must be at least " + std::to_string(low));
            if (whole && (error == std::errc::result_out_of_range || n > high))
                throw CLI::ValidationError(name + " must be at most " + std::to_string(high));
            if (!whole || error != std::errc{}) throw CLI::ValidationError(name + " must be " + range + ", not '" + text + "'");
            value = n;
        },
        description + " (" + range + ")");
    option->type_name("N")->default_str(std::to_string(value));
    return option;
}

}  // namespace domsim
