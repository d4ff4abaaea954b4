#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmarks eqtail against the tools people use for the same job, and
against the floor that its 128-byte transfers set.

  run.py EQTAIL FLOOR [--rounds N] [--quick] [--shapes-only] [--results DIR]

Every round runs every tool once on the same input, in turn, so that the
machine's drift touches all of them alike; the figures are medians over the
rounds. Wall time, user and system CPU time and peak memory come from the
kernel's accounting of each child (wait4). Before timing, each tool's output
is compared with eqtail's, line endings aside, so the comparison is honest.

FLOOR (bench/floor.c) makes eqtail's transfers for an input (opens, the
128-byte reads and writes, close) and none of its other calls; eqtail's
time over the floor's is taken in pairs of their own (11, the two in
alternating order, apart from the peers' rounds), and the
median of those ratios is reported. callgrind counts eqtail's instructions
per input byte on the first 10 MB of the 100 MB input: a figure that does
not move with the machine's noise. The same figures, with the floor ratio
and peak memory, come for each shape of input in SHAPES, each in its
locale (double-byte locales are built with localedef where missing).

Writes latest.md, latest.json and ratios.png (gnuplot) into DIR: by
default bench/data/results, which git ignores; a release writes them into
the committed bench/results (--results bench/results).

Instructions per byte explain a change; they are printed as a diagnostic,
not a target. What decides is time, paired round by round.
"""
import argparse
import json
import re
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time
from datetime import date

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "data")
RESULTS = os.path.join(DATA, "results")
WORK = os.path.join(DATA, "work")

PYTHON_PROGRAM = (
    "import sys\n"
    "w = sys.stdout.buffer.write\n"
    "for line in open(sys.argv[1], 'rb'):\n"
    "    i = line.rfind(b'=')\n"
    "    if i >= 0: w(line[i + 1:].rstrip(b'\\n') + b'\\n')\n")


SLICE_BYTES = 10_000_000

OUTPUT_SIZES = {}


def output_size(eqtail, path):
    """The size of eqtail's output for `path`, which the floor writes too."""
    if path not in OUTPUT_SIZES:
        out = os.path.join(WORK, "size.out")
        run_once([eqtail, path, out], None)
        OUTPUT_SIZES[path] = os.path.getsize(out)
    return OUTPUT_SIZES[path]


def tools(eqtail, floor):
    """Name -> function(input, output) giving (argv, stdout path or None)."""
    return {
        "eqtail": lambda i, o: ([eqtail, i, o], None),
        "floor": lambda i, o: ([floor, i, o, str(output_size(eqtail, i))], None),
        "dd bs=128": lambda i, o: (["dd", "bs=128", f"if={i}", f"of={o}", "status=none"], None),
        "mawk": lambda i, o: (["mawk", "-F=", "NF>1{print $NF}", i], o),
        "gawk": lambda i, o: (["gawk", "-F=", "NF>1{print $NF}", i], o),
        "sed": lambda i, o: (["sed", "-n", "s/.*=//p", i], o),
        "perl": lambda i, o: (["perl", "-ne", 'print "$1\\n" if /.*=([^\\n]*)/', i], o),
        "python3": lambda i, o: (["python3", "-c", PYTHON_PROGRAM, i], o),
    }


def run_once(argv, stdout_path, env=None):
    """Runs argv; returns (wall seconds, user, system)."""
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=out, stderr=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if out is not subprocess.DEVNULL:
        out.close()
    if child.returncode != 0:
        sys.exit(f"{argv[0]} failed with status {child.returncode}")
    return wall, usage.ru_utime, usage.ru_stime


def peak_memory(argv, stdout_path, env=None):
    """Peak resident memory in KiB, through /usr/bin/time: a child forked
    from this (large) process would count the parent's pages as its own."""
    stats = os.path.join(WORK, "time.txt")
    run_once(["/usr/bin/time", "-f", "%M", "-o", stats] + argv, stdout_path, env)
    with open(stats) as f:
        return int(f.read().split()[-1])


# Pairs of eqtail and floor runs behind each eqtail / floor figure.
FLOOR_PAIRS = 11


