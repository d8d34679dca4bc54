#!/usr/bin/python3
"""File sizes of make() against other QR tools, for nine payloads and five module sizes.

Installs the peers from Debian's packages (scripts/deps), writes every file to a scratch
directory and prints a Markdown table: the size of our file, of segno's, zint's, qrencode's and
python-qrcode's, and of zopflipng's re-encoding of our file where that finishes within a
minute. Every tool gets the same bytes, level M, a quiet zone of 4 modules, no ECI, and the
version our file has (a tool that cannot hold the data there picks its own; the table marks it).

    bench/compare_sizes.py [--make build/bench/bench/make_png] [--out bench/sizes.md]
"""
import argparse
import concurrent.futures
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZES = [1, 4, 10, 30, 100]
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


def zopfli_png(ours, out):
    try:
        run(["zopflipng", "-m", "-y", ours, out], timeout=ZOPFLI_SECONDS)
    except subprocess.TimeoutExpired:
        return None
    return os.path.getsize(out)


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
    row["zopflipng"] = zopfli_png(ours, base + "-zopfli.png") if zopfli else None
    return row


def table(rows):
    peers = ["segno", "zint", "qrencode", "python-qrcode"]
    lines = ["| payload | version | module size | ours | " + " | ".join(peers) +
             " | ours / best peer | zopflipng of ours | ours / zopflipng |",
             "|---|---|---|---|" + "---|" * len(peers) + "---|---|---|"]
    ratios = {box: [] for box in SIZES}
    notes = []
    for r in rows:
        # A peer that had to take another version is no fair comparison for the file size.
        same = [r[p] for p in peers if p not in r["other_version"]]
        best = min(same)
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
            zop if zop is not None else "> %d s" % ZOPFLI_SECONDS,
            "%.3f" % (r["ours"] / zop) if zop else "–"))
    lines.append("")
    lines.append("| module size | " + " | ".join(str(b) for b in SIZES) + " | all |")
    lines.append("|---|" + "---|" * (len(SIZES) + 1))
    geo = [math.exp(sum(map(math.log, ratios[b])) / len(ratios[b])) for b in SIZES]
    every = [x for b in SIZES for x in ratios[b]]
    overall = math.exp(sum(map(math.log, every)) / len(every))
    lines.append("| geometric mean of ours / best peer | " +
                 " | ".join("%.3f" % g for g in geo) + " | %.3f |" % overall)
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
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--no-zopfli", action="store_true", help="leave zopflipng out")
    args = parser.parse_args()
    subprocess.run([os.path.join(ROOT, "scripts/deps"), "bench"], check=True)
    if not os.path.exists(args.make):
        subprocess.run(["cmake", "--preset", "bench"], cwd=ROOT, check=True)
        subprocess.run(["cmake", "--build", "--preset", "bench", "-j", str(args.jobs)],
                       cwd=ROOT, check=True)
    work = tempfile.mkdtemp(prefix="qr-sizes-", dir="/dev/shm" if os.path.isdir("/dev/shm")
                            else None)
    try:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            jobs = [pool.submit(cell, args.make, work, i, name, data, box,
                                not args.no_zopfli)
                    for i, (name, data) in enumerate(payloads()) for box in SIZES]
            rows = [j.result() for j in jobs]
    finally:
        shutil.rmtree(work)
    rows.sort(key=lambda r: (SIZES.index(r["box"]), [p[0] for p in payloads()].index(r["name"])))
    text = table(rows)
    sys.stdout.write(text)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
