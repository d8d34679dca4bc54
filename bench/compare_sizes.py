#!/usr/bin/python3
"""File sizes of make() against other QR tools, for nine payloads and 48 module sizes.

Installs the peers and what the benchmark builds with from Debian's packages (scripts/deps),
writes every file to a scratch directory and prints a Markdown table: the size of our file, of
segno's, zint's, qrencode's and python-qrcode's, and of zopflipng's re-encoding of our file
where that finishes within a minute, then a summary per module size. Every tool gets the same
bytes, level M, a quiet zone of 4 modules, no ECI, and the version our file has (a tool that
cannot hold the data there picks its own; the table marks it).

zopflipng's own file depends only on the pixels: its size (or that it did not finish) is kept
in a cache keyed by a hash of the decoded pixels, so that a run after a change of the writer
only runs zopflipng for images it has not seen. At most six cells run at a time.

    bench/compare_sizes.py [--make build/bench/bench/make_png] [--out bench/sizes.md]
                           [--summary FILE] [--zopfli-cache FILE] [--sizes 1,4,10]
"""
import argparse
import concurrent.futures
import hashlib
import json
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZES = list(range(1, 41)) + [48, 56, 64, 72, 80, 90, 100, 120]
MAX_JOBS = 6
FAILED = -2  # zopflipng's answer where it refused our file
NOT_RUN = -1  # zopflipng's size for an image not in the cache, with --zopfli-cached-only
# zopflipng is not run on images of more pixels: from version 40 at 30 px (30 M pixels) on it
# never finished within its minute, and Pillow would refuse to decode them for the cache's key.
ZOPFLI_MAX_PIXELS = 100_000_000
QUIET = 4
ZOPFLI_SECONDS = 60


def payloads():
    rnd = random.Random(20261218)
    vcard = "\r\n".join([
        "BEGIN:VCARD", "VERSION:3.0", "N:Müller;Jürgen;;;", "FN:Jürgen Müller",
        "ORG:Tannfeld Bäckerei GmbH", "TEL;TYPE=WORK,VOICE:+49 30 1234567",
        "EMAIL:juergen.mueller@tannfeld.de",
        "ADR;TYPE=WORK:;;Hauptstraße 12;Grünstadt;;67269;Deutschland",
        "URL:https://www.tannfeld.de", "END:VCARD"]) + "\r\n"
    epc = "\n".join(["BCD", "002", "1", "SCT", "GENODEF1M04", "Tannfeld GmbH",
                     "DE89370400440532013000", "EUR12.50", "", "", "Rechnung 2026-0815"])
    printable = "".join(chr(c) for c in range(0x20, 0x7F))
    alnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:"
    return [
        ("URL", "https://www.tannfeld.de".encode()),
        ("vCard", vcard.encode()),
        ("WIFI", "WIFI:T:WPA;S:Gäste-Netz;P:geheim123;;".encode()),
        ("EPC", epc.encode()),
        ("2331 × a", b"a" * 2331),
        ("2331 printable", "".join(rnd.choice(printable) for _ in range(2331)).encode()),
        ("1165 × ä", ("ä" * 1165).encode()),
        ("3000 digits", "".join(rnd.choice("0123456789") for _ in range(3000)).encode()),
        ("600 alphanumeric", "".join(rnd.choice(alnum) for _ in range(600)).encode()),
    ]


def png_side(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">I", head[16:20])[0]


def run(cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)


def segno_png(data, version, box, out):
    import segno
    try:
        qr = segno.make(data, error="m", version=version, boost_error=False, micro=False)
    except segno.DataOverflowError:
        qr = segno.make(data, error="m", boost_error=False, micro=False)
    qr.save(out, kind="png", scale=box, border=QUIET)
    return None


def zint_png(data_file, version, box, out):
    # zint's raster output has 2 * scale pixels a module.
    run(["zint", "-b", "58", "--secure=2", "--vers=%d" % version, "--binary", "--quietzones",
         "--scale=%g" % (box / 2), "-i", data_file, "-o", out])
    return None


def qrencode_png(data_file, version, box, out):
    common = ["-l", "M", "-m", str(QUIET), "-s", str(box), "-v", str(version), "-t", "PNG",
              "-r", data_file, "-o", out]
    try:
        run(["qrencode", "-8"] + common)
    except subprocess.CalledProcessError:
        # More than version 40 holds in 8-bit mode (3000 digits): its own mode choice then.
        run(["qrencode"] + common)
        return "no -8"
    return None


def pyqrcode_png(data, version, box, out):
    import qrcode
    qr = qrcode.QRCode(version=version, error_correction=qrcode.constants.ERROR_CORRECT_M,
                       box_size=box, border=QUIET)
    qr.add_data(data)
    try:
        qr.make(fit=False)
    except qrcode.exceptions.DataOverflowError:
        qr = qrcode.QRCode(error_correction=qrcode.constants.ERROR_CORRECT_M, box_size=box,
                           border=QUIET)
        qr.add_data(data)
        qr.make(fit=True)
    qr.make_image().save(out)
    return None


