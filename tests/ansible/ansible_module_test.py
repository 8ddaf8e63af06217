#!/usr/bin/env python3
"""The Ansible module of contrib/ansible as administrators run it, with ansible-playbook.

    ansible_module_test.py play TOVR_CLI SOURCE_DIR
        site.yml against three hosts on this machine (connection local), each with its own tree
        below a temporary folder, the third's missing: check mode with diff, a real run, the same
        run again, and the undo of the real run.
    ansible_module_test.py relative TOVR_CLI SOURCE_DIR
        relative.yml against three hosts on this machine, each with its own site and product
        folder: pages at depths 0 to 2 given their own relative path to the product folder
        (to_relative), then the install-folder address back (from_relative), in check mode with
        diff, in check mode alone and for real, each real run again to see it change nothing; at
        the end every page is what it was, byte for byte.
    ansible_module_test.py pairs TOVR_CLI SOURCE_DIR
        pairs.yml against a host whose pages name two install folders, and others: its pairs
        replaced in one task (check mode with diff, check mode, for real, again with nothing left
        to change, and the undo of that one run), through a tovr-cli wrapper that notes the pairs
        file each run is handed, private and gone afterwards; on every other host a wrong list
        refused before anything runs, each naming the item, the trees left as they were.
    ansible_module_test.py pieces TOVR_CLI SOURCE_DIR
        What needs no playbook run: the module compiles, ansible-doc reads its documentation, the
        example playbook parses, the run id it picks from a journal listing, what it says of
        "exclude" to a tovr-cli without --exclude, how it cuts a diff to max_diff_size, and the
        option values it refuses before any run.

Exits 77 (skipped) where ansible-playbook is not installed. Nothing is written outside a
temporary folder: the run journal (XDG_STATE_HOME) and Ansible's own files live there too.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

# host1: the network preset on the default patterns, subfolders included.
HOST1_BEFORE = {
    'index.html': b'<a href="file:///C:/Program%20Files/kelv/start.html">Start</a>\r\n'
                  b'<img src="file:///C:/Program%20Files/kelv/logo.png">\r\n',
    'sub/menu.js': b"var base = 'file:///C:/Program%20Files/kelv/';\r\nvar up = 1;\r\n",
    'sub/deep/setup.vbs': b'Base = "file:///C:/Program%20Files/kelv/"\r\n',
    'sub/plain.html': b'<p>no address here</p>\r\n',
    # Not a target file by the default patterns.
    'notes.txt': b'see file:///C:/Program%20Files/kelv/\r\n',
    # Not text: a "!" line, which is a warning, not a failed task.
    'logo.html': b'GIF89a file:///C:/Program%20Files/kelv/\x00\x01',
}
HOST1_AFTER = {
    **HOST1_BEFORE,
    'index.html': b'<a href="../../kelv/start.html">Start</a>\r\n<img src="../../kelv/logo.png">\r\n',
    'sub/menu.js': b"var base = '../../kelv/';\r\nvar up = 1;\r\n",
    'sub/deep/setup.vbs': b'Base = "../../kelv/"\r\n',
}

# host2: its own texts and patterns, the top folder only, line endings kept (keep_line_endings:
# true, which is tovr-cli's default too: with --crlf each of these LF files would end in CR LF).
HOST2_BEFORE = {
    'paths.txt': b'root=/opt/kelv/\nlogs=/opt/kelv/logs\n',
    'app.cfg': b'dir /opt/kelv/',
    'page.html': b'<a href="/opt/kelv/">\n',
    'sub/deep.txt': b'root=/opt/kelv/\n',
}
HOST2_AFTER = {
    **HOST2_BEFORE,
    'paths.txt': b'root=/srv/kelv/\nlogs=/srv/kelv/logs\n',
    'app.cfg': b'dir /srv/kelv/',
}

# The patch of host1's index.html: header lines end in LF, the file's lines in its own CR LF, so
# that it applies to the file as it is.
HOST1_INDEX_DIFF = (
    '--- a/index.html\n'
    '+++ b/index.html\n'
    '@@ -1,2 +1,2 @@\n'
    '-<a href="file:///C:/Program%20Files/kelv/start.html">Start</a>\r\n'
    '-<img src="file:///C:/Program%20Files/kelv/logo.png">\r\n'
    '+<a href="../../kelv/start.html">Start</a>\r\n'
    '+<img src="../../kelv/logo.png">\r\n'
)


def fail(message):
    print('FAIL: ' + message)
    sys.exit(1)


def expect(condition, message):
    if not condition:
        fail(message)


def make_tree(root, files):
    for name, data in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(data)


def read_tree(root):
    return {str(path.relative_to(root)): path.read_bytes()
            for path in sorted(root.rglob('*')) if path.is_file()}


def expect_tree(root, files, when):
    found = read_tree(root)
    if found != files:
        changed = sorted(set(found) ^ set(files) | {n for n in found if found[n] != files.get(n)})
        fail('%s, %s differs from what it should hold in: %s\n%r' % (when, root, changed, found))


class Setting:
    def __init__(self, tovr_cli, source_dir, work):
        self.tovr_cli = tovr_cli
        self.source_dir = Path(source_dir).resolve()
        self.work = work
        self.library = self.source_dir / 'contrib' / 'ansible' / 'library'
        self.env = dict(
            os.environ,
            XDG_STATE_HOME=str(work / 'state'),
            # Ansible refuses to start in a locale that is not UTF-8.
            LC_ALL='C.UTF-8',
            ANSIBLE_HOME=str(work / 'ansible-home'),
            ANSIBLE_LOCAL_TEMP=str(work / 'ansible-local'),
            ANSIBLE_REMOTE_TEMP=str(work / 'ansible-remote'),
            ANSIBLE_LIBRARY=str(self.library),
            ANSIBLE_CALLBACK_PLUGINS=str(Path(__file__).parent / 'callback_plugins'),
            ANSIBLE_CALLBACKS_ENABLED='record',
            TOVR_ANSIBLE_RECORD=str(work / 'record.json'),
            ANSIBLE_HOST_KEY_CHECKING='False',
            ANSIBLE_NOCOLOR='1',
            ANSIBLE_RETRY_FILES_ENABLED='False',
            ANSIBLE_PYTHON_INTERPRETER='auto_silent',
            ANSIBLE_CONFIG=str(work / 'no-ansible.cfg'),
            # The callback's compiled file belongs in no source folder.
            PYTHONDONTWRITEBYTECODE='1',
        )
        for name in ('ANSIBLE_STDOUT_CALLBACK', 'ANSIBLE_VERBOSITY', 'ANSIBLE_FORCE_COLOR'):
            self.env.pop(name, None)

    def ansible(self, program, *args):
        """Runs an Ansible program; returns its exit status, its output and the task results."""
        record = self.work / 'record.json'
        record.unlink(missing_ok=True)
        proc = subprocess.run([program, *args], env=self.env, cwd=self.work, text=True,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        print('$ %s %s\n%s' % (program, ' '.join(args), proc.stdout))
        return proc.returncode, proc.stdout, json.loads(record.read_text()) if record.exists() else {}

    def journal(self):
        out = subprocess.run([self.tovr_cli, '--runs', '--json'], env=self.env, check=True,
                             stdout=subprocess.PIPE, text=True).stdout
        return [json.loads(line) for line in out.splitlines() if line.strip()]


def task(record, host, name, status):
    """The result of a task on a host, after checking how it ended."""
    entry = record.get(host, {}).get(name)
    expect(entry is not None, '%s has no result for "%s": %s' % (host, name, record.get(host)))
    expect(entry['status'] == status, '%s: "%s" ended %s, not %s: %s'
           % (host, name, entry['status'], status, entry['result']))
    return entry['result']


def play(setting):
    work = setting.work
    trees = {'host1': work / 'host1', 'host2': work / 'host2'}
    make_tree(trees['host1'], HOST1_BEFORE)
    make_tree(trees['host2'], HOST2_BEFORE)
    before = {'host1': HOST1_BEFORE, 'host2': HOST2_BEFORE}
    after = {'host1': HOST1_AFTER, 'host2': HOST2_AFTER}
    files = {'host1': {'index.html', 'sub/menu.js', 'sub/deep/setup.vbs'},
             'host2': {'paths.txt', 'app.cfg'}}
    failures = {'host1': ['logo.html : not a text file'], 'host2': []}
    local = {'ansible_connection': 'local'}
    inventory = {'all': {'hosts': {
        'host1': dict(local, tree=str(trees['host1']), direction='network'),
        'host2': dict(local, tree=str(trees['host2']), from_text='/opt/kelv/', to_text='/srv/kelv/',
                      patterns=['*.txt', '*.cfg'], subfolders=False, keep_line_endings=True),
        'host3': dict(local, tree=str(work / 'missing')),
    }}}
    (work / 'hosts.json').write_text(json.dumps(inventory))
    site = str(Path(__file__).parent / 'site.yml')
    base = ['-i', 'hosts.json', site, '-e', 'tovr_cli=' + setting.tovr_cli]

    # Check mode with diff: what would change, shown, and nothing written.
    rc, out, record = setting.ansible('ansible-playbook', *base, '-e', 'step=run', '--check', '--diff')
    expect(rc == 2, 'ansible-playbook --check exited with %d, not 2 (a host failed)' % rc)
    for host in trees:
        result = task(record, host, 'Rewrite', 'changed')
        expect(set(result['files']) == files[host], '%s would rewrite %s' % (host, result['files']))
        expect(result['run_id'] is None, '%s: a dry run has a run id: %s' % (host, result['run_id']))
        expect_tree(trees[host], before[host], 'after check mode')
    prepared = record['host1']['Rewrite']['result'].get('diff', {}).get('prepared', '')
    expect(HOST1_INDEX_DIFF in prepared, 'host1 diff:\n' + prepared)
    # Ansible prints it; read as text, its CR LF come as LF.
    expect(HOST1_INDEX_DIFF.replace('\r\n', '\n') in out, 'ansible-playbook --diff does not show the patch')
    missing = task(record, 'host3', 'Rewrite', 'failed')
    expect('cannot list' in missing['msg'] and str(work / 'missing') in missing['msg'],
           'host3 fails with: %s' % missing['msg'])
    expect(setting.journal() == [], 'check mode made runs: %s' % setting.journal())

    # The run: exactly the expected files change, each host gets its own run to undo.
    rc, out, record = setting.ansible('ansible-playbook', *base, '-e', 'step=run')
    expect(rc == 2, 'ansible-playbook exited with %d, not 2 (a host failed)' % rc)
    run_ids = {}
    runs = {run['id']: run for run in setting.journal()}
    for host in trees:
        result = task(record, host, 'Rewrite', 'changed')
        expect(set(result['files']) == files[host], '%s rewrote %s' % (host, result['files']))
        expect(result['failures'] == failures[host], '%s: "!" lines %s' % (host, result['failures']))
        expect_tree(trees[host], after[host], 'after the run')
        run_ids[host] = result['run_id']
        expect(run_ids[host] in runs, '%s: run id %r is not in the journal %s' % (host, result['run_id'], runs))
        expect(os.path.normpath(runs[run_ids[host]]['target']) == str(trees[host]),
               '%s got the run of %s' % (host, runs[run_ids[host]]['target']))
    task(record, 'host3', 'Rewrite', 'failed')

    # The same run again: nothing left to change, and no empty run pushes older ones out of the
    # journal.
    rc, out, record = setting.ansible('ansible-playbook', *base, '-e', 'step=run', '--limit', 'host1,host2')
    expect(rc == 0, 'the second ansible-playbook exited with %d' % rc)
    for host in trees:
        task(record, host, 'Rewrite', 'ok')
        expect_tree(trees[host], after[host], 'after the second run')
    expect(set(run['id'] for run in setting.journal()) == set(runs),
           'the second run changed the journal: %s' % setting.journal())

    # Undo with the run ids the run returned; a second undo has nothing left to do.
    (work / 'run_ids.json').write_text(json.dumps({'run_ids': run_ids}))
    rc, out, record = setting.ansible('ansible-playbook', *base, '-e', 'step=undo', '-e', '@run_ids.json',
                                      '--limit', 'host1,host2')
    expect(rc == 0, 'ansible-playbook -e step=undo exited with %d' % rc)
    for host in trees:
        result = task(record, host, 'Undo', 'changed')
        expect(set(result['files']) == files[host], '%s put back %s' % (host, result['files']))
        task(record, host, 'Undo again', 'ok')
        expect_tree(trees[host], before[host], 'after the undo')
    print('check mode, run, second run and undo on two hosts; the third host failed alone')


ADDRESS = 'file:///C:/Program%20Files/kelv/'

# The pages of every relative host: {A} is where the address goes. LF, CR LF and no final line
# ending, each to stay as it is (tovr-cli keeps line endings unless asked for CR LF).
RELATIVE_PAGES = {
    'index.html': '<a href="{A}start.html">Start</a>\n<img src="{A}logo.png">\n',
    'docs/guide.html': '<h1>Guide</h1>\r\n<p>see <a href="{A}guide/">the guide</a></p>\r\n',
    'docs/api/ref.js': "var base = '{A}';\nvar more = '{A}api/';",
    'docs/api/plain.html': '<p>no address here</p>\n',
    '.git/info.html': '<a href="{A}">\n',
}
BIG_PAGE = ''.join('<a href="{A}e%d.html">%d</a>\n' % (n, n) for n in range(200))

# host: (tree, product folder, its relative path from each folder of the tree, host vars). A
# folder missing from the paths is not rewritten. hostb's product folder is inside its tree and
# its .git folder is walked; hostc's folders have spaces, its .git folder is left alone, and its
# big page has a diff over its max_diff_size.
RELATIVE_HOSTS = {
    'hosta': ('a/site', 'a/kelv',
              {'': '../kelv/', 'docs': '../../kelv/', 'docs/api': '../../../kelv/'}, {}),
    'hostb': ('b/site', 'b/site/docs',
              {'': 'docs/', 'docs': './', 'docs/api': '../', '.git': '../docs/'},
              {'include_vcs': True, 'any_spelling': True}),
    'hostc': ('c/my site', 'c/Program Files/kelv',
              {'': '../Program%20Files/kelv/', 'docs': '../../Program%20Files/kelv/',
               'docs/api': '../../../Program%20Files/kelv/'},
              {'max_diff_size': 2000}),
}


def relative_trees(host):
    """The host's pages as they start and with their relative paths, and those that change."""
    _, _, paths, host_vars = RELATIVE_HOSTS[host]
    pages = dict(RELATIVE_PAGES)
    if 'max_diff_size' in host_vars:
        pages['docs/api/index.html'] = BIG_PAGE
    before, there = {}, {}
    for name, text in pages.items():
        folder = os.path.dirname(name)
        before[name] = text.replace('{A}', ADDRESS).encode()
        there[name] = text.replace('{A}', paths.get(folder, ADDRESS)).encode()
    return before, there, {name for name in pages if before[name] != there[name]}


