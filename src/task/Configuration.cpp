/*
 * Holds the settings of one run, taken from the server's name and the command line. initialize
 * stores the arguments, fetches the names, resets the switches to their defaults, lets
 * parseOptions override them and finally derives the cutoff date from the month threshold. Options
 * are found by exact text in any position, so "-s" and "-S" differ and "-old" does not count as
 * "-o". Each option is looked up separately, and unknown arguments are ignored without a message.
 */
#include "task/Configuration.h"

#include <cctype>
#include <climits>

#include "notes/NotesException.h"
#include "plat/env.h"
#include "plat/time.h"
#include "task/Log.h"
#include "task/Text.h"

namespace {

// atoi's reading (leading blanks, optional sign, digits up to the first other character, 0
// when there are none) without its undefined behaviour on overflow: large values saturate.
long readNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long value = 0;
    // The bound leaves room for one more digit: with a 32-bit long it is 214748363, and 214748363
    // * 10 + 9 still fits. Once the value is LONG_MAX, further digits leave it there, and its
    // negative is representable too.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = value > (LONG_MAX - 9) / 10 ? LONG_MAX : value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

}  // namespace

void Configuration::initialize(int argc, char* argv[]) {
    arguments.clear();
    // Starts at 1 to leave out the program name.
    for (int i = 1; i < argc && argv; ++i)
        if (argv[i]) arguments.emplace_back(argv[i]);
    setFullServerName();
    // Abbreviates the full name, so it must follow setFullServerName.
    setServerName();
    debug = 0;
    documentProcessingDisabled = false;
    databaseProcessingDisabled = false;
    archiveScan = false;
    archiveDocumentScan = false;
    orphanScan = false;
    orphanDocumentScan = false;
    addAccessInformation = false;
    oldDocumentMonths = kDefaultOldDocumentMonths;
    // Comes after the defaults, which it changes only for options that are present, and before the
    // cutoff, which needs the final threshold.
    parseOptions();
    plat::timeNow(&startTime);
    plat::timeNow(&oldDocumentCutoff);
    // The negative month count moves the date back: a threshold of 6 puts the cutoff six months
    // before now.
    plat::timeAdjust(&oldDocumentCutoff, 0, 0, 0, 0, -oldDocumentMonths, 0);
}

void Configuration::setFullServerName() {
    char buffer[plat::kMaxNameLength] = {0};
    if (plat::Status s = plat::getServerName(buffer)) throw NotesException("Configuration::setFullServerName", s);
    // Guarantees an end to the text even if the name fills the buffer.
    buffer[sizeof buffer - 1] = '\0';
    fullServerName = buffer;
}

void Configuration::setServerName() {
    char buffer[256] = {0};
    std::uint16_t length = 0;
    if (plat::Status s = plat::abbreviateName(0, nullptr, fullServerName.c_str(), buffer, sizeof buffer, &length))
        throw NotesException("Configuration::setServerName", s);
    buffer[sizeof buffer - 1] = '\0';
    serverName = buffer;
}

void Configuration::parseOptions() {
    std::string value;
    // Read first because the messages below are logged at this level.
    if (findOption("-d", value)) debug = 1;

    if (findOption("-S", value)) {
        databaseProcessingDisabled = true;
        documentProcessingDisabled = true;
        logText(debug, "Debug, Database processing disabled");
    } else {
        logText(debug, "Debug, Database processing enabled");
    }

    // "-S" has already disabled document processing; without "-s" as well, neither message of this
    // pair is logged.
    if (findOption("-s", value)) {
        documentProcessingDisabled = true;
        logText(debug, "Debug, Document processing disabled");
    } else if (!databaseProcessingDisabled) {
        logText(debug, "Debug, Document processing enabled");
    }

    if (findOption("-a", value)) {
        addAccessInformation = true;
        logText(debug, "Debug, Add access information enabled");
    } else {
        logText(debug, "Debug, Add access information disabled");
    }

    if (findOption("-r", value)) archiveScan = true;
    if (findOption("-R", value)) archiveDocumentScan = true;
    if (archiveScan) logText(debug, "Debug, Archive database scan enabled");
    if (archiveDocumentScan) {
        logText(debug, "Debug, Archive database scan enabled");
        logText(debug, "Debug, Archive database document scan enabled");
    } else {
        logText(debug, "Debug, Archive database document scan disabled");
    }
    if (!archiveScan && !archiveDocumentScan) logText(debug, "Debug, Archive database scan disabled");

    if (findOption("-o", value)) orphanScan = true;
    if (findOption("-O", value)) orphanDocumentScan = true;

    // A threshold outside 1 to 99 months gives the default. A negative one would date the cutoff
    // in the future and count every document as old, so it is refused like 0.
    if (findOption("-old", value) && !value.empty()) {
        // "-old 12" gives 12. "-old 120" and "-old x", which reads as 0, give the default, as does
        // "-old" with nothing after it, since findOption then returns an empty value.
        long months = readNumber(value);
        oldDocumentMonths = months < 1 || months > 99 ? kDefaultOldDocumentMonths : static_cast<std::int32_t>(months);
    }
    logFormat(debug, "Debug, Old document threshold is %d months", oldDocumentMonths);
}

// The first match wins, and a missing next argument gives an empty value. The next argument is not
// checked: in "-old -a" the value is "-a", which reads as 0, and "-a" is still found as an option
// of its own.
bool Configuration::findOption(const std::string& option, std::string& value) const {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != option) continue;
        value = i + 1 < arguments.size() ? arguments[i + 1] : std::string();
        return true;
    }
    return false;
}

bool Configuration::isSystemDatabase(const std::string& path) const {
    std::string normal = path;
    // Only the path is converted, so the entries of systemDatabases must be written with forward
    // slashes to match. The whole path is compared, not just the file name.
    for (char& c : normal)
        if (c == '\\') c = '/';
    for (const auto& entry : systemDatabases)
        if (equalsIgnoreCase(normal, entry)) return true;
    return false;
}
