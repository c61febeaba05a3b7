"""vorlix-vnc against the test viewer: the framebuffer decoded after every
update equals the scene's render, pixel for pixel, for each encoding and
pixel format; a display change reaches the viewer as a new size; the
protocol versions, authentication and input. Run by CTest:
    python3 vnc_test.py BIN_DIR WINE_RUN [unittest arguments]"""

import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rfb_viewer as rfb  # noqa: E402

BIN_DIR = WINE_RUN = None
SCENE = (640, 480)
SEARCH_MARGIN = 150  # steps (40 ms each) past the one the clock has reached


class FrameChecker:
    """Finds the scene step a viewer's framebuffer shows, steps only going
    forward; fails with the differing pixels when no step matches."""

    def __init__(self, reference, server, scene=SCENE, text=None):
        self.reference, self.scene, self.text = reference, scene, text
        # The scene runs on real time from about when the server said it
        # listens: the first search starts a little before that step.
        self.started = server.started
        self.step = max(0, self.due() - 100)
        self.checked = 0

    def due(self, at=None):
        return int(((at or time.time()) - self.started) / 0.040)

    def match(self, crc, view, fmt, at=None):
        """The step, not before the last one matched, whose render has this
        CRC; None if there is none up to the step the clock had reached."""
        first = self.step
        # No later than the step the clock has reached, with a margin for
        # the server's start.
        last = max(self.step + 50, self.due(at) + SEARCH_MARGIN)
        while first <= last:
            crcs = self.reference.crcs(first, first + 49, self.scene, view, fmt, self.text)
            for step in range(first, first + 50):
                if crcs[step] == crc:
                    self.step = step
                    self.checked += 1
                    return step
            first += 50
        return None

    def check(self, viewer, test):
        import zlib
        view = (viewer.width, viewer.height)
        if self.match(zlib.crc32(bytes(viewer.fb)), view, viewer.format) is not None:
            return self.step
        expected = self.reference.frame(self.step, self.scene, view, viewer.format, self.text)
        b = viewer.format.bytes
        diffs = [i // b for i in range(0, len(expected), b) if expected[i:i + b] != viewer.fb[i:i + b]]
        where = ", ".join("(%d,%d)" % (p % viewer.width, p // viewer.width) for p in diffs[:5])
        test.fail("framebuffer after update %d matches no step from %d on; against step %d, %d pixels differ, "
                  "first at %s" % (viewer.updates, self.step, self.step, len(diffs), where))


def start_server(args=(), env=None, seconds=60):
    return rfb.Server(BIN_DIR, WINE_RUN, ["--simulate", "scene", "--sim-clock", "real", "--sim-desktop",
                                          "%dx%d" % SCENE] + list(args), env=env, seconds=seconds)


ALL_PSEUDO = [rfb.COPYRECT, rfb.CURSOR, rfb.DESKTOP_SIZE, rfb.EXTENDED_DESKTOP_SIZE, rfb.LAST_RECT]


class GoodViewer:
    """A well-behaved viewer on a thread of its own while others misbehave:
    it asks for updates again at once and keeps each one's CRC, size and
    arrival time, to be matched against the scene afterwards (decoding keeps
    pace); error says what ended it early. connect() makes its viewer."""

    def __init__(self, connect):
        self.updates, self.error = [], None
        self.admitted, self._stop = threading.Event(), threading.Event()
        self._thread = threading.Thread(target=self._run, args=(connect,), daemon=True)
        self._thread.start()

    def _run(self, connect):
        import zlib
        viewer = connect()
        try:
            viewer.handshake()
            viewer.set_encodings([rfb.ZRLE] + ALL_PSEUDO)
            viewer.request(incremental=False)
            self.admitted.set()
            while not self._stop.is_set():
                rects = viewer.receive_update()
                if not any(e in (rfb.DESKTOP_SIZE, rfb.EXTENDED_DESKTOP_SIZE) for e, _ in rects):
                    self.updates.append((zlib.crc32(bytes(viewer.fb)), (viewer.width, viewer.height), time.time()))
                viewer.request(incremental=True)
        except Exception as error:  # reported by the test's own thread
            self.error = repr(error)
        finally:
            viewer.close()

    def stop(self):
        self._stop.set()
        self._thread.join(30)


def watch(test, server, reference, encoding, fmt, updates, version=b"RFB 003.008\n", pseudo=ALL_PSEUDO, text=None,
          connect=None):
    """connect(version=...) makes the viewer; else a plain one to the RFB port."""
    viewer = connect(version=version) if connect else rfb.Viewer(server.port, version=version)
    try:
        viewer.handshake()
        viewer.set_format(fmt)
        viewer.set_encodings([encoding] + pseudo)
        viewer.request(incremental=False)
        checker = FrameChecker(reference, server, text=text)
        while checker.checked < updates:
            rects = viewer.receive_update()
            if any(e in (rfb.DESKTOP_SIZE, rfb.EXTENDED_DESKTOP_SIZE) for e, _ in rects):
                viewer.request(incremental=False)
                continue
            checker.check(viewer, test)
            viewer.request(incremental=True)
        return viewer, checker
    finally:
        viewer.close()


class SceneTestCase(unittest.TestCase):
    """Tests that check what viewers show against the scene, one reference
    renderer for the class."""

    @classmethod
    def setUpClass(cls):
        cls.reference = rfb.SceneReference(BIN_DIR, WINE_RUN)

    @classmethod
    def tearDownClass(cls):
        cls.reference.close()


class Encodings(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = start_server(seconds=120)
        cls.reference = rfb.SceneReference(BIN_DIR, WINE_RUN)

    @classmethod
    def tearDownClass(cls):
        cls.reference.close()
        cls.server.kill()

    def test_every_update_is_pixel_exact_per_encoding_and_format(self):
        cases = [
            (rfb.ZRLE, rfb.FORMAT_32), (rfb.HEXTILE, rfb.FORMAT_32), (rfb.RAW, rfb.FORMAT_32),
            (rfb.ZRLE, rfb.FORMAT_32_BIG_BGR), (rfb.ZRLE, rfb.FORMAT_16), (rfb.HEXTILE, rfb.FORMAT_16_BIG),
            (rfb.RAW, rfb.FORMAT_16), (rfb.ZRLE, rfb.FORMAT_8), (rfb.HEXTILE, rfb.FORMAT_8), (rfb.RAW, rfb.FORMAT_8),
        ]
        for encoding, fmt in cases:
            with self.subTest(encoding=rfb.ENCODING_NAMES[encoding], format=fmt.reference()):
                viewer, checker = watch(self, self.server, self.reference, encoding, fmt, 12)
                self.assertIn(encoding, viewer.encodings_seen)
                self.assertEqual(12, checker.checked)

    def test_the_dragged_window_comes_as_copyrect(self):
        viewer, checker = watch(self, self.server, self.reference, rfb.ZRLE, rfb.FORMAT_32, 25)
        self.assertGreater(viewer.copy_rects, 0, "no CopyRect in 25 updates of a dragged window")
        self.assertEqual(25, checker.checked)

    def test_older_protocol_versions(self):
        for version in (b"RFB 003.003\n", b"RFB 003.007\n"):
            with self.subTest(version=version):
                watch(self, self.server, self.reference, rfb.HEXTILE, rfb.FORMAT_32, 3, version=version)

    def test_viewers_at_once_each_see_the_scene(self):
        errors = []

        def one(encoding, fmt):
            try:
                watch(self, self.server, self.reference_for_thread(), encoding, fmt, 6)
            except Exception as error:  # reported below with the case
                errors.append((encoding, fmt.reference(), repr(error)))

        threads = [threading.Thread(target=one, args=case) for case in
                   [(rfb.ZRLE, rfb.FORMAT_32), (rfb.ZRLE, rfb.FORMAT_32), (rfb.HEXTILE, rfb.FORMAT_16)]]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual([], errors)

    def test_a_viewer_that_asks_for_the_desktop_alone_has_it(self):
        shared = rfb.Viewer(self.server.port)
        shared.handshake()
        alone = rfb.Viewer(self.server.port, shared=False)
        alone.handshake()
        # The shared viewer is closed for it...
        shared.sock.settimeout(10)
        with self.assertRaises((rfb.ProtocolError, OSError)):
            while True:
                shared.read(65536)
        # ...and another shared viewer is refused while it is connected.
        late = rfb.Viewer(self.server.port)
        with self.assertRaises((rfb.ProtocolError, OSError)):
            late.handshake()
        alone.request(incremental=False)
        alone.receive_update()
        for v in (shared, alone, late):
            v.close()
        self.assertIn("refused, a viewer has the desktop alone", self.server.log())

    def reference_for_thread(self):
        # One reference process per thread: its pipe takes one request at a time.
        reference = rfb.SceneReference(BIN_DIR, WINE_RUN)
        self.addCleanup(reference.close)
        return reference

    def test_cursor_shape_without_pointer_in_the_image(self):
        viewer, _ = watch(self, self.server, self.reference, rfb.ZRLE, rfb.FORMAT_32, 3)
        self.assertIsNotNone(viewer.cursor, "no Cursor pseudo-rectangle")
        x, y, w, h, pixels, mask = viewer.cursor
        self.assertTrue(w > 0 and h > 0 and any(mask), "the cursor is empty")
        self.assertTrue(0 <= x < w and 0 <= y < h, "hot spot outside the cursor")


class DisplayChange(unittest.TestCase):
    NEW_SIZE = (512, 384)

    def test_a_mode_change_reaches_the_viewer_as_a_new_size(self):
        # Both kinds of capture device follow the change, each its own way.
        # (A shadow image, copied from the screen, lacks the scene's layered
        # window that the reference draws: host_repair_test checks it.)
        for variant in ([], ["--sim-device", "virtual"]):
            with self.subTest(variant=" ".join(variant) or "mirror, direct image"):
                self.watch_mode_change(variant)

    def watch_mode_change(self, variant):
        server = start_server(variant + ["--sim-change-mode", "2500:%dx%d" % self.NEW_SIZE], seconds=60)
        reference = rfb.SceneReference(BIN_DIR, WINE_RUN)
        try:
            viewer = rfb.Viewer(server.port)
            viewer.handshake()
            viewer.set_encodings([rfb.ZRLE] + ALL_PSEUDO)
            viewer.request(incremental=False)
            before = FrameChecker(reference, server)
            after = None
            deadline = time.time() + 40
            while (after is None or after.checked < 5) and time.time() < deadline:
                rects = viewer.receive_update()
                if any(e in (rfb.DESKTOP_SIZE, rfb.EXTENDED_DESKTOP_SIZE) for e, _ in rects):
                    self.assertEqual([], [e for e, _ in rects if e in rfb.ENCODING_NAMES], "a size change came with pixels")
                    # The server may first say the size it has (640x480), as
                    # ExtendedDesktopSize allows; then the new one.
                    self.assertIn((viewer.width, viewer.height), (SCENE, self.NEW_SIZE))
                    if (viewer.width, viewer.height) == self.NEW_SIZE:
                        # From here on the scene is laid out at the new size.
                        after = FrameChecker(reference, server, scene=self.NEW_SIZE)
                    viewer.request(incremental=False)
                    continue
                (after or before).check(viewer, self)
                viewer.request(incremental=True)
            self.assertEqual([self.NEW_SIZE], [size for size in viewer.sizes if size != SCENE])
            self.assertEqual(self.NEW_SIZE, viewer.sizes[-1])
            self.assertGreater(before.checked, 0, "no exact frame before the size change")
            self.assertEqual(5, after.checked, "too few exact frames after the size change")
            viewer.close()
        finally:
            reference.close()
            server.kill()


class Security(unittest.TestCase):
    def test_non_loopback_without_password_refuses_to_start(self):
        import subprocess
        result = subprocess.run([WINE_RUN, os.path.join(BIN_DIR, "vorlix-vnc.exe"), "--simulate", "scene", "--listen",
                                 "0.0.0.0:0", "--seconds", "5"], capture_output=True, cwd=BIN_DIR, timeout=120)
        self.assertEqual(1, result.returncode)
        self.assertIn(b"refusing to listen on 0.0.0.0 without a password", result.stderr)
        result = subprocess.run([WINE_RUN, os.path.join(BIN_DIR, "vorlix-vnc.exe"), "--password", "x"],
                                capture_output=True, cwd=BIN_DIR, timeout=120)
        self.assertEqual(1, result.returncode)
        self.assertIn(b"visible to every user", result.stderr)

    def test_wrong_password_is_refused_slowed_and_shows_no_image(self):
        server = start_server(env={"VORLIX_VNC_PASSWORD": "right-one"}, seconds=60)
        try:
            waits = []
            for attempt in range(4):
                viewer = rfb.Viewer(server.port)
                self.assertEqual(b"RFB 003.008\n", viewer.read(12))
                viewer.send(b"RFB 003.008\n")
                self.assertEqual(b"\x01\x02", viewer.read(2))  # VNC Authentication only
                viewer.send(b"\x02")
                viewer.read(16)
                # The answer, ClientInit and an update request at once: none
                # of it may bring a pixel.
                viewer.send(bytes(16) + b"\x01" + bytes([3, 0, 0, 0, 0, 0, 2, 128, 1, 224]))
                asked = time.time()
                self.assertEqual(1, viewer.u32())
                waits.append(time.time() - asked)
                self.assertEqual("authentication failed", viewer.read(viewer.u32()).decode())
                rest = b""
                try:
                    while True:
                        chunk = viewer.sock.recv(65536)
                        if not chunk:
                            break
                        rest += chunk
                except OSError:
                    pass
                self.assertEqual(b"", rest, "bytes after a failed authentication")
                viewer.close()
            self.assertLess(waits[0], 0.4)
            for before, after in zip(waits[1:], waits[2:]):
                self.assertGreater(after, before * 1.5, "failures are not slowed down more and more: %s" % waits)
            self.assertIn("authentication failed (4 in a row from this address)", server.log())
        finally:
            server.kill()


def summary_counts(server):
    """The figures of the server's summary line, by name."""
    import re
    line = next((l for l in server.stdout_lines if "vorlix-vnc summary:" in l), None)
    if line is None:
        raise AssertionError("no summary:\n" + "\n".join(server.stdout_lines + server.stderr_lines))
    counts = {name: float(value) for value, name in re.findall(r"(\d+(?:\.\d+)?) ([a-z][a-z ]*?)(?:,|$)", line)}
    counts.update({name: float(value) for name, value in re.findall(r"(processor time) (\d+\.\d+) s", line)})
    return counts


class NoViewers(unittest.TestCase):
    """Nothing is captured for nobody; the next viewer gets the desktop as
    it is then, not as it was when the last one left."""

    def test_a_server_nobody_connects_to_captures_only_its_first_frame(self):
        server = start_server(seconds=8)
        self.assertEqual(0, server.stop())
        counts = summary_counts(server)
        # The first frame sizes the desktop; the scene changed all along.
        self.assertEqual(1, counts["frames captured"], server.stdout_lines[-1])
        print("\nidle for 8 s: processor time %.2f s" % counts["processor time"])

    def test_capture_resumes_for_each_viewer_with_a_current_frame(self):
        server = start_server(seconds=30)  # ends by itself: room for both visits on a loaded machine
        reference = rfb.SceneReference(BIN_DIR, WINE_RUN)
        self.addCleanup(reference.close)
        self.addCleanup(server.kill)
        for visit in range(2):
            time.sleep(3.5)  # nobody connected: the scene's clock goes on
            with self.subTest(visit=visit):
                viewer = rfb.Viewer(server.port)
                try:
                    viewer.handshake()
                    viewer.set_encodings([rfb.ZRLE] + ALL_PSEUDO)
                    connected = time.time()
                    # The first update may say only the size (ExtendedDesktopSize).
                    for _ in range(3):
                        viewer.request(incremental=False)
                        if any(e in rfb.ENCODING_NAMES for e, _ in viewer.receive_update()):
                            break
                    checker = FrameChecker(reference, server)
                    step = checker.check(viewer, self)
                    # 25 steps: a second of slack for the server's own start.
                    self.assertGreaterEqual(step, checker.due(connected) - 25,
                                            "the first update shows the desktop as it was %.1f s before the viewer "
                                            "came" % ((checker.due(connected) - step) * 0.040))
                    for _ in range(3):  # and capture goes on while it is connected
                        viewer.request(incremental=True)
                        viewer.receive_update()
                        checker.check(viewer, self)
                finally:
                    viewer.close()
        self.assertEqual(0, server.stop())
        counts = summary_counts(server)
        self.assertEqual(2, counts.get("pauses without viewers"), server.stdout_lines[-1])
        self.assertGreater(counts["frames captured"], 4)


def run_vnc(args, env=None, without=(), timeout=120):
    """vorlix-vnc run to its end in a prefix of its own; env adds variables,
    without removes them."""
    import subprocess
    full_env = dict(os.environ)
    full_env.update(env or {})
    for name in without:
        full_env.pop(name, None)
    return subprocess.run([WINE_RUN, os.path.join(BIN_DIR, "vorlix-vnc.exe")] + list(args), capture_output=True,
                          cwd=BIN_DIR, env=full_env, timeout=timeout)


WHAT_TO_WRITE = b"write the password as plain text on the file's first line, UTF-8 or ASCII"


class Startup(unittest.TestCase):
    """What ends vorlix-vnc before it serves anyone: each with its own exit
    code and a message that says what to do."""

    def password_file(self, content):
        import tempfile
        handle, path = tempfile.mkstemp(prefix="vorlix-vnc-password-")
        with os.fdopen(handle, "wb") as f:
            f.write(content)
        self.addCleanup(os.remove, path)
        return "Z:" + path.replace("/", "\\")

    def test_password_files_that_are_not_text_are_refused_at_start(self):
        import shutil
        import subprocess
        cases = [("UTF-16 as Windows editors write it", "s3cret!\r\n".encode("utf-16")),
                 ("UTF-16 without a byte-order mark", "s3cret!".encode("utf-16-le"))]
        if shutil.which("vncpasswd"):
            cases.append(("vncpasswd -f's binary file", subprocess.run(
                ["vncpasswd", "-f"], input=b"s3cret!\n", capture_output=True, check=True).stdout))
        for what, content in cases:
            with self.subTest(what):
                result = run_vnc(["--simulate", "scene", "--password-file", self.password_file(content),
                                  "--listen", "127.0.0.1:0", "--seconds", "20"])
                self.assertEqual(1, result.returncode, result.stdout + result.stderr)
                self.assertIn(WHAT_TO_WRITE, result.stderr)
                self.assertNotIn(b"listening", result.stdout)

    def test_each_failure_to_start_has_its_own_code(self):
        import socket
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        self.addCleanup(taken.close)
        scene = ["--simulate", "scene", "--seconds", "20", "--listen"]
        taken_port = taken.getsockname()[1]
        password = {"VORLIX_VNC_PASSWORD": "s3cret!"}
        cases = [
            ("unknown device", scene + ["127.0.0.1:0", "--device", "No Such Display"], (), {}, 3,
             b'no display device has the identifier or description "No Such Display"'),
            ("desktop without an X display", ["--simulate", "desktop", "--seconds", "20", "--listen", "127.0.0.1:0"],
             ("DISPLAY", "WAYLAND_DISPLAY"), {}, 9, b"no X display"),
            ("port taken", scene + ["127.0.0.1:%d" % taken_port], (), {}, 10,
             b"vorlix-vnc: 127.0.0.1:%d is already in use" % taken_port),
            ("web port taken", scene + ["127.0.0.1:0", "--http", "127.0.0.1:%d" % taken_port], (), {}, 10,
             b"vorlix-vnc: 127.0.0.1:%d is already in use" % taken_port),
            # TEST-NET-1, which no machine here holds.
            ("address of another machine", scene + ["192.0.2.1:5900"], (), password, 10,
             b"cannot listen on 192.0.2.1:5900: 192.0.2.1 is not an address of this machine"),
        ]
        for what, args, without, env, code, message in cases:
            with self.subTest(what):
                result = run_vnc(args, env=env, without=without)
                self.assertEqual(code, result.returncode, result.stdout + result.stderr)
                self.assertIn(message, result.stderr)
                # A number only beside the system's words for it.
                self.assertNotRegex(result.stderr, rb"(system error|: \(error) \d+", "a bare code")
                self.assertNotIn(b"listening", result.stdout)

    def test_a_device_another_host_holds_ends_with_its_own_code(self):
        import shutil
        import subprocess
        import tempfile
        prefix = tempfile.mkdtemp(prefix="vorlix-vnc-shared-prefix-")
        env = {"WINEPREFIX": prefix, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=", "WINEARCH": "win32"}
        env_all = dict(os.environ, **env)

        def clean():
            subprocess.run(["wineserver", "-k"], env=env_all, capture_output=True, timeout=60)
            shutil.rmtree(prefix, ignore_errors=True)
        self.addCleanup(clean)
        subprocess.run(["wineboot", "-i"], env=env_all, capture_output=True, timeout=120)
        # Both in one prefix, as two hosts on one machine: the device's
        # instance is a named object they share.
        first = rfb.Server(BIN_DIR, "wine", ["--simulate", "scene"], env=env, seconds=60)
        self.addCleanup(first.kill)
        second = subprocess.run(["wine", os.path.join(BIN_DIR, "vorlix-vnc.exe"), "--simulate", "scene",
                                 "--listen", "127.0.0.1:0", "--seconds", "20"], capture_output=True, cwd=BIN_DIR,
                                env=env_all, timeout=120)
        self.assertEqual(4, second.returncode, second.stdout + second.stderr)
        self.assertIn(b"in use", second.stderr)
        self.assertTrue(first.running(), "the first server ended")


class Input(unittest.TestCase):
    def typed_frame_seen(self, server, text):
        reference = rfb.SceneReference(BIN_DIR, WINE_RUN)
        try:
            viewer = rfb.Viewer(server.port)
            viewer.handshake()
            viewer.set_encodings([rfb.ZRLE, rfb.CURSOR])
            for c in text:
                viewer.key(True, ord(c))
                viewer.key(False, ord(c))
            viewer.pointer(0, 100, 100)
            time.sleep(1.0)
            viewer.request(incremental=False)
            viewer.receive_update()
            for step in range(0, 2000, 50):
                crcs = reference.crcs(step, step + 49, SCENE, SCENE, viewer.format, text)
                import zlib
                if zlib.crc32(bytes(viewer.fb)) in crcs.values():
                    return True
            return False
        finally:
            reference.close()

    def test_keys_type_into_the_scene_only_with_allow_input(self):
        server = start_server(["--allow-input"], seconds=60)
        try:
            self.assertTrue(self.typed_frame_seen(server, "VNC OK"), "the typed text is not in the image")
        finally:
            server.kill()
        server = start_server([], seconds=60)
        try:
            self.assertFalse(self.typed_frame_seen(server, "VNC OK"), "a view-only server took keys")
            self.assertTrue(any("view only" in line for line in server.stdout_lines))
        finally:
            server.kill()

    def test_cut_text_reaches_the_other_viewers_only_with_allow_input(self):
        # Through the prefix's clipboard: the scene has no other program.
        for args, expected in ((["--allow-input"], b"shared\ntext \xe9"), ([], None)):
            with self.subTest(args=args):
                server = start_server(args, seconds=60)
                try:
                    sender, receiver = rfb.Viewer(server.port), rfb.Viewer(server.port)
                    sender.handshake()
                    receiver.handshake()
                    sender.cut_text(b"shared\ntext \xe9")
                    self.assertEqual(expected, receiver.wait_cut_text(8 if expected else 3))
                    self.assertEqual(None, sender.wait_cut_text(1), "the sender got its own text back")
                    sender.close()
                    receiver.close()
                finally:
                    server.kill()


if __name__ == "__main__":
    BIN_DIR, WINE_RUN = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
