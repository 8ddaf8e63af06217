# Keeps every task result of a playbook run, whole, in the JSON file named by TOVR_ANSIBLE_RECORD:
# {host: {task name: {"status": ..., "result": {...}}}}. The screen output leaves out parts of a
# result (its diff among them) and stops at a failed host, so the test reads this instead.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'aggregate'
    CALLBACK_NAME = 'record'
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.record = {}

    def keep(self, result, status):
        self.record.setdefault(result._host.get_name(), {})[result._task.get_name()] = dict(
            status=status, result=result._result)

    def v2_runner_on_ok(self, result):
        self.keep(result, 'changed' if result._result.get('changed') else 'ok')

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self.keep(result, 'failed')

    def v2_runner_on_unreachable(self, result):
        self.keep(result, 'unreachable')

    def v2_playbook_on_stats(self, stats):
        with open(os.environ['TOVR_ANSIBLE_RECORD'], 'w') as out:
            json.dump(self.record, out, default=str)
