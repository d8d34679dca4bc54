#!/usr/bin/python3
"""File sizes of make() against other QR tools, for 30 payloads at every module size 1-160.

Installs the peers and what the benchmark builds with from Debian's packages (scripts/deps),
writes every file to a scratch directory and prints a Markdown table: the size of our file, of
segno's, zint's, qrencode's and python-qrcode's, and (up to 40 px) of zopflipng's re-encoding
of our file where that finishes within a minute, then a summary per module size. Every tool
gets the same bytes, level M, a quiet zone of 4 modules, no ECI, and the version our file has
(a tool that cannot hold the data there picks its own; the table marks it).

Neither zopflipng's file nor the peers' depend on our writer: zopflipng's size (or that it did
not finish) is kept in a cache keyed by a hash of the decoded pixels, the peers' by tool
version, payload, symbol version and module size, so that a run after a change of the writer
only makes our own files and runs zopflipng for images it has not seen. At most six cells run
at a time.

The whole table goes to build/sizes.md (--out elsewhere); docs/benchmark.md keeps its summary.

    bench/compare_sizes.py [--make build/bench/bench/make_png] [--out build/sizes.md]
                           [--summary FILE] [--zopfli-cache FILE] [--peer-cache FILE]
                           [--sizes 1,4,10]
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
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZES = list(range(1, 161))
# zopflipng on our own file up to this module size: beyond it, it rarely finishes in its minute.
ZOPFLI_MAX_BOX = 40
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
    event = "\r\n".join([
        "BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Tannfeld//Termine//DE", "BEGIN:VEVENT",
        "UID:20260815T180000-4711@tannfeld.de", "DTSTAMP:20260801T090000Z",
        "DTSTART:20260815T160000Z", "DTEND:20260815T180000Z",
        "SUMMARY:Sommerfest der Bäckerei", "LOCATION:Hauptstraße 12, 67269 Grünstadt",
        "END:VEVENT", "END:VCALENDAR"]) + "\r\n"
    swiss = "\n".join([
        "SPC", "0200", "1", "CH4431999123000889012", "S", "Robert Schneider AG", "Rue du Lac",
        "1268", "2501", "Biel", "CH", "", "", "", "", "", "", "", "1949.75", "CHF", "S",
        "Pia-Maria Rutschmann-Schnyder", "Grosse Marktgasse", "28", "9400", "Rorschach", "CH",
        "QRR", "210000000003139471430009017", "Auftrag vom 15.06.2020", "EPD"])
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
        # Everyday texts, short and long, as people put them into QR codes.
        ("tel", b"tel:+4930123456789"),
        ("mailto", b"mailto:info@tannfeld.de?subject=Anfrage%20zum%20Angebot"
                   b"&body=Guten%20Tag%2C%20bitte%20rufen%20Sie%20mich%20zur%C3%BCck."),
        ("geo", b"geo:52.520008,13.404954?z=17"),
        ("SMS", "SMSTO:+4915112345678:Bin in 10 Minuten da, bitte Tür aufmachen.".encode()),
        ("MECARD", "MECARD:N:Müller,Jürgen;TEL:+49301234567;EMAIL:juergen@tannfeld.de;"
                   "ADR:Hauptstraße 12, 67269 Grünstadt;URL:https://www.tannfeld.de;;".encode()),
        ("iCalendar", event.encode()),
        ("short URL", b"https://t1p.de/k7x2q"),
        ("URL 40 bytes", b"https://www.tannfeld.de/angebote/herbst26"),
        ("long URL", b"https://shop.tannfeld.de/produkte/kaffeemaschine-barista-pro?"
                     b"utm_source=flyer&utm_medium=print&utm_campaign=herbst2026&ref=qr"
                     b"&variant=schwarz&menge=1&gutschein=HERBST10"),
        ("German sentence", "Größere Übungen für Ärzte: Bitte schließen Sie die Tür, während "
                            "über Änderungen gesprochen wird.".encode()),
        ("otpauth", b"otpauth://totp/Tannfeld:juergen.mueller%40tannfeld.de?"
                    b"secret=JBSWY3DPEHPK3PXPJBSWY3DP&issuer=Tannfeld&algorithm=SHA1"
                    b"&digits=6&period=30"),
        ("bitcoin", b"bitcoin:bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq?amount=0.00125"
                    b"&label=Tannfeld%20GmbH&message=Rechnung%202026-0815"),
        ("WIFI hidden", "WIFI:T:WPA;S:Café Büro 5G;P:Sommer-2026!Kaffee;H:true;;".encode()),
        ("e-mail address", b"juergen.mueller@tannfeld.de"),
        ("EAN-13", b"4006381333931"),
        ("app link", b"https://play.google.com/store/apps/details?id=de.tannfeld.bestellung"),
        ("WhatsApp", b"https://wa.me/4915112345678?text=Hallo%2C%20ich%20m%C3%B6chte%20"
                     b"einen%20Tisch%20f%C3%BCr%20heute%20Abend%20reservieren."),
        ("Swiss QR bill", swiss.encode()),
        ("ticket code", b"TKT-2026-0815-A7F3K9Q2X"),
        ("JSON", '{"id":4711,"kunde":"Jürgen Müller","artikel":[12,7,33],"bezahlt":true}'
                 .encode()),
        ("German paragraph", ("Liebe Gäste, unser Café ist vom 24. Dezember bis zum 2. Januar "
                              "geschlossen. Ab dem 3. Januar sind wir wieder für Sie da – mit "
                              "frischen Brötchen, Kuchen und Kaffee. Vorbestellungen nehmen "
                              "wir gern telefonisch oder per E-Mail entgegen. Wir wünschen "
                              "Ihnen frohe Feiertage und einen guten Start ins neue Jahr!")
                             .encode()),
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


def tool_versions():
    """Each peer's version and what else shapes its file, as part of its cache key."""
    import importlib.metadata
    import zlib
    import PIL
    import segno

    def version_line(cmd):
        done = subprocess.run(cmd, capture_output=True, text=True)
        return (done.stdout + done.stderr).strip().splitlines()[0]
    return {"segno": "segno %s zlib %s" % (segno.__version__, zlib.ZLIB_RUNTIME_VERSION),
            "zint": version_line(["zint", "--version"]),
            "qrencode": version_line(["qrencode", "--version"]),
            "python-qrcode": "qrcode %s Pillow %s" % (importlib.metadata.version("qrcode"),
                                                      PIL.__version__)}


