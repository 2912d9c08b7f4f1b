# Imports one OBJ file (with its material library) into an empty Blender scene and reports
# what Blender made of it.
#
#   blender -b --factory-startup -noaudio --python tests/scripts/obj_report.py -- FILE.obj
#
# Prints one line "OBJ_REPORT {json}" on stdout: per mesh object its name, vertex and polygon
# counts, UV layer names, material names, and per material the image files of its image
# texture nodes (absolute paths, as Blender resolved them). Exits 1 when the import fails.
import json
import os
import sys

import bpy


def report_mesh(obj):
    me = obj.data
    entry = {
        "name": obj.name,
        "vertices": len(me.vertices),
        "polygons": len(me.polygons),
        "uv_layers": [uv.name for uv in me.uv_layers],
        "materials": [m.name if m else None for m in me.materials],
        "textures": {},
    }
    for m in me.materials:
        if m is None or not m.use_nodes:
            continue
        files = [os.path.abspath(bpy.path.abspath(n.image.filepath))
                 for n in m.node_tree.nodes if n.type == "TEX_IMAGE" and n.image]
        entry["textures"][m.name] = files
    return entry


def main():
    argv = sys.argv
    args = argv[argv.index("--") + 1:] if "--" in argv else []
    if len(args) != 1:
        print("OBJ_REPORT " + json.dumps({"error": "usage: -- FILE.obj"}))
        sys.exit(2)
    for obj in list(bpy.data.objects):
        bpy.data.objects.remove(obj, do_unlink=True)
    try:
        if hasattr(bpy.ops.wm, "obj_import"):
            result = bpy.ops.wm.obj_import(filepath=args[0])
        else:
            result = bpy.ops.import_scene.obj(filepath=args[0])
    except Exception as e:  # the importer raises on files it cannot read
        print("OBJ_REPORT " + json.dumps({"error": str(e)}))
        sys.exit(1)
    if "FINISHED" not in result:
        print("OBJ_REPORT " + json.dumps({"error": "import returned " + str(result)}))
        sys.exit(1)
    meshes = [report_mesh(o) for o in bpy.data.objects if o.type == "MESH"]
    print("OBJ_REPORT " + json.dumps({"meshes": meshes}))
    sys.stdout.flush()


main()
