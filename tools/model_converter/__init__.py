"""Converts MediaPipe's published face models and mesh tables into the files
Tessavant reads at run time (ONNX models, UV and triangle tables, the
canonical face source)."""


class ConversionError(Exception):
    """A failure the user can cause (wrong package, damaged member, a model
    the converter does not understand). The message is meant for stderr."""