def patch_lines(old, new):
    """The removed and added lines a diff from old to new shows, each ended as in a diff."""
    def lines(data):
        return [line if line.endswith('\n') else line + '\n' for line in data.decode().splitlines(True)]
    old_lines, new_lines = lines(old), lines(new)
    return (['-' + line for line in old_lines if line not in new_lines]
            + ['+' + line for line in new_lines if line not in old_lines])


def relative(setting):
    work = setting.work
    hosts, trees = {}, {}
    for host, (tree, product, _, host_vars) in RELATIVE_HOSTS.items():
        trees[host] = work / tree
        make_tree(trees[host], relative_trees(host)[0])
        (work / product).mkdir(parents=True, exist_ok=True)
        hosts[host] = dict(host_vars, ansible_connection='local', tree=str(trees[host]),
                           product=str(work / product))
    (work / 'relative.json').write_text(json.dumps({'all': {'hosts': hosts}}))
    play_file = str(Path(__file__).parent / 'relative.yml')
    base = ['-i', 'relative.json', play_file, '-e', 'tovr_cli=' + setting.tovr_cli]
    task_names = {'there': 'Relative to each page', 'back': 'Back to the install folder'}
    # (step, ansible-playbook options, how the task ends, what the trees hold after it)
    steps = [
        ('there', ['--check', '--diff'], 'changed', 'before'),
        ('there', ['--check'], 'changed', 'before'),
        ('there', ['--diff'], 'changed', 'there'),
        ('there', [], 'ok', 'there'),
        ('back', ['--check', '--diff'], 'changed', 'there'),
        ('back', [], 'changed', 'before'),
        ('back', ['--diff'], 'ok', 'before'),
    ]
    for step, options, status, after in steps:
        when = 'after -e step=%s %s' % (step, ' '.join(options))
        rc, out, record = setting.ansible('ansible-playbook', *base, '-e', 'step=' + step, *options)
        expect(rc == 0, 'ansible-playbook %s exited with %d' % (when, rc))
        runs = set(run['id'] for run in setting.journal())
        for host in RELATIVE_HOSTS:
            before, there, changed = relative_trees(host)
            trees_by_name = {'before': before, 'there': there}
            result = task(record, host, task_names[step], status)
            expect(set(result['files']) == (changed if status == 'changed' else set()),
                   '%s %s: files %s, not %s' % (host, when, result['files'], sorted(changed)))
            expect_tree(trees[host], trees_by_name[after], '%s %s' % (host, when))
            real = status == 'changed' and '--check' not in options
            expect((result['run_id'] in runs) if real else result['run_id'] is None,
                   '%s %s: run id %s, journal %s' % (host, when, result['run_id'], runs))
            if status != 'changed' or '--diff' not in options:
                expect('diff' not in result, '%s %s: a diff without diff mode' % (host, when))
                continue
            old, new = (before, there) if step == 'there' else (there, before)
            prepared = result['diff']['prepared']
            limit = hosts[host].get('max_diff_size', 104448)
            for name in sorted(changed):
                cut = re.search(r'^diff of %s is [0-9,]+ bytes, over max_diff_size %d: (\d+) lines changed$'
                                % (re.escape(name), limit), prepared, re.M)
                if name == 'docs/api/index.html':
                    expect(cut and cut.group(1) == '200' and '+++ b/' + name not in prepared,
                           '%s %s: the diff of %s is not cut:\n%s' % (host, when, name, prepared[:3000]))
                    expect(cut.group(0) in out, 'ansible-playbook --diff does not show ' + cut.group(0))
                    continue
                expect(not cut and '+++ b/%s\n' % name in prepared
                       and all(line in prepared for line in patch_lines(old[name], new[name])),
                       '%s %s: the diff of %s is not whole in:\n%s' % (host, when, name, prepared[:3000]))
    print('pages at depths 0 to 2 on three hosts made relative and back, byte for byte')


