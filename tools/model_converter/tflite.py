"""Minimal reader of TFLite flatbuffer models.

Reads only what the face models use: tensors with their shapes, types and
constant data, operators with their builtin options (Conv2D, DepthwiseConv2D,
Pool2D, Concatenation, Add, Mul, Reshape, StridedSlice) and custom options
(a flexbuffer map). Every offset is checked against the buffer, so a damaged
file raises ConversionError instead of reading garbage.

Field ids (vtable slots) follow TensorFlow Lite's schema.fbs.
"""

import struct
from dataclasses import dataclass, field

import numpy as np
from flatbuffers import flexbuffers

from . import ConversionError

# Builtin operator codes.
ADD = 0
CONCATENATION = 2
CONV_2D = 3
DEPTHWISE_CONV_2D = 4
DEQUANTIZE = 6
MAX_POOL_2D = 17
MUL = 18
RELU = 19
RESHAPE = 22
CUSTOM = 32
PAD = 34
STRIDED_SLICE = 45
PRELU = 54

BUILTIN_NAMES = {
    ADD: "ADD", CONCATENATION: "CONCATENATION", CONV_2D: "CONV_2D",
    DEPTHWISE_CONV_2D: "DEPTHWISE_CONV_2D", DEQUANTIZE: "DEQUANTIZE",
    MAX_POOL_2D: "MAX_POOL_2D", MUL: "MUL", RELU: "RELU", RESHAPE: "RESHAPE",
    CUSTOM: "CUSTOM", PAD: "PAD", STRIDED_SLICE: "STRIDED_SLICE", PRELU: "PRELU",
}

# Tensor element types.
_TENSOR_TYPES = {0: np.float32, 1: np.float16, 2: np.int32, 3: np.uint8,
                 4: np.int64, 6: np.bool_, 7: np.int16, 9: np.int8}

# Builtin options union tags.
OPT_CONV2D = 1
OPT_DEPTHWISE_CONV2D = 2
OPT_POOL2D = 5
OPT_CONCATENATION = 10
OPT_ADD = 11
OPT_RESHAPE = 17
OPT_MUL = 21
OPT_STRIDED_SLICE = 32

PADDING_SAME = 0
PADDING_VALID = 1


class _Table:
    """One flatbuffer table: a position and its vtable, with bounds checks."""

    def __init__(self, buf, pos):
        self.buf = buf
        self.pos = pos
        _check(buf, pos, 4)
        vt = pos - struct.unpack_from("<i", buf, pos)[0]
        _check(buf, vt, 4)
        self.vt = vt
        self.vt_len, _ = struct.unpack_from("<HH", buf, vt)
        _check(buf, vt, self.vt_len)

    def _field(self, fid):
        slot = 4 + 2 * fid
        if slot + 2 > self.vt_len:
            return 0
        return struct.unpack_from("<H", self.buf, self.vt + slot)[0]

    def has(self, fid):
        return self._field(fid) != 0

    def scalar(self, fid, fmt, default=0):
        off = self._field(fid)
        if off == 0:
            return default
        _check(self.buf, self.pos + off, struct.calcsize(fmt))
        return struct.unpack_from("<" + fmt, self.buf, self.pos + off)[0]

    def _indirect(self, fid):
        off = self._field(fid)
        if off == 0:
            return None
        p = self.pos + off
        _check(self.buf, p, 4)
        return p + struct.unpack_from("<I", self.buf, p)[0]

    def table(self, fid):
        p = self._indirect(fid)
        return None if p is None else _Table(self.buf, p)

    def _vector(self, fid):
        p = self._indirect(fid)
        if p is None:
            return None, 0
        _check(self.buf, p, 4)
        n = struct.unpack_from("<I", self.buf, p)[0]
        return p + 4, n

    def string(self, fid, default=""):
        start, n = self._vector(fid)
        if start is None:
            return default
        _check(self.buf, start, n)
        return bytes(self.buf[start:start + n]).decode("utf-8", "replace")

    def array(self, fid, dtype):
        start, n = self._vector(fid)
        if start is None:
            return None
        dt = np.dtype(dtype).newbyteorder("<")
        _check(self.buf, start, n * dt.itemsize)
        return np.frombuffer(self.buf, dtype=dt, count=n, offset=start)

    def bytes(self, fid):
        start, n = self._vector(fid)
        if start is None:
            return None
        _check(self.buf, start, n)
        return bytes(self.buf[start:start + n])

    def tables(self, fid):
        start, n = self._vector(fid)
        if start is None:
            return []
        _check(self.buf, start, 4 * n)
        out = []
        for i in range(n):
            p = start + 4 * i
            out.append(_Table(self.buf, p + struct.unpack_from("<I", self.buf, p)[0]))
        return out


def _check(buf, pos, size):
    if pos < 0 or size < 0 or pos + size > len(buf):
        raise ConversionError("TFLite model is damaged: offset %d (+%d) outside "
                              "the file of %d bytes" % (pos, size, len(buf)))


@dataclass
class Tensor:
    index: int
    name: str
    shape: tuple
    dtype: type
    data: object = None  # numpy array for constants, None for activations


@dataclass
class Operator:
    index: int
    code: int              # builtin code
    custom_code: str       # custom op name, "" for builtins
    version: int
    inputs: list
    outputs: list
    options: dict = field(default_factory=dict)
    custom_options: dict = field(default_factory=dict)

    @property
    def kind(self):
        return self.custom_code if self.code == CUSTOM else BUILTIN_NAMES.get(self.code, str(self.code))


