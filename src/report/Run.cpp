/*
 * Reads the whole database before writing anything, so a failed read leaves the output files
 * untouched; files are then written in turn, and the first that fails ends the run.
 */
#include <fstream>

#include "notes/NotesException.h"
#include "report/Report.h"

namespace report {
namespace {

void writeFile(const std::string& file, const std::string& contents) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out) out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Closing flushes buffered data, so an error that shows only then is still caught by the check
    // below.
    if (out) out.close();
    if (!out) throw ReportFailure(file + ": cannot be written");
}

}  // namespace

std::string run(const Options& options) {
    ServerReport report;
    try {
        report = readQuorvelDatabase("quorvel.nsf", options.server);
    } catch (const NotesException& e) {
        throw ReportFailure("quorvel.nsf: " + e.getContext() + " - " + e.getErrorText());
    }
    if (!options.htmlFile.empty()) writeFile(options.htmlFile, htmlPage(report));
    if (!options.csvFile.empty()) writeFile(options.csvFile, mailboxesCsv(report));
    if (!options.csvYearsFile.empty()) writeFile(options.csvYearsFile, yearsCsv(report));
    return tableText(report);
}

}  // namespace report
