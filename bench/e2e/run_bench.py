#!/usr/bin/python3
"""velmarot beside the floor (a bare GTK + WebKitGTK window on the same boot
page), in one run, in the end-to-end tests' private namespace:

Both boot pages probe the same target (nothing answers on it until the round
trip), so both do the same work:

- start to the first PAGE_LOAD of the boot page: median of 10 runs each,
  the two programs taking turns;
- PSS, Private_Dirty and RSS summed over the process tree once loaded: the
  median of 5 samples a second apart in each of 5 runs, the programs taking
  turns (PSS moves with whatever else on the machine shares library pages,
  Private_Dirty and RSS do not);
- the command round trip from the page, 3 runs of 1,000 calls each, taking
  turns, each call timed on its own (tests/e2e/fake_app/timing.js): a granted
  command that does next to nothing (velmarot, from the fake application over
  https), and four bare transports of the floor that answer at once: a POST
  to a custom scheme, an isolated world's message handler called by that
  world's own script, the page's own world's handler called by the page, and
  the isolated world's handler called from the page through a relay as
  velmarot's (floor.c): median, mean and p99.

QEL_BENCH_PARTS (start,memory,roundtrip by default) picks the parts to run.
"""

import argparse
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
ROUNDTRIP_RUNS = 3
# Which parts to run, e.g. QEL_BENCH_PARTS=roundtrip.
PARTS = os.environ.get('QEL_BENCH_PARTS', 'start,memory,roundtrip').split(',')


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


def median_memory(samples):
    """The median of each figure over samples, in total and by process name."""
    figures = range(len(FIGURES))
    total = tuple(statistics.median(sum(v[i] for v in s.values()) for s in samples)
                  for i in figures)
    names = sorted({name for s in samples for name in s})
    parts = {name: tuple(statistics.median(s[name][i] if name in s else 0.0 for s in samples)
                         for i in figures) for name in names}
    return total, sorted(parts.items(), key=lambda item: -item[1][0])


def stop(process):
    if process.poll() is None:
        os.killpg(process.pid, 15)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, 9)
            process.wait(10)


