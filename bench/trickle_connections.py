#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Opens PER connections from each of ADDRESSES loopback addresses (127.0.0.1 alone when 1, else 127.0.0.2
on) to 127.0.0.1:PORT, sends each one header byte every 3 s for SECONDS, and scrapes /metrics from
127.0.0.1 four times a second meanwhile. Prints when the first scrape was served, how many were, and how
many of the trickling connections the server closed and when. Usage: trickle_connections.py PORT PER
ADDRESSES SECONDS"""

import socket
import sys
import threading
import time

port, per, addresses, seconds = (int(a) for a in sys.argv[1:5])
sources = ["127.0.0.1"] if addresses == 1 else ["127.0.0.%d" % (2 + i) for i in range(addresses)]
trickling = []
for source in sources:
    for _ in range(per):
        s = socket.socket()
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        s.send(b"G")
        s.setblocking(False)
        trickling.append(s)
start = time.monotonic()
served = []


def scrape():
    while time.monotonic() - start < seconds:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1, source_address=("127.0.0.1", 0)) as c:
                c.sendall(b"GET /metrics HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
                answer = b""
                while chunk := c.recv(65536):
                    answer += chunk
                if answer.startswith(b"HTTP/1.1 200"):
                    served.append(time.monotonic() - start)
        except OSError:
            pass
        time.sleep(0.25)


scraper = threading.Thread(target=scrape)
scraper.start()
closed = {}
next_byte = start + 3
while time.monotonic() - start < seconds:
    for s in trickling:
        if s in closed:
            continue
        try:
            if s.recv(1) == b"":
                closed[s] = time.monotonic() - start
        except BlockingIOError:
            pass
        except OSError:
            closed[s] = time.monotonic() - start
    if time.monotonic() >= next_byte:
        for s in trickling:
            if s not in closed:
                try:
                    s.send(b"X")
                except OSError:
                    closed[s] = time.monotonic() - start
        next_byte += 3
    time.sleep(0.05)
scraper.join()
first = "%.2f s" % served[0] if served else "never"
when = sorted(closed.values())
span = "%.2f to %.2f s" % (when[0], when[-1]) if when else "-"
print("first scrape served after %s, %d served in %d s; %d of %d trickling closed (%s)"
      % (first, len(served), seconds, len(closed), len(trickling), span))
