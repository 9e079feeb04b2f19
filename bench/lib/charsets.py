#!/usr/bin/python3
"""Times csconv beside iconv on the same generated texts, and libcharsvc
beside iconv(3) on header strings in changing charsets (BIN/csheaders).

usage: charsets.py BIN [-s MB] [-n RUNS] [--smoke]

For each row (a charset pair and direction) one text is generated from a
fixed seed, written in the source charset, and converted by
`BIN/csconv -f FROM -t TO FILE` and by `iconv -f FROM -t TO FILE`, each to
/dev/null, RUNS times in turn (csconv, iconv, csconv, iconv, ...) after one
untimed run of each whose outputs are compared.  Reported per side: the
median wall time of the runs, MB/s of input, and the ratio of the medians
(csconv / iconv: above 1 is slower).
"""
import os
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import zlib
import time

# name in the table, csconv's charset name, iconv's, the pool of characters
ROWS = [
    ("latin-1", "iso-8859-1", "ISO-8859-1", "latin"),
    ("koi8-r", "koi8-r", "KOI8-R", "cyrillic"),
    ("shift-jis", "shift_jis", "CP932", "japanese"),
    ("euc-jp", "euc-jp", "EUC-JP", "japanese"),
    ("iso-2022-jp", "iso-2022-jp", "ISO-2022-JP", "japanese"),
    ("cp949", "euc-kr", "CP949", "korean"),
    ("big5", "big5", "BIG5", "chinese-tw"),
    ("gbk", "gbk", "GBK", "chinese-cn"),
    ("utf-16 (mixed)", "ucs-2", "UTF-16LE", "mixed"),
]


def decode_range(codec, leads, trails):
    chars = []
    for lead in leads:
        for trail in trails:
            try:
                c = bytes([lead, trail]).decode(codec)
            except UnicodeDecodeError:
                continue
            if len(c) == 1:
                chars.append(c)
    return chars


def pools():
    latin = [chr(c) for c in range(0xC0, 0x100) if c not in (0xD7, 0xF7)]
    cyr = [chr(c) for c in range(0x410, 0x450)]
    kana = [chr(c) for c in range(0x3041, 0x3094)] + [chr(c) for c in range(0x30A1, 0x30F7)]
    kanji = decode_range("euc_jp", range(0xB0, 0xD0), range(0xA1, 0xFF))
    hangul = decode_range("euc_kr", range(0xB0, 0xC9), range(0xA1, 0xFF))
    big5 = decode_range("big5", range(0xA4, 0xC6), list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF)))
    gb = decode_range("gb2312", range(0xB0, 0xF8), range(0xA1, 0xFF))
    return {
        "latin": (latin, 0.15),
        "cyrillic": (cyr, 0.8),
        "japanese": (kana * 3 + kanji, 0.7),
        "korean": (hangul, 0.6),
        "chinese-tw": (big5, 0.8),
        "chinese-cn": (gb, 0.8),
        "mixed": (latin + cyr + kana + kanji[:500] + hangul[:500], 0.5),
    }


def text_of(pool, share, utf8_bytes, seed):
    """Lines of words: ASCII words with a share of words from the pool."""
    rng = random.Random(seed)
    ascii_letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    out, size, line = [], 0, 0
    while size < utf8_bytes:
        if rng.random() < share:
            word = "".join(rng.choice(pool) for _ in range(rng.randint(1, 6)))
        else:
            word = "".join(rng.choice(ascii_letters) for _ in range(rng.randint(1, 8)))
        line += len(word) + 1
        sep = "\n" if line > 70 else rng.choice("  ,.")
        if sep == "\n":
            line = 0
        out.append(word + sep)
        size += len(word.encode("utf-8")) + 1
    return "".join(out)


