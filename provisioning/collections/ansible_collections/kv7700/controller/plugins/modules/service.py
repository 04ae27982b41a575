#!/usr/bin/python3
# A Cormadil command on one KV7700 over the controller's own FTP and Telnet
# servers, judged by the line the command appended to the controller's log.
# The controller runs Windows CE and no Python: the module runs on the
# provisioning PC (connection: local).

from __future__ import annotations

DOCUMENTATION = r'''
module: service
short_description: Brings a KV7700 controller to a system backup or an OS image with cormadil.exe
description:
  - Puts the file onto the controller's card by FTP under a temporary name, checks its size there
    and only then puts it in place; runs C(cormadil.exe /restore) or C(/update-os) over Telnet with
    an identifier of this run; waits for the controller to come back when the command restarts it;
    and judges the run by the log line that carries the identifier.
  - Code 0 is ok, code 2 (the flash changed, the controller restarted) is changed; every other
    code fails the host with the log's result in words.
  - A file name may hold the characters of the controller's code page (Windows-1252) up to U+00FF,
    except a double quote, C(%), C(!), a control character and the characters Windows file names
    cannot hold; any other name is refused before anything is uploaded, with the character named.
  - In check mode a backup is compared (C(/compare)) instead, from a copy on the card named
    C(check-NAME) that is removed afterwards; changed then means that blocks differ. An OS image has
    no comparison on the controller; in check mode the task is skipped.
  - With C(--diff) the task shows, per region of the flash, how many blocks the command changed (in
    check mode, would change).
version_added: 1.0.0
author: Cormadil
options:
  host:
    description: The controller's address.
    type: str
    required: true
  ftp_port:
    description: Its FTP port.
    type: int
    default: 21
  telnet_port:
    description: Its Telnet port.
    type: int
    default: 23
  user:
    description: User name for FTP and Telnet when a password is set.
    type: str
    default: cormadil
  password:
    description:
      - The password of the controller's servers; empty when they ask for none (anonymous FTP).
      - Sent in UTF-8 to both servers.
    type: str
    default: ''
  verb:
    description: The command.
    type: str
    choices: [restore, update-os]
    required: true
  src:
    description: The backup or OS image on the provisioning PC; its name is the name on the card.
    type: path
    required: true
  card:
    description: The controller's folder for the file.
    type: str
    default: '\CompactFlash'
  program:
    description: cormadil.exe on the controller.
    type: str
    default: '\System_Disk\cormadil.exe'
  log:
    description: The command's log on the controller.
    type: str
    default: '\CompactFlash\cormadil.log'
  boot_timeout:
    description: Seconds a controller may take to answer again after a restart.
    type: int
    default: 180
  command_timeout:
    description: Seconds the command may run.
    type: int
    default: 900
notes:
  - Runs on the provisioning PC (C(connection=local)); the controller is reached only through its
    FTP and Telnet servers.
  - Supports check mode for C(verb=restore) and diff mode.
'''

EXAMPLES = r'''
- name: Restore line 3's backup
  kv7700.controller.service:
    host: 192.168.0.10
    verb: restore
    src: /srv/backups/line3.bak

- name: An OS image onto a controller whose servers ask for a password, its card named Storage Card
  kv7700.controller.service:
    host: 192.168.0.11
    user: service
    password: "{{ vault_kv7700_password }}"
    verb: update-os
    src: /srv/images/os-2.05.bin
    card: '\Storage Card'
  register: outcome
'''