def floor_ratio(runs, pairs, env=None):
    """The median of eqtail's wall time over the floor's in `pairs` pairs of
    runs, which run in alternating order so that the machine's drift touches
    both alike. `runs` maps "eqtail" and "floor" to the argv of each input."""
    def wall(name):
        return sum(run_once(argv, None, env)[0] for argv in runs[name])
    ratios = []
    for index in range(pairs):
        if index % 2 == 0:
            eq = wall("eqtail")
            fl = wall("floor")
        else:
            fl = wall("floor")
            eq = wall("eqtail")
        ratios.append(eq / fl)
    return statistics.median(ratios)


def run_case(inputs, names, table, rounds, pairs):
    """Runs every tool over every input (a case may have many small files).
    Returns the medians of each tool, and the median of eqtail's wall time
    over the floor's in `pairs` pairs of their own."""
    samples = {name: [] for name in names}
    for _ in range(rounds):
        for name in names:
            total = [0.0, 0.0, 0.0]
            for index, path in enumerate(inputs):
                argv, stdout = table[name](path, os.path.join(WORK, f"{index % 8}.out"))
                total = [a + b for a, b in zip(total, run_once(argv, stdout))]
            samples[name].append(total)
    figures = {}
    for name in names:
        figures[name] = [statistics.median(s[k] for s in samples[name]) for k in range(3)]
        figures[name].append(max(peak_memory(*table[name](path, os.path.join(WORK, "peak.out")))
                                 for path in inputs[:50]))
    runs = {name: [table[name](path, os.path.join(WORK, f"{index % 8}.out"))[0]
                   for index, path in enumerate(inputs)] for name in ("eqtail", "floor")}
    return figures, floor_ratio(runs, pairs)


def slice_of(name):
    """The first 10 MB of input `name`, made once."""
    slice_path = os.path.join(DATA, f"slice10-{name}")
    if not os.path.exists(slice_path):
        with open(os.path.join(DATA, name), "rb") as whole, open(slice_path, "wb") as out:
            out.write(whole.read(SLICE_BYTES))
    return slice_path


def instructions_per_byte(eqtail, name="big.txt", env=None):
    """callgrind's count of eqtail's instructions on the first 10 MB of
    input `name` (the 100 MB input unless named), per input byte."""
    path = slice_of(name)
    result = subprocess.run(
        ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", eqtail, path,
         os.path.join(WORK, "slice.out")], stderr=subprocess.PIPE, check=True, env=env)
    collected = re.search(rb"Collected : (\d+)", result.stderr)
    if collected is None:
        sys.exit("callgrind printed no count")
    return int(collected.group(1)) / os.path.getsize(path)


def calls_before_first_read(eqtail, path):
    """The system calls eqtail makes from its start to its first read of
    input `path` (strace): the cost of opening, of the sharing checks and
    of following what the files rest on, which a run pays once per file."""
    log = os.path.join(WORK, "calls.strace")
    subprocess.run(["strace", "-o", log, eqtail, path, os.path.join(WORK, "calls.out")],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    count, fd = 0, None
    with open(log) as lines:
        for line in lines:
            call = line.split("(", 1)[0].strip()
            if fd is None and call in ("open", "openat") and f'"{path}"' in line:
                fd = line.rsplit("=", 1)[1].split()[0]
            elif fd is not None and call == "read" and line.split("(", 1)[1].startswith(fd + ","):
                return count
            count += 1
    sys.exit("strace showed no read of the input")


# The shapes of input, each in the locale it is run in: (name, file, locale
# source, character set, locale name); C where there is no source.
SHAPES = [
    ("config and log lines (the 100 MB input)", "big.txt", None, None, "C"),
    ("values of 0-60 bytes, 90 % written out", "values.txt", None, None, "C"),
    ("the same, in a double-byte locale", "values.txt", "zh_CN", "GBK", "zh_CN.GBK"),
    ("Japanese lines in Shift-JIS", "sjis.txt", "ja_JP", "SHIFT_JIS", "ja_JP.SJIS"),
]


def locale_environment(source, charset, name):
    """The environment that runs a program in locale `name`, built with
    localedef into bench/data/locales where it is missing."""
    env = dict(os.environ, LC_ALL=name)
    if source is None:
        return env
    folder = os.path.join(DATA, "locales")
    if not os.path.exists(os.path.join(folder, name)):
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["localedef", "--no-warnings=ascii", "-f", charset, "-i", source,
                        os.path.join(folder, name)], check=True)
    env["LOCPATH"] = folder
    return env


