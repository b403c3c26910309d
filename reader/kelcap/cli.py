"""kelcap COMMAND: report, export, view and validate a capture folder."""
import argparse
import os
import sys

from .capture import FILES, Capture, CaptureError

FORMATS = ("speedscope", "trace", "folded", "pprof")


def frame_range(text):
    first, sep, last = text.partition("-")
    try:
        lo = int(first) if first else None
        hi = int(last) if sep and last else (lo if not sep else None)
    except ValueError:
        raise argparse.ArgumentTypeError("frames are A-B, A- or -B")
    return lo, hi


def file_option(text):
    role, sep, path = text.partition("=")
    if not sep or role not in FILES:
        raise argparse.ArgumentTypeError("--file takes ROLE=PATH with ROLE one of " + ", ".join(FILES))
    return role, path


def parser():
    p = argparse.ArgumentParser(prog="kelcap", description="Reads the files kel writes.")
    sub = p.add_subparsers(dest="command", required=True)

    def common(cmd, help_text):
        c = sub.add_parser(cmd, help=help_text)
        c.add_argument("capture", help="the folder the game pointed kel's channels at")
        c.add_argument("--key", default=None, help="output key the game passed to MarkStartTime")
        c.add_argument("--file", action="append", type=file_option, default=[], metavar="ROLE=PATH",
                       help="read this file for a role instead of the folder's (repeatable)")
        return c

    c = common("report", "print the text report")
    c.add_argument("--top", type=int, default=12, help="rows per table")
    c.add_argument("--frames", type=frame_range, default=None, metavar="A-B")
    c.add_argument("--require", action="append", default=[], help="CPU tree node name that must occur")
    c = common("export", "write the capture in a viewer's format")
    c.add_argument("--format", choices=FORMATS, required=True)
    c.add_argument("-o", "--output", required=True)
    c.add_argument("--frames", type=frame_range, default=None, metavar="A-B")
    c = common("view", "write the overview page, the flame-graph viewer and the exports into a folder")
    c.add_argument("-o", "--output", required=True)
    c.add_argument("--frames", type=frame_range, default=None, metavar="A-B")
    c.add_argument("--serve", type=int, default=None, metavar="PORT", help="serve the folder on 127.0.0.1")
    common("validate", "check that every file parses")
    return p


def open_capture(args):
    files = {}
    for role, path in args.file:
        files.setdefault(role, []).append(path)
    return Capture(args.capture, args.key, files, strict=args.command != "validate")


def run(args):
    capture = open_capture(args)
    if args.command == "report":
        from .report import report
        lines, missing = report(capture, args.top, args.frames, args.require)
        print("\n".join(lines))
        if missing:
            print("\nkelcap: the CPU tree has no node named: " + ", ".join(missing))
            return 1
        return 0
    if args.command == "validate":
        from .validate import validate
        problems = validate(capture)
        for path, where, what in problems:
            print("%s: %s: %s" % (path, where, what))
        if problems:
            return 1
        print("kelcap: every file parses (%s)" % ", ".join(sorted(os.path.basename(p) for ps in capture.paths.values()
                                                                   for p in ps)))
        return 0
    if args.command == "export":
        from .exports import export
        export(capture, args.format, args.output, args.frames)
        return 0
    from .view import view
    return view(capture, args.output, args.frames, args.serve)


def main(argv=None):
    args = parser().parse_args(argv)
    try:
        return run(args)
    except CaptureError as error:
        print("kelcap: %s" % error, file=sys.stderr)
        return 2
    except OSError as error:
        print("kelcap: %s: %s" % (error.filename or "", error.strerror), file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        return 130
