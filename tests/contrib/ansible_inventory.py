#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""contrib/ansible/inventory/talvex_scan.py run by ansible-inventory against a simulated fleet.

Three gateways on 127.0.1.1 to 127.0.1.3 (configuration mode, v1.1.1[sim]) and one on 127.0.1.9
with older firmware in operation mode, on the same ports; `ansible-inventory --list` must show
each in the groups of its firmware and mode, with its MAC address as a host variable, and
`--host` one gateway's variables.

Usage: ansible_inventory.py <talvex-gateway-sim> <talvex-ctl> <contrib/ansible directory>
Exit 0 on success, 1 on a failure, 77 (skipped) when ansible-inventory is not installed.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def start(sim, *arguments):
    process = subprocess.Popen([sim, "--quiet"] + list(arguments), stdout=subprocess.PIPE,
                               text=True)
    match = re.search(r"configuration port (\d+), data port (\d+)", process.stdout.readline())
    if not match:
        process.kill()
        process.wait()
        fail("the simulator did not say its ports")
    return process, match.group(1), match.group(2)


def main():
    sim, ctl, directory = sys.argv[1:4]
    if shutil.which("ansible-inventory") is None:
        print("SKIP: ansible-inventory is not installed")
        sys.exit(77)
    script = os.path.join(directory, "inventory", "talvex_scan.py")
    processes = []
    try:
        fleet, config_port, data_port = start(sim, "--listen", "127.0.1.1", "--fleet", "3",
                                              "--config-port", "0", "--data-port", "0")
        processes.append(fleet)
        old, _, _ = start(sim, "--listen", "127.0.1.9", "--config-port", config_port,
                          "--data-port", data_port, "--mode", "1", "--firmware", "v1.0.5[old]")
        processes.append(old)
        with tempfile.TemporaryDirectory() as work:
            config = os.path.join(work, "ansible.cfg")
            open(config, "w").close()
            env = dict(os.environ, HOME=work, ANSIBLE_CONFIG=config,
                       ANSIBLE_LOCAL_TEMP=os.path.join(work, "tmp"), ANSIBLE_NOCOLOR="1",
                       ANSIBLE_INVENTORY_ENABLED="script",
                       TALVEX_CTL=ctl, TALVEX_CONFIG_PORT=config_port,
                       TALVEX_SCAN_TARGETS="127.0.1.0/28 127.0.1.200-210")
            listed = subprocess.run(["ansible-inventory", "-i", script, "--list"], env=env,
                                    capture_output=True, text=True, timeout=120)
            if listed.returncode != 0:
                fail("ansible-inventory --list: %s" % listed.stderr)
            inventory = json.loads(listed.stdout)
            fleet_hosts = ["127.0.1.1", "127.0.1.2", "127.0.1.3"]
            expected_groups = {
                "talvex": fleet_hosts + ["127.0.1.9"],
                "firmware_v1_1_1_sim": fleet_hosts,
                "firmware_v1_0_5_old": ["127.0.1.9"],
                "mode_configuration": fleet_hosts,
                "mode_operation": ["127.0.1.9"],
            }
            for group, hosts in expected_groups.items():
                if sorted(inventory.get(group, {}).get("hosts", [])) != hosts:
                    fail("group %s: %r" % (group, inventory.get(group)))
            hostvars = inventory["_meta"]["hostvars"]
            if set(hostvars) != set(fleet_hosts + ["127.0.1.9"]):
                fail("hosts: %r" % sorted(hostvars))
            for i, host in enumerate(fleet_hosts):
                if hostvars[host]["talvex_mac"] != "00-0E-C6-12-34-5%d" % (6 + i):
                    fail("%s: %r" % (host, hostvars[host]))
            want = {"talvex_mac": "00-0E-C6-12-34-56", "talvex_firmware": "v1.0.5[old]",
                    "talvex_mode": "operation", "talvex_can_bit_rate": "1000K",
                    "talvex_config_port": int(config_port)}
            if hostvars["127.0.1.9"] != want:
                fail("127.0.1.9: %r" % hostvars["127.0.1.9"])
            one = subprocess.run(["ansible-inventory", "-i", script, "--host", "127.0.1.2"],
                                 env=env, capture_output=True, text=True, timeout=120)
            if one.returncode != 0 or json.loads(one.stdout).get("talvex_mac") != \
                    "00-0E-C6-12-34-57":
                fail("ansible-inventory --host: %s %s" % (one.stdout, one.stderr))
    finally:
        for process in processes:
            process.terminate()
            process.wait()
    print("PASS: the scan's gateways grouped by firmware and mode")


if __name__ == "__main__":
    main()
