// The match commands: "Match Current", "Regenerate Texture" and "Match All", and the match of
// one image with its display step, which they and "Calculate Merge" share.
//
// Contents
//   ImageMessageLabel, NamingImageInMessages
//                       "Row 2, beach.jpg": how a message about one image names it
//   MatchAndShow        the match of one image (MatchImage, face/face_match.h) and, in modes 0
//                       and 1, the display step
//   MatchCurrent        "Match Current": the current image in mode 0
//   RegenerateTexture   "Regenerate Texture": the current image in mode 1
//   MatchAllProgressText, kMostMatchesInFlight, kMatchAllAnswerInterval, MatchAllInFlight
//   MatchAll            "Match All": every image in mode 2, with progress, several photographs
//                       at once
//
// setup is what the matches run with: the texture-size slider's value, the pipeline (models,
// triangle table, log sink) and the bake's threads. The canonical texture-coordinate table is
// the state's (faceUvU, faceUvV), whatever setup.uvU and setup.uvV hold. What the pipeline has
// to say (no face, no image, a runtime failure) goes to its log sink as it does in MatchImage;
// the commands add no message box of their own; when the ui asks for it
// (CommandUi::NamesImagesInMessages), each text starts with the label of the image it is about
// (NamingImageInMessages). GUI-free; GUI thread only (Match All's helper
// threads only prepare matches, face/face_match.h PrepareMatch).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "commands/command_report.h"
#include "commands/command_state.h"
#include "core/command_ui.h"
#include "face/face_match.h"

// The name of image `index` of `images` in a message about it: "Row <index + 1>, <file name>",
// the row counted from 1 from the top of the strip, as a person counts the rows they see; a
// video snapshot, which has no file, is "snapshot": "Row 3, snapshot".
std::string ImageMessageLabel(const std::vector<SourceImage*>& images, int index);

// setup whose log sink puts "<label>: " before the text of every record it is given and passes
// it on to setup's own sink (the default sink when that is empty).
MatchSetup NamingImageInMessages(const MatchSetup& setup, const std::string& label);

// MatchImage (state.sourceImages, index, mode, setup with the state's table, its messages
// naming the image when ui.NamesImagesInMessages()); then, when the
// match ran (a texture side of at least 1 and an index in the list) and mode is kMatchCurrent
// or kMatchRegenerate, the display step ui.ShowMatched(index) (the main window selects the row,
// repaints the strip and uploads the texture). The display step runs after a runtime failure
// too. stats, when given, receives what MatchImage did.
void MatchAndShow(CommandState& state, int index, MatchMode mode, const MatchSetup& setup, CommandUi& ui,
                  MatchStats* stats = nullptr);

// "Match Current": MatchAndShow (state.currentImage, kMatchCurrent). "Regenerate Texture":
// MatchAndShow (state.currentImage, kMatchRegenerate), which keeps the weights, facing and
// hidden values the face had (those the brush painted). currentImage is not changed.
// The report:
//   NotRun      currentImage is not an image of the list, or the texture side is below 1:
//               nothing changed, nothing shown;
//   Done        the face was made (and baked);
//   PartlyDone  the match ran but made no face (the pipeline's log message says why): the
//               record holds an empty face and no texture;
//   Failed      a runtime failure, its cause in message (logged by the match).
// details, when given, receives the match's MatchStats (stage times, kept face and texture).
CommandReport MatchCurrent(CommandState& state, const MatchSetup& setup, CommandUi& ui, MatchStats* details = nullptr);
CommandReport RegenerateTexture(CommandState& state, const MatchSetup& setup, CommandUi& ui,
                                MatchStats* details = nullptr);

// Progress text of "Match All" before image `index` (0-based) of `count`.
std::string MatchAllProgressText(int index, int count);

// The most photographs "Match All" prepares at once.
constexpr int kMostMatchesInFlight = 2;
// How often "Match All" lets the window answer while it waits for a photograph.
constexpr std::chrono::milliseconds kMatchAllAnswerInterval{40};

// The number of photographs "Match All" prepares at once for `count` images: the worker thread
// count (core/worker_threads.h), at most kMostMatchesInFlight and count, at least 1.
int MatchAllInFlight(int count);

// "Match All": MatchImage (i, kMatchAll) for every image in order, after
// ui.Progress(i, count, MatchAllProgressText(i, count)) (messages naming the image when
// ui.NamesImagesInMessages()); then ui.Progress(count, count, "")
// (with no image only that last call). No display step: the caller shows image 0 afterwards.
// With more than one worker thread, up to MatchAllInFlight(count) photographs are prepared at
// once (PrepareMatch) on helper threads, at most that many ahead of the last one stored; this
// thread stores them in image order (CommitMatch), so that faces, textures, messages and
// progress are those of the matches one after another. While it waits it calls
// ui.KeepAnswering() every kMatchAllAnswerInterval; when that says stop, the image it waits
// for is still stored (as it would be when matched in one piece) and Match All stops there.
// The report:
//   NotRun      no image;
//   Cancelled   the user stopped it: the images matched before stay matched, the others keep
//               what they had;
//   Done        every image has a face;
//   PartlyDone  some images have no face; message holds the cause of the first runtime
//               failure, if one happened (each failure was logged by its match).
// details, when given, receives one MatchStats per image matched, in order.
CommandReport MatchAll(CommandState& state, const MatchSetup& setup, CommandUi& ui,
                       std::vector<MatchStats>* details = nullptr);
