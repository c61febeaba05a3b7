"""Seeded fuzzing of vorlix-vnc's web port: bad upgrade requests, frames a
client may not send (unmasked, reserved bits, unknown opcodes, fragmented or
long control frames, lengths past any bound, continuations out of place),
random bytes as frames, and request targets that try to leave the web
folder, over many connections bounded in count and time, while a viewer over
WebSocket checks every update it gets against the scene. Each bad
connection must end alone with the right close code or HTTP status, and the
server must keep serving.
    python3 web_fuzz_test.py BIN_DIR WINE_RUN [unittest arguments]"""

import os
import random
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fuzz_test  # noqa: E402
import rfb_viewer as rfb  # noqa: E402
import vnc_test  # noqa: E402
import web_test  # noqa: E402
import ws_client as ws  # noqa: E402

SEED = 6455
CONNECTIONS = 5000
TIME_LIMIT = 240  # seconds for the flood, whatever the count reached

# Frames that end the WebSocket, and the close code the server gives.
FATAL_FRAMES = [
    ("unmasked", dict(opcode=ws.OP_BINARY, payload=b"\0\0\0\0", masked=False), 1002),
    ("reserved bit", dict(opcode=ws.OP_BINARY, payload=b"x", rsv=4), 1002),
    ("unknown opcode", dict(opcode=0x3, payload=b"x"), 1002),
    ("unknown control opcode", dict(opcode=0xB, payload=b""), 1002),
    ("fragmented ping", dict(opcode=ws.OP_PING, payload=b"hi", fin=False), 1002),
    ("ping of 126 bytes", dict(opcode=ws.OP_PING, payload=bytes(126)), 1002),
    ("continuation first", dict(opcode=ws.OP_CONTINUATION, payload=b"x"), 1002),
    ("text", dict(opcode=ws.OP_TEXT, payload=b"RFB"), 1003),
    ("length with its top bit", dict(opcode=ws.OP_BINARY, payload=b"", length_bytes=8, stated_length=1 << 63), 1002),
    ("length of 2^62", dict(opcode=ws.OP_BINARY, payload=b"", length_bytes=8, stated_length=1 << 62), 1009),
    ("length of 5 MB", dict(opcode=ws.OP_BINARY, payload=b"", stated_length=5 << 20), 1009),
    ("close with code 999", dict(opcode=ws.OP_CLOSE, payload=struct.pack(">H", 999)), 1002),
    ("close with a bad reason", dict(opcode=ws.OP_CLOSE, payload=struct.pack(">H", 1000) + b"\xff\xfe"), 1007),
]

BAD_HEADS = [
    b"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
    b"GET /websockify HTTP/1.0\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
    b"GET /websockify HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    b"Sec-WebSocket-Key: short\r\nSec-WebSocket-Version: 13\r\n\r\n",
    b"GET /websockify HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n",
    b"POST /websockify HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
    b"GET /websockify HTTP/1.1\r\n" + b"X-Pad: " + b"a" * 20000 + b"\r\n\r\n",
    b"GET /websockify HTTP/1.1\r\n" + b"X: y\r\n" * 100 + b"\r\n",
    b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + bytes(40),  # a TLS hello on the plain port
    b"GET\r\n\r\n",
]

ESCAPING_TARGETS = [
    "/../vnc.html", "/..%2fvorlix-vnc.exe", "/%2e%2e/%2e%2e/windows/win.ini", "/app/../../Vorlix.dll",
    "/app%5c..%5c..%5cVorlix.dll", "/C:/windows/win.ini", "/C:%5cwindows%5cwin.ini", "//server/share/x",
    "/app/CON", "/NUL.js", "/com1.html", "/app/ui.js%00.html", "/app/ui.js::$DATA", "/app/ui.js.",
    "/%252e%252e/vnc.html", "/app//ui.js/..", "/.", "/app/.",
]


def upgraded(port):
    """A WebSocket on the web port, past its handshake."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    return ws.WebSocket(sock, "127.0.0.1:%d" % port)


def close_code(socket_, seconds=10):
    """The code of the server's close frame, after any RFB data; None if the
    TCP connection ended without one."""
    socket_.settimeout(seconds)
    try:
        for _ in range(20):
            opcode, _ = socket_.read_message()
            if opcode == ws.OP_CLOSE:
                return socket_.close_code
    except (ws.WebSocketError, OSError):
        pass
    return socket_.close_code


def http_status(port, raw):
    """The status of the server's answer to raw bytes; None if it closed
    without one."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    try:
        try:
            sock.sendall(raw)
        except OSError:
            pass  # the server may stop reading a head past its bound
        answer = b""
        try:
            while b"\r\n" not in answer:
                chunk = sock.recv(4096)
                if not chunk:
                    break
                answer += chunk
        except OSError:
            pass
        parts = answer.split(b" ", 2)
        return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else None
    finally:
        sock.close()


