#!/usr/bin/python
# SPDX-License-Identifier: MIT
# Ansible module: applies a talvex-ctl profile to one Talvex gateway and reports what changed.

DOCUMENTATION = r"""
---
module: talvex_gateway
short_description: Apply a settings profile to a Talvex CAN to Ethernet gateway
description:
  - Runs C(talvex-ctl apply --json PROFILE HOST) on the machine that runs the task, which reads
    the gateway's settings, sends only the sections of the profile that differ, reads them back
    and verifies them.
  - "The gateway is reached over its configuration port, not over SSH, so run the task with
    C(connection: local) (or C(delegate_to: localhost)) and C(gather_facts: false)."
  - Changed when at least one section was sent; in check mode, when at least one section
    differs (nothing is sent then).
  - Fails when the gateway is unreachable, does not answer, refuses a setting, does not offer a
    section of the profile or does not hold a value after it was set, and when the profile is
    invalid (then nothing is sent).
author: Talvex Utility developers
options:
  profile:
    description:
      - The profile, a JSON file as C(talvex-ctl backup) writes it. Only the sections and keys it
        names are compared and applied.
    type: path
    required: true
  host:
    description:
      - The gateway's address.
    type: str
    required: true
  timeout:
    description:
      - Connection and reply wait in milliseconds.
    type: int
    default: 5000
  ctl:
    description:
      - The talvex-ctl program, by name (looked up in C(PATH)) or by path.
    type: str
    default: talvex-ctl
  config_port:
    description:
      - The gateway's configuration port (talvex-ctl's default, 10000, when not given).
    type: int
  data_port:
    description:
      - The gateway's CAN data port (talvex-ctl's default, 10003, when not given).
    type: int
  allow_address:
    description:
      - Also apply the profile's C(network) section (gateway address and subnet mask), which can
        make the gateway unreachable. The gateway's own address is never changed.
    type: bool
    default: false
notes:
  - Supports check mode (C(--check)), which compares and sends nothing.
  - "Supports diff mode (C(--diff)): one line per differing key, C(section.key: value); the web
    password shows as '(secret)' and '(new secret)'. Outside check mode the differences are
    read by a compare before the apply."
"""

EXAMPLES = r"""
- name: Apply the line profile to every gateway of the group
  hosts: gateways
  connection: local
  gather_facts: false
  tasks:
    - name: Apply line1.json
      talvex_gateway:
        profile: line1.json
        host: "{{ ansible_host | default(inventory_hostname) }}"

- name: Compare only, against a simulator fleet on non-standard ports
  talvex_gateway:
    profile: line1.json
    host: 127.0.1.7
    config_port: 20000
    data_port: 20003
    timeout: 2000
  delegate_to: localhost
  check_mode: true
"""

RETURN = r"""
host:
  description: The gateway's address.
  returned: always
  type: str
  sample: 127.0.1.7
changed_sections:
  description: The sections sent (in check mode, the sections that differ).
  returned: when the gateway was read
  type: list
  elements: str
  sample: [can, com2]
unchanged_sections:
  description: The profile's sections the gateway already held.
  returned: when the gateway was read
  type: list
  elements: str
  sample: [com1]
failed_sections:
  description: The sections not applied, each with the reason.
  returned: when the gateway was read
  type: list
  elements: dict
  sample: [{section: web, reason: not offered by this firmware}]
differences:
  description: Each differing key with the gateway's value and the profile's (the web password
    masked).
  returned: in check mode or diff mode
  type: list
  elements: dict
  sample: [{section: com2, key: baud_rate, actual: "115200", wanted: "9600"}]
"""

import json
import os

from ansible.module_utils.basic import AnsibleModule

# talvex-ctl's exit status for a usage or profile error (nothing sent); with 0 and 1 it prints
# the report.
EXIT_USAGE = 2
SECRET_KEYS = {("web", "password")}


def ctl_command(module, program, check):
    params = module.params
    command = [program, "apply", "--json", "--timeout", str(params["timeout"])]
    if params["config_port"] is not None:
        command += ["--config-port", str(params["config_port"])]
    if params["data_port"] is not None:
        command += ["--data-port", str(params["data_port"])]
    if params["allow_address"]:
        command.append("--allow-address")
    if check:
        command.append("--check")
    # "--" keeps a host or profile name that starts with a dash an argument.
    return command + ["--", params["profile"], params["host"]]


def run_ctl(module, program, check):
    """The gateway's report from talvex-ctl, or fails the task with talvex-ctl's own message."""
    command = ctl_command(module, program, check)
    rc, out, err = module.run_command(command)
    # talvex-ctl's hint to its --help means nothing in a task's result.
    message = " ".join(line for line in (err or out).splitlines()
                       if line.strip() and not line.startswith("Try '"))
    if rc == EXIT_USAGE:
        module.fail_json(msg="talvex-ctl refused the profile or the options: %s" % message,
                         rc=rc, cmd=command, host=module.params["host"])
    try:
        reports = json.loads(out)
        report = reports[0]
        report["host"]
    except (ValueError, IndexError, KeyError, TypeError):
        module.fail_json(msg="talvex-ctl ended with status %d without a report: %s" % (rc, message),
                         rc=rc, cmd=command, host=module.params["host"])
    return report


def masked(difference):
    d = dict(difference)
    if (d.get("section"), d.get("key")) in SECRET_KEYS:
        # Still two different texts, so that the diff shows the key as changed.
        d["actual"], d["wanted"] = "(secret)", "(new secret)"
    return d


def diff_text(differences, side):
    return "".join("%s.%s: %s\n" % (d["section"], d["key"], d[side]) for d in differences)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            profile=dict(type="path", required=True),
            host=dict(type="str", required=True),
            timeout=dict(type="int", default=5000),
            ctl=dict(type="str", default="talvex-ctl"),
            config_port=dict(type="int"),
            data_port=dict(type="int"),
            allow_address=dict(type="bool", default=False),
        ),
        supports_check_mode=True,
    )
    params = module.params
    program = params["ctl"]
    if os.sep not in program:
        program = module.get_bin_path(program, required=True)

    differences = None
    if module.check_mode or module._diff:
        checked = run_ctl(module, program, check=True)
        differences = [masked(d) for d in checked.get("differences", [])]
    report = checked if module.check_mode else run_ctl(module, program, check=False)

    result = dict(
        host=params["host"],
        changed=bool(report.get("changed")),
        changed_sections=report.get("changed", []),
        unchanged_sections=report.get("unchanged", []),
        failed_sections=report.get("failed", []),
    )
    if differences is not None:
        result["differences"] = differences
        if module._diff:
            result["diff"] = dict(before=diff_text(differences, "actual"),
                                  after=diff_text(differences, "wanted"),
                                  before_header="%s (gateway)" % params["host"],
                                  after_header=params["profile"])

    if report.get("error"):
        module.fail_json(msg="%s: %s" % (params["host"], report["error"]), **result)
    if report.get("failed") or not report.get("ok", False):
        reasons = "; ".join("%s: %s" % (f.get("section"), f.get("reason"))
                            for f in report.get("failed", []))
        module.fail_json(msg="%s: %s" % (params["host"], reasons or "failed"), **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
