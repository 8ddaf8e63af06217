#!/usr/bin/env python3
"""The Ansible module of contrib/ansible as administrators run it, with ansible-playbook.

    ansible_module_test.py play TOVR_CLI SOURCE_DIR
        site.yml against three hosts on this machine (connection local), each with its own tree
        below a temporary folder, the third's missing: check mode with diff, a real run, the same
        run again, and the undo of the real run.
    ansible_module_test.py pieces TOVR_CLI SOURCE_DIR
        What needs no playbook run: the module compiles, ansible-doc reads its documentation, the
        example playbook parses, the run id it picks from a journal listing, and what it says of
        "exclude" to a tovr-cli without --exclude.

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
    print('the module compiles, its documentation and the example parse, run ids are picked right')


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
        {'play': play, 'pieces': pieces}[check](setting)
    return 0


if __name__ == '__main__':
    sys.exit(main())
