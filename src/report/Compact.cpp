// The compact rows of the report: each member of a Mailbox (see eachField) or YearFigures
// after the other. Whole numbers (nearly every figure) go as zigzag variable-length integers,
// other numbers as their 8 bytes, texts as length and bytes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "report/Report.h"

namespace report {
namespace {

void putVarint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

std::uint64_t zigzag(std::int64_t v) { return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63); }
std::int64_t unzigzag(std::uint64_t v) { return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1); }

struct Packer {
    std::string& out;
    void putText(const std::string& t) {
        putVarint(out, t.size());
        out += t;
    }
    void operator()(std::uint32_t v) { putVarint(out, v); }
    void operator()(bool v) { out += static_cast<char>(v ? 1 : 0); }
    // One varint: 0 for none, 1 for a number that is not whole (its 8 bytes follow), else the
    // whole number zigzagged plus 2: a count or a size takes one to three bytes.
    void operator()(const Number& n) {
        constexpr double kExact = 9007199254740992.0;  // 2^53: every whole double below is exact
        if (!n) {
            out += '\0';
        } else if (std::isfinite(*n) && std::trunc(*n) == *n && std::fabs(*n) < kExact && !(*n == 0 && std::signbit(*n))) {
            putVarint(out, zigzag(static_cast<std::int64_t>(*n)) + 2);
        } else {
            out += '\1';
            char raw[8];
            std::memcpy(raw, &*n, 8);
            out.append(raw, 8);
        }
    }
    void operator()(const Text& t) {
        if (!t) return void(out += '\0');
        out += '\1';
        putText(*t);
    }
    void operator()(const When& w) {
        if (!w) return void(out += '\0');
        out += '\1';
        putVarint(out, zigzag(w->unixSeconds));
        putText(w->iso);
    }
    void operator()(const std::vector<std::string>& list) {
        putVarint(out, list.size());
        for (const std::string& s : list) putText(s);
    }
};

// Reads what Packer wrote; the bytes are our own, made in this process.
struct Unpacker {
    const char* p;
    std::uint64_t varint() {
        std::uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            const auto b = static_cast<unsigned char>(*p++);
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
    }
    std::string text() {
        const std::size_t n = varint();
        std::string t(p, n);
        p += n;
        return t;
    }
    void operator()(std::uint32_t& v) { v = static_cast<std::uint32_t>(varint()); }
    void operator()(bool& v) { v = *p++ != 0; }
    void operator()(Number& n) {
        const std::uint64_t v = varint();
        if (v == 0) {
            n.reset();
        } else if (v == 1) {
            double real;
            std::memcpy(&real, p, 8);
            p += 8;
            n = real;
        } else {
            n = static_cast<double>(unzigzag(v - 2));
        }
    }
    void operator()(Text& t) {
        if (*p++ == 0) return t.reset();
        t = text();
    }
    void operator()(When& w) {
        if (*p++ == 0) return w.reset();
        Time t;
        t.unixSeconds = unzigzag(varint());
        t.iso = text();
        w = std::move(t);
    }
    void operator()(std::vector<std::string>& list) {
        list.resize(varint());
        for (std::string& s : list) s = text();
    }
};

template <class Y, class F>
void eachYearField(Y& y, F&& f) {
    f(y.calendar), f(y.year), f(y.documents), f(y.sizeKB), f(y.attachmentsKB), f(y.encrypted);
    for (auto& n : y.bucketCount) f(n);
    for (auto& n : y.bucketKB) f(n);
}

}  // namespace

void MailboxList::push_back(const Mailbox& m) {
    starts_.push_back(bytes_.size());
    eachField(m, Packer{bytes_});
}

Mailbox MailboxList::operator[](std::size_t i) const {
    Mailbox m;
    eachField(m, Unpacker{bytes_.data() + starts_.at(i)});
    return m;
}

void MailboxList::reorder(const std::vector<std::size_t>& order) {
    // Only the starts move: a row is read from its start on, so the bytes stay where they are
    // (a copy of them in the new order would double the list's memory while it is made).
    std::vector<std::uint64_t> starts;
    starts.reserve(order.size());
    for (std::size_t from : order) starts.push_back(starts_.at(from));
    starts_.swap(starts);
}

std::vector<YearFigures> ServerReport::yearsOf(const Text& repId) const {
    std::vector<YearFigures> list;
    if (!repId) return list;
    const auto it = years_.find(*repId);
    if (it == years_.end()) return list;
    Unpacker in{it->second.data()};
    for (const char* end = in.p + it->second.size(); in.p < end;) eachYearField(list.emplace_back(), in);
    return list;
}

void ServerReport::addYear(const std::string& repId, const YearFigures& year) { eachYearField(year, Packer{years_[repId]}); }

void ServerReport::settleYears(const std::set<std::string>& keep) {
    std::erase_if(years_, [&keep](const auto& entry) { return !keep.count(entry.first); });
    for (auto& [repId, packed] : years_) {
        std::vector<YearFigures> list = yearsOf(repId);
        std::stable_sort(list.begin(), list.end(), [](const YearFigures& a, const YearFigures& b) {
            if (a.calendar != b.calendar) return !a.calendar;
            return a.year.value_or(0) < b.year.value_or(0);
        });
        list.erase(std::unique(list.begin(), list.end(),
                               [](const YearFigures& a, const YearFigures& b) {
                                   return a.calendar == b.calendar && a.year.has_value() && a.year == b.year;
                               }),
                   list.end());
        // Packed again to its own size: the appends left it up to twice that.
        std::string settled;
        Packer out{settled};
        for (const YearFigures& y : list) eachYearField(y, out);
        packed = std::move(settled);
        packed.shrink_to_fit();
    }
}

}  // namespace report
