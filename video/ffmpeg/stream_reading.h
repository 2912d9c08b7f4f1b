// Reading a video stream's packets with FFmpeg the same way in the decoder and in the frame
// table's scan: the clock's set-up from what the file is, packets read on past a passing
// failure, and what became of the frames after the last one read once reading ended.
#pragma once

#include <cstdint>
#include <vector>

#include "video/packet_clock.h"

struct AVFormatContext;
struct AVPacket;

// The fewest bytes a frame can be stored in: a chunk header of the leanest container (an
// AVI's is 8 bytes). A count, duration or time a file declares that makes more frames than its
// bytes can hold at that is damaged, and declares nothing.
inline constexpr std::int64_t kLeastBytesPerFrame = 8;

// The most frames a file of `fileSize` bytes can hold (at least 1); no limit when the size is
// not known (0 or less).
std::int64_t MostFramesInBytes(std::int64_t fileSize);

// The packet clock's set-up for stream `streamIndex` of an open file at `fps`: its time base;
// a clock that may jump where the format allows timestamp discontinuities (MPEG transport and
// program streams); for an AVI read with an index of every frame (frameIndexed), the index's
// pictures as slots.
PacketClockSetup ClockSetupOf(AVFormatContext* format, int streamIndex, double fps, bool frameIndexed);

// The stream has an index of every frame, as the file holds it:
//   - MP4/MOV (not fragmented: its movie box counts its samples): its sample table, as FFmpeg
//     applied the edit list to it (the entries an edit list cuts are decoded only as
//     references); *count is set to the pictures it plays;
//   - AVI: ownEntries, the index entries the file held before probing, or their slots (with the
//     empty chunks of dropped frames), reach the count a header declares, or lie inside the file
//     and reach the end of its data (a header that declares more frames than there are: *count
//     is set to the index's frames then).
// Other containers have none.
bool HasIndexOfEveryFrame(AVFormatContext* format, int streamIndex, int ownEntries, std::int64_t allOwnEntries,
                          std::int64_t* count);

// What a file's header declares of where its streams end, taken as soon as it is opened, before
// FFmpeg reads packets and fills in durations of its own from them (a fragmented MP4's grows with
// every fragment read; a transport stream's is read from its last packets).
struct DeclaredEnds {
    // The end of each stream the header knows, in its time base (its start plus its duration;
    // kNoTime: none), by stream index.
    std::vector<std::int64_t> streams;
    std::int64_t fileMicroseconds = -1;  // the file's duration from time 0 (-1: none)
    // A NUT file without the index FFmpeg's writer ends it with: its end was lost.
    bool endIndexMissing = false;
};
// What the header of a file just opened (avformat_open_input, nothing read yet) declares. MPEG
// transport and program streams, Ogg, ASF and NUT declare nothing of their own here (what FFmpeg
// gives them is read from their tail, or counts a preroll); a fragmented MP4 only its movie's
// duration.
DeclaredEnds DeclaredEndsOf(const AVFormatContext* format);
// Adds what the demuxer declared while FFmpeg probed the file (after avformat_find_stream_info):
// a duration it read from the file's metadata (FLV's is in its first packet), where the header
// declared none. Not for the containers DeclaredEndsOf leaves without (nor a fragmented MP4's
// movie, whose duration FFmpeg then sums from the fragments it read).
void AddProbedDeclarations(DeclaredEnds& declared, const AVFormatContext* format);

// What the packet clock needs of a packet read (video: of stream `videoStream`); afterLostSync:
// ReadPacket found it after a passing failure; afterReport: the demuxer reported trouble in its
// log (video/ffmpeg/demuxer_reports.h) since the packet before.
ClockPacket ClockPacketOf(const AVPacket* packet, int videoStream, bool afterLostSync, bool afterReport);

// av_read_frame, tried again after a passing failure (EAGAIN: a transport stream resynchronising
// after a damaged stretch), as FFmpeg's own tool does, until the file ends or reading fails for
// good (no byte further after many tries). *afterLostSync: the packet came after such a failure.
int ReadPacket(AVFormatContext* format, AVPacket* packet, bool* afterLostSync);

