#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright 2026 The tovr developers.
#
# Shipped with tovr in /usr/share/tovr/ansible/library; Ansible copies it to each managed host,
# where it drives that host's tovr-cli.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: tovr
short_description: Rewrite one piece of path text into another in the text files below a folder
description:
  - Runs C(tovr-cli) on the managed host, for example to turn product pages that point into the
    install folder by an absolute file address into pages with a relative path, and back.
  - Before a real run, a dry run looks whether any file would change. Where none would, no run is
    made and the task reports C(ok); so a task repeated on an unchanged tree leaves the host's run
    journal alone, which keeps only the newest 20 runs.
  - With I(state=undone), puts back the files of an earlier run, named by the I(run_id) that run
    returned.
  - The run journal belongs to the user the module runs as (C($XDG_STATE_HOME/tovr/runs)); undo a
    run as the same user, with the same C(become) settings, as the run itself.
version_added: "1.0.0"
author:
  - The tovr developers
requirements:
  - tovr-cli 1.0.0 or later on the managed host (the tovr package installs it as /usr/bin/tovr-cli)
options:
  path:
    description:
      - The target folder on the managed host.
    type: path
    required: true
  direction:
    description:
      - The preset texts. C(network) looks for C(file:///C:/Program%20Files/kelv/) and puts
        C(../../kelv/) in its place; C(local) does the reverse.
      - Without it, and without I(from) (or I(from_relative)) and I(to) (or I(to_relative)),
        tovr-cli's default (C(network)) applies.
      - Not with I(pairs).
    type: str
    choices: [network, local]
  from:
    description:
      - The text to look for; replaces the preset's. May be empty.
      - Not with I(pairs).
    type: str
  to:
    description:
      - The text put in its place; replaces the preset's. May be empty.
      - Not with I(to_relative) or I(pairs).
    type: str
  pairs:
    description:
      - Many texts replaced in one run, each by its own (C(tovr-cli --pairs)), instead of one
        I(from) and I(to), for example the addresses of several install folders at once. Each page
        is read once; where several I(from) texts begin at the same place the longest wins, and a
        text put in is never searched again, so the order of the items does not matter.
      - The whole list is one run, with one I(run_id) that puts every file back.
      - Each I(from) must be unique, not empty, and must not begin with C(#); neither text may hold
        a tab, a CR or an LF. A list that is not so fails the task, naming the item (from 1),
        before anything runs.
      - The module writes the pairs to a file of its own, readable only by the user it runs as, in
        a new temporary folder, and removes both when the task ends.
      - Not with I(direction), I(from), I(to), I(to_relative), I(from_relative) or
        I(any_spelling=true).
    type: list
    elements: dict
    suboptions:
      from:
        description:
          - The text to look for.
        type: str
        required: true
      to:
        description:
          - The text put in its place. May be empty, which removes the I(from) text.
        type: str
        required: true
  to_relative:
    description:
      - Instead of one I(to) text, put in each page the relative path from that page's folder to
        this folder, with a final C(/), so that the link leads to the same folder at every depth
        (C(tovr-cli --to-relative)). For I(path) C(/srv/www/site) and C(/srv/www/kelv), that is
        C(../kelv/) in the pages of I(path) itself, C(../../kelv/) one folder down, and C(./) in
        the pages of the folder itself, should it be below I(path).
      - An absolute path on the managed host, inside or outside I(path); it need not exist, but
        must not be a file. The paths are worked out from the folder names, without resolving
        links; a character a URL would read as something else (a space, C(%), C(#)...) is
        percent-encoded.
      - Not with I(to).
    type: path
  from_relative:
    description:
      - Instead of one I(from) text, look in each page for the relative path from that page's
        folder to this folder, as I(to_relative) writes it, the way back at every depth
        (C(tovr-cli --from-relative)). Give the text to put in its place as I(to), or leave I(to)
        unset for the preset's.
      - An absolute path on the managed host, as for I(to_relative).
      - Not with I(from).
    type: path
  any_spelling:
    description:
      - Also replace the other spellings of the I(from) text that name the same location in a
        URL (C(tovr-cli --any-spelling)), as C(%XX) in either hex case, C(%20) and a space alike; for
        a file URL the scheme in any case, C(file://localhost/) and C(C|) for C(C:); for a Windows
        path any letter case.
      - Without it only the exact text is replaced, and each file holding another spelling is
        listed in I(other_spellings) and reported as a warning.
      - Not with I(pairs).
    type: bool
    default: false
  include_vcs:
    description:
      - Walk the folders of version control (C(.git), C(.hg), C(.svn)) like any other
        (C(tovr-cli --include-vcs)). Without it they are never entered, whatever the patterns, so
        that a run over every file leaves a repository below I(path) whole.
    type: bool
    default: false
  patterns:
    description:
      - Target-file patterns, joined by C(|) for C(tovr-cli --files). Each is a separate pass over
        the whole tree. Unset or empty means tovr-cli's default, C(*.html | *.js | *.vbs).
    type: list
    elements: str
  subfolders:
    description:
      - Visit the folders below I(path) too. Links to folders are never followed.
    type: bool
    default: true
  keep_line_endings:
    description:
      - C(true) changes only the bytes of each occurrence (C(--keep-line-endings)); every other
        byte of a file, its line endings and a missing final line ending included, stays as it was.
      - C(false) writes every line of a rewritten file back ending in CR LF, its last line too
        (C(--crlf)), as Windows pages end them; an LF page gains a CR before each line end. Where
        the installed tovr-cli has no C(--crlf), it is the same as leaving this unset.
      - Unset, tovr-cli's default applies, which on the Linux and other POSIX hosts this module
        runs on is the same as C(true), line endings kept.
    type: bool
  exclude:
    description:
      - Globs of folders and files to leave out (a name, or a path below C(path) when it holds a
        "/"), each given to tovr-cli as C(--exclude=GLOB).
      - Needs a tovr-cli whose C(--help) lists C(--exclude); with an older one the task fails
        rather than rewrite files it was told to leave alone.
    type: list
    elements: str
    default: []
  fail_on_warnings:
    description:
      - Fail the task when tovr-cli reports a file or folder it could not handle (a C(!) line).
        Where the dry run already shows one, nothing is written.
      - Without it those lines are reported as warnings.
    type: bool
    default: false
  state:
    description:
      - C(present) makes the run; C(undone) puts back the files of the run I(run_id).
    type: str
    choices: [present, undone]
    default: present
  run_id:
    description:
      - The run to put back, as returned in I(run_id) by an earlier task or listed by
        C(tovr-cli --runs). Needed with I(state=undone). The run must have been made on I(path).
    type: str
  tovr_cli:
    description:
      - The program to run. By default C(tovr-cli) is looked for in the PATH and in /usr/bin.
    type: path
  max_diff_size:
    description:
      - In diff mode, the most bytes of one file's diff shown. A larger one is replaced by a
        line that gives its size and how many lines would change, as Ansible's own file modules
        leave out a file over its C(max_diff_size) setting (whose default this is). C(0) shows
        every diff whole.
      - A module cannot read the controller's setting, so this is its own.
    type: int
    default: 104448
attributes:
  check_mode:
    support: full
    description: A dry run (C(tovr-cli --dry-run)) that reports whether any file would change.
  diff_mode:
    support: full
    description:
      - The unified diff of every file the run would rewrite (C(tovr-cli --dry-run --diff)), each
        one over I(max_diff_size) bytes replaced by a line that says how many lines would change.
notes:
  - Undo in check mode reports whether the run would be put back, without the files' names.
'''

EXAMPLES = r'''
- name: Product pages for network use
  tovr:
    path: /srv/www/kelv
    direction: network
  register: pages

- name: Only the scripts of the top folder, their line endings kept
  tovr:
    path: /srv/www/kelv
    from: "file:///C:/Program%20Files/kelv/"
    to: "/kelv/"
    patterns: ["*.js", "*.vbs"]
    subfolders: false
    keep_line_endings: true

- name: Put the pages back as they were
  tovr:
    path: /srv/www/kelv
    state: undone
    run_id: "{{ pages.run_id }}"
  when: pages.run_id is not none

- name: Links into the product folder made relative to each page, whatever its depth
  tovr:
    path: /srv/www/site
    to_relative: /srv/www/kelv

- name: And back to the install-folder address, every spelling of the old one included
  tovr:
    path: /srv/www/site
    from_relative: /srv/www/kelv
    to: "file:///C:/Program%20Files/kelv/"
    any_spelling: true

- name: The addresses of two install folders, and a note, in one run (one run_id to undo)
  tovr:
    path: /srv/www/kelv
    pairs:
      - from: "file:///C:/Program%20Files/kelv/"
        to: "../../kelv/"
      - from: "file:///D:/Data/kelv/"
        to: "../../data/"
      - from: "<!-- local copy -->"
        to: ""
  register: moved

- name: Every file of a checked-out site, its .git folder included
  tovr:
    path: /srv/www/kelv
    patterns: ["*.*"]
    include_vcs: true
'''

RETURN = r'''
changed:
  description: Whether any file was rewritten (or, in check mode or with I(state=undone), would be or was put back).
  returned: always
  type: bool
files:
  description: The files rewritten (or, in check mode, those that would be; with I(state=undone), those put back), as paths below I(path).
  returned: always
  type: list
  elements: str
  sample: ["index.html", "sub/menu.js"]
failures:
  description: "The files and folders that could not be handled, as C(PATH : REASON); also reported as warnings."
  returned: always
  type: list
  elements: str
  sample: ["logo.html : not a text file"]
other_spellings:
  description: "The files that hold another spelling of the from text, left as they are (a newer tovr-cli says so without C(any_spelling)), as C(PATH : REASON); also reported as warnings, but never a failure."
  returned: always
  type: list
  elements: str
  sample: ["old.html : holds another spelling of the text (2 times), left as it is"]
run_id:
  description: The id of the run made, for a later I(state=undone). None when no run was made (check mode, nothing to change) or its journal could not be written.
  returned: always
  type: str
  sample: 20250613T091502.318204Z-k3fq
pairs:
  description:
    - With I(pairs), each item in the order given, with the number of files it was replaced in and
      how many times (in check mode, or where nothing was to change, those of the dry run).
  returned: when I(pairs) is given and I(state=present)
  type: list
  elements: dict
  sample: [{"from": "file:///C:/Program%20Files/kelv/", "to": "../../kelv/", "files": 3, "replacements": 7}]
rc:
  description: The exit status of the last tovr-cli run.
  returned: when tovr-cli ran
  type: int
cmd:
  description: The last tovr-cli command run.
  returned: when tovr-cli ran
  type: list
  elements: str
diff:
  description:
    - With diff mode, the unified diff of every file the run would rewrite, in C(prepared).
    - "A file whose diff is over I(max_diff_size) bytes gets one line instead, such as
      C(diff of a.html is 2,345,678 bytes, over max_diff_size 104448: 1234 lines changed)."
  returned: in diff mode, when a file would change
  type: dict
'''

import json
import os
import re
import shutil
import subprocess
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.common.text.converters import to_text
from ansible.module_utils.six import string_types

MINIMUM_VERSION = (1, 0, 0)


def find_program(module):
    given = module.params['tovr_cli']
    if given:
        if not (os.path.isfile(given) and os.access(given, os.X_OK)):
            module.fail_json(msg='tovr_cli %s is not a program on this host' % given)
        return given
    found = module.get_bin_path('tovr-cli', opt_dirs=['/usr/bin'])
    if not found:
        module.fail_json(msg='tovr-cli was not found on this host (PATH, /usr/bin/tovr-cli): '
                             'install the tovr package, or give the program as tovr_cli')
    return found


def help_options(text):
    """The long options the usage lists. Only the option column counts: a description may
    mention an option the program does not have."""
    options = set()
    for line in text.splitlines():
        if re.match(r'\s+-', line):
            column = re.split(r'\s{2,}', line.strip(), 1)[0]
            options.update(re.findall(r'--[A-Za-z0-9][A-Za-z0-9-]*', column))
    return options


def check_program(module, program):
    """The program's version, after failing where it is too old; and the options it has."""
    rc, out, err = module.run_command([program, '--version'])
    match = re.match(r'tovr-cli (\d+)\.(\d+)\.(\d+)', out.strip())
    if rc != 0 or not match:
        module.fail_json(msg='%s --version does not say it is tovr-cli: %s' % (program, (out + err).strip()))
    version = tuple(int(part) for part in match.groups())
    if version < MINIMUM_VERSION:
        module.fail_json(msg='%s is tovr-cli %s; this module needs %s or later'
                             % (program, '.'.join(match.groups()), '.'.join(map(str, MINIMUM_VERSION))))
    rc, out, err = module.run_command([program, '--help'])
    return '.'.join(match.groups()), help_options(out)


def read_records(text):
    """The JSON result lines, and any line that is not one."""
    records, stray = [], []
    for line in text.splitlines():
        if not line.strip():
            continue
        try:
            record = json.loads(line)
        except ValueError:
            record = None
        if isinstance(record, dict):
            records.append(record)
        else:
            stray.append(line)
    return records, stray


def below(record):
    parts = [str(record.get(key) or '').strip('/') for key in ('folder', 'name')]
    return '/'.join(part for part in parts if part)


def results(records):
    """The files and the "!" lines. Kinds this module does not know (a later program's) are
    passed over."""
    files = [below(r) for r in records if r.get('kind') == 'file']
    failures = ['%s : %s' % (below(r) or '.', r.get('reason', '')) for r in records
                if r.get('kind') == 'failure']
    return files, failures


def notices(records):
    """The "?" lines: files holding another spelling of the text, left as they are."""
    return ['%s : %s' % (below(r) or '.', r.get('reason', '')) for r in records
            if r.get('kind') == 'notice']


def same_folder(a, b):
    if not a or not b:
        return False
    return (os.path.normpath(a) == os.path.normpath(b)
            or os.path.realpath(a) == os.path.realpath(b))


def pick_run_id(records, runs_before, runs_after, target):
    """The journal id of the run just made. A program that prints a summary record names it; an
    older one only adds it to the journal, listed newest first, where another run (on another
    folder, by another task) may have started meanwhile."""
    for record in reversed(records):
        if record.get('kind') == 'summary' and record.get('run_id'):
            return record['run_id']
    known = set(run.get('id') for run in runs_before)
    for run in runs_after:
        if run.get('id') not in known and same_folder(run.get('target'), target):
            return run.get('id')
    return None


def pairs_problem(pairs):
    """Why the pairs cannot be run, naming the item (from 1); None when they can. Each is a line
    FROM<TAB>TO of the file tovr-cli reads, so a text that would change the file's lines, or a
    FROM it would read as a comment, is refused here, where the play's names are known."""
    if not pairs:
        return 'pairs must hold at least one item'
    seen = {}
    for number, pair in enumerate(pairs, 1):
        if not isinstance(pair, dict):
            return 'pairs item %d is not a dictionary of from and to: %r' % (number, pair)
        unknown = sorted(str(key) for key in pair if key not in ('from', 'to'))
        if unknown:
            return 'pairs item %d: unknown key %s (an item has from and to)' % (number, ', '.join(unknown))
        for key in ('from', 'to'):
            text = pair.get(key)
            if text is None:
                return 'pairs item %d has no %s%s' % (
                    number, key, ' (give to: "" to remove the text)' if key == 'to' else '')
            # Not made a string here: YAML reads to: 1.10 as the number 1.1.
            if not isinstance(text, string_types):
                return 'pairs item %d: its %s is not a string but %r (quote it)' % (number, key, text)
            for char, name in (('\t', 'a tab'), ('\r', 'a CR'), ('\n', 'an LF')):
                if char in text:
                    return 'pairs item %d: its %s holds %s' % (number, key, name)
            try:
                text.encode('utf-8')
            except UnicodeError:
                return 'pairs item %d: its %s is not valid text (UTF-8)' % (number, key)
        if pair['from'] == '':
            return 'pairs item %d: its from is empty' % number
        if pair['from'].startswith('#'):
            return 'pairs item %d: its from begins with "#", which tovr-cli reads as a comment line' % number
        if pair['from'] in seen:
            return 'pairs item %d: the same from as item %d' % (number, seen[pair['from']])
        seen[pair['from']] = number
    return None


def write_pairs(pairs):
    """The pairs file, in a new private folder; the caller removes the folder. Line N holds item N:
    the byte order mark that begins the file is what tovr-cli skips, so a first FROM that itself
    begins with one keeps it."""
    folder = tempfile.mkdtemp(prefix='tovr-pairs-')
    name = os.path.join(folder, 'pairs')
    text = u'\ufeff' + u''.join(u'%s\t%s\n' % (pair['from'], pair['to']) for pair in pairs)
    try:
        fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        try:
            os.write(fd, text.encode('utf-8'))
        finally:
            os.close(fd)
    except BaseException:
        shutil.rmtree(folder, ignore_errors=True)
        raise
    return folder, name


def pair_totals(pairs, records):
    """Each item with the files and replacements the summary record gives its line."""
    counts = {}
    for record in records:
        if record.get('kind') == 'summary':
            counts = dict((entry.get('line'), entry) for entry in record.get('pairs') or [])
    return [{'from': pair['from'], 'to': pair['to'],
             'files': counts.get(number, {}).get('files', 0),
             'replacements': counts.get(number, {}).get('replacements', 0)}
            for number, pair in enumerate(pairs, 1)]


HUNK = re.compile(br'@@ -\d+(?:,(\d+))? \+\d+(?:,(\d+))? @@')


class Patch(object):
    """A unified diff read line by line, each file's diff kept whole up to limit bytes (none
    when 0). Past it, that diff is let go and only counted: a page of generated links can have a
    diff of many megabytes, which no one reads in a task's output and which Ansible would carry
    through and print whole."""

    def __init__(self, limit):
        self.limit = limit
        self.pieces = []
        self.lines, self.name, self.over = None, b'', False
        # The lines left in the current hunk, old and new; the hunk header says how many, so that a
        # removed line that reads like a file header ("--- a/...") is not taken for one.
        self.old = self.new = 0

    def start(self, header):
        self.close()
        self.name = header[4:].rstrip(b'\n')
        self.lines, self.size, self.removed, self.added, self.over = [], 0, 0, 0, False

    def add(self, line):
        if self.old > 0 or self.new > 0:
            mark = line[:1]
            if mark == b' ':
                self.old -= 1
                self.new -= 1
            elif mark == b'-':
                self.old -= 1
                self.removed += 1
            elif mark == b'+':
                self.new -= 1
                self.added += 1
        elif line.startswith(b'--- ') or self.lines is None:
            self.start(line)
        elif line.startswith(b'+++ '):
            self.name = line[4:].rstrip(b'\n')
        else:
            match = HUNK.match(line)
            if match:
                self.old, self.new = (int(count) if count is not None else 1 for count in match.groups())
        self.keep(line)

    def keep(self, line):
        self.size += len(line)
        if self.over:
            return
        self.lines.append(line)
        if self.limit and self.size > self.limit:
            self.over = True
            self.lines = []

    def close(self):
        if not self.lines and not self.over:
            return
        if self.over:
            # "b/PATH", and a tab before a note such as the UTF-16 one.
            name = to_text(self.name.split(b'\t')[0], errors='surrogate_then_replace')
            if name.startswith('b/') or name.startswith('a/'):
                name = name[2:]
            self.pieces.append(('diff of %s is %s bytes, over max_diff_size %d: %d lines changed\n'
                               % (name, format(self.size, ',d'), self.limit,
                                  max(self.removed, self.added))).encode('utf-8'))
        else:
            self.pieces.extend(self.lines)
        self.lines, self.over = None, False

    def text(self):
        self.close()
        return to_text(b''.join(self.pieces), errors='surrogate_then_replace')


class Tovr(object):
    def __init__(self, module):
        self.module = module
        self.program = find_program(module)
        self.version, self.options = check_program(module, self.program)
        self.result = dict(changed=False, files=[], failures=[], other_spellings=[], run_id=None)
        self.stray = []
        # With pairs: the items, and the file that holds them while the task runs.
        self.pairs = module.params['pairs']
        self.pairs_file = None

    def require(self, option, parameter):
        if option not in self.options:
            self.module.fail_json(
                msg='the installed tovr-cli (%s, version %s) is too old for %s: it has no %s option; '
                    'install a newer tovr' % (self.program, self.version, parameter, option))

    def start(self, args, stdout, stderr):
        env = dict(os.environ)
        env.update(self.module.run_command_environ_update or {})
        try:
            return subprocess.Popen([self.program] + args, stdout=stdout, stderr=stderr, env=env,
                                    close_fds=True, bufsize=1 << 20)
        except (OSError, ValueError) as e:
            self.module.fail_json(msg='%s cannot be started: %s' % (self.program, e), **self.result)

    def call(self, args):
        """Runs the program to its end; its output read in one go (run_command adds each piece it
        reads to all it read before, which takes time in the square of the output's size)."""
        proc = self.start(args, subprocess.PIPE, subprocess.PIPE)
        out, err = proc.communicate()
        return (proc.returncode, to_text(out, errors='surrogate_then_replace'),
                to_text(err, errors='surrogate_then_replace'))

    def checked(self, args, rc, out, err):
        """Usage errors and a folder that cannot be listed fail the task, "!" lines (exit status 1)
        are the caller's to report."""
        self.result.update(rc=rc, cmd=[self.program] + args)
        if rc not in (0, 1):
            message = err.strip()
            if rc == 2 and message:
                # The usage that follows a usage error says nothing of this task.
                message = message.splitlines()[0]
                if self.pairs_file:
                    # Line N of the module's own file is item N.
                    message = re.sub(r'--pairs \S+: line (\d+):', r'pairs item \1:', message)
                    message = message.replace('--pairs %s:' % self.pairs_file, 'pairs:')
            self.module.fail_json(msg=message or '%s exited with status %d' % (self.program, rc),
                                  stdout=out, stderr=err, **self.result)
        return rc, out, err

    def run(self, args):
        return self.checked(args, *self.call(args))

    def patch(self, args):
        """The diff of a dry run, each file's diff cut to max_diff_size. It is read as it comes,
        the result lines going to a file meanwhile: a pipe left unread would stop the program."""
        reader = Patch(self.module.params['max_diff_size'])
        with tempfile.TemporaryFile() as errors:
            proc = self.start(args, subprocess.PIPE, errors)
            for line in proc.stdout:
                reader.add(line)
            proc.stdout.close()
            proc.wait()
            errors.seek(0)
            err = to_text(errors.read(), errors='surrogate_then_replace')
        self.checked(args, proc.returncode, '', err)
        return reader.text()

    def runs(self, strict):
        rc, out, err = self.call(['--runs', '--json'])
        if rc != 0:
            if strict:
                self.module.fail_json(msg='tovr-cli --runs: %s' % err.strip(), **self.result)
            self.module.warn('the run journal cannot be listed, so the run id is not known: %s' % err.strip())
            return []
        return read_records(out)[0]

    def report(self, records, stray):
        self.result['files'], self.result['failures'] = results(records)
        self.result['other_spellings'] = notices(records)
        if self.pairs_file:
            self.result['pairs'] = pair_totals(self.pairs, records)
        self.stray = stray

    def finish(self, note=''):
        # Only the last run's lines: a dry run before a real one would show each twice.
        failures = self.result['failures']
        for line in failures + self.result['other_spellings'] + self.stray:
            self.module.warn(line)
        if failures and self.module.params['fail_on_warnings']:
            self.module.fail_json(msg='tovr-cli could not handle: %s%s' % ('; '.join(failures), note),
                                  **self.result)
        # Ansible takes a task whose rc is not 0 as failed; here 1 only means "!" lines, warnings.
        self.module.exit_json(failed=False, **self.result)

    def run_arguments(self):
        p = self.module.params
        args = []
        if p['direction']:
            args.append('--' + p['direction'])
        # The "=" form, so that a text or glob starting with "-" is not read as an option.
        if p['from'] is not None:
            args.append('--from=' + p['from'])
        if self.pairs_file:
            self.require('--pairs', 'pairs')
            args.append('--pairs=' + self.pairs_file)
        if p['to'] is not None:
            args.append('--to=' + p['to'])
        for name in ('to_relative', 'from_relative'):
            if p[name] is not None:
                option = '--' + name.replace('_', '-')
                self.require(option, name)
                # tovr-cli would take a relative folder against the module's own temporary
                # working folder on the host, which the play cannot know.
                if not os.path.isabs(p[name]):
                    self.module.fail_json(msg='%s must be an absolute path on the managed host, not %r'
                                              % (name, p[name]), **self.result)
                args.append(option + '=' + p[name])
        if p['any_spelling']:
            self.require('--any-spelling', 'any_spelling: true')
            args.append('--any-spelling')
        if p['include_vcs']:
            self.require('--include-vcs', 'include_vcs: true')
            args.append('--include-vcs')
        if p['patterns']:
            args.append('--files=' + ' | '.join(p['patterns']))
        if not p['subfolders']:
            self.require('--no-subfolders', 'subfolders: false')
            args.append('--no-subfolders')
        if p['keep_line_endings']:
            self.require('--keep-line-endings', 'keep_line_endings: true')
            args.append('--keep-line-endings')
        elif p['keep_line_endings'] is False and '--crlf' in self.options:
            args.append('--crlf')
        if p['exclude']:
            self.require('--exclude', 'exclude')
            args += ['--exclude=' + glob for glob in p['exclude']]
        return args

    def present(self, target):
        self.require('--json', 'this module')
        self.require('--dry-run', 'this module')
        args = self.run_arguments()
        records, stray = read_records(self.run(args + ['--dry-run', '--json', '--', target])[1])
        self.report(records, stray)
        self.result['changed'] = bool(self.result['files'])
        if self.result['changed'] and self.module._diff:
            if '--diff' in self.options:
                # The patch goes to standard output; the result lines, already read, to standard error.
                self.result['diff'] = dict(prepared=self.patch(args + ['--dry-run', '--diff', '--', target]))
            else:
                self.module.warn('the installed tovr-cli has no --diff option, so no diff is shown')
        if self.module.check_mode or not self.result['changed']:
            self.finish()
        if self.result['failures'] and self.module.params['fail_on_warnings']:
            self.result.update(changed=False, files=[])
            for total in self.result.get('pairs', []):
                total.update(files=0, replacements=0)
            self.finish(note='; nothing was written')

        self.require('--runs', 'this module')
        before = self.runs(strict=False)
        records, stray = read_records(self.run(args + ['--json', '--', target])[1])
        after = self.runs(strict=False)
        self.report(records, stray)
        self.result['changed'] = bool(self.result['files'])
        self.result['run_id'] = pick_run_id(records, before, after, target)
        self.finish()

    def undone(self, target):
        self.require('--undo', 'state: undone')
        self.require('--runs', 'state: undone')
        run_id = self.module.params['run_id']
        self.result['run_id'] = run_id
        run = next((r for r in self.runs(strict=True) if r.get('id') == run_id), None)
        if run is None:
            self.module.fail_json(msg='no run %s in the run journal of this user on this host '
                                      '(it keeps the newest 20 runs)' % run_id, **self.result)
        # A run id from another host's or folder's task would put back files the play did not mean.
        if not same_folder(run.get('target'), target):
            self.module.fail_json(msg='run %s was made on %s, not on %s' % (run_id, run.get('target'), target),
                                  **self.result)
        if run.get('undone'):
            self.module.exit_json(msg='run %s was undone already' % run_id, **self.result)
        if self.module.check_mode:
            self.result['changed'] = bool(run.get('files'))
            self.module.exit_json(**self.result)
        rc, out, err = self.run(['--undo', run_id, '--json'])
        records, stray = read_records(out)
        if rc != 0 and not records:
            self.module.fail_json(msg=err.strip() or 'tovr-cli --undo exited with status %d' % rc, **self.result)
        self.report(records, stray)
        self.result['changed'] = bool(self.result['files'])
        self.finish()


def main():
    module = AnsibleModule(
        argument_spec=dict(
            path=dict(type='path', required=True),
            direction=dict(type='str', choices=['network', 'local']),
            to=dict(type='str'),
            to_relative=dict(type='path'),
            from_relative=dict(type='path'),
            any_spelling=dict(type='bool', default=False),
            include_vcs=dict(type='bool', default=False),
            patterns=dict(type='list', elements='str'),
            subfolders=dict(type='bool', default=True),
            keep_line_endings=dict(type='bool'),
            exclude=dict(type='list', elements='str', default=[]),
            fail_on_warnings=dict(type='bool', default=False),
            state=dict(type='str', choices=['present', 'undone'], default='present'),
            max_diff_size=dict(type='int', default=104448),
            run_id=dict(type='str'),
            tovr_cli=dict(type='path'),
            # Dictionaries of from and to (see DOCUMENTATION), each checked by pairs_problem,
            # which names the item that is wrong; Ansible's own checks of suboptions do not.
            pairs=dict(type='list', elements='raw'),
            **{'from': dict(type='str')}
        ),
        required_if=[('state', 'undone', ['run_id'])],
        # tovr-cli refuses each pair too, but in its own option names and only once started.
        mutually_exclusive=[('from', 'from_relative'), ('to', 'to_relative')]
        + [('pairs', other) for other in ('direction', 'from', 'to', 'to_relative', 'from_relative')],
        supports_check_mode=True,
    )
    p = module.params
    if p['max_diff_size'] < 0:
        module.fail_json(msg='max_diff_size must be 0 (no bound) or more, not %d' % p['max_diff_size'])
    if p['pairs'] is not None:
        # any_spelling has a default, which mutually_exclusive would not see; only true clashes.
        if p['any_spelling']:
            module.fail_json(msg='parameters are mutually exclusive: pairs|any_spelling '
                                 '(each pair is replaced as its exact text)')
        problem = pairs_problem(p['pairs'])
        if problem:
            module.fail_json(msg=problem)
    target = os.path.abspath(p['path'])
    tovr = Tovr(module)
    if p['state'] == 'undone':
        tovr.undone(target)
        return
    folder = None
    try:
        if p['pairs'] is not None:
            folder, tovr.pairs_file = write_pairs(p['pairs'])
        tovr.present(target)
    finally:
        # exit_json and fail_json end the module by SystemExit, which passes through here.
        if folder:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    main()
