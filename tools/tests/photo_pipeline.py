"""The photograph pipeline's detector and landmark-crop arithmetic in NumPy,
for checking the converted models on real photographs: letterbox to 128,
anchor decoding, score-weighted non-maximum suppression, the rotated 256
landmark crop and its inverse."""

import math

import numpy as np

DETECTOR_SIDE = 128
CROP_SIDE = 256


def warp_affine(image, m, out_w, out_h):
    """OpenCV-style warpAffine (dst(x, y) = src(M^-1 (x, y)), pixel centres on
    integers), bilinear, constant border 0. image [H,W,C] uint8 or float."""
    h, w = image.shape[:2]
    inv = np.linalg.inv(np.vstack([m, [0.0, 0.0, 1.0]]))[:2]
    ys, xs = np.mgrid[0:out_h, 0:out_w].astype(np.float64)
    sx = inv[0, 0] * xs + inv[0, 1] * ys + inv[0, 2]
    sy = inv[1, 0] * xs + inv[1, 1] * ys + inv[1, 2]
    x0, y0 = np.floor(sx).astype(int), np.floor(sy).astype(int)
    fx, fy = (sx - x0)[..., None], (sy - y0)[..., None]
    src = image.astype(np.float64)

    def pick(yy, xx):
        inside = (xx >= 0) & (xx < w) & (yy >= 0) & (yy < h)
        vals = src[np.clip(yy, 0, h - 1), np.clip(xx, 0, w - 1)]
        return vals * inside[..., None]

    out = (pick(y0, x0) * (1 - fx) * (1 - fy) + pick(y0, x0 + 1) * fx * (1 - fy)
           + pick(y0 + 1, x0) * (1 - fx) * fy + pick(y0 + 1, x0 + 1) * fx * fy)
    if image.dtype == np.uint8:
        return np.clip(np.rint(out), 0, 255).astype(np.uint8)
    return out.astype(np.float32)


def letterbox(image_rgb):
    """image [H,W,3] uint8 -> (input [1,3,128,128] in [-1, 1], s, dx, dy)."""
    rows, cols = image_rgb.shape[:2]
    s = np.float32(DETECTOR_SIDE) / np.float32(max(rows, cols))
    dx = (np.float32(DETECTOR_SIDE) - s * cols) / 2
    dy = (np.float32(DETECTOR_SIDE) - s * rows) / 2
    boxed = warp_affine(image_rgb, np.array([[s, 0, dx], [0, s, dy]], np.float64), DETECTOR_SIDE, DETECTOR_SIDE)
    planar = ((boxed.astype(np.float32) - 127.5) / 127.5).transpose(2, 0, 1)[None]
    return np.ascontiguousarray(planar), float(s), float(dx), float(dy)


def anchors():
    """896 anchor centres in units of the input side: stride 8 (2 per cell),
    then stride 16 (6 per cell); rows, columns, anchors of a cell."""
    out = []
    for stride, per_cell in ((8, 2), (16, 6)):
        side = DETECTOR_SIDE // stride
        for r in range(side):
            for c in range(side):
                out.extend([((c + 0.5) / side, (r + 0.5) / side)] * per_cell)
    return np.array(out, np.float32)


def decode(regressors, classificators, score_threshold=0.3):
    """One image's outputs [896,16], [896,1] -> candidates [K,17]:
    score, centre x, centre y, width, height, 6 keypoints (input units)."""
    a = anchors()
    scores = 1.0 / (1.0 + np.exp(-np.clip(classificators[:, 0].astype(np.float64), -80, 80)))
    cands = []
    for i in np.nonzero(scores >= score_threshold)[0]:
        r = regressors[i] / DETECTOR_SIDE
        c = [scores[i], a[i, 0] + r[0], a[i, 1] + r[1], r[2], r[3]]
        for k in range(6):
            c += [a[i, 0] + r[4 + 2 * k], a[i, 1] + r[5 + 2 * k]]
        cands.append(c)
    return np.array(cands, np.float64).reshape(-1, 17)


def weighted_nms(cands, overlap_threshold=0.3):
    order = np.argsort(-cands[:, 0], kind="stable")
    cands = cands[order]
    suppressed = np.zeros(len(cands), bool)
    out = []

    def box(c):
        return c[1] - c[3] / 2, c[2] - c[4] / 2, c[1] + c[3] / 2, c[2] + c[4] / 2

    for i in range(len(cands)):
        if suppressed[i]:
            continue
        ax1, ay1, ax2, ay2 = box(cands[i])
        members, total = [], 0.0
        for j in range(i, len(cands)):
            if suppressed[j]:
                continue
            bx1, by1, bx2, by2 = box(cands[j])
            inter = max(0, min(ax2, bx2) - max(ax1, bx1)) * max(0, min(ay2, by2) - max(ay1, by1))
            union = max(0, ax2 - ax1) * max(0, ay2 - ay1) + max(0, bx2 - bx1) * max(0, by2 - by1) - inter
            if inter / max(1e-9, union) > overlap_threshold:
                members.append(j)
                total += cands[j, 0]
        merged = cands[i].copy()
        if total > 1e-9:
            merged[1:] = sum(cands[j, 1:] * cands[j, 0] for j in members) / total
        out.append(merged)
        suppressed[members] = True
    return out


def detections(regressors, classificators, s, dx, dy, rows, cols):
    """Merged detections in image pixels: dicts with score, box (x, y, w, h)
    and keypoints [6,2]."""
    out = []
    for c in weighted_nms(decode(regressors, classificators)):
        w, h = DETECTOR_SIDE * c[3] / s, DETECTOR_SIDE * c[4] / s
        x = (DETECTOR_SIDE * c[1] - dx) / s - w / 2
        y = (DETECTOR_SIDE * c[2] - dy) / s - h / 2
        x0, y0 = max(x, 0), max(y, 0)
        box = (x0, y0, min(cols, x + w) - x0, min(rows, y + h) - y0)
        kps = np.array([((DETECTOR_SIDE * c[5 + 2 * k] - dx) / s, (DETECTOR_SIDE * c[6 + 2 * k] - dy) / s)
                        for k in range(6)])
        out.append({"score": c[0], "box": box, "keypoints": kps})
    return out


def crop_transform(det, margin=0.35):
    """2x3 matrix from image pixels to the 256 crop: centred on the box,
    scaled by 256 / side, turned by the angle of keypoints 0 -> 1."""
    x, y, w, h = det["box"]
    k0, k1 = det["keypoints"][0], det["keypoints"][1]
    theta = math.atan2(k1[1] - k0[1], k1[0] - k0[0])
    side = (2 * margin + 1) * max(w, h)
    scale = CROP_SIDE / side
    a, b = scale * math.cos(theta), scale * math.sin(theta)
    cx, cy = x + w / 2, y + h / 2
    return np.array([[a, -b, 128 - a * cx + b * cy], [b, a, 128 - b * cx - a * cy]]), side


def crop_input(image_rgb, m):
    """The landmarker input [1,3,256,256] in [0, 1] for crop matrix m."""
    crop = warp_affine(image_rgb, m, CROP_SIDE, CROP_SIDE)
    return np.ascontiguousarray((crop.astype(np.float32) / 255.0).transpose(2, 0, 1)[None])


def to_image(points_crop, m):
    """[K,3] crop-pixel landmarks -> [K,2] image pixels through M^-1."""
    inv = np.linalg.inv(np.vstack([m, [0.0, 0.0, 1.0]]))[:2]
    xy = points_crop[:, :2].astype(np.float64)
    return xy @ inv[:, :2].T + inv[:, 2]
