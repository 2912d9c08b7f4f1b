// LogSink: where the libraries send every message: the pipeline's texts for the user
// ("There is no face here"), bake and export warnings, runtime failures, and the stages' own
// diagnostic lines (statistics, warnings and the causes of failures such as "Face vertex k
// failed correlation (dist=d)").
//
// Contents
//   LogRecord / LogKind   one message, and whether it is for the user or a diagnostic line
//   LogSink               a function taking records
//   EmitLog               a message to a caller's sink, or to the default sink
//   TESSAVANT_LOG(F)      EmitLog with the caller's file and line (F: printf format)
//   EmitDiagnostic        a diagnostic line to the default sink
//   DiagnosticText        a diagnostic line's text from pieces, as a stream writes them
//   SetDefaultLogSink     replaces the default sink (the program forwards to its log)
//   ScopedLogSink         a default sink while it lives (tests, the bench)
//   LogCapture            keeps a copy of every record the calling thread sends
//   ReplayLog             sends captured records again, the way they were sent
//   LogHold               holds a thread's records for sending later, in order
//   WriteLogDefault       what the default sink does until one is set
//   PassLogOn             a record to a sink, or to WriteLogDefault when it is empty
//   DeliverLog            a record to a sink, or to the default sink when it is empty
//
// Until a default sink is set, messages go to the wx log (wxBase) at their level with their
// source file, line and function name, and diagnostic lines go to standard error as text
// lines, as a console program writes them. No other library code writes to a standard stream.
// GUI-free.
#pragma once

#include <functional>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include <wx/log.h>

// What a record is.
enum class LogKind {
    Message,     // a text for the user (the program shows it)
    Diagnostic,  // a stage's own account: statistics (wxLOG_Info), warnings, failure causes
};

// One record: level (wxLOG_Message for the pipeline's texts, wxLOG_Warning for warnings,
// wxLOG_Error for failures, wxLOG_Info for statistics), where it was written, the function
// name the record carries ("genface", "BakeMapper::Bake", "CorrelateFaceToBody") and the text
// (UTF-8; a diagnostic text may hold several lines, without the last line's end). The file
// and function names are static strings (literals), so a copy of a record may outlive its
// sender.
struct LogRecord {
    wxLogLevel level = wxLOG_Message;
    const char* file = "";
    int line = 0;
    const char* function = "";
    std::string text;
    LogKind kind = LogKind::Message;
};

// A sink taking records. Where a stage takes a sink, an empty one means the default sink.
using LogSink = std::function<void(const LogRecord&)>;

// Writes the record to the active wx log target at its level, with its file, line and
// function.
void LogRecordToWx(const LogRecord& record);

// What the default sink does until one is set: a message goes to the wx log
// (LogRecordToWx), a diagnostic line's text and a line end go to standard error.
void WriteLogDefault(const LogRecord& record);

// Sends the record to sink, or to WriteLogDefault when sink is empty: how a default sink
// passes what it does not keep on to the one it replaced (SetDefaultLogSink's result).
void PassLogOn(const LogSink& sink, const LogRecord& record);

// Sends the record, as it is, to sink, or to the default sink when sink is empty: where a
// caller's sink that changes records (a text put in front) passes them on. No capture keeps
// it again and no hold holds it: they did when it was said.
void DeliverLog(const LogSink& sink, const LogRecord& record);

// Replaces the default sink, which takes every record no caller's sink takes; an empty sink
// restores WriteLogDefault. Returns the sink it replaces. The main window sets one that
// forwards warnings and errors to its log, for example
//   SetDefaultLogSink([](const LogRecord& r) {
//       if (r.kind == LogKind::Diagnostic && r.level > wxLOG_Warning) WriteLogDefault(r);
//       else LogRecordToWx(r);
//   });
// Any thread; a record being delivered meanwhile goes to the old sink.
LogSink SetDefaultLogSink(LogSink sink);

// Sets a default sink for its lifetime and restores the one before it.
class ScopedLogSink {
public:
    explicit ScopedLogSink(LogSink sink) : previous_(SetDefaultLogSink(std::move(sink))) {}
    ~ScopedLogSink() { SetDefaultLogSink(std::move(previous_)); }
    ScopedLogSink(const ScopedLogSink&) = delete;
    ScopedLogSink& operator=(const ScopedLogSink&) = delete;

private:
    LogSink previous_;
};

// While it lives, keeps a copy of every record sent from the calling thread (through EmitLog,
// EmitDiagnostic or ReplayLog), in the order they were sent; the records are still delivered
// as usual, or held by the thread's LogHold (a held record is kept when it is said, not
// again when SendHeldLog sends it on). Captures may nest: every living capture of the thread keeps the record. Create and destroy
// it on one thread, innermost first.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<LogRecord>& Records() const { return records_; }
    std::vector<LogRecord> TakeRecords() { return std::move(records_); }

private:
    friend void KeepInLogCaptures(const LogRecord& record);
    LogCapture* outer_ = nullptr;
    std::vector<LogRecord> records_;
};

// Sends records again in their order, as code that sent them with `sink` as its caller's sink
// would: a message through EmitLog(sink, ...), a diagnostic line to the default sink; with
// their level, file, line, function and text.
void ReplayLog(const LogSink& sink, const std::vector<LogRecord>& records);

// One held record and the caller's sink it was sent to (empty: the default sink).
struct HeldLogRecord {
    LogRecord record;
    LogSink sink;
};

// While it lives, every record sent on the thread that made it (EmitLog, EmitDiagnostic)
// is appended to `held` instead of being sent; SendHeldLog sends them later, to the sinks
// they were sent to. Lets work spread over threads report in the order a single thread would
// have. Nests: the innermost hold holds. Lives on one thread.
class LogHold {
public:
    explicit LogHold(std::vector<HeldLogRecord>& held);
    ~LogHold();
    LogHold(const LogHold&) = delete;
    LogHold& operator=(const LogHold&) = delete;

private:
    std::vector<HeldLogRecord>* previous_;
};

// Sends held records in their order (on the calling thread, or into its hold) and empties
// `held`. The calling thread's captures do not keep them: they were kept where they were said.
void SendHeldLog(std::vector<HeldLogRecord>& held);

// Sends a message to `sink`, or to the default sink when `sink` is empty.
void EmitLog(const LogSink& sink, wxLogLevel level, const char* file, int line, const char* function, std::string text);

// Sends a diagnostic line to the default sink.
void EmitDiagnostic(wxLogLevel level, const char* file, int line, const char* function, std::string text);

// The pieces written one after another as a standard stream writes them with the classic
// locale (numbers as "%g" with 6 significant digits): the text of a diagnostic line.
template <class... Pieces>
std::string DiagnosticText(const Pieces&... pieces)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    (out << ... << pieces);
    return out.str();
}

// EmitLog with the caller's file and line.
#define TESSAVANT_LOG(sink, level, function, text) EmitLog((sink), (level), __FILE__, __LINE__, (function), (text))

// TESSAVANT_LOG with the text formatted as the wx log formats its messages
// (wxString::Format: printf directives, wxString and UTF-8 char* arguments), in UTF-8.
#define TESSAVANT_LOGF(sink, level, function, ...)                                                                     \
    EmitLog((sink), (level), __FILE__, __LINE__, (function), wxString::Format(__VA_ARGS__).utf8_string())

// EmitDiagnostic with the caller's file and line.
#define TESSAVANT_DIAGNOSTIC(level, function, text) EmitDiagnostic((level), __FILE__, __LINE__, (function), (text))
