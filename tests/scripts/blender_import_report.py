# What the import report scripts share: the command line after "--" (one file), an empty
# scene, the import, the common members of a mesh's entry, and the one report line
# "MARKER {json}" on stdout. Exits 2 for a wrong command line and 1 when the import fails,
# with {"error": ...} as the report.
import json
import sys

import bpy


def run_import(do_import, report):
    """Runs do_import(), an importer returning its result; when it raises or does not finish,
    reports {"error": ...} through report and exits 1."""
    try:
        result = do_import()
    except Exception as e:  # the importer raises on files it cannot read
        report({"error": str(e)})
        sys.exit(1)
    if "FINISHED" not in result:
        report({"error": "import returned " + str(result)})
        sys.exit(1)


def mesh_entry(obj, texture_file, **more):
    """The report entry of one mesh object: its name, then the members in more, then its vertex
    and polygon counts, UV layer and material names, and per material the files of its image
    texture nodes (texture_file(image) gives each)."""
    me = obj.data
    entry = {"name": obj.name}
    entry.update(more)
    entry.update({
        "vertices": len(me.vertices),
        "polygons": len(me.polygons),
        "uv_layers": [uv.name for uv in me.uv_layers],
        "materials": [m.name if m else None for m in me.materials],
        "textures": {},
    })
    for m in me.materials:
        if m is None or not m.use_nodes:
            continue
        entry["textures"][m.name] = [texture_file(n.image) for n in m.node_tree.nodes
                                     if n.type == "TEX_IMAGE" and n.image]
    return entry


def import_and_report(marker, usage, do_import, report_mesh, extra=None):
    """do_import(path) runs the importer and returns its result; report_mesh(obj) gives the
    entry of one mesh object; extra(), when given, more members of the report."""
    def report(data):
        print(marker + " " + json.dumps(data))
        sys.stdout.flush()

    argv = sys.argv
    args = argv[argv.index("--") + 1:] if "--" in argv else []
    if len(args) != 1:
        report({"error": usage})
        sys.exit(2)
    for obj in list(bpy.data.objects):
        bpy.data.objects.remove(obj, do_unlink=True)
    run_import(lambda: do_import(args[0]), report)
    data = {"meshes": [report_mesh(o) for o in bpy.data.objects if o.type == "MESH"]}
    if extra is not None:
        data.update(extra())
    report(data)
