"""The controller's Telnet server: one command shell per session, as the
controller's own, on twisted.conch's Telnet protocol.

Each session owns one Wine cmd.exe for its whole
life: the current folder and variables persist, what is typed while a
command runs reaches that command, and the end of the session ends the shell
and everything it started (its process group)."""

import array
import fcntl
import logging
import os
import re
import signal
import subprocess
import termios

from twisted.conch import telnet
from twisted.internet import protocol, reactor
from twisted.internet.error import ProcessExitedAlready

LOGIN_PROMPT = b"login: "
PASSWORD_PROMPT = b"password: "
WELCOME = b"Welcome to the KV7700 Telnet service.\n"
MAX_LINE = 4096
MAX_TRIES = 3
# A wrong password costs this long, with the connection not read meanwhile.
FAILED_LOGIN_PAUSE = 1.0
# Lines typed ahead while a command runs wait their turn; past this many the
# client is not read until the command ends, so what it sends stays in the
# connection's own buffers rather than in the server's memory.
MAX_PENDING = 64
# How often a running command is looked at: whether it waits for input, and
# whether the programs it started have ended. Finding a session's programs
# reads every process's /proc entry (some milliseconds with a few hundred
# processes, as on a machine that runs a fleet), so a look first asks the
# programs it found last, and a command that runs long is looked at less and
# less often, up to the slowest pace. The shell's prompt coming back is
# looked at as it arrives.
POLL_SECONDS = 0.05
SLOWEST_POLL_SECONDS = 0.5
POLL_SLOWING = 1.25

BACKSPACE = b"\x08"
DELETE = b"\x7f"
CTRL_C = b"\x03"
ERASE = b"\b \b"

# Wine's cmd.exe reading a pipe takes its input in the OEM code page and
# writes in the ANSI one; under the C locale the shell runs in, those are 437
# and 1252, the controller's own. The session's text is UTF-8 both ways.
SHELL_INPUT = "cp437"
SHELL_OUTPUT = "cp1252"
SHELL_LOCALE = "C.UTF-8"

# The shell's prompt carries a mark the server finds in its output: it tells
# that the shell waits for the next line, and in which folder. A command is
# over once the mark came and no program of the session still runs (cmd.exe
# at its prompt does not wait for a windowed program such as cormadil.exe).
SET_PROMPT = b"prompt $E]kv7700;$P$E\\\r\n"
MARK = re.compile(rb"\x1b\]kv7700;([^\x1b\r\n]*)\x1b\\")
MARK_START = b"\x1b]"
# Commands that would take the mark away.
TAKES_THE_MARK = re.compile(r'(?i)(?:^|[&|(])\s*@?\s*(?:prompt(?:\s|$)|echo\s*off\s*(?:$|[&|)])|set\s+"?prompt=)')

# The shell's own commands of the controller's prefix and session, set up as
# the start script sets up a command of the controller (kv7700_command), in
# the session's confined view of the machine. A session whose Wine server
# runs unconfined (a machine without user namespaces) would reach the whole
# machine: it is refused.
RUNNER = r"""
exec 2>&1
source "$1/tools/wine-env" && source "$1/tools/kv7700" || exit 1
kv7700_attach "$2" "$3" "$4"
if ! kv7700_session_confined; then
  echo "This controller's sessions are refused: the machine that simulates it cannot confine them to the controller."
  exit 1
fi
export WINEPATH='C:\System_Disk' LC_ALL=$5
unset LANGUAGE
cd "$WINEPREFIX/drive_c" && _kv7700_confine_cmd wine "$WINEPREFIX/drive_c/windows/system32/cmd.exe" &&
  exec "${_kv7700_cmd[@]}"
"""

# The controller's program, the one a restart ends wherever it runs: the
# program that asks for the restart ends the others of that name first. (A
# Wine process's command line starts with its Windows file.)
CONTROLLER_PROGRAM = re.compile(rb"(?i)^(?:[^\0]*[\\/])?cormadil\.exe(?:\0|$)")

# The boot after a restart that a session's command asked for: the command
# that asked for it is gone with its session, as a command run by
# kv7700_command would boot the controller itself.
BOOTER = r"""
source "$1/tools/wine-env" && source "$1/tools/kv7700" || exit 1
kv7700_attach "$2" "$3" "$4"
_kv7700_boot_pending
"""


# Processes of the whole Wine session that the first program needing them
# starts, wherever it runs (the desktop window of a windowed program, Wine's
# services): not a command's, and not ended with a Telnet session.
SHARED = re.compile(rb"(?i)^c:\\windows\\system32\\(?:explorer\.exe[\0 ]/desktop|services\.exe|winedevice\.exe|"
                    rb"plugplay\.exe|svchost\.exe|rpcss\.exe|wineboot\.exe)")


