#include "mesh/transformed_export.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <limits>
#include <new>

#include "core/atomic_file.h"
#include "core/geometry/nearest_vertex.h"
#include "core/stopwatch.h"
#include "core/worker_threads.h"
#include "face/texture_blend.h"
#include "mesh/canonical_face.h"
#include "mesh/face_merge.h"
#include "mesh/obj_reader.h"
#include "mesh/obj_writer.h"
#include "mesh/save_fbx.h"
#include "mesh/uv_transfer.h"

namespace {

namespace fs = std::filesystem;
using Clock = StageClock;
using Outcome = TransformedExportReport::Outcome;

// Body vertices per range of the parallel snap propagation.
constexpr size_t kSnapRangeVertices = 256;

// The name of path without its folder, for messages.
std::string FileName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Exists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(fs::u8path(path), ec);
}

// The materials of the final library: "Body" and "Face", then every other name the body's
// polygons use, in the body's order, so that each "usemtl" line of the OBJ is defined.
std::vector<std::string> FinalMaterialList(const ObjectMesh& body)
{
    std::vector<std::string> names = {"Body", kExportTexturedMaterial};
    for (const std::string& name : body.materialNames) {
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    return names;
}

class Messenger {
public:
    Messenger(CommandUi& ui, TransformedExportReport& report) : ui_(ui), report_(report) {}
    void Tell(const std::string& text, const std::string& caption = kExportMessageCaption,
              CommandUi::Severity severity = CommandUi::Severity::Information)
    {
        report_.message = text;
        ui_.Tell(text, caption, severity);
    }
    bool Progress(int step, const char* text) { return ui_.Progress(step, kExportProgressSteps, text); }

private:
    CommandUi& ui_;
    TransformedExportReport& report_;
};

// Steps 2 to 7 of ExportTransformedObject (the question has been answered).
Outcome RunExport(const TransformedExportInput& input, TransformedExportReport& r, Messenger& messenger)
{
    const ObjectMesh& result = *input.objectResult;
    static const std::vector<std::string> kNoPaths;
    const std::vector<std::string>& bodyPaths = input.bodyModelPaths != nullptr ? *input.bodyModelPaths : kNoPaths;
    static const std::vector<SourceImage*> kNoImages;
    const std::vector<SourceImage*>& images = input.images != nullptr ? *input.images : kNoImages;

    if (!messenger.Progress(0, kExportProgressFitting))
        return Outcome::Cancelled;
    Clock::time_point stage = Clock::now();
    r.bodyPath = ChooseBodyModelPath(bodyPaths, input.bodyModelIndex);
    if (r.bodyPath.empty()) {
        messenger.Tell(kExportNoBodyModelText);
        return Outcome::Refused;
    }
    const ObjectMesh posref = BuildPosRef();
    std::string error;
    ObjectMesh body = ReadObj(r.bodyPath, &error);
    if (body.VertexCount() == 0) {
        messenger.Tell("Could not read the body model:\n" +
                       (error.empty() ? "'" + r.bodyPath + "' holds no vertices." : error));
        return Outcome::Refused;
    }
    // The body model as read: the frame in which the canonical face lies on its face region,
    // where the FBX export places the blend shapes.
    const ObjectMesh mappingBody = body;

    static const std::vector<double> kNoTable;
    r.faceUvsTransferred = TransferFaceUvs(body, posref, input.faceUvU != nullptr ? *input.faceUvU : kNoTable,
                                           input.faceUvV != nullptr ? *input.faceUvV : kNoTable);

    if (posref.VertexCount() != result.VertexCount()) {
        messenger.Tell("CRITICAL: posref (" + std::to_string(posref.VertexCount()) + ") != ObjectResult (" +
                           std::to_string(result.VertexCount()) + ").\nThese must match exactly. Export aborted.",
                       kExportCountMismatchCaption, CommandUi::Severity::Error);
        return Outcome::Refused;
    }

    FaceBodyFitter fitter;
    // The report keeps what the fitting measured, whichever step ends the export.
    struct KeepFitStats {
        TransformedExportReport& report;
        const FaceBodyFitter& fitter;
        ~KeepFitStats() { report.fit = fitter.stats; }
    } keepFitStats{r, fitter};
    if (!fitter.CorrelateFaceToBody(body, posref)) {
        messenger.Tell(kExportCorrelateFailedText);
        return Outcome::Refused;
    }
    const PointArray source = MeshPoints(posref);
    const PointArray target = MeshPoints(result);
    if (!fitter.CalculateTransform(source, target)) {
        messenger.Tell(kExportTransformFailedText);
        return Outcome::Refused;
    }
    const ObjectMesh untransformed = body;
    if (!fitter.TransformBody(body)) {
        messenger.Tell(kExportTransformBodyFailedText);
        return Outcome::Refused;
    }
    if (!fitter.ApplyExactFace(body, target)) {
        messenger.Tell(kExportExactFaceFailedText);
        return Outcome::Refused;
    }
    r.tolerance = fitter.tolerance;
    r.propagated = PropagateSnap(body, untransformed, fitter.faceToBody, fitter.transform, fitter.tolerance);
    r.stageMs.emplace_back("fit", MillisecondsSince(stage));

    // Without the canonical texture coordinates the merged texture lands anywhere on the body:
    // the user is told, and the geometry is still worth its files.
    if (!r.faceUvsTransferred)
        messenger.Tell(kExportNoFaceUvsText, kExportMessageCaption, CommandUi::Severity::Warning);

    // From here on files are written; each failure is collected and the others go on. The
    // message names every file by its name with its own cause: the folder is the one just chosen.
    std::vector<std::string> failures;
    auto failed = [&](const std::string& path, const std::string& why) {
        failures.push_back(FileName(path) + ": " + WriteFailureCause(why, path));
    };

    // The user's last chance to stop: from here on the four files are written together.
    if (!messenger.Progress(1, kExportProgressTexture))
        return Outcome::Cancelled;
    // The three writers are independent once the body is fitted: the FBX and the OBJ with its
    // MTL are written on helper threads while this thread writes the texture (with one worker
    // thread, all of them here in that order). Their log records are held and sent here in
    // the order one thread would send them, and the progress steps follow in the same order;
    // the step after the FBX waits for it, so that no progress call (which may run the event
    // loop) comes while a helper still reads the source images.
    const Clock::time_point writing = Clock::now();
    SaveFbxReport fbx;
    std::vector<HeldLogRecord> fbxLog, objLog;
    double fbxMs = 0, objMs = 0;
    HelperCall fbxCall([&] {
        const LogHold hold(fbxLog);
        const Clock::time_point start = Clock::now();
        r.fbxWritten = SaveFBX(r.paths.fbx, body, mappingBody, posref, kExportTexturedMaterial, r.paths.texture,
                               images, input.log, &fbx);
        fbxMs = MillisecondsSince(start);
    });
    std::string objError, mtlError;
    HelperCall objCall([&] {
        const LogHold hold(objLog);
        const Clock::time_point start = Clock::now();
        r.objWritten = WriteObj(r.paths.obj, body, kExportTexturedMaterial, r.paths.texture, &objError);
        r.mtlWritten = WriteMtl(r.paths.mtl, FinalMaterialList(body), kExportTexturedMaterial, r.paths.texture,
                                &mtlError);
        objMs = MillisecondsSince(start);
    });

    stage = Clock::now();
    if (input.mergedTexture == nullptr) {
        failed(r.paths.texture, "there is no merged texture (run Calculate Merge first)");
    } else {
        error.clear();
        r.textureWritten = SaveTextureExr(input.mergedTexture, r.paths.texture, &error);
        if (!r.textureWritten)
            failed(r.paths.texture, error);
    }
    r.stageMs.emplace_back("texture", MillisecondsSince(stage));

    fbxCall.Wait();
    messenger.Progress(2, kExportProgressFbx);
    SendHeldLog(fbxLog);
    r.fbxWarnings = fbx.warnings;
    r.shapeNames = fbx.shapeNames;
    if (!r.fbxWritten)
        failed(r.paths.fbx, fbx.error);
    r.stageMs.emplace_back("fbx", fbxMs);

    messenger.Progress(3, kExportProgressObj);
    objCall.Wait();
    SendHeldLog(objLog);
    if (!r.objWritten)
        failed(r.paths.obj, objError);
    if (!r.mtlWritten)
        failed(r.paths.mtl, mtlError);
    r.stageMs.emplace_back("obj", objMs);
    r.stageMs.emplace_back("write", MillisecondsSince(writing));
    messenger.Progress(kExportProgressSteps, "");

    if (failures.empty()) {
        messenger.Tell(kExportSavedText);
        return Outcome::Written;
    }
    std::string text = "Error writing:";
    for (const std::string& f : failures)
        text += "\n" + f;
    messenger.Tell(text, kExportMessageCaption, CommandUi::Severity::Error);
    return Outcome::PartlyWritten;
}

}  // namespace

