"""The events WebSocket as a test drives it (websocket-client)."""
import json

import websocket


def connect(agent, token="subprotocol", origin=None, host=None, sockopt=(), timeout=10):
    protocols = ["tavrin.v1"]
    header = []
    if token == "subprotocol":
        protocols.append("tavrin-token." + agent.token)
    elif token == "header":
        header.append("Authorization: Bearer " + agent.token)
    elif token:
        protocols.append("tavrin-token." + token)
    ws = websocket.WebSocket(sockopt=sockopt)
    ws.settimeout(timeout)
    ws.connect(f"ws://127.0.0.1:{agent.port}/v1/events", subprotocols=protocols, header=header,
               origin=origin or agent.origin, host=host or f"127.0.0.1:{agent.port}")
    return ws


def next_message(ws, wanted_type=None):
    while True:
        m = json.loads(ws.recv())
        if wanted_type is None or m["type"] == wanted_type:
            return m
