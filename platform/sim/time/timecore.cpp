/*
 * Converts between packed 64-bit timestamps, Unix seconds, local wall-clock fields and text. A
 * timestamp counts hundredths of a second from 0001-01-01 UTC, or, with its top bit set, holds a
 * date without a year; zero is the minimum. Text passes through a Scanner into Parsed fields,
 * which build() packs; the way back to text goes through toLocal(). Local conversions share one
 * cached zone and the process's TZ variable, which this code changes under zoneMutex(). Functions
 * ending in Locked need that mutex held, and TZ must be switched to the zone before its offsets
 * are looked up.
 */
#include "time/timecore.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "runtime.h"

namespace sim::timecore {

namespace {

constexpr std::int64_t kEpochSeconds = 62135596800;  // 0001-01-01 to 1970-01-01
// Points in time run from 0001-01-02 to 9999-12-30 (UTC), so that their local time in every
// zone stays within years 1 to 9999 and their text reads back.
constexpr std::int64_t kMinUnix = -kEpochSeconds + 86400;
constexpr std::int64_t kMaxUnix = 253402214399;      // 9999-12-30T23:59:59Z
// The top bit of words[1] marks a date without a year. Dated values never reach it: the largest,
// at kMaxUnix, puts about 7346 into that word.
constexpr std::uint32_t kNoYearBit = 0x80000000u;
constexpr std::uint32_t kHundredthsPerDay = 8640000u;

// words[1] is the high half, so comparing raw values as plain integers orders dated timestamps by
// time.
std::uint64_t raw(const plat::Timestamp& t) {
    return (static_cast<std::uint64_t>(t.words[1]) << 32) | t.words[0];
}

plat::Timestamp fromRaw(std::uint64_t v) {
    return plat::Timestamp{{static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)}};
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    // January and February count as the end of the year before, so a year starts in March and the
    // leap day falls on its last day, where it shifts no other month.
    y -= m <= 2;
    // Eras are 400-year blocks. The adjustment for negative years makes the division round down,
    // which keeps yoe within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01. For
    // 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468
    // gives 0.
    return era * 146097 + doe - 719468;
}

struct Civil {
    std::int64_t year;
    int month, day;
};

// The inverse of daysFromCivil, using the same eras and years starting in March.
Civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out of doe before dividing by 365, so that the last day of a leap year
    // does not spill into the next one. Day 0 has doe 135080, which gives (135080 - 92 + 3 - 0) /
    // 365 = 369.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March as 0. For doy 306 it is 10, which becomes January, and the year
    // returned is then one higher than the one counted from March.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2), m, d};
}