// How far reading a stream came since it started (the opening, or a seek), and how it ended.
struct ReadingEnd {
    bool readAny = false;              // a packet of the stream with a time was read
    std::int64_t lastOrder = kNoTime;  // the latest decoding (else presentation) time read, the file's
    std::int64_t lastShown = kNoTime;  // the latest continuous presentation (else decoding) time read
    std::int64_t from = kNoTime;       // a seek's target (continuous); kNoTime: from the start
    std::int64_t bytesReached = 0;     // the furthest byte a packet of any stream reached
    std::int64_t lastPacketAt = -1;    // the byte position of the last packet read
    std::int64_t pictures = 0;         // video packets read that hold a picture
    std::int64_t delivered = 0;        // pictures the decoder gave
    std::int64_t lostBefore = 0;       // frames already counted lost when reading ended
    bool presentationTimes = true;     // the video's packets carry presentation times
    bool indexMissed = false;          // a packet lay where the index of every frame names none
    int result = 0;                    // the last read's result (AVERROR_EOF: the file's end)
    bool damageAtTheEnd = false;       // damage was shown at the last packet read or after it
    bool damageInside = false;         // damage was shown before the last packet read

    // A packet of any stream read (its byte position and size).
    void NotePacket(std::int64_t pos, std::int64_t size);
    // A video packet read: the file's times and its continuous ones.
    void Note(std::int64_t filePts, std::int64_t fileDts, std::int64_t pts, std::int64_t dts);
};

// What became of the frames after the last one read, once reading ended.
struct UnreadFrames {
    // The file ends before its video does: it is cut short (damage was shown at the end: a
    // packet cut, the demuxer's report that the file ended early; a transport stream or an Ogg
    // file whose bytes end inside a transport packet or a page, a NUT file without the index its
    // writer ends it with; or the last packet read reaches the file's end while the file knows of
    // frames after it), or reading stopped before
    // the file's end (a read failed, or the demuxer stopped where more than the container's
    // trailing index is left: see OnlyTrailingIndex).
    bool endsEarly = false;
    // ...and the frames after the last one read cannot be counted: the container declares no end
    // (MPEG transport and program streams, Ogg, ASF, NUT) and the file's tail tells none.
    bool uncounted = false;
    // ...where reading stopped before the file's bytes end (the file is not cut short).
    bool stoppedInside = false;
    // The frames after the last one read that are lost, one frame (step) apart from the end of
    // the last one read; count 0: none. At most MostFramesInBytes of the file.
    LostRun lost;
};

// The bytes from `from` to the file's end are only an index of the kind healthy files of the
// container end with and that its demuxer does not read: an MP4's movie fragment random access
// box ('mfra', with free space and user data beside it), ASF's index objects. Read through the
// file's own I/O (its position is left elsewhere).
bool OnlyTrailingIndex(AVFormatContext* format, std::int64_t from);

// The frames after the last one read, once reading has ended (see UnreadFrames). Where the file
// ends early, they are lost up to the end the file knows:
//   - with an index of every frame (frameIndexed): its entries after the last packet read that
//     are played (an edit list's cut ones are not);
//   - else the end the container declares in the stream's own time line (`declared`): an AVI's
//     frame count, the stream's duration from its start (MP4, MXF), a Matroska "DURATION" tag or
//     the file's duration (Matroska, FLV, a fragmented MP4's movie), both from time 0;
//   - else, where reading stopped before the file's end, the end the file's tail shows (FFmpeg
//     reads it from the last packets of a transport, program or NUT stream, the last page of an
//     Ogg stream);
//   - else they cannot be counted.
// A file read to its end loses nothing after it, whatever it declares (a damaged tag, an edit
// list's end, a muxer's duration), except where its packets carry no presentation times (then
// their decoding times only number them: an AVI read without an index, an MXF whose index does
// not fit its bytes) and damage was seen inside it: the frames its header declares beyond the
// pictures read are lost, as nothing else can place them.
UnreadFrames FramesAfterReading(AVFormatContext* format, int streamIndex, const DeclaredEnds& declared,
                                const ReadingEnd& end, bool frameIndexed, double step);