TransformedExportPaths MakeTransformedExportPaths(const std::string& folder, const std::string& baseName)
{
    const fs::path dir = fs::u8path(folder);
    // "TEX_" + base + ".exr" and the three others add 8 bytes to the base name.
    const size_t maxBase = kMaxFileNameBytes - 8;
    std::string base = baseName;
    if (base.size() > maxBase) {
        size_t cut = maxBase;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
            --cut;
        base.resize(cut);
    }
    TransformedExportPaths p;
    p.texture = (dir / fs::u8path("TEX_" + base + ".exr")).u8string();
    p.fbx = (dir / fs::u8path("FBX_" + base + ".fbx")).u8string();
    p.obj = (dir / fs::u8path("OBJ_" + base + ".obj")).u8string();
    p.mtl = (dir / fs::u8path("OBJ_" + base + ".mtl")).u8string();
    return p;
}

std::string ExportBaseName(const std::string& chosenPath) { return FileNameWithoutExtension(chosenPath); }

std::string DefaultExportFileName(const std::vector<SourceImage*>& images)
{
    if (images.empty() || images[0] == nullptr)
        return "";
    return FileNameWithoutExtension(images[0]->path);
}

std::string ChooseBodyModelPath(const std::vector<std::string>& paths, int index)
{
    if (paths.empty())
        return "";
    if (index >= 0 && static_cast<size_t>(index) < paths.size())
        return paths[static_cast<size_t>(index)];
    return paths[0];
}

