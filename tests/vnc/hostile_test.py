"""vorlix-vnc against peers that mean harm or make mistakes: a right login
pipelined after a failure, a flood while an answer waits, guessers in
parallel and from rotating loopback addresses, idle handshakes that would
keep viewers out, viewers that never read on a 3840x2160 desktop, repeated
SetEncodings, back-to-back connects, and the listen address. Each holds the
server to a documented limit; the server must keep serving.
    python3 hostile_test.py BIN_DIR WINE_RUN [unittest arguments]"""

import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rfb_viewer as rfb  # noqa: E402
import vnc_test  # noqa: E402

PASSWORD = "right-one"
# The throttle's documented schedule: the waits before answers 2 to 5.
DELAYS = [0.5, 1.0, 2.0, 4.0]
# The peak working set of a 640x480 scene server stays under this whatever
# a peer without the password sends (an idle run peaks near 40 MB).
FLOOD_PEAK_KB = 100 * 1024
LARGE = (3840, 2160)
# 3840x2160: the images of the capture chain (about 5 x 33 MB), plus the
# 64 MiB output budget, one update past it and the encode cache's 32 MiB.
LARGE_PEAK_KB = 420 * 1024


def vnc_response(password, challenge):
    """VNC Authentication's answer, by openssl's DES: the key is the password
    padded to 8 bytes with each byte's bits reversed."""
    key = bytes(int("{:08b}".format(b)[::-1], 2) for b in password.encode("latin-1")[:8].ljust(8, b"\0"))
    result = subprocess.run(["openssl", "enc", "-des-ecb", "-nopad", "-K", key.hex(), "-provider", "legacy",
                             "-provider", "default"], input=challenge, capture_output=True, check=True, timeout=30)
    return result.stdout


def start(args=(), password=True, seconds=60, desktop=vnc_test.SCENE):
    env = {"VORLIX_VNC_PASSWORD": PASSWORD} if password else None
    return rfb.Server(vnc_test.BIN_DIR, vnc_test.WINE_RUN,
                      ["--simulate", "scene", "--sim-clock", "real", "--sim-desktop", "%dx%d" % desktop] + list(args),
                      env=env, seconds=seconds)


