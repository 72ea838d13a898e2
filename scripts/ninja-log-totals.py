#!/usr/bin/env python3
"""Totals a build's .ninja_log: the time of its steps (end - start, the last
record of each output), split into the test programs' steps (outputs under
tests/), the benchmarks' and fuzzers' (bench/, fuzz/) and the rest (the
programs and their libraries). The steps' times include waiting for a core
when more steps run than there are cores, so compare two builds made with
the same parallelism on an equally busy machine.

    scripts/ninja-log-totals.py build/.ninja_log [TOP]

TOP lists that many targets with the most step time."""
import collections
import sys


def kind(out):
    if out.startswith('tests/') or '/test_' in out:
        return 'tests'
    if out.startswith(('bench/', 'fuzz/')):
        return 'bench'
    return 'programs'


def main():
    last = {}
    with open(sys.argv[1]) as log:
        for line in log:
            if line.startswith('#'):
                continue
            start, end, _, out, _ = line.rstrip('\n').split('\t')
            last[out] = int(end) - int(start)
    total = collections.Counter()
    steps = collections.Counter()
    targets = collections.Counter()
    for out, ms in last.items():
        total[kind(out)] += ms
        steps[kind(out)] += 1
        targets[next((p for p in out.split('/') if p.endswith('.dir')), out)] += ms
    for k in ('tests', 'programs', 'bench'):
        print(f'{k:9s} {steps[k]:5d} steps {total[k] / 1000:9.1f} s')
    print(f'{"all":9s} {sum(steps.values()):5d} steps {sum(total.values()) / 1000:9.1f} s')
    for name, ms in targets.most_common(int(sys.argv[2]) if len(sys.argv) > 2 else 0):
        print(f'  {ms / 1000:8.1f} s {name}')


if __name__ == '__main__':
    main()
