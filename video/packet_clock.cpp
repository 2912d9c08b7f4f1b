#include "video/packet_clock.h"

#include "video/stray_times.h"

#include <algorithm>
#include <cmath>

namespace {

// The video packets read that stay known, for damage the decoder shows after they were read (a
// decoder with many threads gives a picture some packets after its own).
constexpr std::size_t kKeptPackets = 4 * kHoleWindow;

// The frames counted lost that stay known, so that a place measured twice (the demuxer and the
// decoder both showed damage there) counts each frame once.
constexpr std::size_t kKeptCounted = 4096;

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
    holes_.clear();
    recent_.clear();
    recentTrimmed_ = false;
    counted_.clear();
    videoPackets_ = 0;
    pendingTrouble_ = false;
    pendingLostSync_ = false;
    pendingFromOthers_ = false;
    lastMark_ = -1;
    lastDamaged_ = false;
    firstDamaged_ = -1;
    lastDts_ = kNoTime;
    lastPts_ = kNoTime;
    lastShown_ = kNoTime;
    nextSlot_ = 0;
    slotFound_ = false;
    indexMissed_ = false;
    placed_ = false;
    lost_.clear();
}

void PacketClock::AddSplices(const std::map<std::int64_t, Splice>& splices)
{
    splices_ = splices;
    scannedSplices_ = true;
}

bool PacketClock::Strays(const ClockPacket& packet) const
{
    const std::int64_t time = packet.pts != kNoTime ? packet.pts : packet.dts;
    if (!packet.video || time == kNoTime || recent_.empty())
        return false;
    std::vector<std::int64_t> last;
    const std::size_t from = recent_.size() > std::size_t(kHoleWindow) ? recent_.size() - kHoleWindow : 0;
    for (std::size_t i = from; i < recent_.size(); ++i)
        last.push_back(recent_[i].time);
    return StraysFrom(last, Continuous(time), step_);
}

bool PacketClock::UsesIndex() const
{
    return setup_.slots && !setup_.slots->empty();
}

void PacketClock::Read(const ClockPacket& packet, std::int64_t* pts, std::int64_t* dts)
{
    // Trouble the demuxer reported before a packet of another stream lies before the next video
    // packet too.
    pendingTrouble_ = pendingTrouble_ || packet.afterReport || packet.damaged;
    pendingLostSync_ = pendingLostSync_ || packet.afterLostSync;
    if (!packet.video) {
        pendingFromOthers_ = pendingFromOthers_ || packet.afterReport || packet.damaged;
        return;
    }
    const std::int64_t number = videoPackets_++;
    const bool trouble = pendingTrouble_ || pendingLostSync_;
    const bool lostSync = pendingLostSync_;
    // A marked video packet where nothing else showed trouble may be where recordings were
    // joined.
    const bool mayBeJoin = setup_.clockMayJump && packet.damaged && !lostSync && !pendingFromOthers_;
    pendingTrouble_ = false;
    pendingLostSync_ = false;
    pendingFromOthers_ = false;
    lastDamaged_ = packet.damaged;
    if (packet.pos >= 0 && (!placed_ || scannedSplices_)) {
        // After a seek, and for every packet once the scan's splices are there: the splice in
        // force at this place.
        const auto after = splices_.upper_bound(packet.pos);
        splice_ = after == splices_.begin() ? Splice() : std::prev(after)->second;
        placed_ = true;
    }

    ClockPacket own = packet;
    if (UsesIndex())
        PlaceInIndex(packet, &own.pts, &own.dts);
    // The packet two after a mark tells whether the file was joined there.
    bool afterJoin = false;
    if (lastMark_ >= 0 && number == lastMark_ + 2) {
        for (Hole& hole : holes_) {
            if (hole.mark == lastMark_)
                hole.keyAfter = packet.key ? 1 : 0;
        }
        afterJoin = packet.key;
    }
    // Where the demuxer lost its footing the jump is the damage's, not a splice.
    if (setup_.clockMayJump && !lostSync && !scannedSplices_)
        FindSplice(own, afterJoin);
    const std::int64_t shownPts = Continuous(own.pts);
    const std::int64_t shownDts = Continuous(own.dts);
    if (shownDts != kNoTime)
        lastDts_ = shownDts;
    if (shownPts != kNoTime)
        lastPts_ = shownPts;
    const std::int64_t shown = shownPts != kNoTime ? shownPts : shownDts;
    if (trouble)
        NoteDamage(number);
    if (shown != kNoTime) {
        recent_.push_back({number, shown});
        if (recent_.size() > kKeptPackets) {
            recent_.pop_front();
            recentTrimmed_ = true;
        }
        lastShown_ = lastShown_ == kNoTime ? shown : std::max(lastShown_, shown);
        // The damaged places being measured take it in.
        for (Hole& hole : holes_) {
            if (!hole.closed && number > hole.last)
                hole.after.push_back(shown);
        }
    }
    for (Hole& hole : holes_) {
        hole.last = std::max(hole.last, number);
        if (hole.last >= hole.damageAfter + kHoleWindow)
            hole.closed = true;
    }
    if (trouble) {
        // A marked packet is whole: FFmpeg's parser hands out the packet the demuxer marked one
        // packet late, and the damage lies after the next one. Else it lies before this packet.
        const std::int64_t damageAfter = packet.damaged && setup_.clockMayJump ? number + 1 : number - 1;
        Hole* hole = OpenHole(number, false, damageAfter);
        if (hole && mayBeJoin && hole->at == number) {
            lastMark_ = number;
            hole->mark = number;
        }
    }
    FinishFullHoles();
    if (pts)
        *pts = shownPts;
    if (dts)
        *dts = shownDts;
}

