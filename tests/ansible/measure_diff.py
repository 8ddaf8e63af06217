#!/usr/bin/env python3
"""How much ansible-playbook prints, and how long it takes, for a tree with a large patch.

    measure_diff.py TOVR_CLI SOURCE_DIR [PAGES [BIG_PAGES]]

Builds a documentation-like tree below a temporary folder: PAGES small pages (3000 by default,
at depths 0 to 2) with a few addresses each, and BIG_PAGES generated indexes (7 by default) with
thousands each, some 10 MB of patch in all. Then runs the tovr task on it with --check, and with
--check --diff, and prints the bytes each printed and the seconds each took.

A measurement, not a test: its figures depend on the machine, so nothing here asserts them.
"""

import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from ansible_module_test import Setting, make_tree  # noqa: E402

ADDRESS = 'file:///C:/Program%20Files/kelv/'


def small_page(n):
    lines = ['<html><head><title>Page %d</title></head><body>' % n]
    for i in range(40):
        if i % 16 == 0:
            lines.append('<p><a href="%sguide/p%d.html">section %d</a></p>' % (ADDRESS, i, i))
        else:
            lines.append('<p>Text of paragraph %d of page %d, with nothing to change.</p>' % (i, n))
    lines.append('</body></html>')
    return ('\r\n'.join(lines) + '\r\n').encode()


def big_page(n):
    lines = ['<a href="%sref/%d/e%d.html">entry %d</a>' % (ADDRESS, n, i, i) for i in range(6500)]
    return ('\r\n'.join(lines) + '\r\n').encode()


def tree_files(pages, big_pages):
    folders = ['', 'guide/', 'guide/api/']
    files = {'%sp%d.html' % (folders[n % 3], n): small_page(n) for n in range(pages)}
    files.update({'guide/index%d.html' % n: big_page(n) for n in range(big_pages)})
    return files


def main():
    tovr_cli, source_dir = sys.argv[1:3]
    pages = int(sys.argv[3]) if len(sys.argv) > 3 else 3000
    big_pages = int(sys.argv[4]) if len(sys.argv) > 4 else 7
    with tempfile.TemporaryDirectory(prefix='tovr-measure-') as work:
        work = Path(work).resolve()
        setting = Setting(os.path.abspath(tovr_cli), source_dir, work)
        # The screen output alone, as an administrator sees it; no task record kept on the side.
        setting.env.pop('ANSIBLE_CALLBACKS_ENABLED')
        tree = work / 'site'
        make_tree(tree, tree_files(pages, big_pages))
        (work / 'hosts.ini').write_text('site ansible_connection=local\n')
        (work / 'play.yml').write_text(
            '- hosts: all\n  gather_facts: false\n  tasks:\n'
            '    - tovr: {path: "%s", tovr_cli: "%s"}\n' % (tree, setting.tovr_cli))
        patch = subprocess.run([setting.tovr_cli, '--dry-run', '--diff', str(tree)], env=setting.env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        print('tree: %d pages, patch of %d bytes' % (pages + big_pages, len(patch)))
        for mode in (['--check'], ['--check', '--diff']):
            start = time.monotonic()
            proc = subprocess.run(['ansible-playbook', '-i', 'hosts.ini', 'play.yml', *mode],
                                  env=setting.env, cwd=work, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT)
            seconds = time.monotonic() - start
            print('%-16s exit %d, %12d bytes printed, %8.1f s'
                  % (' '.join(mode), proc.returncode, len(proc.stdout), seconds))
            if proc.returncode != 0:
                print(proc.stdout[-3000:].decode(errors='replace'))
    return 0


if __name__ == '__main__':
    sys.exit(main())