def measure_shapes(eqtail, floor, pairs):
    """For each shape: instructions per byte, eqtail's wall time over the
    floor's (median of paired runs) and peak memory."""
    rows = []
    for title, name, source, charset, locale in SHAPES:
        env = locale_environment(source, charset, locale)
        path = slice_of(name)
        out = os.path.join(WORK, "shape.out")
        run_once([eqtail, path, out], None, env)
        size = os.path.getsize(out)
        runs = {"eqtail": [[eqtail, path, out]], "floor": [[floor, path, out, str(size)]]}
        rows.append({"shape": title, "locale": locale,
                     "instructions_per_byte": instructions_per_byte(eqtail, name, env),
                     "floor_ratio": floor_ratio(runs, pairs, env),
                     "peak_kib": peak_memory([eqtail, path, out], None, env)})
        row = rows[-1]
        print(f"  {title:45} {locale:11} {row['instructions_per_byte']:5.2f} instructions/byte"
              f"  eqtail/floor {row['floor_ratio']:.2f}  peak {row['peak_kib'] / 1024:.1f} MiB",
              flush=True)
    return rows


def normalized(path):
    with open(path, "rb") as f:
        return f.read().replace(b"\r", b"")


def check_outputs(inputs, names, table):
    """Each peer must write what eqtail writes, line endings aside."""
    for path in inputs[:20]:
        reference = os.path.join(WORK, "reference.out")
        run_once(*table["eqtail"](path, reference))
        expected = normalized(reference)
        for name in names:
            if name in ("eqtail", "floor", "dd bs=128"):
                continue
            argv, stdout = table[name](path, os.path.join(WORK, "peer.out"))
            run_once(argv, stdout)
            if normalized(os.path.join(WORK, "peer.out")) != expected:
                sys.exit(f"{name} does not write what eqtail writes for {path}")


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{os.cpu_count()} cores, {model}, {platform.system()} {platform.release()}"