def challenged(port, source="127.0.0.1"):
    """A socket from source that holds a VNC Authentication challenge."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(30)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    viewer = rfb.Viewer.__new__(rfb.Viewer)
    viewer.sock, viewer.buffer, viewer.bytes_received = s, bytearray(), 0
    assert viewer.read(12) == b"RFB 003.008\n"
    viewer.send(b"RFB 003.008\n")
    count = viewer.u8()
    if count == 0:
        raise rfb.ProtocolError("refused: " + viewer.read(viewer.u32()).decode("latin-1"))
    assert viewer.read(count) == b"\x02"
    viewer.send(b"\x02")
    return viewer, viewer.read(16)


def result(viewer):
    """The SecurityResult: (0, "") or (1, reason)."""
    code = viewer.u32()
    return code, viewer.read(viewer.u32()).decode("latin-1") if code else ""


def fail_once(port):
    viewer, _ = challenged(port)
    viewer.send(bytes(16))
    code, _ = result(viewer)
    viewer.close()
    return code


def peak_kb(server):
    """The peak working set in the summary of a server that has ended."""
    server.stop()
    found = re.findall(r"peak memory (\d+) KB", "\n".join(server.stdout_lines))
    if not found:
        raise AssertionError("no peak memory in the output:\n" + "\n".join(server.stdout_lines))
    return int(found[-1])


def log_lines(server, text):
    return [line for line in server.stderr_lines if text in line]


class Authentication(unittest.TestCase):
    def test_a_right_answer_pipelined_with_client_init_after_a_failure_is_served(self):
        server = start(seconds=40)
        try:
            self.assertEqual(1, fail_once(server.port))
            # The answer waits 0.5 s for the throttle; ClientInit came with it.
            viewer, challenge = challenged(server.port)
            viewer.send(vnc_response(PASSWORD, challenge) + b"\x01")
            self.assertEqual((0, ""), result(viewer))
            self.assertEqual(vnc_test.SCENE, (viewer.u16(), viewer.u16()))
            viewer.read(16)
            self.assertEqual(b"Vorlix desktop", viewer.read(viewer.u32()))
            viewer.close()
            time.sleep(0.5)
            self.assertTrue(server.running(), "the server ended:\n" + server.log())
        finally:
            server.kill()

    def test_a_flood_while_an_answer_waits_stays_within_memory(self):
        server = start(seconds=20)
        try:
            for _ in range(4):
                self.assertEqual(1, fail_once(server.port))  # the next answer now waits 4 s
            viewer, _ = challenged(server.port)
            viewer.send(bytes(16))
            chunk, sent, began = bytes(1 << 20), 0, time.time()
            viewer.sock.settimeout(1)
            while time.time() - began < 5:
                try:
                    sent += viewer.sock.send(chunk)
                except socket.timeout:
                    pass
                except OSError:
                    break  # closed by the server: fine
            viewer.close()
            self.assertTrue(server.running(), "the server ended:\n" + server.log())
        finally:
            peak = peak_kb(server)
        self.assertLess(peak, FLOOD_PEAK_KB, "peak working set %d KB after a flood of %d bytes" % (peak, sent))

    def test_parallel_and_rotating_guessers_are_held_to_the_schedule(self):
        server = start(seconds=60)
        try:
            for rotating in (False, True):
                with self.subTest(rotating=rotating):
                    self.guessers_held(server, rotating)
                    # Locked out: a newcomer from anywhere on loopback is refused at once.
                    with self.assertRaisesRegex(rfb.ProtocolError, "too many authentication failures"):
                        challenged(server.port, "127.77.0.%d" % (2 + rotating))
                    if not rotating:
                        server.kill()
                        server = start(seconds=60)
        finally:
            server.kill()

    def guessers_held(self, server, rotating):
        guessers = [challenged(server.port, "127.%d.%d.%d" % (i, i * 7 % 256, 1 + i) if rotating else "127.0.0.1")
                    for i in range(31)]
        answers = []  # (time, reason)
        lock = threading.Lock()

        def wait_for(viewer):
            try:
                code, reason = result(viewer)
            except (OSError, rfb.ProtocolError):
                code, reason = None, "closed"
            with lock:
                answers.append((time.time(), reason))

        threads = [threading.Thread(target=wait_for, args=(v,), daemon=True) for v, _ in guessers]
        for v, _ in guessers:
            v.send(bytes(16))
        began = time.time()
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        for v, _ in guessers:
            v.close()
        looked_at = sorted(at - began for at, reason in answers if reason == "authentication failed")
        self.assertEqual(5, len(looked_at), "guesses answered of 31: %s" % sorted(answers))
        # Each answer waits its delay after the one before was given; a
        # guesser reads its answer a little after that, later still on a
        # loaded machine, so the sums of the delays are exact bounds and each
        # gap alone is one less the lateness of the answer before it.
        for i, delay in enumerate(DELAYS):
            self.assertGreater(looked_at[i + 1] - looked_at[0], sum(DELAYS[:i + 1]) - 0.1, "answers at %s" % looked_at)
            self.assertGreater(looked_at[i + 1] - looked_at[i], delay / 2, "answers at %s" % looked_at)
        self.assertEqual(31, len(answers))


class Connections(unittest.TestCase):
    def test_idle_handshakes_cannot_keep_a_viewer_out(self):
        server = start(password=False, seconds=60)
        stop = threading.Event()
        idle = []

        def keep_idle():
            # As many connections as there may be viewers, never speaking, each
            # renewed after 8 s (before the handshake limit) or when dropped.
            while not stop.is_set():
                now = time.time()
                for entry in list(idle):
                    s, opened = entry
                    s.setblocking(False)
                    try:
                        dropped = s.recv(65536) == b""
                    except BlockingIOError:
                        dropped = False
                    except OSError:
                        dropped = True
                    if dropped or now - opened > 8:
                        idle.remove(entry)
                        s.close()
                while len(idle) < 32:
                    try:
                        idle.append((socket.create_connection(("127.0.0.1", server.port), timeout=5), time.time()))
                    except OSError:
                        break
                time.sleep(0.5)

        flood = threading.Thread(target=keep_idle, daemon=True)
        flood.start()
        try:
            time.sleep(2)
            served, errors = 0, []
            for _ in range(10):
                viewer = rfb.Viewer(server.port, timeout=10)
                try:
                    viewer.handshake()
                    viewer.request(incremental=False)
                    viewer.receive_update()
                    served += 1
                except (OSError, rfb.ProtocolError) as error:
                    errors.append(repr(error))
                finally:
                    viewer.close()
            reasons = sorted(set(re.sub(r"^.*?viewer [0-9.]+: ", "", line) for line in server.stderr_lines))
            self.assertEqual(10, served, "viewers served of 10 beside idle handshakes: %s; the server's lines: %s"
                             % (errors, reasons))
        finally:
            stop.set()
            flood.join(10)
            for s, _ in idle:
                s.close()
            server.kill()

    def test_a_connection_past_the_limit_hears_too_many_connections(self):
        server = start(["--max-viewers", "1"], password=False, seconds=60)
        try:
            first = rfb.Viewer(server.port)
            first.handshake()
            for version in (b"RFB 003.008\n", b"RFB 003.003\n"):
                late = rfb.Viewer(server.port, version=version)
                with self.assertRaisesRegex(rfb.ProtocolError, "refused: too many connections"):
                    late.handshake()
                late.close()
            if shutil.which("vncsnapshot"):
                # A viewer nobody here wrote says why.
                out = subprocess.run(["vncsnapshot", "127.0.0.1::%d" % server.port, os.devnull], capture_output=True,
                                     timeout=60)
                self.assertNotEqual(0, out.returncode)
                self.assertIn(b"too many connections", out.stdout + out.stderr)
            first.request(incremental=False)
            first.receive_update()
            first.close()
        finally:
            server.kill()

    def test_forty_back_to_back_connects_wait_for_no_retry(self):
        server = start(password=False, seconds=60)
        try:
            waits, sockets = [], []
            for _ in range(40):
                began = time.time()
                sockets.append(socket.create_connection(("127.0.0.1", server.port), timeout=10))
                waits.append(time.time() - began)
            for s in sockets:
                s.close()
            # A full backlog drops the connect, which is retried after 1 s.
            self.assertLess(max(waits), 0.8, "connect times %s" % ["%.2f" % w for w in waits])
        finally:
            server.kill()

    def test_a_refused_shared_viewer_is_logged_once(self):
        server = start(password=False, seconds=60)
        try:
            alone = rfb.Viewer(server.port, shared=False)
            alone.handshake()
            late = rfb.Viewer(server.port)
            with self.assertRaises((rfb.ProtocolError, OSError)):
                late.handshake()
            late.close()
            alone.close()
            time.sleep(0.5)
            lines = log_lines(server, "desktop alone")
            self.assertEqual(1, len([line for line in lines if "refused" in line]), "\n".join(lines))
        finally:
            server.kill()

    def test_repeated_set_encodings_write_a_few_log_lines(self):
        server = start(password=False, seconds=60)
        try:
            viewer = rfb.Viewer(server.port)
            viewer.handshake()
            before = len(server.stderr_lines)
            viewer.send(struct.pack(">BxH", 2, 0) * 20000)
            viewer.send(b"".join(struct.pack(">BxHi", 2, 1, e) for e in (rfb.RAW, rfb.ZRLE) * 2000))
            viewer.request(incremental=False)
            viewer.receive_update()
            viewer.close()
            time.sleep(0.5)
            self.assertLess(len(server.stderr_lines) - before, 20, "\n".join(server.stderr_lines[before:][:30]))
        finally:
            server.kill()

    def test_listen_takes_localhost_and_refuses_other_names(self):
        server = start(["--listen", "localhost:0"], password=False, seconds=30)
        try:
            viewer = rfb.Viewer(server.port)
            viewer.handshake()
            viewer.close()
        finally:
            server.kill()
        out = subprocess.run([vnc_test.WINE_RUN, os.path.join(vnc_test.BIN_DIR, "vorlix-vnc.exe"), "--simulate",
                              "scene", "--listen", "example.invalid:5900", "--seconds", "5"], capture_output=True,
                             cwd=vnc_test.BIN_DIR, timeout=120)
        self.assertEqual(1, out.returncode, out.stderr)
        self.assertIn(b"--listen", out.stderr)


class LargeDesktop(unittest.TestCase):
    def test_never_reading_viewers_on_a_large_desktop_cannot_end_the_server(self):
        server = start(["--max-viewers", "60"], password=False, seconds=45, desktop=LARGE)
        deaf = []
        try:
            # A viewer that reads has the whole desktop, then deaf ones come.
            good = rfb.Viewer(server.port, timeout=60)
            good.handshake()
            good.set_encodings([rfb.ZRLE])
            good.request(incremental=False)
            good.receive_update()
            self.assertEqual(LARGE, (good.width, good.height))
            for _ in range(47):
                viewer = rfb.Viewer(server.port, timeout=30)
                viewer.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                viewer.handshake()
                viewer.set_encodings([rfb.RAW])
                viewer.request(incremental=False)
                deaf.append(viewer)
            # Its changes go on arriving within the budget the deaf ones leave.
            for _ in range(3):
                good.request(incremental=True)
                good.receive_update()
            good.close()
            time.sleep(2)
            self.assertTrue(server.running(), "the server ended:\n" + server.log()[-2000:])
        finally:
            for viewer in deaf:
                viewer.close()
            peak = peak_kb(server)
        self.assertLess(peak, LARGE_PEAK_KB)


if __name__ == "__main__":
    vnc_test.BIN_DIR, vnc_test.WINE_RUN = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