bool leapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must lie within 1 to 12, since it indexes the table; the callers check or compute it so
// beforehand.
int daysInMonth(std::int64_t y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

// Rounds down where plain division rounds towards zero. One second before 1970 is thus day -1 with
// 86399 seconds left over, not day 0 with a negative rest.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Wall-clock fields read as if they were UTC.
std::int64_t wallSeconds(std::int64_t y, int mo, int d, int h, int mi, int s) {
    return daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

// ---- the server's time zone (TZ of this process, switched when the server's zone changes) ----

std::mutex& zoneMutex() {
    static std::mutex m;
    return m;
}

std::string& appliedZone() {
    // The start value differs from "UTC", so the first call of applyZoneLocked() sets TZ even when
    // the zone is UTC.
    static std::string zone = "\x01";
    return zone;
}

// Changes TZ for the whole process, so zoneMutex() must stay held until the local times that
// depend on it have been worked out. Nothing is done when the zone is already in force.
void applyZoneLocked(const std::string& name) {
    if (appliedZone() == name) return;
    // "UTC0" is a complete rule that needs no zone file. For other names the leading colon makes
    // the C library look for a zone file instead of reading the name as a rule string.
    if (name == "UTC") setenv("TZ", "UTC0", 1);
    else setenv("TZ", (":" + name).c_str(), 1);
    tzset();
    appliedZone() = name;
}

// Uses the TZDIR folder if it is set and not empty, as the C library does, so that the transitions
// read here and the library's answers come from the same file.
std::filesystem::path zoneFile(std::string_view name) {
    const char* dir = std::getenv("TZDIR");
    return std::filesystem::path(dir && *dir ? dir : "/usr/share/zoneinfo") / std::string(name);
}

struct Broken {
    std::tm tm;
    long offset;  // seconds east of UTC
};

// Answers for whatever zone TZ names at the moment, so applyZoneLocked() must have run first.
// localtime_r need not reread TZ by itself, which is why the tzset() there matters.
Broken localOf(std::int64_t unix) {
    Broken b{};
    std::time_t tt = static_cast<std::time_t>(unix);
    localtime_r(&tt, &b.tm);
    b.offset = b.tm.tm_gmtoff;
    return b;
}

// The transition times of a zone file. Between two transitions (and before the first) the C
// library gives one offset and one daylight saving flag, so each interval asks it once and
// local time is then plain arithmetic. From the last transition on the file's rule string
// applies, and zones with leap seconds correct each value: those ask the library every time.
class ZoneRules {
public:
    // Replaces the table for a new zone. A file that is missing or rejected leaves it empty, and
    // at() then answers false for each time, so that the library does the work. UTC needs no
    // table, as callers settle it before asking.
    void load(const std::string& name) {
        transitions_.clear();
        known_.clear();
        last_ = kNone;
        if (name == "UTC") return;
        std::ifstream in(zoneFile(name), std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!readTransitions(data)) transitions_.clear();
        // One slot per transition, unknown until first asked. Slot k stands for the time just
        // before transition k, so the open stretch after the last transition has none.
        known_.assign(transitions_.size(), Interval{});
    }

    // Offset and flag at a point in time before the last transition; false from it on, where
    // the library must break the time down. TZ must be the zone's.
    bool at(std::int64_t unix, long& offset, bool& dst) {
        // Conversions in a row often fall into the same interval, so the last one found is tried
        // before the binary search.
        std::size_t k = last_;
        if (k == kNone || !inside(k, unix)) {
            // Finds the first transition later than the given time. With transitions 100 and 200,
            // the times 100 and 150 give k = 1, so the instant of a change already belongs to the
            // new interval; 200 gives k = 2, which is past the end.
            k = static_cast<std::size_t>(std::upper_bound(transitions_.begin(), transitions_.end(), unix) -
                                         transitions_.begin());
            if (k >= transitions_.size()) return false;
            last_ = k;
        }
        Interval& interval = known_[k];
        if (!interval.known) {
            const Broken b = localOf(unix);
            interval = {true, b.tm.tm_isdst > 0, b.offset};
        }
        offset = interval.offset;
        dst = interval.dst;
        return true;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct Interval {
        bool known = false;
        bool dst = false;
        long offset = 0;
    };

    // Interval k runs from transition k - 1 (the start of time for k = 0) up to transition k.
    bool inside(std::size_t k, std::int64_t unix) const {
        return (k == 0 || transitions_[k - 1] <= unix) && unix < transitions_[k];
    }

    bool readTransitions(const std::string& data) {
        // Reads a big-endian number, refusing one that runs past the end of the data. Four-byte
        // values are sign-extended, so FF FF FF FF reads as -1 and times before 1970 come out
        // right.
        auto word = [&](std::size_t pos, std::size_t width, std::int64_t& out) {
            if (pos > data.size() || data.size() - pos < width) return false;
            std::uint64_t v = 0;
            for (std::size_t i = 0; i < width; ++i) v = v << 8 | static_cast<unsigned char>(data[pos + i]);
            out = width == 4 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(v)) : static_cast<std::int64_t>(v);
            return true;
        };
        constexpr std::size_t kHeader = 44;
        // Counts: UT flags, standard flags, leap seconds, transitions, types, abbreviation bytes.
        std::int64_t counts[6];
        auto header = [&](std::size_t pos) {
            if (data.compare(pos, 4, "TZif") != 0) return false;
            for (std::size_t i = 0; i < 6; ++i)
                if (!word(pos + 20 + 4 * i, 4, counts[i]) || counts[i] < 0 || counts[i] > 100000) return false;
            return true;
        };
        if (data.size() < kHeader || !header(0)) return false;
        std::size_t pos = kHeader;
        std::size_t width = 4;
        // Files of version 2 and later repeat their data with 8-byte times after the 4-byte block,
        // so that block is skipped. A transition takes 5 bytes there, a type 6 and a leap second
        // 8: with 10 transitions, 2 types and 8 abbreviation bytes the second header starts at 44
        // + 50 + 12 + 8 = 114.
        if (data[4] >= '2') {
            pos += static_cast<std::size_t>(counts[3] * 5 + counts[4] * 6 + counts[5] + counts[2] * 8 + counts[1] + counts[0]);
            if (!header(pos)) return false;
            pos += kHeader;
            width = 8;
        }
        if (counts[2] != 0) return false;
        transitions_.resize(static_cast<std::size_t>(counts[3]));
        for (std::size_t i = 0; i < transitions_.size(); ++i) {
            if (!word(pos + i * width, width, transitions_[i])) return false;
            // The binary search in at() needs the times in rising order.
            if (i > 0 && transitions_[i] < transitions_[i - 1]) return false;
        }
        return true;
    }

    std::vector<std::int64_t> transitions_;
    // Has the same length as transitions_, so one index serves both.
    std::vector<Interval> known_;
    // The index of the interval used last, or kNone. It must be cleared whenever the table is
    // replaced, or it could point past the end of a shorter one.
    std::size_t last_ = kNone;
};

// The zone of the running server, looked up again only when its settings change: the lookup
// scans notes.ini and opens the zone file, far more than a conversion costs.
struct ZoneChoice {
    bool known = false;
    bool running = false;
    std::uint64_t revision = 0;
    std::string name = "UTC";
    bool utc = true;
    ZoneRules rules;
};

// Answers the cached choice while the runtime state and the settings revision are unchanged. The
// reference is to shared state, so it may be used just as long as zoneMutex() is held.
ZoneChoice& zoneLocked() {
    static ZoneChoice choice;
    const bool running = Runtime::running();
    const std::uint64_t revision = running ? Runtime::get().settings().revision() : 0;
    if (choice.known && choice.running == running && choice.revision == revision) return choice;
    std::string name = "UTC";
    if (running) {
        name = Runtime::get().settings().get("Timezone", "UTC");
        // A zone name without a usable file falls back to UTC, so conversions go on working.
        if (!knownZone(name)) name = "UTC";
    }
    // The revision also moves when some other setting changes; the table and its known offsets are
    // kept as long as the name is the same.
    if (!choice.known || name != choice.name) choice.rules.load(name);
    choice.name = std::move(name);
    choice.utc = choice.name == "UTC";
    choice.running = running;
    choice.revision = revision;
    choice.known = true;
    return choice;
}

long offsetLocked(ZoneChoice& zone, std::int64_t unix) {
    long offset = 0;
    bool dst = false;
    return zone.rules.at(unix, offset, dst) ? offset : localOf(unix).offset;
}

// Local wall-clock time to seconds since 1970. An hour repeated by a daylight saving change
// reads as its first occurrence; one skipped by it is read with the offset before the change,
// which moves it forward by the length of the gap.
std::int64_t unixFromLocalLocked(ZoneChoice& zone, std::int64_t wall) {
    // The offsets a day earlier and a day later are the two candidates around a nearby change;
    // away from a change they are equal.
    const long before = offsetLocked(zone, wall - 86400);
    const long after = offsetLocked(zone, wall + 86400);
    std::optional<std::int64_t> best;
    for (long off : {before, after}) {
        std::int64_t c = wall - off;
        // A candidate counts if its offset is really in force at the time it gives. Where clocks
        // go back from UTC-4 to UTC-5 at 06:00 UTC, 01:30 fits both 05:30 and 06:30 UTC, and the
        // earlier is kept.
        if (offsetLocked(zone, c) == off && (!best || c < *best)) best = c;
    }
    // No candidate fits inside a gap. Where clocks go forward from UTC-5 to UTC-4 at 07:00 UTC,
    // 02:30 becomes 07:30 UTC, which shows as 03:30.
    return best ? *best : wall - before;
}

// Takes zoneMutex() itself, and the mutex is not recursive, so a caller must not hold it. For UTC
// it returns without touching TZ.
std::int64_t unixFromLocal(std::int64_t wall) {
    std::lock_guard lock(zoneMutex());
    ZoneChoice& zone = zoneLocked();
    if (zone.utc) return wall;
    applyZoneLocked(zone.name);
    return unixFromLocalLocked(zone, wall);
}

// ---- text scanning ----

class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}
    std::size_t pos() const { return pos_; }
    // Lets a form that does not match put the position back, so that the next form starts from the
    // same place.
    void reset(std::size_t p) { pos_ = p; }
    bool atEnd() const { return pos_ >= text_.size(); }
    // Past the end this gives a NUL, which is neither digit, blank nor letter, so the scanning
    // loops stop there without a test of their own.
    char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
    bool accept(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }
    bool acceptWord(std::string_view w) {  // letters without regard to case
        if (text_.size() - pos_ < w.size()) return false;
        for (std::size_t i = 0; i < w.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(text_[pos_ + i])) != std::tolower(static_cast<unsigned char>(w[i])))
                return false;
        // A letter straight after the word means a longer word: "Mar" does not match the start of
        // "March".
        if (std::isalpha(static_cast<unsigned char>(peek(w.size())))) return false;
        pos_ += w.size();
        return true;
    }
    // Exactly n digits (min..max when a range is given).
    std::optional<int> digits(std::size_t minCount, std::size_t maxCount) {
        std::size_t n = 0;
        int v = 0;
        while (n < maxCount && std::isdigit(static_cast<unsigned char>(peek(n)))) v = v * 10 + (peek(n++) - '0');
        // Too few digits leave the position alone. Digits beyond maxCount stay unread: with a
        // range of 1 to 2, "123" gives 12 and leaves "3".
        if (n < minCount) return std::nullopt;
        pos_ += n;
        return v;
    }
    bool skipBlanks() {
        std::size_t start = pos_;
        while (peek() == ' ' || peek() == '\t') ++pos_;
        return pos_ > start;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// What a text form yields before it becomes a timestamp. With noYear set, year is unused, and a
// month and day of 0 stand for an arbitrary date.
struct Parsed {
    std::int64_t year = 0;
    int month = 0, day = 0, hour = 0, minute = 0, second = 0, hundredth = 0;
    bool hasTime = false;
    std::optional<int> offsetMinutes;  // east of UTC; none: local time
    bool noYear = false;
};

bool validDate(const Parsed& p) {
    // The month is tested before daysInMonth() uses it as an index.
    return p.year >= 1 && p.year <= 9999 && p.month >= 1 && p.month <= 12 && p.day >= 1 &&
           p.day <= daysInMonth(p.year, p.month);
}

// The scanned numbers have no sign, so upper limits are enough. A leap second written as 60 is
// refused.
bool validTime(const Parsed& p) { return p.hour <= 23 && p.minute <= 59 && p.second <= 59; }

// HH:MM[:SS[.fraction]]
bool scanClock(Scanner& s, Parsed& p, bool fractions) {
    std::size_t start = s.pos();
    auto h = s.digits(1, 2);
    if (!h || !s.accept(':')) return s.reset(start), false;
    auto m = s.digits(2, 2);
    if (!m) return s.reset(start), false;
    p.hour = *h;
    p.minute = *m;
    p.second = 0;
    p.hundredth = 0;
    // Seconds are optional: in "10:20:x" the second colon is put back and the clock reads as
    // 10:20.
    std::size_t beforeSeconds = s.pos();
    if (s.accept(':')) {
        auto sec = s.digits(2, 2);
        if (!sec) s.reset(beforeSeconds);
        else {
            p.second = *sec;
            std::size_t beforeFraction = s.pos();
            if (fractions && (s.accept('.') || s.accept(','))) {
                if (!std::isdigit(static_cast<unsigned char>(s.peek()))) s.reset(beforeFraction);
                else {
                    // The first digit counts tens of hundredths, the second ones, and scale is 0
                    // from then on. So ".5" gives 50 and ".987" gives 98, cut rather than rounded,
                    // with all its digits read.
                    int scale = 10;
                    while (std::isdigit(static_cast<unsigned char>(s.peek()))) {
                        if (scale > 0) p.hundredth += (s.peek() - '0') * scale;
                        scale /= 10;
                        s.accept(s.peek());
                    }
                }
            }
        }
    }
    if (!validTime(p)) return s.reset(start), false;
    p.hasTime = true;
    return true;
}

// Z, +HH:MM, +HHMM, +HH
bool scanIsoOffset(Scanner& s, Parsed& p) {
    if (s.accept('Z') || s.accept('z')) {
        p.offsetMinutes = 0;
        return true;
    }
    std::size_t start = s.pos();
    int sign = s.accept('+') ? 1 : s.accept('-') ? -1 : 0;
    if (!sign) return false;
    auto hh = s.digits(2, 2);
    if (!hh) return s.reset(start), false;
    int mm = 0;
    std::size_t afterHours = s.pos();
    bool colon = s.accept(':');
    // Minutes may follow with or without a colon. In "+05:3" the colon is put back and the offset
    // stays +05.
    if (auto m = s.digits(2, 2)) mm = *m;
    else if (colon) s.reset(afterHours);
    if (*hh > 23 || mm > 59) return s.reset(start), false;
    // The sign covers hours and minutes together: "-0330" gives -210, not -150.
    p.offsetMinutes = sign * (*hh * 60 + mm);
    return true;
}

bool scanIso(Scanner& s, Parsed& p) {
    std::size_t start = s.pos();
    auto y = s.digits(4, 4);
    if (!y || !s.accept('-')) return s.reset(start), false;
    auto mo = s.digits(2, 2);
    if (!mo || !s.accept('-')) return s.reset(start), false;
    auto d = s.digits(2, 2);
    if (!d) return s.reset(start), false;
    p.year = *y;
    p.month = *mo;
    p.day = *d;
    if (!validDate(p)) return s.reset(start), false;
    std::size_t afterDate = s.pos();
    // The separator is taken if a digit follows, so a blank or a "T" before other text stays
    // unread. A missing offset is no error: offsetMinutes stays empty and build() picks the zone.
    if ((s.peek() == 'T' || s.peek() == 't' || s.peek() == ' ') && std::isdigit(static_cast<unsigned char>(s.peek(1)))) {
        s.accept(s.peek());
        if (!scanClock(s, p, true)) s.reset(afterDate);
        else scanIsoOffset(s, p);
    }
    return true;
}

bool scanServerForm(Scanner& s, Parsed& p) {
    std::size_t start = s.pos();
    if (s.peek() == '*') {
        // The all-star date leaves month and day at 0, which noYear() accepts as a pair.
        for (char c : std::string_view("**/**/****"))
            if (!s.accept(c)) return s.reset(start), false;
        p.noYear = true;
    } else {
        auto mo = s.digits(1, 2);
        if (!mo || !s.accept('/')) return s.reset(start), false;
        auto d = s.digits(1, 2);
        if (!d || !s.accept('/')) return s.reset(start), false;
        p.month = *mo;
        p.day = *d;
        if (s.peek() == '*') {
            for (int i = 0; i < 4; ++i)
                if (!s.accept('*')) return s.reset(start), false;
            p.noYear = true;
            // A date without a year may be 29 February.
            if (p.month < 1 || p.month > 12 || p.day < 1 || p.day > daysInMonth(2000, p.month)) return s.reset(start), false;
        } else {
            // The year needs four digits here; unlike scanRfc822(), this form has no short years.
            auto y = s.digits(4, 4);
            if (!y) return s.reset(start), false;
            p.year = *y;
            if (!validDate(p)) return s.reset(start), false;
        }
    }
    std::size_t afterDate = s.pos();
    if (s.skipBlanks() && !scanClock(s, p, true)) s.reset(afterDate);
    return true;
}

bool scanRfc822(Scanner& s, Parsed& p) {
    static const char* const dayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::size_t start = s.pos();
    // The weekday may be left out. If it is there a comma must follow, but it is not checked
    // against the date.
    for (const char* name : dayNames)
        if (s.acceptWord(name)) {
            if (!s.accept(',')) return s.reset(start), false;
            s.skipBlanks();
            break;
        }
    auto d = s.digits(1, 2);
    if (!d || !s.skipBlanks()) return s.reset(start), false;
    int month = 0;
    for (int i = 0; i < 12 && !month; ++i)
        if (s.acceptWord(monthNames[i])) month = i + 1;
    if (!month || !s.skipBlanks()) return s.reset(start), false;
    std::size_t yearStart = s.pos();
    auto y = s.digits(2, 4);
    // digits() takes two to four digits, so a year of three has to be refused separately.
    if (!y || s.pos() - yearStart == 3) return s.reset(start), false;
    // Two-digit years below 50 belong to the 2000s and the rest to the 1900s: 49 is 2049 and 50 is
    // 1950.
    p.year = s.pos() - yearStart == 2 ? (*y < 50 ? 2000 + *y : 1900 + *y) : *y;
    p.month = month;
    p.day = *d;
    // Unlike the other two forms, this one requires a clock, and it takes no fraction.
    if (!validDate(p) || !s.skipBlanks() || !scanClock(s, p, false)) return s.reset(start), false;
    std::size_t afterClock = s.pos();
    if (s.skipBlanks()) {
        static const std::pair<const char*, int> zones[] = {
            {"UT", 0}, {"GMT", 0}, {"Z", 0}, {"EST", -300}, {"EDT", -240}, {"CST", -360},
            {"CDT", -300}, {"MST", -420}, {"MDT", -360}, {"PST", -480}, {"PDT", -420}};
        std::size_t zoneStart = s.pos();
        int sign = s.accept('+') ? 1 : s.accept('-') ? -1 : 0;
        if (sign) {
            auto hhmm = s.digits(4, 4);
            // The four digits are one number, split by 100: "-0330" gives 330, thus 3 hours and 30
            // minutes, or -210.
            if (hhmm && *hhmm / 100 <= 23 && *hhmm % 100 <= 59) p.offsetMinutes = sign * (*hhmm / 100 * 60 + *hhmm % 100);
            else s.reset(zoneStart);
        } else {
            for (const auto& [name, offset] : zones)
                if (s.acceptWord(name)) {
                    p.offsetMinutes = offset;
                    break;
                }
        }
        // An unknown zone word goes back unread together with the blanks before it, and the time
        // then counts as one without an offset.
        if (!p.offsetMinutes) s.reset(afterClock);
    }
    return true;
}

std::optional<plat::Timestamp> build(const Parsed& p, bool localDefault) {
    if (p.noYear) {
        // The time of day in hundredths of a second: 12:34:56.78 is 4529678.
        std::uint32_t tod = p.hasTime ? static_cast<std::uint32_t>(((p.hour * 60 + p.minute) * 60 + p.second) * 100 + p.hundredth)
                                      : kNoTimeOfDay;
        return noYear(p.month, p.day, tod);
    }
    std::int64_t wall = wallSeconds(p.year, p.month, p.day, p.hour, p.minute, p.second);
    std::int64_t unix;
    // An offset in the text wins over localDefault. It is east of UTC, so it is subtracted: 12:00
    // at +02:00 is 10:00 UTC.
    if (p.offsetMinutes) unix = wall - *p.offsetMinutes * 60;
    else if (localDefault) unix = unixFromLocal(wall);
    else unix = wall;
    // Checked here because fromUnix() would turn a time out of range into the minimum, which a
    // caller could not tell from a valid result.
    if (unix < kMinUnix || unix > kMaxUnix) return std::nullopt;
    return fromUnix(unix, p.hundredth);
}

// Appends value in decimal, zero-padded to width, as printf's "%0*u" does.
char* putNumber(char* out, std::uint32_t value, int width) {
    // Ten digits hold the largest 32-bit value. They are produced from the last to the first and
    // then copied in reverse; no terminator is written.
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    for (int i = n; i < width; ++i) *out++ = '0';
    while (n) *out++ = digits[--n];
    return out;
}

char* putClock(char* out, std::uint32_t h, std::uint32_t m, std::uint32_t s) {
    out = putNumber(out, h, 2);
    *out++ = ':';
    out = putNumber(out, m, 2);
    *out++ = ':';
    return putNumber(out, s, 2);
}

}  // namespace

