#!/usr/bin/env python3
"""Event storm through the running core, measured from outside.

Starts build/kescore with N lines (one port record each), one device
simulator (tools/rs485sim) per line on a pseudo-terminal answering at the
wire's pace, D devices of type 16 on each, S subscribers (Subscribe,
DistributionType 1) and one EventNotifySign listener, each client in a
process of its own. Once every device has been found it measures the idle
core, then raises one device event (code 149, element 0) per device and
second for the storm's length, waits 3 s and reports:

  - events confirmed on the wire, events each client received, and those
    left undelivered 3 s after the storm;
  - latency (from the moment the event was handed to its simulator to the
    client's receipt): median, p99, max;
  - CPU of each line thread, idle and in the storm; the main thread's CPU;
    the core's resident memory before and after; the load of the machine.

    bench/eventstorm/eventstorm.py [--build build] [--lines 1,16,32]
        [--devices 20] [--subscribers 1,10] [--seconds 12] [--idle 5]
        [--rate 1] [--json FILE]

One run per (lines, subscribers) pair; the figures go to stdout as a
table. A benchmark, never a test: nothing here asserts a time.
"""

import argparse
import json
import os
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import xmlrpc.client

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
CLK_TCK = os.sysconf('SC_CLK_TCK')
EVENT_CODE = 149
WARM_UP_CODE = 148

# A client of the core in a process of its own: an XML-RPC server on a port
# the system picks, HTTP/1.1 (the connection kept while the core keeps it),
# one line per call on stdout: arrival time, port, device, event code.
CLIENT = r'''
import sys, time, threading, xmlrpc.server, socketserver
kind, delay, plain = sys.argv[1], float(sys.argv[2]), sys.argv[3] == 'plain'
out = sys.stdout
lock = threading.Lock()
class Handler(xmlrpc.server.SimpleXMLRPCRequestHandler):
    if not plain:
        protocol_version = 'HTTP/1.1'
    rpc_paths = ()  # the core posts to /xml-rpc
    def log_message(self, *a): pass
if plain:
    # Python's stock server: HTTP/1.0, one connection per call, one call at a time.
    Server = xmlrpc.server.SimpleXMLRPCServer
else:
    class Server(socketserver.ThreadingMixIn, xmlrpc.server.SimpleXMLRPCServer):
        daemon_threads = True
s = Server(('127.0.0.1', 0), Handler, allow_none=True, logRequests=False)
def sub(n):
    t = time.time()
    e = n['EventData']
    a = e['Address']
    if delay: time.sleep(delay)
    with lock:
        out.write('%.6f %d %d %d\n' % (t, a['ComAddr'], a['DevAddr'], e['EventID']))
    return True
def lst(a):
    t = time.time()
    addr = int(a['objAddr'])
    with lock:
        out.write('%.6f %d %d %d\n' % (t, (addr >> 24) & 255, (addr >> 8) & 255, a['event']))
    return True
s.register_function(sub if kind == 'sub' else lst, 'Ev')
out.write('%d\n' % s.server_address[1])
out.flush()
threading.Thread(target=lambda: (sys.stdin.read(), s.shutdown()), daemon=True).start()
def flusher():
    while True:
        time.sleep(0.2)
        with lock:
            out.flush()
threading.Thread(target=flusher, daemon=True).start()
s.serve_forever()
'''


def load():
    with open('/proc/loadavg') as f:
        return ' '.join(f.read().split()[:3])


class Client:
    """A subscriber or listener process and what it received."""

    def __init__(self, kind, delay=0.0, plain=False):
        self.p = subprocess.Popen([sys.executable, '-c', CLIENT, kind, str(delay),
                                   'plain' if plain else 'kept'],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.p.stdout.readline())
        self.got = []  # (time, port, device, event)
        self.t = threading.Thread(target=self.read, daemon=True)
        self.t.start()

    def read(self):
        for line in self.p.stdout:
            t, port, dev, ev = line.split()
            self.got.append((float(t), int(port), int(dev), int(ev)))

    def stop(self):
        try:
            self.p.stdin.close()
        except OSError:
            pass
        try:
            self.p.wait(5)
        except subprocess.TimeoutExpired:
            self.p.kill()