int PropagateSnap(ObjectMesh& fittedBody, const ObjectMesh& untransformedBody, const std::vector<int>& faceToBody,
                  const Similarity& transform, double tolerance)
{
    const size_t n = fittedBody.VertexCount();
    int count = 0;
    const bool consistent = untransformedBody.VertexCount() == n && fittedBody.y.size() == n &&
                            fittedBody.z.size() == n && untransformedBody.y.size() == n &&
                            untransformedBody.z.size() == n;
    if (consistent) {
        const double r2 = tolerance * tolerance;
        std::vector<char> mapped(n, 0);
        std::vector<cv::Point3d> displacement(n, cv::Point3d(0, 0, 0));
        std::vector<size_t> mappedList;  // faceToBody entries inside the body, in map order
        mappedList.reserve(faceToBody.size());
        for (int b : faceToBody) {
            if (b < 0 || static_cast<size_t>(b) >= n)
                continue;
            const size_t v = static_cast<size_t>(b);
            mapped[v] = 1;
            mappedList.push_back(v);
            const cv::Point3d p(untransformedBody.x[v], untransformedBody.y[v], untransformedBody.z[v]);
            displacement[v] = cv::Point3d(fittedBody.x[v], fittedBody.y[v], fittedBody.z[v]) - transform.Apply(p);
        }
        // Every unmapped vertex reads only mapped ones and moves only itself: ranges of vertices
        // on the worker threads, their counts added after.
        const size_t ranges = (n + kSnapRangeVertices - 1) / kSnapRangeVertices;
        std::vector<int> moved(ranges, 0);
        ParallelRanges(n, kSnapRangeVertices, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                if (mapped[i])
                    continue;
                const NearestVertexResult found = NearestVertex(
                    untransformedBody, {untransformedBody.x[i], untransformedBody.y[i], untransformedBody.z[i]},
                    mappedList);
                const size_t nearest = found.index < 0 ? n : size_t(found.index);
                if (nearest < n && found.squaredDistance < r2) {
                    fittedBody.x[i] += displacement[nearest].x;
                    fittedBody.y[i] += displacement[nearest].y;
                    fittedBody.z[i] += displacement[nearest].z;
                    ++moved[begin / kSnapRangeVertices];
                }
            }
        });
        for (int rangeCount : moved)
            count += rangeCount;
    }
    TESSAVANT_DIAGNOSTIC(wxLOG_Info, "PropagateSnap",
                         DiagnosticText("Propagated snap to ", count, " nearby vertices (tolerance=", tolerance, ")"));
    return count;
}