RETURN = r'''
msg:
  description: The outcome in words, from the run's log line.
  returned: always
  type: str
  sample: 'restore \CompactFlash\line3.bak on 4B37373000020001: code 2, changed: the blocks counted were written, restarting (os-blocks=2 registry-blocks=0)'
code:
  description: The command's exit code from its log line (0 unchanged, 2 changed or differs).
  returned: when the run's log line was read
  type: int
  sample: 2
result:
  description: The log line's result in words.
  returned: when the run's log line was read
  type: str
serial:
  description: The controller's serial number, from its log line.
  returned: when the run's log line was read
  type: str
  sample: 4B37373000020001
os_blocks:
  description: Blocks of the OS image region changed (in check mode, that differ).
  returned: when the run's log line was read
  type: str
registry_blocks:
  description: Blocks of the registry region changed (in check mode, that differ).
  returned: when the run's log line was read
  type: str
restarted:
  description: Whether the command restarted the controller.
  returned: when the run's log line was read
  type: bool
run:
  description: This run's identifier, which its log line carries as C(run=).
  returned: always
  type: str
  sample: 3f9c1e0a7b2d4c55
log_line:
  description: Every field of the run's log line.
  returned: when the run's log line was read
  type: dict
'''

import ftplib
import io
import ntpath
import os
import re
import secrets
import signal
import socket
import time

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kv7700.controller.plugins.module_utils.kv7700_log import run_line, run_switch_refused
from ansible_collections.kv7700.controller.plugins.module_utils import kv7700_telnet

CONNECT_SECONDS = 10
# How often the log is looked at while a command runs (what the Telnet
# session shows is read as it comes).
POLL_SECONDS = 0.5
# The codes a command ends with that are not a failure.
UNCHANGED, CHANGED = 0, 2
# Check mode compares with a copy of the backup under this prefix.
CHECK_COPY = 'check-'
# The longest path the controller's program takes (its routines' buffers).
MAX_PATH = 99
# What the controller's file names and command lines are read in.
CODE_PAGE = 'cp1252'
# Characters Windows does not allow in a file name.
NOT_IN_NAMES = '<>:"/\\|?*'
# Characters the controller's shell still reads inside double quotes (the
# quote ends them; % and ! expand variables).
NOT_ON_THE_LINE = {'"': 'ends the quotes around the name',
                   '%': 'makes the controller\'s shell expand a variable, even inside quotes',
                   '!': 'makes the controller\'s shell expand a variable, even inside quotes'}
# The random part of this run's identifier, in bytes (hex digits: twice).
RUN_ID_BYTES = 8


class Failed(Exception):
    pass


class Refused(Failed):
    """The controller's server refused the credentials in words."""


def ftp_path(controller_path):
    """A controller path (\\CompactFlash\\x.bak, C:\\...) as the FTP server's root names it."""
    path = controller_path.replace('\\', '/')
    if re.match(r'^[A-Za-z]:', path):
        path = path[2:]
    return path if path.startswith('/') else '/' + path


def refusal(c):
    """Why a character cannot be in a path that the Telnet line quotes and
    the program opens; None when it can."""
    if c in NOT_ON_THE_LINE:
        return NOT_ON_THE_LINE[c]
    if ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F:
        return 'is a control character'
    try:
        c.encode(CODE_PAGE)
    except UnicodeEncodeError:
        return 'is not in the controller\'s code page (Windows-1252)'
    if ord(c) > 0xFF:
        # The program makes its 8-bit paths from the characters up to U+00FF.
        return 'is in Windows-1252 beyond U+00FF, which cormadil.exe does not take in a path'
    return None


def check_path(what, path):
    """Refuses, before any controller is touched, a path the command line
    cannot carry exactly: found after the upload, it would leave the file on
    the card and run the program on another one (or none)."""
    for c in path:
        why = refusal(c)
        if why:
            raise Failed('%s %r holds %r (U+%04X), which %s: nothing was uploaded'
                         % (what, path, c, ord(c), why))
    if len(path) > MAX_PATH:
        raise Failed('%s %r has %d characters; cormadil.exe takes at most %d: nothing was uploaded'
                     % (what, path, len(path), MAX_PATH))


def check_name(name):
    for c in name:
        if c in NOT_IN_NAMES:
            raise Failed('the file name %r holds %r, which a Windows file name cannot hold: nothing was uploaded'
                         % (name, c))
    if not name.strip(' .'):
        raise Failed('the file name %r names no file on the controller: nothing was uploaded' % name)


