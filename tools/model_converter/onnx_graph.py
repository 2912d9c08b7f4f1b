"""A small builder for ONNX graphs with deterministic names.

Every node and every intermediate value gets a name from a counter, so
building the same graph twice gives byte-identical models.
"""

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

from . import ConversionError

IR_VERSION = 8
OPSET = 16


class GraphBuilder:
    def __init__(self, name):
        self.name = name
        self.nodes = []
        self.initializers = []
        self.inputs = []
        self.outputs = []
        self._used = set()
        self._count = 0
        self._const_cache = {}

    def unique(self, base):
        """Returns `base` or `base_<k>`, never a name given out before."""
        base = base or "v"
        name = base
        k = 1
        while name in self._used:
            name = "%s_%d" % (base, k)
            k += 1
        self._used.add(name)
        return name

    def const(self, array, name=None, dtype=None):
        """Adds an initialiser and returns its name. Small anonymous constants
        with equal contents share one initialiser."""
        arr = np.asarray(array, dtype=dtype) if dtype is not None else np.asarray(array)
        if arr.dtype == np.float64:
            arr = arr.astype(np.float32)
        key = None
        if name is None and arr.size <= 64:
            key = (arr.dtype.str, arr.shape, arr.tobytes())
            if key in self._const_cache:
                return self._const_cache[key]
        cname = self.unique(name or "const")
        self.initializers.append(numpy_helper.from_array(np.array(arr, order="C", copy=True), cname))
        if key is not None:
            self._const_cache[key] = cname
        return cname

    def op(self, op_type, inputs, n_out=1, name=None, out_names=None, **attrs):
        """Adds a node; returns its output name (or a list for n_out > 1)."""
        self._count += 1
        node_name = self.unique("%s_%d" % (name or op_type, self._count))
        if out_names is None:
            out_names = [self.unique("%s_out%d" % (node_name, k) if n_out > 1 else node_name)
                         for k in range(n_out)]
        else:
            out_names = [self.unique(n) for n in out_names]
        self.nodes.append(helper.make_node(op_type, list(inputs), out_names, name=node_name, **attrs))
        return out_names[0] if n_out == 1 else out_names

    def add_input(self, name, shape, elem=TensorProto.FLOAT):
        self._used.add(name)
        self.inputs.append(helper.make_tensor_value_info(name, elem, shape))
        return name

    def add_output(self, value, name, shape, elem=TensorProto.FLOAT):
        """Publishes `value` as graph output `name` (through an Identity)."""
        self.op("Identity", [value], out_names=[name])
        self.outputs.append(helper.make_tensor_value_info(name, elem, shape))

    def model(self, producer, doc):
        graph = helper.make_graph(self.nodes, self.name, self.inputs, self.outputs,
                                  initializer=self.initializers)
        model = helper.make_model(graph, producer_name=producer, doc_string=doc,
                                  opset_imports=[helper.make_opsetid("", OPSET)])
        model.ir_version = IR_VERSION
        try:
            onnx.checker.check_model(model, full_check=True)
        except (onnx.checker.ValidationError, onnx.shape_inference.InferenceError) as exc:
            raise ConversionError("the converted %s graph is inconsistent: %s"
                                  % (self.name, str(exc).splitlines()[0]))
        return model