class Line:
    """One rs485sim process on a pseudo-terminal with its devices."""

    def __init__(self, build, link, devices):
        args = [os.path.join(build, 'tools', 'rs485sim', 'rs485sim'), '--link', link, '--pace',
                '--turnaround', '2000']
        for a in range(1, devices + 1):
            args += ['--device', '%d:16:110' % a]
        self.p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.path = self.p.stdout.readline().strip()
        self.devices = devices
        self.lock = threading.Lock()

    def send(self, text):
        with self.lock:
            self.p.stdin.write(text)
            self.p.stdin.flush()

    def ask(self, command):
        with self.lock:
            self.p.stdin.write(command + '\n')
            self.p.stdin.flush()
            return self.p.stdout.readline().strip()

    def requests(self):
        # "requests N, answers M, dropped bytes K"
        return int(self.ask('stats').split()[1].rstrip(','))

    def confirmed(self):
        # "confirmed N pending M"
        words = self.ask('confirmed').split()
        return int(words[1]), int(words[3])

    def stop(self):
        try:
            self.p.stdin.write('quit\n')
            self.p.stdin.close()
            self.p.wait(5)
        except (OSError, subprocess.TimeoutExpired):
            self.p.kill()


def thread_times(pid):
    """{tid: (name, utime+stime in ticks)} of the process's threads."""
    out = {}
    base = '/proc/%d/task' % pid
    for tid in os.listdir(base):
        try:
            with open('%s/%s/stat' % (base, tid)) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index('(') + 1:stat.rindex(')')]
        fields = stat[stat.rindex(')') + 2:].split()
        out[int(tid)] = (name, int(fields[11]) + int(fields[12]))
    return out


def process_ticks(pid):
    with open('/proc/%d/stat' % pid) as f:
        stat = f.read()
    fields = stat[stat.rindex(')') + 2:].split()
    return int(fields[11]) + int(fields[12])


def cpu_share(before, after, seconds):
    """{tid: (name, percent of a core)} between two thread_times."""
    out = {}
    for tid, (name, ticks) in after.items():
        if tid in before:
            out[tid] = (name, 100.0 * (ticks - before[tid][1]) / CLK_TCK / seconds)
    return out


def rss_kb(pid):
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    return 0


def percentile(values, p):
    if not values:
        return float('nan')
    v = sorted(values)
    k = min(len(v) - 1, max(0, int(round(p / 100.0 * (len(v) - 1)))))
    return v[k]


