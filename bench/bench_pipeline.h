// What the bench commands that run the main road share: timing, the canonical UV table check,
// loading photographs into records as the image commands do, and "Match All" followed by
// "Calculate Merge".
//
// Contents
//   MillisecondsSince     wall-clock milliseconds since a steady-clock time
//   CapturingLog          collects what wxLog receives while it lives
//   CoutRedirect          sends std::cout to another stream while it lives
//   ParseTextureSide      the --side value: a whole number from 1 to kLargestTextureSide
//   RequireFaceUvTable    loads "face_mesh_uvs.txt" once and checks it
//   LoadPhotographs       one loaded SourceImage per photograph, in order
//   MatchAllAndMerge      "Match All" of every image, then "Calculate Merge"
#pragma once

#include <chrono>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include <wx/log.h>

#include "face/image_io.h"
#include "face/object_mesh.h"
#include "face/source_image.h"

inline constexpr int kDefaultTextureSide = 2048;
inline constexpr int kLargestTextureSide = 10000;  // the texture-size slider's maximum
inline constexpr const char* kFaceUvTable = "face_mesh_uvs.txt";

using BenchClock = std::chrono::steady_clock;

double MillisecondsSince(BenchClock::time_point start);

// Collects what is logged through wxLog (the photograph loader's messages) while it lives,
// messages joined by "; ". Restores the previous log target when destroyed.
class CapturingLog : public wxLog {
public:
    CapturingLog();
    ~CapturingLog() override;
    CapturingLog(const CapturingLog&) = delete;
    CapturingLog& operator=(const CapturingLog&) = delete;
    std::string text;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;

private:
    wxLog* previous_;
};

// Sends what is written to std::cout (statistics the library prints) to another stream while
// it lives, so that standard output keeps the results only.
class CoutRedirect {
public:
    explicit CoutRedirect(std::ostream& to);
    ~CoutRedirect();
    CoutRedirect(const CoutRedirect&) = delete;
    CoutRedirect& operator=(const CoutRedirect&) = delete;

private:
    std::streambuf* old_;
};

// The value of --side: true and side set for a whole number from 1 to kLargestTextureSide
// (read without the locale); false with a message in error otherwise.
bool ParseTextureSide(const std::string& text, int& side, std::string& error);

// Loads the canonical texture-coordinate table from the working folder when it is not loaded
// yet. False, with a line on err that starts with command, when it is missing or does not
// hold kFaceUvCount entries.
bool RequireFaceUvTable(const std::string& command, std::ostream& err);

// The photographs as the image commands hold them: records[i] is photos[i] loaded at its own
// size with path set, images[i] points to it. Stops at the first photograph that cannot be
// read: false, with the loader's message (or "can't read 'PATH'") in error; records and
// images then hold the photographs read before it.
bool LoadPhotographs(const std::vector<std::string>& photos, std::vector<std::unique_ptr<SourceImage>>& records,
                     std::vector<SourceImage*>& images, std::string& error);

// What MatchAllAndMerge did.
struct MatchMergeOutcome {
    bool runtimeFailure = false;  // the face models failed to run in some match (the first cause in failure)
    std::string failure;
    std::vector<int> faceless;    // indices of the images without a face after "Match All"
    bool merged = false;          // "Calculate Merge" ran (image 0 had a face and nothing failed)
    double matchMs = 0;           // "Match All"
    double mergeMs = 0;           // "Calculate Merge" (aligning, merging twice, re-baking, blending)
};

// What MatchAllAndMerge runs with.
struct MatchMergeSetup {
    int side = kDefaultTextureSide;   // texture side of the bakes
    bool mergeWithoutAllFaces = true; // false: no merge unless every image has a face
    std::ostream* log = nullptr;      // the pipeline's and the merge's messages ("function: text" lines)
};

// "Match All" (mode kMatchAll, image 0 first) of every image with the given texture side, then,
// when no match failed to run and image 0 has a face (every image, unless
// mergeWithoutAllFaces), "Calculate Merge": result becomes the merged face and texture the
// blended texture (released first; the caller releases it). A runtime failure of a re-bake
// during the merge is reported in the outcome too. Exceptions of the library pass through.
void MatchAllAndMerge(const std::vector<SourceImage*>& images, const MatchMergeSetup& setup, ObjectMesh& result,
                      FIBITMAP*& texture, MatchMergeOutcome& outcome);
