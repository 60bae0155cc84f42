#!/usr/bin/python3
"""velmarot beside the floor (a bare GTK + WebKitGTK window on the same boot
page), in one run, in the end-to-end tests' private namespace. Wherever the
two (or more) take turns, the order rotates from one run to the next.

- start to the first PAGE_LOAD of the boot page (nothing answers on the
  application's hosts yet, so both boot pages keep probing), then, with the
  stand-in application up, start to its page after the boot page's hand-over:
  median of 10 runs each;
- PSS, Private_Dirty and RSS summed over the process tree, on the boot page
  and on the application's page: 5 samples a second apart from 3 s after the
  load, in each of 5 runs. WebKit sometimes adds about 55 MiB to a tree
  seconds after a load, on either side: a sample whose Private_Dirty is more
  than STEP_MIB over the least of its kind counts as one that hit it; the
  medians are given with and without them (PSS moves with whatever else on the
  machine shares library pages, Private_Dirty and RSS do not);
- the command round trip from the page, each call timed on its own
  (tests/e2e/fake_app/timing.js): velmarot's granted `permission_status` from
  the stand-in application, beside the floor's bare transports that answer at
  once, first the bare form of velmarot's own (its web process module, its
  relay and its framing: floor.c's "own"), then WebKit's own ways: JSON
  arguments of 100 B to 16 MiB and bytes bodies of the same sizes, one call
  after another, and 1,000 calls in flight at once: p50, p99 and the total;
- the longest wait of the program's main loop (qel-bench-xping: how long the
  window leaves a ping unanswered) while one call of 1, 16 and 60 MiB is
  handled, from the application and from a frame of another origin, beside
  the floor's bare transports.

QEL_BENCH_PARTS (start,memory,roundtrip,stall by default) picks the parts to
run, QEL_BENCH_RUNS the runs of the start and QEL_BENCH_RT_RUNS those of each
round trip, QEL_BENCH_STALL_RUNS those of each wait.
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(HERE, '..', '..', 'tests', 'e2e'))
import run_e2e as e2e  # noqa: E402

RUNS = int(os.environ.get("QEL_BENCH_RUNS", "10"))
MEMORY_RUNS = 5
MEMORY_SAMPLES = 5
# A sample this far over the least of its kind hit WebKit's step (about 55 MiB).
STEP_MIB = 30
ROUNDTRIP_RUNS = int(os.environ.get("QEL_BENCH_RT_RUNS", "3"))
STALL_RUNS = int(os.environ.get("QEL_BENCH_STALL_RUNS", "3"))
# Which parts to run, e.g. QEL_BENCH_PARTS=roundtrip.
PARTS = os.environ.get('QEL_BENCH_PARTS', 'start,memory,roundtrip,stall').split(',')
MIB = 1024 * 1024


def process_tree(root):
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry) as f:
                fields = f.read().rsplit(')', 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError):
            pass
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


FIGURES = ('Pss', 'Private_Dirty', 'Rss')


def memory_kib(pid):
    """The FIGURES of one process, in KiB."""
    found = {}
    try:
        with open('/proc/%d/smaps_rollup' % pid) as f:
            for line in f:
                name, _, rest = line.partition(':')
                if name in FIGURES:
                    found[name] = int(rest.split()[0])
    except OSError:
        pass
    return tuple(found.get(name, 0) for name in FIGURES)


MAPPING = re.compile(r'^[0-9a-f]+-[0-9a-f]+ ')


def mappings_kib(pid):
    """RSS in KiB of one process by what is mapped (a file's name, [heap], ...)."""
    named, current = {}, '[anon]'
    try:
        with open('/proc/%d/smaps' % pid) as f:
            for line in f:
                if MAPPING.match(line):
                    fields = line.split(None, 5)
                    path = fields[5].strip() if len(fields) > 5 else '[anon]'
                    current = os.path.basename(path) if path.startswith('/') else path
                elif line.startswith('Rss:'):
                    named[current] = named.get(current, 0) + int(line.split()[1])
    except OSError:
        pass
    return named


def process_name(pid):
    try:
        with open('/proc/%d/comm' % pid) as f:
            return f.read().strip()
    except OSError:
        return '?'


def sample(pids):
    """{process name: the FIGURES in MiB}."""
    named = {}
    for pid in pids:
        old = named.get(process_name(pid), (0.0,) * len(FIGURES))
        named[process_name(pid)] = tuple(a + b / 1024.0 for a, b in zip(old, memory_kib(pid)))
    return named


def tree_private(sample_):
    """Private_Dirty of the tree: unlike PSS, it does not move with what other
    processes of the machine share."""
    return sum(v[1] for v in sample_.values())


def median_memory(samples):
    """The median of each figure over samples, in total and by process name."""
    figures = range(len(FIGURES))
    total = tuple(statistics.median(sum(v[i] for v in s.values()) for s in samples)
                  for i in figures)
    names = sorted({name for s in samples for name in s})
    parts = {name: tuple(statistics.median(s[name][i] if name in s else 0.0 for s in samples)
                         for i in figures) for name in names}
    return total, sorted(parts.items(), key=lambda item: -item[1][0])


def without_step(samples):
    """The samples that did not hit WebKit's step."""
    least = min(tree_private(s) for s in samples)
    return [s for s in samples if tree_private(s) <= least + STEP_MIB]


def stop(process):
    if process.poll() is None:
        os.killpg(process.pid, 15)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, 9)
            process.wait(10)


