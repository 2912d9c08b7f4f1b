"""Builds the two ONNX models the program loads.

Detector  "face_detection_short_range.onnx":
  input  `input`          [N,3,128,128] float, planar RGB in [-1, 1]
  output `regressors`     [N,896,16]  (box and keypoint offsets, input pixels)
  output `classificators` [N,896,1]   (raw score logits)
  Anchor order: stride-8 group first (16x16 cells, 2 anchors each), then the
  stride-16 group (8x8 cells, 6 anchors each); rows, then columns, then the
  anchors of a cell.

Landmarker "face_landmarker_Nx3x256x256.onnx":
  input  `input`          [N,3,256,256] float, planar RGB in [0, 1]
  output `landmarks`      [N,478,3]   crop pixels of the 256 input (x, y, and
                                      z on the same scale)
  output `face_presence`  [N,1]       sigmoid of the face flag
"""

import numpy as np

from . import ConversionError
from .convert import GraphConverter
from .onnx_graph import GraphBuilder

PRODUCER = "tessavant convert_models.py"

LANDMARK_INPUT_SIDE = 256
MODEL_INPUT_SIDE = 192
MESH_POINTS = 468
ALL_POINTS = 478

# Refinement maps (model head point -> mesh vertex), as MediaPipe's 478-point
# refinement uses them.
LIPS_TO_MESH = [
    61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291, 185, 40, 39, 37, 0, 267, 269, 270, 409,
    78, 95, 88, 178, 87, 14, 317, 402, 318, 324, 308, 191, 80, 81, 82, 13, 312, 311, 310, 415,
    76, 77, 90, 180, 85, 16, 315, 404, 320, 307, 306, 184, 74, 73, 72, 11, 302, 303, 304, 408,
    62, 96, 89, 179, 86, 15, 316, 403, 319, 325, 292, 183, 42, 41, 38, 12, 268, 271, 272, 407]
LEFT_EYE_TO_MESH = [
    33, 7, 163, 144, 145, 153, 154, 155, 133, 246, 161, 160, 159, 158, 157, 173, 130, 25, 110, 24,
    23, 22, 26, 112, 243, 247, 30, 29, 27, 28, 56, 190, 226, 31, 228, 229, 230, 231, 232, 233,
    244, 113, 225, 224, 223, 222, 221, 189, 35, 124, 46, 53, 52, 65, 143, 111, 117, 118, 119, 120,
    121, 128, 245, 156, 70, 63, 105, 66, 107, 55, 193]
RIGHT_EYE_TO_MESH = [
    263, 249, 390, 373, 374, 380, 381, 382, 362, 466, 388, 387, 386, 385, 384, 398, 359, 255, 339,
    254, 253, 252, 256, 341, 463, 467, 260, 259, 257, 258, 286, 414, 446, 261, 448, 449, 450, 451,
    452, 453, 464, 342, 445, 444, 443, 442, 441, 413, 265, 353, 276, 283, 282, 295, 372, 340, 346,
    347, 348, 349, 350, 357, 465, 383, 300, 293, 334, 296, 336, 285, 417]
EYE_RING = 16  # the first 16 points of each eye head are the eye's ring



def _i64(g, v):
    return g.const(np.array(v, dtype=np.int64))


def build_detector(tfl_graph):
    """TFLite face detector graph -> onnx.ModelProto."""
    if len(tfl_graph.inputs) != 1 or len(tfl_graph.outputs) != 2:
        raise ConversionError("face detector: expected 1 input and 2 outputs, found %d and %d"
                              % (len(tfl_graph.inputs), len(tfl_graph.outputs)))
    in_shape = tfl_graph.tensors[tfl_graph.inputs[0]].shape
    if tuple(in_shape) != (1, 128, 128, 3):
        raise ConversionError("face detector: unexpected input shape %s" % (in_shape,))
    shapes = [tfl_graph.tensors[i].shape for i in tfl_graph.outputs]
    if tuple(shapes[0]) != (1, 896, 16) or tuple(shapes[1]) != (1, 896, 1):
        raise ConversionError("face detector: unexpected output shapes %s" % (shapes,))

    g = GraphBuilder("face_detection_short_range")
    conv = GraphConverter(tfl_graph, g)
    conv.set(tfl_graph.inputs[0], g.add_input("input", ["N", 3, 128, 128]))
    conv.run()
    g.add_output(conv.value(tfl_graph.outputs[0]), "regressors", ["N", 896, 16])
    g.add_output(conv.value(tfl_graph.outputs[1]), "classificators", ["N", 896, 1])
    return g.model(PRODUCER, "MediaPipe short-range face detector (Apache-2.0), converted "
                             "from TFLite. Input planar RGB in [-1, 1].")


