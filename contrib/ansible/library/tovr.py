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
    type: str
    choices: [network, local]
  from:
    description:
      - The text to look for; replaces the preset's. May be empty.
    type: str
  to:
    description:
      - The text put in its place; replaces the preset's. May be empty.
      - Not with I(to_relative).
    type: str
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
attributes:
  check_mode:
    support: full
    description: A dry run (C(tovr-cli --dry-run)) that reports whether any file would change.
  diff_mode:
    support: full
    description: The unified diff of every file the run would rewrite (C(tovr-cli --dry-run --diff)).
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
  description: With diff mode, the unified diff of every file the run would rewrite, in C(prepared).
  returned: in diff mode, when a file would change
  type: dict
'''

import json
import os
import re

from ansible.module_utils.basic import AnsibleModule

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


class Tovr(object):
    def __init__(self, module):
        self.module = module
        self.program = find_program(module)
        self.version, self.options = check_program(module, self.program)
        self.result = dict(changed=False, files=[], failures=[], other_spellings=[], run_id=None)
        self.stray = []

    def require(self, option, parameter):
        if option not in self.options:
            self.module.fail_json(
                msg='the installed tovr-cli (%s, version %s) is too old for %s: it has no %s option; '
                    'install a newer tovr' % (self.program, self.version, parameter, option))

    def run(self, args):
        """Runs the program; usage errors and a folder that cannot be listed fail the task, "!"
        lines (exit status 1) are the caller's to report."""
        cmd = [self.program] + args
        rc, out, err = self.module.run_command(cmd, errors='surrogate_then_replace')
        self.result.update(rc=rc, cmd=cmd)
        if rc not in (0, 1):
            self.module.fail_json(msg=err.strip() or '%s exited with status %d' % (self.program, rc),
                                  stdout=out, stderr=err, **self.result)
        return rc, out, err

    def runs(self, strict):
        rc, out, err = self.module.run_command([self.program, '--runs', '--json'],
                                               errors='surrogate_then_replace')
        if rc != 0:
            if strict:
                self.module.fail_json(msg='tovr-cli --runs: %s' % err.strip(), **self.result)
            self.module.warn('the run journal cannot be listed, so the run id is not known: %s' % err.strip())
            return []
        return read_records(out)[0]

    def report(self, records, stray):
        self.result['files'], self.result['failures'] = results(records)
        self.result['other_spellings'] = notices(records)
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
                patch = self.run(args + ['--dry-run', '--diff', '--', target])[1]
                self.result['diff'] = dict(prepared=patch)
            else:
                self.module.warn('the installed tovr-cli has no --diff option, so no diff is shown')
        if self.module.check_mode or not self.result['changed']:
            self.finish()
        if self.result['failures'] and self.module.params['fail_on_warnings']:
            self.result.update(changed=False, files=[])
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
            run_id=dict(type='str'),
            tovr_cli=dict(type='path'),
            **{'from': dict(type='str')}
        ),
        required_if=[('state', 'undone', ['run_id'])],
        # tovr-cli refuses each pair too, but in its own option names and only once started.
        mutually_exclusive=[('from', 'from_relative'), ('to', 'to_relative')],
        supports_check_mode=True,
    )
    target = os.path.abspath(module.params['path'])
    tovr = Tovr(module)
    if module.params['state'] == 'undone':
        tovr.undone(target)
    else:
        tovr.present(target)


if __name__ == '__main__':
    main()