class Bench:
    def __init__(self, env, args):
        self.env = env
        self.args = args
        self.target = 'https://%s/' % env.hosts['production']

    def start(self, which, log, extra=None, arguments=()):
        if os.path.exists(log):
            os.remove(log)
        if which == 'velmarot':
            command = [self.args.velmarot, *arguments]
            env = self.env.program_env(dict({'QEL_APP_URL': self.target}, **(extra or {}),
                                            QEL_SMOKE_LOG=log))
        else:
            command = [self.args.floor, log, self.target, *arguments]
            env = self.env.program_env(extra or {})
        output = open(os.path.join(self.env.work, which + '.output'), 'ab')
        started = time.monotonic()
        process = subprocess.Popen(command, env=env, stdout=output, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        output.close()
        return process, started

    @staticmethod
    def wait_line(log, prefix, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(log):
                with open(log, encoding='utf-8', errors='replace') as f:
                    for line in f:
                        # Only whole lines: the writer may be half-way through.
                        if line.startswith(prefix) and line.endswith('\n'):
                            return time.monotonic(), line.rstrip('\n')
            time.sleep(0.001)
        raise e2e.Failure('no %r in %s' % (prefix, log))

    def startup(self, which, log):
        process, started = self.start(which, log)
        try:
            loaded, _ = self.wait_line(log, 'QEL_SMOKE PAGE_LOAD ')
            return (loaded - started) * 1000.0
        finally:
            stop(process)

    def memory(self, which, log):
        """Samples of one run, a second apart, from 3 s after the load."""
        process, _ = self.start(which, log)
        try:
            self.wait_line(log, 'QEL_SMOKE PAGE_LOAD ')
            samples = []
            for _ in range(MEMORY_SAMPLES):
                time.sleep(3 if not samples else 1)
                tree = process_tree(process.pid)
                samples.append(sample(tree))
            web = [pid for pid in tree if process_name(pid).startswith('WebKitWebProc')]
            return samples, len(tree), {'own': mappings_kib(process.pid),
                                        'web': mappings_kib(web[0]) if web else {}}
        finally:
            stop(process)

    def roundtrip_velmarot(self, log):
        url = 'https://%s/bench?scenario=bench' % self.env.hosts['production']
        process, _ = self.start('velmarot', log, {'QEL_APP_URL': url})
        try:
            return self.env.app.wait_report('roundtrip', 120)[1]
        finally:
            stop(process)

    def roundtrip_floor(self, log, mode):
        process, _ = self.start('floor', log, arguments=[mode])
        try:
            _, line = self.wait_line(log, 'RT ', 120)
            return [float(t) for t in line.split()[1:]]
        finally:
            stop(process)


def summary(times):
    """Median, mean and 99th percentile of per-call times."""
    ordered = sorted(times)
    return (statistics.median(ordered), statistics.fmean(ordered),
            ordered[int(round(0.99 * len(ordered))) - 1])


def report_memory(bench, logs):
    samples = {'velmarot': [], 'floor': []}
    processes, mapped = {}, {'velmarot': [], 'floor': []}
    for _ in range(MEMORY_RUNS):
        for which in ('floor', 'velmarot'):
            taken, processes[which], mappings = bench.memory(which, logs[which])
            samples[which].extend(taken)
            mapped[which].append(mappings)
    memory = {w: median_memory(samples[w]) for w in samples}
    for index, figure in enumerate(FIGURES):
        floor_mib, velmarot_mib = memory['floor'][0][index], memory['velmarot'][0][index]
        print('| %s of the process tree, loaded, median | %.1f MiB (%d processes) '
              '| %.1f MiB (%d processes) | %+.1f MiB |'
              % (figure, floor_mib, processes['floor'], velmarot_mib, processes['velmarot'],
                 velmarot_mib - floor_mib))
    for which in ('floor', 'velmarot'):
        print('by process, %s (%s MiB): %s' % (which, ' / '.join(FIGURES), ', '.join(
            '%s %s' % (name, ' / '.join('%.1f' % m for m in mib))
            for name, mib in memory[which][1])))
    for part, title in (('own', "velmarot's own process beside the floor's"),
                        ('web', "velmarot's web process beside the floor's")):
        runs = {w: [m[part] for m in mapped[w]] for w in mapped}
        names = {n for maps in runs.values() for m in maps for n in m}
        median_kib = {w: {n: statistics.median(m.get(n, 0) for m in runs[w]) for n in names}
                      for w in runs}
        differences = sorted(((median_kib['velmarot'][n] - median_kib['floor'][n], n)
                              for n in names), key=lambda item: -abs(item[0]))
        print('%s, RSS by mapping, median of the runs, largest differences (KiB): %s'
              % (title, ', '.join('%s %+d' % (n, d) for d, n in differences[:16])))


ROUNDTRIPS = (
    ('velmarot', 'velmarot (permission_status)'),
    ('roundtrip', 'floor: bare POST to a custom scheme'),
    ('roundtrip-world', "floor: isolated world's handler, from that world"),
    ('roundtrip-main', "floor: the page's own world's handler (no sender)"),
    ('roundtrip-relay', "floor: the isolated world's handler, from the page through a relay"),
)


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
        logs = {w: os.path.join(work, w + '.log') for w in ('velmarot', 'floor')}
        sandbox = 'on' if args.sandbox else 'off'
        print('web process sandbox: %s' % sandbox)
        if 'start' in PARTS or 'memory' in PARTS:
            for which in logs:  # warm the caches and the profile once
                bench.startup(which, logs[which])
        print('| figure | floor | velmarot | ratio / difference |')
        print('|---|---|---|---|')
        if 'start' in PARTS:
            starts = {'velmarot': [], 'floor': []}
            for _ in range(RUNS):
                for which in ('floor', 'velmarot'):
                    starts[which].append(bench.startup(which, logs[which]))
            floor_start = statistics.median(starts['floor'])
            velmarot_start = statistics.median(starts['velmarot'])
            print('| start to first PAGE_LOAD, median of %d, taking turns | %.0f ms | %.0f ms '
                  '| %.2f x |' % (RUNS, floor_start, velmarot_start, velmarot_start / floor_start))
        if 'memory' in PARTS:
            report_memory(bench, logs)
        if 'roundtrip' in PARTS:
            # Until here nothing answers on the application's hosts: both
            # programs stay on the boot page. The round trip needs the fake
            # application.
            env.start_server()
            times = {mode: [] for mode, _ in ROUNDTRIPS}
            for _ in range(ROUNDTRIP_RUNS):
                for mode, _ in ROUNDTRIPS:
                    if mode == 'velmarot':
                        times[mode].extend(bench.roundtrip_velmarot(logs['velmarot']))
                    else:
                        times[mode].extend(bench.roundtrip_floor(logs['floor'], mode))
            post = summary(times['roundtrip'])
            print()
            print('round trip per call, %d runs of 1,000 calls each, taking turns '
                  '(ms; ratios of the means to the bare POST\'s):' % ROUNDTRIP_RUNS)
            print('| transport | median | mean | p99 | mean / POST |')
            print('|---|---|---|---|---|')
            for mode, name in ROUNDTRIPS:
                figures = summary(times[mode])
                print('| %s | %.3f | %.3f | %.3f | %.2f x |' % (name, *figures, figures[1] / post[1]))
        if 'start' in PARTS:
            print('starts (ms): floor %s' % ', '.join('%.0f' % t for t in starts['floor']))
            print('             velmarot %s' % ', '.join('%.0f' % t for t in starts['velmarot']))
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
