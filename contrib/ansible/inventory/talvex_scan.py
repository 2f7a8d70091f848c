#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Ansible dynamic inventory: the Talvex gateways that `talvex-ctl scan` finds.

Groups: `talvex` (every gateway found), `firmware_<version>` (e.g. firmware_v1_1_1) and
`mode_configuration` / `mode_operation`. Host variables: talvex_mac, talvex_firmware,
talvex_mode, talvex_can_bit_rate (and talvex_config_port when TALVEX_CONFIG_PORT is set, for the
talvex_gateway module).

Set in the environment:
  TALVEX_SCAN_TARGETS  what to scan, as talvex-ctl scan takes it: addresses, ranges
                       (10.0.0.5-40) and CIDR blocks (10.0.0.0/24), separated by blanks (required)
  TALVEX_CTL           the talvex-ctl program (default: talvex-ctl from PATH)
  TALVEX_CONFIG_PORT   the gateways' configuration port (default 10000)
  TALVEX_SCAN_TIMEOUT  per address, in milliseconds (default 500)
  TALVEX_SCAN_JOBS     addresses at once (default 128)

    TALVEX_SCAN_TARGETS=10.0.0.0/24 ansible-inventory -i talvex_scan.py --graph
"""
import json
import os
import re
import subprocess
import sys


def fail(message):
    sys.stderr.write("talvex_scan.py: %s\n" % message)
    sys.exit(1)


def group_name(prefix, text):
    # Ansible group names: letters, digits and underscores.
    return prefix + re.sub(r"[^A-Za-z0-9]+", "_", text).strip("_").lower()


def scan():
    targets = os.environ.get("TALVEX_SCAN_TARGETS", "").split()
    if not targets:
        fail("set TALVEX_SCAN_TARGETS to the addresses, ranges or CIDR blocks to scan")
    command = [os.environ.get("TALVEX_CTL", "talvex-ctl"), "scan", "--json"] + targets
    for variable, option in (("TALVEX_CONFIG_PORT", "--config-port"),
                             ("TALVEX_SCAN_TIMEOUT", "--timeout"),
                             ("TALVEX_SCAN_JOBS", "--jobs")):
        if os.environ.get(variable):
            command += [option, os.environ[variable]]
    try:
        result = subprocess.run(command, capture_output=True, text=True, check=False)
    except OSError as error:
        fail("cannot run %s: %s" % (command[0], error))
    if result.returncode != 0:
        fail(result.stderr.strip() or "talvex-ctl scan exited with %d" % result.returncode)
    return [found for found in json.loads(result.stdout) if found.get("gateway")]


def inventory(gateways):
    groups = {"talvex": {"hosts": []}}
    hostvars = {}
    for gateway in gateways:
        address = gateway["address"]
        groups["talvex"]["hosts"].append(address)
        for name in (group_name("firmware_", gateway["firmware"]),
                     group_name("mode_", gateway["mode"].replace(" Mode", ""))):
            groups.setdefault(name, {"hosts": []})["hosts"].append(address)
        variables = {"talvex_mac": gateway["mac"], "talvex_firmware": gateway["firmware"],
                     "talvex_mode": gateway["mode"],
                     "talvex_can_bit_rate": gateway["can_bit_rate"]}
        if os.environ.get("TALVEX_CONFIG_PORT"):
            variables["talvex_config_port"] = int(os.environ["TALVEX_CONFIG_PORT"])
        hostvars[address] = variables
    groups["all"] = {"children": sorted(groups)}
    groups["_meta"] = {"hostvars": hostvars}
    return groups


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--list":
        print(json.dumps(inventory(scan()), indent=2, sort_keys=True))
    elif len(sys.argv) == 3 and sys.argv[1] == "--host":
        print(json.dumps(inventory(scan())["_meta"]["hostvars"].get(sys.argv[2], {})))
    else:
        fail("usage: talvex_scan.py --list | --host HOST")


if __name__ == "__main__":
    main()
