#include "video/stray_times.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace {

// A stretch of packets between two jumps.
struct Stretch {
    std::size_t begin = 0;  // its first packet
    std::int64_t low = 0;   // its earliest and latest time
    std::int64_t high = 0;
    bool afterJumpBack = false;
    bool afterJumpForward = false;
    std::int64_t offset = 0;  // what its times are moved by
};

}  // namespace

bool StraysFrom(const std::vector<std::int64_t>& recent, std::int64_t time, double step)
{
    if (recent.empty() || time == kNoTime)
        return false;
    const auto [low, high] = std::minmax_element(recent.begin(), recent.end());
    const double tolerance = double(kReorderedFrames) * step;
    return double(time) > double(*high) + tolerance || double(time) < double(*low) - tolerance;
}

std::map<std::int64_t, Splice> StrayTimeSplices(const std::vector<TimedPacket>& packets, double step)
{
    std::map<std::int64_t, Splice> splices;
    if (!(step > 0) || !std::isfinite(step))
        return splices;
    // The stretches between jumps, a jump judged against the times read just before it. A
    // picture a decoder reorders across a gap in the times (frames left out, a pause) may stray as
    // far, but alone: a jump is where most of the packets that follow stray with it.
    std::vector<std::size_t> timedPackets;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (packets[i].time != kNoTime)
            timedPackets.push_back(i);
    }
    std::vector<Stretch> stretches;
    std::vector<std::int64_t> recent;
    const double tolerance = double(kReorderedFrames) * step;
    for (std::size_t n = 0; n < timedPackets.size(); ++n) {
        const std::size_t i = timedPackets[n];
        const std::int64_t time = packets[i].time;
        bool jump = false;
        bool back = false;
        if (StraysFrom(recent, time, step)) {
            back = time < *std::min_element(recent.begin(), recent.end());
            std::size_t with = 0;
            std::size_t ahead = 0;
            for (std::size_t k = n + 1; k < timedPackets.size() && ahead < std::size_t(kReorderedFrames);
                 ++k, ++ahead) {
                const std::int64_t later = packets[timedPackets[k]].time;
                if (StraysFrom(recent, later, step) &&
                    (later < *std::min_element(recent.begin(), recent.end())) == back)
                    ++with;
            }
            jump = 2 * with >= ahead;
        }
        if (stretches.empty() || jump) {
            Stretch stretch;
            stretch.begin = i;
            stretch.low = stretch.high = time;
            stretch.afterJumpBack = jump && back;
            stretch.afterJumpForward = jump && !back;
            stretches.push_back(stretch);
            recent.clear();
        }
        Stretch& stretch = stretches.back();
        stretch.low = std::min(stretch.low, time);
        stretch.high = std::max(stretch.high, time);
        recent.push_back(time);
        if (std::int64_t(recent.size()) > kHoleWindow)
            recent.erase(recent.begin());
    }
    // Where each stretch goes: after a jump back, the stretch before it strayed ahead when this
    // one goes on from the one before that; else this one strayed behind and goes on after the
    // one before it.
    const std::int64_t oneStep = std::llround(step);
    const auto shiftedHigh = [](const Stretch& s) { return SaturatingAdd(s.high, s.offset); };
    for (std::size_t m = 1; m < stretches.size(); ++m) {
        Stretch& stretch = stretches[m];
        if (!stretch.afterJumpBack)
            continue;
        Stretch& before = stretches[m - 1];
        if (m >= 2 && before.afterJumpForward && before.offset == 0 &&
            double(SaturatingAdd(stretch.low, stretch.offset)) >= double(shiftedHigh(stretches[m - 2])) - tolerance) {
            before.offset = SaturatingSubtract(SaturatingAdd(shiftedHigh(stretches[m - 2]), oneStep), before.low);
            // It may now go on ahead of this one: then this one stays where it is; its frames
            // that the moved stretch passed are late, as a decoder would show them.
            continue;
        }
        stretch.offset = SaturatingSubtract(SaturatingAdd(shiftedHigh(before), oneStep), stretch.low);
    }
    std::int64_t inForce = 0;
    for (const Stretch& stretch : stretches) {
        if (stretch.offset == inForce)
            continue;
        const std::int64_t pos = packets[stretch.begin].pos;
        if (pos < 0)
            continue;  // no place to splice at
        Splice splice;
        splice.offset = stretch.offset;
        splices[pos] = splice;
        inForce = stretch.offset;
    }
    return splices;
}
