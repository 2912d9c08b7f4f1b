"""Translation of a TFLite graph into ONNX nodes.

Layout: every 4-D TFLite tensor (NHWC) becomes an NCHW value in ONNX; all
other tensors keep their shape, with the leading 1 of TFLite read as the
dynamic batch N. Float16 weights behind DEQUANTIZE are folded into float32
initialisers.
"""

import numpy as np

from . import ConversionError
from . import custom_ops
from . import tflite

NHWC_TO_NCHW = [0, 3, 1, 2]
NCHW_TO_NHWC = [0, 2, 3, 1]
_AXIS_NHWC_TO_NCHW = {0: 0, 1: 2, 2: 3, 3: 1}


def same_pads(size, kernel, stride):
    """TensorFlow SAME padding along one axis: (before, after); the odd
    pixel goes at the end."""
    out = -(-size // stride)
    total = max((out - 1) * stride + kernel - size, 0)
    return total // 2, total - total // 2


class GraphConverter:
    """Converts the operators of one TFLite Graph into a GraphBuilder.

    `values` maps a TFLite tensor index to its ONNX value name; constant
    tensors live in `consts` as float32/int arrays until an op needs them.
    """

    def __init__(self, graph, builder):
        self.tfl = graph
        self.g = builder
        self.values = {}
        self.consts = {}
        for t in graph.tensors:
            if t.data is not None:
                self.consts[t.index] = t.data

    def shape(self, idx):
        return self.tfl.tensors[idx].shape

    def value(self, idx):
        if idx in self.values:
            return self.values[idx]
        if idx in self.consts:
            arr = self.consts[idx]
            if arr.dtype == np.float16:
                arr = arr.astype(np.float32)
            if arr.ndim == 4:
                arr = arr.transpose(NHWC_TO_NCHW)
            name = self.g.const(np.ascontiguousarray(arr), name=self.tfl.tensors[idx].name)
            self.values[idx] = name
            return name
        raise ConversionError("tensor %d (%s) is used before it is computed"
                              % (idx, self.tfl.tensors[idx].name))

    def const_data(self, idx, what):
        if idx not in self.consts:
            raise ConversionError("%s: tensor %s must be a constant" % (what, self.tfl.tensors[idx].name))
        return self.consts[idx]

    def set(self, idx, name):
        self.values[idx] = name

    def run(self, stop_at=None):
        """Converts operators in order; `stop_at` (a set of tensor indices)
        ends the walk once all of them exist."""
        for op in self.tfl.operators:
            if stop_at is not None and all(i in self.values for i in stop_at):
                break
            self.convert(op)

    # -- operators -----------------------------------------------------------------------

    def convert(self, op):
        kind = op.kind
        handler = getattr(self, "_op_" + kind, None)
        if handler is None:
            raise ConversionError("operator %d: %s is not supported" % (op.index, kind))
        if op.options.get("activation", 0) != 0:
            raise ConversionError("operator %d: fused activations are not supported" % op.index)
        try:
            handler(op)
        except (KeyError, IndexError, ValueError, TypeError) as exc:
            # Options of the wrong kind, missing inputs, shapes that do not fit.
            raise ConversionError("operator %d (%s) is malformed: %s: %s"
                                  % (op.index, kind, type(exc).__name__, exc))

    def _op_DEQUANTIZE(self, op):
        src = self.const_data(op.inputs[0], "DEQUANTIZE")
        self.consts[op.outputs[0]] = src.astype(np.float32)

    def _conv_pads(self, op, kh, kw):
        _, h, w, _ = self.shape(op.inputs[0])
        sh, sw = op.options["stride_h"], op.options["stride_w"]
        if op.options["padding"] == tflite.PADDING_SAME:
            top, bottom = same_pads(h, kh, sh)
            left, right = same_pads(w, kw, sw)
        else:
            top = bottom = left = right = 0
        return [top, left, bottom, right], [sh, sw]

    def _check_dilation(self, op):
        if op.options.get("dilation_w", 1) != 1 or op.options.get("dilation_h", 1) != 1:
            raise ConversionError("operator %d: dilated convolutions are not supported" % op.index)

    def _conv(self, op, w, onnx_weights, bias_what, **attributes):
        """One ONNX Conv for a TFLite convolution: input 0, the weights (w in TFLite layout,
        onnx_weights the same in ONNX layout), the optional bias (input 2)."""
        pads, strides = self._conv_pads(op, w.shape[1], w.shape[2])
        inputs = [self.value(op.inputs[0]),
                  self.g.const(np.ascontiguousarray(onnx_weights),
                               name=self.tfl.tensors[op.inputs[1]].name)]
        if len(op.inputs) > 2 and op.inputs[2] >= 0:
            inputs.append(self.g.const(self.const_data(op.inputs[2], bias_what).astype(np.float32),
                                       name=self.tfl.tensors[op.inputs[2]].name))
        self.set(op.outputs[0], self.g.op("Conv", inputs, kernel_shape=list(w.shape[1:3]),
                                          pads=pads, strides=strides, **attributes))

    def _op_CONV_2D(self, op):
        self._check_dilation(op)
        w = self.const_data(op.inputs[1], "CONV_2D").astype(np.float32)      # OHWI
        self._conv(op, w, w.transpose(0, 3, 1, 2), "CONV_2D")

    def _op_DEPTHWISE_CONV_2D(self, op):
        self._check_dilation(op)
        w = self.const_data(op.inputs[1], "DEPTHWISE_CONV_2D").astype(np.float32)  # [1,kh,kw,C]
        channels = self.shape(op.inputs[0])[3]
        if op.options.get("depth_multiplier", 1) != 1 or w.shape[3] != channels:
            raise ConversionError("operator %d: depth multipliers other than 1 are not supported"
                                  % op.index)
        self._conv(op, w, w.transpose(3, 0, 1, 2), "DEPTHWISE", group=channels)

    def _op_MAX_POOL_2D(self, op):
        o = op.options
        pads, strides = self._conv_pads(op, o["filter_h"], o["filter_w"])
        self.set(op.outputs[0], self.g.op("MaxPool", [self.value(op.inputs[0])],
                                          kernel_shape=[o["filter_h"], o["filter_w"]],
                                          pads=pads, strides=strides))

    def _op_RELU(self, op):
        self.set(op.outputs[0], self.g.op("Relu", [self.value(op.inputs[0])]))

    def _op_PRELU(self, op):
        slope = self.const_data(op.inputs[1], "PRELU").astype(np.float32)
        if len(self.shape(op.inputs[0])) != 4:
            raise ConversionError("operator %d: PRELU on non-image tensors is not supported" % op.index)
        slope = slope.reshape(-1)
        if slope.size not in (1, self.shape(op.inputs[0])[3]):
            raise ConversionError("operator %d: PRELU slope of unexpected shape" % op.index)
        slope = slope.reshape(-1, 1, 1)                                     # [C,1,1]
        self.set(op.outputs[0], self.g.op("PRelu", [self.value(op.inputs[0]),
                                                    self.g.const(slope, name=self.tfl.tensors[op.inputs[1]].name)]))

    def _binary(self, op, onnx_op):
        a, b = op.inputs[:2]
        out_rank = len(self.shape(op.outputs[0]))
        names = []
        for idx in (a, b):
            if idx in self.consts and idx not in self.values and out_rank == 4:
                arr = self.consts[idx].astype(np.float32)
                if arr.ndim == 4:
                    arr = arr.transpose(NHWC_TO_NCHW)
                elif arr.ndim == 1 and arr.size > 1:
                    arr = arr.reshape(-1, 1, 1)                             # per channel
                elif arr.ndim not in (0, 1):
                    raise ConversionError("operator %d: constant of rank %d against an image"
                                          % (op.index, arr.ndim))
                names.append(self.g.const(np.ascontiguousarray(arr)))
            else:
                if len(self.shape(idx)) != out_rank and len(self.shape(idx)) == 4:
                    raise ConversionError("operator %d: mixed-rank broadcast is not supported" % op.index)
                names.append(self.value(idx))
        self.set(op.outputs[0], self.g.op(onnx_op, names))

    def _op_ADD(self, op):
        self._binary(op, "Add")

    def _op_MUL(self, op):
        self._binary(op, "Mul")

    def _op_PAD(self, op):
        pads = self.const_data(op.inputs[1], "PAD").astype(np.int64).reshape(-1, 2)
        rank = len(self.shape(op.inputs[0]))
        if pads.shape[0] != rank:
            raise ConversionError("operator %d: PAD with %d pairs for rank %d" % (op.index, pads.shape[0], rank))
        if rank == 4:
            pads = pads[NHWC_TO_NCHW]
        if pads[0].any():
            raise ConversionError("operator %d: padding the batch is not supported" % op.index)
        onnx_pads = np.concatenate([pads[:, 0], pads[:, 1]]).astype(np.int64)
        self.set(op.outputs[0], self.g.op("Pad", [self.value(op.inputs[0]), self.g.const(onnx_pads)],
                                          mode="constant"))

    def _op_CONCATENATION(self, op):
        rank = len(self.shape(op.outputs[0]))
        axis = op.options["axis"]
        if axis < 0:
            axis += rank
        if rank == 4:
            axis = _AXIS_NHWC_TO_NCHW[axis]
        if axis == 0:
            raise ConversionError("operator %d: concatenation along the batch" % op.index)
        self.set(op.outputs[0], self.g.op("Concat", [self.value(i) for i in op.inputs], axis=axis))

    def _op_RESHAPE(self, op):
        src_shape = self.shape(op.inputs[0])
        new_shape = op.options.get("new_shape")
        if new_shape is None and len(op.inputs) > 1:
            new_shape = [int(v) for v in self.const_data(op.inputs[1], "RESHAPE").reshape(-1)]
        if not new_shape:
            new_shape = list(self.shape(op.outputs[0]))
        if new_shape[0] != 1 or src_shape[0] != 1:
            raise ConversionError("operator %d: RESHAPE must keep a batch of 1" % op.index)
        x = self.value(op.inputs[0])
        if len(src_shape) == 4 and (src_shape[1] != 1 or src_shape[2] != 1):
            x = self.g.op("Transpose", [x], perm=NCHW_TO_NHWC)
        target = [0] + [int(v) for v in new_shape[1:]]
        out_shape = self.shape(op.outputs[0])
        if len(out_shape) == 4 and (out_shape[1] != 1 or out_shape[2] != 1):
            y = self.g.op("Reshape", [x, self.g.const(np.array(target, dtype=np.int64))])
            y = self.g.op("Transpose", [y], perm=NHWC_TO_NCHW)
        elif len(out_shape) == 4:
            # [N,1,1,C] in NHWC is [N,C,1,1] in NCHW: same memory order.
            target = [0, int(out_shape[3]), 1, 1]
            y = self.g.op("Reshape", [x, self.g.const(np.array(target, dtype=np.int64))])
        else:
            y = self.g.op("Reshape", [x, self.g.const(np.array(target, dtype=np.int64))])
        self.set(op.outputs[0], y)

    def _op_STRIDED_SLICE(self, op):
        shape = self.shape(op.inputs[0])
        begin = self.const_data(op.inputs[1], "STRIDED_SLICE").reshape(-1)
        end = self.const_data(op.inputs[2], "STRIDED_SLICE").reshape(-1)
        strides = self.const_data(op.inputs[3], "STRIDED_SLICE").reshape(-1)
        o = op.options
        identity = (not any(o.get(k, 0) for k in ("ellipsis_mask", "new_axis_mask", "shrink_axis_mask"))
                    and all(s == 1 for s in strides)
                    and all(b == 0 or (o["begin_mask"] >> k) & 1 for k, b in enumerate(begin))
                    and all(e == n or (o["end_mask"] >> k) & 1 for k, (e, n) in enumerate(zip(end, shape))))
        if not identity:
            raise ConversionError("operator %d: only whole-tensor STRIDED_SLICE is supported" % op.index)
        self.set(op.outputs[0], self.g.op("Identity", [self.value(op.inputs[0])]))

    # -- MediaPipe custom operators --------------------------------------------------------

    def _op_Landmarks2TransformMatrix(self, op):
        shape = self.shape(op.inputs[0])
        if len(shape) != 3 or shape[2] < 2:
            raise ConversionError("Landmarks2TransformMatrix: landmarks of shape %s" % (shape,))
        self.set(op.outputs[0], custom_ops.landmarks_to_transform_matrix(
            self.g, self.value(op.inputs[0]), op.custom_options, shape[1]))

    def _op_TransformTensorBilinear(self, op):
        _, h, w, _ = self.shape(op.inputs[0])
        _, oh, ow, _ = self.shape(op.outputs[0])
        opts = op.custom_options
        if int(opts.get("output_height", oh)) != oh or int(opts.get("output_width", ow)) != ow:
            raise ConversionError("TransformTensorBilinear: output size does not match its options")
        self.set(op.outputs[0], custom_ops.transform_tensor_bilinear(
            self.g, self.value(op.inputs[0]), self.value(op.inputs[1]), h, w, oh, ow))

    def _op_TransformLandmarks(self, op):
        shape = self.shape(op.inputs[0])
        if len(shape) != 3:
            raise ConversionError("TransformLandmarks: landmarks of shape %s" % (shape,))
        self.set(op.outputs[0], custom_ops.transform_landmarks(
            self.g, self.value(op.inputs[0]), self.value(op.inputs[1]), shape[2]))
