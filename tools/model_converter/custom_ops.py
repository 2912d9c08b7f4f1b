"""MediaPipe's version-2 custom TFLite operators, written in standard ONNX.

All three work on a dynamic batch N. Matrices are MediaPipe's 4x4 affine
transforms; only the x/y rows and the x/y/translation columns are used:

  TransformLandmarks:        x' = T00 x + T01 y + T03,  y' = T10 x + T11 y + T13
  TransformTensorBilinear:   output pixel (ox, oy) reads the input at
                             T (ox + 0.5, oy + 0.5) - 0.5, bilinear, and is 0 when
                             that point lies outside [0, W-1] x [0, H-1]
  Landmarks2TransformMatrix: see landmarks_to_transform_matrix().
"""

import numpy as np

from . import ConversionError


def _xy_rows(g, matrix):
    """[N,4,4] -> the affine part [N,2,2] and translation [N,1,2]."""
    rows = g.op("Slice", [matrix, g.const([0], dtype=np.int64), g.const([2], dtype=np.int64),
                          g.const([1], dtype=np.int64)])                       # [N,2,4]
    lin = g.op("Slice", [rows, g.const([0], dtype=np.int64), g.const([2], dtype=np.int64),
                         g.const([2], dtype=np.int64)])                        # [N,2,2]
    shift = g.op("Gather", [rows, g.const(3, dtype=np.int64)], axis=2)         # [N,2]
    shift = g.op("Unsqueeze", [shift, g.const([1], dtype=np.int64)])           # [N,1,2]
    return lin, shift


def transform_landmarks(g, points, matrix, point_dims):
    """points [N,K,2] (or [N,K,3], z kept), matrix [N,4,4] -> same shape."""
    lin, shift = _xy_rows(g, matrix)
    lin_t = g.op("Transpose", [lin], perm=[0, 2, 1])
    if point_dims == 2:
        xy = points
    elif point_dims == 3:
        xy, z = g.op("Split", [points, g.const([2, 1], dtype=np.int64)], n_out=2, axis=2)
    else:
        raise ConversionError("TransformLandmarks: points with %d values are not supported" % point_dims)
    out = g.op("Add", [g.op("MatMul", [xy, lin_t]), shift])
    if point_dims == 3:
        out = g.op("Concat", [out, z], axis=2)
    return out


def transform_tensor_bilinear(g, image_nchw, matrix, in_h, in_w, out_h, out_w):
    """image [N,C,in_h,in_w], matrix [N,4,4] -> [N,C,out_h,out_w]."""
    if in_h < 2 or in_w < 2:
        raise ConversionError("TransformTensorBilinear: input of %dx%d is too small" % (in_h, in_w))
    oy, ox = np.meshgrid(np.arange(out_h, dtype=np.float64), np.arange(out_w, dtype=np.float64),
                         indexing="ij")
    centres = np.stack([ox.ravel() + 0.5, oy.ravel() + 0.5], axis=1).astype(np.float32)  # [P,2]
    lin, shift = _xy_rows(g, matrix)
    lin_t = g.op("Transpose", [lin], perm=[0, 2, 1])                        # [N,2,2]
    src = g.op("Add", [g.op("MatMul", [g.const(centres, name="grid_centres"), lin_t]), shift])
    src = g.op("Sub", [src, g.const(np.float32(0.5))])                     # [N,P,2] input pixels
    # Inside test: 0 <= x <= W-1 and 0 <= y <= H-1.
    limit = g.const(np.array([in_w - 1, in_h - 1], dtype=np.float32))
    ge = g.op("GreaterOrEqual", [src, g.const(np.float32(0.0))])
    le = g.op("LessOrEqual", [src, limit])
    ok = g.op("Cast", [g.op("And", [ge, le])], to=1)                         # [N,P,2] float
    ok = g.op("ReduceMin", [ok], axes=[2], keepdims=0)                      # [N,P]
    mask = g.op("Reshape", [ok, g.const(np.array([-1, 1, out_h, out_w], dtype=np.int64))])
    # align_corners=1: normalised -1 and +1 are the first and last pixel centres.
    norm = g.op("Sub", [g.op("Mul", [src, g.const(np.array([2.0 / (in_w - 1), 2.0 / (in_h - 1)],
                                                            dtype=np.float32))]),
                        g.const(np.float32(1.0))])
    grid = g.op("Reshape", [norm, g.const(np.array([-1, out_h, out_w, 2], dtype=np.int64))])
    sampled = g.op("GridSample", [image_nchw, grid], mode="bilinear", padding_mode="zeros",
                   align_corners=1)
    return g.op("Mul", [sampled, mask])


