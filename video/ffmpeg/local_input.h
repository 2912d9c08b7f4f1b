// Opening a video file with FFmpeg so that it can read that one local file and nothing else.
//
// A media file can name other resources: a playlist (HLS, DASH, concat, IMF) lists segments
// by path or address, an SDP file names network streams, a file name with "%d" becomes an
// image sequence. Opened the ordinary way, FFmpeg follows those names. Here:
//   - the path is always taken as a local file ("file:" in front, so "concat:a|b",
//     "http://..." or "subfile,,..." are file names, never protocols);
//   - the only protocol allowed is "file" (protocol_whitelist, inherited by nested contexts);
//   - demuxers whose job is to open further files or addresses are not on the format
//     whitelist (concat, hls, dash, imf, image2 sequences, sdp, rtsp, rtp, vobsub, script
//     inputs), so such a file is refused before it reads anything else;
//   - the format context opens exactly one I/O stream, the file itself; any further open
//     from a demuxer is refused.
#pragma once

#include <string>

#include "core/log.h"

struct AVFormatContext;
struct AVIOInterruptCB;

// avformat_open_input on the local file at path (UTF-8) with the restrictions above. The
// kind of file is probed from its content first; a refused kind is sent to log (the default
// sink when empty) as an error naming the file (function "OpenLocalInput"). Returns FFmpeg's
// result: >= 0 with *context the open input, or a negative AVERROR code with *context null.
// *context must be null on entry. interrupt, when given, is the context's interrupt callback
// from the start (FFmpeg's I/O takes it when the file is opened): a reader on another thread
// can be stopped through it.
int OpenLocalInput(AVFormatContext** context, const std::string& path, const LogSink& log,
                   const AVIOInterruptCB* interrupt = nullptr);

// The demuxer names OpenLocalInput allows, comma-separated (every demuxer of the linked
// FFmpeg except the ones that open further files or addresses).
std::string AllowedDemuxers();
