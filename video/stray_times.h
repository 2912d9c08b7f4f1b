// Times far from their neighbours in a file whose clock does not jump (Matroska, MP4, AVI, ...):
// a damaged timestamp, such as one cluster of a Matroska file whose time says 16 s later than
// its place. Its stretch of packets stands apart from the packets before and after it, which go
// on with each other; the stretch is moved to go on one frame after the packets before it, so
// that it damages its own times only: the frames around it keep theirs and keep coming. A jump
// forward that does not come back is a pause, and stays; a jump back (by more than the pictures
// a decoder reorders) is damage whether or not it comes back, and the packets from there go on
// after the ones before. Plain numbers, no FFmpeg types; read by the frame table's scan
// (video/frame_table.h), which hands the result to the decoder as splices by byte position.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "video/packet_clock.h"

// A video packet of the file as read, in reading order: its byte position and its time
// (presentation, else decoding; stream time base).
struct TimedPacket {
    std::int64_t pos = -1;
    std::int64_t time = kNoTime;
};

// The splices, by byte position, that move each stray stretch (see the file comment): one at the
// first packet of the stretch, one at the first packet after it. Empty when nothing strays.
// step: one frame in time base units.
std::map<std::int64_t, Splice> StrayTimeSplices(const std::vector<TimedPacket>& packets, double step);

// The time strays from `recent` (the last times read, at most kHoleWindow of them): beyond the
// pictures a decoder reorders, ahead of the latest or behind the earliest.
bool StraysFrom(const std::vector<std::int64_t>& recent, std::int64_t time, double step);
