// "Calculate Merge": the faces of every image merged into the merged face, every image
// re-baked with its kept weights, and the textures blended into the merged texture.
//
// Contents
//   kMergeUnmatchedText, kMessageCaption   the message when image 0 has no face
//   MergeUnmatchedMessage                  that message as the ui is told it
//   MergeFacesOrTell    MergeFaces (mesh/face_merge.h) into the state's merged face, or that message
//   MergeCommandSteps   the re-bake and alignment steps, when the caller puts in its own
//   kMergeProgressMerging, kMergeProgressBlending, MergeRebakeProgressText
//   MergeDetails        what tessavant-bench and the tests read besides the report
//   CalculateMerge      the whole command without its display
//
// The merged result is shown by the caller (the main window's result button, strip and 3D
// view). GUI-free; GUI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "commands/command_report.h"
#include "commands/command_state.h"
#include "core/command_ui.h"
#include "core/object_mesh.h"
#include "face/face_match.h"

// Text and caption shown when image 0 has no face.
inline constexpr const char* kMergeUnmatchedText = "first images has to be matched\n Its currently unmatched";
inline constexpr const char* kMessageCaption = "Message";

// kMergeUnmatchedText, after "<ImageMessageLabel of image 0>: " when ui.NamesImagesInMessages()
// (commands/match_commands.h).
std::string MergeUnmatchedMessage(const std::vector<SourceImage*>& images, const CommandUi& ui);

// MergeFaces (state.sourceImages, state.ObjectResult). When image 0 has no face, tells
// ui (MergeUnmatchedMessage, kMessageCaption, information) instead and returns false; without
// images returns false without a message. True when the merged face was rebuilt.
bool MergeFacesOrTell(CommandState& state, CommandUi& ui);

// The work steps of the merge, when its caller puts in its own (the tests: to watch or replace
// the re-bakes).
struct MergeCommandSteps {
    // The re-bake of image `index` (kMatchRegenerate keeps the face's weights). Required.
    std::function<void(int index, MatchMode mode)> matchImage;
    // Moves mesh onto reference by centroid and uniform scale; empty: AlignToReference
    // (face/face_match.h).
    std::function<void(ObjectMesh& mesh, const ObjectMesh& reference)> alignToReference;
};

// Progress texts of Calculate Merge.
inline constexpr const char* kMergeProgressMerging = "Aligning and merging the faces";
inline constexpr const char* kMergeProgressBlending = "Blending the textures";
// "Re-baking image <index + 1> of <count>".
std::string MergeRebakeProgressText(int index, int count);

// What CalculateMerge did besides its report.
struct MergeDetails {
    std::vector<MatchStats> rebakes;  // one per re-bake done (none when steps were put in)
};

// The Calculate Merge command without its display, in count + 3 steps (count = the number of
// images), each announced by ui.Progress(step, count + 3, text):
//   steps 0 and 1  kMergeProgressMerging: align the face of every image i >= 1 onto image 0's
//                  face and merge into state.ObjectResult (MergeFacesOrTell);
//   steps 2 ..     MergeRebakeProgressText: MatchAndShow (i, kMatchRegenerate) with setup for
//                  every image (commands/match_commands.h; each shows its image);
//   last step      kMergeProgressBlending: release state.mergedTexture and store the blend of
//                  the images' textures there (MergeTextures, face/texture_blend.h; null when
//                  image 0 has no texture); then ui.Progress(count + 3, count + 3, "").
// steps, when given, replace the re-bake and the alignment.
// The report:
//   NotRun      no image, or steps given without a re-bake: nothing changed;
//   Refused     the merge refused, after image 0 had no face (message MergeUnmatchedMessage,
//               told once) or was incomplete (a diagnostic line; message ""): the merged face
//               and texture stay as they were (the faces of images >= 1 may have been
//               aligned), nothing is re-baked;
//   Cancelled   the user stopped it: the steps done before stay done; the merged texture is
//               left as it was;
//   PartlyDone  a re-bake had a runtime failure (its cause in message; logged by the match):
//               the rest is done, merged face and texture included;
//   Done        otherwise.
// Exceptions of the steps pass through; the steps done before stay done.
CommandReport CalculateMerge(CommandState& state, const MatchSetup& setup, CommandUi& ui,
                             MergeDetails* details = nullptr, const MergeCommandSteps* steps = nullptr);
