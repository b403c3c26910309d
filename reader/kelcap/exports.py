"""Writes a capture in a viewer's format: speedscope JSON, trace event JSON, folded stacks or
pprof."""


def export(capture, fmt, path, frames=None):
    if fmt == "speedscope":
        from .export_speedscope import write
    elif fmt == "trace":
        from .export_trace import write
    elif fmt == "folded":
        from .export_folded import write
    elif fmt == "pprof":
        from .export_pprof import write
    else:
        raise ValueError("unknown format " + fmt)
    return write(capture, path, frames)
