// domsim report DIR [--server NAME]: one line per surveyed mailbox, from the summary documents
// of quorvel.nsf, as a table an administrator reads at a glance.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "fixture/dump.h"
#include "runtime.h"
#include "verbs.h"

namespace {

using nlohmann::ordered_json;

// The value of an item whether the dump wrote the items as an object or, for a repeated name,
// as an array of one-member objects (the first occurrence counts).
const ordered_json* item(const ordered_json& items, const std::string& name) {
    if (items.is_object()) {
        auto it = items.find(name);
        return it == items.end() ? nullptr : &*it;
    }
    if (items.is_array())
        for (const auto& one : items)
            if (one.is_object() && one.contains(name)) return &one[name];
    return nullptr;
}

std::string text(const ordered_json& items, const std::string& name) {
    const ordered_json* v = item(items, name);
    if (!v) return "";
    if (v->is_string()) return v->get<std::string>();
    if (v->is_array() && !v->empty() && v->front().is_string()) return v->front().get<std::string>();
    return "";
}

// Whole numbers for sizes and counts, one decimal for a percentage; "-" when absent.
std::string number(const ordered_json& items, const std::string& name, int decimals = 0) {
    const ordered_json* v = item(items, name);
    if (!v || !v->is_number()) return "-";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v->get<double>());
    return buffer;
}

std::string kind(const std::string& mfType) {
    if (mfType == "0") return "person";
    if (mfType == "1") return "mail-in";
    if (mfType == "2") return "archive";
    if (mfType == "3") return "orphan";
    return mfType.empty() ? "?" : mfType;
}

std::string outOfOffice(const std::string& state) {
    if (state == "1") return "on";
    if (state == "0") return "off";
    if (state == "2") return "not set";
    return state.empty() ? "-" : state;
}

// Quota 0 means no quota is set.
std::string quota(const ordered_json& items) {
    std::string q = number(items, "mfQuota");
    return q == "0" ? "none" : q;
}

struct Row {
    std::vector<std::string> cells;
};

void printTable(const std::vector<std::string>& header, std::vector<Row> rows, const std::vector<bool>& rightAligned) {
    std::vector<std::size_t> width(header.size());
    for (std::size_t c = 0; c < header.size(); ++c) width[c] = header[c].size();
    for (const Row& r : rows)
        for (std::size_t c = 0; c < r.cells.size(); ++c) width[c] = std::max(width[c], r.cells[c].size());
    auto line = [&](const std::vector<std::string>& cells) {
        std::string out;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const std::size_t pad = width[c] - cells[c].size();
            const bool last = c + 1 == cells.size();
            if (rightAligned[c]) out.append(pad, ' ');
            out.append(cells[c]);
            if (!rightAligned[c] && !last) out.append(pad, ' ');
            if (!last) out.append(2, ' ');
        }
        std::printf("%s\n", out.c_str());
    };
    line(header);
    std::vector<std::string> rule;
    for (std::size_t w : width) rule.push_back(std::string(w, '-'));
    line(rule);
    for (const Row& r : rows) line(r.cells);
}

domsim::VerbRegistrar reportVerb{{
    "report",
    "prints the surveyed mailboxes of quorvel.nsf: domsim report DIR [--server NAME]; one line per "
    "summary document (path, owner, kind, size, quota and warning in KB, usage in percent, "
    "documents, out-of-office state, orphan flag), sorted by path",
    [](CLI::App& command) -> domsim::VerbRunner {
        auto dir = std::make_shared<std::string>();
        auto server = std::make_shared<std::string>();
        command.add_option("DIR", *dir, "server folder")->required();
        command.add_option("--server", *server, "only the documents that this server's runs wrote");
        return [dir, server](const std::vector<std::string>&) {
            std::string message;
            if (!domsim::isServerFolder(*dir, message)) return domsim::fail(message);
            if (plat::Status s = sim::Runtime::start(*dir, &message))
                return domsim::fail("cannot start the server runtime (status " + std::to_string(s) + "): " + message);
            ordered_json dump;
            bool ok = fixture::dumpDatabase("quorvel.nsf", fixture::DumpOptions{}, dump, message);
            sim::Runtime::stop();
            if (!ok) return domsim::fail(message);

            std::vector<Row> rows;
            for (const auto& document : dump["documents"]) {
                const ordered_json& items = document["items"];
                if (text(items, "Form") != "Main") continue;
                if (!server->empty() && text(items, "mfServer") != *server) continue;
                rows.push_back(Row{{text(items, "mfPath"), text(items, "mfOwner"), kind(text(items, "mfType")),
                                    number(items, "mfSize"), quota(items), number(items, "mfWarning"),
                                    number(items, "mfCurrentUsage", 1), number(items, "mfDocCount"),
                                    outOfOffice(text(items, "OooState")),
                                    text(items, "Orphan") == "1" ? "yes" : "no"}});
            }
            if (rows.empty()) {
                std::printf("No surveyed mailboxes in quorvel.nsf\n");
                return 0;
            }
            std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.cells[0] < b.cells[0]; });
            printTable({"Path", "Owner", "Kind", "Size KB", "Quota KB", "Warn KB", "Usage %", "Docs", "Out of office",
                        "Orphan"},
                       std::move(rows), {false, false, false, true, true, true, true, true, false, false});
            return 0;
        };
    }}};

}  // namespace
