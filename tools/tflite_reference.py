#!/usr/bin/python3
"""An independent NumPy interpreter of the face models' TFLite graphs.

It runs the original graphs the way TensorFlow Lite defines them: NHWC
tensors, TensorFlow's SAME padding, and MediaPipe's three version-2 custom
operators written out directly (atan2, explicit 4x4 matrix products, explicit
bilinear sampling). It shares only the flatbuffer reader with the converter,
so agreement between the two is a real check of the ONNX translation.

  /usr/bin/python3 tools/tflite_reference.py MODEL.tflite   # lists ops and runs on zeros

As a module: `run_graph(graph, inputs)` returns {tensor name: array} for the
graph outputs; `refine_landmarks(outputs)` builds the 478-point result the
converted landmarker gives.
"""

import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from model_converter import tflite  # noqa: E402


def _same_padding(size, kernel, stride):
    out = (size + stride - 1) // stride
    need = max(0, (out - 1) * stride + kernel - size)
    return need // 2, need - need // 2, out


def _window_geometry(x, kh, kw, opts):
    _, h, w, _ = x.shape
    sh, sw = opts["stride_h"], opts["stride_w"]
    if opts["padding"] == tflite.PADDING_SAME:
        pt, pb, oh = _same_padding(h, kh, sh)
        pl, pr, ow = _same_padding(w, kw, sw)
    else:
        pt = pb = pl = pr = 0
        oh = (h - kh) // sh + 1
        ow = (w - kw) // sw + 1
    return (pt, pb, pl, pr), (oh, ow), (sh, sw)


def _window_sum(x, kh, kw, opts, channels, tap):
    """Sum over the kernel's kh x kw positions of tap(patch, i, j), patch being the padded
    input seen at kernel position (i, j) for every output position -> [N,oh,ow,channels],
    float64."""
    (pt, pb, pl, pr), (oh, ow), (sh, sw) = _window_geometry(x, kh, kw, opts)
    xp = np.pad(x, ((0, 0), (pt, pb), (pl, pr), (0, 0)))
    out = np.zeros((x.shape[0], oh, ow, channels), np.float64)
    for i in range(kh):
        for j in range(kw):
            patch = xp[:, i:i + sh * (oh - 1) + 1:sh, j:j + sw * (ow - 1) + 1:sw, :]
            out += tap(patch, i, j)
    return out


def conv2d(x, w, b, opts):
    """x [N,H,W,I], w [O,kh,kw,I], b [O] -> [N,oh,ow,O]."""
    o, kh, kw, _ = w.shape
    out = _window_sum(x, kh, kw, opts, o,
                      lambda patch, i, j: patch.astype(np.float64) @ w[:, i, j, :].astype(np.float64).T)
    if b is not None:
        out += b
    return out.astype(np.float32)


def depthwise_conv2d(x, w, b, opts):
    """x [N,H,W,C], w [1,kh,kw,C] -> [N,oh,ow,C]."""
    _, kh, kw, c = w.shape
    out = _window_sum(x, kh, kw, opts, c, lambda patch, i, j: patch * w[0, i, j, :].astype(np.float64))
    if b is not None:
        out += b
    return out.astype(np.float32)


def max_pool(x, opts):
    kh, kw = opts["filter_h"], opts["filter_w"]
    (pt, pb, pl, pr), (oh, ow), (sh, sw) = _window_geometry(x, kh, kw, opts)
    xp = np.pad(x, ((0, 0), (pt, pb), (pl, pr), (0, 0)), constant_values=-np.inf)
    out = np.full((x.shape[0], oh, ow, x.shape[3]), -np.inf, np.float32)
    for i in range(kh):
        for j in range(kw):
            out = np.maximum(out, xp[:, i:i + sh * (oh - 1) + 1:sh, j:j + sw * (ow - 1) + 1:sw, :])
    return out