BOOT_LOAD = 'QEL_SMOKE PAGE_LOAD '
APP_LOAD = 'QEL_SMOKE PAGE_LOAD url=https://'


def turns(items, run):
    """items in the order of run `run`: each run starts one further on."""
    shift = run % len(items)
    return list(items[shift:]) + list(items[:shift])


class Bench:
    def __init__(self, env, args):
        self.env = env
        self.args = args
        self.target = 'https://%s/' % env.hosts['production']
        self.logs = {w: os.path.join(env.work, w + '.log') for w in ('velmarot', 'floor')}

    def start(self, which, extra=None, arguments=None):
        log = self.logs[which]
        if os.path.exists(log):
            os.remove(log)
        with self.env.app.lock:  # each run waits for its own page's reports
            self.env.app.reports.clear()
        if which == 'velmarot':
            command = [self.args.velmarot]
            env = self.env.program_env(dict({'QEL_APP_URL': self.target}, **(extra or {}),
                                            QEL_SMOKE_LOG=log))
        else:
            command = [self.args.floor, log, *(arguments or [self.target])]
            env = self.env.program_env({})
        output = open(os.path.join(self.env.work, which + '.output'), 'ab')
        started = time.monotonic()
        process = subprocess.Popen(command, env=env, stdout=output, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        output.close()
        return process, started

    def wait_line(self, which, prefix, timeout=60, process=None):
        log = self.logs[which]
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(log):
                with open(log, encoding='utf-8', errors='replace') as f:
                    for line in f:
                        # Only whole lines: the writer may be half-way through.
                        if line.startswith(prefix) and line.endswith('\n'):
                            return time.monotonic(), line.rstrip('\n')
            if process is not None and process.poll() is not None:
                break
            time.sleep(0.001)
        raise e2e.Failure('no %r in %s' % (prefix, log))

    def startup(self, which, prefix):
        process, started = self.start(which)
        try:
            loaded, _ = self.wait_line(which, prefix, process=process)
            return (loaded - started) * 1000.0
        finally:
            stop(process)

    def memory(self, which, prefix):
        """Samples of one run, a second apart, from 3 s after the load."""
        process, _ = self.start(which)
        try:
            self.wait_line(which, prefix, process=process)
            samples = []
            for _ in range(MEMORY_SAMPLES):
                time.sleep(3 if not samples else 1)
                tree = process_tree(process.pid)
                samples.append(sample(tree))
            by_kind = {'own': [process.pid]}
            for pid in tree:
                for kind, name in (('web', 'WebKitWebProc'), ('network', 'WebKitNetworkP')):
                    if process_name(pid).startswith(name):
                        by_kind.setdefault(kind, []).append(pid)
            return samples, len(tree), {kind: mappings_kib(pids[0])
                                        for kind, pids in by_kind.items()}
        finally:
            stop(process)

    def page_report(self, process, name, timeout):
        """The page's report `name`; fails at once when the program has ended."""
        def reported():
            if process.poll() is not None:
                raise e2e.Failure('velmarot ended (%s) before the page reported %r'
                                  % (process.returncode, name))
            return self.env.app.report(name)
        return e2e.wait_until(reported, timeout, 'the page report ' + name)[1]

    def roundtrip_velmarot(self, query):
        url = 'https://%s/bench?scenario=bench&%s' % (self.env.hosts['production'], query)
        process, _ = self.start('velmarot', {'QEL_APP_URL': url})
        try:
            return self.page_report(process, 'roundtrip', 600)
        finally:
            stop(process)

    def roundtrip_floor(self, mode, query):
        process, _ = self.start('floor', arguments=['-', mode, query])
        try:
            _, line = self.wait_line('floor', 'RT ', 600, process)
            return json.loads(line[3:])
        finally:
            stop(process)

    def longest_wait(self, process, done):
        """The longest wait of `process`'s main loop until done() returns."""
        ping = subprocess.Popen([self.args.xping, str(process.pid), '600'],
                                env=self.env.program_env({}), stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        try:
            done()
            time.sleep(0.5)
        finally:
            ping.terminate()
            out, _ = ping.communicate(30)
        found = re.match(r'max ([0-9.]+) pings (\d+)', out)
        if not found or int(found.group(2)) == 0:
            raise e2e.Failure('xping: %s' % out.strip())
        return float(found.group(1))

    def stall_velmarot(self, size, sender):
        url = ('https://%s/bench?scenario=stall&size=%d&from=%s&delay=1500'
               % (self.env.hosts['production'], size, sender))
        process, _ = self.start('velmarot', {'QEL_APP_URL': url})
        try:
            self.page_report(process, 'stall-ready', 60)
            return self.longest_wait(process,
                                     lambda: self.page_report(process, 'stall-done', 300))
        finally:
            stop(process)

    def stall_floor(self, mode, size):
        query = 'kind=json&size=%d&count=1&warm=0&delay=1500' % size
        process, _ = self.start('floor', arguments=['-', mode, query])
        try:
            self.wait_line('floor', 'READY', 60, process)
            return self.longest_wait(process,
                                     lambda: self.wait_line('floor', 'RT ', 300, process))
        finally:
            stop(process)


def percentile(ordered, fraction):
    return ordered[max(0, int(round(fraction * len(ordered))) - 1)]


def report_start(bench, prefix, title):
    starts = {'velmarot': [], 'floor': []}
    for run in range(RUNS):
        for which in turns(('floor', 'velmarot'), run):
            starts[which].append(bench.startup(which, prefix))
    floor_start = statistics.median(starts['floor'])
    velmarot_start = statistics.median(starts['velmarot'])
    print('| %s, median of %d | %.0f ms | %.0f ms | %.2f x |'
          % (title, RUNS, floor_start, velmarot_start, velmarot_start / floor_start))
    return starts


def report_memory(bench, prefix, page):
    samples = {'velmarot': [], 'floor': []}
    processes, mapped = {}, {'velmarot': [], 'floor': []}
    for run in range(MEMORY_RUNS):
        for which in turns(('floor', 'velmarot'), run):
            taken, processes[which], mappings = bench.memory(which, prefix)
            samples[which].extend(taken)
            mapped[which].append(mappings)
    clean = {w: without_step(samples[w]) for w in samples}
    raw = {w: median_memory(samples[w]) for w in samples}
    stepless = {w: median_memory(clean[w]) for w in clean}
    for index, figure in enumerate(FIGURES):
        for memory, what in ((stepless, 'without the step'), (raw, 'raw')):
            floor_mib, velmarot_mib = memory['floor'][0][index], memory['velmarot'][0][index]
            print('| %s of the tree, %s, median %s | %.1f MiB (%d processes) '
                  '| %.1f MiB (%d processes) | %+.1f MiB |'
                  % (figure, page, what, floor_mib, processes['floor'], velmarot_mib,
                     processes['velmarot'], velmarot_mib - floor_mib))
    for which in ('floor', 'velmarot'):
        print('%s, %s: %d of %d samples hit the step; Private_Dirty of the tree by sample '
              '(MiB, %d a run): %s' % (
                  which, page, len(samples[which]) - len(clean[which]), len(samples[which]),
                  MEMORY_SAMPLES, ' '.join('%.0f' % tree_private(s) for s in samples[which])))
    for which in ('floor', 'velmarot'):
        print('by process, %s, %s, without the step (%s MiB): %s' % (
            which, page, ' / '.join(FIGURES), ', '.join(
                '%s %s' % (name, ' / '.join('%.1f' % m for m in mib))
                for name, mib in stepless[which][1])))
    for part, title in (('own', "velmarot's own process beside the floor's"),
                        ('web', "velmarot's web process beside the floor's"),
                        ('network', "velmarot's network process beside the floor's")):
        runs = {w: [m.get(part, {}) for m in mapped[w]] for w in mapped}
        names = {n for maps in runs.values() for m in maps for n in m}
        median_kib = {w: {n: statistics.median(m.get(n, 0) for m in runs[w]) for n in names}
                      for w in runs}
        differences = sorted(((median_kib['velmarot'][n] - median_kib['floor'][n], n)
                              for n in names), key=lambda item: -abs(item[0]))
        print('%s, %s, RSS by mapping, median of the runs, largest differences (KiB): %s'
              % (title, page, ', '.join('%s %+d' % (n, d) for d, n in differences[:16])))


# What the pages send: (kind, size, calls, all in flight at once).
ROUNDTRIP_CASES = (
    ('json', 100, 1000, False),
    ('json', 10 * 1024, 1000, False),
    ('json', MIB, 100, False),
    ('json', 16 * MIB, 10, False),
    ('json', 100, 1000, True),
    ('json', 10 * 1024, 1000, True),
    ('bytes', 100, 1000, False),
    ('bytes', 10 * 1024, 1000, False),
    ('bytes', MIB, 100, False),
    ('bytes', 16 * MIB, 10, False),
)
TRANSPORTS = (
    ('velmarot', 'velmarot (permission_status)'),
    ('own', "floor: velmarot's own transport, bare (module, relay, framing)"),
    ('post', 'floor: bare POST to a custom scheme'),
    ('world', "floor: isolated world's handler, from that world"),
    ('main', "floor: the page's own world's handler (no sender)"),
    ('relay', "floor: the isolated world's handler, from the page through a relay"),
)
# Bytes go as a POST body, in velmarot as on the floor.
BYTES_TRANSPORTS = ('velmarot', 'post')


def size_name(size):
    if size >= MIB:
        return '%d MiB' % (size // MIB)
    return '%d KiB' % (size // 1024) if size >= 1024 else '%d B' % size


def case_name(kind, size, count, flight):
    return '%s %s, %s calls %s' % (
        'JSON arguments' if kind == 'json' else 'bytes body', size_name(size),
        '{:,}'.format(count), 'in flight at once' if flight else 'one after another')


def report_roundtrips(bench):
    print()
    print('round trip per call, %d runs each, taking turns (ms; the totals are medians '
          'of the runs, the ratios those of velmarot\'s own bare transport):' % ROUNDTRIP_RUNS)
    ratios = []
    for case_index, (kind, size, count, flight) in enumerate(ROUNDTRIP_CASES):
        query = 'kind=%s&size=%d&count=%d&flight=%d' % (kind, size, count, int(flight))
        modes = [m for m, _ in TRANSPORTS if kind == 'json' or m in BYTES_TRANSPORTS]
        times, totals = {m: [] for m in modes}, {m: [] for m in modes}
        for run in range(ROUNDTRIP_RUNS):
            for mode in turns(modes, run + case_index):
                result = (bench.roundtrip_velmarot(query) if mode == 'velmarot'
                          else bench.roundtrip_floor(mode, query))
                times[mode].extend(result['times'])
                totals[mode].append(result['total'])
        base = 'own' if kind == 'json' else 'post'
        base_total = statistics.median(totals[base])
        print()
        print('%s:' % case_name(kind, size, count, flight))
        print('| transport | p50 | p99 | total | total / %s |' % base)
        print('|---|---|---|---|---|')
        for mode, name in TRANSPORTS:
            if mode not in times:
                continue
            ordered = sorted(times[mode])
            total = statistics.median(totals[mode])
            print('| %s | %.3f | %.3f | %.1f | %.2f x |' % (
                name, percentile(ordered, 0.5), percentile(ordered, 0.99), total,
                total / base_total))
        ratios.append((case_name(kind, size, count, flight), base,
                       statistics.median(totals['velmarot']) / base_total))
    print()
    print('velmarot against its bare transport, totals:')
    for name, base, ratio in ratios:
        print('| %s | %.2f x %s |' % (name, ratio, base))


STALL_SIZES = (MIB, 16 * MIB, 60 * MIB)
STALL_SENDERS = (
    ('app', 'velmarot, from the application (granted)'),
    ('frame', 'velmarot, from a frame of another origin (refused)'),
    ('own', "floor: velmarot's own transport, bare"),
    ('post', 'floor: bare POST'),
    ('main', "floor: the page's own world's handler"),
)


def report_stalls(bench):
    print()
    print("the longest wait of the program's main loop while one call is handled "
          '(ms, median and most of %d runs, taking turns):' % STALL_RUNS)
    print('| sender | %s |' % ' | '.join(size_name(s) for s in STALL_SIZES))
    print('|---|%s' % ('---|' * len(STALL_SIZES)))
    waits = {sender: {size: [] for size in STALL_SIZES} for sender, _ in STALL_SENDERS}
    senders = [sender for sender, _ in STALL_SENDERS]
    for size_index, size in enumerate(STALL_SIZES):
        for run in range(STALL_RUNS):
            for sender in turns(senders, run + size_index):
                waits[sender][size].append(
                    bench.stall_velmarot(size, sender) if sender in ('app', 'frame')
                    else bench.stall_floor(sender, size))
    for sender, name in STALL_SENDERS:
        print('| %s | %s |' % (name, ' | '.join(
            '%.0f (%.0f)' % (statistics.median(waits[sender][s]), max(waits[sender][s]))
            for s in STALL_SIZES)))


def inside(args):
    work = tempfile.mkdtemp(prefix='qel-bench-')
    env = e2e.Environment(work, args)
    try:
        env.private_network()
        env.default_handler()
        env.start_display()
        env.start_bus()
        env.start_mocks()
        bench = Bench(env, args)
        print('web process sandbox: %s; load average at the start: %s'
              % ('on' if args.sandbox else 'off',
                 ' '.join('%.2f' % a for a in os.getloadavg())))
        starts = {}
        if 'start' in PARTS or 'memory' in PARTS:
            for which in bench.logs:  # warm the caches and the profile once
                bench.startup(which, BOOT_LOAD)
        print('| figure | floor | velmarot | ratio / difference |')
        print('|---|---|---|---|')
        # Until the server starts nothing answers on the application's hosts:
        # both programs stay on the boot page.
        if 'start' in PARTS:
            starts['boot'] = report_start(bench, BOOT_LOAD, 'start to first PAGE_LOAD (boot page)')
        if 'memory' in PARTS:
            report_memory(bench, BOOT_LOAD, 'boot page')
        env.start_server()
        if 'start' in PARTS:
            starts['app'] = report_start(bench, APP_LOAD,
                                         "start to the application's page (after the hand-over)")
        if 'memory' in PARTS:
            report_memory(bench, APP_LOAD, "application's page")
        if 'roundtrip' in PARTS:
            report_roundtrips(bench)
        if 'stall' in PARTS:
            if args.xping:
                report_stalls(bench)
            else:
                print('no qel-bench-xping: the main loop\'s waits are not measured')
        for page, runs in starts.items():
            print('starts to the %s page (ms): floor %s' % (page, ', '.join(
                '%.0f' % t for t in runs['floor'])))
            print('    velmarot %s' % ', '.join('%.0f' % t for t in runs['velmarot']))
        print('load average at the end: %s' % ' '.join('%.2f' % a for a in os.getloadavg()))
        return 0
    except e2e.Failure as failure:
        print('bench failed: %s' % failure)
        env.dump()
        for which in ('velmarot', 'floor'):
            path = os.path.join(work, which + '.output')
            if os.path.exists(path):
                with open(path, errors='replace') as f:
                    print('--- %s output (tail) ---\n%s' % (which, f.read()[-4000:]))
        return 1
    finally:
        env.close()
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--velmarot', required=True)
    parser.add_argument('--floor', required=True)
    parser.add_argument('--xping')
    parser.add_argument('--production-host', default='app.qel.example')
    parser.add_argument('--staging-host', default='staging.qel.example')
    parser.add_argument('--outside-host', default='outside.qel-smoke.example')
    parser.add_argument('--inside', action='store_true', help=argparse.SUPPRESS)
    parser.add_argument('--sandbox', type=int, default=1, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.inside:
        return inside(args)
    namespace = ['unshare', '-m', '-n', '--propagation', 'private']
    if os.geteuid() != 0:
        namespace.insert(1, '-r')
    sandbox = e2e.sandbox_works()
    command = namespace + [sys.executable, os.path.abspath(__file__), '--inside',
                           '--sandbox', str(int(sandbox))] + sys.argv[1:]
    return subprocess.run(command).returncode


if __name__ == '__main__':
    sys.exit(main())
