# Renders a body model OBJ with Blender (Cycles on the CPU) for a look by eye: the head from the
# front and from three-quarters, and the whole body from the front.
#
#   blender -b --factory-startup -noaudio --python tests/scripts/render_body.py -- \
#       MODEL.obj OUT_PREFIX [SIZE [TEXTURE]]
#
# Writes OUT_PREFIX_front.png, OUT_PREFIX_three_quarter.png, OUT_PREFIX_side.png and
# OUT_PREFIX_body.png (SIZE x SIZE pixels, default 640). The model is read Y-up with its face
# towards +Z. Material "Face" shows a checker of its texture coordinates (or TEXTURE, an image
# file, through them), every other material a plain skin tone; the back side of any polygon is drawn pure red, so a flipped polygon or a
# hole (through which an inner back side shows) stands out. The head is framed on the polygons
# of material "Face", or on the top eighth of the model when there are none. Prints one line
# "RENDER_REPORT {json}" with the files written.
import json
import math
import sys

import bpy
from mathutils import Vector


def report(data):
    print("RENDER_REPORT " + json.dumps(data))
    sys.stdout.flush()


def make_material(name, checker, texture=None):
    mat = bpy.data.materials.new(name + "_look")
    mat.use_nodes = True
    nodes = mat.node_tree.nodes
    links = mat.node_tree.links
    bsdf = nodes["Principled BSDF"]
    bsdf.inputs["Roughness"].default_value = 0.6
    front = bsdf.inputs["Base Color"]
    if checker and texture:
        tex = nodes.new("ShaderNodeTexImage")
        tex.image = bpy.data.images.load(texture)
        coord = nodes.new("ShaderNodeUVMap")
        links.new(coord.outputs["UV"], tex.inputs["Vector"])
        colour_out = tex.outputs["Color"]
    elif checker:
        tex = nodes.new("ShaderNodeTexChecker")
        tex.inputs["Scale"].default_value = 24.0
        tex.inputs["Color1"].default_value = (0.95, 0.85, 0.75, 1)
        tex.inputs["Color2"].default_value = (0.25, 0.45, 0.85, 1)
        coord = nodes.new("ShaderNodeUVMap")
        links.new(coord.outputs["UV"], tex.inputs["Vector"])
        colour_out = tex.outputs["Color"]
    else:
        rgb = nodes.new("ShaderNodeRGB")
        rgb.outputs[0].default_value = (0.8, 0.62, 0.5, 1)
        colour_out = rgb.outputs[0]
    geometry = nodes.new("ShaderNodeNewGeometry")
    mix = nodes.new("ShaderNodeMixRGB")
    mix.inputs["Color2"].default_value = (1, 0, 0, 1)
    links.new(geometry.outputs["Backfacing"], mix.inputs["Fac"])
    links.new(colour_out, mix.inputs["Color1"])
    links.new(mix.outputs["Color"], front)
    return mat


def look_at(cam, target, direction, distance):
    cam.location = target + direction.normalized() * distance
    cam.rotation_euler = (target - cam.location).to_track_quat("-Z", "Y").to_euler()


def main():
    argv = sys.argv
    args = argv[argv.index("--") + 1:] if "--" in argv else []
    if len(args) not in (2, 3, 4):
        report({"error": "usage: -- MODEL.obj OUT_PREFIX [SIZE [TEXTURE]]"})
        sys.exit(2)
    model, prefix = args[0], args[1]
    size = int(args[2]) if len(args) >= 3 else 640
    texture = args[3] if len(args) == 4 else None

    for obj in list(bpy.data.objects):
        bpy.data.objects.remove(obj, do_unlink=True)
    bpy.ops.wm.obj_import(filepath=model, forward_axis="NEGATIVE_Z", up_axis="Y")
    meshes = [o for o in bpy.context.scene.objects if o.type == "MESH"]
    if not meshes:
        report({"error": "no mesh imported"})
        sys.exit(1)

    face_points = []
    all_points = []
    for obj in meshes:
        for slot in obj.material_slots:
            slot.material = make_material(slot.name, slot.name.startswith("Face"), texture)
        if not obj.material_slots:
            obj.data.materials.append(make_material("Body", False))
        face_slots = {i for i, s in enumerate(obj.material_slots) if s.name.startswith("Face")}
        world = obj.matrix_world
        for poly in obj.data.polygons:
            for vi in poly.vertices:
                p = world @ obj.data.vertices[vi].co
                all_points.append(p)
                if poly.material_index in face_slots:
                    face_points.append(p)

    def box(points):
        lo = Vector((min(p.x for p in points), min(p.y for p in points), min(p.z for p in points)))
        hi = Vector((max(p.x for p in points), max(p.y for p in points), max(p.z for p in points)))
        return lo, hi

    lo, hi = box(all_points)
    if face_points:
        flo, fhi = box(face_points)
    else:
        top = hi.z - (hi.z - lo.z) / 8
        flo, fhi = box([p for p in all_points if p.z >= top])
    head_centre = (flo + fhi) / 2
    head_size = max(fhi - flo) * 1.6
    body_centre = (lo + hi) / 2
    body_size = max(hi - lo) * 1.1

    scene = bpy.context.scene
    scene.render.engine = "CYCLES"
    scene.cycles.device = "CPU"
    scene.cycles.samples = 16
    scene.cycles.use_denoising = False
    scene.render.resolution_x = size
    scene.render.resolution_y = size
    scene.render.film_transparent = False
    scene.world = bpy.data.worlds.new("World")
    scene.world.use_nodes = True
    scene.world.node_tree.nodes["Background"].inputs["Color"].default_value = (0.3, 0.3, 0.3, 1)
    scene.world.node_tree.nodes["Background"].inputs["Strength"].default_value = 1.0

    cam_data = bpy.data.cameras.new("Camera")
    cam_data.type = "ORTHO"
    cam = bpy.data.objects.new("Camera", cam_data)
    scene.collection.objects.link(cam)
    scene.camera = cam
    light_data = bpy.data.lights.new("Sun", "SUN")
    light_data.energy = 3.0
    light = bpy.data.objects.new("Sun", light_data)
    scene.collection.objects.link(light)

    # Blender's frame is Z-up: the model's +Z (face direction) became -Y.
    views = [
        ("front", head_centre, Vector((0, -1, 0)), head_size),
        ("three_quarter", head_centre, Vector((0.7, -0.7, 0.1)), head_size),
        ("side", head_centre, Vector((1, 0, 0)), head_size),
        ("body", body_centre, Vector((0, -1, 0)), body_size),
    ]
    written = []
    for name, centre, direction, extent in views:
        look_at(cam, centre, direction, extent * 4)
        cam_data.ortho_scale = extent
        cam_data.clip_end = extent * 10
        light.rotation_euler = (Vector((0, 0, 0)) - (direction + Vector((0.2, 0, 0.4)))).to_track_quat("-Z", "Y").to_euler()
        scene.render.filepath = "%s_%s.png" % (prefix, name)
        bpy.ops.render.render(write_still=True)
        written.append(scene.render.filepath)
    report({"files": written})


main()
