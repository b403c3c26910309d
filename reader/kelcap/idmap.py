"""Id-to-name files: "id,name" text lines, or string records (int32 id, uint16 length, bytes
XOR-ed with the output key) after the two header bytes 0x42 0x01."""
import re
import struct

BINARY_HEADER = b"B\x01"
_TEXT_LINE = re.compile(rb"(-?\d+),([^\r\n]*)\r?\n")
# Names that every map of a kind opens with: they tell a right key from a wrong one.
KNOWN = {0: ("[Root]", "Root", "Root,Root,,,,,,,,,"), 100001: ("x",), 1100: ("Memory",)}


class UndecodedMap(Exception):
    """The file's records do not decode: no key given, or the wrong one."""


class IdMap:
    """id (unsigned 32-bit) -> name, with the form the file had and what was wrong in it."""

    def __init__(self):
        self.names = {}
        self.forms = []      # per file: "text", "binary", "binary without header", ...
        self.problems = []   # (file, where, what)
        self.scrambled = False

    def get(self, ident, default=None):
        return self.names.get(ident, default)

    def __contains__(self, ident):
        return ident in self.names

    def __len__(self):
        return len(self.names)

    def add_file(self, path, key=None):
        """Reads one map file and merges it (several files of one process add up)."""
        with open(path, "rb") as f:
            data = f.read()
        names, form, problems = parse(data, key)
        self.forms.append(form)
        self.problems.extend((path, where, what) for where, what in problems)
        self.names.update(names)
        return form


def _xor(raw, stream):
    n = len(raw)
    if not n:
        return raw
    return (int.from_bytes(raw, "little") ^ int.from_bytes(stream[:n], "little")).to_bytes(n, "little")


def _plausible(records):
    """Whether decoded records read as names: known openings match, and no control bytes."""
    checked = bad = 0
    for ident, raw in records:
        if ident in KNOWN:
            checked += 1
            try:
                if raw.decode("utf-8") not in KNOWN[ident]:
                    bad += 1
            except UnicodeDecodeError:
                bad += 1
    if checked:
        return bad == 0
    text = b"".join(raw for _, raw in records)
    if not text:
        return True
    controls = sum(1 for b in text if b < 0x20 or b == 0x7F)
    try:
        text.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return controls * 50 < len(text)


def _split_records(data, pos, problems, records):
    while pos < len(data):
        if pos + 6 > len(data):
            problems.append(("byte %d" % pos, "torn record: %d bytes left of a 6-byte record head" % (len(data) - pos)))
            break
        ident, length = struct.unpack_from("<iH", data, pos)
        if pos + 6 + length > len(data):
            problems.append(("byte %d" % pos, "torn record: id %d wants %d bytes, %d left"
                             % (ident, length, len(data) - pos - 6)))
            break
        records.append((ident & 0xFFFFFFFF, data[pos + 6:pos + 6 + length]))
        pos += 6 + length


def parse(data, key=None):
    """(names, form, problems) of one map file. A file opened before the key was set has no
    header but may hold text lines followed by records; both are read in order."""
    problems, names = [], {}
    if data.startswith(BINARY_HEADER):
        pos, form, texts = 2, "binary", []
    else:
        pos, texts = 0, []
        while pos < len(data):
            m = _TEXT_LINE.match(data, pos)
            if not m:
                break
            texts.append((int(m.group(1)) & 0xFFFFFFFF, m.group(2)))
            pos = m.end()
        form = "text"
        if pos < len(data) and data[pos:].find(b"\n") < 0 and re.fullmatch(rb"-?\d+,[^\r\n]*\r?", data[pos:]):
            problems.append(("line %d" % (len(texts) + 1), "torn last line (no line end)"))
            pos = len(data)
        elif pos < len(data):
            form = "binary without header" if not texts else "text, then records"
    for ident, raw in texts:
        names[ident] = raw.decode("utf-8", "replace")
    records = []
    if pos < len(data):
        _split_records(data, pos, problems, records)
    if records:
        stream = b""
        if key:
            kb = key.encode("utf-8")
            longest = max(len(raw) for _, raw in records)
            stream = (kb * (longest // len(kb) + 1))[:longest]
        decoded = [(i, _xor(raw, stream)) for i, raw in records] if key else records
        if not _plausible(decoded):
            if not key:
                raise UndecodedMap("the name map is keyed: pass --key")
            raise UndecodedMap("the name map does not decode with this key: wrong --key")
        for ident, raw in decoded:
            names[ident] = raw.decode("utf-8", "replace")
        if key:
            form += ", decoded with the key"
    return names, form, problems
