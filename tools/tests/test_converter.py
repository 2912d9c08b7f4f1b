"""Tests of the model converter (tools/convert_models.py).

Run from the source tree with Debian's Python:
  /usr/bin/python3 -m unittest discover -s tools/tests -p 'test_*.py' -v
or
  /usr/bin/python3 tools/tests/test_converter.py [--package TGZ] [--ort-lib SO] [--out DIR]

Inputs (arguments win over environment variables, which win over defaults):
  --package / TESSAVANT_FACEMESH_TGZ  the @mediapipe/face_mesh 0.4.1657299874 tarball
                                      (default .deps/cache/mediapipe-face_mesh-0.4.1657299874.tgz)
  --ort-lib / TESSAVANT_ORT_LIB       libonnxruntime.so.1 (default .deps/onnxruntime/lib/)
  --out     / TESSAVANT_CONVERTER_OUT folder for the converted files (default: a temporary folder)
"""

import io
import math
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
from contextlib import redirect_stderr

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(HERE)
ROOT = os.path.dirname(TOOLS)
sys.path.insert(0, TOOLS)
sys.path.insert(0, HERE)

import onnx  # noqa: E402

import convert_models  # noqa: E402
import ort_run  # noqa: E402
import photo_pipeline as pp  # noqa: E402
import tflite_reference as ref  # noqa: E402
from model_converter import ConversionError, custom_ops, mesh_tables, package, tflite  # noqa: E402
from model_converter.onnx_graph import GraphBuilder  # noqa: E402

ASTRONAUT = "/usr/lib/python3/dist-packages/imageio/resources/images/astronaut.png"
CAT = "/usr/lib/python3/dist-packages/imageio/resources/images/chelsea.png"
GRACE_HOPPER = [p for p in ("/usr/share/matplotlib/sample_data/grace_hopper.jpg",
                            "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg",
                            "/usr/lib/python3/dist-packages/skimage/data/grace_hopper.jpg")
                if os.path.isfile(p)]
SETTINGS = {
    "package": os.environ.get("TESSAVANT_FACEMESH_TGZ",
                              os.path.join(ROOT, ".deps", "cache", "mediapipe-face_mesh-0.4.1657299874.tgz")),
    "ort_lib": os.environ.get("TESSAVANT_ORT_LIB", ort_run.default_library()),
    "out": os.environ.get("TESSAVANT_CONVERTER_OUT", ""),
}

# Agreement of the ONNX models with the NumPy reference (numpy.allclose terms).
REF_ATOL = 1e-4
REF_RTOL = 1e-5

_state = {}


def setUpModule():
    for key, what in (("package", "the face_mesh tarball"), ("ort_lib", "libonnxruntime.so.1")):
        if not os.path.isfile(SETTINGS[key]):
            raise RuntimeError("%s not found at %s (set it with --%s or the environment)"
                               % (what, SETTINGS[key], key.replace("_", "-")))
    tmp = tempfile.mkdtemp(prefix="tessavant-converter-")
    _state["tmp"] = tmp
    out = SETTINGS["out"] or os.path.join(tmp, "out")
    os.makedirs(out, exist_ok=True)
    os.makedirs(os.path.join(tmp, "src"), exist_ok=True)
    _state["out"] = out
    _state["cpp"] = os.path.join(tmp, "src", "canonical_face_data.cpp")
    rc = convert_models.main(["--package", SETTINGS["package"], "--out", out,
                              "--canonical-source", _state["cpp"]])
    if rc != 0:
        raise RuntimeError("the conversion failed")
    _state["rt"] = ort_run.OrtRuntime(SETTINGS["ort_lib"])
    _state["pkg"] = package.read_package(SETTINGS["package"])


def tearDownModule():
    shutil.rmtree(_state.get("tmp", ""), ignore_errors=True)


def out_path(name):
    return os.path.join(_state["out"], name)


def session(name):
    return _state["rt"].session(out_path(name))


def load_rgb(path):
    from PIL import Image
    return np.asarray(Image.open(path).convert("RGB"))


def astronaut():
    return load_rgb(ASTRONAUT)


def tflite_graph(asset):
    return tflite.read_model(_state["pkg"].asset(asset))


def mirror_partners(positions):
    """Index of each canonical vertex's mirror image (x -> -x)."""
    partner = []
    for p in positions:
        d = np.abs(positions - np.array([-p[0], p[1], p[2]])).sum(axis=1)
        partner.append(int(np.argmin(d)))
    return np.array(partner)


