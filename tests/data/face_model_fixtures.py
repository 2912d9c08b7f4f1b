#!/usr/bin/python3
"""Makes the tiny ONNX models with which the detector and landmarker tests reach their
error paths through the real runtime (outputs too few, too small or not float, input
shapes the landmarker cannot feed, a run that fails, a model without input).

Run with Debian's python3-onnx: /usr/bin/python3 tests/data/face_model_fixtures.py
The models are written beside this script; each is a few hundred bytes.
"""
import os

import onnx
from onnx import TensorProto, helper

HERE = os.path.dirname(os.path.abspath(__file__))


def ints(name, values):
    return helper.make_node("Constant", [], [name], value=helper.make_tensor(
        name + "_v", TensorProto.INT64, [len(values)], values))


def flat_slice(src, n, out):
    """Nodes that flatten `src` to [1, K] and keep its first n values as `out` [1, n]."""
    return [
        helper.make_node("Flatten", [src], [out + "_flat"], axis=1),
        ints(out + "_s", [0]), ints(out + "_e", [n]), ints(out + "_a", [1]),
        helper.make_node("Slice", [out + "_flat", out + "_s", out + "_e", out + "_a"], [out]),
    ]


def save(name, nodes, inputs, outputs):
    graph = helper.make_graph(nodes, name, inputs, outputs)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 16)], producer_name="tessavant-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    with open(os.path.join(HERE, name + ".onnx"), "wb") as f:
        f.write(model.SerializeToString())


def tensor(name, shape, elem=TensorProto.FLOAT):
    return helper.make_tensor_value_info(name, elem, shape)


det_in = tensor("input", [1, 3, 128, 128])
# One output only.
save("detector_oneoutput", flat_slice("input", 896, "scores"), [det_in], [tensor("scores", [1, 896])])
# Two outputs, each one value short of the contract.
save("detector_short",
     flat_slice("input", 896 * 16 - 1, "regressors") + flat_slice("input", 895, "classificators"),
     [det_in], [tensor("regressors", [1, 896 * 16 - 1]), tensor("classificators", [1, 895])])
# Outputs of the right size but integer.
save("detector_intout",
     flat_slice("input", 896 * 16, "r") + flat_slice("input", 896, "c") +
     [helper.make_node("Cast", ["r"], ["regressors"], to=TensorProto.INT32),
      helper.make_node("Cast", ["c"], ["classificators"], to=TensorProto.INT32)],
     [det_in], [tensor("regressors", [1, 896 * 16], TensorProto.INT32),
                tensor("classificators", [1, 896], TensorProto.INT32)])

lm_nchw = tensor("input_1", ["N", 3, 256, 256])
# Interleaved input; the landmarks are the first 478 x 3 input values (normalised colours).
save("landmarker_nhwc", flat_slice("input_1", 1434, "landmarks"),
     [tensor("input_1", ["N", 256, 256, 3])], [tensor("landmarks", ["N", "M"])])
# 999 floats: 333 points.
save("landmarker_short", flat_slice("input_1", 999, "landmarks"), [lm_nchw], [tensor("landmarks", ["N", 999])])
# Only an integer output.
save("landmarker_intout",
     flat_slice("input_1", 1434, "f") + [helper.make_node("Cast", ["f"], ["landmarks"], to=TensorProto.INT32)],
     [lm_nchw], [tensor("landmarks", ["N", 1434], TensorProto.INT32)])
# A run that always fails: 196,608 values cannot be reshaped into rows of 7.
save("landmarker_failingrun",
     [ints("shape", [-1, 7]), helper.make_node("Reshape", ["input_1", "shape"], ["landmarks"])],
     [lm_nchw], [tensor("landmarks", [None, 7])])
# Input shapes the landmarker cannot feed.
save("landmarker_192", flat_slice("input_1", 1434, "landmarks"),
     [tensor("input_1", [1, 3, 192, 192])], [tensor("landmarks", [1, 1434])])
save("landmarker_rank3", flat_slice("input_1", 1434, "landmarks"),
     [tensor("input_1", [3, 256, 256])], [tensor("landmarks", ["N", "M"])])
# No input at all.
save("landmarker_noinput",
     [helper.make_node("Constant", [], ["landmarks"], value=helper.make_tensor(
         "v", TensorProto.FLOAT, [1, 3], [1.0, 2.0, 3.0]))],
     [], [tensor("landmarks", [1, 3])])
