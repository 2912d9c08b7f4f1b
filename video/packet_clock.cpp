#include "video/packet_clock.h"

#include <algorithm>
#include <cmath>

namespace {

// Times may run back within the pictures a decoder reorders; a step back that far is no jump.
constexpr std::int64_t kReorderedFrames = 16;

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
    anyCounted_ = false;
    markedBefore_ = false;
    placed_ = false;
    lost_.clear();
}

void PacketClock::AddSplices(const std::map<std::int64_t, Splice>& splices)
{
    for (const auto& [pos, splice] : splices)
        splices_.emplace(pos, splice);
}

void PacketClock::Read(const ClockPacket& packet, std::int64_t* pts, std::int64_t* dts)
{
    if (packet.afterLostSync)
        skipped_ = true;
    if (packet.pos >= 0 && !setup_.damageMarked) {
        if (setup_.readInFileOrder && coveredEnd_ >= 0 && packet.pos > SaturatingAdd(coveredEnd_, setup_.skippedBytes))
            skipped_ = true;
        coveredEnd_ = std::max(coveredEnd_, SaturatingAdd(packet.pos, std::max<std::int64_t>(0, packet.size)));
    }
    if (!packet.video)
        return;
    // The packet after a marked one comes after the damaged stretch (the marked packet is the
    // one the demuxer was gathering when the stretch began); where the times jump back, or far
    // forward, there, that is a splice still: recordings joined with `cat` break the counters.
    const bool afterMarked = markedBefore_;
    markedBefore_ = setup_.damageMarked && packet.damaged;
    if (!placed_ && packet.pos >= 0) {
        // After a seek: the splice in force at this place.
        const auto after = splices_.upper_bound(packet.pos);
        splice_ = after == splices_.begin() ? Splice() : std::prev(after)->second;
        placed_ = true;
    }

    if (setup_.clockMayJump && !skipped_)
        FindSplice(packet);
    const std::int64_t shownPts = Continuous(packet.pts);
    const std::int64_t shownDts = Continuous(packet.dts);
    if (shownDts != kNoTime)
        lastDts_ = shownDts;
    if (shownPts != kNoTime)
        lastPts_ = shownPts;
    const std::int64_t shown = shownPts != kNoTime ? shownPts : shownDts;
    if (shown != kNoTime) {
        if (skipped_ || afterMarked) {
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

std::int64_t PacketClock::Continuous(std::int64_t time) const
{
    if (time == kNoTime)
        return kNoTime;
    const bool after = splice_.from == kNoTime || time >= splice_.from;
    return SaturatingAdd(time, after ? splice_.offset : splice_.before);
}

void PacketClock::FindSplice(const ClockPacket& packet)
{
    // Within the pictures a decoder reorders, times may step back (and FFmpeg makes up decoding
    // times where a container stores none, which may too).
    const double tolerance = kReorderedFrames * step_;
    const double mostPaused =
        setup_.timeBaseNum > 0 ? kMostPausedSeconds * setup_.timeBaseDen / setup_.timeBaseNum : 0.0;
    const std::int64_t oneStep = std::llround(step_);
    const std::int64_t pts = Continuous(packet.pts);
    const std::int64_t dts = Continuous(packet.dts);
    // The step from the packet before, by decoding times where both have them, else by
    // presentation times (which run back within the pictures a decoder reorders).
    const bool byDecoding = dts != kNoTime && lastDts_ != kNoTime;
    const std::int64_t order = byDecoding ? dts : pts;
    const std::int64_t last = byDecoding ? lastDts_ : lastPts_;
    const std::int64_t fileOrder = byDecoding ? packet.dts : packet.pts;
    Splice splice;
    if (order != kNoTime && last != kNoTime && double(order) - double(last) < -tolerance) {
        // Back: every time from here on is the new recording's, one frame after the last packet.
        splice.offset = SaturatingSubtract(SaturatingAdd(last, oneStep), fileOrder);
    } else if (order != kNoTime && last != kNoTime && double(order) - double(last) > mostPaused) {
        // Forward, in decoding order.
        splice.offset = SaturatingSubtract(SaturatingAdd(last, oneStep), fileOrder);
        splice.from = SaturatingSubtract(fileOrder, SaturatingSubtract(order, last) / 2);
        splice.before = splice_.offset;
    } else if (pts != kNoTime && lastShown_ != kNoTime && double(pts) - double(lastShown_) > mostPaused) {
        // Forward, shown first: the first picture after a pause is decoded while the decoding
        // times are still those before it. It comes one frame after the latest picture, and
        // only times past the middle of the pause are moved: the decoding times before it stay.
        splice.offset = SaturatingSubtract(SaturatingAdd(lastShown_, oneStep), packet.pts);
        splice.from = SaturatingSubtract(packet.pts, SaturatingSubtract(pts, lastShown_) / 2);
        splice.before = splice_.offset;
    } else {
        return;
    }
    splice_ = splice;
    if (packet.pos >= 0)
        splices_[packet.pos] = splice_;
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
        // Frames a hole just before counted are not counted again.
        if (time < low - half || (anyCounted_ && time <= countedTo_ + half))
            continue;
        while (next != present.end() && double(*next) < time - half)
            ++next;
        if (next != present.end() && double(*next) <= time + half)
            continue;
        const std::int64_t at = static_cast<std::int64_t>(std::llround(time));
        countedTo_ = time;
        anyCounted_ = true;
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
