// SPDX-License-Identifier: MIT
// The latency histogram's bucket arithmetic, percentiles and regrouping into bins.
#include "protocol/latency_histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace talvex::protocol {

std::size_t LatencyHistogram::bucketOf(std::int64_t us)
{
    // Below kLatencyExactBelow each microsecond has its own bucket, whose index is the value;
    // negative values go to bucket 0.
    if (us < kLatencyExactBelow)
        return std::size_t(std::max<std::int64_t>(us, 0));
    // Every value from 2 to the power kLatencyTopBit upward shares the last bucket.
    if (us >= (std::int64_t(1) << kLatencyTopBit))
        return kLatencyBucketCount - 1;
    // The power of two at or below us, and the top kLatencySubBucketBits + 1 bits of us.
    const int octave = std::bit_width(std::uint64_t(us)) - 1;
    // Were kLatencySubBucketBits 3 and kLatencySubBuckets 8, 100 us would have octave 6, shift 3
    // and top bits 100 >> 3 = 12, giving index 3 * 8 + 12 = 36, the bucket of every value from 96
    // to 103.
    const int shift = octave - kLatencySubBucketBits;
    return std::size_t(std::int64_t(shift) * kLatencySubBuckets + (us >> shift));
}

LatencyBucket LatencyHistogram::bucketRange(std::size_t index)
{
    // An exact bucket holds the single value equal to its index.
    if (std::int64_t(index) < kLatencyExactBelow)
        return {std::int64_t(index), std::int64_t(index), 0};
    // The inverse of bucketOf: index / kLatencySubBuckets is the shift plus one.
    const int shift = int(std::int64_t(index) / kLatencySubBuckets) - 1;
    // In the same example, index 36 gives shift 36 / 8 - 1 = 3 and top 12, so the range 96 to 103;
    // each bucket is 2 to the power shift wide.
    const std::int64_t top = std::int64_t(index) - std::int64_t(shift) * kLatencySubBuckets;
    const std::int64_t low = top << shift;
    return {low, low + (std::int64_t(1) << shift) - 1, 0};
}

void LatencyHistogram::record(std::int64_t us)
{
    // Negative durations count as 0, in the bucket and in min_ and max_ alike.
    us = std::max<std::int64_t>(us, 0);
    // The first sample seeds min_ and max_, so they hold real samples whenever count_ is nonzero.
    if (count_++ == 0) {
        min_ = max_ = us;
    } else {
        min_ = std::min(min_, us);
        max_ = std::max(max_, us);
    }
    ++counts_[bucketOf(us)];
}

std::optional<std::int64_t> LatencyHistogram::minUs() const
{
    return count_ ? std::optional(min_) : std::nullopt;
}

std::optional<std::int64_t> LatencyHistogram::maxUs() const
{
    return count_ ? std::optional(max_) : std::nullopt;
}

std::optional<std::int64_t> LatencyHistogram::percentileUs(double percent) const
{
    if (count_ == 0)
        return std::nullopt;
    // Nearest rank ceil(p/100 * n), counted from 1.
    const auto rank = std::clamp<std::uint64_t>(
        std::uint64_t(std::ceil(std::clamp(percent, 0.0, 100.0) * double(count_) / 100)), 1,
        count_);
    // For 99 percent of 10 samples the rank is ceil(9.9) = 10, the largest; 0 percent gives rank
    // 0, raised to 1, the smallest. The walk stops at the first bucket whose running count reaches
    // the rank.
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < counts_.size(); ++i) {
        seen += counts_[i];
        if (seen < rank)
            continue;
        // The extremes are known exactly: a small run's p99 is often its maximum.
        if (i == bucketOf(max_))
            return max_;
        // max_ is tested first, so when min_ and max_ share a bucket the maximum is returned.
        if (i == bucketOf(min_))
            return min_;
        // Otherwise the bucket's midpoint stands for the value: 96 to 103 gives 96 + 7 / 2 = 99.
        const LatencyBucket bucket = bucketRange(i);
        return bucket.lowUs + (bucket.highUs - bucket.lowUs) / 2;
    }
    return max_;
}

std::vector<LatencyBucket> LatencyHistogram::buckets() const
{
    std::vector<LatencyBucket> list;
    // Only nonempty buckets are listed, in increasing order of value.
    for (std::size_t i = 0; i < counts_.size(); ++i) {
        if (counts_[i] == 0)
            continue;
        LatencyBucket bucket = bucketRange(i);
        bucket.count = counts_[i];
        list.push_back(bucket);
    }
    return list;
}

LatencyBins LatencyHistogram::bins(int count, std::int64_t fromUs, std::int64_t toUs,
                                   bool logarithmic) const
{
    // There is at least one bin; a logarithmic scale starts at 1 or above so the ratio below never
    // divides by zero, and toUs is raised to fromUs when below it.
    count = std::max(count, 1);
    fromUs = std::max<std::int64_t>(fromUs, logarithmic ? 1 : 0);
    toUs = std::max(toUs, fromUs);
    LatencyBins bins;
    bins.edgesUs.push_back(fromUs);
    if (logarithmic) {
        // Each edge the same factor above the one before, up to just past toUs; whole
        // microseconds, at least one apart.
        const double ratio = std::pow(double(toUs + 1) / double(fromUs), 1.0 / count);
        // From 1 to 999 in 3 bins, the ratio is 10 and the edges are 1, 10, 100, 1000. An edge
        // that rounding would repeat is pushed up by one: 1 to 3 in 4 bins gives 1, 2, 3, 4, 5.
        for (int i = 1; i <= count; ++i)
            bins.edgesUs.push_back(
                std::max(bins.edgesUs.back() + 1,
                         std::int64_t(std::llround(double(fromUs) * std::pow(ratio, i)))));
    } else {
        // The width rounds (toUs - fromUs + 1) / count up: 0 to 9 in 3 bins gives width 4 and
        // edges 0, 4, 8, 12, so the last edge may pass toUs + 1.
        const std::int64_t width = (toUs - fromUs + 1 + count - 1) / count;
        for (int i = 1; i <= count; ++i)
            bins.edgesUs.push_back(fromUs + i * width);
    }
    bins.counts.assign(std::size_t(count), 0);
    for (std::size_t i = 0; i < counts_.size(); ++i) {
        if (counts_[i] == 0)
            continue;
        // Each bucket goes whole to the bin holding its low end, the one before the first edge
        // above it. Buckets below fromUs fall into the first bin, and those past the last edge
        // into the last.
        const std::int64_t low = bucketRange(i).lowUs;
        const auto above = std::upper_bound(bins.edgesUs.begin(), bins.edgesUs.end(), low);
        const auto bin = std::clamp<std::ptrdiff_t>(above - bins.edgesUs.begin() - 1, 0, count - 1);
        bins.counts[std::size_t(bin)] += counts_[i];
    }
    return bins;
}

} // namespace talvex::protocol
