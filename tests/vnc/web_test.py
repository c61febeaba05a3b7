"""vorlix-vnc's web port: headless Chromium opens the served viewer page and
its canvas shows the scene pixel-exact, with and without a password; the
test viewer over WebSocket sees every update exactly as over plain RFB and
meets the same rules (password, no pixel before login, deadlines, the Host
and Origin checks); the page's files are served and nothing outside them.
    python3 web_test.py BIN_DIR WINE_RUN [unittest arguments]"""

import base64
import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_test  # noqa: E402
import rfb_viewer as rfb  # noqa: E402
import vnc_test  # noqa: E402
import ws_client  # noqa: E402

PASSWORD = "s3cret!"
# The canvas as the page's getImageData gives it: bytes R, G, B, A.
RGB0 = rfb.PixelFormat(32, 24, False, (255, 255, 255), (0, 8, 16))


def start(args=(), password=None, seconds=90):
    env = {"VORLIX_VNC_PASSWORD": password} if password else None
    server = vnc_test.start_server(["--http", "127.0.0.1:0"] + list(args), env=env, seconds=seconds)
    for line in server.stdout_lines:
        match = re.search(r"web viewer at http://127\.0\.0\.1:(\d+)/", line)
        if match:
            server.http_port = int(match.group(1))
            return server
    server.kill()
    raise AssertionError("no web viewer line:\n" + "\n".join(server.stdout_lines))


