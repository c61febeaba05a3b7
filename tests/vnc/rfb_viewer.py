"""A VNC viewer for the tests, standard library only: it speaks RFB 3.3, 3.7
and 3.8, decodes Raw, CopyRect, Hextile and ZRLE into a framebuffer of the
pixel format it asked for, and follows Cursor, DesktopSize,
ExtendedDesktopSize and LastRect. Nothing here trusts the server: every
read is bounded by a timeout, every length is checked against what the
rectangle can hold."""

import os
import re
import socket
import struct
import subprocess
import threading
import time
import zlib

RAW, COPYRECT, HEXTILE, ZRLE = 0, 1, 5, 16
CURSOR, DESKTOP_SIZE, LAST_RECT, EXTENDED_DESKTOP_SIZE = -239, -223, -224, -308
ENCODING_NAMES = {RAW: "Raw", COPYRECT: "CopyRect", HEXTILE: "Hextile", ZRLE: "ZRLE"}


class PixelFormat:
    def __init__(self, bpp=32, depth=24, big=False, maxima=(255, 255, 255), shifts=(16, 8, 0)):
        self.bpp, self.depth, self.big = bpp, depth, big
        self.maxima, self.shifts = maxima, shifts

    def wire(self):
        return struct.pack(">BBBBHHHBBBxxx", self.bpp, self.depth, int(self.big), 1, *self.maxima, *self.shifts)

    def reference(self):
        """The format as scene_reference.exe takes it."""
        return "%d,%d,%d,%d,%d,%d,%d,%d" % ((self.bpp, int(self.big)) + tuple(self.maxima) + tuple(self.shifts))

    @property
    def bytes(self):
        return self.bpp // 8

    def padding_bytes(self):
        """Where in a pixel's bytes no channel lies: a viewer ignores them."""
        if self.bpp != 32:
            return []
        allbits = 0
        for m, s in zip(self.maxima, self.shifts):
            allbits |= m << s
        return [i for i in range(4) if (allbits >> (8 * (3 - i if self.big else i))) & 0xFF == 0]

    def without_padding(self, data):
        """The pixels' bytes with their padding cleared, as the framebuffer
        keeps them (the server may send anything there)."""
        data = bytearray(data)
        for i in self.padding_bytes():
            data[i::4] = bytes(len(data[i::4]))
        return data

    def cpixel_size(self):
        if self.bpp == 32 and self.depth <= 24:
            allbits = 0
            for m, s in zip(self.maxima, self.shifts):
                allbits |= m << s
            if allbits & 0xFF000000 == 0 or allbits & 0xFF == 0:
                return 3
        return self.bytes

    def cpixel_to_pixel(self, data):
        """A ZRLE CPIXEL as the pixel's bytes in this format."""
        if len(data) == self.bytes:
            return bytes(data)
        allbits = 0
        for m, s in zip(self.maxima, self.shifts):
            allbits |= m << s
        low = allbits & 0xFF000000 == 0
        if self.big:
            return (b"\0" + bytes(data)) if low else (bytes(data) + b"\0")
        return (bytes(data) + b"\0") if low else (b"\0" + bytes(data))


FORMAT_32 = PixelFormat()
FORMAT_32_BIG_BGR = PixelFormat(32, 24, True, (255, 255, 255), (0, 8, 16))
FORMAT_16 = PixelFormat(16, 16, False, (31, 63, 31), (11, 5, 0))
FORMAT_16_BIG = PixelFormat(16, 15, True, (31, 31, 31), (10, 5, 0))
FORMAT_8 = PixelFormat(8, 8, False, (7, 7, 3), (0, 3, 6))


class ProtocolError(Exception):
    pass