def session_processes(group):
    """The live processes of a session's process group but Wine's shared
    ones."""
    return [int(entry) for entry in os.listdir("/proc") if entry.isdigit() and in_session(int(entry), group)]


def in_session(pid, group):
    """Whether the process lives, in the session's process group, and is not
    one of Wine's shared ones."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            stat = f.read()
    except OSError:
        return False
    fields = stat[stat.rindex(b")") + 2:].split()
    if int(fields[2]) != group or fields[0] == b"Z":
        return False
    command = command_line(pid)
    return command is not None and not SHARED.match(command)


def command_line(pid):
    """A process's command line, None once it is gone."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read()
    except OSError:
        return None


def kill_all(group):
    """Ends a session's processes, those they start meanwhile too."""
    for _ in range(3):
        pids = session_processes(group)
        if not pids:
            return
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


def reads_pipe(pid, inode):
    """Whether a thread of the process waits in read() on the pipe."""
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return False
    for tid in tasks:
        try:
            with open("/proc/%d/task/%s/syscall" % (pid, tid)) as f:
                call = f.read().split()
            # read(2) is 3 for the 32-bit Windows programs, 0 for 64-bit ones.
            if len(call) < 2 or call[0] not in ("0", "3"):
                continue
            if os.readlink("/proc/%d/fd/%d" % (pid, int(call[1], 16))) == "pipe:[%d]" % inode:
                return True
        except (OSError, ValueError):
            continue
    return False


def unread(fd):
    size = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, size)
    return size[0]


def prompt_for(folder):
    """The controller's prompt: its shell has one drive, and names no letter."""
    text = folder.decode(SHELL_OUTPUT, "replace")
    if len(text) >= 2 and text[1] == ":" and text[0] in "cC":
        text = text[2:]
    return (text + "> ").encode("utf-8")


class Shell(protocol.ProcessProtocol):
    """One session's cmd.exe: text to and from it, and its prompt's mark."""

    def __init__(self, session):
        self.session = session
        self.output = b""
        self.started = False
        self.ended = False

    def connectionMade(self):
        # The group's leader is bubblewrap, which joins the controller's
        # session, confines the shell and waits for it. None of them, nor
        # the shell, is a program the session's command runs: all that runs
        # at the first prompt is the shell's own.
        self.group = self.transport.pid
        self.own = {self.group}
        # The session's programs found last: while one of them runs, the
        # command has not ended, and no other process need be read.
        self.programs = []
        self.transport.write(SET_PROMPT)

    def outReceived(self, data):
        self.output += data
        folders = []
        while True:
            found = MARK.search(self.output)
            if not found:
                break
            before, self.output = self.output[: found.start()], self.output[found.end():]
            if self.started:
                self.show(before)
            else:
                self.own.update(session_processes(self.group))
            self.started = True
            folders.append(found.group(1))
        if not self.started:
            # Wine's banner, dropped; kept a while in case the shell fails.
            self.output = self.output[-MAX_LINE:]
            return
        # A mark may be cut between two reads: its start waits for the rest.
        start = self.output.rfind(MARK_START)
        keep = b""
        if start >= 0 and len(self.output) - start < 300:
            self.output, keep = self.output[:start], self.output[start:]
        self.show(self.output)
        self.output = keep
        # The shell's prompt comes before a windowed program's output (the
        # shell does not wait for it): what came after the mark is shown
        # first, or it would follow the prompt the client takes for the
        # command's end.
        for folder in folders:
            self.session.prompted(folder)

    def drain(self):
        """Reads what the shell's output holds now: once the session's
        programs have ended, the last they wrote must come before the
        prompt, and it may still wait in the pipe when their end is seen."""
        for fd in (1, 2):
            reader = self.transport.pipes.get(fd)
            while reader is not None and unread(reader.fileno()):
                reader.doRead()

    errReceived = outReceived

    def show(self, data):
        if data:
            self.session.show(data.decode(SHELL_OUTPUT, "replace").replace("\r\n", "\n").encode("utf-8"))

    def type(self, text):
        self.transport.write(text)

    def input_fd(self):
        return self.transport.pipes[0].fileno()

    def waits_for_input(self):
        """Whether a program of the session (or the shell's own question,
        `del`'s "Are you sure") reads what is typed now. Only then is a line
        typed during a command passed on: the shell, reading its pipe, would
        otherwise lose what it read past the line's end."""
        fd = self.input_fd()
        if unread(fd) or unread(self.transport.pipes[1].fileno()):
            return False
        inode = os.fstat(fd).st_ino
        return any(reads_pipe(pid, inode) for pid in session_processes(self.group))

    def programs_running(self):
        # A pid of the session's group is the session's, even once reused:
        # the group is the session's own (setsid).
        if any(in_session(pid, self.group) for pid in self.programs):
            return True
        self.programs = [pid for pid in session_processes(self.group) if pid not in self.own]
        return bool(self.programs)

    def controller_program_running(self):
        return not self.ended and any(CONTROLLER_PROGRAM.match(command_line(pid) or b"")
                                      for pid in session_processes(self.group))

    def interrupt(self):
        """Ctrl-C for the programs the shell started: Wine turns SIGINT into
        the console's Ctrl-C event (ping stops, a program ends). The shell
        itself would end, so it is spared."""
        for pid in session_processes(self.group):
            if pid not in self.own:
                try:
                    os.kill(pid, signal.SIGINT)
                except OSError:
                    pass

    def end(self):
        """Ends the shell and everything it started. A client that leaves at
        once (a port probe) ends its session before the shell's leader has
        made its own process group: the leader, still alone, is ended by
        itself, or it would go on to start a shell that nobody ends, and
        these servers would wait for that shell for ever."""
        if not self.ended:
            try:
                self.transport.signalProcess("KILL")
            except ProcessExitedAlready:
                pass
            kill_all(self.group)

    def processEnded(self, reason):
        self.ended = True
        if not self.started and self.session.state != "closed":
            # A shell that ends by itself at its start is worth a line in the
            # log: the client learns only that its session closed.
            logging.warning("telnet session's shell ended before its prompt: %r",
                            self.output.decode(SHELL_OUTPUT, "replace").strip()[-500:])
            self.show(self.output)
        # Whatever the shell left behind in its group goes with it.
        kill_all(self.group)
        self.session.shellEnded(self)


