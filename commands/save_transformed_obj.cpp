#include "commands/save_transformed_obj.h"

#include <exception>
#include <filesystem>
#include <locale>
#include <new>
#include <sstream>

#include "commands/replace_files.h"
#include "core/atomic_file.h"
#include "core/file_names.h"
#include "core/stopwatch.h"
#include "core/worker_threads.h"
#include "face/texture_blend.h"
#include "mesh/obj_writer.h"
#include "mesh/save_fbx.h"

namespace {

namespace fs = std::filesystem;
using Outcome = CommandReport::Outcome;

class Messenger {
public:
    Messenger(CommandUi& ui, CommandReport& report) : ui_(ui), report_(report) {}
    void Tell(const std::string& text, const std::string& caption = kExportMessageCaption,
              CommandUi::Severity severity = CommandUi::Severity::Information)
    {
        report_.message = text;
        ui_.Tell(text, caption, severity);
    }
    bool Progress(int step, const char* text) { return ui_.Progress(step, kExportProgressSteps, text); }

private:
    CommandUi& ui_;
    CommandReport& report_;
};

// Why the correlation refused a body, in a person's words, for the two causes that say that
// the body has no face region matching the canonical face: too few vertices, or the measured
// median distance of the face's points from the body (body units and share of the face's
// size). "" for the other causes, whose diagnostic lines tell them.
std::string NoFaceRegionText(const FaceBodyFitStats& fit)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text.precision(3);
    if (fit.noFaceRegion) {
        text << "The body model has no face region that matches the program's face: half of the face's "
             << fit.faceVertices << " points lie " << fit.nearestMedian << " or farther from any body vertex, "
             << 100 * fit.nearestMedian / fit.faceExtent << " % of the face's size (at most "
             << 100 * kCorrelationMaxMedianFraction << " % is taken).";
    } else if (fit.bodyVertices > 0 && fit.bodyVertices < fit.faceVertices) {
        text << "The body model has " << fit.bodyVertices << " vertices, fewer than the " << fit.faceVertices
             << " points of the program's face: it has no face region that matches it.";
    }
    return text.str();
}

// The message of a fitting that stopped at `fit.failure`.
void TellFitFailure(const BodyFit& fit, size_t mergedVertices, Messenger& messenger)
{
    switch (fit.failure) {
    case BodyFit::Failure::NoBodyModel:
        messenger.Tell(kExportNoBodyModelText);
        break;
    case BodyFit::Failure::UnreadableBody:
        messenger.Tell("Could not read the body model:\n" +
                       (fit.readError.empty() ? "'" + fit.bodyPath + "' holds no vertices." : fit.readError));
        break;
    case BodyFit::Failure::CountMismatch:
        messenger.Tell("CRITICAL: posref (" + std::to_string(fit.posref.VertexCount()) + ") != ObjectResult (" +
                           std::to_string(mergedVertices) + ").\nThese must match exactly. Export aborted.",
                       kExportCountMismatchCaption, CommandUi::Severity::Error);
        break;
    case BodyFit::Failure::Correlate: {
        const std::string why = NoFaceRegionText(fit.fit);
        messenger.Tell(why.empty() ? std::string(kExportCorrelateFailedText)
                                   : kExportCorrelateFailedText + ("\n" + why));
        break;
    }
    case BodyFit::Failure::Transform:
        messenger.Tell(kExportTransformFailedText);
        break;
    case BodyFit::Failure::TransformBody:
        messenger.Tell(kExportTransformBodyFailedText);
        break;
    case BodyFit::Failure::ExactFace:
        messenger.Tell(kExportExactFaceFailedText);
        break;
    case BodyFit::Failure::None:
        break;
    }
}

