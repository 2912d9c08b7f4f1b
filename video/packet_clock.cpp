#include "video/packet_clock.h"

#include <algorithm>
#include <cmath>

namespace {

// Times may run back within the pictures a decoder reorders; a step back that far is no jump.
constexpr std::int64_t kReorderedFrames = 16;

// Each 188-byte transport packet carries at most 184 bytes of a stream's data; the header of
// the stream's packet and a transport packet's worth of slack come on top.
std::int64_t TransportSpan(std::int64_t size)
{
    const std::int64_t packets = size / 184 + 1;
    return SaturatingAdd(SaturatingAdd(size, SaturatingAdd(packets, packets) * 2), 188);
}

}  // namespace

void PacketClock::Start(const PacketClockSetup& setup)
{
    *this = PacketClock();
    setup_ = setup;
    const double timeBase =
        setup.timeBaseNum > 0 && setup.timeBaseDen > 0 ? double(setup.timeBaseNum) / setup.timeBaseDen : 0.0;
    const double fps = setup.fps > 0 && std::isfinite(setup.fps) ? setup.fps : kDefaultFramesPerSecond;
    step_ = timeBase > 0 ? std::max(1.0, 1.0 / fps / timeBase) : 1.0;
    // Without a step that fits the time base the times cannot be compared with one.
    if (!std::isfinite(step_))
        step_ = 1.0;
}

void PacketClock::Restart()
{
    hole_ = Hole();
    recent_.clear();
    coveredEnd_ = -1;
    skipped_ = false;
    lastDts_ = kNoTime;
    lastPts_ = kNoTime;
    lastShown_ = kNoTime;
    placed_ = false;
    lost_.clear();
}

void PacketClock::AddSplices(const std::map<std::int64_t, std::int64_t>& offsets)
{
    for (const auto& [pos, offset] : offsets)
        splices_.emplace(pos, offset);
}

std::int64_t PacketClock::Span(std::int64_t size) const
{
    const std::int64_t bytes = std::max<std::int64_t>(0, size);
    return setup_.transportPackets ? TransportSpan(bytes) : bytes;
}

void PacketClock::Read(const ClockPacket& packet, std::int64_t* pts, std::int64_t* dts)
{
    if (packet.pos >= 0) {
        if (setup_.readInFileOrder && coveredEnd_ >= 0 && packet.pos > SaturatingAdd(coveredEnd_, setup_.skippedBytes))
            skipped_ = true;
        coveredEnd_ = std::max(coveredEnd_, SaturatingAdd(packet.pos, Span(packet.size)));
    }
    if (!packet.video)
        return;
    if (!placed_ && packet.pos >= 0) {
        // After a seek: the offset of the last splice before this place.
        const auto after = splices_.upper_bound(packet.pos);
        offset_ = after == splices_.begin() ? 0 : std::prev(after)->second;
        placed_ = true;
    }

    // The step from the packet before, by decoding times where both have them, else by
    // presentation times (which run back within the pictures a decoder reorders).
    const bool byDecoding = packet.dts != kNoTime && lastDts_ != kNoTime;
    const std::int64_t order = byDecoding ? packet.dts : packet.pts;
    const std::int64_t last = byDecoding ? lastDts_ : lastPts_;
    if (setup_.clockMayJump && !skipped_ && order != kNoTime && last != kNoTime) {
        // Within the pictures a decoder reorders, times may step back (and FFmpeg makes up
        // decoding times where a container stores none, which may too).
        const double tolerance = kReorderedFrames * step_;
        const double jump = double(order) - double(last);
        const double mostPaused =
            setup_.timeBaseNum > 0 ? kMostPausedSeconds * setup_.timeBaseDen / setup_.timeBaseNum : 0.0;
        if (jump < -tolerance || jump > mostPaused) {
            // One frame after the last packet before the jump.
            const std::int64_t lastContinuous = SaturatingAdd(last, offset_);
            offset_ = SaturatingSubtract(SaturatingAdd(lastContinuous, std::llround(step_)), order);
            if (packet.pos >= 0)
                splices_[packet.pos] = offset_;
        }
    }
    if (packet.dts != kNoTime)
        lastDts_ = packet.dts;
    if (packet.pts != kNoTime)
        lastPts_ = packet.pts;

    const std::int64_t shownPts = packet.pts != kNoTime ? SaturatingAdd(packet.pts, offset_) : kNoTime;
    const std::int64_t shownDts = packet.dts != kNoTime ? SaturatingAdd(packet.dts, offset_) : kNoTime;
    const std::int64_t shown = shownPts != kNoTime ? shownPts : shownDts;
    if (shown != kNoTime) {
        if (skipped_) {
            // A hole: a second one before the first is known ends the first where it stands.
            skipped_ = false;
            FinishHole();
            hole_.open = true;
            hole_.before.assign(recent_.begin(), recent_.end());
        }
        if (hole_.open) {
            hole_.after.push_back(shown);
            if (std::int64_t(hole_.after.size()) >= kHoleWindow)
                FinishHole();
        }
        recent_.push_back(shown);
        if (std::int64_t(recent_.size()) > kHoleWindow)
            recent_.pop_front();
        lastShown_ = lastShown_ == kNoTime ? shown : std::max(lastShown_, shown);
    }
    if (pts)
        *pts = shownPts;
    if (dts)
        *dts = shownDts;
}

