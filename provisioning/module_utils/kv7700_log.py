# The log line cormadil.exe appends for each run of a command, read back on
# the provisioning PC: one run is one line of key=value fields.
#
# A line that begins with "time=" follows the logfmt convention: a quoted
# value holds \" \\ \n \r \t and \u00XX escapes. A card may still hold lines of
# an older Cormadil, which began with the date and time as two bare words and
# doubled a quote inside a quoted value, its backslashes taken literally (a
# Windows path): those are read by their own rule, since "C:\new.bak" would
# otherwise lose a backslash and gain a line feed.

from __future__ import annotations

_ESCAPES = {'"': '"', '\\': '\\', 'n': '\n', 'r': '\r', 't': '\t'}
_HEX = set('0123456789abcdefABCDEF')


def parse_line(line: str) -> dict:
    """The fields of one log line; a bare word (the older lines' date and
    time) is a key whose value is None."""
    logfmt = line.startswith('time=')
    fields = {}
    i, n = 0, len(line)
    while i < n:
        while i < n and line[i] in ' \t':
            i += 1
        start = i
        while i < n and line[i] not in ' \t=':
            i += 1
        key = line[start:i]
        value = None
        if i < n and line[i] == '=':
            i += 1
            if i < n and line[i] == '"':
                value, i = _quoted(line, i + 1, logfmt)
            else:
                start = i
                while i < n and line[i] not in ' \t':
                    i += 1
                value = line[start:i]
        if key:
            fields[key] = value
        elif i < n and line[i] not in ' \t':
            i += 1  # a stray character where a key should begin
    return fields


def _quoted(line: str, i: int, logfmt: bool):
    """The value of a quoted field from just after its opening quote, and
    where reading goes on. A line cut short ends the value."""
    out = []
    n = len(line)
    while i < n:
        c = line[i]
        if c == '\\' and logfmt and i + 1 < n:
            e = line[i + 1]
            if e in _ESCAPES:
                out.append(_ESCAPES[e])
                i += 2
                continue
            digits = line[i + 2:i + 6]
            if e == 'u' and len(digits) == 4 and all(h in _HEX for h in digits):
                out.append(chr(int(digits, 16)))
                i += 6
                continue
            out.append(c)  # an unknown escape keeps its backslash
            i += 1
            continue
        if c == '"':
            if not logfmt and i + 1 < n and line[i + 1] == '"':
                out.append('"')
                i += 2
                continue
            return ''.join(out), i + 1
        out.append(c)
        i += 1
    return ''.join(out), i


def run_line(log: bytes, offset: int, verb: str, file: str):
    """The fields of this run's own line: of the lines appended after
    `offset` (the log's size before the run), the last whose verb and file
    are this run's. None when the run logged nothing. A log shorter than
    `offset` was replaced meanwhile, and is read whole."""
    if len(log) >= offset:
        log = log[offset:]
    wanted = file.replace('/', '\\').lower()
    found = None
    # Lines end at line feeds only: a logfmt line escapes every control
    # character, and splitlines() would also cut at form feeds and the like.
    # A line still being written (no line feed yet) is not read.
    for raw in log.split(b'\n')[:-1]:
        # A logfmt line is UTF-8 (a file name's 8-bit characters included);
        # an older line holds the program's 8-bit text as it was.
        raw = raw.rstrip(b'\r')
        line = raw.decode('utf-8', 'replace') if raw.startswith(b'time=') else raw.decode('latin-1')
        fields = parse_line(line)
        if fields.get('verb') != verb:
            continue
        logged = (fields.get('file') or '').replace('/', '\\').lower()
        if logged == wanted or logged.endswith(':' + wanted):
            found = fields
    return found
