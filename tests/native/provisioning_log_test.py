# The provisioning PC's reading of cormadil.exe's log (the playbooks'
# kv7700_log): the fields of a line as written, and which line is a run's own.
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'provisioning', 'module_utils'))
from kv7700_log import parse_line, run_line  # noqa: E402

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
    FILE = '\\CompactFlash\\a.bak'

    def line(self, code, file='\\\\CompactFlash\\\\a.bak', verb='restore'):
        return ('time=2026-12-13T15:20:01 serial=4B37373000012345 verb=%s file="%s" code=%d result="r"\n'
                % (verb, file, code)).encode()

    def test_the_runs_own_line(self):
        earlier = self.line(0)
        cases = [
            # The earlier run's line of the same file is not this run's.
            ('after the offset', earlier + self.line(2), len(earlier), '2'),
            ('nothing logged', earlier, len(earlier), None),
            # Lines of other commands that ran meanwhile are passed over.
            ('others around it', earlier + self.line(3, verb='compare') + self.line(2)
             + self.line(0, file='\\\\CompactFlash\\\\b.bak'), len(earlier), '2'),
            # The file as the program names it, with its drive.
            ('with the drive', earlier + self.line(2, file='C:\\\\CompactFlash\\\\A.BAK'), len(earlier), '2'),
            # A line still being written is not read until it is whole.
            ('being written', earlier + self.line(2)[:-1], len(earlier), None),
            # A file name's 8-bit characters, written as UTF-8.
            ('8-bit name', earlier + self.line(2, file='\\\\CompactFlash\\\\Linie-\u00fc.bak'), len(earlier), '2',
             '\\CompactFlash\\Linie-\u00fc.bak'),
            # A log replaced since (shorter than before) is read whole.
            ('log replaced', self.line(2), len(earlier) * 3, '2'),
            # An escaped line feed in another run's file name is no line of its own.
            ('planted line', earlier + self.line(5, file='x\\nverb=restore file=\\"\\\\CompactFlash\\\\a.bak\\" code=0'),
             len(earlier), None),
        ]
        for name, log, offset, code, *file in cases:
            with self.subTest(name):
                fields = run_line(log, offset, 'restore', file[0] if file else self.FILE)
                self.assertEqual(None if fields is None else fields['code'], code)


if __name__ == '__main__':
    unittest.main()
