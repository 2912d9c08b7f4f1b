#!/usr/bin/python3
"""Runs ONNX models with ONNX Runtime's C library through ctypes (no Python
module needed): a developer tool for checking the converted models.

  /usr/bin/python3 tools/ort_run.py MODEL.onnx [--lib PATH] [--batch N]
      prints the model's inputs and outputs; with --batch runs it once on a
      zero input of that batch size and prints the output shapes and ranges.

As a module:
  rt = OrtRuntime("/path/libonnxruntime.so.1")
  with rt.session("model.onnx") as s:
      outputs = s.run({"input": array})   # list of numpy arrays, output order

Only float32 tensors are supported. Function-table slots and enum values are
those of the C API (every slot used dates from API version 1).
"""

import argparse
import ctypes as C
import os
import sys

import numpy as np

# The runtime's own telemetry stays off, as in the program (core/process_environment.h): the
# runtime reads this when its first environment is made; without it, that environment writes a
# device identifier and an event database under ~/.cache/Microsoft and starts a thread that
# uploads them. Set on import, before the library is loaded and before any thread of this
# process could read the environment, whatever value the caller's environment had.
os.environ["ORT_DISABLE_TELEMETRY"] = "1"

API_VERSION = 16  # any version the library accepts gives the same table; 1.30 accepts 1..30

# OrtApi slots.
GET_ERROR_CODE = 1
GET_ERROR_MESSAGE = 2
CREATE_ENV = 3
CREATE_SESSION = 7
RUN = 9
CREATE_SESSION_OPTIONS = 10
SET_GRAPH_OPTIMIZATION_LEVEL = 23
SET_INTRA_OP_NUM_THREADS = 24
SESSION_GET_INPUT_COUNT = 30
SESSION_GET_OUTPUT_COUNT = 31
SESSION_GET_INPUT_TYPE_INFO = 33
SESSION_GET_OUTPUT_TYPE_INFO = 34
SESSION_GET_INPUT_NAME = 36
SESSION_GET_OUTPUT_NAME = 37
CREATE_TENSOR_WITH_DATA = 49
GET_TENSOR_MUTABLE_DATA = 51
CAST_TYPE_INFO_TO_TENSOR_INFO = 55
GET_TENSOR_ELEMENT_TYPE = 60
GET_DIMENSIONS_COUNT = 61
GET_DIMENSIONS = 62
GET_TENSOR_TYPE_AND_SHAPE = 65
CREATE_CPU_MEMORY_INFO = 69
ALLOCATOR_FREE = 76
GET_ALLOCATOR_WITH_DEFAULT_OPTIONS = 78
RELEASE_ENV = 92
RELEASE_STATUS = 93
RELEASE_MEMORY_INFO = 94
RELEASE_SESSION = 95
RELEASE_VALUE = 96
RELEASE_TYPE_INFO = 98
RELEASE_TENSOR_TYPE_AND_SHAPE_INFO = 99
RELEASE_SESSION_OPTIONS = 100

LOGGING_WARNING = 2
GRAPH_OPT_ENABLE_ALL = 99
ALLOCATOR_ARENA = 1
MEM_TYPE_DEFAULT = 0
ELEMENT_FLOAT = 1

P = C.c_void_p
PP = C.POINTER(C.c_void_p)

# Signatures: slot -> (restype, argtypes).
_SIGS = {
    GET_ERROR_CODE: (C.c_int, [P]),
    GET_ERROR_MESSAGE: (C.c_char_p, [P]),
    CREATE_ENV: (P, [C.c_int, C.c_char_p, PP]),
    CREATE_SESSION: (P, [P, C.c_char_p, P, PP]),
    RUN: (P, [P, P, C.POINTER(C.c_char_p), PP, C.c_size_t, C.POINTER(C.c_char_p), C.c_size_t, PP]),
    CREATE_SESSION_OPTIONS: (P, [PP]),
    SET_GRAPH_OPTIMIZATION_LEVEL: (P, [P, C.c_int]),
    SET_INTRA_OP_NUM_THREADS: (P, [P, C.c_int]),
    SESSION_GET_INPUT_COUNT: (P, [P, C.POINTER(C.c_size_t)]),
    SESSION_GET_OUTPUT_COUNT: (P, [P, C.POINTER(C.c_size_t)]),
    SESSION_GET_INPUT_TYPE_INFO: (P, [P, C.c_size_t, PP]),
    SESSION_GET_OUTPUT_TYPE_INFO: (P, [P, C.c_size_t, PP]),
    SESSION_GET_INPUT_NAME: (P, [P, C.c_size_t, P, PP]),
    SESSION_GET_OUTPUT_NAME: (P, [P, C.c_size_t, P, PP]),
    CREATE_TENSOR_WITH_DATA: (P, [P, P, C.c_size_t, C.POINTER(C.c_int64), C.c_size_t, C.c_int, PP]),
    GET_TENSOR_MUTABLE_DATA: (P, [P, PP]),
    CAST_TYPE_INFO_TO_TENSOR_INFO: (P, [P, PP]),
    GET_TENSOR_ELEMENT_TYPE: (P, [P, C.POINTER(C.c_int)]),
    GET_DIMENSIONS_COUNT: (P, [P, C.POINTER(C.c_size_t)]),
    GET_DIMENSIONS: (P, [P, C.POINTER(C.c_int64), C.c_size_t]),
    GET_TENSOR_TYPE_AND_SHAPE: (P, [P, PP]),
    CREATE_CPU_MEMORY_INFO: (P, [C.c_int, C.c_int, PP]),
    ALLOCATOR_FREE: (P, [P, P]),
    GET_ALLOCATOR_WITH_DEFAULT_OPTIONS: (P, [PP]),
    RELEASE_ENV: (None, [P]),
    RELEASE_STATUS: (None, [P]),
    RELEASE_MEMORY_INFO: (None, [P]),
    RELEASE_SESSION: (None, [P]),
    RELEASE_VALUE: (None, [P]),
    RELEASE_TYPE_INFO: (None, [P]),
    RELEASE_TENSOR_TYPE_AND_SHAPE_INFO: (None, [P]),
    RELEASE_SESSION_OPTIONS: (None, [P]),
}


