// Reading a video stream's packets with FFmpeg the same way in the decoder and in the frame
// table's scan: the clock's set-up from what the file is, packets read on past a passing
// failure, and the frames a file declares that reading never reached.
#pragma once

#include <cstdint>

#include "video/packet_clock.h"

struct AVFormatContext;
struct AVPacket;

// The packet clock's set-up for stream `streamIndex` of an open file at `fps`: its time base;
// a clock that may jump where the format allows timestamp discontinuities (MPEG transport and
// program streams); bytes read in file order unless the stream has an index of every frame
// (frameIndexed: MP4, AVI); damage marked by the demuxer in MPEG transport streams.
PacketClockSetup ClockSetupOf(const AVFormatContext* format, int streamIndex, double fps, bool frameIndexed);

// The stream has an index of every frame, as the file holds it (MP4, AVI): ownEntries, the
// index entries the file held before probing, reach the count a header declares, or lie inside
// the file and reach the end of its data (a header that declares more frames than there are).
// *count is set to the index's frames in the second case.
bool HasIndexOfEveryFrame(AVFormatContext* format, int streamIndex, int ownEntries, std::int64_t allOwnEntries,
                          std::int64_t* count);

// What the packet clock needs of a packet read (video: of stream `videoStream`); afterLostSync:
// ReadPacket found it after a passing failure.
ClockPacket ClockPacketOf(const AVPacket* packet, int videoStream, bool afterLostSync);

// av_read_frame, tried again after a passing failure (EAGAIN: a transport stream resynchronising
// after a damaged stretch), as FFmpeg's own tool does, until the file ends or reading fails for
// good (no byte further after many tries). *afterLostSync: the packet came after such a failure.
int ReadPacket(AVFormatContext* format, AVPacket* packet, bool* afterLostSync);

// How far reading a stream came since it started (the opening, or a seek).
struct ReadingEnd {
    bool readAny = false;                 // a packet of the stream with a time was read
    std::int64_t lastOrder = kNoTime;     // the latest decoding (else presentation) time read, the file's
    std::int64_t lastShown = kNoTime;     // the latest continuous presentation (else decoding) time read
    std::int64_t from = kNoTime;          // a seek's target (continuous); kNoTime: from the start
    bool failed = false;                  // reading failed before the end of the file

    // A video packet read: the file's times and its continuous ones.
    void Note(std::int64_t filePts, std::int64_t fileDts, std::int64_t pts, std::int64_t dts);
};

// The frames the file declares that reading never reached, once it ended, at one frame (step,
// stream time base) after another from the end of what was read:
//   - with an index of every frame (frameIndexed): its entries after the last packet read;
//   - else with a declared frame count (or `frameCount` when reading failed): the frames after
//     the last one read up to the last one the count gives from the stream's start;
//   - else with a duration the container declares for the video (its stream's, a Matroska
//     "DURATION" tag, the file's when the video is its only stream; not an estimate from the
//     times read): the frames from the end of the last frame read to that end.
LostRun FramesNeverRead(AVFormatContext* format, int streamIndex, const ReadingEnd& end, bool frameIndexed,
                        std::int64_t frameCount, double step);