@dataclass
class Graph:
    name: str
    tensors: list
    inputs: list
    outputs: list
    operators: list


def _read_options(op_table, code):
    """Decodes the builtin options the face models use into a dict."""
    tag = op_table.scalar(3, "B")
    t = op_table.table(4)
    if t is None:
        return {}
    if tag == OPT_CONV2D:
        return {"padding": t.scalar(0, "b"), "stride_w": t.scalar(1, "i"),
                "stride_h": t.scalar(2, "i"), "activation": t.scalar(3, "b"),
                "dilation_w": t.scalar(4, "i", 1), "dilation_h": t.scalar(5, "i", 1)}
    if tag == OPT_DEPTHWISE_CONV2D:
        return {"padding": t.scalar(0, "b"), "stride_w": t.scalar(1, "i"),
                "stride_h": t.scalar(2, "i"), "depth_multiplier": t.scalar(3, "i"),
                "activation": t.scalar(4, "b"),
                "dilation_w": t.scalar(5, "i", 1), "dilation_h": t.scalar(6, "i", 1)}
    if tag == OPT_POOL2D:
        return {"padding": t.scalar(0, "b"), "stride_w": t.scalar(1, "i"),
                "stride_h": t.scalar(2, "i"), "filter_w": t.scalar(3, "i"),
                "filter_h": t.scalar(4, "i"), "activation": t.scalar(5, "b")}
    if tag == OPT_CONCATENATION:
        return {"axis": t.scalar(0, "i"), "activation": t.scalar(1, "b")}
    if tag in (OPT_ADD, OPT_MUL):
        return {"activation": t.scalar(0, "b")}
    if tag == OPT_RESHAPE:
        shape = t.array(0, np.int32)
        return {"new_shape": None if shape is None else [int(v) for v in shape]}
    if tag == OPT_STRIDED_SLICE:
        return {"begin_mask": t.scalar(0, "i"), "end_mask": t.scalar(1, "i"),
                "ellipsis_mask": t.scalar(2, "i"), "new_axis_mask": t.scalar(3, "i"),
                "shrink_axis_mask": t.scalar(4, "i")}
    return {"_tag": tag}


def read_model(data):
    """Parses a TFLite model (bytes) and returns its first subgraph as a Graph.
    Constant tensors carry their data as numpy arrays (copied out of `data`)."""
    buf = memoryview(bytes(data))
    if len(buf) < 8 or bytes(buf[4:8]) != b"TFL3":
        raise ConversionError("not a TFLite model (missing the TFL3 identifier)")
    model = _Table(buf, struct.unpack_from("<I", buf, 0)[0])

    codes = []
    for oc in model.tables(1):
        deprecated = oc.scalar(0, "b")
        builtin = oc.scalar(3, "i")
        codes.append((max(deprecated, builtin), oc.string(1), oc.scalar(2, "i", 1)))

    buffers = [b.bytes(0) for b in model.tables(4)]
    subgraphs = model.tables(2)
    if not subgraphs:
        raise ConversionError("TFLite model has no subgraph")
    sg = subgraphs[0]

    tensors = []
    for i, t in enumerate(sg.tables(0)):
        shape = t.array(0, np.int32)
        shape = tuple(int(v) for v in shape) if shape is not None else ()
        ttype = t.scalar(1, "b")
        if ttype not in _TENSOR_TYPES:
            raise ConversionError("tensor %d has unsupported type %d" % (i, ttype))
        dtype = _TENSOR_TYPES[ttype]
        bidx = t.scalar(2, "I")
        arr = None
        if bidx >= len(buffers):
            raise ConversionError("tensor %d refers to missing buffer %d" % (i, bidx))
        raw = buffers[bidx]
        if raw:
            count = int(np.prod(shape)) if shape else 1
            need = count * np.dtype(dtype).itemsize
            if len(raw) != need:
                raise ConversionError("tensor %d: buffer holds %d bytes, shape needs %d"
                                      % (i, len(raw), need))
            arr = np.frombuffer(raw, dtype=np.dtype(dtype).newbyteorder("<")).astype(dtype).reshape(shape)
        tensors.append(Tensor(i, t.string(3), shape, dtype, arr))

    ops = []
    for i, o in enumerate(sg.tables(3)):
        ci = o.scalar(0, "I")
        if ci >= len(codes):
            raise ConversionError("operator %d refers to missing opcode %d" % (i, ci))
        code, custom, version = codes[ci]
        ins = [int(v) for v in (o.array(1, np.int32) if o.has(1) else [])]
        outs = [int(v) for v in (o.array(2, np.int32) if o.has(2) else [])]
        for v in ins + outs:
            if v >= len(tensors) or v < -1:
                raise ConversionError("operator %d refers to missing tensor %d" % (i, v))
        custom_opts = {}
        raw = o.bytes(5)
        if raw:
            try:
                custom_opts = flexbuffers.Loads(raw)
            except Exception as exc:  # the flexbuffer decoder raises assorted errors
                raise ConversionError("operator %d: damaged custom options (%s)" % (i, exc))
        ops.append(Operator(i, code, custom if code == CUSTOM else "", version, ins, outs,
                            _read_options(o, code), custom_opts))

    ins = [int(v) for v in (sg.array(1, np.int32) if sg.has(1) else [])]
    outs = [int(v) for v in (sg.array(2, np.int32) if sg.has(2) else [])]
    for v in ins + outs:
        if not 0 <= v < len(tensors):
            raise ConversionError("graph input or output refers to missing tensor %d" % v)
    return Graph(sg.string(4), tensors, ins, outs, ops)