def check_text(what, text):
    """The user name and password travel in UTF-8; only a line's end cannot."""
    if any(c in text for c in '\r\n\0'):
        raise Failed('%s holds a line end or NUL, which a Telnet login cannot carry' % what)


class Controller:
    def __init__(self, p):
        self.p = p
        self.where = '%s' % p['host']

    # --- FTP

    def ftp(self, deadline=None, anonymous=False):
        """A logged-in FTP session, names in UTF-8; until the deadline, a
        controller that does not answer yet, or drops the connection at the
        login (it is booting or going down), is asked again. A refusal in
        words (530) is never asked again."""
        while True:
            session = ftplib.FTP(timeout=CONNECT_SECONDS, encoding='utf-8')
            try:
                session.connect(self.p['host'], self.p['ftp_port'])
            except (OSError, EOFError, ftplib.Error) as e:
                if deadline is None or time.monotonic() > deadline:
                    raise Failed('cannot reach the FTP server of %s:%d: %s' % (self.p['host'], self.p['ftp_port'], e))
                time.sleep(0.25)
                continue
            try:
                if self.p['password'] and not anonymous:
                    session.login(self.p['user'], self.p['password'])
                else:
                    session.login()
                session.voidcmd('TYPE I')
                return session
            except ftplib.Error as e:
                session.close()
                raise Refused('the FTP server of %s refused the login: %s' % (self.where, e))
            except (OSError, EOFError) as e:
                session.close()
                if deadline is None or time.monotonic() > deadline:
                    raise Failed('the FTP server of %s dropped the connection at the login: %s' % (self.where, e))
                time.sleep(0.25)

    def log_size(self, session):
        try:
            return session.size(ftp_path(self.p['log'])) or 0
        except ftplib.error_perm:
            return 0  # no log yet

    def put_in_place(self, session, target, run):
        """Puts the file on the card under a temporary name, checks its size
        there, and only then puts it in place of `target`. A transfer cut
        short thus never replaces the card's file; the temporary file is
        removed however this ends."""
        temporary = '%s.upload-%s' % (target, run)
        done = False
        try:
            try:
                with open(self.p['src'], 'rb') as f:
                    session.storbinary('STOR ' + ftp_path(temporary), f, blocksize=1 << 20)
            except OSError as e:
                if isinstance(e, (socket.timeout, ConnectionError)):
                    raise Failed('the upload of %s to %s broke off: %s' % (self.p['src'], self.where, e))
                raise Failed('cannot read %s: %s' % (self.p['src'], e))
            except ftplib.Error as e:
                raise Failed('the controller refused the file %s: %s' % (temporary, e))
            want = os.path.getsize(self.p['src'])
            try:
                got = session.size(ftp_path(temporary))
            except ftplib.Error as e:
                raise Failed('the controller cannot say the size of %s: %s' % (temporary, e))
            if got != want:
                raise Failed('the card holds %s bytes of %s where %d were sent: the upload is incomplete'
                             % (got, temporary, want))
            # A rename onto a file that exists is refused, as on Windows: the
            # card's older file goes first.
            try:
                session.delete(ftp_path(target))
            except ftplib.error_perm:
                pass  # none there, or in use: the rename says which
            try:
                session.rename(ftp_path(temporary), ftp_path(target))
            except ftplib.Error as e:
                raise Failed('the controller did not put %s in place of %s: %s' % (temporary, target, e))
            done = True
        finally:
            if not done:
                self.remove(temporary, session)

    def remove(self, target, session=None):
        """Removes a file of this run's own from the card, as far as the
        controller lets it: what the run found is reported either way."""
        own = session is None
        try:
            if own:
                session = self.ftp()
            session.delete(ftp_path(target))
        except (OSError, EOFError, ftplib.Error, Failed):
            if not own:
                # The session broke with the upload: a new one may still do.
                self.remove(target)
        finally:
            if own and session is not None:
                session.close()

    def fetch_log(self, session):
        data = io.BytesIO()
        try:
            session.retrbinary('RETR ' + ftp_path(self.p['log']), data.write)
        except ftplib.error_perm as e:
            raise Failed('the controller has no log %s: %s' % (self.p['log'], e))
        return data.getvalue()

    def log_now(self, offset):
        """The log as the controller holds it now: empty while it has not
        grown past the offset, None when the FTP server does not answer (the
        controller is going down for a restart)."""
        try:
            session = self.ftp()
        except Failed:
            return None
        try:
            if self.log_size(session) == offset:
                return b''
            return self.fetch_log(session)
        except (OSError, EOFError, Failed, ftplib.error_temp, ftplib.error_reply):
            return None
        finally:
            session.close()

    def answers(self, port):
        try:
            socket.create_connection((self.p['host'], port), timeout=1).close()
            return True
        except OSError:
            return False

    def until_back(self):
        """Waits, after the Telnet session of a restart ended, for the
        controller to take connections again. The servers of a simulated
        controller stop listening for Telnet before they end its sessions,
        so a Telnet connection taken now is the next boot's; their FTP server
        stops a moment later, and counts only once it has been away (a
        restored registry may have switched Telnet off). The next run thus
        does not find it booting. False when it is not back in time."""
        deadline = time.monotonic() + self.p['boot_timeout']
        ftp_was_away = False
        while time.monotonic() < deadline:
            if self.answers(self.p['telnet_port']):
                return True
            if not self.answers(self.p['ftp_port']):
                ftp_was_away = True
            elif ftp_was_away:
                return True
            time.sleep(0.05)
        return False

    # --- Telnet

    def telnet(self):
        try:
            session = kv7700_telnet.Session(self.p['host'], self.p['telnet_port'], CONNECT_SECONDS)
        except OSError as e:
            raise Failed('cannot reach the Telnet server of %s:%d: %s' % (self.p['host'], self.p['telnet_port'], e))
        try:
            index = session.expect([kv7700_telnet.LOGIN, kv7700_telnet.PROMPT], CONNECT_SECONDS)
            if index == 0:
                session.send_line(self.p['user'])
                session.expect([kv7700_telnet.PASSWORD], CONNECT_SECONDS)
                session.send_line(self.p['password'])
                if session.expect([kv7700_telnet.PROMPT, kv7700_telnet.LOGIN], CONNECT_SECONDS) != 0:
                    raise Failed('the Telnet server of %s refused the login' % self.where)
            elif index is None:
                raise Failed('the Telnet server of %s showed no prompt' % self.where)
        except kv7700_telnet.Closed:
            session.close()
            said = session.received.decode('utf-8', 'replace').strip()[-400:]
            raise Failed('the Telnet server of %s closed the session at login%s'
                         % (self.where, ': ' + said if said else ''))
        except Failed:
            session.close()
            raise
        return session

    def run_command(self, telnet, line, offset, run):
        """Runs the command and waits for its own log line, which the
        program writes to the log and to the session before it restarts the
        controller. The prompt coming back says nothing: a command prompt
        typed to need not wait for a windowed program such as cormadil.exe.
        Returns the line's fields (None when the run logged nothing) and
        whether the Telnet session ended under the command."""
        telnet.send_line(line)
        deadline = time.monotonic() + self.p['command_timeout']
        next_look = time.monotonic() + POLL_SECONDS
        log = None
        while True:
            ended = False
            try:
                telnet.poll()
            except kv7700_telnet.Closed:
                ended = True
            fields = run_line(telnet.received, 0, run)
            # The log, where the session does not show the line: every so
            # often, and at once when the session ends (the FTP server of a
            # restarting controller stops a moment after its Telnet). Once
            # the session shows it, the log's copy is still preferred while
            # the controller serves it: the session's text passes through
            # the shell's code page, the log's is the program's own UTF-8.
            if fields is not None:
                log = self.log_now(offset)
                fields = (run_line(log, offset, run) if log else None) or fields
            elif ended or time.monotonic() >= next_look:
                log = self.log_now(offset)
                fields = run_line(log, offset, run) if log else None
                next_look = time.monotonic() + POLL_SECONDS
            if fields is None:
                older = run_switch_refused(telnet.received, 0) or run_switch_refused(log or b'', offset)
                if older:
                    raise Failed('cormadil.exe on %s takes no run identifier (%s): it is older than this module; '
                                 'update it first' % (self.where, older))
            if fields is not None or ended:
                return fields, ended
            if time.monotonic() > deadline:
                said = telnet.received.decode('utf-8', 'replace').strip()[-400:]
                raise Failed('no log line of this run after %d s on %s; the Telnet session showed: %s'
                             % (self.p['command_timeout'], self.where, said))
            telnet.wait(max(0.0, next_look - time.monotonic()))

    def until_closed(self, telnet, seconds):
        """Waits for the restart to end the Telnet session."""
        deadline = time.monotonic() + seconds
        try:
            while time.monotonic() < deadline:
                telnet.poll()
                telnet.wait(max(0.0, deadline - time.monotonic()))
        except kv7700_telnet.Closed:
            return
        # A session still open when the time is up: the wait for the
        # servers that follows tells when the controller is back.

    def log_after_restart(self, offset, run):
        """The run's line from the controller that is back, for a session
        that ended before the line was read; with the credentials it had,
        or anonymously when the restored settings no longer ask for them."""
        deadline = time.monotonic() + self.p['boot_timeout']
        try:
            session = self.ftp(deadline=deadline)
        except Refused:
            if not self.p['password']:
                raise
            session = self.ftp(deadline=deadline, anonymous=True)
        try:
            return run_line(self.fetch_log(session), offset, run)
        except Failed:
            return None  # no log at all: no line of this run either
        finally:
            session.close()

    def servers_now_ask(self):
        """A warning when the controller that came back no longer takes the
        credentials this run had (a restored registry switched its servers'
        password on, off or to another); None when it takes them."""
        try:
            self.ftp(deadline=time.monotonic() + CONNECT_SECONDS).close()
            return None
        except Refused as e:
            return ('%s: its servers now ask for other credentials than this run had (%s); '
                    'set kv7700_user and kv7700_password to what the restored settings ask for' % (self.where, e))
        except Failed as e:
            return ('%s: its FTP server takes no login since the restart (%s): the restored settings may have '
                    'switched it off' % (self.where, e))