void PacketClock::FinishHole()
{
    if (!hole_.open)
        return;
    Hole hole;
    std::swap(hole, hole_);
    if (hole.before.empty() || hole.after.empty())
        return;
    // The frames, one step apart, around the hole that no packet read there holds (within half a
    // step): from the earliest time read before it to the latest read after it, less the edges
    // of those reads, where the pictures a decoder reorders may still lie outside them (at most
    // kHoleMargin frames, at most half of either side's spread).
    std::vector<std::int64_t> present = hole.before;
    present.insert(present.end(), hole.after.begin(), hole.after.end());
    std::sort(present.begin(), present.end());
    const auto [beforeLow, beforeHigh] = std::minmax_element(hole.before.begin(), hole.before.end());
    const auto [afterLow, afterHigh] = std::minmax_element(hole.after.begin(), hole.after.end());
    const double margin = kHoleMargin * step_;
    const double first = double(present.front());
    const double low = double(*beforeLow) + std::min(margin, (double(*beforeHigh) - double(*beforeLow)) / 2);
    const double high = double(*afterHigh) - std::min(margin, (double(*afterHigh) - double(*afterLow)) / 2);
    const double frames = (high - first) / step_;
    if (!(frames < double(kMostFramesInAHole)))
        return;  // a damaged timestamp, not that many frames
    const double half = step_ / 2;
    auto next = present.begin();
    for (std::int64_t k = 1; double(k) < frames - 0.5; ++k) {
        const double time = first + double(k) * step_;
        if (time < low - half)
            continue;
        while (next != present.end() && double(*next) < time - half)
            ++next;
        if (next != present.end() && double(*next) <= time + half)
            continue;
        const std::int64_t at = static_cast<std::int64_t>(std::llround(time));
        if (!lost_.empty() && lost_.back().step == step_ &&
            std::llround(double(lost_.back().time) + double(lost_.back().count) * step_) == at) {
            ++lost_.back().count;
            continue;
        }
        LostRun run;
        run.time = at;
        run.count = 1;
        run.step = step_;
        lost_.push_back(run);
    }
}

void PacketClock::Finish()
{
    FinishHole();
}

void PacketClock::FinishHoleBefore(std::int64_t time)
{
    if (hole_.open && time != kNoTime && !hole_.before.empty() &&
        time > *std::max_element(hole_.before.begin(), hole_.before.end()))
        FinishHole();
}

std::vector<LostRun> PacketClock::TakeLost()
{
    std::vector<LostRun> taken;
    taken.swap(lost_);
    return taken;
}
