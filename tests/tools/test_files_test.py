#!/usr/bin/env python3
"""A program built from several test sources runs, for each source's entries, that source's cases
and no other's: in every program whose entries name a source (JX_TEST_FILE), each case comes from
one of those sources and each source's cases are the suites it declares; a source's entry lists
only its own cases, a filter narrows within the source, and a source the program does not hold is
refused.
    test_files_test.py <tree> <tests source folder>
"""
import os
import re
import subprocess
import sys

tree, src = sys.argv[1], sys.argv[2]
failures = []

DECLARED = re.compile(r'^[ \t]*(?:TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\([ \t]*([A-Za-z0-9_]+)', re.M)


def declared(source):
    with open(os.path.join(src, source), encoding='utf-8', errors='replace') as f:
        return sorted(set(DECLARED.findall(f.read())))


def suite_of(name):
    """The declared suite of a GoogleTest suite name: "Prefix/Suite" (parameterised) or "Suite/0"
    (typed) give "Suite"."""
    return re.sub(r'/[0-9]+$', '', name).split('/')[-1]


def run(exe, env_extra, *args):
    env = dict(os.environ)
    env.update(env_extra)
    return subprocess.run([exe, *args], cwd=os.path.join(tree, 'tests'), env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def listed(exe, source, *args):
    """The suites an entry of the source lists."""
    out = run(exe, {'JX_TEST_FILE': source}, '--gtest_list_tests', *args).stdout
    return sorted({suite_of(line.split()[0][:-1]) for line in out.splitlines()
                   if line and not line.startswith(' ') and line.split()[0].endswith('.')})


def from_file(path, source):
    return path == source or path.endswith('/' + source)


sources_of = {}
with open(os.path.join(tree, 'test-programs.tsv'), encoding='utf-8') as f:
    for line in f:
        fields = line.rstrip('\n').split('\t')
        for field in fields[3:]:
            if field.startswith('JX_TEST_FILE='):
                sources_of.setdefault(fields[1], []).append(field[len('JX_TEST_FILE='):])
if not sources_of:
    failures.append('no entry of test-programs.tsv names a source')

# Every program of several sources once, through its list of cases by source file.
for exe, held in sorted(sources_of.items()):
    cases = [line.split('\t') for line in run(exe, {'JX_TEST_LIST_FILES': '1'}).stdout.splitlines() if '\t' in line]
    if not cases:
        failures.append(f'{exe} lists no case')
        continue
    for source in held:
        got = sorted({suite_of(name.rsplit('.', 1)[0]) for path, name in cases if from_file(path, source)})
        want = declared(source)
        if got != want:
            failures.append(f'{exe}: {source} has suites {got}, it declares {want}')
    stray = [name for path, name in cases if not any(from_file(path, s) for s in held)]
    if stray:
        failures.append(f'{exe} holds cases of no source its entries name: {stray[:3]}')

# One program of two sources, through the entries' own path: JX_TEST_FILE and filters.
pair = next((exe for exe, held in sorted(sources_of.items()) if len(held) >= 2), None)
if not pair:
    failures.append('no program holds two sources')
else:
    a, b = sources_of[pair][:2]
    suite_a, suite_b = declared(a)[0], declared(b)[0]

    def cases_of(suite):
        return f'{suite}.*:*/{suite}.*:{suite}/*'

    checks = [
        ([], declared(a), 'no filter'),
        ([f'--gtest_filter={cases_of(suite_b)}'], [], f"a filter of {b}'s suite {suite_b}"),
        ([f'--gtest_filter={cases_of(suite_a)}:{cases_of(suite_b)}'], [suite_a], 'a filter of both suites'),
        ([f'--gtest_filter=-{cases_of(suite_a)}'], [s for s in declared(a) if s != suite_a], f'all but {suite_a}'),
    ]
    for args, want, what in checks:
        got = listed(pair, a, *args)
        if got != want:
            failures.append(f'{pair} with {a} and {what} lists {got}, not {want}')
    refused = run(pair, {'JX_TEST_FILE': 'no/such_test.cpp'})
    if refused.returncode == 0:
        failures.append(f'{pair} passed for a source it does not hold')
    if 'no case of this program comes from that source' not in refused.stdout:
        failures.append(f'{pair} did not say why: {refused.stdout[-300:]}')

print(f'{sum(len(h) for h in sources_of.values())} entries of {len(sources_of)} programs checked')
for f in failures:
    print('FAIL:', f)
sys.exit(1 if failures else 0)