def chart(results, path):
    """Bar chart: how many times longer each tool takes than eqtail."""
    rows = []
    for case, figures in results.items():
        base = figures["eqtail"][0]
        for name, values in figures.items():
            if name != "eqtail":
                rows.append((f"{case}: {name}", values[0] / base))
    data = os.path.join(WORK, "ratios.dat")
    with open(data, "w") as f:
        for label, ratio in rows:
            f.write(f'"{label}" {ratio:.3f}\n')
    script = f"""
set terminal pngcairo size 1100,{180 + 22 * len(rows)} font ",10"
set output "{path}"
set title "Wall time of each tool divided by eqtail's (above 1: eqtail is faster)"
set style fill solid 0.8
set boxwidth 0.7
set yrange [*:*] reverse
set logscale x 2
set xrange [0.0625:64]
set grid x
unset key
set ytics nomirror
set xlabel "ratio (log scale): bars to the right of 1, eqtail is faster"
set arrow from 1, graph 0 to 1, graph 1 nohead dt 2 lc rgb "black"
plot "{data}" using 2:0:(1):2:($0-0.35):($0+0.35):yticlabels(1) with boxxyerror lc rgb "#4477aa"
"""
    subprocess.run(["gnuplot"], input=script.encode(), check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("eqtail")
    parser.add_argument("floor")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="one round, no small files")
    parser.add_argument("--shapes-only", action="store_true",
                        help="only the shapes of input: instructions, floor ratio, memory")
    parser.add_argument("--chart-only", action="store_true",
                        help="redraw the chart from the results folder's latest.json")
    parser.add_argument("--results", default=RESULTS,
                        help="where to write the results (default: bench/data/results)")
    args = parser.parse_args()
    results_folder = os.path.abspath(args.results)
    if args.chart_only:
        os.makedirs(WORK, exist_ok=True)
        with open(os.path.join(results_folder, "latest.json")) as f:
            chart(json.load(f)["cases"], os.path.join(results_folder, "ratios.png"))
        return
    eqtail = os.path.abspath(args.eqtail)
    floor = os.path.abspath(args.floor)
    needed = ("dd", "mawk", "gawk", "sed", "perl", "python3", "gnuplot", "/usr/bin/time",
              "valgrind", "localedef", "strace")
    for tool in ("/usr/bin/time", "valgrind", "localedef") if args.shapes_only else needed:
        if shutil.which(tool) is None:
            sys.exit(f"missing tool: {tool}")
    if not os.path.exists(os.path.join(DATA, "big.txt")):
        subprocess.run([sys.executable, os.path.join(HERE, "generate.py"), DATA], check=True)
    os.makedirs(WORK, exist_ok=True)
    os.makedirs(results_folder, exist_ok=True)

    if not os.path.exists(os.path.join(DATA, "sjis.txt")):
        subprocess.run([sys.executable, os.path.join(HERE, "generate.py"), DATA], check=True)
    rounds = 1 if args.quick else args.rounds
    pairs = 3 if args.quick else FLOOR_PAIRS
    print("== shapes of input (10 MB each)", flush=True)
    shapes = measure_shapes(eqtail, floor, pairs)
    if args.shapes_only:
        return
    table = tools(eqtail, floor)
    names = list(table)
    small = sorted(os.path.join(DATA, "small", f) for f in os.listdir(os.path.join(DATA, "small")))
    cases = {
        "100 MB": [os.path.join(DATA, "big.txt")],
        "64 MB line": [os.path.join(DATA, "long.txt")],
    }
    if not args.quick:
        cases["1000 small files"] = small
    results = {}
    floor_ratios = {}
    for case, inputs in cases.items():
        check_outputs(inputs, names, table)
        print(f"== {case}", flush=True)
        results[case], floor_ratios[case] = run_case(inputs, names, table,
                                                     3 if case != "100 MB" else rounds, pairs)
        for name, (wall, user, system, peak) in results[case].items():
            print(f"  {name:10} wall {wall:7.3f} s  user {user:6.3f} s  sys {system:6.3f} s  "
                  f"peak {peak / 1024:8.1f} MiB", flush=True)
        print(f"  eqtail / floor: {floor_ratios[case]:.2f}", flush=True)
    per_byte = instructions_per_byte(eqtail, env=locale_environment(None, None, "C"))
    print(f"== instructions per input byte (callgrind, 10 MB, LC_ALL=C): {per_byte:.2f}",
          flush=True)
    calls = calls_before_first_read(eqtail, small[0])
    print(f"== system calls before the first read of a small file (strace): {calls}", flush=True)

    lines = [f"# eqtail benchmark, {date.today().isoformat()}", "",
             f"Machine: {machine()}.", "",
             "Medians over alternating rounds (5 for 100 MB, 3 for the others); "
             "ratio = the tool's wall time / eqtail's (above 1: eqtail is faster). "
             "The floor makes eqtail's transfers and nothing else; eqtail / floor "
             f"is the median of {pairs} pairs of their own, run in alternating order.", "",
             "## Against the floor of the 128-byte rule", "",
             "| input | eqtail / floor (median of pairwise ratios) |", "|---|---:|"]
    lines += [f"| {case} | {ratio:.2f} |" for case, ratio in floor_ratios.items()]
    lines += ["", f"Instructions per input byte (callgrind, first 10 MB of the 100 MB input, "
              f"LC_ALL=C): "
              f"{per_byte:.2f}", "",
              f"System calls from the start to the first read of a small file (strace), "
              f"opening and the sharing checks included: {calls}", "",
              "## Shapes of input (first 10 MB of each)", "",
              "| input | locale | instructions / byte | eqtail / floor | peak MiB |",
              "|---|---|---:|---:|---:|"]
    lines += [f"| {r['shape']} | {r['locale']} | {r['instructions_per_byte']:.2f} | "
              f"{r['floor_ratio']:.2f} | {r['peak_kib'] / 1024:.1f} |" for r in shapes]
    lines += [""]
    for case, figures in results.items():
        base = figures["eqtail"][0]
        lines += [f"## {case}", "",
                  "| tool | wall s | user s | sys s | peak MiB | ratio |",
                  "|---|---:|---:|---:|---:|---:|"]
        for name, (wall, user, system, peak) in figures.items():
            lines.append(f"| {name} | {wall:.3f} | {user:.3f} | {system:.3f} | "
                         f"{peak / 1024:.1f} | {wall / base:.2f} |")
        lines.append("")
    with open(os.path.join(results_folder, "latest.md"), "w") as f:
        f.write("\n".join(lines))
    with open(os.path.join(results_folder, "latest.json"), "w") as f:
        json.dump({"cases": results, "floor_ratios": floor_ratios,
                   "instructions_per_byte": per_byte, "calls_before_first_read": calls,
                   "shapes": shapes}, f, indent=1)
    chart(results, os.path.join(results_folder, "ratios.png"))
    print(f"written: {results_folder}/latest.md, latest.json, ratios.png")


if __name__ == "__main__":
    main()
