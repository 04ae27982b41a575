"""The slot modules' responder on a real serial line (a pseudo-terminal): it
answers for the slot the line is routed to, and ends once the line's far
end is gone, however that end reads."""

import os
import select
import subprocess
import sys
import tempfile
import termios
import time
import tty
import unittest

RESPONDER = sys.argv.pop(1) if len(sys.argv) > 1 else None

# One serially addressed module, in the slot the line is routed to.
HARDWARE = "\n".join(["slot %d = %s" % (n, "6600 52R81" if n == 2 else "empty") for n in range(1, 8)] + [
    "serial number = 4B 37 37 30 00 01 23 45",
    "os version = Windows CE 6.0 R3 KV7700 2.04.11",
    "sdk version = TalPlatformSDK 3.20",
    "flash = 2x28F128J3",
    "ram page size = 4096",
    "ram pages = 16384",
    "ram storage pages = 4096",
    "ram refused storage pages = 6000-6500",
]) + "\n"

# How long the responder may take to see its line gone; the wait is on the
# machine (a loaded one schedules a process late), not on the responder.
END_SECONDS = 10


class ResponderTest(unittest.TestCase):
    def start(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        os.makedirs(os.path.join(folder.name, "run"))
        with open(os.path.join(folder.name, "hardware.txt"), "w") as f:
            f.write(HARDWARE)
        with open(os.path.join(folder.name, "run", "backplane-slot"), "w") as f:
            f.write("2\n")
        far, near = os.openpty()
        tty.setraw(far, termios.TCSANOW)
        responder = subprocess.Popen([RESPONDER, folder.name, os.ttyname(near)], stderr=subprocess.PIPE)
        self.addCleanup(lambda: (responder.poll() is None and responder.kill(), responder.wait(),
                                 responder.stderr.close()))
        # (Kept open until the responder has opened the line: a line with no
        # end open at all reads as an error at the far end.)
        self.addCleanup(os.close, near)
        return far, responder

    def test_answers_the_routed_slot_then_ends_with_its_line(self):
        for how in ("far end closed", "far end closed with a question pending"):
            with self.subTest(how=how):
                far, responder = self.start()
                os.write(far, b"$01M\r")
                answer = b""
                deadline = time.monotonic() + END_SECONDS
                while not answer.endswith(b"\r") and time.monotonic() < deadline:
                    if select.select([far], [], [], 0.1)[0]:
                        answer += os.read(far, 64)
                self.assertIn(b"52R81", answer)
                if how.endswith("pending"):
                    os.write(far, b"$01")
                # A hung-up line reads as ready and empty for ever: a
                # responder that took it for a quiet one spun on it (at a
                # real-time priority) until it was killed.
                os.close(far)
                try:
                    code = responder.wait(timeout=END_SECONDS)
                except subprocess.TimeoutExpired:
                    self.fail("the responder runs on with its line gone")
                self.assertEqual(code, 0, responder.stderr.read())


if __name__ == "__main__":
    if not RESPONDER:
        sys.exit("usage: module_responder_test.py <kv7700-modules>")
    unittest.main()