def pixel_key(png):
    """A hash of the decoded image: its side and its pixels as one bit each, dark or light."""
    from PIL import Image
    Image.MAX_IMAGE_PIXELS = ZOPFLI_MAX_PIXELS
    with Image.open(png) as img:
        bits = img.convert("1")
        return hashlib.sha256(b"%d:" % bits.size[0] + bits.tobytes()).hexdigest()


class ZopfliCache:
    """zopflipng's own file size per image (None: not within its minute), kept on disk."""

    def __init__(self, path, cached_only=False):
        self.path = path
        self.cached_only = cached_only
        self.lock = threading.Lock()
        self.sizes = {}
        if path and os.path.exists(path):
            with open(path) as f:
                self.sizes = json.load(f)

    def size(self, ours, out):
        if png_side(ours) ** 2 > ZOPFLI_MAX_PIXELS:
            return NOT_RUN
        key = pixel_key(ours)
        with self.lock:
            if key in self.sizes:
                return self.sizes[key]
        if self.cached_only:
            return NOT_RUN
        # Always its own encoding, also where that is larger than ours: then it depends on
        # the pixels alone, and the smaller of the two is what zopflipng would keep.
        try:
            run(["zopflipng", "-m", "-y", "--always_zopflify", ours, out],
                timeout=ZOPFLI_SECONDS)
            size = os.path.getsize(out)
        except subprocess.TimeoutExpired:
            size = None
        except subprocess.CalledProcessError as e:
            # lodepng inside zopflipng refuses a few streams that zlib reads (it reports a wrong
            # Adler-32): no size, and nothing cached, since that depends on our file.
            sys.stderr.write("zopflipng failed on %s: %s\n" % (ours, e.stderr.decode().strip()))
            return FAILED
        with self.lock:
            self.sizes[key] = size
            if self.path:
                os.makedirs(os.path.dirname(os.path.abspath(self.path)), exist_ok=True)
                with open(self.path + ".tmp", "w") as f:
                    json.dump(self.sizes, f, sort_keys=True)
                os.replace(self.path + ".tmp", self.path)
        return size


