#!/usr/bin/python3
"""Stand-ins for the providers' webmail pages, behind an HTTP proxy on loopback.

  auth_pages.py CERT KEY

CONNECT to any host's port 443 is answered by a TLS server with CERT (which
names every host the tests use); plain requests are answered as they come.
Prints {"port": N} once it listens. Pages, by path, on every host:
  /             a sign-in page (no code)
  /code         a signed-in page that shows an authorisation code
  /far          the same code with the word for it five levels up
  /frame        a signed-in page with a subframe of /inner
  /embed        a signed-in page that embeds /widget from https://other.test and
                notes in window.__widgets the origin of each frame that reports
  /widget       reports its origin to the page that embeds it
  /clip         a page whose script, as it loads, pastes the clipboard into a
                field and copies a text of its own, and notes the outcome in
                window.__clip {pasted, read, copied}
"""
import json
import socket
import ssl
import sys
import threading

PAGES = {
    "/": "<p>欢迎使用邮箱，请登录</p>",
    "/code": "<a>写信</a><div><div>你的授权码是<span id='code'>abcdefghijklmnop</span></div></div>",
    "/far": "<a>写信</a><section>授权码<div><div><div><div><span>abcdefghijklmnop</span>"
            "</div></div></div></div></section>",
    "/frame": "<a>写信</a><iframe src='/inner'></iframe>",
    "/inner": "<p>inner</p>",
    "/embed": "<script>window.__widgets = []; addEventListener('message', "
              "(e) => window.__widgets.push(e.origin));</script>"
              "<a>写信</a><iframe src='https://other.test/widget'></iframe>",
    "/widget": "<p>widget</p><script>parent.postMessage('loaded', '*');</script>",
    "/clip": "<a>写信</a><textarea id='t'></textarea><script>"
             "const t = document.getElementById('t'); t.focus();"
             "const pasted = document.execCommand('paste'), read = t.value;"
             "t.value = 'replaced by the page'; t.select();"
             "const copied = document.execCommand('copy'); t.value = '';"
             "window.__clip = {pasted, read, copied};</script>",
}


def page(path):
    body = PAGES.get(path.split("?")[0])
    if body is None:
        return b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
    html = ("<!doctype html><html><head><meta charset='utf-8'><title>webmail</title></head>"
            "<body>" + body + "</body></html>").encode()
    return (b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
            b"Content-Length: " + str(len(html)).encode() + b"\r\nConnection: close\r\n\r\n" + html)


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    return data.decode("latin-1")


def serve(conn, tls):
    try:
        head = read_head(conn)
        if not head:
            return
        method, target, _ = head.split("\r\n", 1)[0].split(" ", 2)
        if method == "CONNECT":
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            secure = tls.wrap_socket(conn, server_side=True)
            inner = read_head(secure)
            if inner:
                path = inner.split("\r\n", 1)[0].split(" ")[1]
                secure.sendall(page(path))
            secure.close()
            return
        if target.startswith("http://"):
            target = "/" + target.split("/", 3)[3] if target.count("/") >= 3 else "/"
        conn.sendall(page(target))
    except (OSError, ValueError, ssl.SSLError):
        pass
    finally:
        conn.close()


def main():
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(sys.argv[1], sys.argv[2])
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(json.dumps({"port": listener.getsockname()[1]}), flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, tls), daemon=True).start()


if __name__ == "__main__":
    main()
