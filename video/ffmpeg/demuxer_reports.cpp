/*
 * Counts FFmpeg log messages per watched format context. A shared list pairs each context with its
 * DemuxerReports: constructors add entries and destructors remove them, both under one mutex. The
 * first constructor installs a log callback that bumps every matching counter and then forwards
 * each message to FFmpeg's default printer.
 */
#include "video/ffmpeg/demuxer_reports.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// The contexts watched, with their counters.
std::mutex& WatchMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<std::pair<const void*, DemuxerReports*>>& Watched()
{
    static std::vector<std::pair<const void*, DemuxerReports*>> watched;
    return watched;
}

void CountingCallback(void* context, int level, const char* format, va_list arguments)
{
    // Only messages tied to a context at info or more severe (lower values) count, and every
    // watcher of that context counts each one.
    if (context && level <= AV_LOG_INFO) {
        const std::lock_guard<std::mutex> lock(WatchMutex());
        for (const auto& [watched, reports] : Watched()) {
            if (watched == context)
                reports->Add();
        }
    }
    // Runs after the lock is released, so printing never holds up watchers on other threads.
    av_log_default_callback(context, level, format, arguments);
}

}  // namespace

DemuxerReports::DemuxerReports(const AVFormatContext* context) : context_(context)
{
    static std::once_flag installed;
    // call_once keeps simultaneous first constructions from installing the callback twice.
    std::call_once(installed, [] { av_log_set_callback(CountingCallback); });
    const std::lock_guard<std::mutex> lock(WatchMutex());
    Watched().emplace_back(context_, this);
}

DemuxerReports::~DemuxerReports()
{
    const std::lock_guard<std::mutex> lock(WatchMutex());
    auto& watched = Watched();
    // Matches on this rather than the context, so another watcher of the same context keeps its
    // entry.
    watched.erase(std::remove_if(watched.begin(), watched.end(),
                                 [this](const std::pair<const void*, DemuxerReports*>& w) { return w.second == this; }),
                  watched.end());
}