plat::Timestamp minimum() { return fromRaw(0); }
bool isMinimum(const plat::Timestamp& t) { return raw(t) == 0; }

plat::Timestamp noYear() { return fromRaw(static_cast<std::uint64_t>(kNoYearBit) << 32 | kNoTimeOfDay); }
bool isNoYear(const plat::Timestamp& t) { return (t.words[1] & kNoYearBit) != 0; }

// Month and day may both be 0 for an arbitrary date, but not just one of them. The year 2000
// stands in for the missing one because it is a leap year, so 29 February passes.
std::optional<plat::Timestamp> noYear(int month, int day, std::uint32_t timeOfDay) {
    bool anyDate = month == 0 && day == 0;
    if (!anyDate && (month < 1 || month > 12 || day < 1 || day > daysInMonth(2000, month))) return std::nullopt;
    if (timeOfDay != kNoTimeOfDay && timeOfDay >= kHundredthsPerDay) return std::nullopt;
    // The month sits in bits 8 to 15 and the day in the low byte, below the marker bit: 25
    // December gives 0x80000C19 in words[1].
    return plat::Timestamp{{timeOfDay, kNoYearBit | static_cast<std::uint32_t>(month) << 8 | static_cast<std::uint32_t>(day)}};
}

// Answers the minimum for seconds or hundredths out of range, so callers that must report an error
// test the range first.
plat::Timestamp fromUnix(std::int64_t seconds, int hundredths) {
    if (seconds < kMinUnix || seconds > kMaxUnix || hundredths < 0 || hundredths > 99) return minimum();
    return fromRaw(static_cast<std::uint64_t>(seconds + kEpochSeconds) * 100 + static_cast<std::uint64_t>(hundredths));
}

