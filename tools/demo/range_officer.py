#!/usr/bin/env python3
"""The demo range's range officer: does through control what the officer would click.

  range_officer.py URL setup   connect control to the project's broker, then give every lane of the
                               project's start list (first relay) its shooter and its event
  range_officer.py URL match   switch every lane of the start list from sighting to match

URL is the address control printed (VOLARA_URL line, with its token). The calls are the same bound
methods the control page makes: the broker button (project broker settings and target list to
MqttApi.Connect) and the start-list command of the target control screen (ChangeLaneConfig, then
ChangeEvent with the project's event). Commands to lanes are not kept by the broker, so every lane is
asked for its event afterwards and sent it again until it answers with the right one.
"""

import json
import sys
import time
import urllib.error
import urllib.parse
import urllib.request


class Control:
    def __init__(self, url):
        parsed = urllib.parse.urlparse(url)
        self.base = f"{parsed.scheme}://{parsed.netloc}"
        self.token = urllib.parse.parse_qs(parsed.query).get("token", [""])[0]
        if not self.token:
            raise SystemExit(f"range_officer: no token in {url}")

    def call(self, method, *args, timeout=15):
        request = urllib.request.Request(
            f"{self.base}/call/{method}",
            data=json.dumps(list(args)).encode(),
            headers={"X-Volara-Token": self.token, "Content-Type": "application/json"},
            method="POST",
        )
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            body = json.load(answer)
        if "error" in body:
            raise RuntimeError(f"{method}: {body['error']}")
        return body.get("result")


def log(text):
    print(f"[demo] {text}", flush=True)


def wait_for(what, check, seconds):
    deadline = time.monotonic() + seconds
    while True:
        try:
            value = check()
            if value:
                return value
        except (OSError, RuntimeError, urllib.error.URLError):
            pass
        if time.monotonic() > deadline:
            raise SystemExit(f"range_officer: {what} within {seconds} s")
        time.sleep(0.3)


def start_rows(control):
    rows = control.call("project.ProjectApi.ListStartData") or []
    if not rows:
        raise SystemExit("range_officer: the project has no start list")
    relay = rows[0]["relay"]
    return [r for r in rows if r["relay"] == relay]


def connect(control):
    p = "project.ProjectApi."
    protocol, host, port = (control.call(p + m) for m in ("GetMqttProtocol", "GetMqttHost", "GetMqttPort"))
    if not protocol or not host or not port:
        raise SystemExit("range_officer: the project has no broker settings")
    user, password, ca, cert, key = (
        control.call(p + m)
        for m in ("GetMqttUser", "GetMqttPassword", "GetMqttCAFilePath", "GetMqttClientCertFilePath",
                  "GetMqttClientKeyFilePath")
    )
    targets = [t["tNum"] for t in control.call(p + "ListTarget") or []]
    control.call("mqtt.MqttApi.Connect", protocol, host, port, user, password, ca, cert, key, targets)
    log(f"control connects to the broker at {host}:{port}, following targets {targets}")


def setup(control):
    wait_for("control opened no project", lambda: control.call("project.ProjectApi.GetProjectFilePath"), 60)
    connect(control)
    for row in start_rows(control):
        t = row["tNum"]
        event = control.call("project.ProjectApi.GetEvent", row["eCd"])

        def configured():
            control.call("mqtt.MqttApi.ChangeLaneConfigOfRelay", t, row["lName"], row["startNum"],
                         row["shooterName"], row["shooterNation"], row["relay"])
            control.call("mqtt.MqttApi.ChangeEvent", t, event)
            # The question waits up to 5 s for the lane; the answer shows whether the commands arrived.
            return control.call("mqtt.MqttApi.GetEvent", t).get("eCd") == row["eCd"]

        wait_for(f"lane {t} did not take its event {row['eCd']}", configured, 90)
        log(f"lane {t}: {row['shooterName']} ({row['shooterNation']}), event {row['eCd']} {event['eventName']}")


def match(control):
    for row in start_rows(control):
        control.call("mqtt.MqttApi.ChangeTargetMode", row["tNum"], "R")
    log("sighting over: every lane shoots match now")


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in ("setup", "match"):
        raise SystemExit(__doc__)
    control = Control(sys.argv[1])
    {"setup": setup, "match": match}[sys.argv[2]](control)


if __name__ == "__main__":
    main()