class PeerCache:
    """The peers' files do not depend on our writer: their size, side and note per tool
    version, payload, symbol version and module size, kept on disk, so that a run after a
    change of the writer only makes our own files."""

    SAVE_SECONDS = 20

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.sizes = {}
        self.versions = tool_versions()
        self.saved = time.monotonic()
        if path and os.path.exists(path):
            with open(path) as f:
                self.sizes = json.load(f)

    def key(self, peer, data, version, box):
        return "%s|%s|%d|%d|%d" % (self.versions[peer], hashlib.sha256(data).hexdigest(),
                                   version, box, QUIET)

    def get(self, peer, data, version, box):
        with self.lock:
            return self.sizes.get(self.key(peer, data, version, box))

    def put(self, peer, data, version, box, entry):
        with self.lock:
            self.sizes[self.key(peer, data, version, box)] = entry
            if time.monotonic() - self.saved > self.SAVE_SECONDS:
                self.save_locked()

    def save(self):
        with self.lock:
            self.save_locked()

    def save_locked(self):
        self.saved = time.monotonic()
        if not self.path:
            return
        os.makedirs(os.path.dirname(os.path.abspath(self.path)), exist_ok=True)
        with open(self.path + ".tmp", "w") as f:
            json.dump(self.sizes, f, sort_keys=True)
        os.replace(self.path + ".tmp", self.path)