void PacketClock::PlaceInIndex(const ClockPacket& packet, std::int64_t* pts, std::int64_t* dts)
{
    const std::vector<IndexSlot>& slots = *setup_.slots;
    const std::int64_t number = videoPackets_ - 1;
    const auto at = std::lower_bound(slots.begin(), slots.end(), packet.pos,
                                     [](const IndexSlot& slot, std::int64_t pos) { return slot.pos < pos; });
    if (at == slots.end() || at->pos != packet.pos) {
        // Not where the index names a picture (the demuxer took bytes for one after damage):
        // the demuxer's numbering is all there is.
        indexMissed_ = true;
        NoteDamage(number);
        return;
    }
    const std::size_t slot = static_cast<std::size_t>(at - slots.begin());
    // The index's pictures passed over since the last packet read were lost (a seek starts
    // afresh: the pictures before its landing place are no losses).
    if (slotFound_ && slot > nextSlot_) {
        NoteDamage(number);
        for (std::size_t k = nextSlot_; k < slot; ++k) {
            if (!counted_.insert(slots[k].time).second)
                continue;
            AddLost(slots[k].time, 1, step_);
        }
        TrimCounted();
    }
    if (!slotFound_ || slot >= nextSlot_)
        nextSlot_ = slot + 1;
    slotFound_ = true;
    // A presentation time the demuxer gave with it keeps its distance from the decoding time.
    if (*pts != kNoTime && *dts != kNoTime)
        *pts = SaturatingAdd(at->time, SaturatingSubtract(*pts, *dts));
    else if (*pts != kNoTime)
        *pts = at->time;
    *dts = at->time;
}

void PacketClock::NoteDamage(std::int64_t packet)
{
    if (firstDamaged_ < 0 || packet < firstDamaged_)
        firstDamaged_ = packet;
}

std::int64_t PacketClock::Continuous(std::int64_t time) const
{
    if (time == kNoTime)
        return kNoTime;
    const bool after = splice_.from == kNoTime || time >= splice_.from;
    return SaturatingAdd(time, after ? splice_.offset : splice_.before);
}

