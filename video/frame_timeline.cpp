#include "video/frame_timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

TimeSource TimeSourceOf(std::int64_t firstPts, std::int64_t firstDts)
{
    if (firstPts != kNoTime)
        return TimeSource::Presentation;
    return firstDts != kNoTime ? TimeSource::Decoding : TimeSource::None;
}

void FrameTimeline::Start(TimeSource source, double step, std::int64_t runUpBefore)
{
    *this = FrameTimeline();
    source_ = source;
    step_ = step > 0 && std::isfinite(step) ? step : 1.0;
    runUpBefore_ = runUpBefore;
}

void FrameTimeline::Sent(std::int64_t serial, std::int64_t pts, std::int64_t dts)
{
    if (source_ == TimeSource::Decoding && dts != kNoTime) {
        Slot slot;
        slot.index = sentCount_++;
        slot.dts = dts;
        slots_.push_back(slot);
        lastSlotTime_ = dts;
        return;
    }
    if (source_ == TimeSource::Presentation && pts != kNoTime) {
        // A time already shown is that frame's; one passed can no longer be shown.
        if (lastTime_ != kNoTime && pts <= lastTime_) {
            if (pts < lastTime_)
                LoseTime(pts);
            return;
        }
        ++open_[pts];
        return;
    }
    untimed_.push_back(serial);
}

TimelineFrame FrameTimeline::Received(std::int64_t serial, std::int64_t framePts, std::int64_t releasedBy,
                                      int reorderDelay)
{
    // Packets without a time: this picture's own is answered, those sent long before it are lost.
    const auto own = std::find(untimed_.begin(), untimed_.end(), serial);
    const bool ownUntimed = own != untimed_.end();
    if (ownUntimed)
        untimed_.erase(own);
    std::int64_t overdue = 0;
    while (!untimed_.empty() && SaturatingAdd(untimed_.front(), kMostReorderedFrames) < serial) {
        untimed_.pop_front();
        ++overdue;
    }
    if (overdue > 0)
        LoseWithoutTime(overdue);

    if (source_ == TimeSource::Decoding && !ownUntimed)
        return ReceivedByDecoding(releasedBy, reorderDelay);
    if (source_ != TimeSource::Presentation || framePts == kNoTime) {
        TimelineFrame frame;  // no time of its own: it follows the one before
        return frame;
    }
    if (lastTime_ != kNoTime && framePts <= lastTime_) {
        // Late: its time was passed (and counted lost, had it been promised) when a later
        // picture came.
        TimelineFrame late;
        late.deliver = false;
        late.timed = true;
        late.time = framePts;
        return late;
    }
    // Every time promised before this picture's that has not come, never will.
    LoseOpenBefore(framePts);
    open_.erase(framePts);
    return Deliver(framePts);
}

TimelineFrame FrameTimeline::ReceivedByDecoding(std::int64_t releasedBy, int reorderDelay)
{
    // The packet whose decoding gave the picture, by its place among the packets sent; at the
    // decoder's end, the places after the last packet, one a picture.
    std::int64_t released = -1;
    if (releasedBy != kNoTime) {
        const auto found = std::lower_bound(slots_.begin(), slots_.end(), releasedBy,
                                            [](const Slot& slot, std::int64_t dts) { return slot.dts < dts; });
        if (found != slots_.end() && found->dts == releasedBy)
            released = found->index;
    }
    if (released < 0)
        released = releasedBy == kNoTime ? SaturatingAdd(sentCount_, flushed_++) : lastPlaced_ + 1 + reorderDelay;
    std::int64_t placed = released - std::max(0, reorderDelay);
    if (placed <= lastPlaced_)
        placed = lastPlaced_ + 1;
    // The slots before it gave no picture.
    LoseSlotsBefore(placed);
    std::int64_t time = kNoTime;
    if (!slots_.empty() && slots_.front().index == placed) {
        time = slots_.front().dts;
        slots_.pop_front();
    } else if (lastSlotTime_ != kNoTime) {
        // Past the last packet sent: the slots that follow it, one frame each.
        const double after = double(placed - (sentCount_ - 1)) * step_;
        time = SaturatingAdd(lastSlotTime_, static_cast<std::int64_t>(std::llround(after)));
    }
    lastPlaced_ = placed;
    if (time == kNoTime) {
        TimelineFrame frame;
        return frame;
    }
    if (lastTime_ != kNoTime && time <= lastTime_) {
        TimelineFrame late;
        late.deliver = false;
        late.timed = true;
        late.time = time;
        return late;
    }
    return Deliver(time);
}