KELV = 'file:///C:/Program%20Files/kelv/'
DOCS = 'file:///C:/Program%20Files/kelv/docs/'
DATA = 'file:///D:/Daten/Übersicht/'
NOTE = '<!-- local copy -->'

# The pairs of one task: two folders' addresses, a longer FROM inside the first (the longest wins
# where both begin), one not in UTF-8's first 128 characters, a note removed, and one found nowhere.
PAIRS = [
    {'from': KELV, 'to': '../../kelv/'},
    {'from': DOCS, 'to': '../../manual/'},
    {'from': DATA, 'to': '../../daten/'},
    {'from': NOTE, 'to': ''},
    {'from': 'file:///E:/Unused/', 'to': '/unused/'},
]
# {NAME} is where the text of that name goes; LF, CR LF and no final line ending all kept.
PAIRS_PAGES = {
    'index.html': '{NOTE}<a href="{KELV}start.html">Start</a>\r\n<img src="{KELV}logo.png">\r\n'
                  '<a href="{DOCS}guide.html">Guide</a>\n<img src="{DATA}chart.png">\n',
    'sub/menu.js': "var docs = '{DOCS}';\nvar data = '{DATA}';",
    'sub/deep/setup.vbs': 'Base = "{KELV}"\r\n',
    'sub/plain.html': '<p>no address here</p>\n',
    # Not a target file by the default patterns.
    'notes.txt': '{KELV} {DOCS}\n',
}
PAIRS_CHANGED = {'index.html', 'sub/menu.js', 'sub/deep/setup.vbs'}
# (files, replacements) of each pair in one run over the pages.
PAIRS_COUNTS = [(2, 3), (2, 2), (2, 2), (1, 1), (0, 0)]


