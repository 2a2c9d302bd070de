// domsim report DIR [--server NAME] [--html FILE] [--csv FILE] [--csv-years FILE] [--csv-raw] [--history DB]
// [--csv-history FILE]: the report
// of the system (src/report) run in this process on the server folder, as the task runs.
#include <cstdio>
#include <memory>

#include "report/Report.h"
#include "runtime.h"
#include "verbs.h"

namespace {

domsim::VerbRegistrar reportVerb{{
    "report",
    "prints the surveyed mailboxes of quorvel.nsf: domsim report DIR [--server NAME] [--html FILE] [--csv FILE] "
    "[--csv-years FILE] [--csv-raw] [--history DB] [--csv-history FILE]; one line per summary document (path, owner, kind, size, quota and warning in KB, "
    "usage in percent, documents, out-of-office state, orphan flag), sorted by path; --html writes the report page, "
    "--csv one row per summary document, --csv-years one row per replica ID, category and year; text cells a "
    "spreadsheet would evaluate are written behind a ' unless --csv-raw",
    [](CLI::App& command) -> domsim::VerbRunner {
        auto dir = std::make_shared<std::string>();
        auto options = std::make_shared<report::Options>();
        command.add_option("DIR", *dir, "server folder")->required();
        command.add_option("--server", options->server,
                           "only the documents of this server (canonical or abbreviated name, any letter case)");
        command.add_option("--html", options->htmlFile, "write the self-contained report page to this file");
        command.add_option("--csv", options->csvFile, "write one CSV row per summary document to this file");
        command.add_option("--csv-years", options->csvYearsFile,
                           "write one CSV row per replica ID, category and year to this file");
        command.add_flag("--csv-raw", options->csvRaw,
                         "write CSV text cells exactly as stored: a cell beginning with =, +, -, @, TAB or CR is then "
                         "a formula to a spreadsheet that opens the file (it may run commands or send data away); "
                         "without it such a cell is written behind a '");
        command.add_option("--history", options->historyFile,
                           "add the survey quorvel.nsf holds to this history database (a database path of the server, "
                           "e.g. quorvel-history.nsf; made when absent) and report with its nights");
        command.add_option("--csv-history", options->csvHistoryFile,
                           "write one CSV row per mailbox per night of the history to this file (needs --history)");
        return [dir, options](const std::vector<std::string>&) {
            std::string message;
            if (!domsim::isServerFolder(*dir, message)) return domsim::fail(message);
            if (plat::Status s = sim::Runtime::start(*dir, &message))
                return domsim::fail("cannot start the server runtime (status " + std::to_string(s) + "): " + message);
            std::string table;
            try {
                table = report::run(*options);
            } catch (const report::ReportFailure& e) {
                message = e.what();
            }
            sim::Runtime::stop();
            if (!message.empty()) return domsim::fail(message);
            std::fwrite(table.data(), 1, table.size(), stdout);
            return 0;
        };
    }}};

}  // namespace
