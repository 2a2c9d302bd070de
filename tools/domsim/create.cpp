// domsim create DIR FIXTURE.json: makes a server folder from a fixture.
#include <fstream>
#include <memory>
#include <sstream>

#include "fixture/fixture.h"
#include "verbs.h"

namespace {

// Registers the verb while static objects are built, before main runs. The outer function declares
// the options; the one it returns does the work once they are parsed.
domsim::VerbRegistrar createVerb{{
    "create",
    "makes a server folder from a fixture: domsim create DIR FIXTURE.json",
    [](CLI::App& command) -> domsim::VerbRunner {
        // The parser writes to these strings after this function has returned, so they live on the
        // heap and the returned function shares them.
        auto dir = std::make_shared<std::string>();
        auto file = std::make_shared<std::string>();
        auto templates = std::make_shared<std::string>(fixture::defaultTemplatesDir().string());
        command.add_option("DIR", *dir, "server folder to make")->required();
        command.add_option("FIXTURE", *file, "fixture (JSON)")->required();
        command.add_option("--templates", *templates, "folder of the stock designs")->capture_default_str();
        return [dir, file, templates](const std::vector<std::string>&) {
            std::ifstream in(*file, std::ios::binary);
            if (!in) return domsim::fail("cannot read " + *file);
            std::ostringstream text;
            // An empty file gives an empty string, which the parser rejects, so it is reported as
            // invalid JSON.
            text << in.rdbuf();
            // The ordered type keeps the keys in the order of the file.
            nlohmann::ordered_json json;
            try {
                json = nlohmann::ordered_json::parse(text.str());
            } catch (const nlohmann::ordered_json::parse_error& e) {
                return domsim::fail(*file + ": not valid JSON: " + e.what());
            }
            std::string message;
            if (!fixture::createServer(*dir, json, *templates, message)) return domsim::fail(*file + ": " + message);
            return 0;
        };
    }}};

}  // namespace