def command_line(program, verb, path, run):
    """The Telnet line: the program and the file in double quotes, which the
    controller's shell reads the same in a batch file and at its prompt
    (its special characters, blanks, ^ and & among them, are plain inside
    them; what is not was refused before)."""
    return '"%s" /%s "%s" /run %s' % (program, verb, path, run)


def ended_from_outside(where):
    return ('%s: cormadil.exe was ended from outside before it finished (the Telnet session ended, and the log '
            'holds no line of this run); the flash may be partly written; run again' % where)


def diff_of(fields, target, check):
    """Which regions of the flash the command changed (would change), from
    its log line's block counts."""
    lines = []
    for key, region in (('os-blocks', 'OS image region'), ('registry-blocks', 'registry region')):
        count = fields.get(key) or '-'
        lines.append((region, count))
    before = ''.join('%s: %s\n' % (region, 'as it was' if count in ('0', '-') else '%s blocks as they were' % count)
                     for region, count in lines)
    after = ''.join('%s: %s\n' % (region, 'as it was' if count in ('0', '-')
                                  else '%s blocks %s' % (count, 'would be written' if check else 'written'))
                    for region, count in lines)
    return dict(before_header='flash of %s' % fields.get('serial'), after_header=target, before=before, after=after)


def run(module):
    p = module.params
    controller = Controller(p)
    check = module.check_mode
    name = ntpath.basename(p['src'].replace('/', '\\'))
    check_name(name)
    target = '%s\\%s%s' % (p['card'].rstrip('\\'), CHECK_COPY if check else '', name)
    verb = 'compare' if check else p['verb']
    run_id = secrets.token_hex(RUN_ID_BYTES)
    check_path('the program', p['program'])
    check_path('the path', target)
    check_text('the user name', p['user'])
    check_text('the password', p['password'])
    line = command_line(p['program'], verb, target, run_id)

    # A controller that does not answer fails at once: the playbook goes on
    # with the others.
    session = controller.ftp()
    try:
        offset = controller.log_size(session)
        controller.put_in_place(session, target, run_id)
    finally:
        session.close()

    warning = None
    try:
        telnet = controller.telnet()
        try:
            fields, ended = controller.run_command(telnet, line, offset, run_id)
            restarts = fields is not None and fields.get('code') == str(CHANGED) and verb != 'compare'
            if restarts:
                controller.until_closed(telnet, p['boot_timeout'])
        finally:
            telnet.close()
        if ended or restarts:
            # The next run must not find the controller booting; what came
            # back is asked whether it still takes this run's credentials.
            back = controller.until_back()
            if fields is None:
                if not back:
                    raise Failed('%s went away during the command and did not answer again within %d s; no log line '
                                 'of this run was read: the flash may be partly written; run again once it is back'
                                 % (controller.where, p['boot_timeout']))
                fields = controller.log_after_restart(offset, run_id)
                if fields is None:
                    raise Failed(ended_from_outside(controller.where))
            elif back:
                warning = controller.servers_now_ask()
    finally:
        if check:
            controller.remove(target)

    try:
        code = int(fields.get('code'))
    except (TypeError, ValueError):
        raise Failed('the log line of this run has no code: %r' % fields)
    facts = dict(code=code, result=fields.get('result'), serial=fields.get('serial'),
                 os_blocks=fields.get('os-blocks'), registry_blocks=fields.get('registry-blocks'),
                 restarted=restarts or ended, log_line=fields, run=run_id)
    words = '%s %s on %s: code %d, %s (os-blocks=%s registry-blocks=%s)' % (
        verb, target, facts['serial'], code, facts['result'], facts['os_blocks'], facts['registry_blocks'])
    if warning:
        module.warn(warning)
    if code not in (UNCHANGED, CHANGED):
        module.fail_json(msg=words, **facts)
    if module._diff and code == CHANGED:
        facts['diff'] = diff_of(fields, name, check)
    module.exit_json(changed=code == CHANGED, msg=words, **facts)


