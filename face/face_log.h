// FaceLogSink: where the face pipeline, the bake and the match send their messages for the
// user ("There is no face here", bake warnings, runtime failures).
//
// By default a record goes to the wx log (wxBase) at its level, carrying its source file,
// line and function name, so the application's log target shows it. Tests and command-line
// tools pass their own sink to collect the records instead. GUI-free.
#pragma once

#include <functional>
#include <string>

#include <wx/log.h>

// One message: level (wxLOG_Message for the pipeline's texts, wxLOG_Warning for bake
// problems, wxLOG_Error for runtime failures), where it was written, the function name the
// record carries ("genface", "BakeMapper::Bake", "MatchImage") and the text (UTF-8).
struct FaceLogRecord {
    wxLogLevel level = wxLOG_Message;
    const char* file = "";
    int line = 0;
    const char* function = "";
    std::string text;
};

// A sink taking records. An empty sink means the wx log (LogFaceRecordToWx).
using FaceLogSink = std::function<void(const FaceLogRecord&)>;

// Writes the record to the active wx log target at its level, with its file, line and
// function.
void LogFaceRecordToWx(const FaceLogRecord& record);

// Sends a record to `sink`, or to the wx log when the sink is empty.
void EmitFaceLog(const FaceLogSink& sink, wxLogLevel level, const char* file, int line, const char* function,
                 std::string text);

// EmitFaceLog with the caller's file and line.
#define TESSAVANT_FACE_LOG(sink, level, function, text) \
    EmitFaceLog((sink), (level), __FILE__, __LINE__, (function), (text))
