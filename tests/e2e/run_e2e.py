#!/usr/bin/python3
"""End-to-end scenarios of velmarot, started as a user would.

Each scenario runs the shipped program, unchanged, inside a private mount and
network namespace: loopback only, a hosts file that puts the configured
production, staging and smoke-outside host names on 127.0.0.1, and a CA bundle
with a test certificate authority made here (never stored). In there the
harness runs a virtual X display, a private session bus with stand-ins for the
notification daemon and the tray host (python3-dbusmock), a TLS server for the
fake remote application, and a recording stand-in for the desktop's default
handler, registered through the temporary home's XDG configuration. It reads
the smoke log and the exit code.

Exit code 77 (ctest's SKIP) when the machine cannot provide the namespace, a
display server or the session bus.
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_APP = os.path.join(HERE, 'fake_app')
APP_ID = 'com.velmarot.app'
OFFLINE_TEXT = '연결할 수 없습니다'
QUIT_TEXT = '완전히 종료'
EXPORT_DATA = 'name,count\nda ta,1\n'
EXPORT_BLOB = 'name,count\nblob,2\n'
REPORT_PDF = b'%PDF-1.4\n% a stand-in report\n' + bytes(range(256)) + b'\n%%EOF\n'


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def log(message):
    print('[e2e] ' + message, flush=True)


def wait_until(predicate, timeout, what, interval=0.05):
    """Polls `predicate` until it gives a true value; fails after `timeout` s."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure('timed out waiting for ' + what)
        time.sleep(interval)


# --- the fake remote application ------------------------------------------------------

class FakeApp:
    """What the TLS server serves and what it was told, shared with the handler."""

    def __init__(self, hosts):
        self.hosts = hosts
        self.lock = threading.Condition()
        self.requests = []   # (host, method, path)
        self.reports = []    # (host, name, value)
        self.tokens = set()

    def page(self, name):
        with open(os.path.join(FAKE_APP, name), encoding='utf-8') as f:
            text = f.read()
        return (text.replace('@EXPORT_DATA@', json.dumps(EXPORT_DATA))
                    .replace('@EXPORT_BLOB@', json.dumps(EXPORT_BLOB))
                    .replace('@OUTSIDE@', self.hosts['outside'])
                    .replace('@SUBDOMAIN@', self.hosts['subdomain'])
                    .replace('@PRODUCTION@', self.hosts['production'])).encode()

    def moves(self):
        """The navigation scenario's moves, as the page reads them."""
        return json.dumps([{'how': how, 'url': url} for how, url, _ in navigation_moves(self.hosts)])

    def release(self, token):
        with self.lock:
            self.tokens.add(token)

    def report(self, name):
        with self.lock:
            for host, got, value in self.reports:
                if got == name:
                    return (host, value)
        return None

    def wait_report(self, name, timeout):
        return wait_until(lambda: self.report(name), timeout, 'the page report ' + name)

    def requested(self, host, path_prefix):
        with self.lock:
            return [r for r in self.requests if r[0] == host and r[2].startswith(path_prefix)]


def make_handler(app):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = 'HTTP/1.1'

        def log_message(self, *args):
            pass

        def host(self):
            return (self.headers.get('Host') or '').split(':')[0]

        def send(self, status, body, content_type='text/html; charset=utf-8', extra=()):
            self.send_response(status)
            self.send_header('Content-Type', content_type)
            self.send_header('Content-Length', str(len(body)))
            self.send_header('Cache-Control', 'no-store')
            for name, value in extra:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            url = urlsplit(self.path)
            if url.path != '/wait':
                with app.lock:
                    app.requests.append((self.host(), 'GET', self.path))
            if url.path == '/icon.svg':
                return self.send(200, b'<svg xmlns="http://www.w3.org/2000/svg"/>', 'image/svg+xml')
            if url.path == '/wait':
                token = parse_qs(url.query).get('token', [''])[0]
                with app.lock:
                    ready = token in app.tokens
                return self.send(200, b'go' if ready else b'wait', 'text/plain')
            if url.path.startswith('/files/long/'):
                return self.send(200, REPORT_PDF, 'application/pdf',
                                 [('Content-Disposition', 'attachment')])
            if url.path == '/files/report.pdf':
                return self.send(200, REPORT_PDF, 'application/pdf',
                                 [('Content-Disposition', 'attachment; filename="report.pdf"')])
            if url.path in ('/embed', '/embed-next'):
                return self.send(200, app.page('embed.html'))
            if url.path == '/caller':
                return self.send(200, app.page('caller.html'))
            if url.path == '/bench-frame':
                return self.send(200, app.page('bench_frame.html'))
            if url.path == '/timing.js':
                return self.send(200, app.page('timing.js'), 'text/javascript')
            redirects = redirect_targets(app.hosts)
            if url.path in redirects:
                return self.send(302, b'', 'text/plain', [('Location', redirects[url.path])])
            if url.path == '/moves':
                return self.send(200, app.moves().encode(), 'application/json')
            # Every other path is a page of the application.
            return self.send(200, app.page('inbox.html'))

        def do_POST(self):
            length = int(self.headers.get('Content-Length') or 0)
            body = self.rfile.read(length)
            with app.lock:
                app.requests.append((self.host(), 'POST', self.path))
                try:
                    message = json.loads(body)
                    app.reports.append((self.host(), message.get('name'), message.get('value')))
                except ValueError:
                    pass
                app.lock.notify_all()
            self.send(204, b'', 'text/plain')

    return Handler


class QuietServer(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A client that goes away mid-handshake (the program ending) is no failure.
        if not isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError)):
            super().handle_error(request, client_address)


# --- the environment --------------------------------------------------------------------