class OrtError(RuntimeError):
    def __init__(self, code, message):
        super().__init__("ONNX Runtime error %d: %s" % (code, message))
        self.code = code


def default_library():
    """The runtime library of the source tree's set-up (.deps/onnxruntime/lib)."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    return os.path.join(root, ".deps", "onnxruntime", "lib", "libonnxruntime.so.1")


class OrtRuntime:
    """The loaded library, its function table and one environment."""

    def __init__(self, lib_path=None):
        lib_path = lib_path or default_library()
        self.lib = C.CDLL(os.path.abspath(lib_path))
        get_base = self.lib.OrtGetApiBase
        get_base.restype = C.POINTER(C.c_void_p * 2)
        base = get_base().contents
        get_api = C.CFUNCTYPE(P, C.c_uint32)(base[0])
        get_version = C.CFUNCTYPE(C.c_char_p)(base[1])
        self.version = get_version().decode()
        api = get_api(API_VERSION)
        if not api:
            raise OrtError(-1, "the library does not offer API version %d" % API_VERSION)
        table = C.cast(api, C.POINTER(C.c_void_p * 128)).contents
        self._fn = {}
        for slot, (res, args) in _SIGS.items():
            self._fn[slot] = C.CFUNCTYPE(res, *args)(table[slot])
        self.env = P()
        self.check(self._fn[CREATE_ENV](LOGGING_WARNING, b"ort_run", C.byref(self.env)))
        alloc = P()
        self.check(self._fn[GET_ALLOCATOR_WITH_DEFAULT_OPTIONS](C.byref(alloc)))
        self.allocator = alloc
        self.mem = P()
        self.check(self._fn[CREATE_CPU_MEMORY_INFO](ALLOCATOR_ARENA, MEM_TYPE_DEFAULT, C.byref(self.mem)))

    def call(self, slot, *args):
        return self._fn[slot](*args)

    def check(self, status):
        """Raises OrtError for a non-NULL status (and releases it)."""
        if status:
            code = self._fn[GET_ERROR_CODE](status)
            msg = self._fn[GET_ERROR_MESSAGE](status)
            msg = msg.decode("utf-8", "replace") if msg else ""
            self._fn[RELEASE_STATUS](status)
            raise OrtError(code, msg)

    def session(self, model_path, threads=1, optimization=GRAPH_OPT_ENABLE_ALL):
        return Session(self, model_path, threads, optimization)

    def close(self):
        if self.mem:
            self._fn[RELEASE_MEMORY_INFO](self.mem)
            self.mem = P()
        if self.env:
            self._fn[RELEASE_ENV](self.env)
            self.env = P()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass


class Session:
    """One model session; `inputs` and `outputs` are lists of (name, shape)
    with -1 for a dynamic dimension."""

    def __init__(self, rt, model_path, threads, optimization):
        self.rt = rt
        self.handle = P()
        opts = P()
        rt.check(rt.call(CREATE_SESSION_OPTIONS, C.byref(opts)))
        try:
            rt.check(rt.call(SET_INTRA_OP_NUM_THREADS, opts, int(threads)))
            rt.check(rt.call(SET_GRAPH_OPTIMIZATION_LEVEL, opts, int(optimization)))
            rt.check(rt.call(CREATE_SESSION, rt.env, os.fsencode(model_path), opts, C.byref(self.handle)))
        finally:
            rt.call(RELEASE_SESSION_OPTIONS, opts)
        self.inputs = self._describe(SESSION_GET_INPUT_COUNT, SESSION_GET_INPUT_NAME, SESSION_GET_INPUT_TYPE_INFO)
        self.outputs = self._describe(SESSION_GET_OUTPUT_COUNT, SESSION_GET_OUTPUT_NAME, SESSION_GET_OUTPUT_TYPE_INFO)

    def _describe(self, count_slot, name_slot, info_slot):
        rt = self.rt
        n = C.c_size_t()
        rt.check(rt.call(count_slot, self.handle, C.byref(n)))
        out = []
        for i in range(n.value):
            raw = P()
            rt.check(rt.call(name_slot, self.handle, i, rt.allocator, C.byref(raw)))
            name = C.cast(raw, C.c_char_p).value.decode()
            rt.check(rt.call(ALLOCATOR_FREE, rt.allocator, raw))
            info = P()
            rt.check(rt.call(info_slot, self.handle, i, C.byref(info)))
            try:
                tinfo = P()
                rt.check(rt.call(CAST_TYPE_INFO_TO_TENSOR_INFO, info, C.byref(tinfo)))
                out.append((name, self._dims(tinfo)))
            finally:
                rt.call(RELEASE_TYPE_INFO, info)
        return out

    def _dims(self, tinfo):
        rt = self.rt
        n = C.c_size_t()
        rt.check(rt.call(GET_DIMENSIONS_COUNT, tinfo, C.byref(n)))
        dims = (C.c_int64 * max(n.value, 1))()
        rt.check(rt.call(GET_DIMENSIONS, tinfo, dims, n.value))
        return [int(dims[k]) for k in range(n.value)]

    def run(self, feeds):
        """feeds: {input name: float32 array}. Returns the outputs, in output
        order, as float32 numpy arrays (copies)."""
        rt = self.rt
        names = [n for n, _ in self.inputs]
        missing = [n for n in names if n not in feeds]
        if missing:
            raise ValueError("missing inputs: %s" % ", ".join(missing))
        arrays, values = [], []
        try:
            for n in names:
                a = np.ascontiguousarray(feeds[n], dtype=np.float32)
                arrays.append(a)
                shape = (C.c_int64 * a.ndim)(*a.shape)
                v = P()
                rt.check(rt.call(CREATE_TENSOR_WITH_DATA, rt.mem, a.ctypes.data_as(P), a.nbytes,
                                 shape, a.ndim, ELEMENT_FLOAT, C.byref(v)))
                values.append(v)
            in_names = (C.c_char_p * len(names))(*[n.encode() for n in names])
            out_list = [n for n, _ in self.outputs]
            out_names = (C.c_char_p * len(out_list))(*[n.encode() for n in out_list])
            in_vals = (P * len(values))(*values)
            out_vals = (P * len(out_list))()
            rt.check(rt.call(RUN, self.handle, None, in_names, in_vals, len(values),
                             out_names, len(out_list), out_vals))
            results = []
            try:
                for k in range(len(out_list)):
                    results.append(self._to_numpy(out_vals[k]))
            finally:
                for k in range(len(out_list)):
                    if out_vals[k]:
                        rt.call(RELEASE_VALUE, out_vals[k])
            return results
        finally:
            for v in values:
                rt.call(RELEASE_VALUE, v)

    def _to_numpy(self, value):
        rt = self.rt
        info = P()
        rt.check(rt.call(GET_TENSOR_TYPE_AND_SHAPE, value, C.byref(info)))
        try:
            elem = C.c_int()
            rt.check(rt.call(GET_TENSOR_ELEMENT_TYPE, info, C.byref(elem)))
            if elem.value != ELEMENT_FLOAT:
                raise OrtError(-1, "output of element type %d is not float" % elem.value)
            shape = self._dims(info)
        finally:
            rt.call(RELEASE_TENSOR_TYPE_AND_SHAPE_INFO, info)
        data = P()
        rt.check(rt.call(GET_TENSOR_MUTABLE_DATA, value, C.byref(data)))
        count = int(np.prod(shape)) if shape else 1
        if count == 0:
            return np.zeros(shape, dtype=np.float32)
        buf = (C.c_float * count).from_address(data.value)
        return np.array(np.frombuffer(buf, dtype=np.float32).reshape(shape), copy=True)

    def close(self):
        if self.handle:
            self.rt.call(RELEASE_SESSION, self.handle)
            self.handle = P()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass


def main(argv=None):
    ap = argparse.ArgumentParser(description="Show or run an ONNX model with ONNX Runtime's C library.")
    ap.add_argument("model")
    ap.add_argument("--lib", default=None, help="libonnxruntime.so.1 (default: .deps/onnxruntime/lib)")
    ap.add_argument("--batch", type=int, default=0, help="run once on zeros with this batch size")
    args = ap.parse_args(argv)
    try:
        rt = OrtRuntime(args.lib)
        with rt.session(args.model) as s:
            print("ONNX Runtime %s" % rt.version)
            for kind, items in (("input", s.inputs), ("output", s.outputs)):
                for name, shape in items:
                    print("%s %s %s" % (kind, name, shape))
            if args.batch > 0:
                feeds = {n: np.zeros([args.batch if d < 0 else d for d in shape], np.float32)
                         for n, shape in s.inputs}
                for (name, _), out in zip(s.outputs, s.run(feeds)):
                    print("result %s %s min %.6g max %.6g" % (name, list(out.shape), out.min(), out.max()))
    except (OSError, OrtError, ValueError) as exc:
        print("ort_run: %s" % exc, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
