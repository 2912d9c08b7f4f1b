# Imports one FBX file into an empty Blender scene and reports what Blender made of it.
#
#   blender -b --factory-startup -noaudio --python tests/scripts/fbx_report.py -- FILE.fbx
#
# Prints one line "FBX_REPORT {json}" on stdout: per mesh object its name, vertex and
# polygon counts, UV layer names, material names, the image files of the materials' image
# texture nodes, the shape keys (name, number of vertices moved off the basis, largest
# move) and, for meshes of at most 64 polygons, the vertex positions, the per-loop UVs of
# the first layer and the per-polygon material index. Exits 1 when the import fails.
import os
import sys

import bpy

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from blender_import_report import import_and_report, mesh_entry  # noqa: E402


def report_mesh(obj):
    me = obj.data
    entry = mesh_entry(obj, lambda image: image.filepath, mesh_name=me.name)
    entry["shape_keys"] = []
    if me.shape_keys:
        blocks = me.shape_keys.key_blocks
        basis = blocks[0]
        for kb in blocks[1:]:
            moved = 0
            largest = 0.0
            for a, b in zip(basis.data, kb.data):
                d = (b.co - a.co).length
                if d > 0.0:
                    moved += 1
                    largest = max(largest, d)
            entry["shape_keys"].append({"name": kb.name, "moved": moved, "largest": largest,
                                        "value": kb.value})
        entry["basis"] = basis.name
    if len(me.polygons) <= 64:
        # World-space positions, after Blender's axis and unit conversion.
        entry["positions"] = [list(obj.matrix_world @ v.co) for v in me.vertices]
        entry["polygon_vertices"] = [list(p.vertices) for p in me.polygons]
        entry["polygon_materials"] = [p.material_index for p in me.polygons]
        if me.uv_layers:
            layer = me.uv_layers[0].data
            entry["loop_uvs"] = [[list(layer[i].uv) for i in p.loop_indices] for p in me.polygons]
    return entry


import_and_report("FBX_REPORT", "usage: -- FILE.fbx", lambda path: bpy.ops.import_scene.fbx(filepath=path), report_mesh,
                  lambda: {"images": [img.filepath for img in bpy.data.images if img.source == "FILE"]})
