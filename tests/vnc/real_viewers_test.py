"""Viewers nobody here wrote, from Debian's packages, connect to vorlix-vnc
and show the scene: vncsnapshot's JPEG, and the TigerVNC and TightVNC
viewers' windows full screen on a private Xvfb, read back with xwd. Each
picture is compared with the scene's render at the step it matches best.
    python3 real_viewers_test.py BIN_DIR WINE_RUN [unittest arguments]"""

import operator
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rfb_viewer as rfb  # noqa: E402

BIN_DIR = WINE_RUN = None
SCENE = (640, 480)


def read_ppm(path):
    """Width, height and RGB bytes of a binary PPM (P6, maxval 255)."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("not a P6 PPM of maxval 255: %r" % fields)
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[at + 1:at + 1 + w * h * 3]


RGB24 = rfb.PixelFormat(32, 24, False, (255, 255, 255), (0, 8, 16))  # bytes R, G, B, 0


def rgb_of(frame):
    """RGB bytes of a reference frame in RGB24 (four bytes a pixel)."""
    out = bytearray(len(frame) // 4 * 3)
    for channel in range(3):
        out[channel::3] = frame[channel::4]
    return bytes(out)


def mean_error(a, b, stride):
    return sum(map(abs, map(operator.sub, a[::stride], b[::stride]))) / (len(a) / stride)


def wrong_pixels(a, b):
    line = SCENE[0] * 3
    wrong = 0
    for at in range(0, len(a), line):
        if a[at:at + line] != b[at:at + line]:
            wrong += sum(1 for i in range(at, at + line, 3) if a[i:i + 3] != b[i:i + 3])
    return wrong


def best_step(reference, picture, started, exact):
    """The scene step the picture (RGB bytes, SCENE-sized) is closest to, and
    the distance: differing pixels when exact, else mean absolute error.
    A coarse look at every fourth step of the last 16 s, then a fine one
    around the closest."""
    due = int((time.time() - started) / 0.040)
    coarse = min((mean_error(rgb_of(reference.frame(step, SCENE, SCENE, RGB24)), picture, 97), step)
                 for step in range(max(0, due - 400), due + 25, 4))[1]
    best = (None, float("inf"))
    for step in range(max(0, coarse - 4), coarse + 5):
        expected = rgb_of(reference.frame(step, SCENE, SCENE, RGB24))
        score = wrong_pixels(expected, picture) if exact else mean_error(expected, picture, 7)
        if score < best[1]:
            best = (step, score)
    return best


def x_viewer_pictures(work, command, count=3, ready=None, started=None):
    """Runs the viewer full screen on a private Xvfb the scene's size and
    returns the screen, read with xwd count times a second apart once
    the viewer has drawn. ready: a file whose appearance (made by the
    caller) says the viewer has something to show; started(): called once
    the viewer runs, in the background."""
    shots = [os.path.join(work, "screen%d.xwd" % i) for i in range(count)]
    script = "%s >/dev/null 2>&1 & viewer=$!; " % command
    if ready:
        script += "for i in $(seq 600); do [ -e %s ] && break; sleep 0.2; done; " % ready
    script += "sleep 8; " + "".join("xwd -root -silent > %s; sleep 1; " % shot for shot in shots) + "kill $viewer"
    proc = subprocess.Popen(["xvfb-run", "-a", "-s", "-screen 0 %dx%dx24" % SCENE, "sh", "-c", script])
    try:
        if started:
            started()
        if proc.wait(timeout=240) != 0:
            raise AssertionError("the viewer's Xvfb script failed")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    pictures = []
    for shot in shots:
        ppm = shot[:-4] + ".ppm"
        with open(ppm, "wb") as out:
            subprocess.run(["xwdtopnm", shot], stdout=out, stderr=subprocess.DEVNULL, check=True)
        pictures.append(read_ppm(ppm))
    return pictures


def check_x_pictures(test, reference, server, pictures):
    results = []
    for w, h, picture in pictures:
        test.assertEqual(SCENE, (w, h))
        results.append(best_step(reference, picture, server.started, exact=True))
    # The viewer draws what it last received, and a screen read while it
    # draws an update is part old, part new; its own pointer is drawn at
    # its own place. One of the readings matches a step but for a sliver.
    wrong, step = min((wrong, step) for step, wrong in results)
    test.assertLess(wrong, SCENE[0] * SCENE[1] // 100, "%d pixels differ from step %s (readings: %s)" %
                    (wrong, step, results))


class RealViewers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="vorlix-vnc-viewers-")
        cls.reference = rfb.SceneReference(BIN_DIR, WINE_RUN)

    @classmethod
    def tearDownClass(cls):
        cls.reference.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def server(self, args=(), env=None):
        server = rfb.Server(BIN_DIR, WINE_RUN, ["--simulate", "scene", "--sim-clock", "real", "--sim-desktop",
                                                "%dx%d" % SCENE] + list(args), env=env, seconds=90)
        self.addCleanup(server.kill)
        return server

    def snapshot(self, port, extra=()):
        jpeg = os.path.join(self.work, "snapshot.jpg")
        if os.path.exists(jpeg):
            os.remove(jpeg)
        result = subprocess.run(["vncsnapshot", "-quality", "100"] + list(extra) + ["127.0.0.1::%d" % port, jpeg],
                                capture_output=True, timeout=60)
        self.assertEqual(0, result.returncode, result.stderr.decode("latin-1"))
        ppm = os.path.join(self.work, "snapshot.ppm")
        with open(ppm, "wb") as out:
            subprocess.run(["jpegtopnm", jpeg], stdout=out, stderr=subprocess.DEVNULL, check=True, timeout=60)
        return read_ppm(ppm)

    @unittest.skipUnless(shutil.which("vncsnapshot") and shutil.which("jpegtopnm"), "vncsnapshot or netpbm missing")
    def test_vncsnapshot_shows_the_scene(self):
        server = self.server()
        for encodings in ("raw", "hextile copyrect"):
            with self.subTest(encodings=encodings):
                w, h, picture = self.snapshot(server.port, ["-encodings", encodings])
                self.assertEqual(SCENE, (w, h))
                step, error = best_step(self.reference, picture, server.started, exact=False)
                self.assertLess(error, 3.0, "vncsnapshot's picture is %.1f levels from the scene (step %s)" %
                                (error, step))

    @unittest.skipUnless(shutil.which("vncsnapshot") and shutil.which("vncpasswd"), "vncsnapshot or vncpasswd missing")
    def test_vncsnapshot_authenticates_with_the_password(self):
        viewer_file = os.path.join(self.work, "viewer-passwd")
        with open(viewer_file, "wb") as f:
            f.write(subprocess.run(["vncpasswd", "-f"], input=b"s3cret!\n", capture_output=True, check=True).stdout)
        # The server's file as a Unix editor and as Windows Notepad save it
        # (UTF-8 with a byte-order mark, CRLF).
        for what, content in (("plain", b"s3cret!\n"), ("UTF-8 with a byte-order mark", b"\xef\xbb\xbfs3cret!\r\n")):
            with self.subTest(what):
                password_file = os.path.join(self.work, "server-password")
                with open(password_file, "wb") as f:
                    f.write(content)
                server = self.server(["--password-file", "Z:" + password_file.replace("/", "\\")])
                w, h, picture = self.snapshot(server.port, ["-passwd", viewer_file])
                step, error = best_step(self.reference, picture, server.started, exact=False)
                self.assertLess(error, 3.0)
                server.kill()

    def x_viewer_pictures(self, command, count=3):
        return x_viewer_pictures(self.work, command, count)

    def check_x_viewer(self, server, command):
        check_x_pictures(self, self.reference, server, self.x_viewer_pictures(command))

    @unittest.skipUnless(shutil.which("xtigervncviewer") and shutil.which("xvfb-run"), "TigerVNC viewer missing")
    def test_tigervnc_viewer_shows_the_scene(self):
        server = self.server()
        # Raw in the viewer's format, which is the server's own: the frame's
        # lines as they are, the capturer's 255 in each pixel's top byte.
        for encoding in ("ZRLE", "Hextile", "Raw"):
            with self.subTest(encoding=encoding):
                self.check_x_viewer(server, "xtigervncviewer -FullScreen -PreferredEncoding=%s -AutoSelect=0 "
                                            "-FullColor 127.0.0.1::%d" % (encoding, server.port))
                self.assertIn("encoding " + encoding, server.log())

    @unittest.skipUnless(shutil.which("xtigervncviewer") and shutil.which("xvfb-run"), "TigerVNC viewer missing")
    def test_tigervnc_viewer_joins_a_zrle_stream_under_way(self):
        """ZRLE's deflated rectangles are shared by the viewers of one pixel
        format, each stream's first after the zlib header: a viewer that
        joins while another has been reading for a while shows the scene,
        and the first goes on decoding its stream meanwhile."""
        server = self.server()
        early = rfb.Viewer(server.port)
        early.handshake()
        early.set_encodings([rfb.ZRLE])
        early.request(incremental=False)
        early.receive_update()
        stop, failures = threading.Event(), []

        def keep_reading():
            try:
                while not stop.is_set():
                    early.request()
                    early.receive_update()
            except Exception as e:  # noqa: BLE001 (reported by the test's thread)
                failures.append(e)

        reader = threading.Thread(target=keep_reading, daemon=True)
        reader.start()
        time.sleep(2)
        before = early.updates
        try:
            self.check_x_viewer(server, "xtigervncviewer -Shared -FullScreen -PreferredEncoding=ZRLE -AutoSelect=0 "
                                        "-FullColor 127.0.0.1::%d" % server.port)
        finally:
            stop.set()
            reader.join(timeout=30)
        self.assertEqual([], failures, server.log())
        self.assertGreater(early.updates - before, 50, "the early viewer was not served meanwhile")
        self.assertEqual({rfb.ZRLE}, early.encodings_seen)
        early.close()

    @unittest.skipUnless(shutil.which("xtightvncviewer") and shutil.which("xvfb-run"), "TightVNC viewer missing")
    def test_tightvnc_viewer_shows_the_scene(self):
        server = self.server()
        self.check_x_viewer(server, "xtightvncviewer -fullscreen -encodings 'copyrect hextile' 127.0.0.1::%d" %
                            server.port)


if __name__ == "__main__":
    BIN_DIR, WINE_RUN = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
