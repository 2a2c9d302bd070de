// domsim generate DIR [--mailfiles N] [--docs N] [--seed N]: a large synthetic server.
#include <chrono>
#include <cstdio>
#include <memory>

#include "fixture/fixture.h"
#include "fixture/generate.h"
#include "verbs.h"

namespace {

domsim::VerbRegistrar generateVerb{{
    "generate",
    "makes a reproducible synthetic server: domsim generate DIR [--mailfiles N] [--docs N] [--seed N]; "
    "a directory with persons and mail-in databases, N mail files of about --docs documents each, a few "
    "archives and orphaned mail files, userlicenses.nsf, lotustraveler.nsf and quorvel.nsf",
    [](CLI::App& command) -> domsim::VerbRunner {
        auto dir = std::make_shared<std::string>();
        auto options = std::make_shared<fixture::GenerateOptions>();
        auto templates = std::make_shared<std::string>(fixture::defaultTemplatesDir().string());
        command.add_option("DIR", *dir, "server folder to make")->required();
        domsim::addNumber(command, "--mailfiles", options->mailFiles, "person mail files", 1);
        domsim::addNumber(command, "--docs", options->docs, "documents per mail file, on average", 0);
        domsim::addNumber(command, "--seed", options->seed, "seed of the generator", std::uint64_t{0});
        command.add_option("--templates", *templates, "folder of the stock designs")->capture_default_str();
        return [dir, options, templates](const std::vector<std::string>&) {
            auto start = std::chrono::steady_clock::now();
            fixture::GenerateReport report;
            std::string message;
            if (!fixture::generateServer(*dir, *options, *templates, report, message)) return domsim::fail(message);
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("made %s: %d databases, %lld documents (%lld in mail files), %lld attachments (%lld above 10 MiB) in %.1f s\n",
                        dir->c_str(), report.databases, report.documents, report.mailDocuments, report.attachments,
                        report.largeAttachments, seconds);
            return 0;
        };
    }}};

}  // namespace