class Transport(telnet.TelnetTransport):
    """Twisted's Telnet transport, with a bare CR at the end of what arrived
    taken as the line's end at once (RFC 1123 3.3.1): the LF or NUL that may
    follow it later is then dropped."""

    crPending = False

    def dataReceived(self, data):
        if self.crPending and data[:1] in (b"\n", b"\0"):
            data = data[1:]
        self.crPending = False
        super().dataReceived(data)
        if self.state == "newline":
            self.state = "data"
            self.crPending = True
            self.applicationDataReceived(b"\r")


class Session(telnet.TelnetProtocol):
    def __init__(self, server):
        self.server = server
        self.line = bytearray()
        self.overlong = False
        self.pending = []
        self.tries = 0
        self.state = "start"
        self.shell = None
        self.running = False
        self.marked = False
        self.folder = b"C:\\"
        self.paused = False
        self.poller = None
        self.echoForPassword = False
        self.restarts = 0

    # --- connection

    def connectionMade(self):
        self.server.sessions.add(self)
        if self.server.settings.telnet_auth:
            self.state = "login"
            self.send(LOGIN_PROMPT)
        else:
            self.startShell()

    def connectionLost(self, reason):
        self.state = "closed"
        self.pending = []
        self.server.sessions.discard(self)
        self.stopPolling()
        if self.shell:
            self.shell.end()

    def close(self):
        """Nothing more is read or run: the connection ends."""
        self.state = "closed"
        self.pending = []
        self.transport.loseConnection()
        if self.shell:
            self.shell.end()

    def connection(self):
        """The TCP connection under the Telnet protocol."""
        return self.transport.transport

    def send(self, data):
        if self.state != "closed":
            self.transport.write(data)

    show = send

    # --- echo, as negotiated: a client that asks the server to echo (DO
    # ECHO) sees what it types; while the password is typed the server says
    # it echoes, so that the client does not, and echoes nothing.

    def enableLocal(self, option):
        if option == telnet.ECHO and not self.echoForPassword:
            self.clientWantsEcho = True
        return option in (telnet.ECHO, telnet.SGA)

    def disableLocal(self, option):
        if option == telnet.ECHO:
            self.clientWantsEcho = False

    clientWantsEcho = False

    def echoing(self):
        # Nothing typed for a password, or after it until the next prompt.
        return (self.state in ("login", "starting", "command")
                and self.transport.getOptionState(telnet.ECHO).us.state == "yes")

    def echo(self, data):
        if self.echoing():
            self.send(data)

    # --- typing

    def dataReceived(self, data):
        for i in range(len(data)):
            if self.state == "closed":
                return
            byte = data[i:i + 1]
            if byte in (b"\r", b"\n"):
                self.echo(b"\n")
                self.endOfLine()
            elif byte in (BACKSPACE, DELETE):
                self.eraseCharacter()
            elif byte == CTRL_C:
                self.interrupt()
            elif byte < b" " and byte != b"\t":
                continue
            elif len(self.line) >= MAX_LINE:
                self.overlong = True
            else:
                self.line += byte
                self.echo(byte)

    def eraseCharacter(self):
        if not self.line:
            return
        # One character, of however many UTF-8 bytes.
        end = len(self.line) - 1
        while end > 0 and self.line[end] & 0xC0 == 0x80:
            end -= 1
        del self.line[end:]
        self.echo(ERASE)

    def endOfLine(self):
        line, self.line = bytes(self.line), bytearray()
        self.pending.append(None if self.overlong else line)
        self.overlong = False
        if len(self.pending) >= MAX_PENDING and not self.paused:
            self.paused = True
            self.connection().pauseProducing()
        self.next()

    def unhandledCommand(self, command, argument):
        if command == telnet.IP:
            self.interrupt()

    def interrupt(self):
        """IAC IP or Ctrl-C: the running command stops, the lines typed ahead
        of it are dropped; at the prompt, the line being typed goes."""
        if self.state != "command" or self.shell is None:
            return
        self.line = bytearray()
        self.pending = []
        self.send(b"^C\n")
        if self.running:
            self.shell.interrupt()
        else:
            self.prompt()
        self.resumeReading()

    # --- lines, one at a time

    def next(self):
        while self.pending and self.state in ("login", "password", "command") and not self.running:
            line = self.pending.pop(0)
            if line is None:
                self.send(b"Line too long (more than %d characters): refused.\n" % MAX_LINE)
                self.prompt()
                continue
            getattr(self, "line_" + self.state)(line)
        if self.running and self.pending and self.shell.waits_for_input():
            answer = self.pending.pop(0)
            self.typeToShell(answer if answer is not None else b"")
        self.resumeReading()

    def resumeReading(self):
        # (A failed login's pause lasts its time, whatever waits.)
        if self.paused and len(self.pending) < MAX_PENDING and self.state not in ("refusing", "closed"):
            self.paused = False
            self.connection().resumeProducing()

    def prompt(self):
        if self.state == "command":
            self.send(prompt_for(self.folder))
        else:
            self.send({"login": LOGIN_PROMPT, "password": PASSWORD_PROMPT}[self.state])

    def line_login(self, line):
        # Any user name: there is one password for everyone.
        self.state = "password"
        if self.transport.getOptionState(telnet.ECHO).us.state != "yes":
            self.echoForPassword = True
            self.transport.will(telnet.ECHO).addErrback(lambda _: None)
        self.send(PASSWORD_PROMPT)

    def line_password(self, line):
        password = self.server.settings.password
        try:
            typed = line.decode("utf-8")
        except UnicodeDecodeError:
            typed = None
        if password is not None and typed == password:
            self.restoreEcho()
            self.send(b"\n")
            self.startShell()
            return
        self.tries += 1
        self.state = "refusing"
        self.paused = True
        self.connection().pauseProducing()
        self.server.clock.callLater(FAILED_LOGIN_PAUSE, self.refused)

    def refused(self):
        if self.state == "closed":
            return
        self.restoreEcho()
        if self.tries >= MAX_TRIES:
            self.send(b"\nLogin incorrect. Too many failures: goodbye.\n")
            self.close()
            return
        self.send(b"\nLogin incorrect.\n")
        self.state = "login"
        self.send(LOGIN_PROMPT)
        self.paused = False
        self.connection().resumeProducing()
        self.next()

    def restoreEcho(self):
        if self.echoForPassword:
            self.echoForPassword = False
            if not self.clientWantsEcho:
                self.transport.wont(telnet.ECHO).addErrback(lambda _: None)

    # --- the shell

    def startShell(self):
        self.state = "starting"
        self.send(WELCOME)
        self.shell = self.server.shell_class(self)
        self.server.start(self.shell)

    def prompted(self, folder):
        self.folder = folder
        self.marked = True
        if self.state == "starting":
            self.state = "command"
            self.prompt()
            self.next()
        else:
            self.checkCommand()

    def line_command(self, line):
        try:
            text = line.decode("utf-8").strip()
        except UnicodeDecodeError:
            self.send(b"The line is not UTF-8 text: refused.\n")
            self.prompt()
            return
        if not text:
            self.prompt()
            return
        if text.lower() == "exit":
            self.close()
            return
        if TAKES_THE_MARK.search(text):
            self.send(b"The prompt is the controller's own: prompt and echo off are not available here.\n")
            self.prompt()
            return
        encoded = self.forShell(text)
        if encoded is None:
            self.prompt()
            return
        logging.info("telnet command: %r", text)
        self.restarts = self.server.restarts()
        self.running = True
        self.marked = False
        self.startPolling()
        self.shell.type(encoded + b"\r\n")

    def forShell(self, text):
        """The text in the shell's code page; None, once said why, for text
        that would reach it as other characters."""
        try:
            return text.encode(SHELL_INPUT)
        except UnicodeEncodeError as e:
            character = e.object[e.start]
            self.send(("The character %r (U+%04X) cannot be typed to the controller's shell: refused.\n"
                       % (character, ord(character))).encode("utf-8"))
            return None

    def typeToShell(self, line):
        """A line typed while a command runs, for the command that asks."""
        try:
            encoded = self.forShell(line.decode("utf-8"))
        except UnicodeDecodeError:
            self.send(b"The line is not UTF-8 text: refused.\n")
            encoded = None
        if encoded is not None:
            self.shell.type(encoded + b"\r\n")

    def startPolling(self, seconds=POLL_SECONDS):
        if self.poller is None:
            self.poller = self.server.clock.callLater(seconds, self.poll, seconds)

    def poll(self, seconds):
        self.poller = None
        self.checkCommand()
        if self.running and self.state != "closed":
            self.startPolling(min(seconds * POLL_SLOWING, SLOWEST_POLL_SECONDS))

    def stopPolling(self):
        if self.poller is not None:
            if self.poller.active():
                self.poller.cancel()
            self.poller = None

    def checkCommand(self):
        if not self.running or self.shell is None or self.shell.ended:
            return
        if self.marked and not self.shell.programs_running():
            self.shell.drain()
            if not self.running:
                return  # (what it read ended the command already)
            self.running = False
            if self.server.restarts() != self.restarts:
                # The controller restarts: its sessions end, with no prompt
                # that would tell the client it goes on.
                self.server.restarted = True
                self.server.restarting()
                if self.state != "closed":
                    self.close()
                return
            self.stopPolling()
            self.prompt()
        self.next()

    def shellEnded(self, shell):
        self.running = False
        self.stopPolling()
        self.server.shells.discard(shell)
        if self.state != "closed":
            self.close()


