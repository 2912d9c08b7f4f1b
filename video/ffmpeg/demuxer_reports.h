// What a demuxer reports about itself while a file is read: FFmpeg's demuxers say in their log
// when they lose their footing in a damaged file ("0x00 at pos ... invalid as first byte of an
// EBML number", "CRC mismatch!", "cannot find sync word", "ff asf bad header", "freeing
// incomplete packet", "edit unit sync lost", "Packet corrupt", "File ended prematurely"),
// against their own format context. A DemuxerReports watches one format context and counts the
// messages logged against it at the level FFmpeg's own tool shows (info) or worse; healthy files
// of every container FFmpeg writes log none while they are read (only debugging lines).
//
// FFmpeg has one log callback for the process. The first watcher installs one that counts for
// the watched contexts and passes every message on to FFmpeg's own printing, as before, so
// nothing FFmpeg prints changes. Watchers on different threads (the decoder, the frame table's
// scan) do not disturb each other; the callback may run on any thread, FFmpeg's own included.
#pragma once

#include <atomic>
#include <cstdint>

struct AVFormatContext;

class DemuxerReports {
public:
    // Watches `context` (not null) from now on.
    explicit DemuxerReports(const AVFormatContext* context);
    // Stops watching; call before the context is freed.
    ~DemuxerReports();
    DemuxerReports(const DemuxerReports&) = delete;
    DemuxerReports& operator=(const DemuxerReports&) = delete;

    // The messages the context's demuxer logged at info level or worse since the watch began.
    std::uint64_t Count() const { return count_.load(std::memory_order_acquire); }

    // Called by the log callback.
    void Add() { count_.fetch_add(1, std::memory_order_acq_rel); }

private:
    const AVFormatContext* context_;
    std::atomic<std::uint64_t> count_{0};
};
