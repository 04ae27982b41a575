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


def run_line(data: bytes, offset: int, run: str):
    """The fields of the line whose `run` field is this run's identifier,
    among the whole lines of `data` past `offset` (the log's size before the
    run); None while there is none. A log shorter than `offset` was replaced
    meanwhile, and is read whole. `data` may also be what a Telnet session
    showed: there a line may follow a prompt, so it is read from its `time=`.

    Only the identifier ties a line to a run: another run of the same verb
    and file (a technician's, a second playbook's) writes a line that looks
    the same but for it, and lines of programs that take no identifier carry
    none."""
    if len(data) >= offset:
        data = data[offset:]
    tag = ('run=' + run).encode('ascii')
    # Lines end at line feeds only: a logfmt line escapes every control
    # character, and splitlines() would also cut at form feeds and the like.
    # A line still being written (no line feed yet) is not read.
    for raw in data.split(b'\n')[:-1]:
        start = raw.find(b'time=')
        if start < 0 or tag not in raw:
            continue
        # A logfmt line is UTF-8 (a file name's 8-bit characters included).
        fields = parse_line(raw[start:].rstrip(b'\r').decode('utf-8', 'replace'))
        if fields.get('run') == run:
            return fields
    return None


def run_switch_refused(data: bytes, offset: int):
    """The result of a line past `offset` in which a program that takes no
    run identifier refused the switch ("usage: "/run" is not understood."),
    so that a run on a controller with an older cormadil.exe fails at once
    rather than after its whole time-out; None when there is none."""
    if len(data) >= offset:
        data = data[offset:]
    for raw in data.split(b'\n')[:-1]:
        start = raw.find(b'time=')
        if start < 0 or b'/run' not in raw:
            continue
        fields = parse_line(raw[start:].rstrip(b'\r').decode('utf-8', 'replace'))
        result = fields.get('result') or ''
        if 'run' not in fields and fields.get('code') == '64' and '"/run"' in result:
            return result
    return None
