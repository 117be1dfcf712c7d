#!/usr/bin/env python3
"""A small Velmora network on this machine, with the desktop client joined to it.

Starts, on 127.0.0.1 only:
  - one ultrapeer and two sharing leaves (velmora-node), each with its own data root;
  - a local update server answering /data/firstrun.txt, /data/startup.txt and the three
    host cache seed files, which point at the ultrapeer;
  - the desktop client on a demo data root and a demo settings folder.
The peers share sample media made here at start (tagged MP3s, pictures, a video, documents,
archives), nothing downloaded. Everything stops when the client exits (or on Ctrl+C).

Usage: scripts/demo.py [--build DIR] [--home DIR] [--keep] [--no-client] [-- CLIENT ARGS...]
  --home DIR   where the demo keeps its files (default: BUILD/demo); the client's data root is
               HOME/client, so downloads land in HOME/client/Downloads/
  --keep       keep the client's data root (library, downloads) from an earlier demo run
  --no-client  start the network and the update server only, print their addresses, and wait
"""
import argparse
import http.server
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import zipfile

LOOPBACK = "127.0.0.1"


def free_port():
    with socket.socket() as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


def run_quiet(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_mp3(path, seconds, frequency, tags):
    meta = []
    for key, value in tags.items():
        meta += ["-metadata", "%s=%s" % (key, value)]
    run_quiet(["ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
               "sine=frequency=%d:duration=%d" % (frequency, seconds),
               "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "3",
               "-write_id3v1", "1"] + meta + [path])


def make_picture(path, size, source):
    run_quiet(["ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "%s=size=%s" % (source, size),
               "-frames:v", "1", path])


def make_video(path, seconds):
    run_quiet(["ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
               "testsrc=duration=%d:size=640x360:rate=25" % seconds, "-f", "lavfi", "-i",
               "sine=frequency=330:duration=%d" % seconds, "-c:v", "mpeg4", "-q:v", "5",
               "-c:a", "libmp3lame", "-b:a", "96k", path])


def make_pdf(path, title, lines):
    """A one-page PDF with a few lines of text, written by hand."""
    text = "BT /F1 18 Tf 72 720 Td (%s) Tj ET\n" % title
    y = 690
    for line in lines:
        text += "BT /F1 12 Tf 72 %d Td (%s) Tj ET\n" % (y, line)
        y -= 18
    objects = [
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length %d >>\nstream\n%sendstream" % (len(text), text),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = "%PDF-1.4\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += "%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += "xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += "%010d 00000 n \n" % offset
    out += "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    with open(path, "w", encoding="latin-1") as f:
        f.write(out)


def make_archive(path, members):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in members.items():
            z.writestr(name, text)


def make_disc_image(path, megabytes):
    """A large file, so a download runs long enough to be watched."""
    with open(path, "wb") as f:
        block = os.urandom(1 << 20)
        for i in range(megabytes):
            f.write(block[i % 251:] + block[:i % 251])


# (file name, maker) for each sharing leaf; every name carries "sample" or a shared artist,
# so one search word finds several media types.
AUDIO_SHARE = [
    ("Aurora Drift - Morning Light.mp3", lambda p: make_mp3(p, 42, 440, {
        "title": "Morning Light", "artist": "Aurora Drift", "album": "Sample Sessions",
        "date": "2021", "genre": "Ambient", "comment": "Velmora demo"})),
    ("Aurora Drift - Night Tide.mp3", lambda p: make_mp3(p, 57, 392, {
        "title": "Night Tide", "artist": "Aurora Drift", "album": "Sample Sessions",
        "date": "2021", "genre": "Ambient"})),
    ("The Lanterns - Harbor Song.mp3", lambda p: make_mp3(p, 35, 523, {
        "title": "Harbor Song", "artist": "The Lanterns", "album": "Sample Roads",
        "date": "2019", "genre": "Folk"})),
    ("Sample Blues Jam.mp3", lambda p: make_mp3(p, 28, 330, {
        "title": "Sample Blues Jam", "artist": "Delta Sample Band", "date": "1998",
        "genre": "Blues"})),
]
OTHER_SHARE = [
    ("Sample Sunset.jpg", lambda p: make_picture(p, "1024x768", "testsrc2")),
    ("Sample Mountains.png", lambda p: make_picture(p, "800x600", "mandelbrot")),
    ("Sample Clip.avi", lambda p: make_video(p, 12)),
    ("Sample Guide.pdf", lambda p: make_pdf(p, "Velmora sample guide", [
        "Search for a word, double-click a result,", "and watch it on the Transfers page."])),
    ("Sample Notes.txt", lambda p: open(p, "w").write("Notes shared on the demo network.\n")),
    ("Sample Tools.zip", lambda p: make_archive(p, {"README.txt": "Sample tools.\n"})),
    ("Sample Disc Image.iso", lambda p: make_disc_image(p, 400)),
]


def fill_share(folder, items):
    os.makedirs(folder, exist_ok=True)
    for name, maker in items:
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            print("demo: making", name, flush=True)
            part = path + ".part" + os.path.splitext(name)[1]
            maker(part)
            os.replace(part, path)


class UpdateServer:
    """The update server: /data/<name> files from a folder, HTTP/1.0, loopback only."""

    def __init__(self, folder):
        handler = lambda *a, **k: http.server.SimpleHTTPRequestHandler(  # noqa: E731
            *a, directory=folder, **k)
        http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
        self.httpd = http.server.ThreadingHTTPServer((LOOPBACK, 0), handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def write_lines(path, lines):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="") as f:
        f.write("".join(line + "\r\n" for line in lines))


def wait_for_port_file(path, proc, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        if proc.poll() is not None:
            raise RuntimeError("a demo peer ended at start; see its log beside " + path)
        if os.path.exists(path) and os.path.getsize(path) > 0:
            return int(open(path).read().strip())
        time.sleep(0.05)
    raise RuntimeError("timed out waiting for " + path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--home")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--no-client", action="store_true")
    parser.add_argument("client_args", nargs="*")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    home = os.path.abspath(args.home or os.path.join(build, "demo"))
    node = os.path.join(build, "bin", "velmora-node")
    client = os.path.join(build, "bin", "velmora")
    for program in [node] + ([] if args.no_client else [client]):
        if not os.access(program, os.X_OK):
            sys.exit("demo: %s is missing; build first (scripts/run --demo does)" % program)

    # Sample media is kept between runs; the peers' state and the client's are not
    # (unless --keep), so every demo starts from a fresh network.
    media = os.path.join(home, "media")
    fill_share(os.path.join(media, "audio"), AUDIO_SHARE)
    fill_share(os.path.join(media, "other"), OTHER_SHARE)

    for folder in ["peers", "www"] + ([] if args.keep else ["client", "config"]):
        shutil.rmtree(os.path.join(home, folder), ignore_errors=True)

    processes = []
    logs = []
    server = None

    def stop_all(*_):
        for proc in processes:
            if proc.poll() is None:
                proc.terminate()
        for proc in processes:
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
        if server:
            server.stop()
        for log in logs:
            log.close()

    def start_node(name, extra, share=None):
        root = os.path.join(home, "peers", name)
        os.makedirs(root, exist_ok=True)
        if share:
            # The peer shares its Downloads/ folder: hard links to the sample files.
            os.makedirs(os.path.join(root, "Downloads"), exist_ok=True)
            for entry in os.listdir(share):
                if ".part" in entry:
                    continue
                source = os.path.join(share, entry)
                target = os.path.join(root, "Downloads", entry)
                try:
                    os.link(source, target)
                except OSError:
                    shutil.copyfile(source, target)
        port_file = os.path.join(root, "port")
        log = open(os.path.join(root, "node.log"), "w")
        logs.append(log)
        proc = subprocess.Popen([node, "--root", root, "--listen", LOOPBACK + ":0",
                                 "--port-file", port_file, "--allow-private"] + extra,
                                stdout=log, stderr=subprocess.STDOUT)
        processes.append(proc)
        return wait_for_port_file(port_file, proc)

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        ultra = start_node("ultrapeer", ["--ultrapeer", "--no-share"])
        hub = "%s:%d" % (LOOPBACK, ultra)
        start_node("leaf-audio", ["--leaf", "--peer", hub], os.path.join(media, "audio"))
        start_node("leaf-media", ["--leaf", "--peer", hub], os.path.join(media, "other"))

        www = os.path.join(home, "www")
        data = os.path.join(www, "data")
        os.makedirs(data)
        write_lines(os.path.join(data, "firstrun.txt"), ["f"])
        write_lines(os.path.join(data, "startup.txt"), ["updatecaches=demo-%d" % time.time()])
        write_lines(os.path.join(data, "cachedefault.net"), [hub])
        write_lines(os.path.join(data, "ultracachedefault.net"), [hub])
        write_lines(os.path.join(data, "webcachedefault.net"), [])
        server = UpdateServer(www)
        update_url = "http://%s:%d" % (LOOPBACK, server.port)

        # The client's seeds point at the ultrapeer from the first start; the update
        # server renews them too, as it would on the real network.
        client_root = os.path.join(home, "client")
        for seed in ("cachedefault.net", "ultracachedefault.net"):
            write_lines(os.path.join(client_root, "Data", seed), [hub])
        config = os.path.join(home, "config")
        os.makedirs(os.path.join(config, "Velmora"), exist_ok=True)
        ini = os.path.join(config, "Velmora", "Velmora.ini")
        if not os.path.exists(ini):
            with open(ini, "w") as f:
                f.write("[Options]\nUpdateServer=%s\nAllowLocalPeers=1\nListenPort=0\n"
                        % update_url)
        else:
            text = open(ini).read()
            lines = [line for line in text.splitlines() if not line.startswith("UpdateServer=")]
            at = lines.index("[Options]") + 1 if "[Options]" in lines else len(lines)
            lines.insert(at, "UpdateServer=" + update_url)
            open(ini, "w").write("\n".join(lines) + "\n")

        print("demo: ultrapeer %s, update server %s" % (hub, update_url), flush=True)
        print("demo: downloads land in %s" % os.path.join(client_root, "Downloads"), flush=True)
        if args.no_client:
            print("demo: press Ctrl+C to stop", flush=True)
            while all(p.poll() is None for p in processes):
                time.sleep(0.5)
            return
        env = dict(os.environ, XDG_CONFIG_HOME=config,
                   XDG_RUNTIME_DIR=os.path.join(home, "runtime"))
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
        window = subprocess.Popen([client, "--root", client_root] + args.client_args, env=env)
        processes.insert(0, window)  # stopped first when the demo is interrupted
        window.wait()
    except KeyboardInterrupt:
        pass
    finally:
        stop_all()


if __name__ == "__main__":
    main()