class Core:
    def __init__(self, build, lines):
        self.home = tempfile.mkdtemp(prefix='kescore-storm-')
        self.build = build
        config = os.path.join(self.home, 'config')
        os.makedirs(config)
        os.makedirs(os.path.join(self.home, 'units'))
        with open(os.path.join(config, 'T11.txt'), 'w') as f:
            for n in range(1, len(lines) + 1):
                f.write('ID=%d Number=%d Adaptor=0 PrAdaptor=0 PortType=0 ProtokolType=0\n' % (n, n))
        # Descriptions of the two events the bench raises, and a parameter
        # document that gives them no state of the device's.
        with open(os.path.join(config, 'T12.txt'), 'w') as f:
            f.write('Event=%d Contents="Storm" RealEvent=%d\n' % (EVENT_CODE, EVENT_CODE))
            f.write('Event=%d Contents="Warm-up" RealEvent=%d\n' % (WARM_UP_CODE, WARM_UP_CODE))
        with open(os.path.join(self.home, 'maraPrC.xml'), 'w', encoding='cp1251') as f:
            f.write('<?xml version="1.0" encoding="windows-1251"?>\n<params><status_devices>'
                    '<state number="250" name="d" priority="2" pultpriority="1"/>'
                    '<state number="251" name="p" priority="2" pultpriority="1"/>'
                    '</status_devices><event_devices/></params>')
        # The devices of each line, as the configuration names them.
        with open(os.path.join(config, 'T9.txt'), 'w') as f:
            i = 0
            for n, line in enumerate(lines):
                for a in range(1, line.devices + 1):
                    i += 1
                    f.write('ID=%d ComPortID=%d PKUID=-1 GLineNo=%d DeviceType=16 DeviceVersion=110 '
                            'GIndex=%d Name="D%d.%d" IDDevice=%d\n' % (i, n, a, i, n + 1, a, i))
        reg = ['Windows Registry Editor Version 5.00', '',
               r'[HKEY_LOCAL_MACHINE\Software\TARVEL\KESTRA_PRO\KESCORE]',
               '"XMLIPPORT"=dword:00000000', '"SoapPort"=dword:00000000', '',
               r'[HKEY_LOCAL_MACHINE\Software\kescore\Ports]']
        for n, line in enumerate(lines, 1):
            reg.append('"COM%d"="%s"' % (n, line.path))
        with open(os.path.join(self.home, 'kescore.reg'), 'w', newline='') as f:
            f.write('\r\n'.join(reg) + '\r\n')
        env = dict(os.environ)
        env.update(KESCORE_HOME=self.home, KESCORE_REGISTRY=os.path.join(self.home, 'kescore.reg'),
                   XDG_RUNTIME_DIR=self.home, KESCORE_UNIT_DIR=os.path.join(self.home, 'units'))
        for k in ('RUNTIME_DIRECTORY', 'NOTIFY_SOCKET'):
            env.pop(k, None)
        self.p = subprocess.Popen([os.path.join(build, 'kescore'), '--config', config],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, env=env)
        self.out = bytearray()
        self.cond = threading.Condition()
        self.t = threading.Thread(target=self.read, daemon=True)
        self.t.start()
        self.port = None
        m = self.wait_for(rb'XML-RPC on port (\d+)', 30)
        if not m:
            raise RuntimeError('the core did not start:\n' + self.out.decode('utf-8', 'replace'))
        self.port = int(m.group(1))

    def read(self):
        for line in self.p.stdout:
            with self.cond:
                if len(self.out) < (4 << 20):
                    self.out += line
                self.cond.notify_all()

    def wait_for(self, pattern, guard):
        end = time.time() + guard
        with self.cond:
            while True:
                m = re.search(pattern, self.out)
                if m or time.time() > end:
                    return m
                self.cond.wait(0.2)

    def proxy(self):
        return xmlrpc.client.ServerProxy('http://127.0.0.1:%d/' % self.port)

    def line_threads(self, times):
        return {tid: v for tid, v in times.items() if v[0].startswith('line COM')}

    def stop(self):
        self.p.send_signal(signal.SIGTERM)
        try:
            self.p.wait(30)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def run(build, nlines, devices, nsubs, seconds, idle, rate, plain, perf=None):
    tmp = tempfile.mkdtemp(prefix='kescore-storm-lines-')
    lines = [Line(build, os.path.join(tmp, 'tty%d' % n), devices) for n in range(1, nlines + 1)]
    core = clients = None
    result = {'lines': nlines, 'devices': devices, 'subscribers': nsubs, 'seconds': seconds,
              'clients_kind': 'plain HTTP/1.0' if plain else 'kept-alive HTTP/1.1',
              'load_before': load()}
    try:
        core = Core(build, lines)
        subs = [Client('sub', plain=plain) for _ in range(nsubs)]
        listener = Client('lst', plain=plain)
        clients = subs + [listener]
        p = core.proxy()
        for s in subs:
            p.Subscribe({'ClientIP': '127.0.0.1', 'ClientPort': s.port, 'MethodName': 'Ev',
                         'DistributionType': 1})
        p.EventNotifySign('127.0.0.1', listener.port, 'Ev')
        # One event of every device first, all of them through to every
        # client: the lines are up and the road is open.
        for l in lines:
            l.send(''.join('event %d 4 %d 0\n' % (a, WARM_UP_CODE) for a in range(1, devices + 1)))
        end = time.time() + 60 + devices
        def arrived(c):
            return sum(1 for g in list(c.got) if g[3] == WARM_UP_CODE)
        while time.time() < end and min(arrived(c) for c in clients) < nlines * devices:
            time.sleep(0.2)
        result['warm_up'] = [arrived(c) for c in clients]
        time.sleep(1)
        # Idle: every device found, nothing to report.
        r0 = [l.requests() for l in lines]
        t0 = thread_times(core.p.pid)
        time.sleep(idle)
        t1 = thread_times(core.p.pid)
        r1 = [l.requests() for l in lines]
        result['idle_polls_per_s'] = [(b - a) / idle for a, b in zip(r0, r1)]
        idle_cpu = cpu_share(t0, t1, idle)
        result['idle_line_cpu'] = [c for tid, (n, c) in idle_cpu.items() if n.startswith('line COM')]
        result['idle_main_cpu'] = idle_cpu.get(core.p.pid, ('', 0))[1]
        result['idle_threads'] = len(t1)
        result['rss_before_kb'] = rss_kb(core.p.pid)
        confirmed0 = [l.confirmed()[0] for l in lines]
        for c in clients:
            c.got.clear()
        # The storm: `rate` events per device and second, spread over the second.
        injected = {}  # (port, dev) -> [time]
        start = time.time()
        t0 = thread_times(core.p.pid)
        c0 = [process_ticks(c.p.pid) for c in clients]
        recorder = None
        if perf:
            # The main thread only, with call graphs, for the storm's length.
            recorder = subprocess.Popen(
                ['perf', 'record', '-q', '-g', '-F', '499', '-t', str(core.p.pid), '-o', perf,
                 '--', 'sleep', str(seconds)],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Device a of every line at a / (devices x rate) into each period.
        total = int(seconds * rate * devices)
        for k in range(total):
            due = start + k / (rate * devices)
            delay = due - time.time()
            if delay > 0:
                time.sleep(delay)
            a = k % devices + 1
            for n, l in enumerate(lines, 1):
                injected.setdefault((n, a), []).append(time.time())
                l.send('event %d 4 %d 0\n' % (a, EVENT_CODE))
        storm_end = time.time()
        if recorder:
            recorder.wait()
        t1 = thread_times(core.p.pid)
        c1 = [process_ticks(c.p.pid) for c in clients]
        storm_cpu = cpu_share(t0, t1, storm_end - start)
        result['load_storm'] = load()
        result['client_cpu'] = [100.0 * (b - a) / CLK_TCK / (storm_end - start) for a, b in zip(c0, c1)]
        time.sleep(3)
        confirmed = sum(l.confirmed()[0] for l in lines) - sum(confirmed0)
        result['injected'] = sum(len(v) for v in injected.values())
        result['confirmed'] = confirmed
        result['storm_line_cpu'] = [c for tid, (n, c) in storm_cpu.items() if n.startswith('line COM')]
        result['storm_main_cpu'] = storm_cpu.get(core.p.pid, ('', 0))[1]
        result['storm_threads'] = sorted(((n, round(c, 1)) for tid, (n, c) in storm_cpu.items()
                                          if c >= 1.0), key=lambda x: -x[1])
        result['rss_after_kb'] = rss_kb(core.p.pid)
        per_client = []
        for c in clients:
            seen = {}
            lat = []
            for t, port, dev, ev in list(c.got):
                if ev != EVENT_CODE:
                    continue
                k = seen.get((port, dev), 0)
                seen[(port, dev)] = k + 1
                times = injected.get((port, dev), [])
                if k < len(times):
                    lat.append(t - times[k])
            per_client.append({'kind': 'listener' if c is listener else 'subscriber',
                               'received': sum(seen.values()),
                               'median_ms': 1000 * statistics.median(lat) if lat else float('nan'),
                               'p99_ms': 1000 * percentile(lat, 99),
                               'max_ms': 1000 * max(lat) if lat else float('nan')})
        result['clients'] = per_client
    finally:
        if clients:
            for c in clients:
                c.stop()
        if core:
            core.stop()
        for l in lines:
            l.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    return result


def show(r):
    def span(v):
        if not v:
            return '-'
        return '%.1f..%.1f (mean %.1f)' % (min(v), max(v), sum(v) / len(v))
    subs = [c for c in r['clients'] if c['kind'] == 'subscriber']
    lst = [c for c in r['clients'] if c['kind'] == 'listener']
    print('\n== %d lines x %d devices, %d subscriber(s) + 1 listener, %d s storm'
          % (r['lines'], r['devices'], r['subscribers'], r['seconds']))
    print('load before %s, in the storm %s; warm-up events received %s; threads %d'
          % (r['load_before'], r['load_storm'], r['warm_up'], r['idle_threads']))
    print('events injected %d, confirmed on the wire %d' % (r['injected'], r['confirmed']))
    for name, group in (('subscriber', subs), ('listener', lst)):
        for i, c in enumerate(group):
            print('  %s %d: received %d, latency median %.0f ms, p99 %.0f ms, max %.0f ms'
                  % (name, i + 1, c['received'], c['median_ms'], c['p99_ms'], c['max_ms']))
    print('requests per line and second, idle: %s' % span(r['idle_polls_per_s']))
    print('line thread CPU %% of a core: idle %s, storm %s' % (span(r['idle_line_cpu']),
                                                              span(r['storm_line_cpu'])))
    print('client processes CPU %% in the storm: %s' % span(r['client_cpu']))
    print('main thread CPU %%: idle %.1f, storm %.1f' % (r['idle_main_cpu'], r['storm_main_cpu']))
    print('memory (RSS) %d kB before the storm, %d kB 3 s after' % (r['rss_before_kb'],
                                                                  r['rss_after_kb']))
    print('busiest threads in the storm: %s' % r['storm_threads'][:8])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--build', default=os.path.join(SOURCE, 'build'))
    ap.add_argument('--lines', default='1,16,32')
    ap.add_argument('--devices', type=int, default=20)
    ap.add_argument('--subscribers', default='1,10')
    ap.add_argument('--seconds', type=int, default=12)
    ap.add_argument('--idle', type=float, default=5)
    ap.add_argument('--rate', type=float, default=1.0, help='events per device and second')
    ap.add_argument('--plain', action='store_true',
                    help="clients on Python's stock server (HTTP/1.0, one call at a time) "
                         'instead of a threaded HTTP/1.1 one that keeps the connection')
    ap.add_argument('--json', help='also write the results to this file')
    ap.add_argument('--perf', help='record the main thread in the storm (perf record -g) to '
                                   'this file; with several runs, the last one is kept')
    a = ap.parse_args()
    results = []
    for n in [int(x) for x in a.lines.split(',')]:
        for s in [int(x) for x in a.subscribers.split(',')]:
            r = run(a.build, n, a.devices, s, a.seconds, a.idle, a.rate, a.plain, a.perf)
            show(r)
            results.append(r)
    if a.json:
        with open(a.json, 'w') as f:
            json.dump(results, f, indent=1)


if __name__ == '__main__':
    main()
