/*
 * Builds one FaceLogRecord from the caller's values and passes it to the caller's sink, or to the
 * wx logger when no sink is set.
 */
#include "face/face_log.h"

#include <utility>

void LogFaceRecordToWx(const FaceLogRecord& record)
{
    // The text goes through "%s", so percent signs in it are not read as format directives.
    wxLogger(record.level, record.file, record.line, record.function, wxLOG_COMPONENT)
        .Log("%s", wxString::FromUTF8(record.text.data(), record.text.size()));
}

void EmitFaceLog(const FaceLogSink& sink, wxLogLevel level, const char* file, int line, const char* function,
                 std::string text)
{
    FaceLogRecord record;
    record.level = level;
    record.file = file;
    record.line = line;
    record.function = function;
    record.text = std::move(text);
    if (sink)
        sink(record);
    else
        LogFaceRecordToWx(record);
}
