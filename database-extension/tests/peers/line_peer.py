"""Scripted signing-server peer for the line-protocol tests.

    line_peer.py SCRIPT LOGDIR

SCRIPT is a JSON list of connection scripts; connection n follows entry
min(n, last). A script is an object:
  "greeting": text sent on connect (default "SIGNSERVER 2.0")
  "replies": command name (first word of the line, or "BODY" for a dotted
             body) -> reply text; default "OK: done" ("CHECKCHAIN: OK" for
             CHECK, whose "OK: x" lines would name a column OK)
  "slow": seconds to wait before reading each dotted body
  "drip": [bytes, seconds]: each dotted body is read that many bytes at a
          time, pausing that long between reads
Replies get CR LF appended unless they end in one. Special replies:
  "@close"   close the connection, "@silent" answer nothing more,
  "@stream TEXT"   send TEXT (nothing appended) over and over, as fast as
             it goes, until the client goes,
  "@trickle TEXT"  the same, once every 10 ms,
  "@reset TEXT"    send TEXT (nothing appended), then reset the connection,
  "@partial TEXT"  send TEXT (nothing appended), then answer nothing more,
  "A@@B"     send A now and B just before the next reply.
Each reply goes out in one sendall. The raw bytes received on connection n
are appended to LOGDIR/conn-<n>.log. Listens on 127.0.0.1, port printed first.
"""
import json
import os
import socket
import socketserver
import struct
import sys
import threading
import time

SCRIPT = json.load(open(sys.argv[1], encoding="utf-8"))
LOGDIR = sys.argv[2]
COUNTER = {"next": 0}
LOCK = threading.Lock()


def wire(text):
    data = text.encode("latin-1") if isinstance(text, str) else text
    return data if data.endswith(b"\r\n") else data + b"\r\n"


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        with LOCK:
            self.number = COUNTER["next"]
            COUNTER["next"] += 1
        self.script = SCRIPT[min(self.number, len(SCRIPT) - 1)]
        self.buffer = bytearray()
        self.held = b""
        self.log = open(os.path.join(LOGDIR, "conn-%d.log" % self.number), "ab", buffering=0)

    def finish(self):
        self.log.close()
        # Tells the test that the log is whole: the extension may return
        # before this side has read everything it sent.
        open(os.path.join(LOGDIR, "conn-%d.done" % self.number), "wb").close()

    def read_until(self, marker, drip=None):
        searched = 0
        while self.buffer.find(marker, searched) < 0:
            searched = max(0, len(self.buffer) - len(marker) + 1)
            if drip:
                time.sleep(drip[1])
            chunk = self.request.recv(drip[0] if drip else 262144)
            if not chunk:
                return None
            self.log.write(chunk)
            self.buffer += chunk
        end = self.buffer.index(marker) + len(marker)
        unit = bytes(self.buffer[:end])
        del self.buffer[:end]
        return unit

    def repeat(self, text, pause):
        """Sends the text over and over until the client goes."""
        data = text.encode("latin-1")
        if not pause:
            data *= max(1, 65536 // len(data))
        try:
            while True:
                self.request.sendall(data)
                time.sleep(pause)
        except OSError:
            pass

    def reply(self, text):
        """False when the dialogue ends here."""
        if text == "@close":
            return False
        if text == "@silent" or text.startswith("@partial "):
            self.request.sendall(text[len("@partial "):].encode("latin-1") if text != "@silent" else b"")
            while self.request.recv(65536):
                pass
            return False
        if text.startswith("@reset "):
            self.request.sendall(text[len("@reset "):].encode("latin-1"))
            # A zero linger makes the close a reset, not an orderly end.
            self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.request.close()
            return False
        for name, pause in (("@stream ", 0), ("@trickle ", 0.01)):
            if text.startswith(name):
                self.repeat(text[len(name):], pause)
                return False
        now, _, later = text.partition("@@")
        self.request.sendall(self.held + wire(now))
        self.held = wire(later) if later else b""
        return True

    def handle(self):
        replies = self.script.get("replies", {})
        if not self.reply(self.script.get("greeting", "SIGNSERVER 2.0")):
            return
        body_next = False
        while True:
            if body_next:
                time.sleep(self.script.get("slow", 0))
                unit = self.read_until(b"\r\n.\r\n", self.script.get("drip"))
                name = "BODY"
            else:
                unit = self.read_until(b"\r\n")
                name = unit.split(b" ")[0].strip().decode("latin-1") if unit else ""
            if unit is None:
                return
            body_next = name in ("STRS", "SIGN")
            default = "CHECKCHAIN: OK" if name == "CHECK" else "OK: done"
            if not self.reply(replies.get(name, default)) or name == "QUIT":
                return


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
