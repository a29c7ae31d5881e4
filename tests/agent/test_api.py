"""The agent's API and its rules, through real HTTP on the loopback."""
import json
import os
import pathlib
import queue
import socket
import stat
import subprocess
import threading
import time

import pytest
import websocket

import wsclient

PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


def png_header(data):
    """Width, height, bit depth and colour type of a PNG's IHDR."""
    assert data[:8] == PNG_MAGIC
    return (int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big"), data[24], data[25])


def test_scan_gives_the_document_its_micr_fields_and_both_sides_as_png_and_g4_tiff(agent):
    status, doc, _ = agent.json("POST", "/v1/scan", {})
    assert status == 200, doc
    assert doc["type"] == "document" and doc["command"] == 6 and doc["columns"] == 1232
    assert doc["micr"]["read"] and doc["micr"]["routing"] == "123456789" and doc["micr"]["amount"] == "0000012500"
    files = {(f["side"], f["format"]): f for f in doc["files"]}
    assert set(files) == {("front", "png"), ("front", "g4"), ("back", "png"), ("back", "g4")}
    for (side, fmt), f in files.items():
        assert "path" not in f
        r, data = agent.request("GET", f["url"])
        assert r.status == 200 and len(data) == f["bytes"]
        if fmt == "png":
            assert r.getheader("Content-Type") == "image/png"
            assert png_header(data) == (f["width"], f["height"], 1, 0)  # full resolution, 1-bit grey
            assert (f["width"], f["height"]) == (1232, 792)
        else:
            assert r.getheader("Content-Type") == "image/tiff" and data[:4] == b"II*\x00"
    # Listed, then gone on DELETE, files and all.
    status, listed, _ = agent.json("GET", "/v1/documents")
    assert [d["id"] for d in listed["documents"]] == [doc["id"]]
    folder = agent.documents_folder()
    assert stat.S_IMODE(folder.stat().st_mode) == 0o700
    assert len(list(folder.glob(f"D{doc['id']}*"))) == 4
    assert agent.json("DELETE", f"/v1/documents/{doc['id']}")[0] == 200
    assert list(folder.glob(f"D{doc['id']}*")) == []
    assert agent.json("GET", doc["files"][0]["url"])[0] == 404
    assert agent.json("DELETE", f"/v1/documents/{doc['id']}")[0] == 404


def test_scan_options_choose_the_command_and_the_files(agent):
    status, doc, _ = agent.json("POST", "/v1/scan", {"micr": False, "formats": ["png"]})
    assert status == 200 and doc["command"] == 4 and "micr" not in doc
    assert sorted((f["side"], f["format"]) for f in doc["files"]) == [("back", "png"), ("front", "png")]
    assert agent.json("GET", f"/v1/documents/{doc['id']}/front.tif")[0] == 404
    status, doc, _ = agent.json("POST", "/v1/scan", {"print": "PAID 12:05", "formats": ["g4"]})
    assert status == 200 and doc["command"] == 7 and doc["printed"] == "PAID 12:05"
    status, printed, _ = agent.json("POST", "/v1/print", {"text": "VOID"})
    assert status == 200 and printed == {"printed": "VOID"}
    status, scanner, _ = agent.json("GET", "/v1/scanner")
    assert scanner["present"] and scanner["power_state"] == "online" and scanner["info"]["model"] == "TAVRIN-V"
    assert scanner["counters"]["forms"] == 2 and scanner["counters"]["scan_docs"] == 2
    assert agent.json("POST", "/v1/reset")[0] == 200


@pytest.mark.parametrize("body, fault", [
    ({"formats": ["bmp"]}, "formats"),
    ({"formats": []}, "formats"),
    ({"micr": "yes"}, "micr"),
    ({"print": "x" * 81}, "print"),
    ({"print": "PAID", "micr": False}, "print"),
    ({"copies": 2}, "copies"),
])
def test_scan_body_faults_are_400_and_scan_nothing(shared_agent, body, fault):
    status, err, _ = shared_agent.json("POST", "/v1/scan", body)
    assert status == 400 and err["error"] == "bad_body" and fault in err["message"]
    assert shared_agent.json("GET", "/v1/scanner")[1]["counters"]["scan_docs"] == 0


HAVE_X9 = os.environ.get("TAVRIN_AGENT_HAVE_X9") == "1"
HAVE_CHECKS = os.environ.get("TAVRIN_AGENT_HAVE_CHECKS") == "1"


@pytest.mark.skipif(HAVE_X9 and HAVE_CHECKS, reason="both item libraries are built in")
def test_item_libraries_not_built_answer_501(agent):
    if not HAVE_X9:
        assert agent.json("POST", "/v1/x9", {"profile": {}})[0] == 501
    if not HAVE_CHECKS:
        status, err, _ = agent.json("POST", "/v1/scan", {"checks": True})
        assert status == 501 and err["error"] == "not_available"


@pytest.mark.skipif(not HAVE_CHECKS, reason="built without the item checks")
def test_scan_with_checks_gives_every_image_test_of_both_sides(agent):
    status, doc, _ = agent.json("POST", "/v1/scan", {"checks": True, "formats": ["png"]})
    assert status == 200, doc
    checks = doc["checks"]
    assert checks["failed"] is False  # the demo cheque is a good image
    for side in ("front", "back"):
        tests = checks[side]["tests"]
        assert len(tests) == 13 and tests["too_light"]["result"] == "pass"
        assert {t["result"] for t in tests.values()} <= {"pass", "fail", "not_tested"}
    # Limits over the defaults: a lightness floor no cheque meets fails it.
    status, doc, _ = agent.json("POST", "/v1/scan", {"checks": {"too_light": {"front": 0.9, "back": 0.9}}})
    assert status == 200 and doc["checks"]["failed"] is True
    assert doc["checks"]["front"]["tests"]["too_light"]["result"] == "fail"
    status, err, _ = agent.json("POST", "/v1/scan", {"checks": {"bogus": 1}})
    assert status == 400 and "bogus" in err["message"]
    assert agent.json("GET", "/v1/scanner")[1]["counters"]["scan_docs"] == 2


def x9_records(data):
    """Record types of an ASCII cash letter: each record is a 4-byte
    big-endian length and then the record, its type in its first two bytes."""
    types, at = [], 0
    while at < len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        types.append(data[at + 4:at + 6].decode("ascii"))
        at += 4 + length
    assert at == len(data)
    return types


PROFILE = {"destination_routing": "011000015", "destination_name": "FED RESERVE", "origin_routing": "011000015",
           "origin_name": "TAVRIN SAVINGS", "encoding": "ascii"}


@pytest.mark.skipif(not HAVE_X9, reason="built without cash letters")
def test_cash_letter_of_the_documents_held(start_agent):
    a = start_agent(scenario={"time": "simulated", "documents": [
        {"micr_status": "0", "micr": "D001234D C011000015C 12345678D B0000012500B"},
        {"micr_status": "0", "micr": "D001235D C011000015C 12345678D"},
        {"micr_status": "0", "micr": "D001236D C011000015C 12345678D B0000000700B"}, {}]})
    ids = [a.json("POST", "/v1/scan", {})[1]["id"] for _ in range(3)]
    # The second has no amount on its MICR line: refused by name, until given.
    status, err, _ = a.json("POST", "/v1/x9", {"profile": PROFILE})
    assert status == 422 and ids[1] in err["message"]
    r, data = a.request("POST", "/v1/x9", {"profile": PROFILE, "amounts": {ids[1]: 4200}})
    assert r.status == 200 and r.getheader("Content-Type") == "application/octet-stream"
    types = x9_records(data)
    assert types[0] == "01" and types[-1] == "99"
    assert types.count("25") == 3 and types.count("52") == 6  # three items, two image views each
    r, data = a.request("POST", "/v1/x9", {"profile": PROFILE, "documents": [ids[2]]})
    assert r.status == 200 and x9_records(data).count("25") == 1
    status, err, _ = a.json("POST", "/v1/x9", {"profile": dict(PROFILE, destination_routing="12")})
    assert status == 422 and "destination_routing" in err["message"]
    assert a.json("POST", "/v1/x9", {"profile": PROFILE, "documents": ["999999"]})[0] == 404
    assert a.json("POST", "/v1/x9", {"profile": PROFILE, "documents": ["../x"]})[0] == 400
    # Without G4 images a document cannot go into a cash letter.
    status, doc, _ = a.json("POST", "/v1/scan", {"formats": ["png"]})
    status, err, _ = a.json("POST", "/v1/x9", {"profile": PROFILE, "documents": [doc["id"]]})
    assert status == 400 and "G4" in err["message"]


REFUSALS = [
    # name, request, status, error
    ("no token", dict(token=False), 401, "no_token"),
    ("wrong token", dict(token=False, headers={"Authorization": "Bearer " + "0" * 64}), 401, "wrong_token"),
    ("token only in the URL", dict(token=False, path="/v1/scanner?token={token}"), 401, "no_token"),
    ("rebound name", dict(host="scanner.attacker.example:{port}"), 421, "wrong_host"),
    ("loopback, other port", dict(host="127.0.0.1:1"), 421, "wrong_host"),
    ("no port", dict(host="localhost"), 421, "wrong_host"),
    ("other origin", dict(headers={"Origin": "https://attacker.example"}), 403, "origin_not_allowed"),
    ("null origin", dict(headers={"Origin": "null"}), 403, "origin_not_allowed"),
    ("preflight, other origin", dict(method="OPTIONS", token=False, headers={
        "Origin": "https://attacker.example", "Access-Control-Request-Method": "POST"}), 403, "origin_not_allowed"),
    ("preflight, own page", dict(method="OPTIONS", token=False, headers={
        "Origin": "{origin}", "Access-Control-Request-Method": "POST"}), 403, "preflight_refused"),
    ("document id with a path", dict(path="/v1/documents/..%2f..%2fetc%2fpasswd"), 404, "not_found"),
    ("line break in the path", dict(token=False, path="/v1/scan%0atavrin-agent:%20forged"), 401, "no_token"),
    ("document id of letters", dict(path="/v1/documents/abcdef/front.png"), 404, "not_found"),
    ("document file not offered", dict(path="/v1/documents/000001/front.bmp"), 404, "not_found"),
    ("unknown document", dict(path="/v1/documents/000042"), 404, "not_found"),
    ("wrong method", dict(method="PUT"), 405, "method_not_allowed"),
    ("body not JSON", dict(method="POST", path="/v1/scan", body=b"{", headers={
        "Content-Type": "application/json"}), 400, "bad_body"),
    ("body as a form", dict(method="POST", path="/v1/scan", body=b"micr=1", headers={
        "Content-Type": "application/x-www-form-urlencoded"}), 415, "not_json"),
    ("body too large", dict(method="POST", path="/v1/scan", body=b"{" + b" " * 70000 + b"}", headers={
        "Content-Type": "application/json"}), 413, "body_too_large"),
    ("headers too large", dict(headers={"X-Filler": "x" * 16500}), 400, "bad_request"),
]


@pytest.mark.parametrize("name, req, status, error", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refusals_have_their_status_a_json_error_and_a_log_line(shared_agent, name, req, status, error):
    agent = shared_agent
    logged = len(agent.log)
    fill = lambda s: s.format(token=agent.token, port=agent.port, origin=agent.origin)
    r, data = agent.request(req.get("method", "GET"), fill(req.get("path", "/v1/scanner")), req.get("body"),
                            headers={k: fill(v) for k, v in req.get("headers", {}).items()},
                            token=req.get("token", True), host=fill(req["host"]) if "host" in req else None)
    assert r.status == status, data
    assert r.getheader("Content-Type") == "application/json"
    body = json.loads(data)
    assert body["status"] == status and body["message"]
    if error:
        assert body["error"] == error
    assert r.getheader("Access-Control-Allow-Origin") is None
    if status in (401, 403, 421):
        assert agent.wait_log(rf"refused {status} ", since=logged)
    assert not any(agent.token in line for line in agent.log)
    assert not any(line.startswith("tavrin-agent: forged") for line in agent.log)


def test_allowed_origin_gets_cors_and_the_private_network_preflight(start_agent):
    teller = "https://teller.bank.example"
    a = start_agent(config={"allowed_origins": ["https://Teller.Bank.Example:443"]})
    r, _ = a.request("OPTIONS", "/v1/scan", token=False, headers={
        "Origin": teller, "Access-Control-Request-Method": "POST",
        "Access-Control-Request-Headers": "authorization,content-type",
        "Access-Control-Request-Private-Network": "true"})
    assert r.status == 204
    assert r.getheader("Access-Control-Allow-Origin") == teller
    assert r.getheader("Access-Control-Allow-Private-Network") == "true"
    assert "Authorization" in r.getheader("Access-Control-Allow-Headers")
    status, doc, r = a.json("POST", "/v1/scan", {}, headers={"Origin": teller})
    assert status == 200 and r.getheader("Access-Control-Allow-Origin") == teller
    # The allow-list opens nothing without the token.
    r, _ = a.request("GET", "/v1/scanner", token=False, headers={"Origin": teller})
    assert r.status == 401 and r.getheader("Access-Control-Allow-Origin") == teller
    # Own page: the API without CORS headers (same origin needs none).
    status, _, r = a.json("GET", "/v1/scanner", headers={"Origin": a.origin})
    assert status == 200 and r.getheader("Access-Control-Allow-Origin") is None


def test_page_carries_the_token_and_refuses_framing(agent):
    r, data = agent.request("GET", "/", token=False)
    assert r.status == 200 and r.getheader("Content-Type").startswith("text/html")
    assert agent.token.encode() in data
    assert r.getheader("X-Frame-Options") == "DENY"
    assert "frame-ancestors 'none'" in r.getheader("Content-Security-Policy")
    for name in ("app.js", "style.css"):
        r, data = agent.request("GET", "/" + name, token=False)
        assert r.status == 200 and agent.token.encode() not in data
    r, _ = agent.request("GET", "/", token=False, headers={"Origin": "https://attacker.example"})
    assert r.status == 403


def test_token_is_made_once_kept_private_and_refused_when_others_may_read_it(agent, tmp_path):
    file = agent.config_home / "tavrin-agent" / "token"
    assert stat.S_IMODE(file.stat().st_mode) == 0o600
    assert stat.S_IMODE(file.parent.stat().st_mode) == 0o700
    assert len(agent.token) == 64 and file.read_text().strip() == agent.token
    again = subprocess.run([agent.proc.args[0], "--token"], env=agent.env, capture_output=True, text=True)
    assert again.stdout.strip() == agent.token
    file.chmod(0o644)
    refused = subprocess.run([agent.proc.args[0], "--token"], env=agent.env, capture_output=True, text=True)
    assert refused.returncode == 1 and "chmod 600" in refused.stderr and agent.token not in refused.stderr


def test_other_users_of_the_machine_are_refused(agent):
    if os.geteuid() != 0:
        pytest.skip("needs root to connect as another user")
    client = (f"import http.client; c = http.client.HTTPConnection('127.0.0.1', {agent.port}); "
              f"c.request('GET', '/'); print(c.getresponse().status)")
    out = subprocess.run(["/usr/bin/python3", "-c", client], user=65534, group=65534, capture_output=True,
                         text=True, timeout=30)
    assert out.stdout.strip() == "403", out.stderr


def test_sigterm_stops_cleanly_and_deletes_the_documents(agent):
    assert agent.json("POST", "/v1/scan", {})[0] == 200
    folder = agent.documents_folder()
    assert folder.exists()
    assert agent.stop() == 0
    assert not folder.exists()
    assert agent.wait_log("stopped")


def test_documents_left_by_a_killed_agent_are_removed_at_the_next_start(start_agent):
    a = start_agent()
    assert a.json("POST", "/v1/scan", {})[0] == 200
    left = a.documents_folder()
    a.proc.kill()
    a.proc.wait()
    b = start_agent(runtime=a.runtime)
    assert not left.exists()
    assert b.documents_folder().exists()


# ---- the scanner's one thread --------------------------------------------------

def test_a_request_while_the_scanner_works_gets_409_not_a_wait(start_agent):
    # Real time and an answer that never comes: the scan holds the scanner for
    # the library's 10 s timeout.
    a = start_agent(scenario={"time": "real", "documents": [{"fault": "no_answer"}, {}]})
    ws = wsclient.connect(a)
    assert wsclient.next_message(ws)["type"] == "scanner"
    result = {}
    scan = threading.Thread(target=lambda: result.update(answer=a.json("POST", "/v1/scan", {})))
    scan.start()
    assert wsclient.next_message(ws, "scan_started")["command"] == 6
    started = time.monotonic()
    for method, path, body in (("GET", "/v1/scanner", None), ("POST", "/v1/scan", {}),
                               ("POST", "/v1/reset", None), ("POST", "/v1/print", {"text": "X"})):
        status, err, _ = a.json(method, path, body)
        assert status == 409 and err["error"] == "busy", (path, err)
    assert time.monotonic() - started < 5, "busy requests waited for the scan"
    # Requests that need no scanner go on meanwhile.
    assert a.json("GET", "/v1/documents")[0] == 200
    scan.join(30)
    status, err, _ = result["answer"]
    assert status == 502 and err["error"] == "device_failure"
    assert wsclient.next_message(ws, "error")["code"] == "device_failure"
    assert a.json("POST", "/v1/scan", {})[0] == 200


def test_unplug_during_a_scan_is_an_error_and_a_removal_then_the_replug_an_arrival(start_agent):
    scenario = {"time": "simulated", "documents": [{"fault": {"kind": "unplug_during_upload", "after_bytes": 4096}}, {}]}
    a = start_agent(scenario=scenario)
    ws = wsclient.connect(a)
    assert wsclient.next_message(ws)["present"] is True
    status, err, _ = a.json("POST", "/v1/scan", {})
    assert status == 503 and err["error"] == "scanner_gone"
    removed = wsclient.next_message(ws, "scanner")
    assert removed["event"] == "removed" and removed["present"] is False
    assert wsclient.next_message(ws, "error")["code"] == "scanner_gone"
    status, scanner, _ = a.json("GET", "/v1/scanner")
    assert scanner["present"] is False and scanner["power_state"] == "offline" and scanner["info"] is None
    assert a.json("POST", "/v1/scan", {})[1]["error"] == "no_scanner"
    for attached in (False, True):
        a.scenario.write_text(json.dumps(dict(scenario, attached=attached)))
        time.sleep(1.5)  # the scenario file is looked at about once a second
    arrived = wsclient.next_message(ws, "scanner")
    assert arrived["event"] == "arrived" and arrived["model"] == "TAVRIN-V"
    assert a.json("POST", "/v1/scan", {})[0] == 200


def test_empty_feeder_is_422_and_no_document(start_agent):
    a = start_agent(scenario={"time": "simulated", "documents": []})
    status, err, _ = a.json("POST", "/v1/scan", {})
    assert status == 422 and err["error"] == "feeder_empty"
    assert a.json("GET", "/v1/documents")[1]["documents"] == []


def test_no_scanner_at_start_is_503_until_one_arrives(start_agent):
    a = start_agent(scenario={"time": "simulated", "attached": False})
    ws = wsclient.connect(a)
    assert wsclient.next_message(ws)["present"] is False
    assert a.json("GET", "/v1/scanner")[1]["present"] is False
    status, err, _ = a.json("POST", "/v1/scan", {})
    assert status == 503 and err["error"] == "no_scanner"
    a.scenario.write_text(json.dumps({"time": "simulated", "attached": True}))
    assert wsclient.next_message(ws, "scanner")["event"] == "arrived"
    assert a.json("POST", "/v1/scan", {})[0] == 200


def test_event_clients_are_limited(start_agent):
    a = start_agent(config={"max_event_clients": 1})
    first = wsclient.connect(a)
    wsclient.next_message(first)
    with pytest.raises(websocket.WebSocketBadStatusException) as refused:
        wsclient.connect(a)
    assert refused.value.status_code == 503
    first.close()
    # A place again once the agent has seen the close.
    deadline = time.monotonic() + 10
    while True:
        try:
            again = wsclient.connect(a)
            break
        except websocket.WebSocketBadStatusException:
            assert time.monotonic() < deadline, "the closed client's place was not freed"
            time.sleep(0.05)
    assert wsclient.next_message(again)["type"] == "scanner"


# ---- events --------------------------------------------------------------------

def test_events_bring_the_state_the_scan_and_answer_pings(agent):
    ws = wsclient.connect(agent)
    assert ws.getsubprotocol() == "tavrin.v1"
    hello = wsclient.next_message(ws)
    assert hello["type"] == "scanner" and hello["event"] == "state" and hello["present"] is True
    status, doc, _ = agent.json("POST", "/v1/scan", {})
    assert wsclient.next_message(ws)["type"] == "scan_started"
    assert wsclient.next_message(ws)["document"] == doc
    ws.send(json.dumps({"type": "ping", "data": 7}))
    assert wsclient.next_message(ws) == {"type": "pong", "data": 7}
    header_client = wsclient.connect(agent, token="header")
    assert wsclient.next_message(header_client)["type"] == "scanner"


@pytest.mark.parametrize("token, origin, host, status", [
    (None, None, None, 401),
    ("f" * 64, None, None, 401),
    ("subprotocol", "https://attacker.example", None, 403),
    ("subprotocol", None, "attacker.example:{port}", 421),
], ids=["no token", "wrong token", "other origin", "rebound name"])
def test_events_refuse_the_handshake(shared_agent, token, origin, host, status):
    agent = shared_agent
    with pytest.raises(websocket.WebSocketBadStatusException) as refused:
        wsclient.connect(agent, token=token, origin=origin, host=host and host.format(port=agent.port))
    assert refused.value.status_code == status


def test_oversized_message_closes_the_socket(agent):
    ws = wsclient.connect(agent)
    wsclient.next_message(ws)
    ws.send(json.dumps({"type": "ping", "data": "x" * 20000}))
    with pytest.raises(websocket.WebSocketConnectionClosedException):
        while True:
            ws.recv()
    assert agent.wait_log("closed an event client: a message of")


def test_a_client_that_stops_reading_is_dropped_and_the_others_go_on(start_agent):
    a = start_agent(config={"max_queued_bytes": 65536, "websocket_timeout_ms": 500})
    slow = wsclient.connect(a, sockopt=((socket.SOL_SOCKET, socket.SO_RCVBUF, 4096),))
    good = wsclient.connect(a)
    received = queue.Queue()

    def read_good():  # a client that reads all along (and so answers pings)
        try:
            while True:
                received.put(json.loads(good.recv()))
        except (websocket.WebSocketException, OSError, ValueError):
            received.put(None)

    threading.Thread(target=read_good, daemon=True).start()
    # Each ping's answer is as large as the ping; the slow client reads none.
    ping = json.dumps({"type": "ping", "data": "x" * 8000})
    try:
        for _ in range(2000):
            slow.send(ping)
            if a.wait_log("dropped event client", timeout=0):
                break
    except (websocket.WebSocketException, OSError):
        pass  # closed by the agent while sending
    assert a.wait_log("dropped event client .*stopped reading", timeout=20)
    status, doc, _ = a.json("POST", "/v1/scan", {})
    assert status == 200
    while (m := received.get(timeout=10)) is not None and m["type"] != "scan_finished":
        pass
    assert m is not None and m["document"]["id"] == doc["id"]
    slow.shutdown()
    good.close()