void FrameTimeline::LoseSlotsBefore(std::int64_t index)
{
    while (!slots_.empty() && slots_.front().index < index) {
        const std::int64_t time = slots_.front().dts;
        slots_.pop_front();
        LoseTime(time);
    }
}

void FrameTimeline::LoseOpenBefore(std::int64_t time)
{
    for (;;) {
        const bool slot = !open_.empty() && open_.begin()->first < time;
        const bool hole = !holes_.empty() && holes_.begin()->first < time;
        if (!slot && !hole)
            return;
        if (slot && (!hole || open_.begin()->first <= holes_.begin()->first)) {
            const std::int64_t lost = open_.begin()->first;
            open_.erase(open_.begin());
            LoseTime(lost);
        } else {
            const LostRun run = holes_.begin()->second;
            holes_.erase(holes_.begin());
            LoseRun(run);
        }
    }
}

TimelineFrame FrameTimeline::Deliver(std::int64_t time)
{
    // The holes before this picture are known lost from now on.
    LoseOpenBefore(time);
    lastTime_ = time;
    TimelineFrame frame;
    frame.timed = true;
    frame.time = time;
    return frame;
}

std::vector<std::int64_t> FrameTimeline::OpenBefore(std::int64_t time) const
{
    std::vector<std::int64_t> before;
    if (source_ != TimeSource::Presentation || time == kNoTime)
        return before;
    for (auto it = open_.begin(); it != open_.end() && it->first < time; ++it)
        before.push_back(it->first);
    return before;
}

void FrameTimeline::Ended()
{
    if (source_ == TimeSource::Decoding)
        LoseSlotsBefore(std::numeric_limits<std::int64_t>::max());
    LoseOpenBefore(std::numeric_limits<std::int64_t>::max());
    for (const auto& [time, packets] : open_)
        LoseTime(time);
    open_.clear();
    if (!untimed_.empty())
        LoseWithoutTime(static_cast<std::int64_t>(untimed_.size()));
    untimed_.clear();
}

void FrameTimeline::Lose(const LostRun& run)
{
    if (run.count <= 0 || run.time == kNoTime)
        return;
    // Counted once a picture after it comes (or at the end), so that each picture comes with the
    // frames lost before it; at once when one came already.
    if (lastTime_ != kNoTime && run.time < lastTime_)
        LoseRun(run);
    else
        holes_.emplace(run.time, run);
}

void FrameTimeline::LoseRun(const LostRun& run)
{
    const double step = run.step > 0 && std::isfinite(run.step) ? run.step : step_;
    // The frames of the run before a seek's target are its run-up.
    std::int64_t first = 0;
    if (runUpBefore_ != kNoTime && run.time < runUpBefore_) {
        const double runUp = std::ceil((double(runUpBefore_) - double(run.time)) / step);
        if (!(runUp < double(run.count)))
            return;
        first = static_cast<std::int64_t>(runUp);
    }
    LostFrames lost;
    lost.time = SaturatingAdd(run.time, static_cast<std::int64_t>(std::llround(double(first) * step)));
    lost.count = run.count - first;
    lost.step = step;
    lost_ = SaturatingAdd(lost_, lost.count);
    found_.push_back(lost);
}

void FrameTimeline::LoseTime(std::int64_t time)
{
    if (IsRunUp(time))
        return;
    ++lost_;
    LostFrames lost;
    lost.packet = true;
    lost.time = time;
    lost.count = 1;
    lost.step = step_;
    found_.push_back(lost);
}

void FrameTimeline::LoseWithoutTime(std::int64_t count)
{
    lost_ = SaturatingAdd(lost_, count);
    if (!found_.empty() && !found_.back().timed) {
        found_.back().count = SaturatingAdd(found_.back().count, count);
        return;
    }
    LostFrames lost;
    lost.timed = false;
    lost.count = count;
    found_.push_back(lost);
}

bool FrameTimeline::IsRunUp(std::int64_t time) const
{
    return runUpBefore_ != kNoTime && time < runUpBefore_;
}

std::vector<LostFrames> FrameTimeline::TakeLost()
{
    std::vector<LostFrames> taken;
    taken.swap(found_);
    return taken;
}
