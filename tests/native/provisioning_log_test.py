# The provisioning PC's reading of cormadil.exe's log (the playbooks'
# kv7700_log): the fields of a line as written, and which line is a run's own.
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'provisioning', 'collections'))
from ansible_collections.kv7700.controller.plugins.module_utils.kv7700_log import parse_line, run_line  # noqa: E402

NOW = r'time=2026-12-13T15:20:01 serial=4B37373000012345 verb=restore '
OLD = r'2026-12-13 15:20:01 serial=4B37373000012345 verb=restore '


class ParseLine(unittest.TestCase):
    def test_fields(self):
        cases = [
            # A Windows path keeps its backslashes; a value with blanks is quoted.
            (NOW + r'file="C:\\CompactFlash\\line3.bak" code=2 result="changed: restarting"',
             {'file': 'C:\\CompactFlash\\line3.bak', 'code': '2', 'result': 'changed: restarting'}),
            # Every escape, and a file name that imitates a field.
            (NOW + r'file="a\"b\\c\nd\re\tf\u0001 code=0" code=3 result="refused: \"x\""',
             {'file': 'a"b\\c\nd\re\tf\x01 code=0', 'code': '3', 'result': 'refused: "x"'}),
            # An unknown escape keeps its backslash; an unquoted value ends at a blank.
            (NOW + r'file="\q" size=- checksum=1A2B3C4D',
             {'file': '\\q', 'size': '-', 'checksum': '1A2B3C4D'}),
            # A line cut short ends its value.
            (NOW + r'code=4 result="flash failure: er', {'code': '4', 'result': 'flash failure: er'}),
            # An older line: literal backslashes, a doubled quote, the date as bare words.
            (OLD + r'file="C:\CompactFlash\new""x.bak" code=0 result="unchanged: nothing needed changing"',
             {'2026-12-13': None, 'file': 'C:\\CompactFlash\\new"x.bak', 'code': '0',
              'result': 'unchanged: nothing needed changing'}),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                fields = parse_line(line)
                for key, value in expected.items():
                    self.assertEqual(fields.get(key, 'absent'), value, key)


class RunLine(unittest.TestCase):
    RUN = '3f9c1e0a7b2d4c55'

    def line(self, code, run=RUN, file='\\\\CompactFlash\\\\a.bak'):
        return ('time=2026-12-13T15:20:01 serial=4B37373000012345 run=%s verb=restore file="%s" code=%d result="r"\n'
                % (run, file, code)).encode()

    def test_the_runs_own_line(self):
        earlier = self.line(0, run='earlier')
        cases = [
            ('after the offset', earlier + self.line(2), len(earlier), '2'),
            ('nothing logged', earlier, len(earlier), None),
            # Another run of the same verb and file is not this one, whatever
            # the order: this run was busy.
            ('another run around it', earlier + self.line(2, run='other') + self.line(5) + self.line(0, run='later'),
             len(earlier), '5'),
            # A line without an identifier (an older program's) is no run's.
            ('no identifier', earlier + self.line(2).replace(b'run=%s ' % self.RUN.encode(), b''), len(earlier), None),
            # A line still being written is not read until it is whole.
            ('being written', earlier + self.line(2)[:-1], len(earlier), None),
            # A file name's 8-bit characters, written as UTF-8.
            ('8-bit name', earlier + self.line(2, file='\\\\CompactFlash\\\\Linie-\u00fc.bak'), len(earlier), '2'),
            # A log replaced since (shorter than before) is read whole.
            ('log replaced', self.line(2), len(earlier) * 3, '2'),
            # Another run's file name that spells this run's field is a value.
            ('planted field', earlier + self.line(0, run='other', file='x run=%s code=2' % self.RUN), len(earlier), None),
            # What a Telnet session showed: the line after a prompt, CR LF.
            ('after a prompt', b'\\> ' + self.line(2).replace(b'\n', b'\r\n') + b'\\> ', 0, '2'),
        ]
        for name, log, offset, code in cases:
            with self.subTest(name):
                fields = run_line(log, offset, self.RUN)
                self.assertEqual(None if fields is None else fields['code'], code)


if __name__ == '__main__':
    unittest.main()