def pairs_pages(after):
    texts = {'KELV': KELV, 'DOCS': DOCS, 'DATA': DATA, 'NOTE': NOTE}
    if after:
        # Each text as its pair's TO; notes.txt is no target file.
        texts = {name: next(p['to'] for p in PAIRS if p['from'] == text) for name, text in texts.items()}
    pages = {}
    for name, page in PAIRS_PAGES.items():
        source = texts if name != 'notes.txt' else {'KELV': KELV, 'DOCS': DOCS}
        pages[name] = page.format(**source).encode('utf-8')
    return pages


# Lists the module must refuse before tovr-cli runs, each on a tree it would otherwise rewrite:
# host: (host vars, the message). The first pair of each list is a good one.
REFUSED_PAIRS = {
    'tab_in_from': ({'pair_list': [PAIRS[0], {'from': 'a\tb', 'to': 'x'}]},
                    'pairs item 2: its from holds a tab'),
    'lf_in_to': ({'pair_list': [PAIRS[0], PAIRS[1], {'from': 'b', 'to': 'x\ny'}]},
                 'pairs item 3: its to holds an LF'),
    'cr_in_from': ({'pair_list': [PAIRS[0], {'from': 'a\r', 'to': 'x'}]},
                   'pairs item 2: its from holds a CR'),
    'duplicate_from': ({'pair_list': [PAIRS[0], PAIRS[1], {'from': KELV, 'to': '/kelv/'}]},
                       'pairs item 3: the same from as item 1'),
    'empty_from': ({'pair_list': [PAIRS[0], {'from': '', 'to': 'x'}]}, 'pairs item 2: its from is empty'),
    'no_to': ({'pair_list': [PAIRS[0], {'from': 'b'}]}, 'pairs item 2 has no to'),
    'comment_from': ({'pair_list': [PAIRS[0], {'from': '#top', 'to': '#start'}]},
                     'pairs item 2: its from begins with "#"'),
    'not_a_pair': ({'pair_list': [PAIRS[0], 'b']}, 'pairs item 2 is not a dictionary of from and to'),
    'unknown_key': ({'pair_list': [PAIRS[0], {'from': 'b', 'too': 'x'}]}, 'pairs item 2: unknown key too'),
    'number_to': ({'pair_list': [PAIRS[0], {'from': 'b', 'to': 1.5}]}, 'pairs item 2: its to is not a string'),
    'no_pairs': ({'pair_list': []}, 'pairs must hold at least one item'),
    'with_from_to': ({'pair_list': PAIRS, 'from_text': KELV, 'to_text': '/kelv/'},
                     'parameters are mutually exclusive: pairs|from'),
    'with_direction': ({'pair_list': PAIRS, 'direction': 'network'},
                       'parameters are mutually exclusive: pairs|direction'),
    'with_to_relative': ({'pair_list': PAIRS, 'to_relative': '/srv/kelv'},
                         'parameters are mutually exclusive: pairs|to_relative'),
    'with_any_spelling': ({'pair_list': PAIRS, 'any_spelling': True},
                          'parameters are mutually exclusive: pairs|any_spelling'),
}
# Refused by tovr-cli once it reads the file, which names the item by its line: the FROMs are over
# its bound of 256 KiB.
CLI_REFUSED_PAIRS = {
    'froms_too_long': ({'pair_list': [PAIRS[0], {'from': 'x' * (256 * 1024), 'to': ''}]},
                       'pairs item 2: the FROMs take more than 256 KiB; nothing was done'),
}