def landmarks_to_transform_matrix(g, landmarks, options, num_landmarks):
    """landmarks [N,L,3] -> matrix [N,4,4].

    Steps (MediaPipe's version 2):
      1. a = angle of the line from the left to the right rotation landmark
         (taken as the normalised difference, so only cos a and sin a are needed);
      2. r = target_rotation_radians - a;
      3. rotate the subset's x, y by r and take the bounding box;
      4. rotate the box centre back by -r;
      5. T = Shift(centre) Rot(-r) Scale(w sx / out_w, h sy / out_h) Shift(-out_w/2, -out_h/2).
    A subset with an odd count pairs its last index with itself, which does not
    change the box, so the index list is used as it is.
    """
    try:
        subset = [int(v) for v in options["subset_idxs"]]
        left = int(options["left_rotation_idx"])
        right = int(options["right_rotation_idx"])
        target = float(options.get("target_rotation_radians", 0.0))
        out_w = int(options["output_width"])
        out_h = int(options["output_height"])
        scale_x = float(options["scale_x"])
        scale_y = float(options["scale_y"])
    except (KeyError, TypeError, ValueError) as exc:
        raise ConversionError("Landmarks2TransformMatrix: incomplete options (%s)" % exc)
    for idx in subset + [left, right]:
        if not 0 <= idx < num_landmarks:
            raise ConversionError("Landmarks2TransformMatrix: landmark %d out of range" % idx)
    if not subset or out_w <= 0 or out_h <= 0:
        raise ConversionError("Landmarks2TransformMatrix: empty subset or output size")

    i64 = lambda v: g.const(np.array(v, dtype=np.int64))
    f32 = lambda v: g.const(np.float32(v))

    def coord(pts, k):  # [N,K,3] -> [N,K]
        return g.op("Gather", [pts, i64(k)], axis=2)

    ends = g.op("Gather", [landmarks, i64([left, right])], axis=1)           # [N,2,3]
    ex, ey = coord(ends, 0), coord(ends, 1)                                   # [N,2]
    dx = g.op("Sub", [g.op("Gather", [ex, i64(1)], axis=1), g.op("Gather", [ex, i64(0)], axis=1)])
    dy = g.op("Sub", [g.op("Gather", [ey, i64(1)], axis=1), g.op("Gather", [ey, i64(0)], axis=1)])
    length = g.op("Sqrt", [g.op("Add", [g.op("Mul", [dx, dx]), g.op("Mul", [dy, dy])])])
    has_len = g.op("Greater", [length, f32(0.0)])
    safe = g.op("Where", [has_len, length, f32(1.0)])
    cos_a = g.op("Where", [has_len, g.op("Div", [dx, safe]), f32(1.0)])      # atan2(0, 0) = 0
    sin_a = g.op("Div", [dy, safe])
    ct, st = float(np.cos(target)), float(np.sin(target))
    # r = target - a
    cos_r = g.op("Add", [g.op("Mul", [cos_a, f32(ct)]), g.op("Mul", [sin_a, f32(st)])])   # [N]
    sin_r = g.op("Sub", [g.op("Mul", [cos_a, f32(st)]), g.op("Mul", [sin_a, f32(ct)])])
    c2 = g.op("Unsqueeze", [cos_r, i64([1])])                                # [N,1]
    s2 = g.op("Unsqueeze", [sin_r, i64([1])])

    pts = g.op("Gather", [landmarks, i64(subset)], axis=1)                   # [N,K,3]
    px, py = coord(pts, 0), coord(pts, 1)
    rx = g.op("Sub", [g.op("Mul", [px, c2]), g.op("Mul", [py, s2])])
    ry = g.op("Add", [g.op("Mul", [px, s2]), g.op("Mul", [py, c2])])
    min_x = g.op("ReduceMin", [rx], axes=[1], keepdims=0)
    max_x = g.op("ReduceMax", [rx], axes=[1], keepdims=0)
    min_y = g.op("ReduceMin", [ry], axes=[1], keepdims=0)
    max_y = g.op("ReduceMax", [ry], axes=[1], keepdims=0)
    half = f32(0.5)
    mid_x = g.op("Mul", [g.op("Add", [min_x, max_x]), half])
    mid_y = g.op("Mul", [g.op("Add", [min_y, max_y]), half])
    # Back by -r.
    cx = g.op("Add", [g.op("Mul", [mid_x, cos_r]), g.op("Mul", [mid_y, sin_r])])
    cy = g.op("Sub", [g.op("Mul", [mid_y, cos_r]), g.op("Mul", [mid_x, sin_r])])
    sx = g.op("Mul", [g.op("Sub", [max_x, min_x]), f32(scale_x / out_w)])
    sy = g.op("Mul", [g.op("Sub", [max_y, min_y]), f32(scale_y / out_h)])
    # Linear part Rot(-r) Scale = [[c sx, s sy], [-s sx, c sy]].
    m00 = g.op("Mul", [cos_r, sx])
    m01 = g.op("Mul", [sin_r, sy])
    m10 = g.op("Neg", [g.op("Mul", [sin_r, sx])])
    m11 = g.op("Mul", [cos_r, sy])
    hw, hh = f32(out_w / 2.0), f32(out_h / 2.0)
    tx = g.op("Sub", [cx, g.op("Add", [g.op("Mul", [m00, hw]), g.op("Mul", [m01, hh])])])
    ty = g.op("Sub", [cy, g.op("Add", [g.op("Mul", [m10, hw]), g.op("Mul", [m11, hh])])])
    zero = g.op("Mul", [cos_r, f32(0.0)])
    one = g.op("Add", [zero, f32(1.0)])
    entries = [m00, m01, zero, tx,
               m10, m11, zero, ty,
               zero, zero, one, zero,
               zero, zero, zero, one]
    cols = [g.op("Unsqueeze", [e, i64([1])]) for e in entries]
    flat = g.op("Concat", cols, axis=1)                                      # [N,16]
    return g.op("Reshape", [flat, i64([-1, 4, 4])])
