"""Reverse connections: vorlix-vnc --connect reaches a viewer that listens
(the test viewer on a listening socket, TigerVNC's vncviewer -listen under
a private Xvfb), speaks the server side of RFB with the password still
asked, counts among the viewers, and connects again after a drop.
    python3 reverse_test.py BIN_DIR WINE_RUN [unittest arguments]"""

import os
import shutil
import socket
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_test  # noqa: E402
import real_viewers_test  # noqa: E402
import rfb_viewer as rfb  # noqa: E402
import vnc_test  # noqa: E402

PASSWORD = "s3cret!"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Listener:
    """A listening viewer's socket on loopback."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]

    def accept(self, seconds=90):
        self.sock.settimeout(seconds)
        conn, _ = self.sock.accept()
        conn.settimeout(20)
        return conn

    def close(self):
        self.sock.close()


def start(listener_port, password=None, args=()):
    env = {"VORLIX_VNC_PASSWORD": password} if password else None
    return vnc_test.start_server(["--connect", "127.0.0.1:%d" % listener_port, "--reconnect-every", "1"] + list(args),
                                 env=env, seconds=120)


def wait_for_log(server, text, seconds=60):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if text in server.log():
            return True
        time.sleep(0.2)
    return False


class PasswordViewer(rfb.Viewer):
    """The test viewer on a connection the server made, answering the
    password's challenge."""

    def __init__(self, conn, version=b"RFB 003.008\n"):
        super().__init__(0, version=version, sock=conn)

    def handshake(self, password_response=None):
        return super().handshake(password_response or
                                 (lambda challenge: hostile_test.vnc_response(PASSWORD, challenge)))


class ReverseToTestViewer(vnc_test.SceneTestCase):
    def test_the_viewer_authenticates_sees_the_scene_and_a_drop_brings_it_back(self):
        listener = Listener()
        self.addCleanup(listener.close)
        server = start(listener.port, password=PASSWORD)
        self.addCleanup(server.kill)
        # The password still applies to a connection the server made.
        conn = listener.accept()
        with self.assertRaisesRegex(rfb.ProtocolError, "asks for a password"):
            rfb.Viewer(0, sock=conn).handshake()
        conn.close()
        dropped = time.time()
        conn = listener.accept(seconds=30)
        waited = time.time() - dropped
        viewer, checker = vnc_test.watch(self, server, self.reference, rfb.ZRLE, rfb.FORMAT_32, 5,
                                         connect=lambda version: PasswordViewer(conn, version))
        self.assertEqual(5, checker.checked)
        # watch closed it: it comes back once more, after the first wait
        # (1 s), not at once and not minutes later.
        self.assertGreater(waited, 0.5, "connected again without waiting")
        conn = listener.accept(seconds=30)
        try:
            PasswordViewer(conn).handshake()
        finally:
            conn.close()
        self.assertIn("connected to it (reverse connection)", server.log())
        self.assertIn("trying again in 1 s", server.log())

    def test_a_reverse_viewer_counts_among_the_viewers(self):
        listener = Listener()
        self.addCleanup(listener.close)
        server = start(listener.port, args=["--max-viewers", "1"])
        self.addCleanup(server.kill)
        conn = listener.accept()
        self.addCleanup(conn.close)
        reverse = rfb.Viewer(0, sock=conn)
        reverse.handshake()
        self.assertTrue(wait_for_log(server, "shares the desktop"))
        plain = rfb.Viewer(server.port)
        try:
            with self.assertRaisesRegex(rfb.ProtocolError, "too many connections"):
                plain.handshake()
        finally:
            plain.close()

    def test_a_viewer_that_is_not_there_is_tried_again_later_and_later(self):
        port = free_port()  # nothing listens there
        server = start(port)
        self.addCleanup(server.kill)
        self.assertTrue(wait_for_log(server, "trying again in 4 s", seconds=30), server.log())
        log = server.log()
        self.assertLess(log.index("trying again in 1 s"), log.index("trying again in 2 s"))
        self.assertTrue(server.running())


class ReverseToTigerVnc(unittest.TestCase):
    @unittest.skipUnless(shutil.which("xtigervncviewer") and shutil.which("xvfb-run"), "TigerVNC viewer missing")
    @unittest.skipUnless(os.environ.get("VORLIX_PRIVATE_NET"),
                         "needs a network namespace of its own: a listening TigerVNC binds every interface "
                         "(run under tests/vnc/private_network.sh)")
    def test_tigervnc_listening_viewer_shows_the_scene(self):
        work = tempfile.mkdtemp(prefix="vorlix-vnc-reverse-")
        self.addCleanup(shutil.rmtree, work, True)
        reference = rfb.SceneReference(vnc_test.BIN_DIR, vnc_test.WINE_RUN)
        self.addCleanup(reference.close)
        port = free_port()
        ready = os.path.join(work, "ready")
        servers = []

        def serve():
            # The viewer listens first; the server connects out to it.
            time.sleep(3)
            server = start(port)
            servers.append(server)
            self.addCleanup(server.kill)
            # A listening TigerVNC asks for the desktop alone.
            if wait_for_log(server, "has the desktop alone", seconds=90):
                open(ready, "w").close()

        command = "xtigervncviewer -listen %d -FullScreen -PreferredEncoding=ZRLE -AutoSelect=0 -FullColor" % port
        pictures = real_viewers_test.x_viewer_pictures(work, command, ready=ready, started=serve)
        self.assertTrue(os.path.exists(ready), "the listening viewer was not reached:\n" + servers[0].log())
        real_viewers_test.check_x_pictures(self, reference, servers[0], pictures)
        self.assertIn("connected to it (reverse connection)", servers[0].log())


if __name__ == "__main__":
    vnc_test.BIN_DIR, vnc_test.WINE_RUN = sys.argv[1], sys.argv[2]
    real_viewers_test.BIN_DIR, real_viewers_test.WINE_RUN = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
