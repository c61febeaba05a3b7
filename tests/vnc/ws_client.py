"""A WebSocket client (RFC 6455) for tests, from Python's standard library:
the opening handshake with its accept value checked, masked binary frames
(optionally cut into fragments), pongs to the server's pings and the closing
handshake. WebSocket behaves like a socket (sendall, recv, settimeout,
close), so the test viewer of rfb_viewer.py runs over it unchanged:

    viewer = ws_client.websocket_viewer(port)      # an rfb_viewer.Viewer
    viewer.handshake()

For tests that break the protocol on purpose, send_frame writes any frame,
masked or not, with any opcode, reserved bits and length field; send_text
and read_message speak whole messages (the DevTools protocol's text)."""

import base64
import hashlib
import os
import socket
import struct

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
MAX_RESPONSE_HEAD = 16384

OP_CONTINUATION, OP_TEXT, OP_BINARY = 0x0, 0x1, 0x2
OP_CLOSE, OP_PING, OP_PONG = 0x8, 0x9, 0xA


class WebSocketError(Exception):
    pass


def accept_value(key):
    """Sec-WebSocket-Accept for a key (bytes or str)."""
    if isinstance(key, str):
        key = key.encode("ascii")
    return base64.b64encode(hashlib.sha1(key + GUID).digest()).decode("ascii")


def encode_frame(opcode, payload, fin=True, mask_key=None, rsv=0, length_bytes=None, stated_length=None):
    """One frame as bytes. mask_key None: unmasked (a server's frame, or a
    client's fault); length_bytes 0, 2 or 8 forces the length's form;
    stated_length claims a length other than the payload's."""
    payload = bytes(payload)
    length = len(payload) if stated_length is None else stated_length
    if length_bytes is None:
        length_bytes = 0 if length < 126 else 2 if length <= 0xFFFF else 8
    head = bytearray([(0x80 if fin else 0) | (rsv & 7) << 4 | (opcode & 0xF)])
    mask_bit = 0x80 if mask_key is not None else 0
    if length_bytes == 0:
        head.append(mask_bit | length)
    elif length_bytes == 2:
        head.append(mask_bit | 126)
        head += struct.pack(">H", length)
    else:
        head.append(mask_bit | 127)
        head += struct.pack(">Q", length)
    if mask_key is None:
        return bytes(head) + payload
    head += mask_key
    return bytes(head) + mask(payload, mask_key)


