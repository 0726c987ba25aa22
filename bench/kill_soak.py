#!/usr/bin/env python3
"""Kill -9 soak of the patch run, run by hand.

Builds blimmerton-patch against a loopback nginx, makes an installation that needs full
downloads, patches and new files (a few of them large, one of tens of MiB: its full copy
spans many bzip2 blocks, so a run killed during it leaves a copy in progress to continue),
and then, round after round, starts blimmerton-patch on a fresh copy of that installation
and kills it with SIGKILL at a random moment, up to --kills times in a row, each run taking
over what the one before left. After every kill each file must hold its old or its new
content (by digest) and no file that existed before may be missing; the run after the last
kill, left alone, must bring everything up to date with exit status 0.

For each full copy a killed run was downloading, the next run that asks for it either
continues it (a GET with Range, answered 206) or starts it over (a GET of the whole copy);
nginx's log tells which, and the counts say how many of each.

    python3 bench/kill_soak.py [--runs 200] [--kills 3] [--big-mb 16] [--huge-mb 48] [--seed 1]
                               [--build build-soak]

Needs nginx, bzip2 and bsdiff (tools/setup.sh); builds into its own directory with the
port of its nginx compiled in. Prints the counts at the end and exits 1 when any file was
broken or missing, or a final run failed.
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def sha1(data):
    return hashlib.sha1(data).hexdigest()


def file_sha1(path):
    h = hashlib.sha1()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def build(build_dir, port):
    url = f"http://127.0.0.1:{port}"
    env = dict(os.environ)
    launcher = ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"] if shutil.which(
        "ccache") else []
    subprocess.run(["cmake", "-S", REPO, "-B", build_dir, "-G", "Ninja", *launcher, "-DBLIMMERTON_WERROR=ON", "-DBLIMMERTON_BUILD_GUI=OFF",
                    "-DBLIMMERTON_BUILD_TESTS=OFF", "-DBLIMMERTON_BUILD_DEMO=OFF",
                    f"-DBLIMMERTON_WEBSITE_URL={url}", f"-DBLIMMERTON_CONTENT_URL={url}",
                    f"-DBLIMMERTON_DOWNLOAD_URL={url}", f"-DBLIMMERTON_STATUS_URL={url}/status"],
                   check=True, stdout=subprocess.DEVNULL, env=env)
    subprocess.run(["ninja", "-C", build_dir, f"-j{os.environ.get('BLIMMERTON_JOBS', os.cpu_count())}",
                    "blimmerton-patch"], check=True, env=env)
    return os.path.join(build_dir, "app", "blimmerton-patch")


def content(rng, size):
    """Compressible but not trivial: random words, like game data more than like noise."""
    words = [bytes(rng.getrandbits(8) for _ in range(rng.randint(3, 12))) for _ in range(4096)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words)
    return bytes(out[:size])


def changed(rng, data):
    """An older version: a few regions rewritten, some bytes inserted."""
    out = bytearray(data)
    for _ in range(8):
        at = rng.randrange(len(out))
        out[at:at + 256] = bytes(rng.getrandbits(8) for _ in range(200))
    return bytes(out)


def prepare(work, rng, big_mb, huge_mb):
    """Writes www/ (mirror list, manifest, copies, patches) and pristine/ (the old installation).
    Gives {name: (old digest or None, new digest)}."""
    www, pristine = os.path.join(work, "www"), os.path.join(work, "pristine")
    big = big_mb << 20
    # name -> (how the run updates it, size)
    plan = {"big-patched.bin": ("patch", big), "big-full.bin": ("full", big), "data/big-new.bin": ("new", big // 2),
            "huge-full.bin": ("full", huge_mb << 20)}
    for i in range(12):
        plan[f"small/s{i:02}.bin"] = (("current", "patch", "full", "new")[i % 4], rng.randint(20_000, 400_000))
    manifest, digests = {}, {}
    for name, (how, size) in plan.items():
        new = content(rng, size)
        old = new if how == "current" else None if how == "new" else changed(rng, new)
        copy = os.path.join(www, "m", name + ".bz2")
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        with open(copy, "wb") as f:
            f.write(subprocess.run(["bzip2", "-c"], input=new, stdout=subprocess.PIPE, check=True).stdout)
        patches = {}
        if how == "patch":
            with tempfile.TemporaryDirectory(dir=work) as t:
                o, n, p = (os.path.join(t, x) for x in ("old", "new", "patch"))
                open(o, "wb").write(old)
                open(n, "wb").write(new)
                subprocess.run(["bsdiff", o, n, p], check=True)
                raw = open(p, "rb").read()
            packed = subprocess.run(["bzip2", "-c"], input=raw, stdout=subprocess.PIPE, check=True).stdout
            patch_name = "p/" + name + ".patch"
            os.makedirs(os.path.dirname(os.path.join(www, "m", patch_name)), exist_ok=True)
            open(os.path.join(www, "m", patch_name), "wb").write(packed)
            patches[sha1(old)] = {"filename": patch_name, "patchHash": sha1(raw), "compPatchHash": sha1(packed)}
        manifest[name] = {"only": ["linux"], "hash": sha1(new), "dl": name + ".bz2", "compHash": "-",
                          "patches": patches}
        if old is not None:
            path = os.path.join(pristine, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "wb").write(old)
        digests[name] = (sha1(old) if old is not None else None, sha1(new))
    os.makedirs(os.path.join(www, "api"), exist_ok=True)
    os.makedirs(os.path.join(www, "content"), exist_ok=True)
    return www, pristine, manifest, digests


def gets(log, since, until):
    """The GETs whose requests started between the two times: [(uri, status, bytes, range)]."""
    out = []
    with open(log) as f:
        for line in f:
            msec, took, method, uri, status, sent, ranged = line.split(" ", 6)
            if method == "GET" and since <= float(msec) - float(took) <= until:
                out.append((uri, int(status), int(sent), ranged.strip().strip('"')))
    return out


def recorded(install, names):
    """The names whose copy in progress has a record in .temp (a record names its file)."""
    texts = []
    temp = os.path.join(install, ".temp")
    for entry in os.listdir(temp) if os.path.isdir(temp) else []:
        if entry.endswith(".resume"):
            with open(os.path.join(temp, entry), "rb") as f:
                texts.append(f.read())
    return {name for name in names if any(json.dumps(name).encode() in text for text in texts)}


def installed_new(install, name, digests):
    path = os.path.join(install, name)
    return os.path.exists(path) and file_sha1(path) == digests[name][1]


def start_nginx(work, www, port):
    d = os.path.join(work, "nginx")
    os.makedirs(d, exist_ok=True)
    conf = os.path.join(d, "nginx.conf")
    # The configuration the scripts and the C++ tests use.
    with open(os.path.join(REPO, "tools", "nginx.conf.in")) as f:
        text = f.read()
    # A request's start is $msec less $request_time; the Range header tells a copy continued.
    logging = (f"log_format t '$msec $request_time $request_method $uri $status $body_bytes_sent \"$http_range\"'; "
               f"access_log {d}/access.log t;")
    values = {"DIR": d, "CONNECTIONS": "1024", "LOGGING": logging,
              "LISTEN": f"listen 127.0.0.1:{port};", "TLS": "", "ROOT": www, "SERVER": ""}
    for name, value in values.items():
        text = text.replace(f"@{name}@", value)
    with open(conf, "w") as f:
        f.write(text)
    proc = subprocess.Popen(["nginx", "-p", d + "/", "-e", os.path.join(d, "error.log"), "-c", conf])
    for _ in range(500):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc
        except OSError:
            if proc.poll() is not None:
                break
            time.sleep(0.01)
    proc.kill()
    raise SystemExit("nginx did not start: " + open(os.path.join(d, "error.log")).read())


def phases(console, install, digests):
    """What the run was doing when it died, read from its console lines and the disk."""
    last = {}
    for line in console.splitlines():
        name, sep, message = line.partition(": ")
        if sep and name in digests:
            last[name] = message
    found = set()
    for name, message in last.items():
        path = os.path.join(install, name)
        on_disk_new = os.path.exists(path) and file_sha1(path) == digests[name][1]
        if message.startswith("Patch located!"):
            found.add("install" if on_disk_new else "patch")
        elif message.lower().endswith("downloading fresh...") or message.startswith("continuing from an earlier run"):
            found.add("install" if on_disk_new else "download")
    if not found:
        started = any(message != "Requesting HEAD..." for message in last.values())
        found.add("between files" if started else "construction")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=200, help="rounds, each from a fresh copy of the installation")
    parser.add_argument("--kills", type=int, default=3, help="killed runs in a row per round")
    parser.add_argument("--big-mb", type=int, default=16)
    parser.add_argument("--huge-mb", type=int, default=48)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--build", default=os.path.join(REPO, "build-soak"))
    args = parser.parse_args()
    rng = random.Random(args.seed)

    port = free_port()
    program = build(args.build, port)
    work = tempfile.mkdtemp(prefix="bmr-soak-")
    nginx = None
    try:
        print("== preparing the service and the old installation", flush=True)
        www, pristine, manifest, digests = prepare(work, rng, args.big_mb, args.huge_mb)
        json.dump([f"http://127.0.0.1:{port}/m/"], open(os.path.join(www, "api", "mirrors"), "w"))
        json.dump(manifest, open(os.path.join(www, "content", "patchmanifest.txt"), "w"))
        nginx = start_nginx(work, www, port)
        access = os.path.join(work, "nginx", "access.log")
        install, tmp = os.path.join(work, "install"), os.path.join(work, "tmp")
        env = dict(os.environ, TMPDIR=tmp)
        # The full copies: the files whose digest on disk is not one the manifest has a patch from.
        full = {name: "/m/" + entry["dl"] for name, entry in manifest.items()
                if entry["hash"] != digests[name][0] and digests[name][0] not in entry["patches"]}
        copy_size = {name: os.path.getsize(os.path.join(www, "m", manifest[name]["dl"])) for name in full}

        def fresh_install():
            shutil.rmtree(install, ignore_errors=True)
            shutil.rmtree(tmp, ignore_errors=True)
            shutil.copytree(pristine, install)
            os.makedirs(tmp)

        def run_to_end():
            return subprocess.run([program, "--base", install], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)

        fresh_install()
        started = time.monotonic()
        first = run_to_end()
        whole = time.monotonic() - started
        if first.returncode != 0:
            raise SystemExit("an undisturbed run failed:\n" + first.stdout)
        print(f"== an undisturbed run takes {whole:.2f} s; {args.runs} rounds of up to {args.kills} killed runs follow",
              flush=True)

        counts = {"rounds": 0, "killed": 0, "finished before the kill": 0, "construction": 0, "download": 0,
                  "patch": 0, "install": 0, "between files": 0, "files checked": 0, "broken files": 0,
                  "missing files": 0, "final runs failed": 0, "copies continued": 0, "copies started over": 0,
                  "copies not asked for again": 0}
        fetched_on_continue = []  # the share of its copy each continuing GET fetched
        # name -> [continued, started over, each of them with a record kept]: small copies are
        # not worth keeping, and a copy killed before its first record has nothing to continue from.
        per_copy = {name: [0, 0, 0, 0] for name in full}

        def judge(pending, with_record, since, until, final=False):
            """Whether the run between the two times continued or started over each copy left
            in progress; gives the copies in progress after it: those it asked for and did
            not install, and those left before that it did not get to."""
            time.sleep(0.2)  # nginx logs a request when it ends, a killed one once it sees it gone
            asked = {}
            for uri, status, sent, ranged in gets(access, since, until):
                asked.setdefault(uri, []).append((status, sent, ranged))
            left = {name for name in full if (full[name] in asked or name in pending)
                    and not installed_new(install, name, digests)}
            for name in pending:
                if full[name] not in asked:
                    # A run to the end that needs no copy found a whole one kept.
                    counts["copies not asked for again"] += final
                    continue
                # Continued: only the rest was asked for, however many times.
                if all(status == 206 and ranged.startswith("bytes=") for status, _, ranged in asked[full[name]]):
                    counts["copies continued"] += 1
                    per_copy[name][0] += 1
                    per_copy[name][2] += name in with_record
                    fetched_on_continue.append(sum(sent for _, sent, _ in asked[full[name]]) / copy_size[name])
                else:
                    counts["copies started over"] += 1
                    per_copy[name][1] += 1
                    per_copy[name][3] += name in with_record
            return left

        for run in range(args.runs):
            fresh_install()
            counts["rounds"] += 1
            pending = set()
            for _ in range(args.kills):
                log = os.path.join(work, "console.txt")
                with_record = recorded(install, pending)
                since = time.time()
                with open(log, "w") as out:
                    proc = subprocess.Popen([program, "--base", install], env=env, stdout=out, stderr=subprocess.STDOUT)
                    time.sleep(rng.uniform(0, whole))
                    killed = proc.poll() is None
                    if killed:
                        proc.send_signal(signal.SIGKILL)
                    proc.wait()
                console = open(log).read()
                pending = judge(pending, with_record, since, time.time())
                if not killed:
                    counts["finished before the kill"] += 1
                    break
                counts["killed"] += 1
                for phase in phases(console, install, digests):
                    counts[phase] += 1
                for name, (old, new) in digests.items():
                    path = os.path.join(install, name)
                    counts["files checked"] += 1
                    if not os.path.exists(path):
                        if old is not None:
                            counts["missing files"] += 1
                            print(f"round {run}: {name} is missing", flush=True)
                    elif file_sha1(path) not in (old, new):
                        counts["broken files"] += 1
                        print(f"round {run}: {name} is neither old nor new", flush=True)
            with_record = recorded(install, pending)
            since = time.time()
            final = run_to_end()
            judge(pending, with_record, since, time.time(), final=True)
            current = all(installed_new(install, n, digests) for n in digests)
            if final.returncode != 0 or not current:
                counts["final runs failed"] += 1
                print(f"round {run}: the final run ended {final.returncode}, files current: {current}:\n{final.stdout}",
                      flush=True)
            if (run + 1) % 20 == 0:
                print(f"   {run + 1} rounds", flush=True)

        print("== results")
        for key, value in counts.items():
            print(f"{key:28} {value}")
        for name in sorted(per_copy, key=lambda n: -copy_size[n]):
            if sum(per_copy[name]):
                c, o, cr, orr = per_copy[name]
                print(f"  {name} ({copy_size[name]} bytes bzip2): continued {c}, started over {o}; "
                      f"with a record kept: {cr} of the continued, {orr} of the started over")
        if fetched_on_continue:
            print(f"{'fetched when continuing':28} {100 * sum(fetched_on_continue) / len(fetched_on_continue):.1f} % "
                  f"of the copy on average")
        bad = counts["broken files"] + counts["missing files"] + counts["final runs failed"]
        sys.exit(1 if bad else 0)
    finally:
        if nginx is not None:
            nginx.kill()
            nginx.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
