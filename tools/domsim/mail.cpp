// domsim mail DIR [--seed N] [--deliver N] [--delete N] [--during SECONDS]: the router and the
// users of a server, as another process writing its mail files.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "fixture/mail_day.h"
#include "verbs.h"

namespace {

std::atomic<bool> stopRequested{false};

extern "C" void requestStop(int) { stopRequested = true; }

struct MailArguments {
    std::string dir, startedFile;
    fixture::MailOptions options;
    long long deliver = -1, remove = -1, update = -1;  // -1: not given
};

domsim::VerbRegistrar mailVerb{{
    "mail",
    "acts as the router and the users of a server: domsim mail DIR [--seed N] [--deliver N] [--delete N] "
    "[--update N] [--during SECONDS] [--started FILE] [--open N]; delivers memos and calendar entries with attachments "
    "to the mail files the directory names, deletes and files or edits documents, through the store and dated "
    "in the day before the server's clock; without --deliver and --delete a plausible day's worth; SIGTERM or "
    "SIGINT stops it after the write under way",
    [](CLI::App& command) -> domsim::VerbRunner {
        auto a = std::make_shared<MailArguments>();
        constexpr long long kMost = 100000000;
        command.add_option("DIR", a->dir, "server folder")->required();
        domsim::addNumber(command, "--seed", a->options.seed,
                          "the same seed on the same server writes the same documents", std::uint64_t{0});
        // -1 stands for "not given": the counts then come from a day's worth.
        domsim::addNumber(command, "--deliver", a->deliver, "documents to deliver", 0LL, kMost)->default_str("");
        domsim::addNumber(command, "--delete", a->remove, "documents to delete", 0LL, kMost)->default_str("");
        domsim::addNumber(command, "--update", a->update,
                          "documents to file or edit (default: one in ten delivered, or a day's worth)", 0LL, kMost)
            ->default_str("");
        constexpr double kLongest = 31.0 * 86400;
        command.add_option("--during", a->options.during, "spread the writes over this many seconds (0 to 2678400)")
            ->check(CLI::Validator(
                [kLongest](std::string& text) -> std::string {
                    char* end = nullptr;
                    const double seconds = std::strtod(text.c_str(), &end);
                    if (text.empty() || *end != '\0' || !(seconds >= 0 && seconds <= kLongest))
                        return "must be a number of seconds from 0 to 2678400 (31 days), not '" + text + "'";
                    return {};
                },
                "SECONDS"))
            ->type_name("SECONDS");
        command.add_option("--started", a->startedFile, "make this file once the first write is committed");
        domsim::addNumber(command, "--open", a->options.openFiles,
                          "mail files kept open at once; each one closed is checkpointed and its -wal removed", 1, 100000);
        return [a](const std::vector<std::string>&) {
            std::string message;
            if (!domsim::isServerFolder(a->dir, message)) return domsim::fail(message);
            fixture::MailOptions options = a->options;
            if (a->deliver >= 0) options.deliver = a->deliver;
            if (a->remove >= 0) options.remove = a->remove;
            if (a->update >= 0) options.update = a->update;
            options.stop = &stopRequested;
            if (!a->startedFile.empty()) {
                const std::string file = a->startedFile;
                options.afterFirstWrite = [file] { std::ofstream(file) << "started\n"; };
            }
            struct sigaction action {};
            action.sa_handler = requestStop;
            sigemptyset(&action.sa_mask);
            for (int s : {SIGINT, SIGTERM}) sigaction(s, &action, nullptr);

            const auto start = std::chrono::steady_clock::now();
            fixture::MailReport report;
            const bool ok = fixture::deliverMail(a->dir, options, report, message);
            for (const auto& skipped : report.skipped) std::printf("skipped %s\n", skipped.c_str());
            if (!ok) return domsim::fail(message);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const long long made = report.delivered + report.deleted + report.updated;
            const std::string stopped = report.stopped ? "stopped after " + std::to_string(made) + " of " +
                                                             std::to_string(report.planned) + " writes: "
                                                       : "";
            std::printf("%s%lld documents delivered (%lld attachments, %.1f MB), %lld deleted, %lld filed or edited in "
                        "%d mail files in %.1f s\n",
                        stopped.c_str(), report.delivered, report.attachments,
                        static_cast<double>(report.bytes) / 1048576.0, report.deleted, report.updated, report.mailFiles,
                        seconds);
            return 0;
        };
    }}};

}  // namespace