std::optional<std::int64_t> toUnix(const plat::Timestamp& t) {
    if (isMinimum(t) || isNoYear(t)) return std::nullopt;
    // The division drops the hundredths, which hundredthsOf() gives separately.
    return static_cast<std::int64_t>(raw(t) / 100) - kEpochSeconds;
}

int hundredthsOf(const plat::Timestamp& t) {
    if (isMinimum(t) || isNoYear(t)) return 0;
    return static_cast<int>(raw(t) % 100);
}

plat::Timestamp now() {
    if (Runtime::running())
        if (auto clock = Runtime::get().settings().get("SimClock"); clock && !clock->empty()) {
            // A save asks for the time several times: the setting's text is parsed once.
            thread_local std::string parsedText;
            thread_local std::optional<plat::Timestamp> parsed;
            // The cached text starts out empty and an empty setting never gets here, so the first
            // call on each thread parses. The cache being per thread, it needs no lock.
            if (*clock != parsedText) {
                parsed = parseFixtureTime(*clock);
                parsedText = *clock;
            }
            // A setting that cannot be parsed falls through to the system clock.
            if (parsed) return *parsed;
        }
    std::timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return fromUnix(ts.tv_sec, static_cast<int>(ts.tv_nsec / 10000000));
}

// Dates without a year sort after all dated times because of their marker bit, and among
// themselves by month, then day.
int compare(const plat::Timestamp& a, const plat::Timestamp& b) {
    std::uint64_t x = raw(a), y = raw(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

bool knownZone(std::string_view name) {
    if (name == "UTC") return true;
    // Absolute names and names with ".." are refused, since the name is appended to the zone
    // folder and may come from the settings.
    if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos) return false;
    std::ifstream in(zoneFile(name), std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && std::string_view(magic, 4) == "TZif";
}

std::string currentZone() {
    std::lock_guard lock(zoneMutex());
    // The name is copied while the lock is held, as another thread may replace it afterwards.
    return zoneLocked().name;
}

bool toLocal(const plat::Timestamp& t, Local& out) {
    auto unix = toUnix(t);
    if (!unix) return false;
    long offset = 0;
    bool dst = false;
    bool known = false;
    Broken b;
    {
        std::lock_guard lock(zoneMutex());
        ZoneChoice& zone = zoneLocked();
        // TZ has to be right before at() is asked, because an interval not yet known is looked up
        // through localOf().
        if (!zone.utc) applyZoneLocked(zone.name);
        // Values outside the made range always go the library's way, so that whatever it
        // answers for them stays the answer.
        known = *unix >= kMinUnix && *unix <= kMaxUnix && (zone.utc || zone.rules.at(*unix, offset, dst));
        if (!known) {
            // For UTC the call above was skipped, so TZ may still name another zone.
            applyZoneLocked(zone.name);
            b = localOf(*unix);
        }
    }
    out.hundredth = hundredthsOf(t);
    if (known) {
        // The library breaks a time down as the UTC fields of the time plus its offset.
        const std::int64_t wall = *unix + offset;
        // Rounding down keeps secs within 0 to 86399 for times before 1970 too.
        const std::int64_t days = floorDiv(wall, 86400);
        const std::int64_t secs = wall - days * 86400;
        const Civil c = civilFromDays(days);
        out.year = static_cast<int>(c.year);
        out.month = c.month;
        out.day = c.day;
        // Sunday is 1. Adding 11 keeps the sum positive for negative days: day 0 gives 5,
        // Thursday, and day -1 gives 4, Wednesday.
        out.weekday = static_cast<int>((days % 7 + 11) % 7) + 1;  // 1970-01-01 was a Thursday
        out.hour = static_cast<int>(secs / 3600);
        out.minute = static_cast<int>(secs / 60 % 60);
        out.second = static_cast<int>(secs % 60);
        out.daylightSaving = dst;
        out.utcOffsetMinutes = static_cast<int>(offset / 60);
        return true;
    }
    out.year = b.tm.tm_year + 1900;
    out.month = b.tm.tm_mon + 1;
    out.day = b.tm.tm_mday;
    out.weekday = b.tm.tm_wday + 1;
    out.hour = b.tm.tm_hour;
    out.minute = b.tm.tm_min;
    out.second = b.tm.tm_sec;
    out.daylightSaving = b.tm.tm_isdst > 0;
    out.utcOffsetMinutes = static_cast<int>(b.offset / 60);
    return true;
}

bool adjust(plat::Timestamp& t, std::int64_t seconds, std::int64_t minutes, std::int64_t hours,
            std::int64_t days, std::int64_t months, std::int64_t years) {
    auto unix = toUnix(t);
    if (!unix) return false;
    std::int64_t result = *unix;
    // Days, months and years move the local calendar date and keep the wall-clock time, while
    // hours, minutes and seconds are exact lengths. Across a daylight saving change, one day and
    // 24 hours therefore give different results.
    if (years || months || days) {
        Local l{};
        toLocal(t, l);
        // Counting in whole months carries over year ends in both directions: January 2024 less
        // one month is 24288 - 1 = 24287, which gives 2023 and month 12.
        std::int64_t total = static_cast<std::int64_t>(l.year) * 12 + (l.month - 1) + years * 12 + months;
        std::int64_t y = floorDiv(total, 12);
        int m = static_cast<int>(total - y * 12) + 1;
        if (y < 1 || y > 9999) return false;
        // A day the target month lacks becomes its last day, before the days are added: 31 January
        // 2024 plus one month is 29 February.
        int d = std::min(l.day, daysInMonth(y, m));
        Civil c = civilFromDays(daysFromCivil(y, m, d) + days);
        if (c.year < 1 || c.year > 9999) return false;
        result = unixFromLocal(wallSeconds(c.year, c.month, c.day, l.hour, l.minute, l.second));
    }
    result += seconds + minutes * 60 + hours * 3600;
    if (result < kMinUnix || result > kMaxUnix) return false;
    // The hundredths come from the old value. t is written here alone, so each failure above
    // leaves it unchanged.
    t = fromUnix(result, hundredthsOf(t));
    return true;
}

// Returns the length without the terminator. The minimum gives an empty text, and hundredths are
// never written, so reading the text back loses them.
std::size_t toText(const plat::Timestamp& t, char (&out)[kTextSize]) {
    char* end = out;
    if (isNoYear(t)) {
        const std::uint32_t month = t.words[1] >> 8 & 0xFF, day = t.words[1] & 0xFF;
        if (month == 0) {
            std::memcpy(end, "**/**/****", 10);
            end += 10;
        } else {
            end = putNumber(end, month, 2);
            *end++ = '/';
            end = putNumber(end, day, 2);
            std::memcpy(end, "/****", 5);
            end += 5;
        }
        if (t.words[0] != kNoTimeOfDay) {
            const std::uint32_t s = t.words[0] / 100;
            *end++ = ' ';
            end = putClock(end, s / 3600, s / 60 % 60, s % 60);
        }
    } else if (!isMinimum(t)) {
        Local l{};
        toLocal(t, l);
        // putNumber() takes unsigned values and does not cut long ones, so a negative or oversized
        // field must not reach it.
        const bool plain = l.year >= 0 && l.year <= 9999 && l.month >= 0 && l.month <= 99 && l.day >= 0 &&
                           l.day <= 99 && l.hour >= 0 && l.hour <= 99 && l.minute >= 0 && l.minute <= 99 &&
                           l.second >= 0 && l.second <= 99;
        if (!plain) {
            // Fields a broken-down time should never hold keep printf's rendering.
            const int n = std::snprintf(out, kTextSize, "%02d/%02d/%04d %02d:%02d:%02d", l.month, l.day, l.year, l.hour,
                                        l.minute, l.second);
            // snprintf reports the length the full text would have had, so it is capped to what
            // fits in the buffer.
            return n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), kTextSize - 1);
        }
        end = putNumber(end, static_cast<std::uint32_t>(l.month), 2);
        *end++ = '/';
        end = putNumber(end, static_cast<std::uint32_t>(l.day), 2);
        *end++ = '/';
        end = putNumber(end, static_cast<std::uint32_t>(l.year), 4);
        *end++ = ' ';
        end = putClock(end, static_cast<std::uint32_t>(l.hour), static_cast<std::uint32_t>(l.minute),
                       static_cast<std::uint32_t>(l.second));
    }
    *end = '\0';
    return static_cast<std::size_t>(end - out);
}

