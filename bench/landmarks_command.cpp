/*
 * For each photograph on the command line, loads it as a top-down 8-bit BGR matrix, runs the face
 * detector and then the landmarker, and prints one JSON line per photograph with its detections,
 * the first landmark set found and the timings of each stage. Both models are opened once, before
 * any photograph, and reused for all of them; if they cannot be opened the command stops with
 * status 2 before writing anything. A photograph that fails to load, or whose processing throws,
 * gets its own error line and sets status 1, but the loop goes on to the next photograph.
 */
#include <chrono>
#include <exception>
#include <memory>

#include <opencv2/core.hpp>

#include "bench/bench_commands.h"
#include "bench/bench_json.h"
#include "bench/bench_pipeline.h"
#include "core/image_io.h"
#include "core/source_image.h"
#include "face/blaze_face.h"
#include "face/face_landmarker.h"
#include "face/image_matrix.h"
#include "face/runtime_failure.h"

namespace {

// The photograph pipeline's settings.
constexpr float kScoreThreshold = 0.3f;
constexpr float kOverlapThreshold = 0.3f;
constexpr float kCropMargin = 0.35f;

// The photograph as the pipelines take it (8-bit BGR, row 0 at the top); empty with the
// reason in `error` when it cannot be read.
cv::Mat LoadBgrPhotograph(const std::string& path, std::string& error)
{
    SourceImage record;
    if (!LoadPhotograph(path, record, error, 0, 0))
        return {};
    const cv::Mat stored = FreeImageToBgr(record.source);
    if (stored.empty()) {
        error = "can't convert the image in '" + path + "' to 8-bit colour";
        return {};
    }
    // Flip code 0 mirrors the rows top to bottom, turning the stored bottom-up rows into row 0 at
    // the top, as the pipelines expect.
    cv::Mat top;
    cv::flip(stored, top, 0);
    return top;
}

void AppendDetection(std::string& line, const FaceDetection& d)
{
    // Writes a detection as {score, box [x, y, width, height], keypoints [[x, y], ...]}.
    line += JsonObjectWriter()
                .Member("score", [&](std::string& o) { AppendJsonNumber(o, d.score); })
                .Member("box",
                        [&](std::string& o) {
                            AppendJsonNumberList(o, {d.x, d.y, d.width, d.height});
                        })
                .Member("keypoints",
                        [&](std::string& o) {
                            AppendJsonArray(o, d.keypoints, [](std::string& oo, const FaceKeypoint& k) {
                                AppendJsonNumberList(oo, {k.x, k.y});
                            });
                        })
                .Text();
}

}  // namespace

int RunLandmarksCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (args.empty()) {
        err << "usage: tessavant-bench landmarks PHOTO...\n";
        return 2;
    }

    std::unique_ptr<BlazeFace> detector;
    std::unique_ptr<FaceLandmarker> landmarker;
    try {
        detector = std::make_unique<BlazeFace>(kDetectorModelFile, kScoreThreshold, kOverlapThreshold);
        FaceLandmarkerOptions options;
        options.cropMargin = kCropMargin;
        landmarker = std::make_unique<FaceLandmarker>(kLandmarkerModelFile, options);
    } catch (const std::exception& e) {
        err << "tessavant-bench: cannot open the face models (run it in the folder that holds " << kDetectorModelFile
            << " and " << kLandmarkerModelFile << "): " << e.what() << "\n";
        return 2;
    }

    // Stays 0 only if every photograph produced a result line.
    int status = 0;
    for (const std::string& path : args) {
        std::string line;
        // Declared outside the try so that the catch can report the size; an image that was never
        // loaded has 0 columns and 0 rows.
        cv::Mat image;
        try {
            BenchClock::time_point t = BenchClock::now();
            std::string error;
            image = LoadBgrPhotograph(path, error);
            const double loadMs = MillisecondsSince(t);
            if (image.empty()) {
                out << PhotoErrorLine(path, error) << "\n" << std::flush;
                status = 1;
                continue;
            }

            t = BenchClock::now();
            const std::vector<FaceDetection> detections = detector->Detect(image);
            const double detectMs = MillisecondsSince(t);

            t = BenchClock::now();
            FaceLandmarks landmarks;
            bool found = false;
            // Tries the detections in the order the detector returns them and stops at the first
            // one the landmarker accepts; `landmarks` is reset before each try so a failed attempt
            // leaves nothing behind.
            for (const FaceDetection& d : detections) {
                landmarks = FaceLandmarks();
                if (landmarker->RunOne(image, d, landmarks)) {
                    found = true;
                    break;
                }
            }
            const double landmarksMs = MillisecondsSince(t);

            JsonObjectWriter result;
            result.String("photo", path)
                .Int("width", image.cols)
                .Int("height", image.rows)
                .Member("detections", [&](std::string& o) { AppendJsonArray(o, detections, AppendDetection); });
            // The "landmarks" member is left out entirely when no detection gave landmarks.
            if (found) {
                result.Member("landmarks", [&](std::string& o) {
                    AppendJsonArray(o, landmarks.points, [](std::string& oo, const cv::Point3f& p) {
                        AppendJsonNumberList(oo, {p.x, p.y, p.z});
                    });
                });
            }
            result.Times("ms", {{"load", loadMs}, {"detect", detectMs}, {"landmarks", landmarksMs}});
            line = WithPeakMemory(result);
        } catch (const std::exception& e) {
            // A runtime failure on one photograph (the model run, say) is that photograph's error.
            line = PhotoErrorLine(path, RuntimeFailureCause(e, "the photograph", image.cols, image.rows));
            status = 1;
        }
        // Flushed line by line so each photograph's result appears as soon as it is ready.
        out << line << "\n" << std::flush;
    }
    return status;
}