def cell(make, work, index, name, data, box, zopfli, peer_cache):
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
        entry = peer_cache.get(peer, data, version, box)
        if entry is None:
            out = "%s-%s.png" % (base, peer)
            note = write(out)
            entry = {"size": os.path.getsize(out), "side": png_side(out), "note": note}
            peer_cache.put(peer, data, version, box, entry)
        note, side = entry["note"], entry["side"]
        if isinstance(note, str):
            row["notes"][peer] = note
        if side != png_side(ours):
            row["other_version"][peer] = (side // box - 2 * QUIET - 17) // 4
        row[peer] = entry["size"]
    zopfli = zopfli if box <= ZOPFLI_MAX_BOX else None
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


# Groups of module sizes for the short summary: the smallest one by one where the files differ
# most, then wider.
RANGES = [(1, 1), (2, 3), (4, 10), (11, 20), (21, 40), (41, 63), (64, 70), (71, 100), (101, 160)]


def summary_ranges(rows):
    """One line per group of module sizes: how many sizes have a geometric mean of ours / best
    peer above 0.95 and the highest, the worst cell, the cells > 1.01, ours / zopflipng."""
    lines = ["| module sizes | sizes with a geometric mean > 0.95 | highest geometric mean "
             "| worst cell (ours / best peer) | cells > 1.01 "
             "| ours / zopflipng, at most (cells > 1.05) |",
             "|---|---|---|---|---|---|"]
    for low, high in RANGES:
        at = [r for r in rows if low <= r["box"] <= high]
        if not at:
            continue
        boxes = sorted({r["box"] for r in at})
        means = [(geomean([r["ours"] / r["best"] for r in at if r["box"] == b]), b)
                 for b in boxes]
        worst = max(at, key=lambda r: r["ours"] / r["best"])
        zop = [r["ours"] / r["zopflipng"] for r in at if r["zopflipng"]]
        lines.append("| %s | %d of %d | %.3f (%d px) | %.3f (%s, %d px) | %d of %d | %s |" % (
            "%d" % low if low == high else "%d–%d" % (low, high),
            sum(1 for m, _ in means if m > 0.95), len(boxes), max(means)[0], max(means)[1],
            worst["ours"] / worst["best"], worst["name"], worst["box"],
            sum(1 for r in at if r["ours"] / r["best"] > 1.01), len(at),
            "%.3f (%d)" % (max(zop), sum(1 for z in zop if z > 1.05)) if zop else "–"))
    return "\n".join(lines) + "\n"


def summary_payloads(rows):
    """One line per payload over every module size."""
    lines = ["| payload | version | geometric mean of ours / best peer | worst cell "
             "| cells > 1.01 |", "|---|---|---|---|---|"]
    names = [r["name"] for r in rows if r["box"] == rows[0]["box"]]
    for name in names:
        at = [r for r in rows if r["name"] == name]
        worst = max(at, key=lambda r: r["ours"] / r["best"])
        lines.append("| %s | %d | %.3f | %.3f (%d px) | %d of %d |" % (
            name, at[0]["version"], geomean([r["ours"] / r["best"] for r in at]),
            worst["ours"] / worst["best"], worst["box"],
            sum(1 for r in at if r["ours"] / r["best"] > 1.01), len(at)))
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
    lines[:0] = [summary_ranges(rows), summary_payloads(rows)]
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
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "sizes.md"),
                        help="also write the table to this file (default: build/sizes.md)")
    parser.add_argument("--summary", help="also write the summary per module size to this file")
    parser.add_argument("--jobs", type=int, default=MAX_JOBS, help="cells at a time, at most 6")
    parser.add_argument("--sizes", help="module sizes, comma-separated (default: 1 to 160)")
    parser.add_argument("--zopfli-cache", default=os.path.join(
        os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")), "zellbrett",
        "zopflipng-sizes.json"), help="zopflipng's sizes by pixels (empty: no cache)")
    parser.add_argument("--peer-cache", default=os.path.join(
        os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")), "zellbrett",
        "peer-sizes.json"), help="the other tools' sizes by payload (empty: no cache)")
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
        peer_cache = PeerCache(args.peer_cache or None)
        # Threads that each wait for one tool's process at a time: at most `jobs` processes.
        # The largest modules first, whose zopflipng takes longest.
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            futures = [pool.submit(cell, args.make, work, i, name, data, box, zopfli,
                                   peer_cache)
                       for box in sorted(sizes, reverse=True)
                       for i, (name, data) in enumerate(payloads())]
            try:
                rows = [f.result() for f in futures]
            finally:
                peer_cache.save()
    finally:
        shutil.rmtree(work)
    rows.sort(key=lambda r: (r["box"], [p[0] for p in payloads()].index(r["name"])))
    text = table(rows)
    sys.stdout.write(text)
    if args.out:
        os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
        with open(args.out, "w") as f:
            f.write(text)
    if args.summary:
        with open(args.summary, "w") as f:
            f.write(summary(rows, sorted(set(sizes))))


if __name__ == "__main__":
    main()
