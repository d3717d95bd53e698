"""Scripted HTTP/1.1 peer for the service-call tests.

    http_peer.py ROUTES LOGDIR [CERT KEY]

ROUTES is a JSON object: request path -> reply {"status": 200, "body": text,
"delay": seconds before replying}; a path not listed gets 404 with an empty
body. Every request n is written to LOGDIR/req-<n>.log byte for byte: the
request line, the raw header lines, the blank line and the body. Replies
carry Content-Length and Connection: close. With CERT and KEY the peer
speaks TLS. Listens on 127.0.0.1, port printed first.
"""
import json
import os
import socketserver
import ssl
import sys
import threading
import time

ROUTES = json.load(open(sys.argv[1], encoding="utf-8"))
LOGDIR = sys.argv[2]
TLS = None
if len(sys.argv) > 4:
    TLS = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    TLS.load_cert_chain(sys.argv[3], sys.argv[4])
COUNTER = {"next": 0}
LOCK = threading.Lock()
REASONS = {200: "OK", 204: "No Content", 404: "Not Found", 500: "Internal Server Error"}


def read_request(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return data
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return head + b"\r\n\r\n" + body


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        if TLS is not None:
            try:
                sock = TLS.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError):
                return
        with LOCK:
            number = COUNTER["next"]
            COUNTER["next"] += 1
        request = read_request(sock)
        with open(os.path.join(LOGDIR, "req-%d.log" % number), "wb") as log:
            log.write(request)
        target = request.split(b" ", 2)[1].decode("latin-1") if request.count(b" ") >= 2 else ""
        route = ROUTES.get(target, {"status": 404, "body": ""})
        time.sleep(route.get("delay", 0))
        status = route.get("status", 200)
        body = route.get("body", "").encode("utf-8")
        head = "HTTP/1.1 %d %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (
            status, REASONS.get(status, "Status"), len(body))
        try:
            sock.sendall(head.encode("latin-1") + (body if status != 204 else b""))
        except OSError:
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