class Viewer:
    def __init__(self, port, version=b"RFB 003.008\n", shared=True, timeout=20.0, host="127.0.0.1", sock=None):
        """sock: a connection made already (one the server made to a
        listening viewer); else one to host:port."""
        self.sock = sock or socket.create_connection((host, port), timeout=timeout)
        self.sock.settimeout(timeout)
        self.timeout = timeout
        self.version = version
        self.shared = shared
        self.buffer = bytearray()
        self.inflater = zlib.decompressobj()
        self.format = None
        self.width = self.height = 0
        self.fb = bytearray()
        self.cursor = None
        self.sizes = []  # (width, height) of each size change received
        self.encodings_seen = set()
        self.copy_rects = 0
        self.bytes_received = 0
        self.updates = 0
        self.cut_texts = []  # ServerCutText received, as bytes (Latin-1)

    # --- bytes ---------------------------------------------------------
    def read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(max(65536, n - len(self.buffer)))
            if not chunk:
                raise ProtocolError("server closed the connection")
            self.bytes_received += len(chunk)
            self.buffer += chunk
        out = bytes(self.buffer[:n])
        del self.buffer[:n]
        return out

    def u8(self):
        return self.read(1)[0]

    def u16(self):
        return struct.unpack(">H", self.read(2))[0]

    def u32(self):
        return struct.unpack(">I", self.read(4))[0]

    def send(self, data):
        self.sock.sendall(data)

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    # --- handshake -----------------------------------------------------
    def handshake(self, password_response=None):
        """password_response(challenge) gives the 16 bytes to answer a VNC
        Authentication challenge. Returns the desktop name."""
        server_version = self.read(12)
        if not server_version.startswith(b"RFB 003."):
            raise ProtocolError("not an RFB server: %r" % server_version)
        self.send(self.version)
        minor = int(self.version[8:11])
        minor = 3 if minor < 7 else (7 if minor == 7 else 8)
        if minor == 3:
            kind = self.u32()
            if kind == 0:
                raise ProtocolError("refused: " + self.read(self.u32()).decode("latin-1"))
        else:
            count = self.u8()
            if count == 0:
                raise ProtocolError("refused: " + self.read(self.u32()).decode("latin-1"))
            kinds = self.read(count)
            kind = 2 if 2 in kinds else kinds[0]
            self.send(bytes([kind]))
        if kind == 2:
            challenge = self.read(16)
            if password_response is None:
                raise ProtocolError("the server asks for a password")
            self.send(password_response(challenge))
        if kind == 2 or minor == 8:
            result = self.u32()
            if result != 0:
                reason = self.read(self.u32()).decode("latin-1") if minor == 8 else ""
                raise ProtocolError("authentication failed: " + reason)
        self.send(bytes([1 if self.shared else 0]))
        self.width, self.height = self.u16(), self.u16()
        self.read(16)
        name = self.read(self.u32()).decode("latin-1")
        self.format = FORMAT_32
        self.fb = bytearray(self.width * self.height * 4)
        return name

    def set_format(self, fmt):
        self.format = fmt
        self.fb = bytearray(self.width * self.height * fmt.bytes)
        self.send(b"\0\0\0\0" + fmt.wire())

    def set_encodings(self, encodings):
        self.send(struct.pack(">BxH", 2, len(encodings)) + b"".join(struct.pack(">i", e) for e in encodings))

    def request(self, incremental=True, rect=None):
        x, y, w, h = rect or (0, 0, self.width, self.height)
        self.send(struct.pack(">BBHHHH", 3, 1 if incremental else 0, x, y, w, h))

    def key(self, down, keysym):
        self.send(struct.pack(">BBxxI", 4, 1 if down else 0, keysym))

    def pointer(self, buttons, x, y):
        self.send(struct.pack(">BBHH", 5, buttons, x, y))

    def cut_text(self, text):
        """ClientCutText: text is bytes (Latin-1, lines ended by LF)."""
        self.send(struct.pack(">BxxxI", 6, len(text)) + text)

    MAX_CUT_TEXT = 16 * 1024 * 1024

    def read_cut_text(self):
        """The rest of a ServerCutText whose type byte was read."""
        self.read(3)
        length = self.u32()
        if length > self.MAX_CUT_TEXT:
            raise ProtocolError("cut text of %d bytes" % length)
        self.cut_texts.append(self.read(length))

    def wait_cut_text(self, seconds):
        """The next ServerCutText, or None after seconds without one. Asks
        for no update: only cut text may arrive meanwhile."""
        self.sock.settimeout(0.5)
        deadline = time.time() + seconds
        try:
            while time.time() < deadline:
                try:
                    kind = self.u8()
                except socket.timeout:
                    continue
                if kind != 3:
                    raise ProtocolError("unexpected server message %d while waiting for cut text" % kind)
                self.read_cut_text()
                return self.cut_texts[-1]
            return None
        finally:
            self.sock.settimeout(self.timeout)

    # --- updates -------------------------------------------------------
    def receive_update(self):
        """Reads one FramebufferUpdate (and any cut text before it); returns
        the list of (encoding, rect)."""
        kind = self.u8()
        while kind == 3:
            self.read_cut_text()
            kind = self.u8()
        if kind != 0:
            raise ProtocolError("unexpected server message %d" % kind)
        self.read(1)
        count = self.u16()
        rects = []
        for _ in range(count):
            x, y, w, h = struct.unpack(">HHHH", self.read(8))
            encoding = struct.unpack(">i", self.read(4))[0]
            if encoding == LAST_RECT:
                break
            rects.append((encoding, (x, y, w, h)))
            self.decode_rect(encoding, x, y, w, h)
        self.updates += 1
        return rects

    def check_rect(self, x, y, w, h):
        if x + w > self.width or y + h > self.height:
            raise ProtocolError("rectangle %s outside the %dx%d framebuffer" % ((x, y, w, h), self.width, self.height))

    def put_row(self, x, y, data):
        b = self.format.bytes
        at = (y * self.width + x) * b
        self.fb[at:at + len(data)] = data

    def decode_rect(self, encoding, x, y, w, h):
        self.encodings_seen.add(encoding)
        b = self.format.bytes
        if encoding == RAW:
            self.check_rect(x, y, w, h)
            data = self.format.without_padding(self.read(w * h * b))
            for row in range(h):
                self.put_row(x, y + row, data[row * w * b:(row + 1) * w * b])
        elif encoding == COPYRECT:
            self.check_rect(x, y, w, h)
            sx, sy = self.u16(), self.u16()
            self.check_rect(sx, sy, w, h)
            rows = [bytes(self.fb[((sy + r) * self.width + sx) * b:((sy + r) * self.width + sx + w) * b]) for r in range(h)]
            for r in range(h):
                self.put_row(x, y + r, rows[r])
            self.copy_rects += 1
        elif encoding == HEXTILE:
            self.check_rect(x, y, w, h)
            self.decode_hextile(x, y, w, h)
        elif encoding == ZRLE:
            self.check_rect(x, y, w, h)
            length = self.u32()
            if length > 64 * 1024 * 1024:
                raise ProtocolError("ZRLE data of %d bytes" % length)
            data = self.inflater.decompress(self.read(length))
            self.decode_zrle(data, x, y, w, h)
        elif encoding == CURSOR:
            pixels = self.read(w * h * b)
            mask = self.read((w + 7) // 8 * h)
            self.cursor = (x, y, w, h, pixels, mask)
        elif encoding in (DESKTOP_SIZE, EXTENDED_DESKTOP_SIZE):
            if encoding == EXTENDED_DESKTOP_SIZE:
                screens = self.u8()
                self.read(3 + 16 * screens)
                if x == 1 and y != 0:  # our own request refused: size unchanged
                    return
            self.width, self.height = w, h
            self.fb = bytearray(w * h * b)
            self.sizes.append((w, h))
        else:
            raise ProtocolError("unknown encoding %d" % encoding)

    def decode_hextile(self, rx, ry, rw, rh):
        b = self.format.bytes
        bg = fg = None
        for ty in range(ry, ry + rh, 16):
            for tx in range(rx, rx + rw, 16):
                tw, th = min(16, rx + rw - tx), min(16, ry + rh - ty)
                flags = self.u8()
                if flags & 1:
                    data = self.read(tw * th * b)
                    for row in range(th):
                        self.put_row(tx, ty + row, data[row * tw * b:(row + 1) * tw * b])
                    bg = fg = None
                    continue
                if flags & 2:
                    bg = self.read(b)
                if flags & 4:
                    fg = self.read(b)
                if bg is None:
                    raise ProtocolError("hextile tile without a background")
                tile = [bytearray(bg * tw) for _ in range(th)]
                if flags & 8:
                    for _ in range(self.u8()):
                        colour = self.read(b) if flags & 16 else fg
                        if colour is None:
                            raise ProtocolError("hextile subrectangle without a colour")
                        xy, wh = self.u8(), self.u8()
                        sx, sy, sw, sh = xy >> 4, xy & 15, (wh >> 4) + 1, (wh & 15) + 1
                        if sx + sw > tw or sy + sh > th:
                            raise ProtocolError("hextile subrectangle outside its tile")
                        for r in range(sy, sy + sh):
                            tile[r][sx * b:(sx + sw) * b] = colour * sw
                for row in range(th):
                    self.put_row(tx, ty + row, tile[row])

    def decode_zrle(self, data, rx, ry, rw, rh):
        b = self.format.bytes
        cp = self.format.cpixel_size()
        at = 0

        def take(n):
            nonlocal at
            if at + n > len(data):
                raise ProtocolError("ZRLE data ends inside a tile")
            out = data[at:at + n]
            at += n
            return out

        def run_length():
            length = 1
            while True:
                byte = take(1)[0]
                length += byte
                if byte != 255:
                    return length

        for ty in range(ry, ry + rh, 64):
            for tx in range(rx, rx + rw, 64):
                tw, th = min(64, rx + rw - tx), min(64, ry + rh - ty)
                sub = take(1)[0]
                pixels = []
                if sub == 0:
                    pixels = [self.format.cpixel_to_pixel(take(cp)) for _ in range(tw * th)]
                elif sub == 1:
                    pixels = [self.format.cpixel_to_pixel(take(cp))] * (tw * th)
                elif 2 <= sub <= 16:
                    palette = [self.format.cpixel_to_pixel(take(cp)) for _ in range(sub)]
                    bits = 1 if sub == 2 else 2 if sub <= 4 else 4
                    for _ in range(th):
                        row = take((tw * bits + 7) // 8)
                        for i in range(tw):
                            index = (row[i * bits // 8] >> (8 - bits - (i * bits) % 8)) & ((1 << bits) - 1)
                            if index >= sub:
                                raise ProtocolError("ZRLE palette index out of range")
                            pixels.append(palette[index])
                elif sub == 128:
                    while len(pixels) < tw * th:
                        colour = self.format.cpixel_to_pixel(take(cp))
                        pixels.extend([colour] * run_length())
                elif sub >= 130:
                    palette = [self.format.cpixel_to_pixel(take(cp)) for _ in range(sub - 128)]
                    while len(pixels) < tw * th:
                        index = take(1)[0]
                        count = run_length() if index & 128 else 1
                        if (index & 127) >= len(palette):
                            raise ProtocolError("ZRLE palette index out of range")
                        pixels.extend([palette[index & 127]] * count)
                else:
                    raise ProtocolError("ZRLE subencoding %d" % sub)
                if len(pixels) != tw * th:
                    raise ProtocolError("ZRLE run past its tile")
                for row in range(th):
                    self.put_row(tx, ty + row, b"".join(pixels[row * tw:(row + 1) * tw]))
        if at != len(data):
            raise ProtocolError("ZRLE data left after the tiles")


class SceneReference:
    """scene_reference.exe under Wine: CRCs and frames of the scene."""

    def __init__(self, bin_dir, wine_run):
        self.proc = subprocess.Popen([wine_run, os.path.join(bin_dir, "scene_reference.exe")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=bin_dir)
        self.cache = {}

    def _text(self, text):
        return (" " + text.encode("latin-1").hex()) if text else ""

    def crcs(self, first, last, scene, view, fmt, text=None):
        key = (scene, view, fmt.reference(), text)
        have = self.cache.setdefault(key, {})
        missing = [s for s in range(first, last + 1) if s not in have]
        if missing:
            lo, hi = missing[0], missing[-1]
            self.proc.stdin.write(("crc %d %d %d %d %d %d %s%s\n" % (lo, hi, scene[0], scene[1], view[0], view[1],
                                                                     fmt.reference(), self._text(text))).encode())
            self.proc.stdin.flush()
            values = self.proc.stdout.readline().split()
            for step, value in zip(range(lo, hi + 1), values):
                have[step] = int(value, 16)
        return {s: have[s] for s in range(first, last + 1)}

    def frame(self, step, scene, view, fmt, text=None):
        self.proc.stdin.write(("frame %d %d %d %d %d %s%s\n" % (step, scene[0], scene[1], view[0], view[1],
                                                                fmt.reference(), self._text(text))).encode())
        self.proc.stdin.flush()
        size = int(self.proc.stdout.readline())
        return self.proc.stdout.read(size)

    def close(self):
        try:
            self.proc.stdin.write(b"quit\n")
            self.proc.stdin.flush()
            self.proc.wait(timeout=20)
        except Exception:
            self.proc.terminate()


class Server:
    """vorlix-vnc under Wine in a fresh prefix, on a free loopback port."""

    def __init__(self, bin_dir, wine_run, args, env=None, seconds=60):
        self.log_path = None
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.proc = subprocess.Popen([wine_run, os.path.join(bin_dir, "vorlix-vnc.exe"), "--listen", "127.0.0.1:0",
                                      "--seconds", str(seconds)] + list(args),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=bin_dir, env=full_env)
        self.stderr_lines = []
        self.stdout_lines = []
        self._stderr_thread = threading.Thread(target=self._drain, args=(self.proc.stderr, self.stderr_lines),
                                               daemon=True)
        self._stderr_thread.start()
        self.port = None
        deadline = time.time() + 90
        while time.time() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                break
            text = line.decode("latin-1").rstrip()
            self.stdout_lines.append(text)
            match = re.search(r"listening on 127\.0\.0\.1:(\d+)", text)
            if match:
                self.port = int(match.group(1))
                self.started = time.time()
                break
        self._stdout_thread = threading.Thread(target=self._drain, args=(self.proc.stdout, self.stdout_lines),
                                               daemon=True)
        self._stdout_thread.start()
        if self.port is None:
            self.stop()
            raise RuntimeError("vorlix-vnc did not start:\n" + "\n".join(self.stdout_lines + self.stderr_lines))

    @staticmethod
    def _drain(stream, lines):
        for line in iter(stream.readline, b""):
            lines.append(line.decode("latin-1").rstrip())

    def log(self):
        return "\n".join(self.stderr_lines)

    def running(self):
        return self.proc.poll() is None

    def stop(self, timeout=90):
        """Waits for the server's own end (--seconds), else ends it."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            return self.proc.returncode

    def kill(self):
        """Ends the server now. SIGTERM, not SIGKILL: tools/wine-run then
        ends the prefix's Wine processes and removes the prefix."""
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