def random_frames(r):
    """Bytes a confused or hostile client sends after its handshake."""
    kind = r.randrange(4)
    if kind == 0:
        return r.randbytes(r.randrange(1, 200))
    if kind == 1:  # a frame whose header promises more than arrives
        return ws.encode_frame(ws.OP_BINARY, r.randbytes(r.randrange(10)), mask_key=r.randbytes(4),
                               stated_length=r.randrange(10, 70000))
    if kind == 2:  # a fragmented message cut by controls, some of them bad
        out = ws.encode_frame(ws.OP_BINARY, b"RFB", fin=False, mask_key=r.randbytes(4))
        for _ in range(r.randrange(1, 6)):
            op = r.choice([ws.OP_PING, ws.OP_PONG, ws.OP_BINARY, ws.OP_CONTINUATION, 0x7])
            out += ws.encode_frame(op, r.randbytes(r.randrange(20)), fin=r.random() < 0.7, mask_key=r.randbytes(4))
        return out
    name, frame, _ = r.choice(FATAL_FRAMES)
    return ws.encode_frame(frame["opcode"], frame.get("payload", b""), frame.get("fin", True),
                           r.randbytes(4) if frame.get("masked", True) else None, frame.get("rsv", 0),
                           frame.get("length_bytes"), frame.get("stated_length"))


class WebFuzz(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = web_test.start(seconds=420)

    @classmethod
    def tearDownClass(cls):
        cls.server.kill()

    def test_frames_a_client_may_not_send_end_the_websocket_with_their_code(self):
        for name, frame, code in FATAL_FRAMES:
            with self.subTest(name):
                socket_ = upgraded(self.server.http_port)
                try:
                    socket_.send_frame(**frame)
                    self.assertEqual(code, close_code(socket_))
                finally:
                    socket_.close()

    def test_bad_upgrade_requests_are_answered_and_ended(self):
        for raw in BAD_HEADS:
            with self.subTest(raw[:40]):
                status = http_status(self.server.http_port, raw)
                self.assertIn(status, (400, 403, 404, 405, 426, None))
                self.assertNotEqual(101, status)

    def test_targets_outside_the_web_folder_are_not_found(self):
        for target in ESCAPING_TARGETS:
            with self.subTest(target=target):
                raw = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % target).encode("latin-1")
                self.assertEqual(404, http_status(self.server.http_port, raw))

    def test_a_flood_of_bad_connections_leaves_a_good_viewer_its_updates(self):
        r = random.Random(SEED)
        reference = rfb.SceneReference(vnc_test.BIN_DIR, vnc_test.WINE_RUN)
        self.addCleanup(reference.close)
        good = vnc_test.GoodViewer(lambda: web_test.ws_client.websocket_viewer(self.server.http_port))
        self.assertTrue(good.admitted.wait(30), "the good viewer was not admitted")
        started = time.time()
        connections = 0
        try:
            while connections < CONNECTIONS and time.time() - started < TIME_LIMIT and not good.error:
                connections += 1
                kind = r.randrange(3)
                if kind == 0:
                    http_status(self.server.http_port, r.choice(BAD_HEADS + [r.randbytes(r.randrange(1, 300))]))
                elif kind == 1:
                    target = r.choice(ESCAPING_TARGETS)
                    raw = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % target).encode("latin-1")
                    self.assertEqual(404, http_status(self.server.http_port, raw), target)
                else:
                    try:
                        socket_ = upgraded(self.server.http_port)
                    except (ws.WebSocketError, OSError) as error:
                        self.fail("a good upgrade failed during the flood: %r" % error)
                    try:
                        socket_.sock.sendall(b"RFB 003.008\n" + random_frames(r))
                        fuzz_test.drain(socket_.sock, 0.02)
                    except OSError:
                        pass  # reset by the server mid-send
                    finally:
                        socket_.sock.close()
            updates_before = len(good.updates)
            time.sleep(2)
            self.assertIsNone(good.error, "\n".join(self.server.stderr_lines[-40:]))
            self.assertGreater(len(good.updates), updates_before, "the good viewer stopped getting updates")
            self.assertTrue(self.server.running(), "the server stopped")
        finally:
            good.stop()
        checker = vnc_test.FrameChecker(reference, self.server)
        checker.step = 0
        for number, (crc, view, at) in enumerate(good.updates):
            self.assertIsNotNone(checker.match(crc, view, rfb.FORMAT_32, at),
                                 "update %d of the good viewer matches no step of the scene" % number)
        print("web fuzz: %d connections in %.0f s; %d updates checked" %
              (connections, time.time() - started, checker.checked))


if __name__ == "__main__":
    vnc_test.BIN_DIR, vnc_test.WINE_RUN = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
