"""Seeded fuzzing of vorlix-vnc: 10,000 malformed or hostile messages over
many connections (garbage before the handshake, unknown types, impossible
pixel formats, counts that promise more than arrives, cut text of 4 GB,
half a message then silence, a viewer that stops reading) while a
well-behaved viewer checks every update it gets against the scene. The
server must end each bad connection alone, keep serving, and stay within
its memory.
    python3 fuzz_test.py BIN_DIR WINE_RUN [unittest arguments]"""

import os
import random
import re
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rfb_viewer as rfb  # noqa: E402
import vnc_test  # noqa: E402

SEED = 6143
MESSAGES = 10000
MAX_PEAK_MEMORY_KB = 200 * 1024


def pixel_format(r):
    return struct.pack(">BBBBHHHBBBxxx", r.choice([0, 1, 8, 15, 16, 24, 32, 64, 255]), r.randrange(256),
                       r.randrange(2), r.randrange(2), r.randrange(65536), r.randrange(65536), r.randrange(65536),
                       r.randrange(256), r.randrange(256), r.randrange(256))


def malformed_message(r):
    """One hostile message after the handshake; True when the server is
    expected to end the connection for it."""
    kind = r.randrange(12)
    if kind == 0:
        return bytes([r.choice([1, 7, 9, 100, 149, 200, 249, 254, 255])]) + r.randbytes(r.randrange(20)), True
    if kind == 1:
        return b"\0\0\0\0" + pixel_format(r), None  # may be servable by chance
    if kind == 2:  # encodings promising more than arrive
        count = r.randrange(1, 65536)
        return struct.pack(">BxH", 2, count) + r.randbytes(4 * r.randrange(min(count, 50))), None
    if kind == 3:
        return struct.pack(">BBHHHH", 3, r.randrange(256), *(r.randrange(65536) for _ in range(4))), False
    if kind == 4:
        return struct.pack(">BBxxI", 4, r.randrange(256), r.getrandbits(32)), False
    if kind == 5:
        return struct.pack(">BBHH", 5, r.randrange(256), r.randrange(65536), r.randrange(65536)), False
    if kind == 6:  # cut text of up to 4 GB
        return struct.pack(">BxxxI", 6, r.choice([0xFFFFFFFF, 0x7FFFFFFF, 1 << 24, r.getrandbits(32)])), True
    if kind == 7:  # cut text cut short
        return struct.pack(">BxxxI", 6, 1000) + r.randbytes(r.randrange(999)), None
    if kind == 8:  # a desktop size the viewer may not set
        screens = r.randrange(256)
        return struct.pack(">BxHHBx", 251, r.randrange(65536), r.randrange(65536), screens) + \
            r.randbytes(16 * r.randrange(screens + 1)), None
    if kind == 9:
        return r.randbytes(r.randrange(1, 64)), None
    if kind == 10:  # the start of a message, then nothing
        whole = struct.pack(">BBHHHH", 3, 1, 0, 0, 10, 10)
        return whole[:r.randrange(1, len(whole))], None
    return b"\0\0\0", None  # SetPixelFormat's padding only


def drain(sock, seconds):
    sock.settimeout(seconds)
    got = 0
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return got, True
            got += len(chunk)
    except (socket.timeout, OSError):
        return got, False


