// SPDX-License-Identifier: MIT
// A latency histogram of fixed size with logarithmic buckets: percentiles within a bounded
// relative error, whatever the number of values recorded.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace talvex::protocol {

// Values (microseconds) below kLatencyExactBelow (512) have a bucket each. Above, every power of
// two is split into kLatencySubBuckets (256) equal buckets, so a bucket is at most 1/256 of its
// lower bound wide. A percentile is reported as its bucket's middle, within 1/512 of the value
// recorded, or as the exact minimum or maximum when it falls in their bucket, within 1/256: all
// within 0.4%. Values from 2^40 µs (about 12.7 days) on share the last bucket.
inline constexpr int kLatencySubBucketBits = 8;
inline constexpr std::int64_t kLatencySubBuckets = std::int64_t(1) << kLatencySubBucketBits;
inline constexpr std::int64_t kLatencyExactBelow = 2 * kLatencySubBuckets;
inline constexpr int kLatencyTopBit = 40;
inline constexpr std::size_t kLatencyBucketCount = std::size_t(
    kLatencyExactBelow + (kLatencyTopBit - kLatencySubBucketBits - 1) * kLatencySubBuckets);

// One bucket: the values from lowUs to highUs, both included.
struct LatencyBucket {
    std::int64_t lowUs = 0;
    std::int64_t highUs = 0;
    std::uint64_t count = 0;
};

// Equal bins regrouped from the buckets: bin i holds the values from edgesUs[i] up to, not
// including, edgesUs[i + 1]; the last bin also holds everything above.
struct LatencyBins {
    std::vector<std::int64_t> edgesUs; // one more than counts
    std::vector<std::uint64_t> counts;
};

class LatencyHistogram {
public:
    // A negative value counts as 0.
    void record(std::int64_t us);
    void clear() { *this = LatencyHistogram(); }

    std::uint64_t count() const { return count_; }
    // Exact, not bucketed; nothing before the first value.
    std::optional<std::int64_t> minUs() const;
    std::optional<std::int64_t> maxUs() const;
    // Nearest rank: the smallest value that at least percent% of the values did not exceed, as
    // its bucket's middle, or the exact min or max in their buckets. Nothing before the first
    // value.
    std::optional<std::int64_t> percentileUs(double percent) const;

    // The buckets that hold a value, lowest first.
    std::vector<LatencyBucket> buckets() const;
    // The values regrouped into bins from fromUs to toUs: of equal width, or logarithmic (each
    // bin the same ratio wider, fromUs at least 1). A bucket goes to the bin of its lower bound.
    LatencyBins bins(int count, std::int64_t fromUs, std::int64_t toUs, bool logarithmic) const;

    // The bucket of a value, and the values it holds.
    static std::size_t bucketOf(std::int64_t us);
    static LatencyBucket bucketRange(std::size_t index);

private:
    std::array<std::uint64_t, kLatencyBucketCount> counts_{};
    std::uint64_t count_ = 0;
    std::int64_t min_ = 0;
    std::int64_t max_ = 0;
};

} // namespace talvex::protocol
