#!/usr/bin/env python3
"""What https costs a run: a whole Tallybook run against a loopback collector over https and over
http, against `curl` posting the same document to the same collector the same two ways.

The collector (this script, started again with --serve) answers "success" on two loopback ports,
one plain and one TLS with a certificate for 127.0.0.1 issued by a test authority made for the
run. The authority is trusted the way the system's own are: a copy of the system's trust bundle
with it appended (SSL_CERT_FILE) and a lookup-by-hash folder with the system's entries and its
own (SSL_CERT_DIR) for Tallybook, the same two as --cacert and --capath for curl (which reads no
such variables). Both check the certificate and the host name.

Prints, from one run with the sides alternated:
  * https run vs curl's https post (the goal: at most 0.7),
  * http run vs curl's http post, and each program's https against its http,
  * where an https run's extra over http goes: the same run under an empty OpenSSL configuration
    file (the configuration's share), with only the authority trusted (the trust store's share),
  * the extra over http of both programs.

Usage: bench/run/https_bench.py [BUILD_DIR] [--repeat N]
BUILD_DIR must hold a Release build with the benchmarks; default: build-bench.
"""
import argparse
import glob
import json
import http.server
import os
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading

from bench_support import ARG, alternated_medians, build_programs, free_port, wait_listening, write_settings

DOCUMENT = '["2026-12-16 10:00:00$17$1$3f2a9c$00-1A-2B-3C-4D-5E$7.2.0$C01$demo$"]\n'
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
SYSTEM_CERTS = "/etc/ssl/certs"