class DeterminismTest(unittest.TestCase):
    def test_two_conversions_give_identical_bytes(self):
        # The second run is a separate process with another hash seed, through the command line.
        other = os.path.join(_state["tmp"], "again")
        os.makedirs(os.path.join(other, "src"))
        cpp = os.path.join(other, "src", "canonical_face_data.cpp")
        env = dict(os.environ, PYTHONHASHSEED="12345")
        r = subprocess.run([sys.executable, os.path.join(TOOLS, "convert_models.py"), "--package",
                            SETTINGS["package"], "--out", other, "--canonical-source", cpp],
                           capture_output=True, text=True, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        pairs = [(out_path(n), os.path.join(other, n)) for n in
                 (convert_models.DETECTOR_FILE, convert_models.LANDMARKER_FILE,
                  convert_models.UV_FILE, convert_models.TRIANGLE_FILE)]
        pairs += [(_state["cpp"], cpp),
                  (os.path.join(os.path.dirname(_state["cpp"]), "canonical_face_data.h"),
                   os.path.join(other, "src", "canonical_face_data.h"))]
        for a, b in pairs:
            with open(a, "rb") as fa, open(b, "rb") as fb:
                self.assertEqual(fa.read(), fb.read(), "%s differs between runs" % os.path.basename(a))

    def test_committed_canonical_source_is_current(self):
        for name in ("canonical_face_data.cpp", "canonical_face_data.h"):
            with open(os.path.join(ROOT, "mesh", name), "rb") as committed, \
                    open(os.path.join(os.path.dirname(_state["cpp"]), name), "rb") as fresh:
                self.assertEqual(committed.read(), fresh.read(),
                                 "mesh/%s is stale: rerun tools/convert_models.py" % name)


class ContractTest(unittest.TestCase):
    """Names, shapes, dynamic batch, IR and opset, read by onnx and by the runtime."""

    @staticmethod
    def dims(value_info):
        return [d.dim_param if d.dim_param else d.dim_value for d in value_info.type.tensor_type.shape.dim]

    def check_model(self, name, inputs, outputs):
        model = onnx.load(out_path(name))
        self.assertEqual(model.ir_version, 8)
        self.assertEqual([(o.domain, o.version) for o in model.opset_import], [("", 16)])
        onnx.checker.check_model(model, full_check=True)
        self.assertEqual([(i.name, self.dims(i)) for i in model.graph.input], inputs)
        self.assertEqual([(o.name, self.dims(o)) for o in model.graph.output], outputs)
        for v in list(model.graph.input) + list(model.graph.output):
            self.assertEqual(v.type.tensor_type.elem_type, onnx.TensorProto.FLOAT)
        with session(name) as s:
            self.assertEqual(s.inputs, [(n, [-1 if isinstance(d, str) else d for d in shp]) for n, shp in inputs])
            self.assertEqual(s.outputs, [(n, [-1 if isinstance(d, str) else d for d in shp]) for n, shp in outputs])
        return model

    def test_detector_contract(self):
        model = self.check_model(convert_models.DETECTOR_FILE, [("input", ["N", 3, 128, 128])],
                                 [("regressors", ["N", 896, 16]), ("classificators", ["N", 896, 1])])
        self.assertFalse([n.op_type for n in model.graph.node if n.domain not in ("", "ai.onnx")])

    def test_landmarker_contract(self):
        model = self.check_model(convert_models.LANDMARKER_FILE, [("input", ["N", 3, 256, 256])],
                                 [("landmarks", ["N", 478, 3]), ("face_presence", ["N", 1])])
        self.assertFalse([n.op_type for n in model.graph.node if n.domain not in ("", "ai.onnx")])
        # Weights are float32 initialisers; nothing float16 is left.
        self.assertFalse([i.name for i in model.graph.initializer
                          if i.data_type == onnx.TensorProto.FLOAT16])

    def test_batches_of_three_run(self):
        for name, shape in ((convert_models.DETECTOR_FILE, (3, 3, 128, 128)),
                            (convert_models.LANDMARKER_FILE, (3, 3, 256, 256))):
            with session(name) as s:
                outs = s.run({"input": np.zeros(shape, np.float32)})
            self.assertTrue(all(o.shape[0] == 3 and np.isfinite(o).all() for o in outs), name)


class OrtRunTest(unittest.TestCase):
    """The ctypes runner reports the runtime's errors with their codes."""

    def test_runtime_errors_carry_code_and_text(self):
        rt = _state["rt"]
        self.assertEqual(rt.version, "1.30.0")
        with self.assertRaises(ort_run.OrtError) as ctx:
            rt.session(os.path.join(_state["tmp"], "absent.onnx"))
        self.assertEqual(ctx.exception.code, 3)
        self.assertIn("File doesn't exist", str(ctx.exception))
        junk = os.path.join(_state["tmp"], "junk.onnx")
        with open(junk, "wb") as f:
            f.write(b"\xff" * 64)
        with self.assertRaises(ort_run.OrtError) as ctx:
            rt.session(junk)
        self.assertEqual(ctx.exception.code, 7)
        with session(convert_models.DETECTOR_FILE) as s:
            with self.assertRaises(ValueError):
                s.run({"nope": np.zeros((1, 3, 128, 128), np.float32)})
            with self.assertRaises(ort_run.OrtError) as ctx:
                s.run({"input": np.zeros((1, 3, 64, 64), np.float32)})
            self.assertEqual(ctx.exception.code, 2)


class ModelCheck(unittest.TestCase):
    """Shared checks; holds no tests of its own."""

    def assert_agree(self, got, want, what):
        diff = np.abs(got.astype(np.float64) - want.astype(np.float64))
        bound = REF_ATOL + REF_RTOL * np.abs(want)
        worst = int(np.argmax(diff - bound))
        self.assertTrue((diff <= bound).all(),
                        "%s: ONNX %r vs reference %r (max difference %.3g)"
                        % (what, got.ravel()[worst], want.ravel()[worst], diff.max()))

    def run_small(self, builder, feeds):
        path = os.path.join(_state["tmp"], builder.name + ".onnx")
        onnx.save(builder.model("test", ""), path)
        with _state["rt"].session(path) as s:
            return s.run(feeds)


class ReferenceAgreementTest(ModelCheck):
    """The ONNX models against the independent NumPy interpreter of the
    original TFLite graphs, on the astronaut photograph."""

    def test_detector_agrees_with_reference(self):
        x, *_ = pp.letterbox(astronaut())
        want = ref.run_graph(tflite_graph(package.DETECTOR_ASSET), [x.transpose(0, 2, 3, 1)])
        with session(convert_models.DETECTOR_FILE) as s:
            reg, cls = s.run({"input": x})
        self.assert_agree(reg, want["regressors"], "regressors")
        self.assert_agree(cls, want["classificators"], "classificators")

    def landmarker_inputs(self):
        """The face crop of the photograph, and the same crop turned by 25
        degrees, so the attention heads see a tilted face."""
        img = astronaut()
        x, s, dx, dy = pp.letterbox(img)
        with session(convert_models.DETECTOR_FILE) as sess:
            reg, cls = sess.run({"input": x})
        det = pp.detections(reg[0], cls[0], s, dx, dy, *img.shape[:2])[0]
        m, _ = pp.crop_transform(det)
        turn = math.radians(25)
        c, sn = math.cos(turn), math.sin(turn)
        spin = np.array([[c, -sn, 128 - 128 * c + 128 * sn], [sn, c, 128 - 128 * sn - 128 * c]])
        m2 = spin @ np.vstack([m, [0, 0, 1]])
        return np.concatenate([pp.crop_input(img, m), pp.crop_input(img, m2)])

    def test_landmarker_agrees_with_reference(self):
        x = self.landmarker_inputs()
        x192 = ref.resize_half_pixel(x.transpose(0, 2, 3, 1), 192, 192)
        want_pts, want_presence = ref.refine_landmarks(
            ref.run_graph(tflite_graph(package.LANDMARKER_ASSET), [x192]))
        with session(convert_models.LANDMARKER_FILE) as s:
            pts, presence = s.run({"input": x})
        self.assert_agree(pts, want_pts, "landmarks")
        self.assert_agree(presence.ravel(), want_presence, "face presence")
        self.assertTrue((presence > 0.9).all(), presence)

    def test_attention_heads_follow_a_tilted_face(self):
        # On the crop turned by 25 degrees, the lips and eye heads (which sample
        # the feature map through the custom ops) must land closer to the
        # upright crop's landmarks, turned the same way, than the raw mesh
        # points do. A wrong rotation sense or crop centre in the custom ops
        # breaks this.
        x = self.landmarker_inputs()
        with session(convert_models.LANDMARKER_FILE) as s:
            pts = s.run({"input": x})[0]
        raw = ref.run_graph(tflite_graph(package.LANDMARKER_ASSET),
                            [ref.resize_half_pixel(x.transpose(0, 2, 3, 1), 192, 192)])
        mesh = (raw["output_mesh_identity"].reshape(2, 468, 3)[:, :, :2] + 0.5) * (256 / 192) - 0.5
        turn = math.radians(25)
        c, s = math.cos(turn), math.sin(turn)
        truth = (pts[0, :, :2] - 128) @ np.array([[c, s], [-s, c]]) + 128
        for name, index in (("lips", ref.LIPS), ("left eye", ref.LEFT_EYE[:16]),
                            ("right eye", ref.RIGHT_EYE[:16])):
            head = np.linalg.norm(pts[1, index, :2] - truth[index], axis=1).mean()
            plain = np.linalg.norm(mesh[1, index] - truth[index], axis=1).mean()
            self.assertLess(head, 0.6 * plain, "%s: head error %.2f, mesh error %.2f" % (name, head, plain))

    def test_resize_matches_reference_resize(self):
        # The in-graph 256 -> 192 resize equals the reference's half-pixel bilinear resize.
        g = GraphBuilder("resize")
        x = g.add_input("x", ["N", 3, 256, 256])
        y = g.op("Resize", [x, "", g.const(np.array([1, 1, 0.75, 0.75], np.float32))],
                 mode="linear", coordinate_transformation_mode="half_pixel")
        g.add_output(y, "y", ["N", 3, 192, 192])
        got = self.run_small(g, {"x": self.landmarker_inputs()[:1]})[0]
        want = ref.resize_half_pixel(self.landmarker_inputs()[:1].transpose(0, 2, 3, 1), 192, 192)
        self.assert_agree(got.transpose(0, 2, 3, 1), want, "resize")


class CustomOpTest(ModelCheck):
    """Each custom op's ONNX form against the reference's direct form, on
    cases the photograph does not reach: strong rotation, samples on and
    past the border, odd subsets, a batch whose members differ."""

    def setUp(self):
        self.rng = np.random.default_rng(7)

    def test_landmarks_to_transform_matrix(self):
        n_pts = 12
        base = self.rng.uniform(10, 40, size=(n_pts, 3)).astype(np.float32)
        batch = []
        for angle in (0.0, 0.7, -2.5, math.pi):   # includes a turn past 90 degrees
            c, s = math.cos(angle), math.sin(angle)
            p = base.copy()
            p[:, 0] = c * (base[:, 0] - 25) - s * (base[:, 1] - 25) + 25
            p[:, 1] = s * (base[:, 0] - 25) + c * (base[:, 1] - 25) + 25
            batch.append(p)
        pts = np.stack(batch)
        for opts in ({"subset_idxs": [0, 3, 5, 7, 8, 11], "left_rotation_idx": 2, "right_rotation_idx": 9,
                      "target_rotation_radians": 0.0, "output_width": 16, "output_height": 16,
                      "scale_x": 1.5, "scale_y": 1.5},
                     {"subset_idxs": [1, 4, 6, 10, 2], "left_rotation_idx": 4, "right_rotation_idx": 1,
                      "target_rotation_radians": 0.3, "output_width": 20, "output_height": 12,
                      "scale_x": 1.25, "scale_y": 2.0}):
            g = GraphBuilder("l2tm")
            x = g.add_input("x", ["N", n_pts, 3])
            g.add_output(custom_ops.landmarks_to_transform_matrix(g, x, opts, n_pts), "m", ["N", 4, 4])
            got = self.run_small(g, {"x": pts})[0]
            want = ref.landmarks_to_transform_matrix(pts, opts)
            self.assert_agree(got, want, "matrix %r" % opts["subset_idxs"])

    def test_transform_tensor_bilinear(self):
        image = self.rng.normal(size=(2, 9, 11, 4)).astype(np.float32)    # NHWC, H 9, W 11
        mats = np.zeros((2, 4, 4), np.float32)
        # Member 0: turned and scaled so part of the output falls outside the input.
        a = 0.6
        mats[0, :2, :2] = [[math.cos(a) * 1.3, -math.sin(a) * 0.9], [math.sin(a) * 1.3, math.cos(a) * 0.9]]
        mats[0, :2, 3] = [2.0, -1.0]
        # Member 1: exact pixel centres, with the last column and row hit exactly.
        mats[1, :2, :2] = [[10.0 / 5.0, 0.0], [0.0, 8.0 / 4.0]]
        mats[1, :2, 3] = [-0.5, -0.5]
        mats[:, 2, 2] = mats[:, 3, 3] = 1
        g = GraphBuilder("ttb")
        x = g.add_input("x", ["N", 4, 9, 11])
        m = g.add_input("m", ["N", 4, 4])
        g.add_output(custom_ops.transform_tensor_bilinear(g, x, m, 9, 11, 6, 7), "y", ["N", 4, 6, 7])
        got = self.run_small(g, {"x": image.transpose(0, 3, 1, 2), "m": mats})[0].transpose(0, 2, 3, 1)
        want = ref.transform_tensor_bilinear(image, mats, 6, 7)
        self.assertTrue((want[0] == 0).any() and (want[0] != 0).any(), "case 0 must cross the border")
        self.assert_agree(got, want, "bilinear samples")

    def test_transform_landmarks(self):
        pts = self.rng.uniform(-5, 20, size=(2, 7, 2)).astype(np.float32)
        mats = self.rng.normal(size=(2, 4, 4)).astype(np.float32)
        g = GraphBuilder("tl")
        x = g.add_input("x", ["N", 7, 2])
        m = g.add_input("m", ["N", 4, 4])
        g.add_output(custom_ops.transform_landmarks(g, x, m, 2), "y", ["N", 7, 2])
        self.assert_agree(self.run_small(g, {"x": pts, "m": mats})[0],
                          ref.transform_landmarks(pts, mats), "landmarks")


class PhotographTest(unittest.TestCase):
    """The converted models in the photograph pipeline's arithmetic."""

    @classmethod
    def setUpClass(cls):
        cls.img = astronaut()
        cls.positions = mesh_tables.parse_geometry_metadata(
            _state["pkg"].asset(package.GEOMETRY_ASSET)).positions

    def detect(self, img):
        x, s, dx, dy = pp.letterbox(img)
        with session(convert_models.DETECTOR_FILE) as sess:
            reg, cls = sess.run({"input": x})
        return pp.detections(reg[0], cls[0], s, dx, dy, *img.shape[:2])

    def landmarks(self, img, det):
        m, _ = pp.crop_transform(det)
        with session(convert_models.LANDMARKER_FILE) as s:
            pts, presence = s.run({"input": pp.crop_input(img, m)})
        return pp.to_image(pts[0], m), float(presence[0, 0])

    def test_astronaut_detection(self):
        dets = self.detect(self.img)
        self.assertEqual(len(dets), 1)
        self.assertAlmostEqual(dets[0]["score"], 0.922, delta=0.002)
        np.testing.assert_allclose(dets[0]["box"], (177.6, 82.9, 95.3, 95.3), atol=0.3)

    def test_astronaut_landmarks_lie_on_the_face(self):
        det = self.detect(self.img)[0]
        pts, presence = self.landmarks(self.img, det)
        self.assertGreater(presence, 0.9)
        self.assertEqual(pts.shape, (478, 2))
        self.assertTrue(((pts >= 0) & (pts < 512)).all())
        x, y, w, h = det["box"]
        # The mesh spans the face: inside the box grown by half its size, and covering most of it.
        self.assertTrue(((pts[:, 0] > x - w / 2) & (pts[:, 0] < x + 1.5 * w)
                         & (pts[:, 1] > y - h / 2) & (pts[:, 1] < y + 1.5 * h)).all())
        self.assertGreater(np.ptp(pts[:468, 0]), 0.8 * w)
        # Forehead (10) above the nose tip (4) above the chin (152).
        self.assertLess(pts[10, 1], pts[4, 1])
        self.assertLess(pts[4, 1], pts[152, 1])
        # Iris centres sit on the eyes the detector found (keypoints 0 and 1).
        for iris, kp in ((468, 0), (473, 1)):
            self.assertLess(np.linalg.norm(pts[iris] - det["keypoints"][kp]), 6.0,
                            "iris %d vs eye keypoint %d" % (iris, kp))
        # Each iris ring surrounds its centre, about one iris radius away.
        for first in (468, 473):
            ring = np.linalg.norm(pts[first + 1:first + 5] - pts[first], axis=1)
            self.assertTrue(((ring > 1.0) & (ring < 8.0)).all(), ring)

    def test_cat_gives_the_two_weak_detections(self):
        dets = self.detect(load_rgb(CAT))
        np.testing.assert_allclose([d["score"] for d in dets], [0.42, 0.40], atol=0.005)

    @unittest.skipUnless(GRACE_HOPPER, "the Grace Hopper photograph is not installed")
    def test_portrait_photograph_letterboxed(self):
        # 512 x 600: the detector input has black bands left and right.
        img = load_rgb(GRACE_HOPPER[0])
        self.assertGreater(img.shape[0], img.shape[1])
        dets = self.detect(img)
        self.assertEqual(len(dets), 1)
        self.assertGreater(dets[0]["score"], 0.9)
        x, y, w, h = dets[0]["box"]
        pts, presence = self.landmarks(img, dets[0])
        self.assertGreater(presence, 0.9)
        self.assertTrue(((pts[:, 0] > x - w / 4) & (pts[:, 0] < x + 1.25 * w)
                         & (pts[:, 1] > y - h / 4) & (pts[:, 1] < y + 1.25 * h)).all())
        for iris, kp in ((468, 0), (473, 1)):
            self.assertLess(np.linalg.norm(pts[iris] - dets[0]["keypoints"][kp]), 0.08 * w)

    def test_mirrored_photograph_gives_mirrored_landmarks(self):
        pts, _ = self.landmarks(self.img, self.detect(self.img)[0])
        flipped = np.ascontiguousarray(self.img[:, ::-1])
        dets = self.detect(flipped)
        self.assertEqual(len(dets), 1)
        mpts, _ = self.landmarks(flipped, dets[0])
        partner = mirror_partners(self.positions)
        back = mpts[:468].copy()
        back[:, 0] = 511 - back[:, 0]
        err = np.linalg.norm(back[partner] - pts[:468], axis=1)
        self.assertLess(err.mean(), 1.5, err.mean())
        self.assertLess(err.max(), 5.0, err.max())

    def test_batch_of_two_equals_two_single_runs(self):
        det = self.detect(self.img)[0]
        m, _ = pp.crop_transform(det)
        a = pp.crop_input(self.img, m)
        b = np.ascontiguousarray(a[:, :, :, ::-1])
        for name, feeds in ((convert_models.LANDMARKER_FILE, (a, b)),
                            (convert_models.DETECTOR_FILE, (pp.letterbox(self.img)[0],
                                                            pp.letterbox(self.img[::-1].copy())[0]))):
            with session(name) as s:
                both = s.run({"input": np.concatenate(feeds)})
                singles = [s.run({"input": f}) for f in feeds]
            for k in range(len(both)):
                for i in range(2):
                    np.testing.assert_allclose(both[k][i], singles[i][k][0], rtol=1e-5, atol=1e-5,
                                               err_msg="%s output %d member %d" % (name, k, i))


class TableTest(unittest.TestCase):
    NUMBER = re.compile(r"^-?\d+(\.\d+)?$")

    @classmethod
    def setUpClass(cls):
        cls.mesh = mesh_tables.parse_geometry_metadata(_state["pkg"].asset(package.GEOMETRY_ASSET))

    def test_uv_table(self):
        with open(out_path(convert_models.UV_FILE), "rb") as f:
            text = f.read().decode("ascii")
        lines = text.split("\n")
        self.assertEqual(lines[-1], "")
        lines = lines[:-1]
        self.assertEqual(len(lines), 468)
        uv = []
        for line in lines:
            parts = line.split(" ")
            self.assertEqual(len(parts), 2, line)
            self.assertTrue(all(self.NUMBER.match(p) for p in parts), line)   # no comma, no exponent
            uv.append([float(p) for p in parts])
        uv = np.array(uv)
        self.assertTrue(((uv >= 0) & (uv <= 1)).all())
        np.testing.assert_allclose(uv[:, 0], self.mesh.uvs[:, 0], atol=1e-7)
        np.testing.assert_allclose(uv[:, 1], 1.0 - self.mesh.uvs[:, 1], atol=1e-7)
        # v = 0 is the bottom row: the forehead is near the top, the chin near the bottom.
        self.assertAlmostEqual(uv[10, 1], 1 - 0.107, delta=0.002)
        self.assertAlmostEqual(uv[152, 1], 1 - 0.954, delta=0.002)

    def test_triangle_table(self):
        with open(out_path(convert_models.TRIANGLE_FILE), "rb") as f:
            lines = f.read().decode("ascii").split("\n")
        self.assertEqual(lines[-1], "")
        tris = np.array([[int(v) for v in line.split()] for line in lines[:-1]])
        self.assertEqual(tris.shape, (898, 3))
        self.assertTrue(((tris >= 0) & (tris < 468)).all())
        self.assertEqual(len(np.unique(tris)), 468)
        self.assertFalse([t for t in tris if len(set(t)) < 3])
        # Consistent winding: every directed edge occurs once, and every inner
        # edge occurs in both directions.
        directed = [(int(t[k]), int(t[(k + 1) % 3])) for t in tris for k in range(3)]
        self.assertEqual(len(directed), len(set(directed)))
        boundary = [e for e in directed if (e[1], e[0]) not in set(directed)]
        # Eyes and mouth are closed: the only rim is the outer one of 36 vertices.
        self.assertEqual(len(boundary), 36)
        nxt = dict(boundary)
        loop, v = [], boundary[0][0]
        while v not in loop:
            loop.append(v)
            v = nxt[v]
        self.assertEqual(len(loop), 36)
        # Counter-clockwise seen from +z on the canonical face.
        p = self.mesh.positions.astype(np.float64)
        e1, e2 = p[tris[:, 1]] - p[tris[:, 0]], p[tris[:, 2]] - p[tris[:, 0]]
        nz = e1[:, 0] * e2[:, 1] - e1[:, 1] * e2[:, 0]
        self.assertGreater((nz > 0).mean(), 0.9)


class CanonicalSourceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(_state["cpp"], encoding="ascii") as f:
            cls.text = f.read()
        pos_block = cls.text.split("kCanonicalFacePositions")[1].split("};")[0]
        tri_block = cls.text.split("kCanonicalFaceTriangles")[1].split("};")[0]
        num = r"(-?\d+\.\d+)"
        cls.positions = np.array([[float(a), float(b), float(c)] for a, b, c in
                                  re.findall(r"\{%s, %s, %s\}" % (num, num, num), pos_block)])
        cls.triangles = np.array([[int(a), int(b), int(c)] for a, b, c in
                                  re.findall(r"\{(\d+), (\d+), (\d+)\}", tri_block)])

    def test_header_comment_names_origin(self):
        head = self.text[:400]
        self.assertIn("tools/convert_models.py", head)
        self.assertIn("Apache-2.0", head)
        self.assertIn("face_mesh", head)

    def test_positions(self):
        p = self.positions
        self.assertEqual(p.shape, (468, 3))
        telling = {0: (0.0, -3.406404, 5.979507), 1: (0.0, -1.126865, 7.475604),
                   4: (0.0, -0.46317, 7.58658), 10: (0.0, 8.261778, 4.481535),
                   33: (-4.445859, 2.663991, 3.173422), 152: (0.0, -9.403378, 4.264492),
                   234: (-7.664182, 0.673132, -2.435867), 263: (4.445859, 2.663991, 3.173422),
                   454: (7.664182, 0.673132, -2.435867), 466: (4.253081, 2.772296, 3.315305),
                   467: (4.53, 2.91, 3.339685)}
        for k, row in telling.items():
            self.assertEqual(tuple(p[k]), row, "vertex %d" % k)
        self.assertEqual((p[:, 0] == 0).sum(), 28)
        partner = mirror_partners(p)
        mirrored = p[partner] * np.array([-1, 1, 1])
        self.assertTrue((mirrored == p).all())
        self.assertEqual((p.min(axis=0) == np.array([-7.743095, -9.403378, -2.435867])).all(), True)
        self.assertEqual((p.max(axis=0) == np.array([7.743095, 8.261778, 7.58658])).all(), True)
        # Every value has at most six decimals.
        for value in re.findall(r"-?\d+\.(\d+)", self.text.split("kCanonicalFaceTriangles")[0]):
            self.assertLessEqual(len(value), 6)

    def test_triangles(self):
        t = self.triangles
        self.assertEqual(t.shape, (854, 3))
        self.assertEqual([tuple(r) for r in t[:4]], [(0, 11, 37), (0, 11, 267), (0, 37, 164), (0, 164, 267)])
        self.assertEqual([tuple(r) for r in t[-4:]],
                         [(453, 464, 465), (457, 459, 461), (458, 459, 461), (458, 461, 462)])
        self.assertTrue((t[:, 0] < t[:, 1]).all() and (t[:, 1] < t[:, 2]).all())
        self.assertEqual([tuple(r) for r in t], sorted(tuple(r) for r in t))
        self.assertEqual(len(np.unique(t)), 468)
        edges = {}
        for a, b, c in t:
            for e in ((a, b), (a, c), (b, c)):
                edges[e] = edges.get(e, 0) + 1
        self.assertEqual(len(edges), 1322)
        self.assertEqual(sorted(e for e, n in edges.items() if n == 3),
                         sorted({(49, 64), (49, 129), (64, 129), (279, 294), (279, 358), (294, 358)}))
        # Open rims: eyes (16 each), mouth (20), outer edge (36).
        rim = [e for e, n in edges.items() if n == 1]
        adj = {}
        for a, b in rim:
            adj.setdefault(a, []).append(b)
            adj.setdefault(b, []).append(a)
        sizes, seen = [], set()
        for v in adj:
            if v in seen:
                continue
            stack, comp = [v], 0
            seen.add(v)
            while stack:
                u = stack.pop()
                comp += 1
                for w in adj[u]:
                    if w not in seen:
                        seen.add(w)
                        stack.append(w)
            sizes.append(comp)
        self.assertEqual(sorted(sizes), [16, 16, 20, 36])

    @unittest.skipUnless(shutil.which("g++"), "g++ is not installed")
    def test_compiles_warning_free(self):
        d = os.path.dirname(_state["cpp"])
        os.makedirs(os.path.join(d, "inc", "mesh"), exist_ok=True)
        shutil.copy(os.path.join(d, "canonical_face_data.h"), os.path.join(d, "inc", "mesh"))
        r = subprocess.run(["g++", "-std=c++17", "-Wall", "-Wextra", "-Wpedantic", "-Werror",
                            "-fsyntax-only", "-I", os.path.join(d, "inc"), _state["cpp"]],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)


class BadInputTest(unittest.TestCase):
    """Wrong or damaged input: a message on stderr, exit status 1, and no
    file written or replaced."""

    def convert(self, pkg_path, out_dir, extra=()):
        err = io.StringIO()
        with redirect_stderr(err):
            rc = convert_models.main(["--package", pkg_path, "--out", out_dir] + list(extra))
        return rc, err.getvalue()

    def fresh_dir(self, name):
        d = os.path.join(_state["tmp"], name)
        os.makedirs(d)
        # An earlier table that must survive a failed run untouched.
        with open(os.path.join(d, convert_models.UV_FILE), "w") as f:
            f.write("old\n")
        return d

    def assert_untouched(self, d):
        self.assertEqual(sorted(os.listdir(d)), [convert_models.UV_FILE])
        with open(os.path.join(d, convert_models.UV_FILE)) as f:
            self.assertEqual(f.read(), "old\n")

    def test_wrong_tarball(self):
        d = self.fresh_dir("wrong")
        other = os.path.join(_state["tmp"], "other.tgz")
        with tarfile.open(other, "w:gz") as tar:
            info = tarfile.TarInfo("package/README.md")
            data = b"not the face mesh\n"
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
        rc, err = self.convert(other, d)
        self.assertEqual(rc, 1)
        self.assertIn("sha256", err)
        self.assert_untouched(d)

    def test_command_line_reports_bad_input(self):
        d = self.fresh_dir("cli")
        r = subprocess.run([sys.executable, os.path.join(TOOLS, "convert_models.py"), "--package",
                            os.path.join(_state["tmp"], "nowhere.tgz"), "--out", d],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "")
        self.assertRegex(r.stderr, r"^convert_models: error: cannot read .*nowhere\.tgz")
        self.assert_untouched(d)

    def test_damaged_tarball(self):
        d = self.fresh_dir("damaged")
        with open(SETTINGS["package"], "rb") as f:
            data = bytearray(f.read())
        data[len(data) // 2] ^= 0xFF
        bad = os.path.join(_state["tmp"], "damaged.tgz")
        with open(bad, "wb") as f:
            f.write(data)
        rc, err = self.convert(bad, d)
        self.assertEqual(rc, 1)
        self.assertIn("expected c08a7e07", err)
        self.assert_untouched(d)

    def test_missing_file(self):
        d = self.fresh_dir("missing")
        rc, err = self.convert(os.path.join(_state["tmp"], "nowhere.tgz"), d)
        self.assertEqual(rc, 1)
        self.assertIn("cannot read", err)
        self.assert_untouched(d)

    def test_missing_member(self):
        # A tarball without the packed assets (checksum check off, as only a
        # tarball of the pinned checksum passes it).
        thin = os.path.join(_state["tmp"], "thin.tgz")
        with tarfile.open(SETTINGS["package"], "r:gz") as src, tarfile.open(thin, "w:gz") as dst:
            for info in src.getmembers():
                if info.name != package.DATA_MEMBER:
                    dst.addfile(info, src.extractfile(info))
        with self.assertRaisesRegex(ConversionError, "no member package/face_mesh_solution_packed_assets.data"):
            convert_models.build_outputs(thin, _state["tmp"], expected_sha256=None)

    def test_unwritable_output(self):
        d = self.fresh_dir("readonly")
        blocker = os.path.join(d, convert_models.TRIANGLE_FILE)
        os.makedirs(blocker)                    # a folder where a file must go: the rename fails
        rc, err = self.convert(SETTINGS["package"], d)
        self.assertEqual(rc, 1)
        self.assertIn("cannot write", err)
        os.rmdir(blocker)
        self.assert_untouched(d)

    def test_truncated_and_corrupted_models_raise_conversion_errors(self):
        from model_converter import models
        rng = np.random.default_rng(3)
        for asset, build, flips in ((package.DETECTOR_ASSET, models.build_detector, 300),
                                    (package.LANDMARKER_ASSET, models.build_landmarker, 30)):
            data = _state["pkg"].asset(asset)
            cuts = sorted(set([0, 4, 8, 16, 64, 1000] + [int(v) for v in rng.integers(8, len(data), 30)]))
            for cut in cuts:
                with self.assertRaises(ConversionError, msg="%s cut at %d" % (asset, cut)):
                    tflite.read_model(data[:cut])
            # Flipped bytes where the flatbuffer keeps its tables (the root at the
            # start; operators and tensors in the last tenth, after the weights).
            # Either the model still converts or a ConversionError says why;
            # nothing else may escape.
            n = len(data)
            where = np.concatenate([rng.integers(0, 512, flips // 5),
                                    rng.integers(int(n * 0.9), n, flips - flips // 5)])
            for pos in where:
                bad = bytearray(data)
                bad[int(pos)] ^= 0xA5
                try:
                    build(tflite.read_model(bytes(bad)))
                except ConversionError:
                    pass

    def test_damaged_geometry_metadata(self):
        data = _state["pkg"].asset(package.GEOMETRY_ASSET)
        for cut in (0, 10, len(data) // 2, len(data) - 1):
            with self.assertRaises(ConversionError, msg="cut at %d" % cut):
                mesh_tables.parse_geometry_metadata(data[:cut])


def _parse_args():
    import argparse
    ap = argparse.ArgumentParser(add_help=False)
    ap.add_argument("--package")
    ap.add_argument("--ort-lib", dest="ort_lib")
    ap.add_argument("--out")
    args, rest = ap.parse_known_args()
    for key in ("package", "ort_lib", "out"):
        if getattr(args, key):
            SETTINGS[key] = os.path.abspath(getattr(args, key))
    return [sys.argv[0]] + rest


if __name__ == "__main__":
    unittest.main(argv=_parse_args())
