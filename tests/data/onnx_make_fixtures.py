#!/usr/bin/python3
"""Writes the tiny ONNX models the model-session tests run (needs Debian's python3-onnx).

    /usr/bin/python3 tests/data/onnx_make_fixtures.py [OUTDIR]   (default: this folder)

onnx_twooutputs.onnx  input "image" float [N,3,4,4] (N dynamic); outputs, in this order,
                      "scaled" = image * 2 + 1 [N,3,4,4] and
                      "negated_head" = -image[:, 0:2] [N,2,4,4].
onnx_noinput.onnx     no input; one output "constant" float [2] = (1, 2).
onnx_shapeout.onnx    input "image" float [N,3,4,4]; one output "shape" = Shape(image),
                      an int64 tensor [4] (a model output that is not float).
All values are exact in float, so the tests compare them with ==.
"""
import os
import sys

import onnx
from onnx import TensorProto, helper

OPSET = 13


def save(model, folder, name):
    onnx.checker.check_model(model)
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(model.SerializeToString())
    print(path, os.path.getsize(path), "bytes")


def image_input():
    return helper.make_tensor_value_info("image", TensorProto.FLOAT, ["N", 3, 4, 4])


def two_outputs():
    consts = [
        helper.make_tensor("two", TensorProto.FLOAT, [], [2.0]),
        helper.make_tensor("one", TensorProto.FLOAT, [], [1.0]),
        helper.make_tensor("starts", TensorProto.INT64, [1], [0]),
        helper.make_tensor("ends", TensorProto.INT64, [1], [2]),
        helper.make_tensor("axes", TensorProto.INT64, [1], [1]),
    ]
    nodes = [
        helper.make_node("Mul", ["image", "two"], ["doubled"]),
        helper.make_node("Add", ["doubled", "one"], ["scaled"]),
        helper.make_node("Slice", ["image", "starts", "ends", "axes"], ["head"]),
        helper.make_node("Neg", ["head"], ["negated_head"]),
    ]
    graph = helper.make_graph(
        nodes, "two_outputs", [image_input()],
        [helper.make_tensor_value_info("scaled", TensorProto.FLOAT, ["N", 3, 4, 4]),
         helper.make_tensor_value_info("negated_head", TensorProto.FLOAT, ["N", 2, 4, 4])],
        initializer=consts)
    return helper.make_model(graph, producer_name="tessavant-tests", opset_imports=[helper.make_opsetid("", OPSET)])


def no_input():
    node = helper.make_node("Constant", [], ["constant"],
                            value=helper.make_tensor("value", TensorProto.FLOAT, [2], [1.0, 2.0]))
    graph = helper.make_graph([node], "no_input", [],
                              [helper.make_tensor_value_info("constant", TensorProto.FLOAT, [2])])
    return helper.make_model(graph, producer_name="tessavant-tests", opset_imports=[helper.make_opsetid("", OPSET)])


def shape_out():
    graph = helper.make_graph([helper.make_node("Shape", ["image"], ["shape"])], "shape_out", [image_input()],
                              [helper.make_tensor_value_info("shape", TensorProto.INT64, [4])])
    return helper.make_model(graph, producer_name="tessavant-tests", opset_imports=[helper.make_opsetid("", OPSET)])


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    save(two_outputs(), folder, "onnx_twooutputs.onnx")
    save(no_input(), folder, "onnx_noinput.onnx")
    save(shape_out(), folder, "onnx_shapeout.onnx")


if __name__ == "__main__":
    main()
