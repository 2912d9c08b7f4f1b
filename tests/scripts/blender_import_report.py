# What the import report scripts share: the command line after "--" (one file), an empty
# scene, the import, and the one report line "MARKER {json}" on stdout. Exits 2 for a wrong
# command line and 1 when the import fails, with {"error": ...} as the report.
import json
import sys

import bpy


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
    try:
        result = do_import(args[0])
    except Exception as e:  # the importer raises on files it cannot read
        report({"error": str(e)})
        sys.exit(1)
    if "FINISHED" not in result:
        report({"error": "import returned " + str(result)})
        sys.exit(1)
    data = {"meshes": [report_mesh(o) for o in bpy.data.objects if o.type == "MESH"]}
    if extra is not None:
        data.update(extra())
    report(data)
