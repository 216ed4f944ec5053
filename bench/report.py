#!/usr/bin/env python3
"""Runs every benchmark beside its baseline and prints one table (bench/run builds first, then calls this).

Each Google Benchmark figure runs in a process of its own, so that its peak RSS (from wait4) is its own; the
database stream keeps its two rows in one process (they share one filled server) and reports its own peak.
The start-up rows alternate the program and the minimal window under one Xvfb and one D-Bus session.
"""

import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

GROUPS = ["catalogue", "signin", "bearer", "database", "backup", "real_files", "real_database", "startup", "idle"]


def run_child(argv, env=None, stdin=subprocess.DEVNULL):
    """Runs argv to its end; its stdout, its stderr and its peak RSS in MiB (its waited descendants included)."""
    out = tempfile.TemporaryFile()
    err = tempfile.TemporaryFile()
    proc = subprocess.Popen(argv, stdout=out, stderr=err, stdin=stdin, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    out.seek(0)
    err.seek(0)
    return proc.returncode, out.read().decode(errors="replace"), err.read().decode(errors="replace"), \
        usage.ru_maxrss / 1024.0


def google_benchmark(binary, name_filter, extra=(), env=None):
    """The iteration rows of one benchmark program run with a filter, as name -> [row per repetition], and the
    process's peak RSS."""
    code, out, err, rss = run_child([binary, f"--benchmark_filter={name_filter}", "--benchmark_format=json",
                                     *extra], env=env)
    if code != 0:
        raise RuntimeError(f"{os.path.basename(binary)} {name_filter} failed ({code}):\n{err[-2000:]}")
    rows = {}
    for row in json.loads(out)["benchmarks"]:
        if row.get("error_occurred"):
            raise RuntimeError(f"{row['name']}: {row.get('error_message')}")
        if row.get("run_type", "iteration") != "iteration":
            continue
        name = row.get("run_name", row["name"])
        for suffix in ("/real_time", "/manual_time", "/iterations:1", "/iterations:3"):
            name = name.replace(suffix, "")
        rows.setdefault(name, []).append(row)
    return rows, rss


def median_seconds(rows):
    return statistics.median(seconds(r) for r in rows)


def seconds(row):
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[row.get("time_unit", "ns")]
    return row["real_time"] * scale


def show_time(s):
    if s >= 1:
        return f"{s:.2f} s"
    if s >= 1e-3:
        return f"{s * 1e3:.1f} ms"
    if s >= 1e-6:
        return f"{s * 1e6:.2f} us"
    return f"{s * 1e9:.0f} ns"


class Table:
    def __init__(self):
        self.rows = []
        self.notes = []

    def add(self, name, ours, baseline, ratio, rss, goal, met, show=show_time, floor=None):
        self.rows.append([name, show(ours) if ours is not None else "-",
                          show(baseline) if baseline is not None else "-",
                          f"{ratio:.2f}" if ratio is not None else "-",
                          show(floor) if floor is not None else "-",
                          rss if isinstance(rss, str) else (f"{rss:.0f} MiB" if rss else "-"),
                          goal, {True: "yes", False: "NO", None: ""}[met]])
        print("  " + " | ".join(self.rows[-1]), file=sys.stderr, flush=True)

    def note(self, text):
        self.notes.append(text)

    def print(self):
        header = ["benchmark", "ours", "baseline", "ratio", "floor", "peak RSS", "goal", "met"]
        widths = [max(len(str(r[i])) for r in [header] + self.rows) for i in range(len(header))]
        line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"
        print(line(header))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for r in self.rows:
            print(line(r))
        for n in self.notes:
            print(n)


def paired(table, binary, label, ours, base, goal=None, goal_text="", repetitions=3, min_time=2):
    """Our benchmark and its baseline in one process, their repetitions interleaved at random so that both see
    the same load, each repetition at least `min_time` seconds (a single cold iteration misleads); the medians
    are compared. The peak RSS is ours alone, from a run of its own."""
    rows, _ = google_benchmark(binary, f"^({ours}|{base})$",
                               [f"--benchmark_repetitions={repetitions}", "--benchmark_enable_random_interleaving=true",
                                f"--benchmark_min_time={min_time}"])
    _, ours_rss = google_benchmark(binary, f"^{ours}$", ["--benchmark_min_time=0"])
    o = median_seconds(rows[ours])
    b = median_seconds(rows[base])
    ratio = o / b
    table.add(label, o, b, ratio, ours_rss, goal_text, None if goal is None else ratio <= goal)
    return o, b


def catalogue(table, build, args):
    binary = f"{build}/bench/catalogue/catalogue_edit_bench"
    sizes = (25000, 50000, 100000)
    # The catalogue as the service returns it (newest first, as the last edit uploaded it), and one in scattered
    # order: the worst case for the sort and the writer.
    orders = {"as stored": "_as_stored", "scattered": ""}
    per_entry = {order: {} for order in orders}
    for n in sizes:
        for order, suffix in orders.items():
            o, b = paired(table, binary,
                          f"catalogue edit in memory, {n // 1000}k entries {order} (vs simdjson parse + write)",
                          f"catalogue_edit_in_memory{suffix}/{n}", f"simdjson_parse_and_write{suffix}/{n}",
                          4.0 if n == 100000 else None, "<= 4 at 100k" if n == 100000 else "")
            per_entry[order][n] = (o / n, b / n)
        # Over loopback both sides vary by several per cent from one repetition to the next: five of them.
        paired(table, binary, f"catalogue edit, {n // 1000}k entries (vs bare round trip)",
               f"catalogue_edit/{n}", f"catalogue_round_trip/{n}", 1.3, "<= 1.3", repetitions=5)
    for order, figures in per_entry.items():
        ours_growth = figures[sizes[-1]][0] / figures[sizes[0]][0]
        base_growth = figures[sizes[-1]][1] / figures[sizes[0]][1]
        table.note(f"- catalogue in memory {order}, per entry (ours / baseline): " +
                   ", ".join(f"{n // 1000}k {figures[n][0] * 1e6:.2f} / {figures[n][1] * 1e6:.2f} us" for n in sizes) +
                   f"; 100k over 25k per entry: ours {ours_growth:.2f}, baseline {base_growth:.2f} (1.0 is linear)")


def signin(table, build, args):
    paired(table, f"{build}/bench/signin/signin_bench", "sign-in (vs its Argon2id derivation alone)",
           "envelope_sign_in", "argon2id_derivation")


def bearer(table, build, args):
    paired(table, f"{build}/bench/bearer_header_bench", "request headers with the bearer (vs a cached value)",
           "request_headers_with_bearer", "request_headers_with_cached_value")


def database(table, build, args):
    binary = f"{build}/bench/database_stream/database_stream_bench"
    sizes = [512, 2048] if args.full else [512]
    rows, _ = google_benchmark(binary, "^(plain_dump|database_stream)/(" + "|".join(map(str, sizes)) + ")/")
    for size in sizes:
        o = median_seconds(rows[f"database_stream/{size}"])
        b = median_seconds(rows[f"plain_dump/{size}"])
        rss = rows[f"database_stream/{size}"][-1].get("peak_rss_MiB")
        table.add(f"database stream, {size} MiB (vs mariadb-dump > /dev/null)", o, b, o / b, rss,
                  "RSS flat across sizes", None)


def backup(table, build, args):
    binary = f"{build}/bench/backup/quick_backup_bench"
    # One process, so that the 1 GiB folder is made once; the runs of each side are interleaved. The engine's own
    # time for the same work swings by a fifth from one run to the next on a shared machine: five runs each.
    rows, _ = google_benchmark(binary, "^(quick_backup_through_dispatcher|standin_snapshot_create)/",
                               ["--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true"])
    o = median_seconds(rows["quick_backup_through_dispatcher"])
    b = median_seconds(rows["standin_snapshot_create"])
    rss = rows["quick_backup_through_dispatcher"][-1].get("children_peak_rss_MiB")
    table.add("quick backup, 1 GiB in 10,000 files (vs the stand-in's snapshot create)", o, b, o / b,
              f"{rss:.0f} MiB (host or stand-in)" if rss else None, "<= 1.1", o / b <= 1.1)


REAL_GOAL = 1.05


def real_files(table, build, args):
    """The program's backups and restore on the real Kopia against the bare Kopia's with its defaults, both sides
    in one process per run, so that both see the same load; the folders are generated once for all runs. In each
    process the two first backups run in random order, then rounds of the unchanged backup with one of each side
    in random order, then the three restores in random order. The unchanged backup is each side's median over the
    rounds and its ratio the median of the rounds' own ratios (paired within a round, which cancels the load that
    both share); the restore is also compared with the bare Kopia under the program's restore settings (its
    connect and restore), which tells the program's own overhead apart from the settings' gain. The times are
    medians across the processes, and every ratio the median of the processes' own ratios, so that the two sides
    of a ratio always ran under the same load. The floor is `cp -a` of the folder on the same disk."""
    binary = f"{build}/bench/real_engine/real_engine_bench"
    sets = {0: "1 GiB in 10,000 files", 1: "100,000 small files"}
    steps = (("first_s", "quick backup", "kopia snapshot create"),
             ("second_s", "second backup, unchanged", "kopia snapshot create"),
             ("restore_s", "restore", "kopia restore"))
    sources = tempfile.mkdtemp(prefix="hoardline-real-engine-sources-")
    env = dict(os.environ, HOARDLINE_BENCH_SOURCES=sources)
    runs = {s: [] for s in sets}
    reruns = int(env.get("HOARDLINE_BENCH_RERUNS", "9"))
    try:
        for _ in range(args.real_runs):
            for s in sets:
                rows, _ = google_benchmark(binary, f"^files/{s}/", env=env)
                runs[s].append(rows[f"files/{s}"][0])
    finally:
        shutil.rmtree(sources, ignore_errors=True)
    peaks = {}
    for s, label in sets.items():
        median = lambda counter: statistics.median(r[counter] for r in runs[s])
        paired_ratio = lambda ours, base: statistics.median(r[ours] / r[base] for r in runs[s])
        peaks[s] = max(r["ours_peak_rss_MiB"] for r in runs[s])
        floor = median("floor_s")
        for step, title, bare in steps:
            o = median(f"ours_{step}")
            b = median(f"kopia_{step}")
            # Each process's own ratio: both sides of it ran under the same load.
            ratio = median("second_ratio") if step == "second_s" else paired_ratio(f"ours_{step}", f"kopia_{step}")
            goal = 1.0 if step == "restore_s" else REAL_GOAL
            table.add(f"{title}, {label} (vs {bare}, its defaults)", o, b, ratio, f"{peaks[s]:.0f} MiB (host)",
                      f"< {goal}" if step == "restore_s" else f"<= {goal}",
                      ratio < goal if step == "restore_s" else ratio <= goal, floor=floor)
        o = median("ours_restore_s")
        b = median("kopia_restore_settings_s")
        table.add(f"restore, {label} (vs kopia repository connect + kopia restore, the program's settings)", o, b,
                  paired_ratio("ours_restore_s", "kopia_restore_settings_s"), f"{peaks[s]:.0f} MiB (host)",
                  "(our overhead)", None, floor=floor)
    table.note("- real engine, our host's peak RSS: " + ", ".join(f"{sets[s]} {peaks[s]:.0f} MiB" for s in sets) +
               f" ({args.real_runs} runs, both sides in each; medians across runs, each ratio paired within its run;"
               f" the unchanged backup {reruns} rounds in each run, one of each side per round, its ratio paired within"
               " rounds)")


def real_database(table, build, args):
    """The database stream on the real Kopia against the same dump piped into the bare Kopia. Both sides run in
    one process that holds the filled MariaDB (filling it takes longer than the runs), their work in processes
    of their own (our host and its Kopia; the dump and Kopia), their repetitions interleaved at random."""
    binary = f"{build}/bench/real_engine/real_engine_bench"
    sizes = [128, 512, 2048] if args.full else [128, 512]
    peaks = {}
    for size in sizes:
        rows, _ = google_benchmark(binary, f"^(ours|kopia)_database/{size}/",
                                   [f"--benchmark_repetitions={args.real_runs}",
                                    "--benchmark_enable_random_interleaving=true"])
        o = median_seconds(rows[f"ours_database/{size}"])
        b = median_seconds(rows[f"kopia_database/{size}"])
        floor = statistics.median(r["floor_s"] for r in rows[f"kopia_database/{size}"])
        peaks[size] = max(r["peak_rss_MiB"] for r in rows[f"ours_database/{size}"])
        table.add(f"database stream, {size} MiB (vs mariadb-dump | kopia snapshot create --stdin-file)", o, b, o / b,
                  f"{peaks[size]:.0f} MiB (host)", f"<= {REAL_GOAL}, RSS flat", o / b <= REAL_GOAL, floor=floor)
    table.note("- real engine, database stream, our host's peak RSS: " +
               ", ".join(f"{size} MiB {peak:.0f} MiB" for size, peak in peaks.items()) +
               "; the floor is the dump alone into /dev/null")


KEYRING = "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec \"$0\" \"$@\""


def session_prefix():
    """A private X server and D-Bus session with an unlocked keyring around one command."""
    return ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24 -br -nolisten tcp",
            "dbus-run-session", "--", "sh", "-c", KEYRING]


