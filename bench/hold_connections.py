#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Holds COUNT connections to 127.0.0.1:PORT from many loopback addresses, each with half a header it never
ends, and opens a new one for each the server closes, until its standard input closes. Prints "holding"
once the first COUNT are open. Usage: hold_connections.py PORT COUNT"""

import resource
import select
import socket
import sys

port, count = int(sys.argv[1]), int(sys.argv[2])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, count + 64)), hard))
half = b"GET /metrics HTTP/1.1\r\nHost: a\r\nX-Pad: " + b"a" * 12 * 1024
opened = 0


def open_one():
    global opened
    s = socket.socket()
    s.setblocking(False)
    s.bind(("127.0.1.%d" % (1 + opened % 250), 0))
    opened += 1
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    return s


held = {}
for _ in range(count):
    s = open_one()
    held[s.fileno()] = [s, False]
print("holding", flush=True)
poller = select.poll()
poller.register(sys.stdin.fileno(), select.POLLIN)
for fd in held:
    poller.register(fd, select.POLLIN | select.POLLOUT)
while True:
    for fd, events in poller.poll(1000):
        if fd == sys.stdin.fileno():
            sys.exit(0)
        s, sent = held[fd]
        if events & select.POLLOUT and not sent:
            try:
                s.send(half)
            except OSError:
                pass
            held[fd][1] = True
            poller.modify(fd, select.POLLIN)
            continue
        if events & (select.POLLIN | select.POLLHUP | select.POLLERR):
            try:
                if s.recv(4096):
                    continue
            except BlockingIOError:
                continue
            except OSError:
                pass
            poller.unregister(fd)
            del held[fd]
            s.close()
            n = open_one()
            held[n.fileno()] = [n, False]
            poller.register(n.fileno(), select.POLLIN | select.POLLOUT)