def http_get(port, target, method="GET", host=None):
    """(status, content type, body) of one request, sent as written."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    try:
        conn.putrequest(method, target, skip_host=host is not None, skip_accept_encoding=True)
        if host is not None:
            conn.putheader("Host", host)
        conn.endheaders()
        response = conn.getresponse()
        return response.status, response.getheader("Content-Type"), response.read()
    finally:
        conn.close()


class DevTools:
    """Headless Chromium driven through its DevTools protocol, over the
    test's own WebSocket client."""

    FLAGS = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--window-size=1024,768"]

    def __init__(self, url):
        self.profile = tempfile.mkdtemp(prefix="vorlix-chromium-")
        flags = self.FLAGS + ["--user-data-dir=" + self.profile, "--remote-debugging-port=0"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
        self.proc = subprocess.Popen(["chromium"] + flags + [url], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.next_id = 0
        self.socket = None
        port = self._debugging_port()
        deadline = time.time() + 30
        while self.socket is None and time.time() < deadline:
            pages = [t for t in self._targets(port) if t.get("type") == "page"]
            if pages:
                path = re.sub(r"^ws://[^/]+", "", pages[0]["webSocketDebuggerUrl"])
                sock = socket.create_connection(("127.0.0.1", port), timeout=30)
                self.socket = ws_client.WebSocket(sock, "127.0.0.1:%d" % port, path=path, protocols=())
            else:
                time.sleep(0.2)
        if self.socket is None:
            self.close()
            raise AssertionError("Chromium opened no page")

    def _debugging_port(self):
        marker = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.time() + 60
        while time.time() < deadline:
            if os.path.exists(marker):
                with open(marker) as f:
                    first = f.readline().strip()
                if first.isdigit():
                    return int(first)
            if self.proc.poll() is not None:
                break
            time.sleep(0.2)
        self.close()
        raise AssertionError("Chromium did not open its DevTools port")

    @staticmethod
    def _targets(port):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        try:
            conn.request("GET", "/json/list")
            return json.loads(conn.getresponse().read())
        finally:
            conn.close()

    def evaluate(self, expression):
        """The expression's value in the page (JSON-able)."""
        self.next_id += 1
        self.socket.send_text(json.dumps({"id": self.next_id, "method": "Runtime.evaluate",
                                          "params": {"expression": expression, "returnByValue": True}}))
        for _ in range(1000):  # events the page sends meanwhile are skipped
            opcode, payload = self.socket.read_message()
            if opcode == ws_client.OP_CLOSE:
                break
            answer = json.loads(payload)
            if answer.get("id") == self.next_id:
                if "exceptionDetails" in answer.get("result", {}):
                    raise AssertionError("the page threw: %r" % answer["result"]["exceptionDetails"])
                return answer["result"]["result"].get("value")
        raise AssertionError("no answer from the page")

    def close(self):
        if self.socket:
            self.socket.close()
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


# The largest canvas on the page (the remote screen; the pointer's, if the
# page draws one, is small), its pixels in Base64.
READ_CANVAS = """(() => {
  const all = Array.from(document.querySelectorAll('canvas'));
  if (!all.length) return null;
  const c = all.reduce((a, b) => (a.width * a.height >= b.width * b.height ? a : b));
  if (c.width < 2 || c.height < 2) return null;
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let s = '';
  for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
  return [c.width, c.height, btoa(s)];
})()"""


def canvas_as_rgb0(value):
    """The canvas's (width, height) and pixels as RGB0 (the alpha byte zeroed,
    as the reference renders its padding byte)."""
    width, height, data = value
    pixels = bytearray(base64.b64decode(data))
    pixels[3::4] = bytes(len(pixels) // 4)
    return (width, height), pixels


class Browser(vnc_test.SceneTestCase):
    def check_page(self, page, password):
        server = start(password=password)
        self.addCleanup(server.kill)
        query = "path=websockify&autoconnect=true" + ("&password=" + password if password else "")
        browser = DevTools("http://127.0.0.1:%d/%s?%s" % (server.http_port, page, query))
        self.addCleanup(browser.close)
        checker = vnc_test.FrameChecker(self.reference, server)
        # The page draws each update as it arrives, so a reading may fall
        # between two; three readings must each match a step exactly.
        readings, last, deadline = 0, None, time.time() + 90
        while checker.checked < 3 and readings < 60 and time.time() < deadline:
            value = browser.evaluate(READ_CANVAS)
            at = time.time()
            if not value or (value[0], value[1]) != vnc_test.SCENE:
                time.sleep(0.5)
                continue
            readings += 1
            size, last = canvas_as_rgb0(value)
            checker.match(zlib.crc32(bytes(last)), size, RGB0, at)
            time.sleep(0.3)
        if checker.checked < 3:
            detail = "no canvas of the scene's size"
            if last is not None:
                expected = self.reference.frame(checker.step, vnc_test.SCENE, vnc_test.SCENE, RGB0)
                wrong = sum(1 for i in range(0, len(last), 4) if last[i:i + 3] != expected[i:i + 3])
                detail = "%d pixels differ from step %d" % (wrong, checker.step)
            self.fail("%s: %d of %d readings matched the scene; %s\n%s" %
                      (page, checker.checked, readings, detail, server.log()))
        self.assertIn("connected over WebSocket", server.log())

    @unittest.skipUnless(shutil.which("chromium"), "Chromium missing")
    def test_the_served_page_shows_the_scene_pixel_exact(self):
        for page, password in (("vnc.html", None), ("vnc.html", PASSWORD), ("vnc_lite.html", PASSWORD)):
            with self.subTest(page=page, password=bool(password)):
                self.check_page(page, password)


class WebSocketViewer(unittest.TestCase):
    """The test viewer over WebSocket, against the same server's RFB port."""

    @classmethod
    def setUpClass(cls):
        cls.server = start(password=None, seconds=150)
        cls.reference = rfb.SceneReference(vnc_test.BIN_DIR, vnc_test.WINE_RUN)

    @classmethod
    def tearDownClass(cls):
        cls.reference.close()
        cls.server.kill()

    def test_every_update_is_pixel_exact_over_websocket(self):
        # A browser sends each message in one frame; fragment=3 cuts the
        # viewer's messages into frames of three bytes.
        for encoding, fmt, fragment in ((rfb.ZRLE, rfb.FORMAT_32, None), (rfb.HEXTILE, rfb.FORMAT_16, 3),
                                        (rfb.RAW, rfb.FORMAT_8, None)):
            with self.subTest(encoding=rfb.ENCODING_NAMES[encoding], fragment=fragment):
                def connect(version):
                    return ws_client.websocket_viewer(self.server.http_port, fragment=fragment, version=version)
                viewer, checker = vnc_test.watch(self, self.server, self.reference, encoding, fmt, 10,
                                                 connect=connect)
                self.assertEqual(10, checker.checked)
                self.assertIn(encoding, viewer.encodings_seen)

    def test_the_rfb_port_is_still_served(self):
        vnc_test.watch(self, self.server, self.reference, rfb.ZRLE, rfb.FORMAT_32, 3)

    def test_page_files_are_served_and_nothing_outside_them(self):
        cases = [
            ("/", 200, "text/html"), ("/vnc.html", 200, "text/html"), ("/vnc_lite.html", 200, "text/html"),
            ("/app/ui.js", 200, "text/javascript"), ("/core/rfb.js", 200, "text/javascript"),
            ("/nothing.html", 404, None), ("/../vnc.html", 404, None),
            ("/%2e%2e/%2e%2e/windows/win.ini", 404, None), ("/app%2fui.js", 404, None),
            ("/app%5cui.js", 404, None), ("/C:/windows/win.ini", 404, None), ("/CON", 404, None),
            ("/app/aux.js", 404, None),
        ]
        lines_before = len(self.server.stderr_lines)
        for target, status, kind in cases:
            with self.subTest(target=target):
                got, content_type, body = http_get(self.server.http_port, target)
                self.assertEqual(status, got, body[:200])
                if kind:
                    self.assertTrue(content_type.startswith(kind), content_type)
        self.assertEqual(405, http_get(self.server.http_port, "/vnc.html", method="POST")[0])
        # A file request is answered and its connection ends: no viewer, no fault.
        self.assertEqual([], self.server.stderr_lines[lines_before:])

    def test_host_and_origin_that_are_not_this_server_are_refused(self):
        port = self.server.http_port
        for what, host, origin in (("a name that resolves to loopback", "evil.example:%d" % port, None),
                                   ("another page's origin", "127.0.0.1:%d" % port, "http://evil.example"),
                                   ("another local port", "127.0.0.1:%d" % port, "http://127.0.0.1:1")):
            with self.subTest(what):
                sock = socket.create_connection(("127.0.0.1", port), timeout=20)
                try:
                    with self.assertRaisesRegex(ws_client.WebSocketError, "answered the upgrade with 403"):
                        ws_client.WebSocket(sock, host, origin=origin)
                finally:
                    sock.close()

    def test_a_silent_connection_is_closed_at_the_handshake_deadline(self):
        sock = socket.create_connection(("127.0.0.1", self.server.http_port), timeout=30)
        try:
            sock.sendall(b"GET /websockify HTTP/1.1\r\n")  # and never the rest
            started = time.time()
            self.assertEqual(b"", sock.recv(1024), "the server answered half a request head")
            self.assertLess(time.time() - started, 10)
        finally:
            sock.close()


class WebSocketWithPassword(unittest.TestCase):
    def test_password_is_asked_and_a_wrong_one_brings_no_pixel(self):
        server = start(password=PASSWORD, seconds=60)
        self.addCleanup(server.kill)
        viewer = ws_client.websocket_viewer(server.http_port)
        try:
            with self.assertRaisesRegex(rfb.ProtocolError, "asks for a password"):
                viewer.handshake()
        finally:
            viewer.close()
        viewer = ws_client.websocket_viewer(server.http_port)
        try:
            viewer.handshake(lambda challenge: hostile_test.vnc_response(PASSWORD, challenge))
            viewer.set_encodings([rfb.RAW])
            viewer.request(incremental=False)
            viewer.receive_update()
            self.assertEqual(vnc_test.SCENE, (viewer.width, viewer.height))
        finally:
            viewer.close()
        # The answer, ClientInit and an update request in one frame: none of
        # it may bring a pixel.
        viewer = ws_client.websocket_viewer(server.http_port)
        try:
            self.assertEqual(b"RFB 003.008\n", viewer.read(12))
            viewer.send(b"RFB 003.008\n")
            self.assertEqual(b"\x01\x02", viewer.read(2))
            viewer.send(b"\x02")
            viewer.read(16)
            viewer.send(bytes(16) + b"\x01" + bytes([3, 0, 0, 0, 0, 0, 2, 128, 1, 224]))
            self.assertEqual(1, viewer.u32())
            self.assertEqual("authentication failed", viewer.read(viewer.u32()).decode())
            self.assertEqual(b"", viewer.sock.recv(65536), "bytes after a failed authentication")
        finally:
            viewer.close()

    def test_non_loopback_http_without_password_refuses_to_start(self):
        result = subprocess.run([vnc_test.WINE_RUN, os.path.join(vnc_test.BIN_DIR, "vorlix-vnc.exe"), "--simulate",
                                 "scene", "--http", "0.0.0.0:0", "--seconds", "5"], capture_output=True,
                                cwd=vnc_test.BIN_DIR, timeout=120)
        self.assertEqual(1, result.returncode)
        self.assertIn(b"refusing to listen on 0.0.0.0 without a password (--http)", result.stderr)


class Options(unittest.TestCase):
    def test_bad_values_of_the_web_and_reverse_options_are_refused(self):
        cases = [
            (["--http", "127.0.0.1"], "expected IPV4-ADDRESS:PORT"),
            (["--http", "example.net:5800"], "expected IPV4-ADDRESS:PORT"),
            (["--connect", "[::1]:5500"], "IPv6 addresses are not supported"),
            (["--connect", "viewer:0"], "port from 1 to 65535"),
            (["--connect", "viewer:5500x"], "port from 1 to 65535"),
            (["--connect"], "--connect needs a value"),
            (["--reconnect-every", "-1"], "expected seconds"),
            (["--reconnect-every", "3601"], "expected seconds"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = subprocess.run([vnc_test.WINE_RUN, os.path.join(vnc_test.BIN_DIR, "vorlix-vnc.exe")] + args,
                                        capture_output=True, cwd=vnc_test.BIN_DIR, timeout=120)
                self.assertEqual(1, result.returncode, result.stderr)
                self.assertIn(message.encode(), result.stderr)


if __name__ == "__main__":
    vnc_test.BIN_DIR, vnc_test.WINE_RUN = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