void PacketClock::FindSplice(const ClockPacket& packet, bool afterJoin)
{
    // Within the pictures a decoder reorders, times may step back (and FFmpeg makes up decoding
    // times where a container stores none, which may too); a recording joined on starts anew.
    const double tolerance = afterJoin ? step_ / 2 : kReorderedFrames * step_;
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
    } else if (!setup_.wholeFileFirst && pts != kNoTime && lastShown_ != kNoTime &&
               double(pts) - double(lastShown_) > mostPaused) {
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

void PacketClock::DamageAt(std::int64_t packet, bool partPicture)
{
    if (packet < 0 || packet >= videoPackets_)
        return;
    NoteDamage(packet);
    if (partPicture && packet == videoPackets_ - 1)
        lastDamaged_ = true;
    // Too long ago to measure around: the packets before it are no longer known.
    if (recentTrimmed_ && (recent_.empty() || packet - kHoleWindow < recent_.front().packet))
        return;
    OpenHole(packet, true, packet);
    FinishFullHoles();
}

PacketClock::Hole* PacketClock::OpenHole(std::int64_t packet, bool fromDecoder, std::int64_t damageAfter)
{
    // An AVI's index tells its losses exactly.
    if (UsesIndex())
        return nullptr;
    // A place being measured takes damage shown inside its window in, and its window reaches
    // as far past that; the decoder's damage is measured apart from the demuxer's (it comes later,
    // by as many packets as the decoder's threads hold), and a frame is counted once however often
    // it is measured.
    for (Hole& hole : holes_) {
        if (hole.fromDecoder == fromDecoder && !hole.closed && packet >= hole.at &&
            packet <= hole.damageAfter + kHoleWindow) {
            hole.damageAfter = std::max(hole.damageAfter, damageAfter);
            // Two places close together are no clean join.
            if (packet != hole.mark)
                hole.mark = -1;
            return &hole;
        }
    }
    Hole hole;
    hole.at = packet;
    hole.damageAfter = damageAfter;
    hole.fromDecoder = fromDecoder;
    // Every packet read so far is taken in: those from it on that have a time are in the window
    // after it.
    hole.last = videoPackets_ - 1;
    for (const Shown& shown : recent_) {
        if (shown.packet < packet - kHoleWindow)
            continue;
        if (shown.packet < packet)
            hole.before.push_back(shown.time);
        else
            hole.after.push_back(shown.time);
    }
    if (hole.last >= hole.damageAfter + kHoleWindow)
        hole.closed = true;
    holes_.push_back(std::move(hole));
    return &holes_.back();
}

void PacketClock::PictureOf(std::int64_t packet, bool clean)
{
    if (packet < 0)
        return;
    for (Hole& hole : holes_) {
        if (hole.mark >= 0 && packet == hole.mark + 1)
            hole.cleanAfter = clean ? 1 : 0;
    }
    FinishFullHoles();
}

void PacketClock::FinishFullHoles()
{
    for (auto it = holes_.begin(); it != holes_.end();) {
        const bool windowDone = it->closed;
        // A mark is a join where the packet after it decoded cleanly and the next is a key frame.
        const bool cleanKnown = it->cleanAfter >= 0 || !setup_.picturesTold;
        const bool join = it->mark >= 0 && it->keyAfter == 1 && (it->cleanAfter == 1 || !setup_.picturesTold);
        const bool known = it->mark < 0 || it->keyAfter == 0 || (it->keyAfter == 1 && cleanKnown);
        if (windowDone && known) {
            Hole hole = std::move(*it);
            it = holes_.erase(it);
            if (!join)
                Measure(hole);
        } else {
            ++it;
        }
    }
}

void PacketClock::Measure(const Hole& hole)
{
    if (hole.before.empty() || hole.after.empty())
        return;
    // The frames, one step apart, around the damaged place that no packet read there holds
    // (within half a step): from the earliest time read before it to the latest read from it on,
    // less the edges of those reads, where the pictures a decoder reorders may still lie outside
    // them (at most kHoleMargin frames, at most half of either side's spread; none where the
    // decoder gives its pictures in reading order).
    std::vector<std::int64_t> present = hole.before;
    present.insert(present.end(), hole.after.begin(), hole.after.end());
    std::sort(present.begin(), present.end());
    const auto [beforeLow, beforeHigh] = std::minmax_element(hole.before.begin(), hole.before.end());
    const auto [afterLow, afterHigh] = std::minmax_element(hole.after.begin(), hole.after.end());
    const double margin = hole.inOrder ? 0.0 : kHoleMargin * step_;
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
        // Frames a measuring of the same place, or of one just before, counted are not counted
        // again (each measuring lays its frames from the times it read: within half a step).
        if (!CountOnce(at))
            continue;
        AddLost(at, 1, step_);
    }
    TrimCounted();
}

void PacketClock::AddLost(std::int64_t time, std::int64_t count, double step)
{
    if (!lost_.empty() && lost_.back().step == step &&
        std::llround(double(lost_.back().time) + double(lost_.back().count) * step) == time) {
        lost_.back().count = SaturatingAdd(lost_.back().count, count);
        return;
    }
    LostRun run;
    run.time = time;
    run.count = count;
    run.step = step;
    lost_.push_back(run);
}

bool PacketClock::CountOnce(std::int64_t time)
{
    const double half = step_ / 2;
    const auto next = counted_.lower_bound(time);
    if (next != counted_.end() && double(*next) - double(time) < half)
        return false;
    if (next != counted_.begin() && double(time) - double(*std::prev(next)) < half)
        return false;
    counted_.insert(next, time);
    return true;
}

void PacketClock::TrimCounted()
{
    while (counted_.size() > kKeptCounted)
        counted_.erase(counted_.begin());
}

void PacketClock::Finish(bool decoderDone)
{
    for (Hole& hole : holes_) {
        hole.closed = true;
        // No packet comes after the last one read; no picture after the decoder's end.
        if (hole.keyAfter < 0)
            hole.keyAfter = 0;
        if (decoderDone && hole.cleanAfter < 0)
            hole.cleanAfter = 0;
    }
    FinishFullHoles();
}

void PacketClock::FinishHoleBefore(std::int64_t time)
{
    if (time == kNoTime)
        return;
    // A place is measured once a packet after its damage was read and the picture comes after
    // every packet up to the damage.
    for (Hole& hole : holes_) {
        if (videoPackets_ - 1 <= hole.damageAfter || hole.before.empty())
            continue;
        std::int64_t upToDamage = *std::max_element(hole.before.begin(), hole.before.end());
        for (const Shown& shown : recent_) {
            if (shown.packet >= hole.at && shown.packet <= hole.damageAfter)
                upToDamage = std::max(upToDamage, shown.time);
        }
        if (time > upToDamage) {
            hole.closed = true;
            hole.inOrder = true;
        }
    }
    FinishFullHoles();
}

std::vector<LostRun> PacketClock::TakeLost()
{
    std::vector<LostRun> taken;
    taken.swap(lost_);
    return taken;
}
