"""Scripted HTTP/1.1 peer for the JSON-service tests.

    http_peer.py CONFIG LOGDIR [CERTFILE KEYFILE]

CONFIG is a JSON object:
  "routes": list of {"path", "contains", "status", "body", "delay",
            "stream", "length", "linger"}; the first route whose path
            equals the request path (the target before any "?") and whose
            "contains" (optional) occurs in the body answers; otherwise 404
            with an empty body.
            The body is "body" in UTF-8, or the raw bytes of "hex", or the
            UTF-8 texts of "parts" ([text, count] pairs) each repeated count
            times. With "stream" true the reply has no length and its body
            is 1 MiB blocks of "x" until the client goes. "length" is the
            Content-Length announced in place of the body's own (a lie);
            "linger" the seconds the connection stays open after the body.
  "hold": {"until": n, "max": seconds, "settle": seconds}: replies wait
          until n requests have been open at once and "settle" seconds
          (default 0) more have passed, in which a client that keeps no
          bound of n sends its next one; then none waits any more. Or
          until "max" seconds have passed.
Every request is written raw (request line, header lines as received, the
blank line, the body) to LOGDIR/req-<n>.txt in arrival order; the largest
number of requests open at once goes to LOGDIR/max-open. A request is open
from its arrival until its reply is about to leave: the client may start
its next request as soon as the reply reaches it, before this peer's
thread runs again. Replies carry
Content-Length and Connection: close. With a certificate and key the peer
speaks TLS. Listens on 127.0.0.1, port printed first.
"""
import json
import os
import socket
import ssl
import sys
import threading
import time

CONFIG = json.loads(open(sys.argv[1], encoding="utf-8").read(), strict=False)
LOGDIR = sys.argv[2]
STATE = {"next": 0, "open": 0, "max": 0, "release_at": None}
COND = threading.Condition()
REASONS = {200: "OK", 204: "No Content", 404: "Not Found", 500: "Internal Server Error"}


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    return head, body


def route(target, body):
    path = target.split("?", 1)[0]
    for r in CONFIG.get("routes", []):
        if r.get("path") == path and r.get("contains", "").encode("utf-8") in body:
            return r
    return {"status": 404, "body": ""}


def payload_of(answer):
    if "hex" in answer:
        return bytes.fromhex(answer["hex"])
    if "parts" in answer:
        return b"".join(text.encode("utf-8") * count for text, count in answer["parts"])
    return answer.get("body", "").encode("utf-8")


def request_ends():
    with COND:
        STATE["open"] -= 1


def serve(conn):
    is_open = False
    try:
        request = read_request(conn)
        if request is None:
            return
        head, body = request
        hold = CONFIG.get("hold")
        with COND:
            number = STATE["next"]
            STATE["next"] += 1
            STATE["open"] += 1
            is_open = True
            STATE["max"] = max(STATE["max"], STATE["open"])
            with open(os.path.join(LOGDIR, "max-open"), "w") as f:
                f.write(str(STATE["max"]))
            if hold and STATE["open"] >= hold["until"] and STATE["release_at"] is None:
                STATE["release_at"] = time.time() + hold.get("settle", 0)
            COND.notify_all()
        with open(os.path.join(LOGDIR, "req-%d.txt" % number), "wb") as f:
            f.write(head + b"\r\n\r\n" + body)
        target = head.split(b"\r\n")[0].split(b" ")[1].decode("latin-1")
        answer = route(target, body)
        if hold:
            deadline = time.time() + hold["max"]
            with COND:
                while (left := min(deadline, STATE["release_at"] or deadline) - time.time()) > 0:
                    COND.wait(left)
        time.sleep(answer.get("delay", 0))
        is_open = False
        request_ends()
        if answer.get("stream"):
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n")
            block = b"x" * (1 << 20)
            while True:
                conn.sendall(block)
        payload = payload_of(answer)
        status = answer.get("status", 200)
        reply = ("HTTP/1.1 %d %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                 "Connection: close\r\n\r\n" % (status, REASONS.get(status, "Status"),
                                                  answer.get("length", len(payload))))
        conn.sendall(reply.encode("latin-1") + payload)
        time.sleep(answer.get("linger", 0))
    except (OSError, ssl.SSLError):
        pass
    finally:
        if is_open:
            request_ends()
        conn.close()


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(64)
context = None
if len(sys.argv) > 4:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
print(listener.getsockname()[1], flush=True)


def accept_and_serve(conn):
    if context is not None:
        try:
            conn = context.wrap_socket(conn, server_side=True)
        except (OSError, ssl.SSLError):
            conn.close()
            return
    serve(conn)


while True:
    client, _ = listener.accept()
    threading.Thread(target=accept_and_serve, args=(client,), daemon=True).start()
