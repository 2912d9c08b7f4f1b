# Reads an MDD point cache with Blender's own MDD importer (add-on io_shape_mdd) onto a mesh
# of matching vertex count and reports what Blender made of it.
#
#   blender -b --factory-startup -noaudio --python tests/scripts/mdd_blender_import.py -- \
#       FILE.mdd MESH.json
#
# MESH.json: {"vertices": [[x, y, z], ...], "faces": [[a, b, c], ...],
#             "expected": [[x0, y0, z0, x1, ...] per frame]}
# Prints one line "MDD_REPORT {json}": the vertex count of the mesh, the names of the shape
# keys the importer made (without the basis), the frames at which each key's value is 1,
# and the largest difference between a key's vertex positions and the expected positions of
# its frame. Exits 1 when the add-on or the import fails.
import json
import os
import sys

import addon_utils
import bpy

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from blender_import_report import run_import  # noqa: E402


def report(data):
    print("MDD_REPORT " + json.dumps(data))
    sys.stdout.flush()


def main():
    argv = sys.argv
    args = argv[argv.index("--") + 1:] if "--" in argv else []
    if len(args) != 2:
        report({"error": "usage: -- FILE.mdd MESH.json"})
        sys.exit(2)
    mdd_path, mesh_path = args
    with open(mesh_path, "r", encoding="utf-8") as f:
        mesh_data = json.load(f)

    for obj in list(bpy.data.objects):
        bpy.data.objects.remove(obj, do_unlink=True)
    mesh = bpy.data.meshes.new("Face")
    mesh.from_pydata([tuple(v) for v in mesh_data["vertices"]], [], [tuple(f) for f in mesh_data["faces"]])
    mesh.update()
    obj = bpy.data.objects.new("Face", mesh)
    bpy.context.scene.collection.objects.link(obj)
    bpy.context.view_layer.objects.active = obj
    obj.select_set(True)

    loaded, enabled = addon_utils.check("io_shape_mdd")
    if not enabled:
        addon_utils.enable("io_shape_mdd", default_set=True)
    run_import(lambda: bpy.ops.import_shape.mdd(filepath=mdd_path, frame_start=1, frame_step=1), report)

    keys = mesh.shape_keys.key_blocks[1:] if mesh.shape_keys else []
    expected = mesh_data["expected"]
    largest = 0.0
    names = []
    full_frames = []
    action = mesh.shape_keys.animation_data.action if mesh.shape_keys and mesh.shape_keys.animation_data else None
    for i, kb in enumerate(keys):
        names.append(kb.name)
        if i < len(expected):
            flat = expected[i]
            for k, point in enumerate(kb.data):
                for c in range(3):
                    largest = max(largest, abs(point.co[c] - flat[3 * k + c]))
        frames = []
        if action:
            path = 'key_blocks["%s"].value' % kb.name
            for fcu in action.fcurves:
                if fcu.data_path == path:
                    frames = [kp.co[0] for kp in fcu.keyframe_points if kp.co[1] == 1.0]
        full_frames.append(frames)
    report({"vertices": len(mesh.vertices), "keys": names, "full_frames": full_frames, "largest_error": largest})


main()