def mask(payload, key):
    """XOR with the four-byte key, repeated (the same undoes it)."""
    if not payload:
        return b""
    repeated = (key * (len(payload) // 4 + 1))[:len(payload)]
    return (int.from_bytes(payload, "big") ^ int.from_bytes(repeated, "big")).to_bytes(len(payload), "big")


class WebSocket:
    """The client side over a connected socket; the handshake is done in
    the constructor. fragment: cut each sendall into data frames of at
    most that many bytes (a first binary frame and continuations)."""

    def __init__(self, sock, host, path="/websockify", protocols=("binary",), origin=None, fragment=None,
                 extra_fields=(), timeout=None):
        self.sock = sock
        self.fragment = fragment
        self.buffer = bytearray()    # bytes off the socket, not yet a whole frame
        self.payload = bytearray()   # data received, not yet taken by recv
        self.wire_bytes_received = 0
        self.wire_bytes_sent = 0
        self.close_code = None       # the server's close code, once it closed
        self.protocol = None
        self.closed = False
        if timeout is not None:
            sock.settimeout(timeout)
        self._handshake(host, path, protocols, origin, extra_fields)

    # --- the opening handshake ----------------------------------------
    def _handshake(self, host, path, protocols, origin, extra_fields):
        key = base64.b64encode(os.urandom(16)).decode("ascii")
        lines = ["GET %s HTTP/1.1" % path, "Host: " + host, "Upgrade: websocket", "Connection: Upgrade",
                 "Sec-WebSocket-Key: " + key, "Sec-WebSocket-Version: 13"]
        if protocols:
            lines.append("Sec-WebSocket-Protocol: " + ", ".join(protocols))
        if origin:
            lines.append("Origin: " + origin)
        lines += list(extra_fields)
        self._send_raw(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
        status, fields = self._read_response_head()
        if status != 101:
            raise WebSocketError("the server answered the upgrade with %d" % status)
        if fields.get("upgrade", "").lower() != "websocket" or \
                "upgrade" not in [t.strip().lower() for t in fields.get("connection", "").split(",")]:
            raise WebSocketError("the 101 does not upgrade to websocket: %r" % fields)
        if fields.get("sec-websocket-accept") != accept_value(key):
            raise WebSocketError("wrong Sec-WebSocket-Accept %r" % fields.get("sec-websocket-accept"))
        self.protocol = fields.get("sec-websocket-protocol")
        if self.protocol is not None and self.protocol not in (protocols or ()):
            raise WebSocketError("the server chose a subprotocol not offered: %r" % self.protocol)
        if "sec-websocket-extensions" in fields:
            raise WebSocketError("the server agreed an extension nobody asked for")

    def _read_response_head(self):
        while b"\r\n\r\n" not in self.buffer:
            if len(self.buffer) > MAX_RESPONSE_HEAD:
                raise WebSocketError("the server's response head has no end")
            self._fill()
        end = self.buffer.index(b"\r\n\r\n")
        head = bytes(self.buffer[:end]).decode("latin-1").split("\r\n")
        del self.buffer[:end + 4]
        parts = head[0].split(" ", 2)
        if len(parts) < 2 or not parts[0].startswith("HTTP/1.") or not parts[1].isdigit():
            raise WebSocketError("not an HTTP status line: %r" % head[0])
        fields = {}
        for line in head[1:]:
            name, _, value = line.partition(":")
            fields[name.strip().lower()] = value.strip()
        return int(parts[1]), fields

    # --- bytes on the socket ------------------------------------------
    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise WebSocketError("the server closed the TCP connection")
        self.wire_bytes_received += len(chunk)
        self.buffer += chunk

    def _need(self, n):
        while len(self.buffer) < n:
            self._fill()

    def _send_raw(self, data):
        self.sock.sendall(data)
        self.wire_bytes_sent += len(data)

    # --- frames -------------------------------------------------------
    def send_frame(self, opcode, payload=b"", fin=True, masked=True, **form):
        """Any frame, as encode_frame makes it, masked with a fresh key."""
        self._send_raw(encode_frame(opcode, payload, fin, os.urandom(4) if masked else None, **form))

    def read_frame(self):
        """The next frame from the server: (fin, opcode, payload). A server
        frame is never masked and has no reserved bit."""
        self._need(2)
        first, second = self.buffer[0], self.buffer[1]
        if first & 0x70:
            raise WebSocketError("the server set a reserved bit")
        if second & 0x80:
            raise WebSocketError("the server masked a frame")
        length, at = second & 0x7F, 2
        if length == 126:
            self._need(4)
            length, at = struct.unpack(">H", self.buffer[2:4])[0], 4
        elif length == 127:
            self._need(10)
            length, at = struct.unpack(">Q", self.buffer[2:10])[0], 10
        self._need(at + length)
        payload = bytes(self.buffer[at:at + length])
        del self.buffer[:at + length]
        return bool(first & 0x80), first & 0xF, payload

    def send_text(self, text):
        """One text message (the DevTools protocol, for one, speaks text)."""
        self.send_frame(OP_TEXT, text.encode("utf-8"))

    def read_message(self):
        """The next whole data message, fragments joined: (opcode, payload);
        pings on the way are answered, (OP_CLOSE, b"") once the server closed."""
        opcode, parts = None, []
        while True:
            if self.close_code is not None:
                return OP_CLOSE, b""
            fin, op, payload = self.read_frame()
            if op in (OP_TEXT, OP_BINARY, OP_CONTINUATION):
                if (op == OP_CONTINUATION) != (opcode is not None):
                    raise WebSocketError("the server's fragments are out of order")
                opcode = opcode if op == OP_CONTINUATION else op
                parts.append(payload)
                if fin:
                    return opcode, b"".join(parts)
            else:
                self._control(fin, op, payload)

    def _control(self, fin, opcode, payload):
        if opcode == OP_PING:
            if not fin or len(payload) > 125:
                raise WebSocketError("the server sent a bad ping")
            self.send_frame(OP_PONG, payload)
        elif opcode == OP_CLOSE:
            self.close_code = struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else 1005
            if not self.closed:
                self.send_frame(OP_CLOSE, payload[:2])
                self.closed = True
        elif opcode != OP_PONG:
            raise WebSocketError("the server sent a frame of opcode %d" % opcode)

    def _take_frame(self):
        """Reads one frame and deals with it; False once the server closed."""
        fin, opcode, payload = self.read_frame()
        if opcode in (OP_BINARY, OP_CONTINUATION):
            self.payload += payload
        elif opcode == OP_TEXT:
            raise WebSocketError("the server sent a text frame in a binary stream")
        else:
            self._control(fin, opcode, payload)
        return self.close_code is None

    # --- the socket's face --------------------------------------------
    def sendall(self, data):
        data = bytes(data)
        size = self.fragment or max(len(data), 1)
        pieces = [data[i:i + size] for i in range(0, len(data), size)] or [b""]
        for i, piece in enumerate(pieces):
            self.send_frame(OP_BINARY if i == 0 else OP_CONTINUATION, piece, fin=i == len(pieces) - 1)

    def recv(self, n):
        """Up to n bytes of the server's data; b"" once the server closed."""
        while not self.payload:
            if self.close_code is not None or not self._take_frame():
                return b""
        out = bytes(self.payload[:n])
        del self.payload[:n]
        return out

    def settimeout(self, seconds):
        self.sock.settimeout(seconds)

    def close(self, code=1000):
        """The closing handshake, as far as the server answers, then the
        TCP connection."""
        try:
            if not self.closed:
                self.send_frame(OP_CLOSE, struct.pack(">H", code))
                self.closed = True
                for _ in range(64):  # data still in flight before the answer
                    if self.close_code is not None or not self._take_frame():
                        break
        except (OSError, WebSocketError):
            pass
        finally:
            self.sock.close()


def websocket_viewer(port, host="127.0.0.1", path="/websockify", fragment=None, protocols=("binary",),
                     origin=None, **viewer_args):
    """rfb_viewer's Viewer with its socket wrapped in a WebSocket."""
    import rfb_viewer
    viewer = rfb_viewer.Viewer(port, host=host, **viewer_args)
    viewer.sock = WebSocket(viewer.sock, "%s:%d" % (host, port), path=path, protocols=protocols, origin=origin,
                            fragment=fragment)
    return viewer
