#!/usr/bin/python3
"""velmarot beside the floor (a bare GTK + WebKitGTK window on the same boot
page), in one run, in the end-to-end tests' private namespace:

- start to the first PAGE_LOAD of the boot page: median of 10 runs each,
  the two programs taking turns;
- PSS summed over the process tree once loaded;
- the command round trip from the page: 1,000 calls of a granted command that
  does next to nothing (velmarot, from the fake application over https), and
  1,000 bare POSTs to a custom scheme that answers at once (the floor), timed
  in 100 blocks of 10 because the page's clock has 1 ms steps.
"""

import argparse
import os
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


def pss_kib(pid):
    try:
        with open('/proc/%d/smaps_rollup' % pid) as f:
            for line in f:
                if line.startswith('Pss:'):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def process_name(pid):
    try:
        with open('/proc/%d/comm' % pid) as f:
            return f.read().strip()
    except OSError:
        return '?'


def breakdown(pids):
    """PSS in MiB by process name, largest first."""
    named = {}
    for pid in pids:
        name = process_name(pid)
        named[name] = named.get(name, 0) + pss_kib(pid) / 1024.0
    return sorted(named.items(), key=lambda item: -item[1])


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

    def start(self, which, log, extra=None, arguments=()):
        if os.path.exists(log):
            os.remove(log)
        if which == 'velmarot':
            command = [self.args.velmarot, *arguments]
            env = self.env.program_env(dict(extra or {}, QEL_SMOKE_LOG=log))
        else:
            command = [self.args.floor, log, *arguments]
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
        process, _ = self.start(which, log)
        try:
            self.wait_line(log, 'QEL_SMOKE PAGE_LOAD ')
            time.sleep(3)
            tree = process_tree(process.pid)
            parts = breakdown(tree)
            return sum(mib for _, mib in parts), len(tree), parts
        finally:
            stop(process)

    def roundtrip_velmarot(self, log):
        url = 'https://%s/bench?scenario=bench' % self.env.hosts['production']
        process, _ = self.start('velmarot', log, {'QEL_APP_URL': url})
        try:
            return self.env.app.wait_report('roundtrip', 120)[1]
        finally:
            stop(process)

    def roundtrip_floor(self, log):
        process, _ = self.start('floor', log, arguments=['roundtrip'])
        try:
            _, line = self.wait_line(log, 'RT ', 120)
            median, p99 = line.split()[1:3]  # the page sorted its 1,000 times
            return float(median), float(p99)
        finally:
            stop(process)


def summary(blocks):
    """Median and 99th percentile of the per-call times of 100 blocks."""
    ordered = sorted(blocks)
    return statistics.median(ordered), ordered[int(round(0.99 * len(ordered))) - 1]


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
        for which in logs:  # warm the caches and the profile once
            bench.startup(which, logs[which])
        starts = {'velmarot': [], 'floor': []}
        for _ in range(RUNS):
            for which in ('floor', 'velmarot'):
                starts[which].append(bench.startup(which, logs[which]))
        memory = {w: bench.memory(w, logs[w]) for w in logs}
        # Until here nothing answers on the application's hosts: both programs
        # stay on the boot page. The round trip needs the fake application.
        env.start_server()
        rt_velmarot = summary(bench.roundtrip_velmarot(logs['velmarot']))
        rt_floor = bench.roundtrip_floor(logs['floor'])

        sandbox = 'on' if args.sandbox else 'off'
        print('web process sandbox: %s; %d runs each, taking turns' % (sandbox, RUNS))
        print('| figure | floor | velmarot | ratio / difference |')
        print('|---|---|---|---|')
        floor_start = statistics.median(starts['floor'])
        velmarot_start = statistics.median(starts['velmarot'])
        print('| start to first PAGE_LOAD, median | %.0f ms | %.0f ms | %.2f x |'
              % (floor_start, velmarot_start, velmarot_start / floor_start))
        print('| PSS of the process tree, loaded | %.1f MiB (%d processes) | %.1f MiB (%d processes) '
              '| %+.1f MiB |' % (memory['floor'][0], memory['floor'][1], memory['velmarot'][0],
                                 memory['velmarot'][1], memory['velmarot'][0] - memory['floor'][0]))
        print('| round trip per call, median / p99 of 100 blocks of 10 | %.3f / %.3f ms (bare POST) '
              '| %.3f / %.3f ms (permission_status) | |'
              % (rt_floor[0], rt_floor[1], rt_velmarot[0], rt_velmarot[1]))
        for which in ('floor', 'velmarot'):
            print('PSS by process, %s: %s' % (which, ', '.join(
                '%s %.1f' % part for part in memory[which][2])))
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
