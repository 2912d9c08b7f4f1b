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
