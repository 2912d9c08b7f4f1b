// The subcommands of tessavant-bench. Each takes its arguments (after the subcommand's
// name), writes its results to `out` and its diagnostics to `err`, and returns the
// process exit status: 0 all went well, 1 some input failed (reported in the results),
// 2 the command could not run at all (usage, missing models).
#pragma once

#include <ostream>
#include <string>
#include <vector>

// tessavant-bench landmarks PHOTO...
// One JSON object per photograph and line:
//   {"photo": path, "width": w, "height": h,
//    "detections": [{"score": s, "box": [x, y, w, h], "keypoints": [[x, y] x 6]}, ...],
//    "landmarks": [[x, y, z] x n],
//    "ms": {"load": t, "detect": t, "landmarks": t}}
// Detections with the photograph pipeline's settings (score 0.3, overlap 0.3), landmarks
// of the first face that yields them (crop margin 0.35); no face gives an empty list and
// no "landmarks" key. A photograph that cannot be read gives {"photo": path, "error": text}
// and the others go on. Runs in the folder holding the model files.
int RunLandmarksCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// tessavant-bench match PHOTO [--side N] --out DIR
// The "Match Current" match (mode 0) of one photograph with a texture side of N (default
// 2048, at most 10000), then what "Save Individual Object" writes: DIR/TEX_<name>.png (the
// baked texture), DIR/OBJ_<name>.obj and DIR/OBJ_<name>.mat (the face OBJ writer; the
// material names the PNG by its full path); name = the photograph's file name without its
// last extension; DIR is created when missing. The pipeline's messages go to `err`. Last line:
//   {"photo": path, "side": N, "files": {"texture": p, "obj": p, "mat": p},
//    "ms": {"models": t, "detection": t, "landmarks": t, "geometry": t, "bake": t, "total": t},
//    "counts": {"vertices": n, "triangles": n, "hidden": n}}
// A photograph that cannot be read or gives no face: {"photo": path, "error": text}, status 1,
// nothing written. Missing models or tables: status 2.
int RunMatchCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