def strided_slice(x, begin, end, strides, opts):
    if opts.get("ellipsis_mask") or opts.get("new_axis_mask") or opts.get("shrink_axis_mask"):
        raise NotImplementedError("STRIDED_SLICE with ellipsis/new-axis/shrink masks")
    idx = []
    for k in range(x.ndim):
        b = None if (opts["begin_mask"] >> k) & 1 else int(begin[k])
        e = None if (opts["end_mask"] >> k) & 1 else int(end[k])
        idx.append(slice(b, e, int(strides[k])))
    return x[tuple(idx)]


# -- MediaPipe custom operators (version 2) -----------------------------------------------

def _translate(tx, ty):
    m = np.eye(4)
    m[0, 3], m[1, 3] = tx, ty
    return m


def _rotate(angle):
    m = np.eye(4)
    c, s = math.cos(angle), math.sin(angle)
    m[0, 0], m[0, 1], m[1, 0], m[1, 1] = c, -s, s, c
    return m


def _scale(sx, sy):
    m = np.eye(4)
    m[0, 0], m[1, 1] = sx, sy
    return m


def landmarks_to_transform_matrix(landmarks, opts):
    """landmarks [N,L,3] -> [N,4,4]."""
    idxs = list(opts["subset_idxs"])
    pairs = [(idxs[k], idxs[k + 1] if k + 1 < len(idxs) else idxs[k]) for k in range(0, len(idxs), 2)]
    out = np.zeros((landmarks.shape[0], 4, 4), np.float32)
    for n in range(landmarks.shape[0]):
        lm = landmarks[n].astype(np.float64)
        left, right = lm[opts["left_rotation_idx"]], lm[opts["right_rotation_idx"]]
        angle = math.atan2(right[1] - left[1], right[0] - left[0])
        rotation = opts.get("target_rotation_radians", 0.0) - angle
        subset = np.array([lm[i, :2] for p in pairs for i in p])
        c, s = math.cos(rotation), math.sin(rotation)
        rotated = subset @ np.array([[c, s], [-s, c]])           # each row rotated by +rotation
        lo, hi = rotated.min(axis=0), rotated.max(axis=0)
        centre = (lo + hi) / 2
        centre = np.array([c * centre[0] + s * centre[1], -s * centre[0] + c * centre[1]])  # by -rotation
        size = hi - lo
        t = (_translate(centre[0], centre[1]) @ _rotate(-rotation)
             @ _scale(size[0] * opts["scale_x"] / opts["output_width"],
                      size[1] * opts["scale_y"] / opts["output_height"])
             @ _translate(-opts["output_width"] / 2.0, -opts["output_height"] / 2.0))
        out[n] = t
    return out


def transform_tensor_bilinear(image, matrix, out_h, out_w):
    """image [N,H,W,C], matrix [N,4,4] -> [N,out_h,out_w,C]."""
    n_batch, h, w, c = image.shape
    out = np.zeros((n_batch, out_h, out_w, c), np.float32)
    for n in range(n_batch):
        t = matrix[n].astype(np.float64)
        img = image[n].astype(np.float64)
        for oy in range(out_h):
            for ox in range(out_w):
                px = t[0, 0] * (ox + 0.5) + t[0, 1] * (oy + 0.5) + t[0, 3] - 0.5
                py = t[1, 0] * (ox + 0.5) + t[1, 1] * (oy + 0.5) + t[1, 3] - 0.5
                if not (0.0 <= px <= w - 1 and 0.0 <= py <= h - 1):
                    continue
                x0, y0 = int(math.floor(px)), int(math.floor(py))
                fx, fy = px - x0, py - y0
                x1, y1 = min(x0 + 1, w - 1), min(y0 + 1, h - 1)
                top = img[y0, x0] * (1 - fx) + img[y0, x1] * fx
                bottom = img[y1, x0] * (1 - fx) + img[y1, x1] * fx
                out[n, oy, ox] = top * (1 - fy) + bottom * fy
    return out