def startup_inner(build, runs):
    """Inside the X and D-Bus session: the program and the minimal window alternately, first and next runs."""
    probe = f"{build}/bench/startup/first_paint_probe"
    programs = {"ours": [f"{build}/src/shell/hoardline"], "minimal": [f"{build}/bench/startup/minimal_window"]}
    results = {k: {"first": [], "next": []} for k in programs}
    for _ in range(runs):
        for who, argv in programs.items():
            home = tempfile.mkdtemp(prefix=f"hoardline-startup-{who}-")
            runtime = os.path.join(home, "run")
            os.makedirs(runtime, mode=0o700)
            env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, XDG_DATA_HOME=f"{home}/.local/share",
                       XDG_CONFIG_HOME=f"{home}/.config", XDG_CACHE_HOME=f"{home}/.cache",
                       HOARDLINE_STARTUP_TRACE="1", HOARDLINE_API_BASE_URL="http://127.0.0.1:9")
            for kind in ("first", "next"):
                code, out, err, _ = run_child([probe, "--", *argv], env=env)
                if code != 0:
                    raise RuntimeError(f"start-up probe of {who} failed:\n{err[-3000:]}")
                results[who][kind].append(json.loads(out))
            shutil.rmtree(home, ignore_errors=True)
    print(json.dumps(results))