// Steps 2 to 7 of ExportTransformedObject (the question has been answered).
Outcome RunExport(const CommandState& state, const TransformedExportSettings& settings, CommandReport& report,
                  TransformedExportFigures& r, Messenger& messenger)
{
    const std::vector<SourceImage*>& images = state.sourceImages;

    if (!messenger.Progress(0, kExportProgressFitting))
        return Outcome::Cancelled;
    StageClock::time_point stage = StageClock::now();
    BodyFit fit = FitMergedFaceIntoBody(state.ObjectResult, settings.bodyModelPaths, settings.bodyModelIndex,
                                        state.faceUvU, state.faceUvV);
    r.bodyPath = fit.bodyPath;
    r.faceUvsTransferred = fit.faceUvsTransferred;
    r.fit = fit.fit;
    if (fit.failure != BodyFit::Failure::None) {
        TellFitFailure(fit, state.ObjectResult.VertexCount(), messenger);
        return Outcome::Refused;
    }
    r.tolerance = fit.tolerance;
    r.propagated = fit.propagated;
    r.stageMs.emplace_back("fit", MillisecondsSince(stage));
    const ObjectMesh& body = fit.body;

    // Without the canonical texture coordinates the merged texture lands anywhere on the body:
    // the user is told, and the geometry is still worth its files.
    if (!r.faceUvsTransferred)
        messenger.Tell(kExportNoFaceUvsText, kExportMessageCaption, CommandUi::Severity::Warning);

    // From here on files are written; each failure is collected and the others go on. The
    // message names the folder once, then every file by its name with its own cause.
    std::vector<std::string> failures;
    auto failed = [&](const std::string& path, const std::string& why) {
        failures.push_back(FileNameOf(path) + ": " + WriteFailureCause(why, path));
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
    const StageClock::time_point writing = StageClock::now();
    SaveFbxReport fbx;
    std::vector<HeldLogRecord> fbxLog, objLog;
    double fbxMs = 0, objMs = 0;
    HelperCall fbxCall([&] {
        const LogHold hold(fbxLog);
        const StageClock::time_point start = StageClock::now();
        r.fbxWritten = SaveFBX(r.paths.fbx, body, fit.mappingBody, fit.posref, kExportTexturedMaterial, r.paths.texture,
                               images, settings.log, &fbx);
        fbxMs = MillisecondsSince(start);
    });
    std::string objError, mtlError;
    HelperCall objCall([&] {
        const LogHold hold(objLog);
        const StageClock::time_point start = StageClock::now();
        r.objWritten = WriteObj(r.paths.obj, body, kExportTexturedMaterial, r.paths.texture, &objError);
        r.mtlWritten =
            WriteMtl(r.paths.mtl, FinalMaterialList(body), kExportTexturedMaterial, r.paths.texture, &mtlError);
        objMs = MillisecondsSince(start);
    });

    stage = StageClock::now();
    if (state.mergedTexture == nullptr) {
        failed(r.paths.texture, "there is no merged texture (run Calculate Merge first)");
    } else {
        std::string error;
        r.textureWritten = SaveTextureExr(state.mergedTexture, r.paths.texture, &error);
        if (!r.textureWritten)
            failed(r.paths.texture, error);
    }
    r.stageMs.emplace_back("texture", MillisecondsSince(stage));

    fbxCall.Wait();
    messenger.Progress(2, kExportProgressFbx);
    SendHeldLog(fbxLog);
    report.warnings = fbx.warnings;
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
        return Outcome::Done;
    }
    std::string text = "Error writing in " + fs::u8path(r.paths.texture).parent_path().u8string() + ":";
    for (const std::string& f : failures)
        text += "\n" + f;
    messenger.Tell(text, kExportMessageCaption, CommandUi::Severity::Error);
    return Outcome::PartlyDone;
}

}  // namespace

CommandReport ExportTransformedObject(CommandState& state, const TransformedExportSettings& settings,
                                      const std::string& outputFolder, const std::string& baseName, CommandUi& ui,
                                      TransformedExportFigures* figures)
{
    TransformedExportFigures local;
    TransformedExportFigures& r = figures != nullptr ? *figures : local;
    r = TransformedExportFigures();
    CommandReport report;
    Messenger messenger(ui, report);
    try {
        if (state.ObjectResult.VertexCount() == 0) {
            messenger.Tell(kExportNoResultText);
            report.outcome = Outcome::NotRun;
            return report;
        }
        r.paths = MakeTransformedExportPaths(outputFolder, baseName);
        // A name too long for the file names is refused before the fitting: each writer would
        // refuse its file after it.
        const std::string tooLong = FileNamesTooLongText({r.paths.texture, r.paths.fbx, r.paths.obj, r.paths.mtl});
        if (!tooLong.empty()) {
            messenger.Tell("Error writing:\n" + tooLong, kExportMessageCaption, CommandUi::Severity::Error);
            report.outcome = Outcome::Refused;
            return report;
        }
        if (!AskToReplaceFiles(ui, outputFolder, {r.paths.texture, r.paths.fbx, r.paths.obj, r.paths.mtl})) {
            report.outcome = Outcome::Declined;
            return report;
        }
        report.outcome = RunExport(state, settings, report, r, messenger);
    } catch (const std::bad_alloc&) {
        report.outcome = Outcome::Failed;
        messenger.Tell("The export failed: out of memory.", kExportMessageCaption, CommandUi::Severity::Error);
    } catch (const std::exception& e) {
        report.outcome = Outcome::Failed;
        messenger.Tell(std::string("The export failed: ") + e.what(), kExportMessageCaption,
                       CommandUi::Severity::Error);
    }
    return report;
}

CommandReport SaveTransformedObj(CommandState& state, const TransformedExportSettings& settings, CommandUi& ui,
                                 TransformedExportFigures* figures)
{
    if (figures != nullptr)
        *figures = TransformedExportFigures();
    CommandReport report;
    Messenger messenger(ui, report);
    if (state.ObjectResult.VertexCount() == 0) {
        messenger.Tell(kExportNoResultText);
        return report;
    }
    if (settings.bodyModelPaths.empty()) {
        messenger.Tell(kExportNoBodyModelText);
        return report;
    }
    std::string chosen;
    try {
        chosen = ui.ChooseSaveFile(kExportSaveDialogMessage, DefaultExportFileName(state.sourceImages),
                                   kExportSaveDialogWildcard, false);
        if (chosen.empty())
            return report;
    } catch (const std::exception& e) {
        messenger.Tell(std::string("The export failed: ") + e.what(), kExportMessageCaption,
                       CommandUi::Severity::Error);
        report.outcome = Outcome::Failed;
        return report;
    }
    const fs::path folder = fs::u8path(chosen).parent_path();
    return ExportTransformedObject(state, settings, folder.u8string(), ExportBaseName(chosen), ui, figures);
}