def transform_landmarks(points, matrix):
    """points [N,K,2|3], matrix [N,4,4]: x, y through the affine rows."""
    out = points.astype(np.float64).copy()
    for n in range(points.shape[0]):
        t = matrix[n].astype(np.float64)
        x, y = points[n, :, 0].astype(np.float64), points[n, :, 1].astype(np.float64)
        out[n, :, 0] = t[0, 0] * x + t[0, 1] * y + t[0, 3]
        out[n, :, 1] = t[1, 0] * x + t[1, 1] * y + t[1, 3]
    return out.astype(np.float32)


# -- the interpreter -----------------------------------------------------------------------

def run_graph(graph, inputs):
    """graph: tflite.Graph; inputs: list of arrays for the graph inputs. The
    graphs are made for a batch of 1, so a larger batch runs member by
    member. Returns {output tensor name: array}."""
    inputs = [np.asarray(a, np.float32) for a in inputs]
    batch = inputs[0].shape[0]
    if batch != 1:
        runs = [_run_single(graph, [a[n:n + 1] for a in inputs]) for n in range(batch)]
        return {k: np.concatenate([r[k] for r in runs]) for k in runs[0]}
    return _run_single(graph, inputs)


def _run_single(graph, inputs):
    values = {}
    for t in graph.tensors:
        if t.data is not None:
            values[t.index] = t.data
    for idx, arr in zip(graph.inputs, inputs):
        values[idx] = np.asarray(arr, np.float32)
    for op in graph.operators:
        x = [values.get(i) if i >= 0 else None for i in op.inputs]
        o, kind = op.options, op.kind
        if kind == "DEQUANTIZE":
            y = x[0].astype(np.float32)
        elif kind == "CONV_2D":
            y = conv2d(x[0], x[1], x[2] if len(x) > 2 else None, o)
        elif kind == "DEPTHWISE_CONV_2D":
            y = depthwise_conv2d(x[0], x[1], x[2] if len(x) > 2 else None, o)
        elif kind == "MAX_POOL_2D":
            y = max_pool(x[0], o)
        elif kind == "RELU":
            y = np.maximum(x[0], 0)
        elif kind == "PRELU":
            y = np.where(x[0] >= 0, x[0], x[0] * x[1])
        elif kind == "ADD":
            y = x[0] + x[1]
        elif kind == "MUL":
            y = x[0] * x[1]
        elif kind == "PAD":
            y = np.pad(x[0], [tuple(int(v) for v in p) for p in x[1]])
        elif kind == "CONCATENATION":
            y = np.concatenate(x, axis=o["axis"])
        elif kind == "RESHAPE":
            shape = list(o.get("new_shape") or graph.tensors[op.outputs[0]].shape)
            shape[0] = x[0].shape[0]  # the batch
            y = x[0].reshape(shape)
        elif kind == "STRIDED_SLICE":
            y = strided_slice(x[0], x[1], x[2], x[3], o)
        elif kind == "Landmarks2TransformMatrix":
            y = landmarks_to_transform_matrix(x[0], op.custom_options)
        elif kind == "TransformTensorBilinear":
            _, oh, ow, _ = graph.tensors[op.outputs[0]].shape
            y = transform_tensor_bilinear(x[0], x[1], oh, ow)
        elif kind == "TransformLandmarks":
            y = transform_landmarks(x[0], x[1])
        else:
            raise NotImplementedError("operator %s" % kind)
        if o.get("activation", 0):
            raise NotImplementedError("fused activation")
        values[op.outputs[0]] = np.asarray(y, dtype=np.float32) if kind != "DEQUANTIZE" else y
    return {graph.tensors[i].name: values[i] for i in graph.outputs}


# -- the landmarker's 478-point result -----------------------------------------------------

LIPS = [61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291, 185, 40, 39, 37, 0, 267, 269, 270, 409,
        78, 95, 88, 178, 87, 14, 317, 402, 318, 324, 308, 191, 80, 81, 82, 13, 312, 311, 310, 415,
        76, 77, 90, 180, 85, 16, 315, 404, 320, 307, 306, 184, 74, 73, 72, 11, 302, 303, 304, 408,
        62, 96, 89, 179, 86, 15, 316, 403, 319, 325, 292, 183, 42, 41, 38, 12, 268, 271, 272, 407]
