"""Reads the members the converter needs from the npm tarball of
@mediapipe/face_mesh 0.4.1657299874, after checking its sha256."""

import hashlib
import json
import re
import tarfile

from . import ConversionError

PACKAGE_SHA256 = "c08a7e0742a326285da666cf81d77c8b6f3a181a2ee948cadaf166008e0d3bc7"
DATA_MEMBER = "package/face_mesh_solution_packed_assets.data"
LOADER_MEMBER = "package/face_mesh_solution_packed_assets_loader.js"
SCRIPT_MEMBER = "package/face_mesh.js"

LANDMARKER_ASSET = "face_landmark_with_attention.tflite"
DETECTOR_ASSET = "face_detection_short_range.tflite"
GEOMETRY_ASSET = "geometry_pipeline_metadata_landmarks.binarypb"

MAX_MEMBER_BYTES = 64 << 20  # the largest member is 4 MB; refuse anything absurd


class FaceMeshPackage:
    """The unpacked assets: `assets` maps an asset's base name to its bytes;
    `script` is the text of face_mesh.js."""

    def __init__(self, assets, script):
        self.assets = assets
        self.script = script

    def asset(self, name):
        if name not in self.assets:
            raise ConversionError("the package has no asset %s" % name)
        return self.assets[name]


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def _member(tar, name):
    try:
        info = tar.getmember(name)
    except KeyError:
        raise ConversionError("the package has no member %s (is this @mediapipe/face_mesh "
                              "0.4.1657299874?)" % name)
    if not info.isfile() or info.size > MAX_MEMBER_BYTES:
        raise ConversionError("package member %s is not a regular file of sane size" % name)
    return tar.extractfile(info).read()


def parse_loader(text):
    """Returns [(base name, start, end)] and the declared total size from the
    emscripten loader script."""
    m = re.search(r'loadPackage\((\{"files".*?\})\);', text, re.S)
    if not m:
        raise ConversionError("the asset loader script has no package table")
    try:
        table = json.loads(m.group(1))
        files = [(f["filename"].rsplit("/", 1)[-1], int(f["start"]), int(f["end"]))
                 for f in table["files"]]
        total = int(table["remote_package_size"])
    except (ValueError, KeyError, TypeError) as exc:
        raise ConversionError("the asset loader's package table is damaged (%s)" % exc)
    return files, total


def read_package(path, expected_sha256=PACKAGE_SHA256):
    """Opens the tarball at `path`, checks its sha256 (unless expected_sha256
    is None) and returns a FaceMeshPackage. Raises ConversionError on any
    problem."""
    try:
        digest = sha256_of(path)
    except OSError as exc:
        raise ConversionError("cannot read %s: %s" % (path, exc.strerror or exc))
    if expected_sha256 is not None and digest != expected_sha256:
        raise ConversionError("%s has sha256 %s, expected %s (wrong or damaged package)"
                              % (path, digest, expected_sha256))
    try:
        with tarfile.open(path, "r:gz") as tar:
            data = _member(tar, DATA_MEMBER)
            loader = _member(tar, LOADER_MEMBER).decode("utf-8", "replace")
            script = _member(tar, SCRIPT_MEMBER).decode("utf-8", "replace")
    except (tarfile.TarError, OSError, EOFError) as exc:
        raise ConversionError("%s is not a readable npm tarball (%s)" % (path, exc))
    files, total = parse_loader(loader)
    if total != len(data):
        raise ConversionError("packed assets hold %d bytes, the loader declares %d" % (len(data), total))
    assets = {}
    for name, start, end in files:
        if not 0 <= start <= end <= len(data):
            raise ConversionError("asset %s lies outside the packed data" % name)
        assets[name] = data[start:end]
    for name in (LANDMARKER_ASSET, DETECTOR_ASSET, GEOMETRY_ASSET):
        if name not in assets:
            raise ConversionError("the packed assets have no %s" % name)
    return FaceMeshPackage(assets, script)
