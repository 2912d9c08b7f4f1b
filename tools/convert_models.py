#!/usr/bin/python3
"""Makes Tessavant's model files and mesh tables from the npm tarball of
@mediapipe/face_mesh 0.4.1657299874 (Apache-2.0).

  /usr/bin/python3 tools/convert_models.py --package face_mesh.tgz --out DIR
          [--canonical-source mesh/canonical_face_data.cpp]

Writes into DIR: face_detection_short_range.onnx, face_landmarker_Nx3x256x256.onnx,
face_mesh_uvs.txt and face_mesh_triangles.txt; with --canonical-source also the
C++ tables of the canonical face (the .cpp given and its .h beside it).

Every file is written under a temporary name and renamed only when all of
them are complete, so a failure leaves no partial output. The output is
deterministic: two runs give identical bytes.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from model_converter import ConversionError  # noqa: E402
from model_converter import canonical_source, mesh_tables, models, package, tflite  # noqa: E402

DETECTOR_FILE = "face_detection_short_range.onnx"
LANDMARKER_FILE = "face_landmarker_Nx3x256x256.onnx"
UV_FILE = "face_mesh_uvs.txt"
TRIANGLE_FILE = "face_mesh_triangles.txt"


def build_outputs(pkg_path, out_dir, canonical_cpp=None, expected_sha256=package.PACKAGE_SHA256):
    """Returns {target path: bytes} for every file to write."""
    pkg = package.read_package(pkg_path, expected_sha256)
    detector = models.build_detector(tflite.read_model(pkg.asset(package.DETECTOR_ASSET)))
    landmarker = models.build_landmarker(tflite.read_model(pkg.asset(package.LANDMARKER_ASSET)))
    mesh = mesh_tables.parse_geometry_metadata(pkg.asset(package.GEOMETRY_ASSET))
    files = {
        os.path.join(out_dir, DETECTOR_FILE): detector.SerializeToString(),
        os.path.join(out_dir, LANDMARKER_FILE): landmarker.SerializeToString(),
        os.path.join(out_dir, UV_FILE): mesh_tables.uv_table_text(mesh.uvs).encode("ascii"),
        os.path.join(out_dir, TRIANGLE_FILE): mesh_tables.triangle_table_text(mesh.triangles).encode("ascii"),
    }
    if canonical_cpp:
        tris = mesh_tables.triangle_cliques(mesh_tables.tesselation_edges(pkg.script))
        if len(tris) != mesh_tables.TESSELATION_TRIANGLES:
            raise ConversionError("FACEMESH_TESSELATION gives %d triangles, expected %d"
                                  % (len(tris), mesh_tables.TESSELATION_TRIANGLES))
        header = os.path.join(os.path.dirname(canonical_cpp), "canonical_face_data.h")
        files[canonical_cpp] = canonical_source.source_text(mesh.positions, tris).encode("ascii")
        files[header] = canonical_source.HEADER_TEXT.encode("ascii")
    return files


def write_all(files):
    """Writes every file under a temporary name, then renames them over their
    targets. If any step fails, the temporary files are removed and targets
    already replaced get their earlier contents back (kept as hard links
    until the end), so a failed run changes nothing."""
    for path in files:
        if os.path.lexists(path) and not os.path.isfile(path):
            raise ConversionError("cannot write %s: it exists and is not a regular file" % path)
    suffix = ".tmp-%d" % os.getpid()
    temps, done = [], []   # done: (target, backup or None)
    try:
        for path, data in sorted(files.items()):
            tmp = path + suffix
            temps.append((tmp, path))
            with open(tmp, "wb") as f:
                f.write(data)
                f.flush()
                os.fsync(f.fileno())
        for tmp, path in temps:
            backup = None
            if os.path.isfile(path):
                backup = path + ".old" + suffix
                os.link(path, backup)
            done.append((path, backup))
            os.replace(tmp, path)
    except OSError as exc:
        for path, backup in reversed(done):
            try:
                if backup is not None:
                    os.replace(backup, path)
                elif os.path.isfile(path):
                    os.remove(path)
            except OSError:
                pass
        for tmp, _ in temps:
            try:
                os.remove(tmp)
            except OSError:
                pass
        raise ConversionError("cannot write %s: %s" % (exc.filename or "output", exc.strerror or exc))
    for _, backup in done:
        if backup is not None:
            try:
                os.remove(backup)
            except OSError:
                pass


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--package", required=True, help="path of the @mediapipe/face_mesh .tgz")
    ap.add_argument("--out", required=True, help="folder for the models and tables")
    ap.add_argument("--canonical-source", metavar="CPP",
                    help="also write this C++ source (and canonical_face_data.h beside it)")
    args = ap.parse_args(argv)
    try:
        if not os.path.isdir(args.out):
            try:
                os.makedirs(args.out)
            except OSError as exc:
                raise ConversionError("cannot create %s: %s" % (args.out, exc.strerror or exc))
        if args.canonical_source and not os.path.isdir(os.path.dirname(os.path.abspath(args.canonical_source))):
            raise ConversionError("the folder of %s does not exist" % args.canonical_source)
        write_all(build_outputs(args.package, args.out, args.canonical_source))
    except ConversionError as exc:
        print("convert_models: error: %s" % exc, file=sys.stderr)
        return 1
    except (MemoryError, RecursionError, ArithmeticError, LookupError, ValueError, TypeError) as exc:
        # A damaged input that slipped past the checks; nothing has been written.
        print("convert_models: error: the package could not be converted (%s: %s)"
              % (type(exc).__name__, exc), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