def cell(make, work, index, name, data, box, zopfli):
    base = os.path.join(work, "%d-%d" % (index, box))
    data_file = base + ".txt"
    with open(data_file, "wb") as f:
        f.write(data)
    ours = base + "-ours.png"
    run([make, data_file, ours, str(box), str(QUIET)])
    modules = png_side(ours) // box - 2 * QUIET
    version = (modules - 17) // 4
    row = {"name": name, "box": box, "version": version, "ours": os.path.getsize(ours),
           "other_version": {}}
    peers = {"segno": lambda o: segno_png(data, version, box, o),
             "zint": lambda o: zint_png(data_file, version, box, o),
             "qrencode": lambda o: qrencode_png(data_file, version, box, o),
             "python-qrcode": lambda o: pyqrcode_png(data, version, box, o)}
    row["notes"] = {}
    for peer, write in peers.items():
        out = "%s-%s.png" % (base, peer)
        note = write(out)
        if isinstance(note, str):
            row["notes"][peer] = note
        side = png_side(out)
        if side != png_side(ours):
            row["other_version"][peer] = (side // box - 2 * QUIET - 17) // 4
        row[peer] = os.path.getsize(out)
    zop = zopfli.size(ours, base + "-zopfli.png") if zopfli else None
    row["zopfli_run"] = zopfli is not None and zop != NOT_RUN
    row["zopfli_failed"] = zop == FAILED
    row["zopflipng"] = min(zop, row["ours"]) if zop is not None and zop >= 0 else None
    for path in [data_file, ours, base + "-zopfli.png"] + ["%s-%s.png" % (base, p) for p in peers]:
        if os.path.exists(path):
            os.remove(path)
    return row


def geomean(values):
    return math.exp(sum(map(math.log, values)) / len(values))


def summary(rows, sizes):
    """One line per module size: the geometric mean of ours / best peer, the worst cell, and
    ours / zopflipng where it finished."""
    lines = ["| module size | geometric mean of ours / best peer | worst cell (ours / best peer) "
             "| cells > 1.01 | ours / zopflipng, at most (cells) |",
             "|---|---|---|---|---|"]
    for box in sizes:
        at = [r for r in rows if r["box"] == box]
        if not at:
            continue
        ratios = [(r["ours"] / r["best"], r["name"]) for r in at]
        worst = max(ratios)
        zop = [r["ours"] / r["zopflipng"] for r in at if r["zopflipng"]]
        lines.append("| %d | %.3f | %.3f (%s) | %d | %s |" % (
            box, geomean([x for x, _ in ratios]), worst[0], worst[1],
            sum(1 for x, _ in ratios if x > 1.01),
            "%.3f (%d)" % (max(zop), len(zop)) if zop else "–"))
    every = [r["ours"] / r["best"] for r in rows]
    lines.append("| all | %.3f | %.3f | %d | %s |" % (
        geomean(every), max(every), sum(1 for x in every if x > 1.01),
        "%.3f" % max(r["ours"] / r["zopflipng"] for r in rows if r["zopflipng"])
        if any(r["zopflipng"] for r in rows) else "–"))
    return "\n".join(lines) + "\n"


def table(rows):
    peers = ["segno", "zint", "qrencode", "python-qrcode"]
    lines = ["| payload | version | module size | ours | " + " | ".join(peers) +
             " | ours / best peer | zopflipng of ours | ours / zopflipng |",
             "|---|---|---|---|" + "---|" * len(peers) + "---|---|---|"]
    sizes = sorted({r["box"] for r in rows})
    ratios = {box: [] for box in sizes}
    notes = []
    for r in rows:
        # A peer that had to take another version is no fair comparison for the file size.
        same = [r[p] for p in peers if p not in r["other_version"]]
        best = min(same)
        r["best"] = best
        ratios[r["box"]].append(r["ours"] / best)
        cells = []
        for p in peers:
            text = str(r[p])
            if p in r["notes"]:
                text += " (%s)" % r["notes"][p]
            if p in r["other_version"]:
                text += " (v%d)" % r["other_version"][p]
            elif r[p] == best:
                text = "**%s**" % text
            cells.append(text)
        zop = r["zopflipng"]
        lines.append("| %s | %d | %d | %d | %s | %.3f | %s | %s |" % (
            r["name"], r["version"], r["box"], r["ours"], " | ".join(cells), r["ours"] / best,
            zop if zop is not None else "refused" if r["zopfli_failed"]
            else "> %d s" % ZOPFLI_SECONDS if r["zopfli_run"] else "not run",
            "%.3f" % (r["ours"] / zop) if zop else "–"))
    lines.append("")
    lines.append(summary(rows, sizes))
    every = [x for b in sizes for x in ratios[b]]
    larger = sum(1 for x in every if x > 1)
    zop = [r["ours"] / r["zopflipng"] for r in rows if r["zopflipng"]]
    notes.append("Cells where ours is larger than the best peer: %d of %d." % (larger, len(every)))
    if zop:
        notes.append("Ours / zopflipng where it finished (%d cells): at most %.3f, geometric "
                     "mean %.3f." % (len(zop), max(zop),
                                     math.exp(sum(map(math.log, zop)) / len(zop))))
    return "\n".join(lines) + "\n\n" + "\n".join(notes) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--make", default=os.path.join(ROOT, "build/bench/bench/make_png"))
    parser.add_argument("--out", help="also write the table to this file")
    parser.add_argument("--summary", help="also write the summary per module size to this file")
    parser.add_argument("--jobs", type=int, default=MAX_JOBS, help="cells at a time, at most 6")
    parser.add_argument("--sizes", help="module sizes, comma-separated (default: all 48)")
    parser.add_argument("--zopfli-cache", default=os.path.join(
        os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")), "zellbrett",
        "zopflipng-sizes.json"), help="zopflipng's sizes by pixels (empty: no cache)")
    parser.add_argument("--no-zopfli", action="store_true", help="leave zopflipng out")
    parser.add_argument("--zopfli-cached-only", action="store_true",
                        help="zopflipng's sizes from the cache only, for a quick table")
    args = parser.parse_args()
    jobs = max(1, min(args.jobs, MAX_JOBS))
    sizes = [int(s) for s in args.sizes.split(",")] if args.sizes else SIZES
    subprocess.run([os.path.join(ROOT, "scripts/deps"), "bench"], check=True)
    if not os.path.exists(args.make):
        subprocess.run(["cmake", "--preset", "bench"], cwd=ROOT, check=True)
        subprocess.run(["cmake", "--build", "--preset", "bench", "-j", str(jobs)],
                       cwd=ROOT, check=True)
    work = tempfile.mkdtemp(prefix="qr-sizes-", dir="/dev/shm" if os.path.isdir("/dev/shm")
                            else None)
    try:
        zopfli = None if args.no_zopfli else ZopfliCache(args.zopfli_cache or None,
                                                       args.zopfli_cached_only)
        # Threads that each wait for one tool's process at a time: at most `jobs` processes.
        # The largest modules first, whose zopflipng takes longest.
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            futures = [pool.submit(cell, args.make, work, i, name, data, box, zopfli)
                       for box in sorted(sizes, reverse=True)
                       for i, (name, data) in enumerate(payloads())]
            rows = [f.result() for f in futures]
    finally:
        shutil.rmtree(work)
    rows.sort(key=lambda r: (r["box"], [p[0] for p in payloads()].index(r["name"])))
    text = table(rows)
    sys.stdout.write(text)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)
    if args.summary:
        with open(args.summary, "w") as f:
            f.write(summary(rows, sorted(set(sizes))))


if __name__ == "__main__":
    main()