def run(cmd):
    """Wall seconds and CPU seconds of one run; the exit status."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        status = subprocess.run(cmd, stdout=null, stderr=subprocess.DEVNULL).returncode
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, status


def main():
    args = sys.argv[1:]
    if not args:
        raise SystemExit(__doc__)
    bin_dir, mb, runs, smoke = args[0], 4.0, 5, False
    i = 1
    while i < len(args):
        if args[i] == "-s":
            mb = float(args[i + 1]); i += 1
        elif args[i] == "-n":
            runs = int(args[i + 1]); i += 1
        elif args[i] == "--smoke":
            mb, runs, smoke = 0.05, 1, True
        else:
            raise SystemExit(__doc__)
        i += 1
    csconv = os.path.join(bin_dir, "csconv")
    env_path = os.environ.get("LD_LIBRARY_PATH", "")
    os.environ["LD_LIBRARY_PATH"] = bin_dir + (":" + env_path if env_path else "")
    texts = pools()
    work = tempfile.mkdtemp(prefix="csbench.")
    head = (f"{'row':<26} {'MB in':>6} {'csconv MB/s':>12} {'iconv MB/s':>11} {'csconv/iconv':>13}"
            f" {'cpu ratio':>10}  {'output':<8}")
    print(f"{runs} timed runs per side, medians; texts of about {mb:g} MB of UTF-8")
    print(head)
    print("-" * len(head))
    failed = False
    for name, ours, theirs, pool_name in ROWS:
        pool, share = texts[pool_name]
        text = text_of(pool, share, int(mb * 1024 * 1024), zlib.crc32(pool_name.encode()))
        utf8 = os.path.join(work, pool_name + ".utf-8")
        with open(utf8, "wb") as f:
            f.write(text.encode("utf-8"))
        native = os.path.join(work, pool_name + "." + ours)
        with open(native, "wb") as f:
            f.write(subprocess.run(["iconv", "-f", "UTF-8", "-t", theirs, utf8], capture_output=True, check=True).stdout)
        for direction, src_file, (f_ours, t_ours), (f_theirs, t_theirs) in (
                (f"utf-8 -> {name}", utf8, ("utf-8", ours), ("UTF-8", theirs)),
                (f"{name} -> utf-8", native, (ours, "utf-8"), (theirs, "UTF-8"))):
            a = [csconv, "-f", f_ours, "-t", t_ours, src_file]
            b = ["iconv", "-f", f_theirs, "-t", t_theirs, src_file]
            out_a = subprocess.run(a, capture_output=True).stdout
            out_b = subprocess.run(b, capture_output=True).stdout
            same = "same" if out_a == out_b else "differs"
            if not out_a:
                same, failed = "failed", True
            walls_a, walls_b, cpus_a, cpus_b = [], [], [], []
            for _ in range(runs):
                wa, ca, _ = run(a)
                wb, cb, _ = run(b)
                walls_a.append(wa); cpus_a.append(ca)
                walls_b.append(wb); cpus_b.append(cb)
            size = os.path.getsize(src_file) / (1024 * 1024)
            ma, mb_ = statistics.median(walls_a), statistics.median(walls_b)
            ca, cb = statistics.median(cpus_a), statistics.median(cpus_b)
            print(f"{direction:<26} {size:>6.2f} {size / ma:>12.1f} {size / mb_:>11.1f} {ma / mb_:>13.2f}"
                  f" {(ca / cb if cb > 0 else 0):>10.2f}  {same:<8}")
    subprocess.run(["rm", "-rf", work])
    failed = header_rows(bin_dir, 200 if smoke else 20000, runs) or failed
    return 1 if failed else 0


def header_rows(bin_dir, count, runs):
    """The rows of csheaders: header strings in changing charsets, timed in
    one process (so wall and CPU time are the same)."""
    run_ = subprocess.run([os.path.join(bin_dir, "csheaders"), "-n", str(count), "-r", str(runs)],
                          capture_output=True, text=True)
    if run_.returncode not in (0, 1) or not run_.stdout.strip():
        print(f"{'header strings':<26} failed: {run_.stderr.strip()}")
        return True
    failed = False
    for line in run_.stdout.splitlines():
        row, n, size, ours, opened, kept, same = line.split()
        mb = float(size) / (1024 * 1024)
        for how, theirs in (("iconv_open each", opened), ("iconv kept open", kept)):
            name = f"{row} ({how})"
            ratio = float(ours) / float(theirs)
            print(f"{name:<26} {mb:>6.2f} {mb / float(ours):>12.1f} {mb / float(theirs):>11.1f} {ratio:>13.2f}"
                  f" {ratio:>10.2f}  {same:<8}")
        failed = failed or same != "same"
    return failed


if __name__ == "__main__":
    sys.exit(main())
