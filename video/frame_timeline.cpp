#include "video/frame_timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "video/frame_timing.h"

namespace {

// Steps of one frame duration a stream must have shown before a longer one is judged a jump
// over lost frames.
constexpr std::int64_t kSteadyStepsBeforeJumps = 3;

// The lost slots and packets remembered, in case a picture comes for one after all.
constexpr std::size_t kRememberedLosses = 64;

// The most frames one jump is taken to hold (four days at 25 frames a second). A longer jump is
// no stretch of lost frames but times that start anew (or a damaged timestamp), and so no loss.
constexpr std::int64_t kMostFramesInAJump = 10000000;

}  // namespace

void FrameTimeline::Start(int timeBaseNum, int timeBaseDen, double fps, bool judgeJumps, bool seeking,
                          std::int64_t seekTarget)
{
    *this = FrameTimeline();
    timeBaseNum_ = timeBaseNum;
    timeBaseDen_ = timeBaseDen;
    fps_ = fps;
    judgeJumps_ = judgeJumps;
    seeking_ = seeking;
    seekTarget_ = seekTarget;
}

std::int64_t FrameTimeline::Number(std::int64_t time) const
{
    return FrameIndexFromTimestamp(time, timeBaseNum_, timeBaseDen_, fps_);
}

void FrameTimeline::Read(const TimelinePacket& packet)
{
    // Steps between decoding times: one frame duration each in a steady stream.
    if (packet.dts != kNoTime) {
        if (stepFrom_ != kNoTime && stepDuration_ > 0) {
            const std::int64_t step = SaturatingSubtract(packet.dts, stepFrom_);
            const std::int64_t tolerance = std::max<std::int64_t>(1, stepDuration_ / 4);
            const std::int64_t over = SaturatingSubtract(step, stepDuration_);
            if (over >= -tolerance && over <= tolerance) {
                ++steadySteps_;
                frameDuration_ = stepDuration_;
            } else {
                const double frameSteps = static_cast<double>(over) / static_cast<double>(stepDuration_);
                const std::int64_t frames =
                    over > 0 && frameSteps < double(kMostFramesInAJump) ? std::llround(frameSteps) : 0;
                if (judgeJumps_ && !uneven_ && steadySteps_ >= kSteadyStepsBeforeJumps && frames >= 1 &&
                    lastReadEnd_ != kNoTime) {
                    // The frames after the last one read, up to this packet, never came.
                    Jump& jump = jumps_[lastReadEnd_];
                    jump.frames = std::min(kMostFramesInAJump, jump.frames + frames);
                    jump.step = stepDuration_;
                } else {
                    uneven_ = true;
                }
            }
        }
        stepFrom_ = packet.dts;
        stepDuration_ = packet.duration;
    }

    const std::int64_t order = packet.dts != kNoTime ? packet.dts : packet.pts;
    if (order != kNoTime) {
        lastReadDts_ = readAny_ ? std::max(lastReadDts_, order) : order;
        readAny_ = true;
    }
    const std::int64_t shown = packet.pts != kNoTime ? packet.pts : packet.dts;
    if (shown != kNoTime) {
        const std::int64_t end = SaturatingAdd(shown, std::max<std::int64_t>(0, packet.duration));
        lastReadEnd_ = lastReadEnd_ == kNoTime ? end : std::max(lastReadEnd_, end);
        lastReadPts_ = lastReadPts_ == kNoTime ? shown : std::max(lastReadPts_, shown);
    }
}

void FrameTimeline::Sent(std::int64_t serial, const TimelinePacket& packet)
{
    if (clock_ == Clock::Unknown) {
        clock_ = packet.pts != kNoTime ? Clock::Presentation : packet.dts != kNoTime ? Clock::Decoding : Clock::None;
    }
    if (!packet.showsFrame)
        return;
    Waiting sent;
    sent.serial = serial;
    if (clock_ == Clock::Presentation)
        sent.time = packet.pts;
    else if (clock_ == Clock::Decoding)
        sent.time = packet.dts;
    waiting_.push_back(sent);
    if (sent.time != kNoTime)
        ++slots_[sent.time];
}

