"""Runs tavrin-agent as a separate process on an ephemeral loopback port, each
test with its own configuration folder, documents folder and scenario."""
import http.client
import json
import os
import pathlib
import re
import signal
import subprocess
import threading
import time

import pytest

AGENT = os.environ.get("TAVRIN_AGENT", "")


class Agent:
    def __init__(self, tmp: pathlib.Path, scenario: dict | None, config: dict | None, extra_args=(), runtime=None):
        self.tmp = tmp
        self.config_home = tmp / "config"
        self.runtime = runtime or tmp / "runtime"
        self.runtime.mkdir(mode=0o700, parents=True, exist_ok=True)
        (self.config_home / "tavrin-agent").mkdir(parents=True)
        if config is not None:
            (self.config_home / "tavrin-agent" / "agent.json").write_text(json.dumps(config))
        self.scenario = tmp / "scenario.json"
        self.scenario.write_text(json.dumps(scenario if scenario is not None else {"time": "simulated"}))
        self.env = dict(os.environ, XDG_CONFIG_HOME=str(self.config_home), XDG_RUNTIME_DIR=str(self.runtime))
        self.env.pop("TAVRIN_VIRTUAL_SCANNER", None)
        self.log = []
        self.proc = subprocess.Popen([AGENT, "--port", "0", "--virtual", str(self.scenario), *extra_args],
                                     env=self.env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
        self.port = None
        ready = threading.Event()

        def read_log():
            for line in self.proc.stderr:
                self.log.append(line.rstrip("\n"))
                m = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", line)
                if m:
                    self.port = int(m.group(1))
                    ready.set()
            ready.set()

        self.reader = threading.Thread(target=read_log, daemon=True)
        self.reader.start()
        ready.wait(30)
        assert self.port, "the agent did not start: " + "\n".join(self.log)
        self.token = subprocess.run([AGENT, "--token"], env=self.env, capture_output=True, text=True,
                                    check=True).stdout.strip()

    @property
    def origin(self):
        return f"http://127.0.0.1:{self.port}"

    def request(self, method, path, body=None, headers=None, token=True, host=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        h = {"Host": host or f"127.0.0.1:{self.port}"}
        if token:
            h["Authorization"] = f"Bearer {self.token}"
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
            h["Content-Type"] = "application/json"
        if body is not None:
            h["Content-Length"] = str(len(body))
        h.update(headers or {})
        conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        for k, v in h.items():
            conn.putheader(k, v)
        conn.endheaders(body)
        r = conn.getresponse()
        data = r.read()
        conn.close()
        return r, data

    def json(self, method, path, body=None, **kw):
        r, data = self.request(method, path, body, **kw)
        return r.status, (json.loads(data) if data and r.getheader("Content-Type", "").startswith(
            "application/json") else data), r

    def wait_log(self, pattern, timeout=10, since=0):
        """True once a line of the agent's log (from line `since` on) matches."""
        deadline = time.monotonic() + timeout
        while True:
            if any(re.search(pattern, line) for line in self.log[since:]):
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.02)

    def documents_folder(self):
        found = list(self.runtime.glob("tavrin-agent-*"))
        return found[0] if found else None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.reader.join(5)
        return self.proc.returncode


@pytest.fixture
def start_agent(tmp_path):
    if not AGENT:
        pytest.fail("TAVRIN_AGENT names no program")
    started = []

    def start(scenario=None, config=None, extra_args=(), runtime=None):
        a = Agent(tmp_path / f"agent{len(started)}", scenario, config, extra_args, runtime)
        started.append(a)
        return a

    yield start
    for a in started:
        a.stop()


@pytest.fixture
def agent(start_agent):
    return start_agent()


@pytest.fixture(scope="module")
def shared_agent(tmp_path_factory):
    """One agent for a table of requests that change nothing in it."""
    a = Agent(tmp_path_factory.mktemp("shared"), None, None)
    yield a
    a.stop()
