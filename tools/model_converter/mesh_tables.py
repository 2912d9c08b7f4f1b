"""Mesh tables of the canonical face: UVs and triangles from the geometry
pipeline metadata, and the 854-triangle list from FACEMESH_TESSELATION."""

import json
from decimal import Decimal
import re
import struct

import numpy as np

from . import ConversionError

VERTICES = 468
METADATA_TRIANGLES = 898
TESSELATION_TRIANGLES = 854


class CanonicalMesh:
    """positions [468,3] float32 (canonical units), uvs [468,2] float32 with
    v = 0 at the top as published, triangles [898,3] int (0-based)."""

    def __init__(self, positions, uvs, triangles):
        self.positions = positions
        self.uvs = uvs
        self.triangles = triangles


# -- protobuf wire format (only what the metadata uses) -------------------------------------

def _varint(buf, pos):
    result = shift = 0
    while True:
        if pos >= len(buf) or shift > 63:
            raise ConversionError("geometry metadata is damaged (bad varint)")
        b = buf[pos]
        pos += 1
        result |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return result, pos


def _fields(buf):
    """Yields (field number, wire type, value) where value is an int for
    varint/fixed fields and bytes for length-delimited ones."""
    pos = 0
    while pos < len(buf):
        key, pos = _varint(buf, pos)
        num, wt = key >> 3, key & 7
        if wt == 0:
            val, pos = _varint(buf, pos)
        elif wt == 1:
            if pos + 8 > len(buf):
                raise ConversionError("geometry metadata is damaged (truncated)")
            val, pos = buf[pos:pos + 8], pos + 8
        elif wt == 2:
            n, pos = _varint(buf, pos)
            if pos + n > len(buf):
                raise ConversionError("geometry metadata is damaged (truncated)")
            val, pos = buf[pos:pos + n], pos + n
        elif wt == 5:
            if pos + 4 > len(buf):
                raise ConversionError("geometry metadata is damaged (truncated)")
            val, pos = buf[pos:pos + 4], pos + 4
        else:
            raise ConversionError("geometry metadata is damaged (wire type %d)" % wt)
        yield num, wt, val


def parse_geometry_metadata(data):
    """geometry_pipeline_metadata_landmarks.binarypb -> CanonicalMesh.
    Field 1 is the canonical mesh; in it field 3 is the vertex buffer
    (x y z u v per vertex) and field 4 the index buffer."""
    mesh = None
    for num, wt, val in _fields(bytes(data)):
        if num == 1 and wt == 2:
            mesh = val
    if mesh is None:
        raise ConversionError("geometry metadata has no canonical mesh")
    floats, indices = [], []
    for num, wt, val in _fields(mesh):
        if num == 3:
            if wt == 2:
                if len(val) % 4:
                    raise ConversionError("geometry metadata: vertex buffer of odd size")
                floats.extend(struct.unpack("<%df" % (len(val) // 4), val))
            elif wt == 5:
                floats.append(struct.unpack("<f", val)[0])
        elif num == 4:
            if wt == 2:
                pos = 0
                while pos < len(val):
                    v, pos = _varint(val, pos)
                    indices.append(v)
            elif wt == 0:
                indices.append(val)
    if len(floats) != VERTICES * 5:
        raise ConversionError("geometry metadata: %d vertex values, expected %d"
                              % (len(floats), VERTICES * 5))
    if len(indices) != METADATA_TRIANGLES * 3 or max(indices) >= VERTICES:
        raise ConversionError("geometry metadata: index buffer of %d entries does not hold "
                              "%d triangles over %d vertices" % (len(indices), METADATA_TRIANGLES, VERTICES))
    vb = np.array(floats, dtype=np.float32).reshape(VERTICES, 5)
    tris = np.array(indices, dtype=np.int64).reshape(-1, 3)
    return CanonicalMesh(vb[:, :3].copy(), vb[:, 3:5].copy(), tris)


# -- FACEMESH_TESSELATION -----------------------------------------------------------------

def tesselation_edges(script):
    """Edge pairs of FACEMESH_TESSELATION from face_mesh.js."""
    m = re.search(r'"FACEMESH_TESSELATION"\s*,\s*(\[\s*\[[0-9,\[\]\s]*\]\s*\])', script)
    if not m:
        raise ConversionError("face_mesh.js has no FACEMESH_TESSELATION table")
    try:
        pairs = json.loads(m.group(1))
    except ValueError as exc:
        raise ConversionError("FACEMESH_TESSELATION is damaged (%s)" % exc)
    edges = set()
    for p in pairs:
        if len(p) != 2 or not all(isinstance(v, int) and 0 <= v < VERTICES for v in p) or p[0] == p[1]:
            raise ConversionError("FACEMESH_TESSELATION has a bad edge %r" % (p,))
        edges.add((min(p), max(p)))
    return sorted(edges)


def triangle_cliques(edges):
    """All 3-cliques of an undirected edge set, corners ascending, sorted."""
    adj = {}
    for a, b in edges:
        adj.setdefault(a, set()).add(b)
        adj.setdefault(b, set()).add(a)
    out = []
    for a, b in edges:                      # a < b
        for c in adj[a] & adj[b]:
            if c > b:
                out.append((a, b, c))
    return sorted(out)


# -- table texts ---------------------------------------------------------------------------

def shortest_float32_text(value):
    """Shortest decimal text that reads back as the same float32 (no
    exponent). The published tables have six decimals; this returns them as
    written."""
    text = np.format_float_positional(np.float32(value), unique=True, trim="-")
    return "0" if text in ("-0", "0") else text


def uv_table_text(uvs):
    """468 lines "u v", v flipped so v = 0 is the bottom row of a texture.
    The flip 1 - v is done in decimal on the published text, so the numbers
    stay exact and short; the text is locale-free."""
    lines = []
    for u, v in uvs:
        flipped = Decimal(1) - Decimal(shortest_float32_text(v))
        lines.append("%s %s" % (shortest_float32_text(u), format(flipped.normalize(), "f")))
    return "\n".join(lines) + "\n"


def triangle_table_text(triangles):
    return "".join("%d %d %d\n" % tuple(int(i) for i in t) for t in triangles)
