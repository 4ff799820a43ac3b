#!/usr/bin/env python3
"""A proxy between X clients and an X server that counts the clients'
messages and can cut every connection right after a chosen one, so that a
test can lose the window's display at each step of its X conversation in
turn, the same step on every run rather than wherever a timer happens to
fall.

The proxy listens on a display of its own, the abstract unix socket
"\\0/tmp/.X11-unix/X<N>" for the first free N from 600 on (libxcb tries the
abstract name first for DISPLAY=":N"), and joins each client to the real
server's socket. A client's messages are its connection setup (message 1
of that connection) and then each request; they are numbered over all
connections together, in the order the proxy receives them (a client such
as SDL may open several connections, one after the other or side by side).

Without a cut everything is forwarded. With a cut at k, messages are
forwarded whole up to the k-th; once it is forwarded, every connection is
shut down and closed on both sides, and any later one is closed as soon as
it is accepted. The listening socket stays bound until close(), so that no
other proxy takes its display while a client may still come back to it.
The server's bytes go to the client as they come.

As a script: x_proxy.py SERVER_DISPLAY [CUT_AT] prints "DISPLAY=:N", proxies
until its standard input ends, then prints the number of messages seen.
"""
import socket
import struct
import sys
import threading


def _x_socket_address(display, abstract):
    path = "/tmp/.X11-unix/X%d" % display
    return "\0" + path if abstract else path


def _bind_free_display(first=600, last=999):
    for n in range(first, last + 1):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.bind(_x_socket_address(n, abstract=True))
        except OSError:
            s.close()
            continue
        s.listen(16)
        return s, n
    raise RuntimeError("no free display between :%d and :%d" % (first, last))


def _connect_server(display):
    last_error = None
    for abstract in (True, False):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(_x_socket_address(display, abstract))
            return s
        except OSError as e:
            s.close()
            last_error = e
    raise last_error


def _pad4(n):
    return (n + 3) & ~3


def message_size(buf, at, setup_done, order):
    """The size in bytes of the message at buf[at:], or None while buf does
    not yet hold enough of it to tell. order is the struct byte order of
    the connection ('<' or '>'), known from the setup's first byte."""
    have = len(buf) - at
    if not setup_done:
        if have < 12:
            return None
        name_len, data_len = struct.unpack_from(order + "HH", buf, at + 6)
        return 12 + _pad4(name_len) + _pad4(data_len)
    if have < 4:
        return None
    words = struct.unpack_from(order + "H", buf, at + 2)[0]
    if words == 0:  # BIG-REQUESTS: the length is the next word
        if have < 8:
            return None
        words = struct.unpack_from(order + "I", buf, at + 4)[0]
        if words < 2:
            raise ValueError("big request of %d words" % words)
    return 4 * words


class _Connection:
    def __init__(self, proxy, client, server):
        self.proxy = proxy
        self.client = client
        self.server = server

    def start(self):
        threading.Thread(target=self._client_to_server, daemon=True).start()

    def shut(self):
        for s in (self.client, self.server):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _client_to_server(self):
        back = threading.Thread(target=self._server_to_client, daemon=True)
        back.start()
        buf = bytearray()
        setup_done = False
        order = "<"
        try:
            while True:
                data = self.client.recv(65536)
                if not data:
                    break
                buf += data
                if not setup_done and buf[:1] == b"B":
                    order = ">"
                ends = []  # where each whole message in buf ends
                end = 0
                while True:
                    size = message_size(buf, end, setup_done, order)
                    if size is None or end + size > len(buf):
                        break
                    end += size
                    ends.append(end)
                    setup_done = True
                allowed, cut_now = self.proxy._admit(len(ends))
                if allowed:
                    self.server.sendall(buf[:ends[allowed - 1]])
                    del buf[:ends[allowed - 1]]
                if cut_now:
                    self.proxy._cut_all()
                if allowed < len(ends):
                    break
        except (OSError, ValueError):
            pass
        self.shut()
        back.join()
        self.proxy._forget(self)

    def _server_to_client(self):
        try:
            while True:
                data = self.server.recv(65536)
                if not data or self.proxy.cut:
                    break
                self.client.sendall(data)
        except OSError:
            pass
        self.shut()


class XProxy:
    def __init__(self, server_display, cut_at=None):
        self.server_display = server_display
        self.cut_at = cut_at
        self.messages = 0
        self.cut = False
        self._lock = threading.Lock()
        self._connections = set()
        self._closing = False
        self._listener, self.display = _bind_free_display()
        self._acceptor = threading.Thread(target=self._accept, daemon=True)
        self._acceptor.start()

    def _accept(self):
        while True:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            with self._lock:
                refused = self.cut or self._closing
                closing = self._closing
            if refused:
                client.close()
                if closing:
                    return
                continue
            try:
                server = _connect_server(self.server_display)
            except OSError:
                client.close()
                continue
            conn = _Connection(self, client, server)
            with self._lock:
                self._connections.add(conn)
            conn.start()

    def _admit(self, count):
        """How many of count whole messages may go on, and whether the
        last of them is the one to cut after."""
        with self._lock:
            if self.cut:
                return 0, False
            allowed = count
            if self.cut_at is not None:
                allowed = min(count, self.cut_at - self.messages)
            self.messages += allowed
            if self.cut_at is not None and self.messages == self.cut_at and allowed > 0:
                self.cut = True
                return allowed, True
            return allowed, False

    # Sockets are shut and closed under the lock only, so that no shutdown
    # meets a descriptor number that a close gave to another socket.
    def _cut_all(self):
        with self._lock:
            for conn in self._connections:
                conn.shut()

    def _forget(self, conn):
        with self._lock:
            self._connections.discard(conn)
            conn.client.close()
            conn.server.close()

    def close(self):
        """Ends every connection and frees the display."""
        with self._lock:
            self._closing = True
        self._cut_all()
        # A connection of its own wakes the acceptor, which then sees the end.
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as wake:
            wake.connect(_x_socket_address(self.display, abstract=True))
        self._acceptor.join()
        self._listener.close()


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write("usage: x_proxy.py SERVER_DISPLAY [CUT_AT]\n")
        return 2
    proxy = XProxy(int(argv[1].lstrip(":")), int(argv[2]) if len(argv) == 3 else None)
    print("DISPLAY=:%d" % proxy.display, flush=True)
    sys.stdin.read()
    proxy.close()
    print("messages: %d" % proxy.messages)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