TimelineFrame FrameTimeline::Received(std::int64_t serial, std::int64_t framePts, std::int64_t bestEffort,
                                      bool decoderReorders)
{
    ++delivered_;
    const auto own =
        std::find_if(waiting_.begin(), waiting_.end(), [serial](const Waiting& w) { return w.serial == serial; });
    const bool known = own != waiting_.end();
    const std::int64_t ownTime = known ? own->time : kNoTime;
    std::int64_t ownSerial = serial;
    if (known) {
        waiting_.erase(own);
    } else if (TakeBack(serial, true)) {
        // A packet without a time counted lost: its picture came after all.
    } else if (!waiting_.empty() && (serial < 0 || serial > waiting_.back().serial)) {
        // A decoder that does not hand the mark on: the picture is taken for the oldest
        // packet's, and packets without a time are judged at the end only.
        ownSerial = kNoTime;
        if (waiting_.front().time != kNoTime && clock_ != Clock::Presentation) {
            const auto slot = slots_.find(waiting_.front().time);
            if (slot != slots_.end() && --slot->second == 0)
                slots_.erase(slot);
        }
        waiting_.pop_front();
    }

    std::int64_t time = kNoTime;
    if (clock_ == Clock::Presentation) {
        time = framePts != kNoTime ? framePts : ownTime != kNoTime ? ownTime : bestEffort;
        // Every packet promising this time, or this packet's own, is answered.
        for (const std::int64_t answered : {time, ownTime}) {
            if (answered != kNoTime && slots_.erase(answered) > 0)
                EraseWaitingAt(answered, true);
        }
    } else if (clock_ == Clock::Decoding) {
        // Pictures come in presentation order: this one takes the earliest time still open
        // where the decoder reorders, its own packet's where it does not.
        if (decoderReorders || ownTime == kNoTime)
            time = slots_.empty() ? (ownTime != kNoTime ? ownTime : bestEffort) : slots_.begin()->first;
        else
            time = ownTime;
        const auto slot = slots_.find(time);
        if (slot != slots_.end() && --slot->second == 0)
            slots_.erase(slot);
    }
    if (time != kNoTime && lastTime_ != kNoTime && time < lastTime_)
        TakeBack(time, false);

    // What comes before this picture and has not come, never will.
    if (time != kNoTime) {
        for (;;) {
            const auto slot = slots_.begin();
            const auto jump = jumps_.begin();
            const bool slotDue = slot != slots_.end() && slot->first < time;
            const bool jumpDue = jump != jumps_.end() && jump->first < time;
            if (!slotDue && !jumpDue)
                break;
            if (slotDue && (!jumpDue || slot->first <= jump->first)) {
                LoseSlot(slot->first);
            } else {
                const std::int64_t start = jump->first;
                const Jump lostJump = jump->second;
                jumps_.erase(jump);
                LoseJump(start, lostJump);
            }
        }
    }
    // Packets whose picture is overdue: those without a time, and with a reordering decoder
    // on decoding times every one (its time may have gone to a picture before it).
    if (ownSerial != kNoTime) {
        for (auto w = waiting_.begin(); w != waiting_.end() && w->serial + kMostReorderedFrames < ownSerial;) {
            if (w->time == kNoTime) {
                RememberLost(w->serial, true);
                LoseWithoutTime(1);
                w = waiting_.erase(w);
            } else if (clock_ == Clock::Decoding) {
                const std::int64_t lostTime = w->time;
                w = waiting_.erase(w);
                // Its own time, when still open; else the earliest open one, which the pictures
                // since would have taken had this one come.
                auto slot = slots_.find(lostTime);
                if (slot == slots_.end())
                    slot = slots_.begin();
                if (slot != slots_.end() && --slot->second == 0)
                    slots_.erase(slot);
                if (!IsRunUp(lostTime)) {
                    RememberLost(lostTime, false);
                    LoseNumbered(Number(lostTime), 1);
                }
            } else {
                ++w;
            }
        }
    }

    if (time == kNoTime)
        return TimelineFrame();
    return Deliver(time);
}

TimelineFrame FrameTimeline::Deliver(std::int64_t time)
{
    lastTime_ = lastTime_ == kNoTime ? time : std::max(lastTime_, time);
    TimelineFrame frame;
    frame.timed = true;
    frame.time = time;
    frame.number = Number(time);
    lastNumber_ = frame.number;
    return frame;
}