def _landmarker_outputs(tfl_graph):
    """Maps the landmarker's seven outputs by name and size."""
    want = {"output_mesh_identity": ("mesh", 1404), "output_lips": ("lips", 160),
            "output_left_eye": ("left_eye", 142), "output_right_eye": ("right_eye", 142),
            "output_left_iris": ("left_iris", 10), "output_right_iris": ("right_iris", 10),
            "conv_faceflag": ("face_flag", 1)}
    found = {}
    for idx in tfl_graph.outputs:
        t = tfl_graph.tensors[idx]
        if t.name in want:
            key, size = want[t.name]
            if int(np.prod(t.shape)) != size:
                raise ConversionError("face landmarker: output %s has %d values, expected %d"
                                      % (t.name, int(np.prod(t.shape)), size))
            found[key] = idx
    missing = [v[0] for k, v in want.items() if v[0] not in found]
    if missing:
        raise ConversionError("face landmarker: missing outputs %s" % ", ".join(missing))
    return found


def refinement_gather_index():
    """For each of the 468 mesh vertices, the row of the stacked point table
    [mesh 468 | lips 80 | left eye 71 | right eye 71] whose x, y it takes.
    Later heads win, in the order lips, left eye, right eye."""
    index = list(range(MESH_POINTS))
    base = MESH_POINTS
    for head in (LIPS_TO_MESH, LEFT_EYE_TO_MESH, RIGHT_EYE_TO_MESH):
        for k, v in enumerate(head):
            index[v] = base + k
        base += len(head)
    return index


def build_landmarker(tfl_graph):
    """TFLite attention face-landmark graph -> onnx.ModelProto with the
    478-point refinement and the 192 -> 256 coordinate change built in."""
    if len(tfl_graph.inputs) != 1:
        raise ConversionError("face landmarker: expected one input")
    in_shape = tfl_graph.tensors[tfl_graph.inputs[0]].shape
    if tuple(in_shape) != (1, MODEL_INPUT_SIDE, MODEL_INPUT_SIDE, 3):
        raise ConversionError("face landmarker: unexpected input shape %s" % (in_shape,))
    outs = _landmarker_outputs(tfl_graph)

    g = GraphBuilder("face_landmarker")
    side = LANDMARK_INPUT_SIDE
    x = g.add_input("input", ["N", 3, side, side])
    scale = MODEL_INPUT_SIDE / side
    resized = g.op("Resize", [x, "", g.const(np.array([1, 1, scale, scale], dtype=np.float32))],
                   mode="linear", coordinate_transformation_mode="half_pixel")
    conv = GraphConverter(tfl_graph, g)
    conv.set(tfl_graph.inputs[0], resized)
    conv.run(stop_at=set(outs.values()))

    def flat(key, cols):  # head output -> [N, K, cols]
        return g.op("Reshape", [conv.value(outs[key]), _i64(g, [-1, int(np.prod(
            tfl_graph.tensors[outs[key]].shape)) // cols, cols])])

    mesh = flat("mesh", 3)                                                # [N,468,3]
    mesh_xy, mesh_z = g.op("Split", [mesh, _i64(g, [2, 1])], n_out=2, axis=2)
    table = g.op("Concat", [mesh_xy, flat("lips", 2), flat("left_eye", 2), flat("right_eye", 2)],
                 axis=1)                                                  # [N,690,2]
    refined_xy = g.op("Gather", [table, _i64(g, refinement_gather_index())], axis=1)
    refined = g.op("Concat", [refined_xy, mesh_z], axis=2)                # [N,468,3]

    irises = []
    for iris_key, eye in (("left_iris", LEFT_EYE_TO_MESH), ("right_iris", RIGHT_EYE_TO_MESH)):
        ring_z = g.op("Gather", [mesh_z, _i64(g, eye[:EYE_RING])], axis=1)   # [N,16,1]
        mean_z = g.op("ReduceMean", [ring_z], axes=[1], keepdims=1)          # [N,1,1]
        iris_z = g.op("Mul", [mean_z, g.const(np.ones((1, 5, 1), dtype=np.float32))])
        irises.append(g.op("Concat", [flat(iris_key, 2), iris_z], axis=2))  # [N,5,3]
    points = g.op("Concat", [refined] + irises, axis=1)                   # [N,478,3]

    # 192-pixel model coordinates (pixel centres on integers) -> 256 crop pixels.
    k = side / MODEL_INPUT_SIDE
    offset = 0.5 * k - 0.5
    points = g.op("Add", [g.op("Mul", [points, g.const(np.array([k, k, k], dtype=np.float32))]),
                          g.const(np.array([offset, offset, 0.0], dtype=np.float32))])
    g.add_output(points, "landmarks", ["N", ALL_POINTS, 3])

    flag = g.op("Reshape", [conv.value(outs["face_flag"]), _i64(g, [-1, 1])])
    g.add_output(g.op("Sigmoid", [flag]), "face_presence", ["N", 1])
    return g.model(PRODUCER, "MediaPipe face landmarker with attention (Apache-2.0), converted "
                             "from TFLite. Input planar RGB in [0, 1], 256x256; landmarks in "
                             "256-crop pixels.")
