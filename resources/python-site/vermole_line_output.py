"""Line-buffered standard output for scripts the editor runs.

The editor runs scripts with PYTHONUNBUFFERED, so output shows as it is printed; unbuffered,
every print() is several write calls (a number, a space, the text, the line break), which
made a long run of output cost twice the CPU. When VERMOLE_LINE_OUTPUT=1, standard output is
made line-buffered instead: each line (or carriage return) is still written at once, input()
flushes its prompt before it reads, and a print() without a line break waits for the next
one, a flush or the end, as in a terminal. Standard error is left as it is.
"""

import io
import os
import sys


def _line_buffered(stream):
    raw = getattr(stream, "buffer", None)
    # Only an unbuffered text layer straight on the file gains from a buffer.
    if not isinstance(raw, io.FileIO) or not getattr(stream, "write_through", False):
        return stream
    encoding, errors = stream.encoding, stream.errors
    stream.flush()
    # Detached, the old layer lets go of the file without closing it when it is collected.
    return io.TextIOWrapper(
        io.BufferedWriter(stream.detach()),
        encoding=encoding,
        errors=errors,
        line_buffering=True,
    )


if os.environ.get("VERMOLE_LINE_OUTPUT") == "1" and sys.stdout is not None:
    _stream = _line_buffered(sys.stdout)
    if _stream is not sys.stdout:
        sys.stdout = sys.__stdout__ = _stream
