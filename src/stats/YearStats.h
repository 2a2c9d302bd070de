// Statistics of the accounted documents of one calendar year.
#pragma once

#include <array>
#include <cstdint>

struct YearStats {
    static constexpr int kBuckets = 11;  // 1..10: up to 1..10 MiB; 11: above 10 MiB
    static constexpr std::uint32_t kBucketBytes = 0x100000;

    // The bucket of an attachment size: the first j in 1..10 with bytes <= j MiB, else 11.
    static int bucketOf(std::uint32_t bytes);
    // Counts one attachment into AttTotal and its bucket; answers its size in kilobytes.
    double addAttachment(std::uint32_t bytes);

    std::int32_t year = 0;     // of the document date in local time
    double itmTotal = 0;       // documents
    double AttTotal = 0;       // kilobytes of their attachments
    double noteTotalSize = 0;  // kilobytes of the documents
    std::array<double, kBuckets> attCount{};  // index 0 is bucket 1
    std::array<double, kBuckets> attSize{};   // kilobytes, same buckets
    double encryptTotal = 0;
};