class Fuzz(unittest.TestCase):
    def test_ten_thousand_malformed_messages_leave_the_server_serving(self):
        r = random.Random(SEED)
        server = vnc_test.start_server(seconds=400)
        reference = rfb.SceneReference(vnc_test.BIN_DIR, vnc_test.WINE_RUN)
        good = vnc_test.GoodViewer(lambda: rfb.Viewer(server.port))
        # The flood starts once the good viewer is in: its own handshake is
        # held to the handshake limits like any other, and a loaded machine
        # may keep its thread from answering in time.
        good.admitted.wait(30)
        try:
            # Connections that go silent half-way, and one that stops reading.
            silent = []
            for cut in (b"RFB 003", b"RFB 003.008\n\x01\x01\x03\x01\x00", b"RFB 003.008\n\x01\x01\x06\0\0\0\0\0\0\x10"):
                s = socket.create_connection(("127.0.0.1", server.port), timeout=30)
                s.sendall(cut)
                silent.append(s)
            # The deaf viewer keeps asking for whole frames and never reads:
            # once the socket's buffers are full the server must give up on it.
            deaf = socket.create_connection(("127.0.0.1", server.port), timeout=30)
            deaf.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            deaf.sendall(b"RFB 003.008\n\x01\x01" + struct.pack(">BxH", 2, 1) + struct.pack(">i", rfb.RAW))
            deaf_ended = {}

            def keep_asking():
                began = time.time()
                try:
                    while time.time() - began < 60:
                        deaf.sendall(struct.pack(">BBHHHH", 3, 0, 0, 0, 640, 480))
                        time.sleep(0.05)
                except OSError:
                    deaf_ended["after"] = time.time() - began

            asker = threading.Thread(target=keep_asking, daemon=True)
            asker.start()
            started = time.time()

            sent = connections = ended_by_server = 0
            while sent < MESSAGES:
                connections += 1
                s = socket.create_connection(("127.0.0.1", server.port), timeout=30)
                try:
                    if r.randrange(10) == 0:
                        s.sendall(r.randbytes(r.randrange(1, 40)))  # garbage for a version
                        sent += 1
                    else:
                        s.sendall(b"RFB 003.008\n\x01\x01")
                        for _ in range(r.randrange(1, 25)):
                            message, _ = malformed_message(r)
                            s.sendall(message)
                            sent += 1
                    _, closed = drain(s, 0.02)
                    ended_by_server += closed
                except OSError:
                    ended_by_server += 1  # reset by the server mid-send
                finally:
                    s.close()
                if good.error:
                    break

            # Bounded time: the silent connections and the deaf viewer are
            # ended within the server's limits (5 s, 10 s) plus slack.
            for s in silent:
                _, closed = drain(s, max(1.0, started + 20 - time.time()))
                self.assertTrue(closed, "a connection that went silent half-way was not ended")
            asker.join(70)
            self.assertIn("after", deaf_ended, "a viewer that stopped reading was not ended")
            self.assertLess(deaf_ended["after"], 40)
            updates_before = len(good.updates)
            time.sleep(2)
            self.assertIsNone(good.error, "\n".join(server.stderr_lines[-40:]))
            self.assertGreater(len(good.updates), updates_before, "the well-behaved viewer stopped getting updates")
            self.assertTrue(server.running(), "the server stopped")
            self.assertGreaterEqual(sent, MESSAGES)
        finally:
            good.stop()
        checker = vnc_test.FrameChecker(reference, server)
        checker.step = 0
        try:
            for number, (crc, view, at) in enumerate(good.updates):
                self.assertIsNotNone(checker.match(crc, view, rfb.FORMAT_32, at),
                                     "update %d of the well-behaved viewer matches no step of the scene" % number)
        finally:
            reference.close()
        # The status line (every 10 s) gives the peak so far.
        lines = len(server.stdout_lines)
        deadline = time.time() + 30
        while len(server.stdout_lines) == lines and time.time() < deadline:
            time.sleep(0.5)
        server.kill()
        summary = "\n".join(server.stdout_lines)
        match = re.findall(r"peak memory (\d+) KB", summary)
        self.assertTrue(match, summary)
        peak = int(match[-1])
        self.assertLess(peak, MAX_PEAK_MEMORY_KB)
        print("fuzz: %d messages over %d connections, %d ended by the server; %d updates checked; peak memory %d KB"
              % (sent, connections, ended_by_server, checker.checked, peak))


if __name__ == "__main__":
    vnc_test.BIN_DIR, vnc_test.WINE_RUN = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