class Reply(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The reply's header and body leave in two writes: without this the second waits for the
    # client's delayed acknowledgement (40 ms), which would swamp what is measured.
    disable_nagle_algorithm = True

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        body = b"success"
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def serve(plain_port, tls_port, cert, key):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    plain = http.server.ThreadingHTTPServer(("127.0.0.1", plain_port), Reply)
    tls = http.server.ThreadingHTTPServer(("127.0.0.1", tls_port), Reply)
    tls.socket = context.wrap_socket(tls.socket, server_side=True)
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    tls.serve_forever()


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_authority(work):
    """The test authority and the collector's certificate; returns the authority's PEM path."""
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "ca.key",
            "-out", "ca.pem", "-days", "2", "-subj", "/CN=Tallybook bench authority",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=work)
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "server.key",
            "-out", "server.csr", "-subj", "/CN=127.0.0.1", cwd=work)
    with open(os.path.join(work, "server.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "server.ext", cwd=work)
    return os.path.join(work, "ca.pem")


def trust_like_the_system(work, authority):
    """(bundle file, hash folder): the system's trusted authorities and the test authority."""
    bundle = os.path.join(work, "bundle.pem")
    with open(bundle, "w") as out:
        for source in (SYSTEM_BUNDLE, authority):
            with open(source) as f:
                out.write(f.read())
    folder = os.path.join(work, "certs")
    os.mkdir(folder)
    for entry in glob.glob(os.path.join(SYSTEM_CERTS, "*")):
        if re.fullmatch(r"[0-9a-f]{8}\.\d+", os.path.basename(entry)):
            os.symlink(os.path.realpath(entry), os.path.join(folder, os.path.basename(entry)))
    hashed = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", authority], check=True, capture_output=True,
                            text=True).stdout.strip()
    n = 0
    while os.path.lexists(os.path.join(folder, f"{hashed}.{n}")):
        n += 1
    os.symlink(authority, os.path.join(folder, f"{hashed}.{n}"))
    return bundle, folder


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build-bench")
    parser.add_argument("--repeat", type=int, default=40)
    parser.add_argument("--serve", nargs=4, metavar=("PLAIN_PORT", "TLS_PORT", "CERT", "KEY"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.serve:
        serve(int(args.serve[0]), int(args.serve[1]), args.serve[2], args.serve[3])
        return
    tallybook, _ = build_programs(args.build)
    if shutil.which("curl") is None or shutil.which("openssl") is None:
        sys.exit("missing the stock tools curl and openssl")

    with tempfile.TemporaryDirectory(prefix="tallybook-https-") as work:
        authority = make_authority(work)
        bundle, folder = trust_like_the_system(work, authority)
        plain_port, tls_port = free_port(), free_port()
        server = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve", str(plain_port), str(tls_port),
                                   os.path.join(work, "server.pem"), os.path.join(work, "server.key")])
        try:
            wait_listening(plain_port)
            wait_listening(tls_port)
            path = "/docshift/actionid"
            https_url, http_url = f"https://127.0.0.1:{tls_port}{path}", f"http://127.0.0.1:{plain_port}{path}"
            base = dict(os.environ, SSL_CERT_FILE=bundle, SSL_CERT_DIR=folder)
            for proxy in ("http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "OPENSSL_CONF"):
                base.pop(proxy, None)
            data = os.path.join(work, "common")

            def run_env(url, name, **extra):
                settings = write_settings(os.path.join(work, name + ".conf"), url)
                return dict(base, TALLYBOOK_COMMON_APPDATA=data, TALLYBOOK_CONFIG=settings, **extra)

            https_env, http_env = run_env(https_url, "https"), run_env(http_url, "http")
            subprocess.run([tallybook, ARG], env=https_env, check=True)  # creates the keyed store
            document = os.path.join(work, "document.json")
            with open(document, "w") as f:
                f.write(DOCUMENT)

            def curl(url):
                return ["curl", "-s", "-f", "-o", "/dev/null", "--cacert", bundle, "--capath", folder, "-X", "POST",
                        "-H", "Content-Type: application/json", "--data-binary", "@" + document, url]

            # Both must really succeed over https with this trust before anything is timed: curl says so,
            # and a run that delivered leaves no hit in the store.
            subprocess.run(curl(https_url), env=base, check=True)
            subprocess.run([tallybook, ARG], env=https_env, check=True)
            ctl = os.path.join(os.path.dirname(tallybook), "tallybookctl")
            pending = subprocess.run([ctl, "list", "--json"], env=https_env, check=True, capture_output=True,
                                     text=True).stdout
            if json.loads(pending):
                sys.exit("a run over https did not deliver its hits")
            run = [tallybook, ARG]
            rows = []

            def compare(label, ours, ours_env, theirs, theirs_env):
                a, b = alternated_medians([ours], [theirs], args.repeat, ours_env, theirs_env)
                rows.append((label, a, b))
                print(f"{label}, median of {args.repeat}:\n  {a * 1000:8.2f} ms vs {b * 1000:8.2f} ms"
                      f"\n  ratio {a / b:8.2f}", flush=True)
                return a, b

            tb_https, curl_https = compare("https run vs curl https post", run, https_env, curl(https_url), base)
            compare("http run vs curl http post", run, http_env, curl(http_url), base)
            ours_https, ours_http = compare("https run vs http run", run, https_env, run, http_env)
            their_https, their_http = compare("curl https post vs curl http post", curl(https_url), base,
                                              curl(http_url), base)
            empty_conf = os.path.join(work, "empty.cnf")
            open(empty_conf, "w").close()
            conf_a, conf_b = compare("https run vs the same under an empty OpenSSL configuration", run, https_env, run,
                                     dict(https_env, OPENSSL_CONF=empty_conf))
            only = os.path.join(work, "only")
            os.mkdir(only)
            trust_a, trust_b = compare("https run vs the same trusting only the test authority", run, https_env, run,
                                       dict(https_env, SSL_CERT_FILE=authority, SSL_CERT_DIR=only))
            # Each program's extra from the comparison that alternated its own two runs.
            ours_extra, curl_extra = ours_https - ours_http, their_https - their_http
            print("extra of https over http (from each program's own https vs http):")
            print(f"  tallybook {ours_extra * 1000:8.2f} ms   curl {curl_extra * 1000:8.2f} ms"
                  f"   ratio {ours_extra / curl_extra if curl_extra > 0 else float('nan'):8.2f}")
            print(f"  of tallybook's: configuration ~{(conf_a - conf_b) * 1000:.2f} ms, trust store beyond one "
                  f"authority ~{(trust_a - trust_b) * 1000:.2f} ms")
            print(f"goal https-run-over-curl {tb_https / curl_https:.2f}")
        finally:
            server.terminate()
            server.wait()


if __name__ == "__main__":
    main()
