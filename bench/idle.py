"""The idle rows of bench/run: the program signed in with one scheduled profile, left alone for a window, beside
the minimal window with the same web settings. Wake-ups are the voluntary context switches of every thread in
the window (from /proc), per minute; memory is the PSS of each process (smaps_rollup) at the window's end.

The sign-in and the profile are made by the test host on the same data folder and keyring (the session's Secret
Service), against the fake service; the program then starts with the remembered session, as after a restart.
"""

import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

EMAIL = "idle@example.com"
PASSWORD = "an idle password"
# The window and its page settle (web process started, first paint, the session checked) before counting.
SETTLE_SECONDS = 20


def children_of(pid):
    """Every descendant of pid, by the parent field of /proc/*/stat."""
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                parents[int(name)] = int(fields[1])
            except OSError:
                pass
    found, frontier = [], [pid]
    while frontier:
        current = frontier.pop()
        for child, parent in parents.items():
            if parent == current:
                found.append(child)
                frontier.append(child)
    return found


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def switches(pid):
    """Voluntary context switches per thread: {tid: (name, count)}."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        out[int(tid)] = (comm(f"{pid}/task/{tid}"), int(line.split()[1]))
        except OSError:
            pass
    return out


def memory_mib(pid):
    """PSS and USS (private pages) from smaps_rollup. PSS shares a library's pages among every process of the
    machine that maps them, so USS is the steadier figure on a shared machine."""
    pss = uss = 0.0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1]) / 1024.0
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    uss += int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return pss, uss


def measure(pid, seconds):
    """Wake-ups per minute and PSS of the program and of each web process it started."""
    procs = [pid] + [c for c in children_of(pid) if comm(c).startswith("WebKit")]
    before = {p: switches(p) for p in procs}
    time.sleep(seconds)
    minutes = seconds / 60.0
    result = []
    for p in procs:
        after = switches(p)
        threads = []
        for tid, (name, count) in after.items():
            woke = count - before[p].get(tid, (name, 0))[1]
            if woke:
                threads.append((woke / minutes, name))
        threads.sort(reverse=True)
        pss, uss = memory_mib(p)
        result.append({"pid": p, "name": "main" if p == pid else comm(p), "pss": pss, "uss": uss,
                       "wakeups": sum(w for w, _ in threads), "threads": threads[:6]})
    return result


def stop(proc):
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def invoke(host, token, command, args):
    request = urllib.request.Request(host + "invoke", data=json.dumps({"cmd": command, "args": args}).encode(),
                                     headers={"x-test-token": token, "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=120) as reply:
        answer = json.loads(reply.read())
    if "error" in answer:
        raise RuntimeError(f"{command}: {answer['error']}")
    return answer["ok"]


def signed_in_home(build, home, env):
    """Signs in through the test host on the program's data folder and makes one scheduled profile."""
    data_dir = os.path.join(env["XDG_DATA_HOME"], "Hoardline")
    os.makedirs(data_dir, mode=0o700, exist_ok=True)
    host = subprocess.Popen([f"{build}/tests/support/testhost/hoardline-testhost", "--data-dir", data_dir,
                             "--keyring", "system"], env=env, stdout=subprocess.PIPE,
                            stderr=open(os.path.join(home, "testhost.log"), "w"), start_new_session=True, text=True)
    try:
        address, token = host.stdout.readline().split()
        login = invoke(address, token, "cmd_login", {"email": EMAIL, "password": PASSWORD})
        if login.get("vaultState") == "recovery_key_ack_required":
            invoke(address, token, "cmd_confirm_vault_recovery_key", {"accountPassword": PASSWORD,
                                                                      "acknowledged": True})
        source = os.path.join(home, "Documents")
        os.makedirs(source, exist_ok=True)
        invoke(address, token, "cmd_create_profile", {"name": "Documents", "sourcePath": source, "retention": 5,
                                                      "schedule": '{"times":["03:00"],"intervalDays":1}'})
    finally:
        stop(host)


def inner(build, seconds):
    """Inside the X and D-Bus session: the signed-in program, then the minimal window, each for `seconds`."""
    home = tempfile.mkdtemp(prefix="hoardline-idle-")
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, mode=0o700)
    service = subprocess.Popen([f"{build}/tests/support/fake_service/fake_service", "--account",
                                f"{EMAIL}:{PASSWORD}"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               start_new_session=True, text=True)
    try:
        base_url = service.stdout.readline().strip()
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, XDG_DATA_HOME=f"{home}/.local/share",
                   XDG_CONFIG_HOME=f"{home}/.config", XDG_CACHE_HOME=f"{home}/.cache",
                   HOARDLINE_API_BASE_URL=base_url,
                   HOARDLINE_KOPIA_BIN=f"{build}/tests/support/kopia_standin/kopia_standin")
        signed_in_home(build, home, env)
        results = {}
        for who, argv in (("ours", [f"{build}/src/shell/hoardline"]),
                          ("minimal", [f"{build}/bench/startup/minimal_window"])):
            proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                                    stderr=open(os.path.join(home, f"{who}.log"), "w"), start_new_session=True)
            try:
                time.sleep(SETTLE_SECONDS)
                if proc.poll() is not None:
                    with open(os.path.join(home, f"{who}.log")) as log:
                        raise RuntimeError(f"{who} ended during the idle run: {log.read()[-2000:]}")
                results[who] = measure(proc.pid, seconds)
            finally:
                stop(proc)
        print(json.dumps(results))
    finally:
        stop(service)
        shutil.rmtree(home, ignore_errors=True)


def run(table, build, args, session_prefix):
    seconds = args.idle_seconds
    proc = subprocess.run(session_prefix + [sys.executable, os.path.join(os.path.dirname(__file__), "report.py"),
                                            "--build", build, "--idle-inner", str(seconds)],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError(f"idle run failed:\n{proc.stderr[-3000:]}")
    results = json.loads(proc.stdout.strip().splitlines()[-1])
    ours, minimal = results["ours"], results["minimal"]
    ours_total = sum(p["pss"] for p in ours)
    minimal_total = sum(p["pss"] for p in minimal)
    ours_main = next(p for p in ours if p["name"] == "main")
    minimal_main = next(p for p in minimal if p["name"] == "main")
    mib = lambda v: f"{v:.0f} MiB"
    ratio = ours_total / minimal_total
    table.add(f"idle PSS, all processes ({seconds} s window)", ours_total, minimal_total, ratio, None,
              "<= 1.2, < 250 MiB", ratio <= 1.2 and ours_total < 250, show=mib)
    table.add("idle PSS, main process", ours_main["pss"], minimal_main["pss"], ours_main["pss"] / minimal_main["pss"],
              None, "<= window + 60 MiB", ours_main["pss"] <= minimal_main["pss"] + 60, show=mib)
    per_min = lambda v: f"{v:.1f}/min"
    table.add("idle wake-ups, main process", ours_main["wakeups"], minimal_main["wakeups"],
              ours_main["wakeups"] / minimal_main["wakeups"] if minimal_main["wakeups"] else None, None,
              "scheduler tick + heartbeat only", None, show=per_min)
    for who, procs in (("ours", ours), ("minimal", minimal)):
        table.note(f"- idle {who}: " + "; ".join(
            f"{p['name']} PSS {p['pss']:.0f} MiB (USS {p['uss']:.0f}), {p['wakeups']:.1f} wake-ups/min (" +
            ", ".join(f"{name} {w:.1f}" for w, name in p["threads"]) + ")" for p in procs))
