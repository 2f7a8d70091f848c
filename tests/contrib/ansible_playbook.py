#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""contrib/ansible's playbook and module run by ansible-playbook against a simulated fleet.

Three simulated gateways on 127.0.1.1 to 127.0.1.3, the playbook run as a user runs it, its
results read from what a user sees: the PLAY RECAP and, with -v, each gateway's result:
- check mode reports every gateway as changed and shows the differences, and sends nothing:
  the apply that follows still changes every gateway;
- the apply reports the sections the profile changes, and the gateways then hold the profile;
- a second apply changes nothing;
- a gateway that does not listen (127.0.1.250) fails with the reason, the others are applied;
  with --diff outside check mode the differences come first, the web password masked;
- a profile error fails every gateway with talvex-ctl's message.

Usage: ansible_playbook.py <talvex-gateway-sim> <talvex-ctl> <contrib/ansible directory>
Exit 0 on success, 1 on a failure, 77 (skipped) when ansible-playbook is not installed.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

SKIP = 77
FLEET = ["127.0.1.1", "127.0.1.2", "127.0.1.3"]
# No simulator listens there: connections are refused.
ABSENT = "127.0.1.250"
# The simulator starts with CAN at 1000K, no error response, COM2 without parity.
CHANGED = ["can", "com2"]
UNCHANGED = ["com1"]
DIFFERENCES = [("can", "baud_rate", "1000K", "500K"), ("can", "error_response", "false", "true"),
               ("com2", "parity", "None", "Even")]


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def start_fleet(sim):
    process = subprocess.Popen([sim, "--listen", FLEET[0], "--fleet", str(len(FLEET)),
                                "--config-port", "0", "--data-port", "0", "--quiet"],
                               stdout=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    match = re.search(r"configuration port (\d+), data port (\d+)", line)
    if not match:
        process.kill()
        process.wait()
        fail("the simulator did not say its ports: %r" % line)
    return process, match.group(1), match.group(2)


class Playbook:
    def __init__(self, directory, work, ctl, config_port, data_port):
        self.playbook = os.path.join(directory, "playbook.yml")
        self.work = work
        self.ctl = ctl
        self.ports = (config_port, data_port)
        # No configuration file, home or temporary directory of the machine's: a clean clone,
        # also as root.
        config = os.path.join(work, "ansible.cfg")
        open(config, "w").close()
        self.env = dict(os.environ, HOME=work, ANSIBLE_CONFIG=config,
                        ANSIBLE_LOCAL_TEMP=os.path.join(work, "tmp"),
                        ANSIBLE_REMOTE_TEMP=os.path.join(work, "tmp"),
                        ANSIBLE_HOST_KEY_CHECKING="False", ANSIBLE_RETRY_FILES_ENABLED="False",
                        ANSIBLE_STDOUT_CALLBACK="default", ANSIBLE_NOCOLOR="1",
                        ANSIBLE_DEPRECATION_WARNINGS="False")

    def run(self, hosts, profile, *options):
        """ansible-playbook's exit status, PLAY RECAP and the apply task's result per host, and
        its whole output."""
        inventory = os.path.join(self.work, "inventory")
        with open(inventory, "w") as f:
            f.write("[gateways]\n%s\n[gateways:vars]\n" % "\n".join(hosts))
            f.write("talvex_ctl=%s\ntalvex_config_port=%s\ntalvex_data_port=%s\n"
                    "talvex_timeout=3000\n" % ((self.ctl,) + self.ports))
        # -v adds each task's result, as one line of JSON, to the usual output.
        command = ["ansible-playbook", "-v", "-i", inventory, self.playbook, "-e",
                   "talvex_profile=" + profile] + list(options)
        done = subprocess.run(command, env=self.env, cwd=self.work, capture_output=True,
                              text=True, timeout=120)
        recap, results, task = {}, {}, None
        for line in done.stdout.splitlines():
            if line.startswith("TASK [") or line.startswith("PLAY RECAP"):
                task = line
                continue
            match = re.match(r"(ok|changed|fatal): \[([^]]+)\](?:: FAILED!)? => (\{.*\})$", line)
            if match and task.startswith("TASK [Apply the profile]"):
                results[match.group(2)] = dict(json.loads(match.group(3)), status=match.group(1))
            match = re.match(r"(\S+)\s+: ok=\d+\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)",
                             line)
            if match and task.startswith("PLAY RECAP"):
                recap[match.group(1)] = {"changed": int(match.group(2)),
                                         "unreachable": int(match.group(3)),
                                         "failed": int(match.group(4))}
        if sorted(recap) != sorted(hosts) or sorted(results) != sorted(hosts):
            fail("%s (exit %d): no recap or result for every host:\n%s\n%s"
                 % (" ".join(command), done.returncode, done.stdout, done.stderr))
        return Run(done.returncode, recap, results, done.stdout)


class Run:
    def __init__(self, code, recap, results, text):
        self.code, self.recap, self.results, self.text = code, recap, results, text

    def expect(self, name, code, hosts, changed, unchanged, failed=()):
        """Every host in hosts ok with these sections, counted changed or not in the PLAY RECAP;
        every host in failed counted failed, with a message containing its text."""
        if self.code != code:
            fail("%s: ansible-playbook exited with %d, expected %d:\n%s"
                 % (name, self.code, code, self.text))
        for host in hosts:
            recap, result = self.recap[host], self.results[host]
            if recap["failed"] or recap["unreachable"] or result["status"] == "fatal":
                fail("%s: %s failed: %r" % (name, host, result.get("msg")))
            if recap["changed"] != (1 if changed else 0) or result["changed"] != bool(changed):
                fail("%s: %s recap %r, result changed=%r; expected changed=%d"
                     % (name, host, recap, result["changed"], 1 if changed else 0))
            if result["changed_sections"] != changed or result["unchanged_sections"] != unchanged:
                fail("%s: %s changed %r unchanged %r; expected %r and %r"
                     % (name, host, result["changed_sections"], result["unchanged_sections"],
                        changed, unchanged))
        for host, text in failed:
            recap, result = self.recap[host], self.results[host]
            if recap["failed"] != 1 or result["status"] != "fatal" or text not in result["msg"]:
                fail("%s: %s should have failed with %r: recap %r, result %r"
                     % (name, host, text, recap, result))


def main():
    if len(sys.argv) != 4:
        fail("usage: ansible_playbook.py <talvex-gateway-sim> <talvex-ctl> <contrib/ansible>")
    if shutil.which("ansible-playbook") is None:
        print("SKIP: ansible-playbook is not installed (apt-get install ansible-core)")
        sys.exit(SKIP)
    sim, ctl, directory = sys.argv[1:]
    example = os.path.join(directory, "profile.example.json")
    signal.alarm(400)
    fleet, config_port, data_port = start_fleet(sim)
    try:
        with tempfile.TemporaryDirectory() as work:
            playbook = Playbook(directory, work, ctl, config_port, data_port)

            run = playbook.run(FLEET, example, "--check", "--diff")
            run.expect("check", 0, FLEET, CHANGED, UNCHANGED)
            want = [{"section": s, "key": k, "actual": a, "wanted": w}
                    for s, k, a, w in DIFFERENCES]
            for host in FLEET:
                if run.results[host].get("differences") != want:
                    fail("check: %s differences %r, expected %r"
                         % (host, run.results[host].get("differences"), want))
                lines = ["--- before: %s (gateway)" % host] + \
                    ["-%s.%s: %s" % (s, k, a) for s, k, a, _ in DIFFERENCES] + \
                    ["+%s.%s: %s" % (s, k, w) for s, k, _, w in DIFFERENCES]
                if not all(line in run.text.splitlines() for line in lines):
                    fail("check --diff: %r missing in:\n%s" % (lines, run.text))

            playbook.run(FLEET, example).expect("apply after check", 0, FLEET, CHANGED, UNCHANGED)
            for host in FLEET:
                diff = subprocess.run([ctl, "diff", example, host, "--config-port", config_port,
                                       "--data-port", data_port], capture_output=True,
                                      text=True)
                if diff.returncode != 0 or diff.stdout:
                    fail("%s does not hold the profile after the apply: %s%s"
                         % (host, diff.stdout, diff.stderr))

            playbook.run(FLEET, example).expect("second apply", 0, FLEET, [],
                                                ["can", "com1", "com2"])

            # With --diff outside check mode: the differences, the secret masked, then the apply.
            other = os.path.join(work, "other.json")
            with open(other, "w") as f:
                json.dump({"com1": {"baud_rate": 19200}, "com2": {"parity": "Even"},
                           "web": {"password": "s3cret-pw"}}, f)
            # A relative path, as a user types it, from where ansible-playbook runs.
            run = playbook.run(FLEET + [ABSENT], "other.json", "--diff")
            run.expect("a gateway not listening", 2, FLEET, ["com1", "web"], ["com2"],
                       failed=[(ABSENT, ABSENT + ": unreachable")])
            masked = "+web.password: (new secret)"
            if "s3cret-pw" in run.text or masked not in run.text.splitlines():
                fail("--diff should show the web password masked:\n" + run.text)

            broken = os.path.join(work, "broken.json")
            with open(broken, "w") as f:
                json.dump({"com1": {"baud_rate": 12345}}, f)
            playbook.run(FLEET, broken).expect("a profile error", 2, [], [], [],
                                               failed=[(host, "baud_rate") for host in FLEET])
    finally:
        fleet.kill()
        fleet.wait()
    print("PASS: check mode, apply, second apply, a gateway not listening, a profile error")


if __name__ == "__main__":
    main()
