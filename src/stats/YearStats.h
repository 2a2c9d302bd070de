// Statistics of the accounted documents of one calendar year.
#pragma once

#include <array>
#include <cstdint>

struct YearStats {
    static constexpr int kBuckets = 11;  // 1..10: up to 1..10 MiB; 11: above 10 MiB

    std::int32_t year = 0;     // of the document date in local time
    double itmTotal = 0;       // documents
    double AttTotal = 0;       // kilobytes of their attachments
    double noteTotalSize = 0;  // kilobytes of the documents
    std::array<double, kBuckets> attCount{};  // index 0 is bucket 1
    std::array<double, kBuckets> attSize{};   // kilobytes, same buckets
    double encryptTotal = 0;
};