TransformedExportReport::Outcome ExportTransformedObject(const TransformedExportInput& input,
                                                         const std::string& outputFolder,
                                                         const std::string& baseName, CommandUi& ui,
                                                         TransformedExportReport* report)
{
    TransformedExportReport local;
    TransformedExportReport& r = report != nullptr ? *report : local;
    r = TransformedExportReport();
    Messenger messenger(ui, r);
    try {
        if (input.objectResult == nullptr || input.objectResult->VertexCount() == 0) {
            messenger.Tell(kExportNoResultText);
            r.outcome = Outcome::NotRun;
            return r.outcome;
        }
        r.paths = MakeTransformedExportPaths(outputFolder, baseName);
        std::string existing;
        for (const std::string* path : {&r.paths.texture, &r.paths.fbx, &r.paths.obj, &r.paths.mtl}) {
            if (Exists(*path))
                existing += "\n" + FileName(*path);
        }
        if (!existing.empty() &&
            !ui.Ask("These files exist already in " + outputFolder + ":" + existing + "\n\nReplace them?",
                    kExportReplaceCaption)) {
            r.outcome = Outcome::Declined;
            return r.outcome;
        }
        r.outcome = RunExport(input, r, messenger);
    } catch (const std::bad_alloc&) {
        r.outcome = Outcome::Failed;
        messenger.Tell("The export failed: out of memory.", kExportMessageCaption, CommandUi::Severity::Error);
    } catch (const std::exception& e) {
        r.outcome = Outcome::Failed;
        messenger.Tell(std::string("The export failed: ") + e.what(), kExportMessageCaption,
                       CommandUi::Severity::Error);
    }
    return r.outcome;
}

void OnSaveTransformedObj(const TransformedExportInput& input, CommandUi& ui, TransformedExportReport* report)
{
    TransformedExportReport local;
    TransformedExportReport& r = report != nullptr ? *report : local;
    r = TransformedExportReport();
    Messenger messenger(ui, r);
    if (input.objectResult == nullptr || input.objectResult->VertexCount() == 0) {
        messenger.Tell(kExportNoResultText);
        return;
    }
    if (input.bodyModelPaths == nullptr || input.bodyModelPaths->empty()) {
        messenger.Tell(kExportNoBodyModelText);
        return;
    }
    std::string chosen;
    try {
        const std::string proposed =
            DefaultExportFileName(input.images != nullptr ? *input.images : std::vector<SourceImage*>());
        chosen = ui.ChooseSaveFile(kExportSaveDialogMessage, proposed, kExportSaveDialogWildcard, false);
        if (chosen.empty())
            return;
    } catch (const std::exception& e) {
        messenger.Tell(std::string("The export failed: ") + e.what(), kExportMessageCaption,
                       CommandUi::Severity::Error);
        r.outcome = Outcome::Failed;
        return;
    }
    const fs::path folder = fs::u8path(chosen).parent_path();
    ExportTransformedObject(input, folder.u8string(), ExportBaseName(chosen), ui, &r);
}