LEFT_EYE = [33, 7, 163, 144, 145, 153, 154, 155, 133, 246, 161, 160, 159, 158, 157, 173, 130, 25,
            110, 24, 23, 22, 26, 112, 243, 247, 30, 29, 27, 28, 56, 190, 226, 31, 228, 229, 230,
            231, 232, 233, 244, 113, 225, 224, 223, 222, 221, 189, 35, 124, 46, 53, 52, 65, 143,
            111, 117, 118, 119, 120, 121, 128, 245, 156, 70, 63, 105, 66, 107, 55, 193]
RIGHT_EYE = [263, 249, 390, 373, 374, 380, 381, 382, 362, 466, 388, 387, 386, 385, 384, 398, 359,
             255, 339, 254, 253, 252, 256, 341, 463, 467, 260, 259, 257, 258, 286, 414, 446, 261,
             448, 449, 450, 451, 452, 453, 464, 342, 445, 444, 443, 442, 441, 413, 265, 353, 276,
             283, 282, 295, 372, 340, 346, 347, 348, 349, 350, 357, 465, 383, 300, 293, 334, 296,
             336, 285, 417]


def refine_landmarks(outputs):
    """Reference outputs of the attention landmarker -> ([N,478,3] in
    256-crop pixels, [N] face presence)."""
    n = outputs["output_mesh_identity"].shape[0]
    mesh = outputs["output_mesh_identity"].reshape(n, 468, 3).astype(np.float64)
    pts = np.zeros((n, 478, 3))
    pts[:, :468] = mesh
    for name, index in (("output_lips", LIPS), ("output_left_eye", LEFT_EYE),
                        ("output_right_eye", RIGHT_EYE)):
        pts[:, index, :2] = outputs[name].reshape(n, -1, 2)
    for name, first, eye in (("output_left_iris", 468, LEFT_EYE), ("output_right_iris", 473, RIGHT_EYE)):
        pts[:, first:first + 5, :2] = outputs[name].reshape(n, 5, 2)
        pts[:, first:first + 5, 2] = mesh[:, eye[:16], 2].mean(axis=1)[:, None]
    k = 256.0 / 192.0
    pts[:, :, :2] = (pts[:, :, :2] + 0.5) * k - 0.5
    pts[:, :, 2] *= k
    presence = 1.0 / (1.0 + np.exp(-outputs["conv_faceflag"].reshape(n).astype(np.float64)))
    return pts, presence


def resize_half_pixel(image, out_h, out_w):
    """Bilinear resize with half-pixel centres, image [N,H,W,C] (as
    OpenCV's INTER_LINEAR on float data, without antialiasing)."""
    _, h, w, _ = image.shape

    def axis(n_out, n_in):
        src = (np.arange(n_out) + 0.5) * (n_in / n_out) - 0.5
        src = np.clip(src, 0, n_in - 1)
        i0 = np.floor(src).astype(int)
        i1 = np.minimum(i0 + 1, n_in - 1)
        return i0, i1, src - i0

    y0, y1, fy = axis(out_h, h)
    x0, x1, fx = axis(out_w, w)
    img = image.astype(np.float64)
    rows = img[:, y0] * (1 - fy)[None, :, None, None] + img[:, y1] * fy[None, :, None, None]
    out = rows[:, :, x0] * (1 - fx)[None, None, :, None] + rows[:, :, x1] * fx[None, None, :, None]
    return out.astype(np.float32)


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if len(argv) != 1:
        print("usage: tflite_reference.py MODEL.tflite", file=sys.stderr)
        return 2
    with open(argv[0], "rb") as f:
        graph = tflite.read_model(f.read())
    shapes = [graph.tensors[i].shape for i in graph.inputs]
    outs = run_graph(graph, [np.zeros(s, np.float32) for s in shapes])
    for name, arr in outs.items():
        print("%s %s min %.6g max %.6g" % (name, list(arr.shape), arr.min(), arr.max()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