# Runs the real tovr-cli after noting, in a file of its own, which host ran it with what, and how
# the pairs file it was handed looked while it ran.
WRAPPER = '''#!%s
import json, os, stat, sys
entry = {'host': os.environ.get('TOVR_TEST_HOST'), 'args': sys.argv[1:]}
for arg in sys.argv[1:]:
    if arg.startswith('--pairs='):
        name = arg[len('--pairs='):]
        data = open(name, 'rb').read()
        entry['pairs'] = {
            'file': name,
            'regular': stat.S_ISREG(os.lstat(name).st_mode),
            'mode': stat.S_IMODE(os.lstat(name).st_mode),
            'folder_mode': stat.S_IMODE(os.lstat(os.path.dirname(name)).st_mode),
            'size': len(data),
            'text': data.decode('utf-8') if len(data) < 10000 else None,
        }
log = os.path.join(os.environ['TOVR_WRAPPER_LOG'], '%%d.json' %% os.getpid())
with open(log, 'w') as out:
    json.dump(entry, out)
os.execv(%r, [%r] + sys.argv[1:])
'''


def wrapper_calls(log):
    return [json.loads(path.read_text()) for path in sorted(log.iterdir())]


def pairs(setting):
    work = setting.work
    # The module's temporary folders go here, to be looked for afterwards.
    temporary = work / 'tmp'
    log = work / 'wrapper-log'
    temporary.mkdir()
    log.mkdir()
    setting.env.update(TMPDIR=str(temporary), TOVR_WRAPPER_LOG=str(log))
    wrapper = work / 'tovr-cli-wrapper'
    wrapper.write_text(WRAPPER % (sys.executable, setting.tovr_cli, setting.tovr_cli))
    wrapper.chmod(0o755)

    before, after = pairs_pages(False), pairs_pages(True)
    refused = dict(REFUSED_PAIRS, **CLI_REFUSED_PAIRS)
    hosts = {'moves': dict(ansible_connection='local', tree=str(work / 'moves'), pair_list=PAIRS)}
    make_tree(work / 'moves', before)
    for host, (host_vars, _) in refused.items():
        make_tree(work / 'refused' / host, before)
        hosts[host] = dict(host_vars, ansible_connection='local', tree=str(work / 'refused' / host))
    (work / 'pairs.json').write_text(json.dumps({'all': {'hosts': hosts}}))
    base = ['-i', 'pairs.json', str(Path(__file__).parent / 'pairs.yml'), '-e', 'tovr_cli=' + str(wrapper)]
    expected_text = '\ufeff' + ''.join('%s\t%s\n' % (p['from'], p['to']) for p in PAIRS)

    # (step, ansible-playbook options, how the task ends, what the tree holds after it, whether
    # the pairs were replaced in it)
    steps = [
        ('run', ['--check', '--diff'], 'changed', before, True),
        ('run', ['--check'], 'changed', before, True),
        ('run', [], 'changed', after, True),
        # Nothing left to change: no run is made, so no empty one pushes older ones out.
        ('run', ['--diff'], 'ok', after, False),
        ('undo', [], 'changed', before, None),
    ]
    run_id = None
    for step, options, status, tree, replaced in steps:
        when = '-e step=%s %s' % (step, ' '.join(options))
        journal_before = setting.journal()
        extra = []
        if step == 'undo':
            (work / 'run_ids.json').write_text(json.dumps({'run_ids': {'moves': run_id}}))
            extra = ['-e', '@run_ids.json']
        rc, out, record = setting.ansible('ansible-playbook', *base, '-e', 'step=' + step, *options,
                                          *extra, '--limit', 'moves')
        expect(rc == 0, 'ansible-playbook %s exited with %d' % (when, rc))
        result = task(record, 'moves', 'Pairs' if step == 'run' else 'Undo', status)
        expect(set(result['files']) == (PAIRS_CHANGED if status == 'changed' else set()),
               '%s: files %s' % (when, result['files']))
        expect_tree(work / 'moves', tree, when)
        journal = setting.journal()
        real = status == 'changed' and '--check' not in options
        if step == 'run':
            counts = PAIRS_COUNTS if replaced else [(0, 0)] * len(PAIRS)
            want = [dict(pair, files=files, replacements=replacements)
                    for pair, (files, replacements) in zip(PAIRS, counts)]
            expect(result.get('pairs') == want, '%s: pairs %s, not %s' % (when, result.get('pairs'), want))
            if real:
                # One task, one run in the journal, over every pair.
                expect(len(journal) == len(journal_before) + 1 and journal[0]['id'] == result['run_id'],
                       '%s: run id %s, journal %s' % (when, result['run_id'], journal))
                expect(journal[0]['pairs'] == len(PAIRS) and journal[0]['files'] == len(PAIRS_CHANGED),
                       '%s: the run in the journal: %s' % (when, journal[0]))
                run_id = result['run_id']
            else:
                expect(result['run_id'] is None and journal == journal_before,
                       '%s: run id %s, journal %s' % (when, result['run_id'], journal))
            if status == 'changed' and '--diff' in options:
                prepared = result['diff']['prepared']
                for name in PAIRS_CHANGED:
                    expect('+++ b/%s\n' % name in prepared, '%s: no diff of %s in:\n%s' % (when, name, prepared))
                for line in ('-<a href="%sguide.html">Guide</a>\n' % DOCS, '+<a href="../../manual/guide.html">Guide</a>\n',
                             "+var data = '../../daten/';\n"):
                    expect(line in prepared, '%s: the diff lacks %r:\n%s' % (when, line, prepared))
            else:
                expect('diff' not in result, '%s: a diff without a change in diff mode' % when)
        else:
            expect('pairs' not in result, 'the undo returns pairs: %s' % result)
            expect(journal[0]['id'] == run_id and journal[0]['undone'], 'after the undo: %s' % journal)

    # The pairs file, as tovr-cli saw it on every run: the items in order, private, in a folder of
    # its own under TMPDIR; gone once the task ended.
    calls = wrapper_calls(log)
    with_pairs = [call for call in calls if 'pairs' in call]
    expect(all(call['host'] == 'moves' for call in calls), 'wrapper calls: %s' % calls)
    # A dry run each task that replaces (and its diff in diff mode where it would change, the real
    # run where not in check mode).
    expect(len(with_pairs) == 6, 'tovr-cli ran %d times with --pairs: %s' % (len(with_pairs), with_pairs))
    expect(all(str(work / 'moves') in call['args'] for call in with_pairs),
           'a run of pairs on another folder: %s' % with_pairs)
    expect(all(call['pairs']['file'] not in call['args'] for call in with_pairs),
           'the file given apart from --pairs: %s' % with_pairs)
    for call in with_pairs:
        seen = call['pairs']
        folder = os.path.dirname(seen['file'])
        expect(seen['regular'] and seen['mode'] == 0o600 and seen['folder_mode'] == 0o700,
               'the pairs file was not private: %s' % seen)
        expect(os.path.dirname(folder) == str(temporary) and os.path.basename(folder).startswith('tovr-pairs-'),
               'the pairs file is not in a folder of its own below TMPDIR: %s' % seen['file'])
        expect(seen['text'] == expected_text, 'the pairs file held %r, not %r' % (seen['text'], expected_text))
        expect(not os.path.lexists(folder), 'the pairs folder %s is still there' % folder)
    expect(len(set(call['pairs']['file'] for call in with_pairs)) == 4, 'a pairs file shared by two tasks')
    shutil.rmtree(log)
    log.mkdir()

    # Refused lists: the task fails with its message, the tree is as it was, and nothing ran but
    # where tovr-cli itself refused the file (which its message names by the item).
    journal_before = setting.journal()
    rc, out, record = setting.ansible('ansible-playbook', *base, '-e', 'step=run', '--limit', '!moves')
    expect(rc == 2, 'ansible-playbook with refused pairs exited with %d, not 2' % rc)
    calls = wrapper_calls(log)
    for host, (_, message) in sorted(refused.items()):
        result = task(record, host, 'Pairs', 'failed')
        expect(message in result['msg'], '%s fails with "%s", not "%s"' % (host, result['msg'], message))
        expect_tree(work / 'refused' / host, before, 'after %s was refused' % host)
        ran = [call for call in calls if call['host'] == host]
        if host in CLI_REFUSED_PAIRS:
            expect(any('pairs' in call for call in ran), '%s: tovr-cli never saw the pairs' % host)
            expect(all(not os.path.lexists(call['pairs']['file']) for call in ran if 'pairs' in call),
                   '%s: the pairs file is still there after the failed task' % host)
        else:
            expect(ran == [], '%s: tovr-cli ran: %s' % (host, ran))
    expect(setting.journal() == journal_before, 'a refused task made a run')
    left = [path.name for path in temporary.iterdir() if path.name.startswith('tovr-pairs-')]
    expect(left == [], 'pairs folders left in TMPDIR: %s' % left)
    print('%d pairs in one run, checked, made, made again with nothing to do and undone; '
          '%d wrong lists refused, the trees left as they were; every pairs file private and gone'
          % (len(PAIRS), len(refused)))