def stopped(signum, frame):
    # Raised where the run is, so that its clean-up (a temporary file on the
    # card, a check's copy) runs as for any other failure.
    raise Failed('stopped by signal %d before the run ended' % signum)


def main():
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stopped)
    module = AnsibleModule(
        argument_spec=dict(
            host=dict(type='str', required=True),
            ftp_port=dict(type='int', default=21),
            telnet_port=dict(type='int', default=23),
            user=dict(type='str', default='cormadil'),
            password=dict(type='str', default='', no_log=True),
            verb=dict(type='str', required=True, choices=['restore', 'update-os']),
            src=dict(type='path', required=True),
            card=dict(type='str', default='\\CompactFlash'),
            program=dict(type='str', default='\\System_Disk\\cormadil.exe'),
            log=dict(type='str', default='\\CompactFlash\\cormadil.log'),
            boot_timeout=dict(type='int', default=180),
            command_timeout=dict(type='int', default=900),
        ),
        supports_check_mode=True,
    )
    if module.check_mode and module.params['verb'] != 'restore':
        module.exit_json(skipped=True, changed=False,
                         msg='an OS image has no comparison on the controller: nothing checked')
    if not os.path.isfile(module.params['src']):
        module.fail_json(msg='no file %s on this PC' % module.params['src'])
    try:
        run(module)
    except Failed as e:
        module.fail_json(msg=str(e))
    except (OSError, EOFError, ftplib.Error) as e:
        # A connection that broke where no step expected it fails this
        # controller with its address, not with a traceback.
        module.fail_json(msg='the connection to %s broke off: %s: %s' % (module.params['host'], type(e).__name__, e))


if __name__ == '__main__':
    main()
