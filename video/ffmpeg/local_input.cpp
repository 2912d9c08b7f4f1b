#include "video/ffmpeg/local_input.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <wx/string.h>

#include <cerrno>
#include <cstring>

namespace {

// Demuxers that open further files, addresses or programs named inside the input.
constexpr const char* kRefusedDemuxers[] = {
    "concat", "hls", "dash", "imf", "image2", "sdp", "rtsp", "rtp", "vobsub", "avisynth", "vapoursynth",
};

bool IsRefused(const char* name)
{
    // name may hold aliases: "mov,mp4,m4a,3gp,3g2,mj2".
    const char* p = name;
    while (p && *p) {
        const char* comma = std::strchr(p, ',');
        const std::size_t length = comma ? std::size_t(comma - p) : std::strlen(p);
        for (const char* refused : kRefusedDemuxers) {
            if (std::strlen(refused) == length && std::strncmp(p, refused, length) == 0)
                return true;
        }
        p = comma ? comma + 1 : nullptr;
    }
    return false;
}

// I/O opener of the format context: only the input's own URL, only for reading, only once
// (before the context has its stream), only through the "file" protocol.
int OpenOnlyTheInput(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options)
{
    if (s->pb || !s->url || !url || std::strcmp(url, s->url) != 0 || (flags & AVIO_FLAG_WRITE)) {
        av_log(s, AV_LOG_ERROR, "Refusing to open '%s' from inside a video file.\n", url ? url : "");
        return AVERROR(EPERM);
    }
    AVDictionary* local = nullptr;
    AVDictionary** opts = options ? options : &local;
    int result = av_dict_set(opts, "protocol_whitelist", "file", 0);
    if (result >= 0)
        result = avio_open2(pb, url, flags, &s->interrupt_callback, opts);
    av_dict_free(&local);
    return result;
}

// Detects the kind of file at url from its first bytes; *format stays null when nothing
// matches (avformat_open_input then reports the failure).
int ProbeFormat(const std::string& url, const AVInputFormat** format)
{
    AVDictionary* options = nullptr;
    int result = av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVIOContext* io = nullptr;
    if (result >= 0)
        result = avio_open2(&io, url.c_str(), AVIO_FLAG_READ, nullptr, &options);
    av_dict_free(&options);
    if (result < 0)
        return result;
    if (av_probe_input_buffer2(io, format, url.c_str(), nullptr, 0, 0) < 0)
        *format = nullptr;
    avio_closep(&io);
    return 0;
}

}  // namespace

std::string AllowedDemuxers()
{
    std::string list;
    void* state = nullptr;
    while (const AVInputFormat* format = av_demuxer_iterate(&state)) {
        if (!format->name || IsRefused(format->name))
            continue;
        if (!list.empty())
            list += ',';
        list += format->name;
    }
    return list;
}

int OpenLocalInput(AVFormatContext** context, const std::string& path, const LogSink& log,
                   const AVIOInterruptCB* interrupt)
{
    static const char* kFunction = "OpenLocalInput";
    *context = avformat_alloc_context();
    if (!*context)
        return AVERROR(ENOMEM);
    (*context)->io_open = OpenOnlyTheInput;
    if (interrupt)
        (*context)->interrupt_callback = *interrupt;

    AVDictionary* options = nullptr;
    int result = av_dict_set(&options, "protocol_whitelist", "file", 0);
    if (result >= 0)
        result = av_dict_set(&options, "format_whitelist", AllowedDemuxers().c_str(), 0);
    const std::string url = "file:" + path;
    // Probe the content first, so that a refused kind of file is turned away before FFmpeg
    // even builds its demuxer (the format whitelist below stays as the second guard, also for
    // kinds chosen by file name alone).
    const AVInputFormat* format = nullptr;
    if (result >= 0)
        result = ProbeFormat(url, &format);
    if (result >= 0 && format && format->name && IsRefused(format->name)) {
        TESSAVANT_LOGF(log, wxLOG_Error, kFunction,
                       "\"%s\" is a playlist or reference file (%s) that names other files or addresses; "
                       "only single video files are opened.",
                       wxString::FromUTF8(path), format->name);
        result = AVERROR(EPERM);
    }
    if (result < 0) {
        av_dict_free(&options);
        avformat_free_context(*context);
        *context = nullptr;
        return result;
    }
    // On failure avformat_open_input frees the context and sets *context to null.
    result = avformat_open_input(context, url.c_str(), format, &options);
    av_dict_free(&options);
    return result;
}