def startup(table, build, args):
    code, out, err, _ = run_child(session_prefix() + [sys.executable, os.path.abspath(__file__), "--build", build,
                                                      "--startup-inner", str(args.startup_runs)])
    if code != 0:
        raise RuntimeError(f"start-up runs failed:\n{err[-3000:]}")
    results = json.loads(out.strip().splitlines()[-1])
    for kind, title in (("first", "first run, fresh HOME"), ("next", "next run")):
        o_runs = results["ours"][kind]
        b_runs = results["minimal"][kind]
        o = statistics.median(r["paint_ms"] for r in o_runs) / 1e3
        b = statistics.median(r["paint_ms"] for r in b_runs) / 1e3
        rss = statistics.median(r["peak_rss_kib"] for r in o_runs) / 1024
        table.add(f"start-up to first paint, {title} (vs minimal window)", o, b, o / b, rss, "<= 1.5", o / b <= 1.5)
        for who, runs_of in (("ours", o_runs), ("minimal", b_runs)):
            steps = {}
            for r in runs_of:
                for step, ms in r["marks"].items():
                    steps.setdefault(step, []).append(ms)
            # The asset requests collapse into the first and the last one served.
            assets = {k: v for k, v in steps.items() if k.startswith("asset-")}
            if assets:
                steps = {k: v for k, v in steps.items() if not k.startswith("asset-")}
                steps[f"first of {len(assets)} assets served"] = min(assets.values(), key=statistics.median)
                steps["last asset served"] = max(assets.values(), key=statistics.median)
            steps["window shown"] = [r["window_ms"] for r in runs_of]
            steps["first paint"] = [r["paint_ms"] for r in runs_of]
            ordered = sorted(((statistics.median(v), k) for k, v in steps.items()))
            table.note(f"- start-up {kind} run, {who} (median ms from exec): " +
                       ", ".join(f"{k} {v:.0f}" for v, k in ordered))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/bench")
    parser.add_argument("--full", action="store_true")
    parser.add_argument("--only", action="append", choices=GROUPS)
    parser.add_argument("--startup-runs", type=int, default=5)
    parser.add_argument("--real-runs", type=int, default=3)
    parser.add_argument("--idle-seconds", type=int, default=None)
    parser.add_argument("--startup-inner", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--idle-inner", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    if args.startup_inner:
        startup_inner(build, args.startup_inner)
        return 0
    if args.idle_inner:
        import idle
        idle.inner(build, args.idle_inner)
        return 0
    if args.idle_seconds is None:
        args.idle_seconds = 300 if args.full else 60

    table = Table()
    failed = []
    for group in args.only or GROUPS:
        print(f"bench: {group}", file=sys.stderr, flush=True)
        started = time.monotonic()
        try:
            if group == "idle":
                sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
                import idle
                idle.run(table, build, args, session_prefix())
            else:
                globals()[group](table, build, args)
        except (RuntimeError, KeyError, ValueError, OSError) as error:
            failed.append(group)
            table.note(f"- {group} did not run: {error}")
        print(f"bench: {group} took {time.monotonic() - started:.0f} s", file=sys.stderr, flush=True)
    table.print()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
