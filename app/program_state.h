// The program's working state: the source images, the shown image, the canonical texture
// coordinates, the merged face with its texture, and where the file dialogs start. The
// libraries never reach these by name: the main window passes them (or their addresses) to
// every call. GUI thread only.
#pragma once

#include <vector>

#include "app/dialog_folders.h"
#include "commands/command_state.h"
#include "core/object_mesh.h"
#include "core/source_image.h"

struct FIBITMAP;

// Every record in the order the images were added; image 0 is the reference face. Records are
// created with new; only the image rows append and erase. Not released at exit.
extern std::vector<SourceImage*> sourceImages;

// Index in sourceImages of the image the main window shows: kNoCurrentImage (-1, the start),
// kMergedResultImage (-5, the merged result) or an index.
extern int currentImage;

// The canonical texture-coordinate table (face/face_uvs.h), one u and one v per face vertex;
// empty until the main window loads "face_mesh_uvs.txt" at start-up.
extern std::vector<double> faceUvU;
extern std::vector<double> faceUvV;

// The merged texture: FIT_RGBAF (red, green, blue, alpha floats), the size of image 0's baked
// texture, linear colour, alpha in [0, 1]. Null at start-up and when the last blend gave none.
// Replaced only by "Calculate Merge", which releases the previous one.
extern FIBITMAP* mergedTexture;

// The merged face, one-based convention of ObjectMesh, one texture coordinate per vertex; its
// facing holds the sum of the merge weights. Empty at start-up; rebuilt by every successful
// merge, left as it was by a refused one.
extern ObjectMesh ObjectResult;

// The folder each kind of file dialog starts in, and the last one each was confirmed in, for
// this run (app/dialog_folders.h).
extern DialogFolders dialogFolders;

// The state above as the commands take it (commands/command_state.h).
CommandState ProgramCommandState();
