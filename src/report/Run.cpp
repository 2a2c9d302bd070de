/*
 * Turns one set of options into a report: reads quorvel.nsf, optionally stores the survey in a
 * history database and reads the kept nights back, then writes the requested files and returns the
 * console table. The history steps come before the page and mailbox files because applyHistory
 * puts the history's figures into the report they are written from. A NotesException from either
 * database leaves as a ReportFailure that names the database.
 */
#include <fstream>

#include "notes/NotesException.h"
#include "report/History.h"
#include "report/Report.h"

namespace report {
namespace {

// Each output is written as it is made, so no file is ever held whole in memory.
template <class Write>
void writeFile(const std::string& file, Write&& write) {
    // Binary mode keeps the CRLF line ends of the CSV writers from being translated on Windows.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out) write(out);
    // Closing flushes the last buffered bytes, so a disk that fills up at the very end still sets
    // the stream's error state for the check below.
    if (out) out.close();
    if (!out) throw ReportFailure(file + ": cannot be written");
}

}  // namespace

std::string run(const Options& options) {
    if (!options.csvHistoryFile.empty() && options.historyFile.empty())
        throw ReportFailure("--csv-history needs the history database: --history DB");
    ServerReport report;
    std::string added;
    try {
        // The history takes every server's survey, whatever this report shows; without one, a
        // report of one server reads that server's documents alone.
        const bool history = !options.historyFile.empty();
        report = readQuorvelDatabase("quorvel.nsf", history ? "" : options.server);
        if (history) {
            for (const std::string& line : addSnapshot(options.historyFile, report).lines) added += line + "\n";
            // The snapshot needed the report of every server; now that it is stored, a second read
            // narrows the report to the server asked for.
            if (!options.server.empty()) report = readQuorvelDatabase("quorvel.nsf", options.server);
        }
    } catch (const NotesException& e) {
        throw ReportFailure("quorvel.nsf: " + e.getContext() + " - " + e.getErrorText());
    }
    // ServerReport refers to its history through a pointer, so this object stays at function
    // scope, alive until the last writer and tableText are done.
    History history;
    if (!options.historyFile.empty()) {
        try {
            if (options.csvHistoryFile.empty()) {
                history = readHistory(options.historyFile, options.server);
            } else {
                // One row per mailbox per night, written as the nights are read.
                writeFile(options.csvHistoryFile, [&](std::ostream& out) {
                    const std::string header = historyCsvHeader();
                    out.write(header.data(), static_cast<std::streamsize>(header.size()));
                    const NightVisitor row = [&](const NightTotals& night, const NightMailbox& m) {
                        const std::string line = historyCsvRow(night, m, options.csvRaw);
                        out.write(line.data(), static_cast<std::streamsize>(line.size()));
                    };
                    // The same pass that writes the rows also fills history, so the nights are
                    // read once whether or not the CSV is wanted.
                    history = readHistory(options.historyFile, options.server, &row);
                });
            }
        } catch (const NotesException& e) {
            throw ReportFailure(options.historyFile + ": " + e.getContext() + " - " + e.getErrorText());
        }
        applyHistory(report, history);
    }
    if (!options.htmlFile.empty()) writeFile(options.htmlFile, [&](std::ostream& out) { writeHtmlPage(out, report); });
    if (!options.csvFile.empty())
        writeFile(options.csvFile, [&](std::ostream& out) { writeMailboxesCsv(out, report, options.csvRaw); });
    if (!options.csvYearsFile.empty())
        writeFile(options.csvYearsFile, [&](std::ostream& out) { writeYearsCsv(out, report, options.csvRaw); });
    return added + tableText(report);
}

}  // namespace report
