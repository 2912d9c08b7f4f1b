#include "core/log.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

namespace {

std::mutex defaultSinkMutex;
std::shared_ptr<const FaceLogSink> defaultSink;  // null: WriteFaceLogDefault

void Deliver(const FaceLogRecord& record)
{
    std::shared_ptr<const FaceLogSink> sink;
    {
        std::lock_guard<std::mutex> lock(defaultSinkMutex);
        sink = defaultSink;
    }
    if (sink)
        (*sink)(record);
    else
        WriteFaceLogDefault(record);
}

thread_local FaceLogCapture* innermostCapture = nullptr;
thread_local std::vector<HeldFaceLogRecord>* hold = nullptr;  // this thread's FaceLogHold

FaceLogRecord MakeRecord(wxLogLevel level, const char* file, int line, const char* function, std::string text,
                         FaceLogKind kind)
{
    FaceLogRecord record;
    record.level = level;
    record.file = file;
    record.line = line;
    record.function = function;
    record.text = std::move(text);
    record.kind = kind;
    return record;
}

}  // namespace

void LogFaceRecordToWx(const FaceLogRecord& record)
{
    wxLogger(record.level, record.file, record.line, record.function, wxLOG_COMPONENT)
        .Log("%s", wxString::FromUTF8(record.text.data(), record.text.size()));
}

void WriteFaceLogDefault(const FaceLogRecord& record)
{
    if (record.kind == FaceLogKind::Message) {
        LogFaceRecordToWx(record);
        return;
    }
    // The one place where library code writes to a standard stream.
    std::string line = record.text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void PassFaceLogOn(const FaceLogSink& sink, const FaceLogRecord& record)
{
    if (sink)
        sink(record);
    else
        WriteFaceLogDefault(record);
}

FaceLogSink SetDefaultFaceLogSink(FaceLogSink sink)
{
    std::shared_ptr<const FaceLogSink> next;
    if (sink)
        next = std::make_shared<const FaceLogSink>(std::move(sink));
    std::shared_ptr<const FaceLogSink> previous;
    {
        std::lock_guard<std::mutex> lock(defaultSinkMutex);
        previous = std::exchange(defaultSink, std::move(next));
    }
    return previous ? *previous : FaceLogSink();
}

void KeepInFaceLogCaptures(const FaceLogRecord& record)
{
    for (FaceLogCapture* capture = innermostCapture; capture != nullptr; capture = capture->outer_)
        capture->records_.push_back(record);
}

FaceLogCapture::FaceLogCapture() : outer_(innermostCapture) { innermostCapture = this; }

FaceLogCapture::~FaceLogCapture() { innermostCapture = outer_; }

namespace {

// Sends a record on: into this thread's hold, else to `sink`, else to the default sink.
void Pass(const FaceLogSink& sink, const FaceLogRecord& record)
{
    if (hold != nullptr)
        hold->push_back({record, sink});
    else if (sink)
        sink(record);
    else
        Deliver(record);
}

// A record this thread says (`sink` empty for a diagnostic line): kept by the thread's
// captures, held or not, and passed on.
void Say(const FaceLogSink& sink, const FaceLogRecord& record)
{
    KeepInFaceLogCaptures(record);
    Pass(sink, record);
}

}  // namespace

void ReplayFaceLog(const FaceLogSink& sink, const std::vector<FaceLogRecord>& records)
{
    for (const FaceLogRecord& record : records)
        Say(record.kind == FaceLogKind::Message ? sink : FaceLogSink(), record);
}

void EmitFaceLog(const FaceLogSink& sink, wxLogLevel level, const char* file, int line, const char* function,
                 std::string text)
{
    Say(sink, MakeRecord(level, file, line, function, std::move(text), FaceLogKind::Message));
}

void EmitDiagnostic(wxLogLevel level, const char* file, int line, const char* function, std::string text)
{
    Say(FaceLogSink(), MakeRecord(level, file, line, function, std::move(text), FaceLogKind::Diagnostic));
}

FaceLogHold::FaceLogHold(std::vector<HeldFaceLogRecord>& held) : previous_(std::exchange(hold, &held)) {}

FaceLogHold::~FaceLogHold() { hold = previous_; }

void SendHeldFaceLog(std::vector<HeldFaceLogRecord>& held)
{
    std::vector<HeldFaceLogRecord> records;
    records.swap(held);
    for (const HeldFaceLogRecord& r : records)
        Pass(r.record.kind == FaceLogKind::Message ? r.sink : FaceLogSink(), r.record);
}
