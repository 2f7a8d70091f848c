#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""talvex-ctl exporter scraped by Debian's Prometheus, configured from contrib/prometheus/.

A fleet of three simulated gateways on 127.0.26.1-3 and one on 127.0.26.9 (older firmware,
operation mode, putting frames on its bus). The exporter lists 127.0.26.1, .2 and .9 (with
--traffic and a profile taken from .1; .2 is then changed by hand) and allows probes in
127.0.26.0/28; a scan writes the file service discovery file of all four. Prometheus runs on
loopback with the example configuration and rules (their `for:` shortened), and its HTTP API must
show every gateway up with its MAC and firmware, the drift of .2, the traffic of .9, the probes
with their discovered labels, and, once .9 is stopped, talvex_up 0 and TalvexGatewayDown pending
or firing. promtool check metrics must find no problem in /metrics. SIGTERM ends the exporter
with exit status 0.

Usage: prometheus_exporter.py <talvex-gateway-sim> <talvex-ctl> <contrib/prometheus directory>
Exit 0 on success, 1 on a failure, 77 (skipped) when prometheus or promtool is missing.
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

import yaml

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from exporter_test_support import fail, lint_problems, start_sim, stop_all  # noqa: E402

LISTED = ["127.0.26.1", "127.0.26.2", "127.0.26.9"]
ALL = ["127.0.26.1", "127.0.26.2", "127.0.26.3", "127.0.26.9"]


class Exporter:
    """talvex-ctl exporter, its stderr gathered line by line."""

    def __init__(self, command):
        self.process = subprocess.Popen(command, stderr=subprocess.PIPE, text=True)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.address = wait_for(lambda: next(
            (m.group(1) for m in (re.search(r"serving http://([0-9.:]+)/metrics", line)
                                  for line in list(self.lines)) if m), None),
            "the exporter's serving line", 30)

    def _read(self):
        for line in self.process.stderr:
            self.lines.append(line.rstrip("\n"))


def wait_for(probe, what, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.5)
    fail("no " + what + " within %d s" % seconds)


def get(url):
    try:
        with urllib.request.urlopen(url, timeout=10) as response:
            return response.status, response.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Prometheus:
    def __init__(self, work, config):
        self.url = "http://127.0.0.1:%d" % free_port()
        self.process = subprocess.Popen(
            ["prometheus", "--config.file=" + config,
             "--storage.tsdb.path=" + os.path.join(work, "data"),
             "--web.listen-address=" + self.url[len("http://"):], "--log.level=warn"],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "prometheus.log"), "w"))
        wait_for(lambda: self._ready(), "ready Prometheus", 60)

    def _ready(self):
        try:
            return get(self.url + "/-/ready")[0] == 200
        except OSError:
            return False

    def query(self, expression):
        status, body = get(self.url + "/api/v1/query?" +
                           urllib.parse.urlencode({"query": expression}))
        if status != 200:
            fail("query %s: %d %s" % (expression, status, body))
        return json.loads(body)["data"]["result"]

    def alerts(self):
        return json.loads(get(self.url + "/api/v1/alerts")[1])["data"]["alerts"]


def by_gateway(results, label="gateway"):
    return {r["metric"].get(label): r for r in results}


def prometheus_files(work, contrib, exporter, sd_file):
    """The example configuration and rules, aimed at this test's exporter, quick."""
    with open(os.path.join(contrib, "prometheus.yml")) as f:
        config = yaml.safe_load(f)
    with open(os.path.join(contrib, "talvex-rules.yml")) as f:
        rules = yaml.safe_load(f)
    for group in rules["groups"]:
        for rule in group["rules"]:
            if "for" in rule:
                rule["for"] = "2s"
    rules_file = os.path.join(work, "rules.yml")
    with open(rules_file, "w") as f:
        yaml.safe_dump(rules, f)
    config["global"] = {"scrape_interval": "1s", "evaluation_interval": "1s"}
    config["rule_files"] = [rules_file]
    jobs = {job["job_name"]: job for job in config["scrape_configs"]}
    jobs["talvex"]["static_configs"][0]["targets"] = [exporter]
    jobs["talvex_probe"]["file_sd_configs"][0]["files"] = [sd_file]
    jobs["talvex_probe"]["relabel_configs"][-1]["replacement"] = exporter
    path = os.path.join(work, "prometheus.yml")
    with open(path, "w") as f:
        yaml.safe_dump(config, f)
    return path


