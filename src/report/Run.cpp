#include <fstream>

#include "notes/NotesException.h"
#include "report/Report.h"

namespace report {
namespace {

// Each output is written as it is made, so no file is ever held whole in memory.
template <class Write>
void writeFile(const std::string& file, Write&& write) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out) write(out);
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
    if (!options.htmlFile.empty()) writeFile(options.htmlFile, [&](std::ostream& out) { writeHtmlPage(out, report); });
    if (!options.csvFile.empty())
        writeFile(options.csvFile, [&](std::ostream& out) { writeMailboxesCsv(out, report, options.csvRaw); });
    if (!options.csvYearsFile.empty())
        writeFile(options.csvYearsFile, [&](std::ostream& out) { writeYearsCsv(out, report, options.csvRaw); });
    return tableText(report);
}

}  // namespace report
