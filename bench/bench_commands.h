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

// Every command also takes --threads N (see main.cpp), and every result line that is not an
// error line ends with "peak_mb": the process's peak resident memory in megabytes.

// tessavant-bench match PHOTO [--side N] [--repeat R] --out DIR
// The "Match Current" match (mode 0) of one photograph with a texture side of N (default
// 2048, at most 10000), R times (default 1, at most 1000), then what "Save Individual Object" writes: DIR/TEX_<name>.png (the
// baked texture), DIR/OBJ_<name>.obj and DIR/OBJ_<name>.mat (the face OBJ writer; the
// material names the PNG by its full path); name = the photograph's file name without its
// last extension; DIR is created when missing. The pipeline's messages go to `err`. Last line:
//   {"photo": path, "side": N, "files": {"texture": p, "obj": p, "mat": p},
//    "ms": {"models": t, "detection": t, "landmarks": t, "geometry": t, "bake": t, "match": t,
//           "load": t, "save": t, "total": t},
//    "counts": {"vertices": n, "triangles": n, "hidden": n},
//    "repeat": R, "ms_min": {...}, "ms_max": {...}, "peak_mb": m}
// "ms" holds each stage's median over the R matches, "ms_min" and "ms_max" its least and most
// (load and save run once; a run's total is load + its match + save).
// A photograph that cannot be read or gives no face: {"photo": path, "error": text}, status 1,
// nothing written. Missing models or tables: status 2.
int RunMatchCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// tessavant-bench track VIDEO [--photo PHOTO] [--start N] --out FILE.mdd
// The video tracking export: with --photo the photograph is matched first ("Match Current")
// and becomes image 0, onto whose face every frame's face is moved; the video is opened and,
// with --start, taken to frame N; then every frame from there to the end runs through the
// video-frame face pipeline and the faces are written as an MDD point cache to FILE with its
// extension replaced by "mdd". The pipeline's messages go to `err`. Last line:
//   {"video": path, ["photo": path,] "mdd": path, "start": N, "video_fps": r,
//    "frames_read": n, "frames_written": n, "fps": tracking-loop frames per second,
//    "ms": {"decode": t, "convert": t, "models": t, "detection": t, "landmarks": t,
//           "stabilizer": t, "geometry": t, "align": t, "loop": t, "write": t}}
// A video or photograph that cannot be read, a photograph without a face, a start past the
// video's last frame ("can't go to frame N: the video's frames are F to L"; frame numbers are
// the video's own, F its first), or a video in which no face was tracked: {"video": path,
// "error": text}, status 1. Missing models: status 2.
int RunTrackCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// tessavant-bench export PHOTO... --body FILE.obj [--blend I,J,...] [--side N] --out DIR/NAME
// The main road on the photographs: "Match All" (texture side N, default 2048), "Calculate
// Merge", then the "Save Transformed Obj" export into the folder DIR (created when missing)
// with the base name NAME without its extension, as if DIR/NAME had been chosen in the save
// dialog: DIR/TEX_<base>.exr, DIR/FBX_<base>.fbx, DIR/OBJ_<base>.obj and DIR/OBJ_<base>.mtl,
// fitted into the body model FILE.obj, with one blend shape per image index of --blend
// (0 = the first photograph). Existing files are replaced. Messages and the fitting's
// statistics go to `err`. Last line:
//   {"photos": [...], "body": p, "side": N, "blend": [...],
//    "files": {"texture": p, "fbx": p, "obj": p, "mtl": p},
//    "written": {"texture": b, "fbx": b, "obj": b, "mtl": b}, "shapes": [...], "warnings": [...],
//    "propagated": n, "message": text,
//    "ms": {"load": t, "match": t, "merge": t, "fit": t, "texture": t, "fbx": t, "obj": t, "total": t}}
// (stages the export did not reach are left out of "ms"). Status 0 when all four files were
// written; 1 when a photograph cannot be read, the first has no face ({"error": text}) or the
// export refused or failed a file (its message in "message"); 2 for a wrong command line or
// missing models or tables.
int RunExportCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// tessavant-bench merge PHOTO... [--side N] [--repeat R] --out DIR
// R times (default 1, at most 1000), each run from the photographs' files anew: "Match All" of
// the photographs in the order given (texture side N, default 2048, at most
// 10000; the first is image 0, the reference face), "Calculate Merge", then what "Save Face"
// writes with the file name "merged": DIR/TEX_merged.exr (the merged texture, linear float
// RGBA), DIR/OBJ_merged.obj and DIR/OBJ_merged.mat (the merged face through the face OBJ
// writer; the material names the EXR by its full path). DIR is created when missing; existing
// files are replaced, each through a temporary file. The pipeline's messages go to `err`.
// Last line:
//   {"photos": [...], "side": N, "files": {"texture": p, "obj": p, "mat": p},
//    "ms": {"load": t, "match": t, "merge": t, "texture": t, "obj": t, "total": t},
//    "counts": {"vertices": n, "triangles": n},
//    "repeat": R, "ms_min": {...}, "ms_max": {...}, "peak_mb": m}
// "ms" holds each stage's median over the R runs, "ms_min" and "ms_max" its least and most; a
// run's total is its stages plus the set-up (the first run's also the command line's). The
// model sessions stay open between runs, as in the program: the first run opens them.
// A photograph that cannot be read, or any photograph without a face, gives
// {"photos": [...], "error": text}, status 1, and no file written; so does a failed write
// (a file written before it stays whole). Wrong command line, missing models or tables: status 2.
int RunMergeCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// tessavant-bench models [--write] [--repeat R]
// With --write, first writes the optimised file of each of the two face models of the working
// folder that has none it may use (onnx::WriteOptimizedModel: "<name>.ort" and its stamp beside
// "<name>.onnx"; "write" times it). Then, for each
// model, the median over R (default 5, at most 1000) of the time to make its session from the
// model file itself and as the program makes it (from the optimised file when it is usable).
// One line:
//   {"models": [{"model": file, "optimised": path or "not used: why",
//                "ms": {"session_from_model_file": t, "session_as_the_program_makes_it": t[, "write": t]}}, ...],
//    "repeat": R, "peak_mb": m}
// Missing or broken model files, a file that cannot be written: {"error": text}, status 2.
int RunModelsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