void FrameTimeline::Ended()
{
    while (!slots_.empty() || !jumps_.empty()) {
        const auto slot = slots_.begin();
        const auto jump = jumps_.begin();
        if (jump == jumps_.end() || (slot != slots_.end() && slot->first <= jump->first)) {
            // On decoding times every open promise is a frame of its own.
            const int promises = clock_ == Clock::Decoding ? slot->second : 1;
            const std::int64_t time = slot->first;
            for (int i = 1; i < promises; ++i) {
                if (!IsRunUp(time))
                    LoseNumbered(Number(time), 1);
            }
            LoseSlot(time);
        } else {
            const std::int64_t start = jump->first;
            const Jump lostJump = jump->second;
            jumps_.erase(jump);
            LoseJump(start, lostJump);
        }
    }
    std::int64_t withoutTime = 0;
    for (const Waiting& w : waiting_)
        withoutTime += w.time == kNoTime ? 1 : 0;
    if (withoutTime > 0)
        LoseWithoutTime(withoutTime);
    waiting_.clear();
}

void FrameTimeline::LoseSlot(std::int64_t time)
{
    slots_.erase(time);
    EraseWaitingAt(time, true);
    if (IsRunUp(time))
        return;
    RememberLost(time, false);
    LoseNumbered(Number(time), 1);
}

void FrameTimeline::LoseJump(std::int64_t start, const Jump& jump)
{
    // The frames of a jump that lie before a seek's target are its run-up too: the first frame
    // from the target on, found by halving (its frames' times grow with their place).
    const auto timeOf = [&](std::int64_t k) {
        std::int64_t offset = 0;
        if (__builtin_mul_overflow(k, jump.step, &offset))
            offset = std::numeric_limits<std::int64_t>::max();
        return SaturatingAdd(start, offset);
    };
    std::int64_t low = 0;
    std::int64_t high = jump.frames;
    while (low < high) {
        const std::int64_t middle = low + (high - low) / 2;
        if (IsRunUp(timeOf(middle)))
            low = middle + 1;
        else
            high = middle;
    }
    if (low < jump.frames)
        LoseNumbered(Number(timeOf(low)), jump.frames - low);
}

void FrameTimeline::LoseNumbered(std::int64_t first, std::int64_t count)
{
    lost_ += count;
    if (!found_.empty() && found_.back().numbered && SaturatingAdd(found_.back().first, found_.back().count) == first) {
        found_.back().count += count;
        return;
    }
    LostFrames run;
    run.first = first;
    run.count = count;
    found_.push_back(run);
}

void FrameTimeline::LoseWithoutTime(std::int64_t count)
{
    lost_ += count;
    if (!found_.empty() && !found_.back().numbered && found_.back().after == lastNumber_) {
        found_.back().count += count;
        return;
    }
    LostFrames run;
    run.numbered = false;
    run.count = count;
    run.after = lastNumber_;
    found_.push_back(run);
}

std::vector<LostFrames> FrameTimeline::TakeLost()
{
    std::vector<LostFrames> taken;
    taken.swap(found_);
    return taken;
}

bool FrameTimeline::IsRunUp(std::int64_t time) const
{
    return seeking_ && Number(time) < seekTarget_;
}

void FrameTimeline::EraseWaitingAt(std::int64_t time, bool all)
{
    for (auto w = waiting_.begin(); w != waiting_.end();) {
        if (w->time == time) {
            w = waiting_.erase(w);
            if (!all)
                return;
        } else {
            ++w;
        }
    }
}

void FrameTimeline::RememberLost(std::int64_t key, bool bySerial)
{
    std::deque<std::int64_t>& remembered = bySerial ? lostSerials_ : lostTimes_;
    remembered.push_back(key);
    if (remembered.size() > kRememberedLosses)
        remembered.pop_front();
}

bool FrameTimeline::TakeBack(std::int64_t key, bool bySerial)
{
    std::deque<std::int64_t>& remembered = bySerial ? lostSerials_ : lostTimes_;
    const auto found = std::find(remembered.begin(), remembered.end(), key);
    if (found == remembered.end())
        return false;
    remembered.erase(found);
    --lost_;
    return true;
}
