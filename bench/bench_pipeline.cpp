#include "bench/bench_pipeline.h"

#include <charconv>
#include <iostream>
#include <system_error>

#include "face/face_match.h"
#include "face/face_uvs.h"
#include "mesh/face_merge.h"

double MillisecondsSince(BenchClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

CapturingLog::CapturingLog() : previous_(wxLog::SetActiveTarget(this)) {}

CapturingLog::~CapturingLog() { wxLog::SetActiveTarget(previous_); }

void CapturingLog::DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&)
{
    if (!text.empty())
        text += "; ";
    text += message.utf8_string();
}

CoutRedirect::CoutRedirect(std::ostream& to) : old_(std::cout.rdbuf(to.rdbuf())) {}

CoutRedirect::~CoutRedirect() { std::cout.rdbuf(old_); }

bool ParseTextureSide(const std::string& text, int& side, std::string& error)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > kLargestTextureSide) {
        error = "--side takes a whole number from 1 to " + std::to_string(kLargestTextureSide) + ", not '" + text +
                "'";
        return false;
    }
    side = value;
    return true;
}

bool RequireFaceUvTable(const std::string& command, std::ostream& err)
{
    if (faceUvU.empty())
        LoadFaceUvs(kFaceUvTable);
    if (faceUvU.size() != static_cast<size_t>(kFaceUvCount) || faceUvV.size() != faceUvU.size()) {
        err << command << ": " << kFaceUvTable << " is missing or does not hold " << kFaceUvCount
            << " entries (run it in the folder that holds the model files and tables)\n";
        return false;
    }
    return true;
}

bool LoadPhotographs(const std::vector<std::string>& photos, std::vector<std::unique_ptr<SourceImage>>& records,
                     std::vector<SourceImage*>& images, std::string& error)
{
    for (const std::string& photo : photos) {
        records.push_back(std::make_unique<SourceImage>());
        SourceImage& record = *records.back();
        record.path = photo;
        std::string logged;
        {
            CapturingLog log;
            record.LoadFile(photo, -1, -1);
            logged = log.text;
        }
        if (!record.loaded) {
            error = logged.empty() ? "can't read '" + photo + "'" : logged;
            return false;
        }
        images.push_back(&record);
    }
    return true;
}

void MatchAllAndMerge(const std::vector<SourceImage*>& images, const MatchMergeSetup& setup, ObjectMesh& result,
                      FIBITMAP*& texture, MatchMergeOutcome& outcome)
{
    outcome = MatchMergeOutcome();
    MatchSetup match;
    match.textureSize = setup.side;
    std::ostream* log = setup.log;
    if (log != nullptr)
        match.pipeline.log = [log](const FaceLogRecord& r) { *log << r.function << ": " << r.text << "\n"; };
    auto matchImage = [&](int index, int mode) {
        MatchStats stats;
        MatchImage(images, index, mode, match, &stats);
        if (stats.runtimeFailure && !outcome.runtimeFailure) {
            outcome.runtimeFailure = true;
            outcome.failure = stats.failure;
        }
    };

    BenchClock::time_point stage = BenchClock::now();
    for (size_t i = 0; i < images.size(); ++i)
        matchImage(static_cast<int>(i), kMatchAll);
    outcome.matchMs = MillisecondsSince(stage);
    for (size_t i = 0; i < images.size(); ++i) {
        if (images[i]->face.VertexCount() == 0)
            outcome.faceless.push_back(static_cast<int>(i));
    }
    if (outcome.runtimeFailure || images.empty() || images[0]->face.VertexCount() == 0 ||
        (!setup.mergeWithoutAllFaces && !outcome.faceless.empty()))
        return;

    stage = BenchClock::now();
    MergeCommandSteps steps;
    steps.matchImage = matchImage;
    if (log != nullptr)
        steps.showMessage = [log](const std::string& text, const std::string&) { *log << text << "\n"; };
    CalculateMerge(images, steps, result, texture);
    outcome.mergeMs = MillisecondsSince(stage);
    outcome.merged = true;
}