def pieces(setting):
    module = setting.library / 'tovr.py'
    python = ansible_python()
    # Compiled files go below the temporary folder, not beside the module. (Only here: Ansible
    # would find none of its own compiled files there and compile itself anew on every start.)
    env = dict(setting.env, PYTHONPYCACHEPREFIX=str(setting.work / 'pycache'))
    subprocess.run([*python, '-m', 'py_compile', str(module)], env=env, check=True)
    rc, out, _ = setting.ansible('ansible-doc', '-M', str(setting.library), 'tovr')
    expect(rc == 0, 'ansible-doc cannot read the module documentation')
    example = setting.source_dir / 'contrib' / 'ansible' / 'pages.yml'
    rc, out, _ = setting.ansible('ansible-playbook', '--syntax-check', '-i', 'localhost,', str(example))
    expect(rc == 0, 'the example playbook does not parse')

    # The run id: the newest run new to the listing on the target folder, another folder's run
    # started meanwhile passed over; a summary record naming the run wins over the listing.
    picked = subprocess.run([*python, '-c', '''
import json, runpy, sys
pick_run_id = runpy.run_path(sys.argv[1])["pick_run_id"]
before = [{"id": "old", "target": "/srv/www/kelv"}]
after = [{"id": "other", "target": "/srv/www/shop"}, {"id": "new", "target": "/srv/www/kelv/"},
         {"id": "old", "target": "/srv/www/kelv"}]
records = [{"kind": "file", "folder": "", "name": "a.html", "replacements": 1},
           {"kind": "other-spelling", "folder": ""}]
print(json.dumps([pick_run_id(records, before, after, "/srv/www/kelv"),
                  pick_run_id(records + [{"kind": "summary", "run_id": "named"}], before, after,
                              "/srv/www/kelv"),
                  pick_run_id(records, after, after, "/srv/www/kelv")]))
''', str(module)], env=env, check=True, stdout=subprocess.PIPE, text=True).stdout
    expect(json.loads(picked) == ['new', 'named', None], 'run ids picked: ' + picked)

    # "exclude" with a program that cannot leave files out fails before anything runs.
    help_text = subprocess.run([setting.tovr_cli, '--help'], stdout=subprocess.PIPE, text=True).stdout
    tree = setting.work / 'exclude'
    make_tree(tree, HOST1_BEFORE)
    rc, out, record = setting.ansible(
        'ansible', 'localhost', '-c', 'local', '-i', 'localhost,', '--check', '-m', 'tovr',
        '-a', 'path=%s exclude=*.js tovr_cli=%s' % (tree, setting.tovr_cli))
    if re.search(r'^\s+--exclude\b', help_text, re.M):
        expect(rc == 0, 'exclude fails with a tovr-cli that has --exclude')
    else:
        expect(rc != 0 and 'too old for exclude' in out, 'exclude with a tovr-cli without --exclude')
    expect_tree(tree, HOST1_BEFORE, 'after a check with exclude')

    diff_cuts(setting, module, python, env)
    refusals(setting)
    print('the module compiles, its documentation and the example parse, run ids are picked right, '
          'diffs are cut to max_diff_size, wrong option values are refused')