class Environment:
    def __init__(self, work, args):
        self.work = work
        self.args = args
        self.hosts = {'production': args.production_host, 'staging': args.staging_host,
                      'outside': args.outside_host, 'subdomain': 'sub.' + args.production_host}
        if getattr(args, 'preview_host', None):
            # Served too, so that a request that should never leave would be seen.
            self.hosts['preview'] = args.preview_host
        self.processes = []
        self.home = os.path.join(work, 'home')
        self.config = os.path.join(self.home, '.config')
        self.data = os.path.join(self.home, '.local', 'share')
        self.cache = os.path.join(self.home, '.cache')
        self.runtime = os.path.join(work, 'runtime')
        self.downloads = os.path.join(self.home, 'Downloads')
        self.smoke_log = os.path.join(work, 'smoke', 'smoke.log')
        self.opened = os.path.join(work, 'opened.txt')
        for folder in (self.config, self.data, self.cache, self.downloads):
            os.makedirs(folder, exist_ok=True)
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        self.app = FakeApp(self.hosts)
        self.servers = []
        self.bus_address = None
        self.display = None

    # -- namespace: names and trust --------------------------------------------------------

    def private_network(self):
        run(['ip', 'link', 'set', 'lo', 'up'])
        # GLib's resolver asks with AI_ADDRCONFIG, which finds nothing while
        # 127.0.0.1 is the only address.
        run(['ip', 'addr', 'add', '127.0.0.2/8', 'dev', 'lo'])
        # Without a default route GLib's network monitor, and so the page's
        # navigator.onLine, says offline. Every address still ends on loopback.
        run(['ip', 'route', 'add', 'default', 'dev', 'lo'])
        hosts = os.path.join(self.work, 'hosts')
        with open(hosts, 'w') as f:
            f.write('127.0.0.1 localhost\n::1 localhost\n')
            f.write('127.0.0.1 %s\n' % ' '.join(self.hosts.values()))
        run(['mount', '--bind', hosts, '/etc/hosts'])
        # Any other name is asked of a name server on loopback, where nothing
        # listens: it fails at once instead of after the resolver's timeouts.
        resolv = os.path.join(self.work, 'resolv.conf')
        with open(resolv, 'w') as f:
            f.write('nameserver 127.0.0.1\n')
        if os.path.exists('/etc/resolv.conf'):
            run(['mount', '--bind', resolv, '/etc/resolv.conf'])

        pki = os.path.join(self.work, 'pki')
        os.makedirs(pki)
        ca_key, ca_cert = os.path.join(pki, 'ca.key'), os.path.join(pki, 'ca.crt')
        key, csr, cert = (os.path.join(pki, n) for n in ('server.key', 'server.csr', 'server.crt'))
        ext = os.path.join(pki, 'server.ext')
        run(['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
             '-nodes', '-keyout', ca_key, '-out', ca_cert, '-days', '2', '-subj', '/CN=QEL e2e test CA',
             '-addext', 'basicConstraints=critical,CA:TRUE',
             '-addext', 'keyUsage=critical,keyCertSign,cRLSign'])
        run(['openssl', 'req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
             '-keyout', key, '-out', csr, '-subj', '/CN=' + self.hosts['production']])
        with open(ext, 'w') as f:
            f.write('basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n')
            f.write('subjectAltName=' + ','.join('DNS:' + h for h in self.hosts.values()) + '\n')
        run(['openssl', 'x509', '-req', '-in', csr, '-CA', ca_cert, '-CAkey', ca_key,
             '-CAcreateserial', '-out', cert, '-days', '2', '-extfile', ext])
        system_bundle = '/etc/ssl/certs/ca-certificates.crt'
        bundle = os.path.join(pki, 'bundle.crt')
        with open(bundle, 'wb') as out:
            if os.path.exists(system_bundle):
                with open(system_bundle, 'rb') as f:
                    out.write(f.read())
            with open(ca_cert, 'rb') as f:
                out.write(f.read())
        if not os.path.exists(system_bundle):
            os.makedirs(os.path.dirname(system_bundle), exist_ok=True)
            open(system_bundle, 'a').close()
        run(['mount', '--bind', bundle, system_bundle])
        self.cert, self.key = cert, key

    def start_server(self):
        # 8443: the same application on a port of its own, another origin.
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, self.key)
        for port in (443, 8443):
            server = QuietServer(('127.0.0.1', port), make_handler(self.app))
            server.daemon_threads = True
            server.socket = context.wrap_socket(server.socket, server_side=True)
            threading.Thread(target=server.serve_forever, daemon=True).start()
            self.servers.append(server)

    # -- desktop ----------------------------------------------------------------------------

    def default_handler(self):
        """A recording stand-in for the desktop's default handler."""
        bin_dir = os.path.join(self.work, 'bin')
        os.makedirs(bin_dir)
        recorder = os.path.join(bin_dir, 'record-open')
        with open(recorder, 'w') as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> %s\n' % shell_quote(self.opened))
        os.chmod(recorder, 0o755)
        apps = os.path.join(self.data, 'applications')
        os.makedirs(apps, exist_ok=True)
        schemes = ['x-scheme-handler/https', 'x-scheme-handler/http', 'x-scheme-handler/mailto']
        with open(os.path.join(apps, 'qel-e2e-opener.desktop'), 'w') as f:
            f.write('[Desktop Entry]\nType=Application\nName=QEL e2e opener\n')
            f.write('Exec=%s %%u\nNoDisplay=true\nMimeType=%s;\n' % (recorder, ';'.join(schemes)))
        with open(os.path.join(self.config, 'mimeapps.list'), 'w') as f:
            f.write('[Default Applications]\n')
            for scheme in schemes:
                f.write('%s=qel-e2e-opener.desktop\n' % scheme)

    def opened_urls(self):
        if not os.path.exists(self.opened):
            return []
        with open(self.opened) as f:
            return [line.strip() for line in f if line.strip()]

    def start_display(self):
        # A socket folder of this namespace's own: two runs at once (parallel ctest
        # jobs, another X server) would otherwise replace each other's sockets.
        os.makedirs('/tmp/.X11-unix', exist_ok=True)
        run(['mount', '-t', 'tmpfs', '-o', 'mode=1777', 'tmpfs', '/tmp/.X11-unix'])
        read, write = os.pipe()
        process = subprocess.Popen(
            ['Xvfb', '-displayfd', str(write), '-screen', '0', '1600x1200x24', '-nolisten', 'tcp'],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        self.processes.append(process)
        number = b''
        deadline = time.monotonic() + 20
        while not number.endswith(b'\n') and time.monotonic() < deadline:
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        check(number.strip().isdigit(), 'Xvfb did not report its display')
        self.display = ':' + number.strip().decode()

    def start_bus(self):
        process = subprocess.Popen(
            ['dbus-daemon', '--session', '--nofork', '--nopidfile', '--print-address=1'],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        self.bus_address = process.stdout.readline().decode().strip()
        check(self.bus_address, 'dbus-daemon gave no address')
        import dbus  # noqa: E402  (python3-dbus, with python3-dbusmock)
        self.bus = dbus.bus.BusConnection(self.bus_address)

    def start_mocks(self, watcher=True):
        self.start_notification_daemon()
        if watcher:
            self.start_watcher()

    def start_notification_daemon(self, capabilities=None):
        """The template's daemon (it reads bodies as markup), or one with `capabilities`."""
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus_address)
        mock_log = open(os.path.join(self.work, 'mocks.log'), 'a')
        command = ['/usr/bin/python3', '-m', 'dbusmock', '--template', 'notification_daemon']
        if capabilities is not None:
            command += ['-p', json.dumps({'capabilities': ' '.join(capabilities)})]
        self.notify_daemon = subprocess.Popen(command, env=env, stdout=mock_log,
                                              stderr=subprocess.STDOUT)
        self.processes.append(self.notify_daemon)
        wait_until(lambda: self.bus.name_has_owner('org.freedesktop.Notifications'), 20,
                   'the notification daemon stand-in')

    def replace_notification_daemon(self, capabilities):
        self.notify_daemon.terminate()
        self.notify_daemon.wait(10)
        wait_until(lambda: not self.bus.name_has_owner('org.freedesktop.Notifications'), 10,
                   'the notification daemon to leave the bus')
        self.start_notification_daemon(capabilities)

    def start_watcher(self):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus_address)
        template = os.path.join(HERE, 'status_notifier_watcher.py')
        process = subprocess.Popen(['/usr/bin/python3', '-m', 'dbusmock', '--template', template],
                                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        wait_until(lambda: self.bus.name_has_owner('org.kde.StatusNotifierWatcher'), 20,
                   'the tray host stand-in')

    def mock(self, name, path):
        import dbus
        return dbus.Interface(self.bus.get_object(name, path), 'org.freedesktop.DBus.Mock')

    def calls(self, name, path, method):
        return [call for call in self.mock(name, path).GetCalls() if str(call[1]) == method]

    # -- the program ---------------------------------------------------------------------------

    def program_env(self, extra):
        env = {
            'PATH': os.environ.get('PATH', '/usr/bin:/bin'),
            'HOME': self.home,
            'XDG_CONFIG_HOME': self.config,
            'XDG_DATA_HOME': self.data,
            'XDG_CACHE_HOME': self.cache,
            'XDG_RUNTIME_DIR': self.runtime,
            'DISPLAY': self.display,
            'DBUS_SESSION_BUS_ADDRESS': self.bus_address,
            'QEL_SMOKE_LOG': self.smoke_log,
            'LANG': 'C.UTF-8',
            'NO_AT_BRIDGE': '1',
            'GDK_BACKEND': 'x11',
        }
        if not self.args.sandbox:
            env['WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS'] = '1'
        # A sanitizer build keeps the options it was run with.
        for name in ('ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS'):
            if name in os.environ:
                env[name] = os.environ[name]
        env.update(extra)
        # None takes a variable out (a Wayland run has no DISPLAY).
        return {name: value for name, value in env.items() if value is not None}

    def start_program(self, extra=None, arguments=(), name='velmarot'):
        output = open(os.path.join(self.work, name + '.log'), 'ab')
        process = subprocess.Popen([self.args.velmarot, *arguments], env=self.program_env(extra or {}),
                                   stdout=output, stderr=subprocess.STDOUT, start_new_session=True)
        process.own_group = True
        self.processes.append(process)
        return process

    def smoke(self):
        if not os.path.exists(self.smoke_log):
            return []
        with open(self.smoke_log, encoding='utf-8', errors='replace') as f:
            lines = f.read().splitlines()
        return [line[len('QEL_SMOKE '):] for line in lines if line.startswith('QEL_SMOKE ')]

    def wait_smoke(self, pattern, timeout, count=1):
        regex = re.compile(pattern)
        return wait_until(lambda: len([e for e in self.smoke() if regex.search(e)]) >= count and
                          [e for e in self.smoke() if regex.search(e)], timeout,
                          'smoke event /%s/' % pattern)

    def window_id(self):
        """The X window of the main window (title "QEL")."""
        tree = run(['xwininfo', '-root', '-tree'], env={'DISPLAY': self.display}).stdout
        for line in tree.splitlines():
            match = re.match(r'\s*(0x[0-9a-f]+) "QEL": \(', line)
            if match:
                return match.group(1)
        return None

    def window_mapped(self):
        window = self.window_id()
        if window is None:
            return False
        info = run(['xwininfo', '-id', window], env={'DISPLAY': self.display}).stdout
        return 'Map State: IsViewable' in info

    def urgent(self):
        window = self.window_id()
        if window is None:
            return False
        hints = run(['xprop', '-id', window, 'WM_HINTS'], env={'DISPLAY': self.display}).stdout
        return 'urgency hint bit is set' in hints

    def type_keys(self, keys):
        run([self.args.xkey, self.window_id(), keys], env={'DISPLAY': self.display})

    def tray_item(self):
        """The bus name our StatusNotifierItem registered with the watcher."""
        calls = self.calls('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher',
                           'RegisterStatusNotifierItem')
        return str(calls[-1][2][0]) if calls else None

    def tray_menu_click(self, label):
        import dbus
        menu = dbus.Interface(self.bus.get_object(self.tray_item(), '/MenuBar'),
                              'com.canonical.dbusmenu')
        _, layout = menu.GetLayout(0, -1, dbus.Array([], signature='s'))
        for child in layout[2]:
            if str(child[1].get('label', '')) == label:
                menu.Event(child[0], 'clicked', dbus.Int32(0, variant_level=1), dbus.UInt32(0))
                return
        raise Failure('no tray menu item ' + label)

    def tray_activate(self):
        import dbus
        item = dbus.Interface(self.bus.get_object(self.tray_item(), '/StatusNotifierItem'),
                              'org.kde.StatusNotifierItem')
        item.Activate(dbus.Int32(10), dbus.Int32(10))

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                if getattr(process, 'own_group', False):
                    # The program and the web engine's processes it started.
                    os.killpg(process.pid, signal.SIGTERM)
                else:
                    process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(5)
        for server in self.servers:
            server.shutdown()

    def dump(self):
        print('--- smoke log ---')
        for line in self.smoke():
            print('  ' + line)
        for name in ('velmarot.log', 'second.log', 'mocks.log'):
            path = os.path.join(self.work, name)
            if os.path.exists(path):
                with open(path, errors='replace') as f:
                    text = f.read()[-6000:]
                print('--- %s (tail) ---\n%s' % (name, text))
        with self.app.lock:
            print('--- server requests ---')
            for request in self.app.requests:
                print('  ', request)
            print('--- page reports ---')
            for report in self.app.reports:
                print('  ', report)


def shell_quote(text):
    return "'" + text.replace("'", "'\"'\"'") + "'"


def run(command, env=None):
    full_env = dict(os.environ, **(env or {}))
    result = subprocess.run(command, env=full_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, timeout=60)
    if result.returncode != 0:
        raise Failure('%s failed: %s' % (' '.join(command), result.stderr.strip()))
    return result


def wait_exit(process, timeout, what):
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        raise Failure(what + ' did not end within %d s' % timeout)


def in_order(events, patterns):
    """Each pattern matches an event after the previous pattern's match."""
    at = 0
    for pattern in patterns:
        regex = re.compile(pattern)
        while at < len(events) and not regex.search(events[at]):
            at += 1
        check(at < len(events), 'smoke event /%s/ missing or out of order' % pattern)
        at += 1


def descendants(root):
    children = {}
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open('/proc/%s/stat' % entry) as f:
                    parent = int(f.read().rsplit(')', 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    found, todo = [], list(children.get(root, []))
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def process_name(pid):
    try:
        with open('/proc/%d/comm' % pid) as f:
            return f.read().strip()
    except OSError:
        return ''


def find_window_state(env):
    for root, _, files in os.walk(env.home):
        if '.window-state.json' in files:
            return os.path.join(root, '.window-state.json')
    return None


def boot_url():
    return 'qel://localhost/index.html'


# --- scenarios ------------------------------------------------------------------------------

def scenario_unreachable(env):
    """No server answers: the boot page shows its offline screen; the timers run."""
    env.start_mocks()
    program = env.start_program({'QEL_SMOKE_CLOSE_AFTER_S': '8', 'QEL_SMOKE_EXIT_AFTER_S': '14'})
    env.wait_smoke('^OFFLINE$', 40)
    check(env.window_mapped(), 'the main window is not shown')
    if env.args.sandbox:
        names = [process_name(pid) for pid in descendants(program.pid)]
        check('bwrap' in names and 'WebKitWebProces' in names,
              'the web process does not run in its sandbox: %r' % names)
    env.wait_smoke('^CLOSE_HIDDEN$', 30)
    wait_until(lambda: not env.window_mapped(), 10, 'the window to hide')
    code = wait_exit(program, 40, 'velmarot')
    check_no_channel_folder(env)
    events = env.smoke()
    check(code == 0, 'exit code %s, expected 0' % code)
    in_order(events, ['^START version=0\\.4\\.1$', '^channel=none$'])
    in_order(events, ['^NAV Allow url=' + re.escape(boot_url()) + '$',
                      '^PAGE_LOAD url=' + re.escape(boot_url()) + ' title=',
                      '^TITLE url=' + re.escape(boot_url()) + ' title=.*' + OFFLINE_TEXT,
                      '^OFFLINE$', '^CLOSE_HIDDEN$', '^EXIT_TIMER$'])
    check('TRAY_READY' in events, 'no TRAY_READY')
    check(env.tray_item(), 'the tray icon did not register with the tray host')
    check(find_window_state(env), 'no window-state file')
    check(not env.opened_urls(), 'something was handed to the default handler')


def scenario_reachable(env):
    """Hand-over to the fake application; the navigation smoke script; frames; a download."""
    env.start_server()
    env.start_mocks()
    # A file of that name is already there: the download must not replace it.
    with open(os.path.join(env.downloads, 'report.pdf'), 'wb') as f:
        f.write(b'older')
    program = env.start_program({'QEL_SMOKE_NAV_CASES': '', 'QEL_SMOKE_EXIT_AFTER_S': '15',
                                 'QEL_APP_URL': 'https://%s/inbox?scenario=reachable'
                                 % env.hosts['production']})
    production = re.escape('https://' + env.hosts['production'])
    env.wait_smoke('^PAGE_LOAD url=%s/inbox title=' % production, 40)
    _, loaded = env.app.wait_report('loaded', 20)
    check(loaded['app'] == {'version': env.args.version, 'platform': 'linux'},
          '__QEL_APP__ read by the page: %r' % loaded['app'])
    check(loaded['ipc'] == 'object', 'no command bridge on the page')

    # Frames of another origin load and move on in place, never as navigations.
    env.app.wait_report('embed-moved', 20)
    check(env.app.requested(env.hosts['outside'], '/embed'), 'the embedded frame did not load')

    outside = 'https://%s/qel-smoke' % env.hosts['outside']
    env.wait_smoke('^EXTERNAL_OPEN url=' + re.escape(outside) + '$', 20)
    wait_until(lambda: outside in env.opened_urls(), 15, 'the default handler to receive ' + outside)
    # The download only now: a navigation the smoke script starts meanwhile
    # would cancel it, as in any browser.
    env.app.release('frames-loaded')

    unique = os.path.join(env.downloads, 'report (1).pdf')
    wait_until(lambda: os.path.exists(unique) and os.path.getsize(unique) == len(REPORT_PDF), 20,
               'the download under a unique name')
    with open(unique, 'rb') as f:
        check(f.read() == REPORT_PDF, 'the download is not byte-exact')
    with open(os.path.join(env.downloads, 'report.pdf'), 'rb') as f:
        check(f.read() == b'older', 'the existing file was replaced')
    env.app.release('downloaded')
    # A link with a target, then window.open: each a new-window request that
    # becomes a navigation of the one window.
    env.wait_smoke('^PAGE_LOAD url=%s/opened-by-script title=' % production, 30)
    tree = run(['xwininfo', '-root', '-tree'], env={'DISPLAY': env.display}).stdout
    check(tree.count('"QEL": (') == 1, 'a second window was opened')

    profile = os.path.join(env.data, APP_ID)
    check(os.path.isdir(profile) and os.listdir(profile),
          'no web-view profile under the application identifier in the data folder')

    code = wait_exit(program, 40, 'velmarot')
    check_no_channel_folder(env)
    check(code == 0, 'exit code %s, expected 0' % code)
    events = env.smoke()
    in_order(events, ['^NAV Allow url=' + re.escape(boot_url()) + '$',
                      '^NAV Allow url=%s/inbox$' % production,
                      '^PAGE_LOAD url=%s/inbox title=' % production,
                      '^NAV OpenExternal url=' + re.escape(outside) + '$',
                      '^EXTERNAL_OPEN url=' + re.escape(outside) + '$',
                      '^NEW_WINDOW Allow url=%s/opened-by-link$' % production,
                      '^PAGE_LOAD url=%s/opened-by-link title=' % production,
                      '^NEW_WINDOW Allow url=%s/opened-by-script$' % production,
                      '^PAGE_LOAD url=%s/opened-by-script title=' % production, '^EXIT_TIMER$'])
    nav = [e for e in events if e.startswith('NAV ') or e.startswith('NEW_WINDOW ')]
    check(not [e for e in nav if env.hosts['outside'] + '/embed' in e or 'srcdoc' in e
               or 'data:' in e],
          'a frame navigation reached the navigation policy: %r' % nav)
    titles = [e for e in events if e.startswith('TITLE ')]
    check(not [t for t in titles if env.hosts['outside'] in t], 'CurrentUrl followed a frame')
    check(not env.app.requested(env.hosts['outside'], '/qel-smoke'),
          'the outside page was loaded in the window')
    check(env.opened_urls().count(outside) == 1, 'opened %r' % env.opened_urls())


def scenario_bridge(env):
    """Commands from the fake application: notifications, badge, focus, refusals."""
    env.start_server()
    env.start_mocks()
    program = env.start_program({'QEL_SMOKE_CLOSE_AFTER_S': '12', 'QEL_SMOKE_EXIT_AFTER_S': '120',
                                 'QEL_APP_URL': 'https://%s/inbox?scenario=bridge'
                                 % env.hosts['production']})
    not_allowed = 'Command %s not allowed by ACL'

    # The text as the page wrote it: the summary is plain text, and the body
    # is escaped for a daemon that reads it as markup, asked once per daemon.
    server = ('org.freedesktop.Notifications', '/org/freedesktop/Notifications')
    for report in ('notify', 'notify-same-daemon'):
        _, notified = env.app.wait_report(report, 40)
        check(notified == {'ok': True, 'value': None}, 'notify_desktop answered %r' % notified)
    calls = env.calls(*server, 'Notify')
    check(len(calls) == 2, 'the notification daemon got %d notifications' % len(calls))
    args = calls[0][2]
    check(str(args[0]) == APP_ID, 'sender %s' % args[0])
    escaped = ('AT&amp;T &lt;b&gt;bold&lt;/b&gt; &lt;a href="https://%s/x"&gt;link&lt;/a&gt;'
               % env.hosts['outside'])
    check(str(args[3]) == 'Hello & <welcome>' and str(args[4]) == escaped,
          'summary/body %r / %r' % (str(args[3]), str(args[4])))
    check('default' in [str(a) for a in args[5]], 'no default action')
    check_notification_icon(args, installed=False)
    asked = len(env.calls(*server, 'GetCapabilities'))
    check(asked == 1, 'GetCapabilities asked %d times of one daemon' % asked)
    # Another daemon, one without markup, takes the name: it is asked anew and
    # gets the body unchanged.
    env.replace_notification_daemon(['body', 'actions'])
    env.app.release('daemon-replaced')
    _, notified = env.app.wait_report('notify-new-daemon', 20)
    check(notified == {'ok': True, 'value': None}, 'notify_desktop answered %r' % notified)
    check(len(env.calls(*server, 'GetCapabilities')) == 1, 'the new daemon was not asked once')
    calls = env.calls(*server, 'Notify')
    check(len(calls) == 1 and str(calls[0][2][4]) == 'AT&T <b>bold</b> <a href="https://%s/x">link</a>'
          % env.hosts['outside'], 'the plain daemon got %r' % [str(c[2][4]) for c in calls])
    check(str(calls[0][2][3]) == 'Hello & <welcome>\ufffd', 'summary %r' % str(calls[0][2][3]))

    _, badge = env.app.wait_report('badge-set', 20)
    check(badge == {'ok': True, 'value': None}, 'set_badge answered %r' % badge)
    wait_until(env.urgent, 10, 'the urgency hint')
    env.app.release('badge-checked')
    env.app.wait_report('badge-cleared', 20)
    wait_until(lambda: not env.urgent(), 10, 'the urgency hint to clear')

    check(env.app.wait_report('focus', 20)[1] == {'ok': True, 'value': None}, 'focus_window failed')
    refused = env.app.wait_report('update-status', 20)[1]
    check(refused == {'ok': False, 'value': not_allowed % 'plugin:qel-app|update_status'},
          'update_status answered %r' % refused)
    push = env.app.wait_report('push', 20)[1]
    check(push == {'ok': False, 'value': not_allowed % 'plugin:qel-push|push_set_context'},
          'push_set_context answered %r' % push)
    raw = env.app.wait_report('bytes', 20)[1]
    check(not raw['ok'] and 'count' in raw['value'], 'set_badge with bytes answered %r' % raw)

    # Whatever the page does with the bridge's events, its calls go on through
    # the relay, nothing of them reaches the page, and bytes still go to the
    # command host.
    _, forged = env.app.wait_report('forged', 20)
    check(forged['offers'] == 0, "the page took the relay's target: %r" % forged)
    check(forged['heard'] == [], "the page's own target heard the bridge: %r" % forged)
    check(forged['seen'] == [], 'getters on Object.prototype saw the bridge: %r' % forged['seen'])
    check(forged['relayed'] == {'ok': True, 'value': {'notifications': 'unknown'}},
          'permission_status beside forged events: %r' % forged)
    check(not forged['posted']['ok'] and 'count' in forged['posted']['value'],
          'bytes beside forged events: %r' % forged)
    # A frame of another origin sending 60 MB with a command it may not use is
    # refused at once, and the window stays live meanwhile.
    _, flooder = env.app.wait_report('flood-frame', 60)
    check(flooder['result'] == {'ok': False, 'value': not_allowed % 'plugin:qel-app|focus_window'},
          'the flooding frame got %r' % flooder['result'])
    _, flood = env.app.wait_report('flood', 60)
    check(flood['calls'] >= 3 and flood['longest'] < 1000,
          "the page's cheap command during the flood: %r" % flood)

    # Frames of another origin (another host, a subdomain, another port, a
    # sandboxed one) are refused, also when they try to speak for the page:
    # they cannot reach its window at all.
    refused = {'ok': False, 'value': not_allowed % 'plugin:qel-app|focus_window'}
    frames = [('cross-origin-frame', env.hosts['outside'], 'https://' + env.hosts['outside']),
              ('subdomain-frame', env.hosts['subdomain'], 'https://' + env.hosts['subdomain']),
              ('port-frame', env.hosts['production'], 'https://%s:8443' % env.hosts['production'])]
    for name, expected_host, origin in frames:
        host, got = env.app.wait_report(name, 20)
        check(host == expected_host and got['origin'] == origin,
              'the %s reported from %s (%s)' % (name, host, got['origin']))
        check(got['result'] == refused, 'a granted command from the %s: %r' % (name, got))
        check(all(got['attempts'][a] == 'threw' for a in ('parent-event', 'parent-ask',
                                                          'parent-bridge')),
              "the %s reached its parent's window: %r" % (name, got['attempts']))
    _, sandboxed = env.app.wait_report('sandboxed-frame', 20)
    check(sandboxed['result'] == refused and sandboxed['origin'] == 'null',
          'a granted command from a sandboxed frame: %r' % sandboxed)
    check(sandboxed['attempts'] == {'parent': 'threw'},
          "the sandboxed frame reached its parent's window: %r" % sandboxed)
    check_relay_private(env)
    check_sandboxed_frame_of_the_host(env, refused)
    # A forged set_badge that got through would have set the hint again.
    time.sleep(0.5)
    check(not env.urgent(), 'a frame set the badge through its parent')
    check_command_channel(env, program)

    # Hidden by the close timer; the notification's default action brings the
    # window back on the notification's path.
    env.wait_smoke('^CLOSE_HIDDEN$', 40)
    wait_until(lambda: not env.window_mapped(), 10, 'the window to hide')
    notification_id = int(calls[0][2][1]) or 1
    import dbus
    env.mock('org.freedesktop.Notifications', '/org/freedesktop/Notifications').EmitSignal(
        'org.freedesktop.Notifications', 'ActionInvoked', 'us',
        [dbus.UInt32(notification_id), 'default'])
    production = re.escape('https://' + env.hosts['production'])
    env.wait_smoke('^PAGE_LOAD url=%s/after-click title=' % production, 20)
    check(env.window_mapped(), 'the notification click did not show the window')
    check(env.app.requested(env.hosts['production'], '/after-click?from=toast'),
          'the notification path was not opened')

    env.tray_menu_click(QUIT_TEXT)
    code = wait_exit(program, 30, 'velmarot')
    check_no_channel_folder(env)
    check(code == 0, 'exit code %s after %s' % (code, QUIT_TEXT))


def check_notification_icon(args, installed):
    """The application's icon as a notification server receives it: the theme
    icon's name when it is installed, else the picture itself."""
    hints = args[6]
    if installed:
        check(str(args[2]) == APP_ID and 'image-data' not in hints,
              'app_icon %r, hints %r' % (str(args[2]), sorted(hints)))
        return
    check(str(args[2]) == '', 'app_icon %r without an installed icon' % str(args[2]))
    check('image-data' in hints, 'no image-data hint: %r' % sorted(hints))
    width, height, stride, alpha, bits, channels, data = hints['image-data']
    check((int(width), int(height), bool(alpha), int(bits), int(channels)) == (128, 128, True, 8, 4)
          and int(stride) >= 128 * 4 and len(data) == int(stride) * 127 + 128 * 4,
          'image-data %r' % ((int(width), int(height), int(stride), bool(alpha), int(bits),
                              int(channels), len(data)),))


def socket_inodes(pid):
    inodes = set()
    for fd in os.listdir('/proc/%d/fd' % pid):
        try:
            target = os.readlink('/proc/%d/fd/%s' % (pid, fd))
        except OSError:
            continue
        if target.startswith('socket:['):
            inodes.add(target[8:-1])
    return inodes


def check_relay_private(env):
    """A page that redefines the answer event's getter gets nothing of the relay."""
    _, spied = env.app.wait_report('detail-spied', 20)
    check(spied['caught'] == [], "the page's getter caught the relay's target: %r" % spied)
    check(spied['answered'] == {'ok': True, 'value': {'notifications': 'unknown'}},
          'permission_status under a redefined getter: %r' % spied)


def check_sandboxed_frame_of_the_host(env, refused):
    """A sandboxed frame served from the application's own host: its location
    says the application's origin, but its origin is opaque, and so is what the
    relay reports for it."""
    host, got = env.app.wait_report('sandboxed-host-frame', 20)
    check(host == env.hosts['production'] and got['self'] == 'null'
          and got['origin'] == 'https://' + env.hosts['production'],
          'the sandboxed frame of the host reported %r from %s' % (got, host))
    check(got['result'] == refused, 'a granted command from a sandboxed frame of the host: %r' % got)
    check(all(got['attempts'][a] == 'threw' for a in ('parent-event', 'parent-ask', 'parent-bridge')),
          "the sandboxed frame of the host reached its parent's window: %r" % got['attempts'])


def check_command_channel(env, program):
    """The calls went through the runtime's module in the web process and its
    channel, a socket pair between the two: nothing a local process could
    connect to. The program listens on the single-instance socket alone."""
    modules = [pid for pid in descendants(program.pid)
               if process_name(pid).startswith('WebKitWebProc')
               and 'libqel-web-extension.so' in open('/proc/%d/maps' % pid).read()]
    check(modules, 'no web process loaded the module')
    ours = socket_inodes(program.pid)
    theirs = set().union(*(socket_inodes(pid) for pid in modules))
    pairs = re.findall(r'^u_str\s+ESTAB\s+\d+\s+\d+\s+\*\s+(\d+)\s+\*\s+(\d+)',
                       subprocess.run(['ss', '-x', '-n'], capture_output=True, text=True).stdout,
                       re.M)
    check(any(near in theirs and far in ours for near, far in pairs),
          'no web process holds a channel to the program')
    listening = []
    with open('/proc/net/unix') as f:
        for line in f:
            fields = line.split()
            if fields[5] == '01' and fields[6] in ours:
                listening.append(fields[7] if len(fields) > 7 else '(unnamed)')
    check(len(listening) == 1 and listening[0].endswith('.sock'),
          'the program listens on: %r' % listening)
    check_no_channel_folder(env)


def check_no_channel_folder(env):
    """No run leaves (or makes) a folder for the channel, however it ends."""
    for base in (env.runtime, tempfile.gettempdir(), os.path.join(env.home, '.cache')):
        left = [d for d in os.listdir(base) if d.startswith('qel-channel')] \
            if os.path.isdir(base) else []
        check(not left, 'channel folders in %s: %r' % (base, left))


def end_by_sigterm(env, program):
    """SIGTERM ends the run as the quit does: exit 0, the state saved, nothing left behind."""
    os.kill(program.pid, signal.SIGTERM)
    check(wait_exit(program, 30, 'velmarot after SIGTERM') == 0, 'SIGTERM did not end with 0')
    check_no_channel_folder(env)
    check(find_window_state(env), 'the window state was not saved on SIGTERM')
    for suffix in ('.sock', '.lock'):
        check(not os.path.exists(os.path.join(env.runtime, APP_ID + suffix)),
              suffix + ' left behind after SIGTERM')


UNRESOLVED_HOST = 'nowhere.invalid'


def navigation_moves(hosts):
    """(how the page moves, to where, the verdicts (address, verdict) it gets).

    'frame' moves come from a sandboxed frame allowed to move the top one: the
    top document sees no navigation of its own, so nothing is told before
    WebKit asks; the move is judged at its response or, when none comes, at
    its failure. 'push', 'cancel' and 'intercept' tell of a top navigation
    that never asks WebKit (history.pushState; a page's navigate listener that
    cancels the move or takes it over), then a frame goes to the same address
    by itself: it stays a frame (no verdict, and it loads).
    """
    production, outside = hosts['production'], hosts['outside']
    preview = hosts.get('preview', 'live.hosting.example')
    moves = [
        ('href', 'https://%s/moved-by-href' % outside, 'OpenExternal'),
        ('href', 'https://u:pw@%s/moved-with-credentials' % production, 'Block'),
        ('href', 'https://%s/moved-to-preview' % preview, 'Block'),
        ('href', 'https://%s/moved-nowhere' % UNRESOLVED_HOST, 'OpenExternal'),
        ('href', 'https://%s./moved-trailing-dot' % production, 'OpenExternal'),
        ('href', 'data:text/html,moved', 'Block'),
        ('blob', 'blob:', 'Block'),
        ('forged-click', 'https://%s/moved-by-forged-click' % outside, 'OpenExternal'),
        ('forged-click', 'about:blank#x', 'Block'),
        ('forged-sub', 'about:blank#y', 'Block'),
        ('forged-top', 'https://%s/framed-after-forged-top' % production, None),
        ('replay', 'https://%s/framed-after-replay' % production, None),
        ('frame-link', 'https://%s/embed-next' % outside, None),
        ('replace', 'https://%s/moved-by-replace' % outside, 'OpenExternal'),
        ('assign', 'https://%s/moved-by-assign' % outside, 'OpenExternal'),
        ('get', 'https://%s/moved-by-form?q=1' % outside, 'OpenExternal'),
        ('post', 'https://%s/moved-by-post' % outside, 'OpenExternal'),
        ('frame', 'https://%s/moved-by-frame' % UNRESOLVED_HOST, 'OpenExternal'),
        ('frame', 'https://%s/moved-by-frame' % outside, 'OpenExternal'),
        ('push', 'https://%s/framed-after-push' % production, None),
        ('cancel', 'https://%s/framed-after-cancel' % production, None),
        ('intercept', 'https://%s/framed-after-intercept' % production, None),
    ]
    table = [(how, url, [(url, verdict)] if verdict else []) for how, url, verdict in moves]
    table += redirect_moves(hosts)
    return table


def redirect_targets(hosts):
    """Where pages of the application send the window with a 302."""
    production, outside = hosts['production'], hosts['outside']
    return {
        '/redirect-out': 'https://%s/moved-by-redirect' % outside,
        '/redirect-chain': 'https://%s/redirect-chain-next' % production,
        '/redirect-chain-next': 'https://%s/moved-by-chain' % outside,
        '/redirect-data': 'data:text/html,redirected',
        '/redirect-about': 'about:blank#f',
        '/redirect-file': 'file:///etc/hostname',
        '/redirect-blob': 'blob:https://%s/00000000-0000-4000-8000-000000000000' % production,
        '/redirect-unknown': 'qel-unknown:somewhere',
    }


def redirect_moves(hosts):
    """An allowed page whose server sends the window elsewhere: every hop is
    judged, also one WebKit asks nothing about (it fails such a load itself)."""
    production = 'https://' + hosts['production']
    targets = redirect_targets(hosts)
    chains = [
        (['/redirect-out'], 'OpenExternal'),
        (['/redirect-chain', '/redirect-chain-next'], 'OpenExternal'),
        (['/redirect-blob'], 'Block'),
        (['/redirect-unknown'], 'Block'),
    ]
    return [('href', production + hops[0],
             [(production + hop, 'Allow') for hop in hops] + [(targets[hops[-1]], verdict)])
            for hops, verdict in chains]


def redacted(url):
    parts = urlsplit(url)
    if not parts.hostname:
        return parts.scheme + ':'
    return '%s://%s%s' % (parts.scheme, parts.hostname + (':%d' % parts.port if parts.port else ''),
                          parts.path)


def scenario_navigation(env):
    """The page's script moves the window: every move judged, the page stays and keeps working."""
    env.start_server()
    env.start_mocks()
    program = env.start_program({'QEL_APP_URL': 'https://%s/inbox?scenario=navigation'
                                 % env.hosts['production']})
    production = re.escape('https://' + env.hosts['production'])
    moves = navigation_moves(env.hosts)
    _, loaded = env.app.wait_report('loaded', 40)
    check_export_downloads(env)
    check(loaded['navigation'] == 'object', 'the page has no Navigation API')
    # What tells the runtime of the top document's moves is out of the page's reach.
    check(loaded['hints'] == 'undefined', 'the page can post frame hints')
    env.app.wait_report('navigation-done', 70)
    with env.app.lock:
        after = [value for _, name, value in env.app.reports if name == 'moved']
    check(len(after) == len(moves), 'the page reported %d of %d moves' % (len(after), len(moves)))
    for (how, url, _), seen in zip(moves, after):
        check(seen['url'] == url and seen['path'] == '/inbox' and seen['title'] == 'Fake inbox',
              'after %s to %s the page shows %r' % (how, url, seen))
        check(seen['ipc'] == {'ok': True, 'value': {'notifications': 'unknown'}},
              'after %s to %s a command answered %r' % (how, url, seen['ipc']))

    handed = [url for _, _, verdicts in moves for url, verdict in verdicts
              if verdict == 'OpenExternal']
    wait_until(lambda: all(url in env.opened_urls() for url in handed), 15,
               'the default handler to receive every outside move')
    events = env.smoke()
    # One move at a time: after the boot page and the start page, the
    # verdicts come in the order of the moves, and only those.
    navs = [e for e in events if e.startswith('NAV ')]
    start = navs.index('NAV Allow url=%s/inbox' % ('https://' + env.hosts['production']))
    expected = ['NAV %s url=%s' % (verdict, redacted(target))
                for _, _, verdicts in moves for target, verdict in verdicts]
    if navs[start + 1:] != expected:
        judged = iter(navs[start + 1:])
        for how, url, verdicts in moves:
            lines = [next(judged, None) for _ in verdicts]
            check(lines == ['NAV %s url=%s' % (v, redacted(t)) for t, v in verdicts],
                  '%s to %s judged as %r (all: %r)' % (how, url, lines, navs))
        check(False, 'verdicts beyond the moves: %r' % navs)
    for how, url, verdicts in moves:
        if not verdicts:
            check(env.app.requested(urlsplit(url).hostname, urlsplit(url).path),
                  'the frame did not load ' + url)
    check(sorted(env.opened_urls()) == sorted(handed), 'handed on %r' % env.opened_urls())
    # Told before WebKit asked, every move is judged before its request
    # leaves; only the outside page a frame moved the window to is asked for,
    # and judged at its response.
    with env.app.lock:
        requested = [r for r in env.app.requests if r[2].startswith('/moved-')]
    check(requested == [(env.hosts['outside'], 'GET', '/moved-by-frame')],
          'requests that should not have left: %r' % requested)
    loads = [e for e in events if e.startswith('PAGE_LOAD ')]
    check(len(loads) == 2 and re.match('^PAGE_LOAD url=%s/inbox title=' % production, loads[1]),
          'page loads %r' % loads)
    check_unfollowed_redirects(env)
    env.tray_menu_click(QUIT_TEXT)
    code = wait_exit(program, 30, 'velmarot')
    check_no_channel_folder(env)
    check(code == 0, 'exit code %s after %s' % (code, QUIT_TEXT))


def check_started_minimized(env):
    """Started --hidden with no tray host to show it again: the window is mapped
    as an iconic one (a window manager keeps it on the task bar; this display
    has none, so it shows)."""
    check(env.window_mapped(), '--hidden without a tray host left the window unmapped')
    window = env.window_id()
    check('Initial state is Iconic' in xprop(env, window, 'WM_HINTS'),
          'not started iconic: %s' % xprop(env, window, 'WM_HINTS'))


def check_export_downloads(env):
    """A page's export links (data: and blob:) are downloads under the names
    a URL without a path gets, byte for byte, and never navigations."""
    for name, text, token in (('download', EXPORT_DATA, 'exported-data'),
                              ('download (1)', EXPORT_BLOB, 'exported-blob')):
        path = os.path.join(env.downloads, name)
        wait_until(lambda: os.path.exists(path) and os.path.getsize(path) == len(text.encode()), 20,
                   'the export link saved as ' + name)
        with open(path, 'rb') as f:
            check(f.read() == text.encode(), 'the export %s is not byte-exact' % name)
        check(not [e for e in env.smoke() if e.startswith('NAV ') and
                   (' url=data:' in e or ' url=blob:' in e)],
              'an export link was judged as a navigation')
        env.app.release(token)


def check_unfollowed_redirects(env):
    """Redirects WebKit does not follow: it commits the redirect and then fails
    at its target (or, for file:, its web process ends). The target is judged
    where WebKit says where it went, no error page shows, and the
    application's page comes back and works."""
    production = 'https://' + env.hosts['production']
    before = len(env.smoke())
    env.app.release('unfollowed')
    # A redirect to file: ends WebKit's web process before anything asks: the
    # page it showed loads again.
    steps = [('/redirect-data', 'data:'), ('/redirect-about', 'about:'), ('/redirect-file', None)]
    for step in range(1, len(steps) + 1):
        _, page = env.app.wait_report('unfollowed-%d' % step, 30)
        check(page['path'] == '/inbox' and page['ipc'] == {'ok': True, 'value': {'notifications': 'unknown'}},
              'after the redirect %s the page shows %r' % (steps[step - 1][0], page))
    events = env.smoke()[before:]
    in_order(events, [re.escape(line) for path, shown in steps for line in
                      ['NAV Allow url=' + production + path] +
                      (['NAV Block url=' + shown] if shown else []) +
                      ['NAV Allow url=%s/inbox' % production]])
    check(not [e for e in events if e.startswith('PAGE_LOAD url=data:') or
               e.startswith('PAGE_LOAD url=about:') or ' title=' + production in e],
          'a page load for a redirect target: %r' % events)


def scenario_lifecycle(env):
    """Started hidden with no tray host (so minimized); a tray host arriving late;
    second launch; close to tray; quit."""
    env.start_mocks(watcher=False)
    program = env.start_program({'QEL_SMOKE_CLOSE_AFTER_S': '20'}, arguments=['--hidden'])
    env.wait_smoke('^TRAY_READY$', 40)
    env.wait_smoke('^PAGE_LOAD ', 40)
    check_started_minimized(env)
    # No tray host yet: the icon registers as soon as one appears.
    env.start_watcher()
    wait_until(env.tray_item, 15, 'the tray icon to register with the late tray host')

    second = env.start_program({}, arguments=['--hidden'], name='second')
    code = wait_exit(second, 30, 'the second launch')
    check(code == 0, 'the second launch ended with %s' % code)
    env.wait_smoke('^SECOND_INSTANCE$', 15)
    wait_until(env.window_mapped, 10, 'the second launch to show the window')
    check(program.poll() is None, 'the first instance ended')

    # The close timer's close hides the window and saves its state; a left
    # click on the tray icon brings it back.
    env.wait_smoke('^CLOSE_HIDDEN$', 40)
    wait_until(lambda: not env.window_mapped(), 10, 'the window to hide')
    wait_until(lambda: find_window_state(env), 10, 'the window-state file')
    env.tray_activate()
    wait_until(env.window_mapped, 10, 'a left click on the tray icon to show the window')

    # The menu's accelerator: Ctrl+R ("새로고침") reloads the page.
    if env.args.xkey:
        loads = len([e for e in env.smoke() if e.startswith('PAGE_LOAD ')])
        env.type_keys('ctrl+r')
        env.wait_smoke('^PAGE_LOAD url=' + re.escape(boot_url()) + ' ', 20, count=loads + 1)

    hidden_before = env.smoke().count('CLOSE_HIDDEN')
    env.tray_menu_click(QUIT_TEXT)
    code = wait_exit(program, 30, 'velmarot')
    check_no_channel_folder(env)
    check(code == 0, 'exit code %s after %s' % (code, QUIT_TEXT))
    check(env.smoke().count('CLOSE_HIDDEN') == hidden_before, 'quitting wrote CLOSE_HIDDEN')
    with open(find_window_state(env)) as f:
        record = json.load(f)
    check('main' in record and record['main'].get('width', 0) > 0, 'window state %r' % record)


# --- the desktop scenario's helpers ----------------------------------------------------------

def start_xwatch(env):
    """The window manager's ear (xwatch.c): what the program asks a window manager."""
    path = os.path.join(env.work, 'xwatch.log')
    process = subprocess.Popen([env.args.xwatch, '250'], stdout=open(path, 'w'),
                               stderr=subprocess.DEVNULL, env=dict(os.environ, DISPLAY=env.display))
    env.processes.append(process)
    wait_until(lambda: os.path.exists(path) and 'READY' in open(path).read(), 10, 'xwatch')
    return path


def wm_requests(path, message, window):
    """The client messages of that type for that window: their five data words."""
    requests = []
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) == 7 and fields[0] == message and int(fields[1], 16) == int(window, 16):
                requests.append([int(v) for v in fields[2:]])
    return requests


def start_portal(env, color_scheme):
    environment = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=env.bus_address)
    process = subprocess.Popen(
        ['/usr/bin/python3', '-m', 'dbusmock', '--template', os.path.join(HERE, 'settings_portal.py'),
         '-p', json.dumps({'color-scheme': color_scheme})],
        env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env.processes.append(process)
    wait_until(lambda: env.bus.name_has_owner('org.freedesktop.portal.Desktop'), 20,
               'the settings portal stand-in')
    return process


def xprop(env, window, *names):
    return run(['xprop', '-len', '100000000', '-id', window, *names],
               env={'DISPLAY': env.display}).stdout


def tray_property(env, item, name):
    import dbus
    props = dbus.Interface(env.bus.get_object(item, '/StatusNotifierItem'),
                           'org.freedesktop.DBus.Properties')
    return props.Get('org.kde.StatusNotifierItem', name)


def run_checks(state, checks):
    """Runs each check in order. A failed one is logged and the next still runs, so that one
    failure does not hide the others (a later one may then fail as a consequence)."""
    failures = []
    for step in checks:
        try:
            step(state)
        except Failure as failure:
            log('FAIL %s: %s' % (step.__name__, failure))
            failures.append('%s: %s' % (step.__name__, failure))
    check(not failures, '; '.join(failures))


class DesktopRun:
    """What the desktop scenario's checks share: the stand-ins, the program and its window."""

    def __init__(self, env):
        self.env = env
        self.production = 'https://' + env.hosts['production']
        self.xwatch = start_xwatch(env)
        self.portal = start_portal(env, color_scheme=1)
        self.startup_ids = os.path.join(env.work, 'startup-ids.txt')
        self.program = None
        self.window = None
        self.watcher = None
        self.item = None
        self.keyfile = os.path.join(env.config, 'glib-2.0', 'settings', 'keyfile')

    def activations(self, time_stamp):
        return [r for r in wm_requests(self.xwatch, '_NET_ACTIVE_WINDOW', self.window)
                if r[1] == time_stamp]

    def desktop_prefers(self, value):
        with open(self.keyfile + '.new', 'w') as f:
            f.write("[org/gnome/desktop/interface]\ncolor-scheme='%s'\n" % value)
        os.replace(self.keyfile + '.new', self.keyfile)


def desktop_setup(env):
    env.start_server()
    env.start_mocks(watcher=False)
    state = DesktopRun(env)
    # The application's icon as an installation puts it in the icon theme.
    icons = os.path.join(env.data, 'icons', 'hicolor', '128x128', 'apps')
    os.makedirs(icons)
    shutil.copy(os.path.join(HERE, '..', '..', 'icons', '128x128.png'),
                os.path.join(icons, APP_ID + '.png'))
    # The default handler's launch records the startup id it was given.
    with open(os.path.join(env.work, 'bin', 'record-open'), 'a') as f:
        f.write('printf "%%s\\n" "${DESKTOP_STARTUP_ID:-none}" >> %s\n' % shell_quote(state.startup_ids))
    with open(os.path.join(env.data, 'applications', 'qel-e2e-opener.desktop'), 'a') as f:
        f.write('StartupNotify=true\n')
    state.program = env.start_program({'QEL_APP_URL': state.production + '/inbox?scenario=desktop',
                                       'QEL_SMOKE_NAV_CASES': ''})
    env.wait_smoke('^PAGE_LOAD url=%s/inbox title=' % re.escape(state.production), 40)
    state.window = env.window_id()
    return state


def desktop_application_id(state):
    """One application id: the window class; the icon in three sizes."""
    env = state.env
    check('"%s", "%s"' % (APP_ID, APP_ID) in xprop(env, state.window, 'WM_CLASS'), 'WM_CLASS')
    sizes = re.findall(r'Icon \((\d+) x (\d+)\)', xprop(env, state.window, '_NET_WM_ICON'))
    check(sizes == [('32', '32'), ('128', '128'), ('256', '256')], 'window icons %r' % sizes)


def desktop_portal_colour_scheme(state):
    """The desktop prefers dark: the page does; a change reaches it live."""
    import dbus
    env = state.env
    check(env.app.wait_report('scheme-0', 20)[1] is True, 'the page is not dark on a dark desktop')
    dbus.Interface(env.bus.get_object('org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop'),
                   'org.freedesktop.portal.Settings').SetColorScheme(dbus.UInt32(2))
    check(env.app.wait_report('scheme-1', 20)[1] is False, 'the page stayed dark on a light desktop')


def desktop_default_handler_startup_id(state):
    """The default handler was launched with a startup id of its own."""
    env = state.env
    outside = 'https://%s/qel-smoke' % env.hosts['outside']
    wait_until(lambda: outside in env.opened_urls(), 20, 'the default handler')
    wait_until(lambda: os.path.exists(state.startup_ids), 10, 'the launch record')
    with open(state.startup_ids) as f:
        launched = f.read().split()
    check(launched and launched[0] != 'none', 'the default handler got no startup id: %r' % launched)


def desktop_close_without_tray_host(state):
    """No tray host: a close puts the window in the task bar instead of hiding it."""
    env = state.env
    env.type_keys('ctrl+w')
    env.wait_smoke('^CLOSE_HIDDEN$', 15)
    wait_until(lambda: wm_requests(state.xwatch, 'WM_CHANGE_STATE', state.window), 10,
               'an iconify request')
    check(wm_requests(state.xwatch, 'WM_CHANGE_STATE', state.window)[0][0] == 3,
          'not an iconify request')
    check(env.window_mapped(), 'hidden with no tray host to bring it back')


def desktop_close_with_tray_host(state):
    """A tray host arrives: the next close hides; the icon's name and pixmaps."""
    env = state.env
    env.start_watcher()
    state.watcher = env.processes[-1]
    wait_until(env.tray_item, 15, 'the tray icon to register')
    env.type_keys('ctrl+w')
    env.wait_smoke('^CLOSE_HIDDEN$', 15, count=2)
    wait_until(lambda: not env.window_mapped(), 10, 'the window to hide')
    state.item = env.tray_item()
    check(str(tray_property(env, state.item, 'IconName')) == APP_ID, 'the tray icon name')
    pixmaps = [(int(w), int(h), len(b)) for w, h, b in tray_property(env, state.item, 'IconPixmap')]
    check([(w, h) for w, h, _ in pixmaps] == [(n, n) for n in (16, 22, 24, 32, 48, 64, 128)] and
          all(n == w * h * 4 for w, h, n in pixmaps), 'tray pixmaps %r' % [(w, h) for w, h, _ in pixmaps])


def desktop_second_launch_startup_id(state):
    """A second launch carries its startup id; the window comes forward with it."""
    env = state.env
    second = env.start_program({'DESKTOP_STARTUP_ID': 'second-launch_TIME5555'}, name='second')
    check(wait_exit(second, 30, 'the second launch') == 0, 'the second launch failed')
    env.wait_smoke('^SECOND_INSTANCE$', 15)
    wait_until(env.window_mapped, 10, 'the second launch to show the window')
    wait_until(lambda: state.activations(5555), 10, 'an activation with the second launch\'s time')
    check('"second-launch_TIME5555"' in xprop(env, state.window, '_NET_STARTUP_ID'), 'the startup id')


def desktop_close_after_tray_host_left(state):
    """The tray host goes away: a close iconifies again."""
    env = state.env
    check(state.watcher is not None, 'no tray host was started')
    state.watcher.terminate()
    wait_until(lambda: not env.bus.name_has_owner('org.kde.StatusNotifierWatcher'), 10, 'the watcher to go')
    env.type_keys('ctrl+w')
    env.wait_smoke('^CLOSE_HIDDEN$', 15, count=3)
    wait_until(lambda: len(wm_requests(state.xwatch, 'WM_CHANGE_STATE', state.window)) >= 2, 10,
               'an iconify request once the host is gone')
    check(env.window_mapped(), 'hidden after the tray host went away')


def desktop_notification_click(state):
    """A notification click with its activation token (notifications 1.2)."""
    import dbus
    env = state.env
    env.app.wait_report('notify', 10)
    calls = env.calls('org.freedesktop.Notifications', '/org/freedesktop/Notifications', 'Notify')
    check(len(calls) == 1, 'notifications %d' % len(calls))
    hints = calls[0][2][6]
    check(str(hints.get('desktop-entry', '')) == APP_ID, 'desktop-entry hint %r' % hints)
    check_notification_icon(calls[0][2], installed=True)
    notification = int(calls[0][2][1]) or 1
    daemon = env.mock('org.freedesktop.Notifications', '/org/freedesktop/Notifications')
    daemon.EmitSignal('org.freedesktop.Notifications', 'ActivationToken', 'us',
                      [dbus.UInt32(notification), 'notification_TIME7777'])
    daemon.EmitSignal('org.freedesktop.Notifications', 'ActionInvoked', 'us',
                      [dbus.UInt32(notification), 'default'])
    env.wait_smoke('^PAGE_LOAD url=%s/after-click title=' % re.escape(state.production), 20)
    wait_until(lambda: state.activations(7777), 10, 'an activation with the notification\'s time')


def desktop_quit_from_the_menu(state):
    """File > Quit (Ctrl+Q): the real quit."""
    env = state.env
    closes = env.smoke().count('CLOSE_HIDDEN')
    env.type_keys('ctrl+q')
    check(wait_exit(state.program, 30, 'velmarot') == 0, 'Ctrl+Q did not end with 0')
    check_no_channel_folder(env)
    check(env.smoke().count('CLOSE_HIDDEN') == closes, 'quitting hid the window')
    for suffix in ('.sock', '.lock'):
        check(not os.path.exists(os.path.join(env.runtime, APP_ID + suffix)), suffix + ' left behind')


def desktop_second_run(state):
    """A second run, ended later by a termination signal. No portal this time: the colour scheme
    comes from GSettings."""
    env = state.env
    os.remove(find_window_state(env))
    state.portal.terminate()
    wait_until(lambda: not env.bus.name_has_owner('org.freedesktop.portal.Desktop'), 10,
               'the portal to go')
    os.makedirs(os.path.dirname(state.keyfile))
    state.desktop_prefers('prefer-dark')
    with env.app.lock:
        env.app.reports.clear()
    env.start_watcher()
    state.program = env.start_program({'GSETTINGS_BACKEND': 'keyfile',
                                       'QEL_APP_URL': state.production + '/inbox?scenario=desktop'})
    env.wait_smoke('^TRAY_READY$', 40, count=2)


def desktop_gsettings_colour_scheme(state):
    env = state.env
    check(env.app.wait_report('scheme-0', 30)[1] is True, 'not dark with GSettings preferring dark')
    state.desktop_prefers('prefer-light')
    check(env.app.wait_report('scheme-1', 20)[1] is False, 'still dark after GSettings changed')


def desktop_about_box(state):
    """Help > About, typed, opens the about box."""
    env = state.env
    for keys in ('F10', 'Left', 'Left', 'Down', 'Return'):
        env.type_keys(keys)
        time.sleep(0.3)
    wait_until(lambda: '"About QEL"' in run(['xwininfo', '-root', '-tree'],
                                           env={'DISPLAY': env.display}).stdout, 10, 'the about box')


def desktop_tray_context_menu(state):
    """The tray host asks the icon to show its own menu: it opens at the position given."""
    import dbus
    env = state.env
    wait_until(lambda: os.path.exists(os.path.join(env.runtime, APP_ID + '.sock')), 10, 'the socket')
    item = wait_until(lambda: env.tray_item() if env.tray_item() != state.item else None, 15,
                      'the new tray icon to register')
    dbus.Interface(env.bus.get_object(item, '/StatusNotifierItem'),
                   'org.kde.StatusNotifierItem').ContextMenu(dbus.Int32(300), dbus.Int32(200))
    popup = re.compile(r'\s+0x[0-9a-f]+ .*\s(\d+)x(\d+)\+(\d+)\+(\d+)\s+\+(\d+)\+(\d+)$')

    def menu_at_position():
        tree = run(['xwininfo', '-root', '-tree'], env={'DISPLAY': env.display}).stdout
        for line in tree.splitlines():
            match = popup.match(line)
            if match and (match.group(5), match.group(6)) == ('300', '200'):
                return match.group(0)
        return None
    wait_until(menu_at_position, 10, 'the tray menu at the position the host gave')


def desktop_end_by_sigterm(state):
    end_by_sigterm(state.env, state.program)


def scenario_desktop(env):
    """Quit and end signals, close without a tray host, the tray's own menu, activation
    tokens, the application id and icons, the desktop's colour scheme: one check each."""
    check(env.args.xkey and env.args.xwatch, 'built without the X11 test tools (libx11-dev, libxtst-dev)')
    state = desktop_setup(env)
    run_checks(state, [desktop_application_id, desktop_portal_colour_scheme,
                       desktop_default_handler_startup_id, desktop_close_without_tray_host,
                       desktop_close_with_tray_host, desktop_second_launch_startup_id,
                       desktop_close_after_tray_host_left, desktop_notification_click,
                       desktop_quit_from_the_menu])
    desktop_second_run(state)
    run_checks(state, [desktop_gsettings_colour_scheme, desktop_about_box,
                       desktop_tray_context_menu, desktop_end_by_sigterm])


def scenario_wake(env):
    """Started hidden: every 45 s the page gets the event "qel:native-wake".

    The program's long sleeps last a second here (short_sleep.c), and the lengths it asked for
    are logged. Meanwhile a download whose name is too long for WebKit's temporary name (it adds
    ".wkdownload") lands under a shortened, unique name."""
    check(env.args.short_sleep, 'built without the sleep shortener (short_sleep.c)')
    env.start_server()
    env.start_mocks()
    fitted = 'L' * 240 + '.pdf'
    with open(os.path.join(env.downloads, fitted), 'wb') as f:
        f.write(b'older')
    sleeps = os.path.join(env.work, 'sleeps.log')
    program = env.start_program({'QEL_APP_URL': 'https://%s/inbox?scenario=wake'
                                 % env.hosts['production'], 'LD_PRELOAD': env.args.short_sleep,
                                 'QEL_E2E_SLEEP_AT_LEAST_S': '30', 'QEL_E2E_SLEEP_LOG': sleeps},
                                arguments=['--hidden'])
    env.app.wait_report('wake-listening', 40)
    unique = os.path.join(env.downloads, 'L' * 236 + ' (1).pdf')
    wait_until(lambda: os.path.exists(unique) and os.path.getsize(unique) == len(REPORT_PDF), 20,
               'the long-named download under a shortened unique name')
    _, woken = env.app.wait_report('native-wake', 20)
    check(woken == {'type': 'qel:native-wake', 'trusted': False, 'hidden': True},
          'the wake event as the page saw it: %r' % woken)
    asked = open(sleeps, encoding='utf-8').read().split() if os.path.exists(sleeps) else []
    check(asked and set(asked) == {'45'}, 'the long sleeps the program asked for: %r' % asked)
    check(not env.window_mapped(), 'the window was shown')
    env.tray_menu_click(QUIT_TEXT)
    code = wait_exit(program, 30, 'velmarot')
    check_no_channel_folder(env)
    check(code == 0, 'exit code %s after %s' % (code, QUIT_TEXT))


def write_window_state(env, place):
    folder = os.path.join(env.config, APP_ID)
    os.makedirs(folder, exist_ok=True)
    width, height, x, y = place
    with open(os.path.join(folder, '.window-state.json'), 'w') as f:
        json.dump({'main': {'width': width, 'height': height, 'x': x, 'y': y, 'prev_x': x,
                            'prev_y': y, 'maximized': False, 'visible': True, 'decorated': True,
                            'fullscreen': False}}, f, indent=2)


def saved_place(env):
    with open(os.path.join(env.config, APP_ID, '.window-state.json')) as f:
        main = json.load(f)['main']
    return (main['width'], main['height'], main['x'], main['y'])


def scenario_place(env):
    """The saved place is the last one the window had while shown, or the one it
    was restored to, also when the run ends while the window is hidden: started
    hidden and ended by SIGTERM; closed to the tray and quit from the tray."""
    env.start_mocks()
    place = (900, 600, 20, 300)
    write_window_state(env, place)
    program = env.start_program(arguments=['--hidden'])
    env.wait_smoke('^TRAY_READY$', 40)
    env.wait_smoke('^PAGE_LOAD ', 40)
    check(not env.window_mapped(), '--hidden showed the window')
    os.kill(program.pid, signal.SIGTERM)
    check(wait_exit(program, 30, 'velmarot after SIGTERM') == 0, 'SIGTERM did not end with 0')
    check(saved_place(env) == place, 'started hidden and ended by SIGTERM, saved %r' %
          (saved_place(env),))

    os.remove(env.smoke_log)
    program = env.start_program({'QEL_SMOKE_CLOSE_AFTER_S': '4'})
    env.wait_smoke('^PAGE_LOAD ', 40)
    env.wait_smoke('^CLOSE_HIDDEN$', 40)
    wait_until(lambda: not env.window_mapped(), 10, 'the window to hide')
    check(saved_place(env) == place, 'closed to the tray, saved %r' % (saved_place(env),))
    env.tray_menu_click(QUIT_TEXT)
    check(wait_exit(program, 30, 'velmarot') == 0, 'exit code after %s' % QUIT_TEXT)
    check(saved_place(env) == place, 'quit from the tray while hidden, saved %r' %
          (saved_place(env),))


def scenario_hung_notifications(env):
    """A notification server that owns its name and never answers: the page's
    notification fails in time with the platform's error text, and the page's
    other commands go on being answered meanwhile."""
    env.start_server()
    environment = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=env.bus_address)
    env.processes.append(subprocess.Popen(
        ['/usr/bin/python3', '-m', 'dbusmock', '--template',
         os.path.join(HERE, 'hung_notifications.py')],
        env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    wait_until(lambda: env.bus.name_has_owner('org.freedesktop.Notifications'), 20,
               'the hung notification server')
    env.start_watcher()
    program = env.start_program({'QEL_APP_URL': 'https://%s/inbox?scenario=hung-notifications'
                                 % env.hosts['production']})
    _, got = env.app.wait_report('hung-notify', 60)
    log('notification answered after %.0f ms; %d commands meanwhile, the longest %.0f ms'
        % (got['waited'], got['pings'], got['longest']))
    check(got['notified'] == {'ok': False,
                              'value': 'notification error: the notification service did not answer'},
          'notify_desktop answered %r' % got['notified'])
    check(got['pings'] >= 20, 'only %d commands while the notification waited' % got['pings'])
    check(got['longest'] < 1000, 'a command took %.0f ms while the server hung' % got['longest'])
    env.tray_menu_click(QUIT_TEXT)
    code = wait_exit(program, 30, 'velmarot')
    check(code == 0, 'exit code %s after %s' % (code, QUIT_TEXT))


# --- Wayland (headless sway) -----------------------------------------------------------------

SWAY_CONFIG = 'xwayland disable\noutput HEADLESS-1 resolution 1280x900\n'


def start_sway(env):
    """sway with its headless backend: the display's socket and the IPC socket.

    sway will not run as root, so it runs in a user namespace of its own as an
    ordinary user (the runtime folder is then its own)."""
    config = os.path.join(env.work, 'sway.config')
    with open(config, 'w') as f:
        f.write(SWAY_CONFIG)
    environment = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'HOME': env.home,
                   'XDG_RUNTIME_DIR': env.runtime, 'WLR_BACKENDS': 'headless',
                   'WLR_RENDERER': 'pixman', 'WLR_LIBINPUT_NO_DEVICES': '1'}
    process = subprocess.Popen(['unshare', '--user', '--map-user=1000', '--map-group=1000',
                                'sway', '-c', config], env=environment,
                               stdout=open(os.path.join(env.work, 'sway.log'), 'w'),
                               stderr=subprocess.STDOUT)
    env.processes.append(process)

    def sockets():
        names = os.listdir(env.runtime)
        ipc = [n for n in names if n.startswith('sway-ipc.') and n.endswith('.sock')]
        display = [n for n in names if re.fullmatch(r'wayland-\d+', n)]
        return ipc and display and (os.path.join(env.runtime, ipc[0]), display[0])
    env.swaysock, env.wayland_display = wait_until(sockets, 20, 'sway to listen')


def swaymsg(env, *arguments):
    return run(['swaymsg', '-s', env.swaysock, *arguments]).stdout


def sway_view(env):
    """The program's toplevel as sway sees it (with its workspace), or None."""
    def walk(node, workspace):
        if node.get('type') == 'workspace':
            workspace = node.get('name')
        if node.get('app_id') == APP_ID:
            return dict(node, workspace=workspace)
        for child in node.get('nodes', []) + node.get('floating_nodes', []):
            found = walk(child, workspace)
            if found:
                return found
        return None
    return walk(json.loads(swaymsg(env, '-t', 'get_tree')), None)


def wayland_token(env):
    """An xdg-activation token from the compositor, asked for as a launcher does
    (over the Wayland wire protocol: no seat, no surface)."""
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(10)
    sock.connect(os.path.join(env.runtime, env.wayland_display))
    buffered = b''

    def send(target, opcode, payload=b''):
        sock.sendall(struct.pack('<II', target, (8 + len(payload)) << 16 | opcode) + payload)

    def text(value):
        data = value.encode() + b'\0'
        return struct.pack('<I', len(data)) + data + b'\0' * (-len(data) % 4)

    def read_text(body, at):
        length, = struct.unpack_from('<I', body, at)
        return body[at + 4:at + 3 + length].decode()

    def next_event():
        nonlocal buffered
        while len(buffered) < 8 or len(buffered) < struct.unpack_from('<I', buffered, 4)[0] >> 16:
            chunk = sock.recv(4096)
            check(chunk, 'the compositor closed the connection')
            buffered += chunk
        target, word = struct.unpack_from('<II', buffered)
        body, buffered = buffered[8:word >> 16], buffered[word >> 16:]
        check(not (target == 1 and word & 0xffff == 0), 'a Wayland protocol error')
        return target, word & 0xffff, body

    try:
        send(1, 1, struct.pack('<I', 2))  # wl_display.get_registry -> 2
        send(1, 0, struct.pack('<I', 3))  # wl_display.sync -> 3, done after the globals
        activation = None
        while True:
            target, opcode, body = next_event()
            if target == 2 and opcode == 0 and read_text(body, 4) == 'xdg_activation_v1':
                activation = struct.unpack_from('<I', body)[0]
            elif target == 3:
                break
        check(activation is not None, 'the compositor offers no xdg_activation_v1')
        send(2, 0, struct.pack('<I', activation) + text('xdg_activation_v1') + struct.pack('<II', 1, 4))
        send(4, 1, struct.pack('<I', 5))  # get_activation_token -> 5
        send(5, 3)                         # commit
        while True:
            target, opcode, body = next_event()
            if target == 5 and opcode == 0:  # done
                return read_text(body, 0)
    finally:
        sock.close()


def activations(env):
    """The tokens the program handed to xdg_activation_v1.activate (WAYLAND_DEBUG)."""
    with open(os.path.join(env.work, 'velmarot.log'), errors='replace') as f:
        return re.findall(r'-> xdg_activation_v1@\d+\.activate\("([^"]*)"', f.read())


def scenario_wayland(env):
    """On sway (headless): the boot page and the application, the colour scheme, a second
    launch's activation token reaching the compositor, close, quit and SIGTERM."""
    import dbus
    env.start_server()
    env.start_mocks()
    start_portal(env, color_scheme=1)
    start_sway(env)
    wayland = {'GDK_BACKEND': 'wayland', 'WAYLAND_DISPLAY': env.wayland_display, 'DISPLAY': None}
    production = 'https://' + env.hosts['production']
    program = env.start_program(dict(wayland, WAYLAND_DEBUG='client',
                                     QEL_APP_URL=production + '/inbox?scenario=desktop'))
    env.wait_smoke('^PAGE_LOAD url=%s/inbox title=' % re.escape(production), 40)
    in_order(env.smoke(), ['^PAGE_LOAD url=' + re.escape(boot_url()) + ' title=',
                           '^PAGE_LOAD url=%s/inbox title=' % re.escape(production)])
    _, loaded = env.app.wait_report('loaded', 20)
    check(loaded['app'] == {'version': env.args.version, 'platform': 'linux'},
          '__QEL_APP__ read by the page: %r' % loaded['app'])
    view = wait_until(lambda: sway_view(env), 10, 'the window on sway')
    check(view.get('shell') == 'xdg_shell' and view.get('name') == 'QEL', 'the toplevel %r' % view)

    # The page's pixels reach the compositor: mostly its white background, and
    # its black heading (the menu bar is grey with white text).
    rect = view['rect']
    geometry = '%d,%d %dx%d' % (rect['x'], rect['y'], rect['width'], rect['height'])

    def page_shown():
        pixels = ppm_pixels(run_bytes(['grim', '-t', 'ppm', '-g', geometry, '-'],
                                      {'XDG_RUNTIME_DIR': env.runtime,
                                       'WAYLAND_DISPLAY': env.wayland_display}))
        white = sum(1 for p in pixels if min(p) > 250)
        return white > len(pixels) // 2 and any(max(p) < 20 for p in pixels)
    wait_until(page_shown, 20, 'the page on the screen', interval=0.5)

    check(env.app.wait_report('scheme-0', 20)[1] is True, 'the page is not dark on a dark desktop')
    dbus.Interface(env.bus.get_object('org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop'),
                   'org.freedesktop.portal.Settings').SetColorScheme(dbus.UInt32(2))
    check(env.app.wait_report('scheme-1', 20)[1] is False, 'the page stayed dark on a light desktop')

    # A second launch while another workspace is shown: the window asks to be
    # activated with the launch's token. sway marks it urgent for a token it
    # issued, and ignores one it did not.
    swaymsg(env, 'workspace', 'elsewhere')
    check(not sway_view(env)['visible'], 'the window is still shown')

    def second_launch(token, count):
        second = env.start_program(dict(wayland, XDG_ACTIVATION_TOKEN=token), name='second')
        check(wait_exit(second, 30, 'the second launch') == 0, 'the second launch failed')
        env.wait_smoke('^SECOND_INSTANCE$', 15, count=count)
        wait_until(lambda: token in activations(env), 10, 'xdg_activation_v1.activate with ' + token)
    second_launch('not-issued-by-sway', 1)
    time.sleep(1)  # sway's time to act on it, were it to
    check(not sway_view(env)['urgent'], 'urgent for a token sway did not issue')
    token = wayland_token(env)
    second_launch(token, 2)
    wait_until(lambda: sway_view(env)['urgent'], 10, 'sway to take the activation')

    # Closed: the window leaves the compositor; a second launch brings it back.
    swaymsg(env, '[app_id="%s"]' % APP_ID, 'kill')
    env.wait_smoke('^CLOSE_HIDDEN$', 15)
    wait_until(lambda: sway_view(env) is None, 10, 'the window to go')
    token = wayland_token(env)
    second_launch(token, 3)
    view = wait_until(lambda: sway_view(env), 10, 'the window back')
    check(view['visible'] and view['focused'], 'the window is back but not in front: %r' % view)

    # The tray's quit item ends the program, the window not hidden first.
    env.tray_menu_click(QUIT_TEXT)
    check(wait_exit(program, 30, 'velmarot') == 0, 'the quit item did not end with 0')
    check(env.smoke().count('CLOSE_HIDDEN') == 1, 'quitting hid the window')
    check(find_window_state(env), 'no window-state file')

    # A second run ends by SIGTERM, in order.
    os.remove(find_window_state(env))
    program = env.start_program(dict(wayland, QEL_APP_URL=production + '/inbox?scenario=desktop'))
    env.wait_smoke('^TRAY_READY$', 40, count=2)
    wait_until(lambda: os.path.exists(os.path.join(env.runtime, APP_ID + '.sock')), 10, 'the socket')
    wait_until(lambda: sway_view(env), 20, 'the window on sway')
    end_by_sigterm(env, program)


def run_bytes(command, env):
    result = subprocess.run(command, env=dict(os.environ, **env), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=60)
    check(result.returncode == 0, '%s failed: %s' % (command[0], result.stderr.decode().strip()))
    return result.stdout


def ppm_pixels(data):
    """The (r, g, b) pixels of a binary PPM image."""
    match = re.match(rb'P6\s+(\d+)\s+(\d+)\s+(\d+)\s', data)
    check(match and match.group(3) == b'255', 'not an 8-bit PPM image')
    body = data[match.end():]
    return [tuple(body[i:i + 3]) for i in range(0, len(body) - 2, 3)]


SCENARIOS = {
    'unreachable': scenario_unreachable,
    'reachable': scenario_reachable,
    'bridge': scenario_bridge,
    'lifecycle': scenario_lifecycle,
    'navigation': scenario_navigation,
    'desktop': scenario_desktop,
    'wake': scenario_wake,
    'hung-notifications': scenario_hung_notifications,
    'wayland': scenario_wayland,
    'place': scenario_place,
}


# --- running --------------------------------------------------------------------------------

def inside(args):
    work = tempfile.mkdtemp(prefix='qel-e2e-')
    env = Environment(work, args)
    try:
        env.private_network()
        env.default_handler()
        env.start_display()
        env.start_bus()
        log('scenario %s (web process sandbox %s)' % (args.scenario, 'on' if args.sandbox else 'off'))
        SCENARIOS[args.scenario](env)
        log('PASS ' + args.scenario)
        return 0
    except Failure as failure:
        log('FAIL %s: %s' % (args.scenario, failure))
        env.dump()
        return 1
    finally:
        env.close()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            log('kept ' + work)


def missing_tools(scenario):
    needed = ['Xvfb', 'xwininfo', 'xprop', 'dbus-daemon', 'openssl', 'unshare', 'ip', 'mount']
    if scenario == 'wayland':
        needed += ['sway', 'swaymsg', 'grim']
    return [tool for tool in needed if shutil.which(tool) is None]


def sandbox_works():
    """Whether bubblewrap can make the web process's sandbox on this machine."""
    if shutil.which('bwrap') is None:
        return False
    probe = subprocess.run(['bwrap', '--ro-bind', '/', '/', '--unshare-pid', '--unshare-ipc',
                            '--unshare-uts', '--dev', '/dev', '--proc', '/proc', '/bin/true'],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return probe.returncode == 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--velmarot', required=True)
    parser.add_argument('--scenario', required=True, choices=sorted(SCENARIOS))
    parser.add_argument('--production-host', default='app.qel.example')
    parser.add_argument('--staging-host', default='staging.qel.example')
    parser.add_argument('--outside-host', default='outside.qel-smoke.example')
    parser.add_argument('--preview-host', default='live.hosting.example')
    parser.add_argument('--version', required=True, help="the program's version")
    parser.add_argument('--xkey', help='qel-e2e-xkey, to type into the window')
    parser.add_argument('--xwatch', help='qel-e2e-xwatch, to hear what a window manager is asked')
    parser.add_argument('--short-sleep', help='qel_e2e_short_sleep, to shorten long intervals')
    parser.add_argument('--keep', action='store_true', help='keep the temporary folder')
    parser.add_argument('--inside', action='store_true', help=argparse.SUPPRESS)
    parser.add_argument('--sandbox', type=int, default=1, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.inside:
        return inside(args)

    missing = missing_tools(args.scenario)
    if missing:
        log('SKIP: missing ' + ', '.join(missing))
        return SKIP
    try:
        import dbus  # noqa: F401
        import dbusmock  # noqa: F401
    except ImportError:
        log('SKIP: python3-dbusmock is not installed for ' + sys.executable)
        return SKIP
    if not os.path.exists(args.velmarot):
        log('FAIL: no program at ' + args.velmarot)
        return 1

    namespace = ['unshare', '-m', '-n', '--propagation', 'private']
    if os.geteuid() != 0:
        namespace.insert(1, '-r')
    probe = subprocess.run(namespace + ['true'], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if probe.returncode != 0:
        log('SKIP: no private mount and network namespace here (%s)' % probe.stderr.decode().strip())
        return SKIP
    sandbox = sandbox_works()
    if not sandbox:
        log('the web process sandbox cannot run here; WebKit is told so by its own variable')
    command = namespace + [sys.executable, os.path.abspath(__file__), '--inside',
                           '--sandbox', str(int(sandbox))] + sys.argv[1:]
    try:
        return subprocess.run(command, timeout=280).returncode
    except subprocess.TimeoutExpired:
        log('FAIL: the scenario did not end in time')
        return 1


if __name__ == '__main__':
    sys.exit(main())
