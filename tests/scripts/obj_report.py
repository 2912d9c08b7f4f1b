# Imports one OBJ file (with its material library) into an empty Blender scene and reports
# what Blender made of it.
#
#   blender -b --factory-startup -noaudio --python tests/scripts/obj_report.py -- FILE.obj
#
# Prints one line "OBJ_REPORT {json}" on stdout: per mesh object its name, vertex and polygon
# counts, UV layer names, material names, and per material the image files of its image
# texture nodes (absolute paths, as Blender resolved them). Exits 1 when the import fails.
import os
import sys

import bpy

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from blender_import_report import import_and_report, mesh_entry  # noqa: E402


def report_mesh(obj):
    return mesh_entry(obj, lambda image: os.path.abspath(bpy.path.abspath(image.filepath)))


def import_obj(path):
    if hasattr(bpy.ops.wm, "obj_import"):
        return bpy.ops.wm.obj_import(filepath=path)
    return bpy.ops.import_scene.obj(filepath=path)


import_and_report("OBJ_REPORT", "usage: -- FILE.obj", import_obj, report_mesh)