# Pages whose diffs the cut is tried on, made into a patch by the tovr-cli under test: one that
# keeps its diff, one far over any bound tried below, one whose removed line reads like a file
# header and which has no final line ending, and a UTF-16 one, whose header lines carry a note.
CUT_PAGES = {
    'a.html': b'<a href="file:///C:/Program%20Files/kelv/a.html">a</a>\n',
    'sub/big.html': b''.join(b'<a href="file:///C:/Program%%20Files/kelv/%d.html">%d</a>\n' % (n, n)
                             for n in range(300)),
    'sub/header.html': b'-- a/file:///C:/Program%20Files/kelv/\nlast file:///C:/Program%20Files/kelv/',
    'wide.html': '\ufeffx file:///C:/Program%20Files/kelv/\r\n'.encode('utf-16-le'),
}


def diff_cuts(setting, module, python, env):
    tree = setting.work / 'cut'
    make_tree(tree, CUT_PAGES)
    patch = subprocess.run([setting.tovr_cli, '--dry-run', '--diff', str(tree)], env=setting.env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False).stdout
    # Split at the headers of the pages known to be there: a removed line can read like a header.
    names = b'|'.join(re.escape(name.encode()) for name in CUT_PAGES)
    pieces = [piece for piece in re.split(rb'(?m)^(?=--- a/(?:%s)[\t\n])' % names, patch) if piece]
    sizes = {re.match(rb'--- a/([^\t\n]*)', piece).group(1).decode(): len(piece) for piece in pieces}
    expect(sorted(sizes) == sorted(CUT_PAGES), 'the patch to cut:\n%r' % patch[:2000])
    over = 'diff of %s is {:,} bytes, over max_diff_size %d: %d lines changed\n'
    # (bound, the pages whose diff is replaced by a line, with the lines each would change)
    cases = [
        (0, {}),
        (sizes['sub/big.html'], {}),
        (sizes['sub/big.html'] - 1, {'sub/big.html': 300}),
        (sizes['a.html'], {name: lines for name, lines in
                           (('sub/big.html', 300), ('sub/header.html', 2), ('wide.html', 1))
                           if sizes[name] > sizes['a.html']}),
        (1, {'a.html': 1, 'sub/big.html': 300, 'sub/header.html': 2, 'wide.html': 1}),
    ]
    # Fed line by line, as the module reads the output of tovr-cli.
    got = subprocess.run([*python, '-c', '''
import io, json, runpy, sys
Patch = runpy.run_path(sys.argv[1])["Patch"]
patch = sys.stdin.buffer.read()
out = []
for limit in json.loads(sys.argv[2]):
    reader = Patch(limit)
    for line in io.BytesIO(patch):
        reader.add(line)
    out.append(reader.text())
print(json.dumps(out))
''', str(module), json.dumps([bound for bound, _ in cases])], env=env, input=patch, check=True,
                         stdout=subprocess.PIPE).stdout
    for (bound, cut), text in zip(cases, json.loads(got)):
        want = ''.join((over % (name, bound, cut[name])).format(sizes[name]) if name in cut
                       else piece.decode('utf-8')
                       for name, piece in zip(sizes, pieces))
        expect(text == want, 'max_diff_size %d cuts the patch to:\n%s\nnot:\n%s'
               % (bound, text[:3000], want[:3000]))