class TelnetFactory(protocol.ServerFactory):
    shell_class = Shell
    clock = reactor

    def __init__(self, settings, controller):
        self.settings = settings
        self.controller = controller
        self.sessions = set()
        self.shells = set()
        # A command of a session asked for a restart (or saw one).
        self.restarted = False

    def buildProtocol(self, addr):
        return Transport(Session, self)

    def start(self, shell):
        c = self.controller
        self.shells.add(shell)
        # Its own session and process group (setsid): the session's end
        # reaches all it started, and nothing else.
        reactor.spawnProcess(
            shell, "/usr/bin/setsid",
            ["setsid", "/bin/bash", "-c", RUNNER, "kv7700-telnet", c.root, c.home, c.bin, c.hostbin, SHELL_LOCALE],
            env=dict(os.environ), path=c.root)

    def restarts(self):
        return self.controller.count("restarts") if self.controller else 0

    def restarting(self):
        """A session's command restarted the controller. Whoever owns the
        servers stops them first (kv7700-network sets this): a client that
        sees its session end then no longer finds these servers' ports
        listed as the next boot's."""

    def ending_the_controller_programs(self):
        """Whether a session's command may still be ending the controller's
        other programs for its restart: a controller program runs in a
        session. Ended before it has, it would leave them running on, in a
        boot that is over."""
        return any(shell.controller_program_running() for shell in self.shells)

    def restart_is_ours(self):
        """Whether a restart may have come from a session's command: one
        ran across it, or runs still."""
        return self.restarted or any(s.running for s in self.sessions)

    def close_sessions(self):
        for session in list(self.sessions):
            session.close()

    def boot(self):
        """Boots the controller after a restart a session's command asked
        for, in a session of its own: it outlives these servers."""
        c = self.controller
        with open(c.file("network.log"), "ab") as log:
            subprocess.Popen(["/bin/bash", "-c", BOOTER, "kv7700-boot", c.root, c.home, c.bin, c.hostbin],
                             stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                             cwd=c.root, start_new_session=True)
