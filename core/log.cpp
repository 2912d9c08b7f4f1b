/*
 * Routes log records from the calling thread to a caller's sink or to a process-wide default sink,
 * with per-thread capture and hold lists in front. Say is the common entry: every capture on the
 * thread copies the record, then Pass puts it into the innermost hold or sends it on. Diagnostic
 * records always travel with an empty sink, so they end at the default sink.
 */
#include "core/log.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

namespace {

std::mutex defaultSinkMutex;
std::shared_ptr<const LogSink> defaultSink;  // null: WriteLogDefault

void Deliver(const LogRecord& record)
{
    // The pointer is copied under the lock and the sink called outside it: a sink that logs or
    // replaces the default sink cannot deadlock on the mutex, and the copy keeps a replaced sink
    // alive until it returns.
    std::shared_ptr<const LogSink> sink;
    {
        std::lock_guard<std::mutex> lock(defaultSinkMutex);
        sink = defaultSink;
    }
    if (sink)
        (*sink)(record);
    else
        WriteLogDefault(record);
}

// Head of this thread's list of captures, linked through outer_, innermost first.
thread_local LogCapture* innermostCapture = nullptr;
thread_local std::vector<HeldLogRecord>* hold = nullptr;  // this thread's LogHold

LogRecord MakeRecord(wxLogLevel level, const char* file, int line, const char* function, std::string text, LogKind kind)
{
    LogRecord record;
    record.level = level;
    record.file = file;
    record.line = line;
    record.function = function;
    record.text = std::move(text);
    record.kind = kind;
    return record;
}

}  // namespace

void LogRecordToWx(const LogRecord& record)
{
    wxLogger(record.level, record.file, record.line, record.function, wxLOG_COMPONENT)
        .Log("%s", wxString::FromUTF8(record.text.data(), record.text.size()));
}

void WriteLogDefault(const LogRecord& record)
{
    if (record.kind == LogKind::Message) {
        LogRecordToWx(record);
        return;
    }
    // The one place where library code writes to a standard stream.
    std::string line = record.text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void PassLogOn(const LogSink& sink, const LogRecord& record)
{
    if (sink)
        sink(record);
    else
        WriteLogDefault(record);
}

void DeliverLog(const LogSink& sink, const LogRecord& record)
{
    if (sink)
        sink(record);
    else
        Deliver(record);
}

LogSink SetDefaultLogSink(LogSink sink)
{
    std::shared_ptr<const LogSink> next;
    if (sink)
        next = std::make_shared<const LogSink>(std::move(sink));
    std::shared_ptr<const LogSink> previous;
    {
        std::lock_guard<std::mutex> lock(defaultSinkMutex);
        previous = std::exchange(defaultSink, std::move(next));
    }
    // Hands back a copy of the old function; an empty result means WriteLogDefault was in force.
    return previous ? *previous : LogSink();
}

void KeepInLogCaptures(const LogRecord& record)
{
    // Walks from the innermost capture outward, so every living capture of the thread gets its own
    // copy.
    for (LogCapture* capture = innermostCapture; capture != nullptr; capture = capture->outer_)
        capture->records_.push_back(record);
}

LogCapture::LogCapture() : outer_(innermostCapture)
{
    // Pushes this capture onto the thread's list; the destructor pops it by restoring outer_,
    // which is why captures must end innermost first.
    innermostCapture = this;
}

LogCapture::~LogCapture()
{
    innermostCapture = outer_;
}

namespace {

// Sends a record on: into this thread's hold, else to `sink`, else to the default sink.
void Pass(const LogSink& sink, const LogRecord& record)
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
void Say(const LogSink& sink, const LogRecord& record)
{
    KeepInLogCaptures(record);
    Pass(sink, record);
}

}  // namespace

void ReplayLog(const LogSink& sink, const std::vector<LogRecord>& records)
{
    for (const LogRecord& record : records)
        Say(record.kind == LogKind::Message ? sink : LogSink(), record);
}

void EmitLog(const LogSink& sink, wxLogLevel level, const char* file, int line, const char* function, std::string text)
{
    Say(sink, MakeRecord(level, file, line, function, std::move(text), LogKind::Message));
}

void EmitDiagnostic(wxLogLevel level, const char* file, int line, const char* function, std::string text)
{
    Say(LogSink(), MakeRecord(level, file, line, function, std::move(text), LogKind::Diagnostic));
}

// The previous hold is saved and restored by the destructor, so holds nest and the innermost one
// takes records.
LogHold::LogHold(std::vector<HeldLogRecord>& held) : previous_(std::exchange(hold, &held)) {}

LogHold::~LogHold()
{
    hold = previous_;
}

void SendHeldLog(std::vector<HeldLogRecord>& held)
{
    std::vector<HeldLogRecord> records;
    // held is emptied before sending, so when held is this thread's active hold, records Pass puts
    // back into it wait for the next call instead of looping here.
    records.swap(held);
    for (const HeldLogRecord& r : records)
        Pass(r.record.kind == LogKind::Message ? r.sink : LogSink(), r.record);
}