def main():
    sim, ctl, contrib = sys.argv[1:4]
    for program in ("prometheus", "promtool"):
        if shutil.which(program) is None:
            print("SKIP: %s is not installed" % program)
            sys.exit(77)
    processes = []
    try:
        fleet, config_port, data_port = start_sim(sim, "--listen", "127.0.26.1", "--fleet", "3",
                                                  "--config-port", "0", "--data-port", "0")
        processes.append(fleet)
        lone, _, _ = start_sim(sim, "--listen", "127.0.26.9", "--config-port", config_port,
                               "--data-port", data_port, "--mode", "1", "--firmware",
                               "v1.0.5[old]", "--generate", "200")
        processes.append(lone)
        ports = ["--config-port", config_port, "--data-port", data_port]
        with tempfile.TemporaryDirectory() as work:
            def ctl_run(*arguments):
                run = subprocess.run([ctl] + list(arguments) + ports, capture_output=True,
                                     text=True, timeout=120)
                if run.returncode != 0:
                    fail("talvex-ctl %s: %s" % (" ".join(arguments), run.stderr))
                return run

            profile = os.path.join(work, "profile.json")
            ctl_run("backup", "127.0.26.1", "-o", profile, "--no-secrets")
            with open(profile) as f:
                changed = json.load(f)
            changed["com1"]["baud_rate"] = 1200 if changed["com1"]["baud_rate"] != 1200 else 2400
            changed_file = os.path.join(work, "changed.json")
            with open(changed_file, "w") as f:
                json.dump({"com1": changed["com1"]}, f)
            ctl_run("apply", changed_file, "127.0.26.2")

            sd_file = os.path.join(work, "gateways.json")
            ctl_run("scan", "127.0.26.0/28", "--prometheus-sd", sd_file)
            with open(sd_file) as f:
                groups = json.load(f)
            found = {(g["labels"]["firmware"], g["labels"]["mode"]): sorted(g["targets"])
                     for g in groups}
            if len(groups) != 2 or found.get(("v1.0.5[old]", "operation")) != ["127.0.26.9"] or \
                    sorted(sum(found.values(), [])) != ALL:
                fail("the discovery file: %r" % groups)

            exporter = Exporter([ctl, "exporter"] + LISTED + ports + [
                "--listen", "127.0.0.1:0", "--interval", "1", "--timeout", "2000", "--traffic",
                "--profile", profile, "--allow", "127.0.26.0/28"])
            processes.append(exporter.process)
            base = "http://" + exporter.address

            status, body = get(base + "/probe?target=127.0.27.1")
            if status != 403 or "--allow" not in body:
                fail("a probe outside the rules: %d %s" % (status, body))
            status, body = get(base + "/probe?target=localhost")
            if status != 403:
                fail("a probe of a host name not listed: %d %s" % (status, body))
            status, body = get(base + "/probe?target=127.0.26.3")
            if status != 200 or 'talvex_up{gateway="127.0.26.3"} 1' not in body:
                fail("a probe inside --allow: %d %s" % (status, body))

            prometheus = Prometheus(work, prometheus_files(work, contrib, exporter.address,
                                                           sd_file))
            processes.append(prometheus.process)

            def all_up():
                up = by_gateway(prometheus.query('talvex_up{job="talvex"}'))
                return sorted(up) == LISTED and all(r["value"][1] == "1" for r in up.values())
            wait_for(all_up, "talvex_up 1 for every listed gateway")
            info = by_gateway(prometheus.query('talvex_gateway_info{job="talvex"}'))
            for host in LISTED:
                labels = info.get(host, {}).get("metric", {})
                if not re.fullmatch(r"00-0E-C6(-[0-9A-F]{2}){3}", labels.get("mac", "")) or \
                        not labels.get("firmware"):
                    fail("talvex_gateway_info of %s: %r" % (host, labels))
            if info["127.0.26.9"]["metric"]["firmware"] != "v1.0.5[old]" or \
                    info["127.0.26.9"]["metric"]["mode"] != "operation":
                fail("talvex_gateway_info of 127.0.26.9: %r" % info["127.0.26.9"])
            if info["127.0.26.1"]["metric"]["mac"] == info["127.0.26.2"]["metric"]["mac"]:
                fail("the gateways' MAC addresses are not their own: %r" % info)

            drift = by_gateway(prometheus.query(
                'talvex_profile_drift{job="talvex",section="com1"}'))
            if drift.get("127.0.26.2", {}).get("value", [0, ""])[1] != "1" or \
                    drift.get("127.0.26.1", {}).get("value", [0, ""])[1] != "0":
                fail("com1 drift: %r" % drift)
            if prometheus.query('talvex_profile_drift{job="talvex",gateway="127.0.26.1"} == 1'):
                fail("the profile's own gateway drifts")
            wait_for(lambda: prometheus.query(
                'talvex_can_frames_received_total{gateway="127.0.26.9"} > 0'), "frames counted")
            wait_for(lambda: prometheus.query(
                'talvex_can_bus_load_ratio{gateway="127.0.26.9"} > 0 and '
                'talvex_can_bus_load_ratio{gateway="127.0.26.9"} < 1'), "a bus load")
            if prometheus.query('talvex_can_frames_received_total{gateway="127.0.26.1"} > 0'):
                fail("frames on a quiet bus")

            def probes_up():
                up = by_gateway(prometheus.query('talvex_up{job="talvex_probe"}'), "instance")
                return sorted(up) == ALL and all(r["value"][1] == "1" for r in up.values())
            wait_for(probes_up, "talvex_up 1 for every discovered gateway")
            probed = by_gateway(prometheus.query('talvex_up{job="talvex_probe"}'), "instance")
            if probed["127.0.26.9"]["metric"].get("firmware") != "v1.0.5[old]":
                fail("the discovered labels: %r" % probed["127.0.26.9"])

            status, text = get(base + "/metrics")
            check = subprocess.run(["promtool", "check", "metrics"], input=text,
                                   capture_output=True, text=True, timeout=60)
            if lint_problems(check):
                fail("promtool check metrics: %s" % lint_problems(check))

            lone.terminate()
            lone.wait(10)
            wait_for(lambda: prometheus.query(
                'talvex_up{job="talvex",gateway="127.0.26.9"} == 0'), "talvex_up 0")
            wait_for(lambda: any(
                a["labels"].get("alertname") == "TalvexGatewayDown" and
                a["labels"].get("gateway") == "127.0.26.9" and a["state"] in ("pending", "firing")
                for a in prometheus.alerts()), "the down alert")
            if any(a["labels"].get("alertname") == "TalvexGatewayDown" and
                   a["labels"].get("gateway") != "127.0.26.9" for a in prometheus.alerts()):
                fail("a down alert for a gateway that runs: %r" % prometheus.alerts())
            wait_for(lambda: any(re.search(r"127\.0\.26\.9 down: ", line)
                                 for line in exporter.lines), "a down line on stderr", 10)
            if any("down" in line for line in exporter.lines if "127.0.26.9" not in line):
                fail("down lines for running gateways: %r" % exporter.lines)

            exporter.process.send_signal(signal.SIGTERM)
            if exporter.process.wait(30) != 0:
                fail("SIGTERM: exit status %d" % exporter.process.returncode)
            print("OK")
    finally:
        stop_all(processes)


if __name__ == "__main__":
    main()
