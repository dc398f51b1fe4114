#!/usr/bin/env python3
"""Runs the README's examples against a demo zorv-devbroker, so that they cannot rot.

  tests/docs/readme_examples.py BUILD_DIR README

- Every fenced block marked "sh example" runs in bash (errexit, pipefail) with BUILD_DIR first in
  PATH and HOME set to a scratch folder in which ~/zorv-demo is the state folder of a running
  `zorv-devbroker --demo`. It must exit 0; when the next fenced block is marked "text output",
  its standard output must be exactly that text.
- The zorv-cli table (columns Command, Arguments, Example line) must list each of the
  commands once, each example being a call of its own row's command. The example lines run in
  the table's order through one zorv-cli against that Broker, each after the previous answer, and
  every one must succeed; the placeholders PASSWORD, MGMT_KEY and PEM and the default ports 6688
  and 6689 are replaced by the demo Broker's values first.
"""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

COMMANDS = [
    "connect", "disconnect", "session_status", "publish_utf8", "subscribe", "drain_events",
    "clear_events", "udp_bind", "udp_ping", "tcp_ping", "drain_monitor", "clear_monitor",
    "management_list_principals", "management_provision_principal", "management_update_principal",
    "management_delete_principal", "unsubscribe", "list_subscriptions",
]

failures = []


def fail(what, detail=""):
    failures.append(what)
    print(f"FAIL {what}")
    if detail:
        print("\n".join("     " + line for line in detail.rstrip().splitlines()))


def fenced_blocks(text):
    """(info, body, start line) of each fenced block, in order."""
    blocks = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = re.match(r"^```(.*)$", lines[i])
        if m:
            start = i + 1
            j = start
            while j < len(lines) and lines[j] != "```":
                j += 1
            blocks.append((m.group(1).strip(), "\n".join(lines[start:j]) + "\n", start))
            i = j + 1
        else:
            i += 1
    return blocks


def table_examples(text):
    """(command, example line) of each row of the zorv-cli table."""
    rows = []
    in_table = False
    for line in text.split("\n"):
        if line.startswith("| Command | Arguments | Example line |"):
            in_table = True
            continue
        if in_table:
            if not line.startswith("|"):
                break
            cells = [c.strip() for c in line.strip("|").split("|")]
            if set(cells[0]) <= set("-"):
                continue
            command = cells[0].strip("`")
            example = cells[-1].strip("`")
            rows.append((command, example))
    return rows


def start_broker(build, home):
    state = os.path.join(home, "zorv-demo")
    log = open(os.path.join(home, "broker.log"), "w")
    broker = subprocess.Popen(
        [os.path.join(build, "zorv-devbroker"), "--demo", "--port", "0", "--management-port", "0",
         "--state-dir", state], stdout=subprocess.DEVNULL, stderr=log)
    facts = os.path.join(state, "demo.json")
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if os.path.exists(facts) and os.path.getsize(facts) > 0:
            with open(facts) as f:
                return broker, json.load(f)
        if broker.poll() is not None:
            break
        time.sleep(0.1)
    broker.kill()
    sys.exit("the demo zorv-devbroker did not start")


def run_blocks(blocks, env, home):
    count = 0
    for index, (info, body, line) in enumerate(blocks):
        if info != "sh example":
            continue
        count += 1
        expected = None
        if index + 1 < len(blocks) and blocks[index + 1][0] == "text output":
            expected = blocks[index + 1][1]
        what = f"README example at line {line}"
        try:
            done = subprocess.run(["bash", "-euo", "pipefail", "-c", body], cwd=home, env=env,
                                  capture_output=True, text=True, timeout=60)
        except subprocess.TimeoutExpired:
            fail(what, "did not finish within 60 s")
            continue
        if done.returncode != 0:
            fail(what, f"exit status {done.returncode}\n{done.stdout}{done.stderr}")
        elif expected is not None and done.stdout != expected:
            fail(what, f"expected:\n{expected}got:\n{done.stdout}{done.stderr}")
        else:
            print(f"ok   {what}")
    if count == 0:
        fail("the README has no examples")


def run_table(rows, facts, env, home):
    names = [command for command, _ in rows]
    if sorted(names) != sorted(COMMANDS):
        fail("the zorv-cli table lists each command once", f"table: {names}")
    with open(facts["privateKeyPemFile"]) as f:
        pem = f.read()
    cli = subprocess.Popen(["zorv-cli"], cwd=home, env=env, stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE, text=True)
    try:
        for command, example in rows:
            what = f"table example for {command}"
            try:
                call = json.loads(example)
            except json.JSONDecodeError as e:
                fail(what, f"not JSON: {e}")
                continue
            if call.get("cmd") != command:
                fail(what, f"calls {call.get('cmd')!r}")
                continue
            line = (example.replace('"port":6688', f'"port":{facts["port"]}')
                    .replace('"port":6689', f'"port":{facts["managementPort"]}')
                    .replace('"PASSWORD"', json.dumps(facts["password"]))
                    .replace('"MGMT_KEY"', json.dumps(facts["managementBrokerPublicKey"]))
                    .replace('"PEM"', json.dumps(pem)))
            cli.stdin.write(line + "\n")
            cli.stdin.flush()
            answer = cli.stdout.readline()
            if not answer:
                fail(what, "zorv-cli ended without an answer")
                break
            answer = json.loads(answer)
            if "ok" not in answer or answer.get("id") != call.get("id"):
                fail(what, json.dumps(answer))
            else:
                print(f"ok   {what}")
    finally:
        cli.stdin.close()
        cli.wait(timeout=30)


def main():
    build = os.path.realpath(sys.argv[1])
    with open(sys.argv[2]) as f:
        text = f.read()
    with tempfile.TemporaryDirectory(prefix="zorv-readme.") as home:
        env = dict(os.environ, HOME=home, PATH=build + os.pathsep + os.environ.get("PATH", ""))
        broker, facts = start_broker(build, home)
        try:
            run_blocks(fenced_blocks(text), env, home)
            run_table(table_examples(text), facts, env, home)
        finally:
            broker.send_signal(signal.SIGTERM)
            try:
                broker.wait(timeout=10)
            except subprocess.TimeoutExpired:
                broker.kill()
    if failures:
        print(f"{len(failures)} README check(s) failed")
        return 1
    print("README examples passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
