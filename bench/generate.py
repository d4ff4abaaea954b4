#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the benchmark inputs, the same bytes on every run (fixed seed).

  generate.py DIR

DIR/big.txt     about 100 MB of key=value lines: config-like and log-like
                lines, comments without "=", values holding several "=",
                LF and CR LF line ends.
DIR/small/      1,000 files of 1 to 4 KB of the same kind.
DIR/long.txt    one line of 64 MB with a "=" near its start.
DIR/values.txt  about 10 MB of key=value lines with values of 0 to 60 bytes,
                about 90 % of the input written out, with comments, empty
                lines and a=b=c=N lines; run in the C locale and in a
                double-byte one.
DIR/sjis.txt    about 10 MB of Japanese key=value lines in Shift-JIS: keys
                of 2 to 8 characters, values of 0 to 20, CR LF; run in
                ja_JP.SJIS. The characters come from a generated set, not
                from any text.
"""
import os
import random
import sys

WORDS = ("alpha beta gamma delta server client timeout retries path user host port level "
         "cache size name mode token limit region zone queue worker").split()


def line(rng: random.Random) -> bytes:
    kind = rng.random()
    if kind < 0.45:  # config-like
        text = f"{rng.choice(WORDS)}.{rng.choice(WORDS)}={rng.randrange(10**6)}"
    elif kind < 0.75:  # log-like: several "=", the last one counts
        text = (f"2026-12-{rng.randrange(1, 29):02d}T{rng.randrange(24):02d}:"
                f"{rng.randrange(60):02d} level={rng.choice(('info', 'warn', 'error'))} "
                f"{rng.choice(WORDS)}={rng.choice(WORDS)} elapsed_ms={rng.randrange(5000)}")
    elif kind < 0.85:  # values that hold "=" themselves
        text = (f"url=https://example.org/{rng.choice(WORDS)}?a={rng.randrange(99)}"
                f"&b={rng.choice(WORDS)}")
    elif kind < 0.95:  # comments and section headers: no "="
        text = rng.choice(("# " + " ".join(rng.choices(WORDS, k=6)),
                           f"[{rng.choice(WORDS)}]", ""))
    else:  # empty values
        text = f"{rng.choice(WORDS)}="
    ending = "\r\n" if rng.random() < 0.3 else "\n"
    return (text + ending).encode()


VALUE_BYTES = "abcdefghijklmnopqrstuvwxyz0123456789-_./:"


def value_line(rng: random.Random) -> bytes:
    kind = rng.random()
    if kind < 0.80:
        value = "".join(rng.choices(VALUE_BYTES, k=rng.randrange(61)))
        text = f"{rng.choice(WORDS)}_{rng.randrange(1000)}={value}"
    elif kind < 0.90:
        text = f"a={rng.randrange(9)}=b={rng.randrange(99)}=c={rng.randrange(10**4)}"
    elif kind < 0.95:
        text = "# " + " ".join(rng.choices(WORDS, k=rng.randrange(1, 5)))
    else:
        text = ""
    return (text + ("\r\n" if rng.random() < 0.3 else "\n")).encode()


# Two-byte Shift-JIS characters: a lead byte from the code page's ranges and
# a second byte from 0x40 to 0xFC (0x7F excepted), as the code page allows.
SJIS_LEADS = list(range(0x81, 0xA0)) + list(range(0xE0, 0xF0))
SJIS_TRAILS = [b for b in range(0x40, 0xFD) if b != 0x7F]


def sjis_text(rng: random.Random, characters: int) -> bytes:
    return b"".join(bytes((rng.choice(SJIS_LEADS), rng.choice(SJIS_TRAILS)))
                    for _ in range(characters))


def sjis_line(rng: random.Random) -> bytes:
    return (sjis_text(rng, rng.randrange(2, 9)) + b"=" + sjis_text(rng, rng.randrange(21))
            + b"\r\n")


def fill(rng: random.Random, size: int, make=line) -> bytes:
    """Lines that `make` writes, until they hold at least `size` bytes."""
    parts, total = [], 0
    while total < size:
        piece = make(rng)
        parts.append(piece)
        total += len(piece)
    return b"".join(parts)


def main() -> None:
    out = sys.argv[1]
    rng = random.Random(20261215)
    os.makedirs(os.path.join(out, "small"), exist_ok=True)
    with open(os.path.join(out, "big.txt"), "wb") as big:
        for _ in range(100):
            big.write(fill(rng, 1_000_000))
    for i in range(1000):
        with open(os.path.join(out, "small", f"{i:04d}.txt"), "wb") as small:
            small.write(fill(rng, rng.randrange(1024, 4096)))
    with open(os.path.join(out, "long.txt"), "wb") as long_line:
        long_line.write(b"key=")
        chunk = b"".join(rng.choice(WORDS).encode() + b" " for _ in range(20000))
        written = 4
        while written < 64 * 2**20:
            piece = chunk[: 64 * 2**20 - written]
            long_line.write(piece)
            written += len(piece)
        long_line.write(b"\n")
    with open(os.path.join(out, "values.txt"), "wb") as values:
        values.write(fill(rng, 10_000_000, value_line))
    with open(os.path.join(out, "sjis.txt"), "wb") as sjis:
        sjis.write(fill(rng, 10_000_000, sjis_line))


if __name__ == "__main__":
    main()
