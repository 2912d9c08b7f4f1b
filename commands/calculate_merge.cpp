/*
 * Runs Calculate Merge in three stages. Two passes align every later image's face onto image 0's
 * and merge them into the merged face. Each image is then re-baked in regenerate mode, and finally
 * all the textures are blended into the merged texture. Progress covers count + 3 steps, and a
 * false from ui.Progress stops the command with Cancelled. MergeCommandSteps can replace the
 * re-bake and the alignment; without it, MatchAndShow does the re-bakes and their stats go into
 * details.
 */
#include "commands/calculate_merge.h"

#include "commands/match_commands.h"
#include "face/texture_blend.h"
#include "mesh/face_merge.h"

std::string MergeUnmatchedMessage(const std::vector<SourceImage*>& images, const CommandUi& ui)
{
    // The plain text is used unless the ui wants image names in its messages.
    if (!ui.NamesImagesInMessages())
        return kMergeUnmatchedText;
    return ImageMessageLabel(images, 0) + ": " + kMergeUnmatchedText;
}

bool MergeFacesOrTell(CommandState& state, CommandUi& ui)
{
    const std::vector<SourceImage*>& images = state.sourceImages;
    // The refusal happens only when image 0 exists and has no vertices. An empty list or a null
    // image 0 goes on to MergeFaces.
    if (!images.empty() && images[0] != nullptr && images[0]->face.VertexCount() == 0) {
        ui.Tell(MergeUnmatchedMessage(images, ui), kMessageCaption, CommandUi::Severity::Information);
        return false;
    }
    return MergeFaces(images, state.ObjectResult);
}

std::string MergeRebakeProgressText(int index, int count)
{
    // index counts from zero: index 0 of 3 reads "Re-baking image 1 of 3".
    return "Re-baking image " + std::to_string(index + 1) + " of " + std::to_string(count);
}

CommandReport CalculateMerge(CommandState& state, const MatchSetup& setup, CommandUi& ui, MergeDetails* details,
                             const MergeCommandSteps* steps)
{
    using Outcome = CommandReport::Outcome;
    CommandReport report;
    const std::vector<SourceImage*>& images = state.sourceImages;
    if (details != nullptr)
        details->rebakes.clear();
    // Steps given without a re-bake leave the outcome NotRun, and nothing is touched.
    if (images.empty() || (steps != nullptr && !steps->matchImage))
        return report;
    const int count = static_cast<int>(images.size());
    // Two merge passes, count re-bakes and one blend: for 3 images the total is 6, with steps 0 to
    // 5 and then Progress(6, 6).
    const int total = count + 3;
    int step = 0;
    const auto align = [&](ObjectMesh& mesh, const ObjectMesh& reference) {
        if (steps != nullptr && steps->alignToReference) {
            steps->alignToReference(mesh, reference);
        } else {
            AlignToReference(mesh, reference);
        }
    };
    const auto rebake = [&](int index) {
        if (steps != nullptr) {
            steps->matchImage(index, kMatchRegenerate);
            return;
        }
        MatchStats stats;
        MatchAndShow(state, index, kMatchRegenerate, setup, ui, &stats);
        // Only the first runtime failure becomes the message; the later ones stay in details.
        if (stats.runtimeFailure && report.message.empty())
            report.message = stats.failure;
        if (details != nullptr)
            details->rebakes.push_back(stats);
    };
    // Cancelled is set before the first Progress call, so every early return caused by the user
    // stopping reports Cancelled.
    report.outcome = Outcome::Cancelled;
    for (int pass = 0; pass < 2; ++pass) {
        if (!ui.Progress(step++, total, kMergeProgressMerging))
            return report;
        for (size_t i = 1; i < images.size(); ++i) {
            if (images[i] != nullptr && images[0] != nullptr)
                align(images[i]->face, images[0]->face);
        }
        // A refused merge ends the command: a new texture must not be paired with the old
        // merged face (the export would write them together).
        if (!MergeFacesOrTell(state, ui)) {
            report.outcome = Outcome::Refused;
            // Only a refusal caused by image 0 having no face carries a message; any other refusal
            // leaves it empty.
            if (images[0] != nullptr && images[0]->face.VertexCount() == 0)
                report.message = MergeUnmatchedMessage(images, ui);
            return report;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (!ui.Progress(step++, total, MergeRebakeProgressText(i, count))) {
            // Clears any earlier re-bake failure, so a cancelled report carries no message.
            report.message.clear();
            return report;
        }
        rebake(i);
    }
    if (!ui.Progress(step++, total, kMergeProgressBlending)) {
        report.message.clear();
        return report;
    }
    ReplaceMergedTexture(state.mergedTexture, MergeTextures(images));
    ui.Progress(total, total, "");
    // PartlyDone when a re-bake recorded a runtime failure, even though the blend still ran.
    report.outcome = report.message.empty() ? Outcome::Done : Outcome::PartlyDone;
    return report;
}
