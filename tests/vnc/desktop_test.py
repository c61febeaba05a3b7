"""vorlix-vnc --simulate desktop on Wine's real desktop under an X server:
a viewer's keys drive Wine's notepad (Ctrl+A, Ctrl+V, Alt+F), nothing stays
held after the viewer leaves, and the clipboard goes both ways between
viewers, Wine's clipboard and X's (xclip). Needs an X display; CTest runs
it under xvfb-run:
    python3 desktop_test.py BIN_DIR [unittest arguments]"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rfb_viewer as rfb  # noqa: E402

BIN_DIR = None
CONTROL_L, CONTROL_R, ALT_L, SHIFT_L, SUPER_L, ESCAPE = 0xFFE3, 0xFFE4, 0xFFE9, 0xFFE1, 0xFFEB, 0xFF1B


class WinePrefix:
    """One private prefix that vorlix-vnc, notepad and the probe share, so
    they see one desktop, one keyboard and one clipboard."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="vorlix-vnc-desktop-")
        self.env = dict(os.environ, WINEPREFIX=self.path, WINEDEBUG="-all", WINEARCH="win32",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        subprocess.run(["wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=180)

    def start(self, *command):
        return subprocess.Popen(["wine"] + list(command), env=self.env, cwd=BIN_DIR, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def probe(self, *arguments):
        result = subprocess.run(["wine", os.path.join(BIN_DIR, "desktop_probe.exe")] + list(arguments), env=self.env,
                                cwd=BIN_DIR, capture_output=True, timeout=60)
        if result.returncode != 0:
            raise AssertionError("desktop_probe %s: %s" % (" ".join(arguments), result.stderr.decode("latin-1")))
        return result.stdout.decode("latin-1").strip()

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL, timeout=60)
        shutil.rmtree(self.path, ignore_errors=True)


def hex_of(text):
    return text.encode("utf-8").hex()


def until(condition, seconds=10.0):
    """Polls condition every 0.2 s for at most seconds; its last value."""
    deadline = time.time() + seconds
    value = condition()
    while not value and time.time() < deadline:
        time.sleep(0.2)
        value = condition()
    return value


def xclip_get():
    result = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=10)
    return result.stdout.decode("utf-8", "replace") if result.returncode == 0 else None


def xclip_set(text):
    # xclip stays in the background to serve the selection until another owner takes it.
    subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=text.encode("utf-8"), timeout=10, check=True)


@unittest.skipUnless(os.environ.get("DISPLAY"), "no X display: run under xvfb-run (ctest -R vnc_desktop_test)")
class Desktop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = WinePrefix()
        cls.server = rfb.Server(BIN_DIR, "wine", ["--simulate", "desktop", "--allow-input"], env=cls.prefix.env,
                                seconds=600)

    @classmethod
    def tearDownClass(cls):
        cls.server.kill()
        cls.prefix.close()

    def viewer(self):
        viewer = rfb.Viewer(self.server.port)
        viewer.handshake()
        self.addCleanup(viewer.close)
        return viewer

    def notepad(self):
        notepad = self.prefix.start("notepad")
        self.addCleanup(lambda: (notepad.kill(), notepad.wait(30)))
        self.prefix.probe("wait-window", "Notepad")
        time.sleep(0.5)
        return notepad

    def notepad_text(self):
        return bytes.fromhex(self.prefix.probe("text", "Notepad")).decode("utf-8")

    def expect_text(self, text, what):
        self.assertEqual(text, until(lambda: self.notepad_text() == text and text) or self.notepad_text(), what)

    @staticmethod
    def tap(viewer, *keysyms):
        """Presses the keys in order, then releases them in reverse."""
        for k in keysyms:
            viewer.key(True, k)
        for k in reversed(keysyms):
            viewer.key(False, k)

    def type(self, viewer, text):
        for c in text:
            self.tap(viewer, ord(c))

    def test_ctrl_a_selects_all_and_ctrl_v_pastes(self):
        self.notepad()
        viewer = self.viewer()
        self.type(viewer, "hello")
        self.expect_text("hello", "plain typing")
        for control in (CONTROL_L, CONTROL_R):
            with self.subTest(control="%x" % control):
                self.tap(viewer, control, ord("a"))
                self.type(viewer, "x")
                self.expect_text("x", "Ctrl+A then x does not replace the text")
                self.type(viewer, "yz")
                self.expect_text("xyz", "typing after the shortcut")
        # A viewer's cut text is the clipboard Ctrl+V pastes.
        viewer.cut_text("pasted caf\xe9".encode("latin-1"))
        self.assertEqual("pasted café", until(lambda: bytes.fromhex(self.prefix.probe("clipboard-get")).decode()),
                         "the viewer's cut text is not on Wine's clipboard")
        self.tap(viewer, CONTROL_L, ord("v"))
        self.expect_text("xyzpasted café", "Ctrl+V does not paste")

    def test_alt_f_opens_the_file_menu(self):
        self.notepad()
        viewer = self.viewer()
        self.type(viewer, "xyz")
        self.expect_text("xyz", "plain typing")
        # Alt+F opens the File menu; Escape closes it.
        self.tap(viewer, ALT_L, ord("f"))
        self.assertEqual("1", until(lambda: self.prefix.probe("menu") == "1" and "1") or "0", "Alt+F opens no menu")
        self.tap(viewer, ESCAPE)
        self.tap(viewer, ESCAPE)
        self.assertEqual("0", until(lambda: self.prefix.probe("menu") == "0" and "0") or "1")
        self.type(viewer, "!")
        self.expect_text("xyz!", "typing after the menu closed")

    def test_nothing_stays_held_after_a_viewer_leaves(self):
        viewer = self.viewer()
        for k in (SHIFT_L, CONTROL_L, ALT_L, SUPER_L, ord("q")):
            viewer.key(True, k)
        viewer.pointer(1, 50, 50)
        held = "Shift Ctrl Alt LWin LButton"
        self.assertTrue(until(lambda: self.prefix.probe("keys").startswith(held)),
                        "the viewer's keys are not held while it holds them: " + self.prefix.probe("keys"))
        viewer.close()
        self.assertEqual("none", until(lambda: self.prefix.probe("keys") == "none" and "none") or
                         self.prefix.probe("keys"), "keys held after the viewer left")

    @unittest.skipUnless(shutil.which("xclip"), "xclip missing")
    def test_the_clipboard_goes_both_ways(self):
        viewer = self.viewer()
        other = self.viewer()
        # A viewer's text reaches X's clipboard through Wine's, and the other
        # viewer; lines end in LF on the wire.
        viewer.cut_text(b"from the viewer\nline 2 \xe9")
        self.assertEqual("from the viewer\nline 2 é", until(lambda: xclip_get() == "from the viewer\nline 2 é" and
                                                                xclip_get()) or xclip_get())
        self.assertEqual(b"from the viewer\nline 2 \xe9", other.wait_cut_text(10))
        self.assertEqual(None, viewer.wait_cut_text(1), "a viewer's own text came back to it")
        # X's clipboard reaches every viewer; what Latin-1 lacks is '?'.
        xclip_set("from X: \u20ac 5, \u00fc")
        for v in (viewer, other):
            self.assertEqual(b"from X: ? 5, \xfc", v.wait_cut_text(10))
        # And so does Wine's, with its CR LF as LF.
        self.prefix.probe("clipboard-set", hex_of("from Wine\r\n\u00e0 la ligne"))
        for v in (viewer, other):
            self.assertEqual(b"from Wine\n\xe0 la ligne", v.wait_cut_text(10))


if __name__ == "__main__":
    BIN_DIR = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
