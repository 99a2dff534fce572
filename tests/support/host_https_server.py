#!/usr/bin/python3
"""An HTTPS file server on this machine's loopback for system tests: serves the files of one
folder over TLS, one request per connection (HTTP/1.0: the server closes straight after the
body), and logs each request line on standard error.

    host_https_server.py PORT CERT_FILE KEY_FILE FOLDER

Prints "listening" on standard output once it accepts connections; runs until it is killed."""
import http.server
import os
import ssl
import sys


def main():
    port, cert, key, folder = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]

    class Handler(http.server.SimpleHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=folder, **kwargs)

        def list_directory(self, path):
            self.send_error(404)
            return None

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_3
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)

    print("listening", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