def refusals(setting):
    """Option values the module refuses before tovr-cli runs, in the play's own names."""
    tree = setting.work / 'refused'
    make_tree(tree, HOST1_BEFORE)
    cases = [
        ('to_relative=kelv', 'to_relative must be an absolute path'),
        ('from_relative=./kelv', 'from_relative must be an absolute path'),
        ('to_relative=/srv/kelv to=x', 'mutually exclusive: to|to_relative'),
        ('from_relative=/srv/kelv from=x', 'mutually exclusive: from|from_relative'),
        ('max_diff_size=-1', 'max_diff_size must be 0'),
        # Refused by tovr-cli itself: its first line, without the usage that follows it.
        ('to_relative=%s' % (tree / 'index.html'), 'it is a file, not a folder'),
    ]
    for args, message in cases:
        rc, out, _ = setting.ansible(
            'ansible', 'localhost', '-c', 'local', '-i', 'localhost,', '--check', '--diff', '-m', 'tovr',
            '-a', 'path=%s %s tovr_cli=%s' % (tree, args, setting.tovr_cli))
        said = re.search(r'^\s*"msg": "(.*)",?$', out, re.M)
        expect(rc != 0 and said and message in said.group(1), '%s: not refused with "%s"' % (args, message))
        expect('Usage:' not in said.group(1), '%s: the message carries the whole usage' % args)
    expect_tree(tree, HOST1_BEFORE, 'after the refused tasks')


def ansible_python():
    """The interpreter Ansible itself runs on, which can import the module's ansible imports."""
    with open(shutil.which('ansible-playbook')) as program:
        return program.readline()[2:].split()


def main():
    check, tovr_cli, source_dir = sys.argv[1:4]
    if not shutil.which('ansible-playbook'):
        print('ansible-playbook is not installed (tools/setup installs ansible-core)')
        return 77
    with tempfile.TemporaryDirectory(prefix='tovr-ansible-') as work:
        setting = Setting(os.path.abspath(tovr_cli), source_dir, Path(work).resolve())
        {'play': play, 'relative': relative, 'pairs': pairs, 'pieces': pieces}[check](setting)
    return 0


if __name__ == '__main__':
    sys.exit(main())