std::string toText(const plat::Timestamp& t) {
    char text[kTextSize];
    return std::string(text, toText(t, text));
}

std::size_t parseText(std::string_view text, plat::Timestamp& out) {
    Scanner s(text);
    s.skipBlanks();
    // The first form that both scans and builds wins. Each try gets a fresh Parsed, so fields from
    // a failed form cannot leak into the next.
    for (auto scan : {scanIso, scanServerForm, scanRfc822}) {
        Parsed p;
        std::size_t start = s.pos();
        if (!scan(s, p)) continue;
        // A date can scan well and still lie outside the range of timestamps; the position then
        // goes back for the next form.
        if (auto t = build(p, true)) {
            out = *t;
            return s.pos();
        }
        s.reset(start);
    }
    // Zero means no form matched, and out is untouched. A success counts the leading blanks too,
    // and more text may follow it.
    return 0;
}

std::optional<plat::Timestamp> parseFixtureTime(std::string_view text) {
    if (text == "minimum") return minimum();
    if (text == "*") return noYear();
    Scanner s(text);
    Parsed p;
    // Unlike parseText(), the whole text must be used up, and a time without an offset is UTC, so
    // the server's zone does not affect it.
    if (!scanIso(s, p) || !s.atEnd()) return std::nullopt;
    return build(p, false);
}

std::string formatFixtureTime(const plat::Timestamp& t) {
    if (isMinimum(t)) return "minimum";
    if (isNoYear(t)) return "*";
    // toUnix() has a value here, since the two kinds without one have returned above.
    std::int64_t unix = *toUnix(t);
    std::int64_t days = floorDiv(unix, 86400);
    std::int64_t secs = unix - days * 86400;
    Civil c = civilFromDays(days);
    char buf[48];
    int h = hundredthsOf(t);
    // The fraction is written when it is not zero, with two digits, so 5 hundredths become ".05"
    // and read back as 5.
    if (h)
        std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02lld:%02lld:%02lld.%02dZ", static_cast<long long>(c.year), c.month,
                      c.day, static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                      static_cast<long long>(secs % 60), h);
    else
        std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02lld:%02lld:%02lldZ", static_cast<long long>(c.year), c.month,
                      c.day, static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                      static_cast<long long>(secs % 60));
    return buf;
}

}  // namespace sim::timecore
