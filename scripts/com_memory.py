#!/usr/bin/env python3
"""The Windows client's peak memory for a long line, over COM: runs
quenlow-cli.exe under Wine on exports whose first contact holds one long
value, follows the quenlow-cli.exe process itself (not the server's, when
that is a process of its own) and prints its peak working set against the
line's length, next to the same run on an export of short lines.

Run through scripts/com-memory.sh, which sets up the Wine prefix.
"""
import argparse
import os
import subprocess
import sys
import time


def process_peak_kb(name):
    """The highest peak working set (VmHWM) among live processes whose
    command line names `name`; 0 when there is none."""
    peak = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if name.encode() not in f.read():
                    continue
            with open("/proc/%s/status" % pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            continue  # ended meanwhile
    return peak


def run_and_follow(command, env, name):
    """Runs `command`, reading the peak of the process named `name` every
    20 ms until it ends. The peak only grows, so the last reading holds the
    whole run's as long as the process outlives its long contact, which the
    small contacts after it and the server's delay see to."""
    p = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    peak = 0
    while p.poll() is None:
        peak = max(peak, process_peak_kb(name))
        time.sleep(0.02)
    out, err = p.communicate()
    return p.returncode, peak / 1024, (out + err).decode(errors="replace")[-2000:]


def write_export(path, long_bytes):
    header = b'"Record","First Name","Last Name","E-mail"\r\n'
    with open(path, "wb") as f:
        f.write(header)
        f.write(b'"1","')
        chunk = b"A" * (1 << 20)
        left = long_bytes
        while left > 0:
            f.write(chunk[:left])
            left -= min(left, len(chunk))
        f.write(b'","Long","long@example.com"\r\n')
        for k in range(2, 8):
            f.write(b'"%d","Ann","Archer %d","ann%d@example.com"\r\n' % (k, k, k))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--wine", required=True)
    ap.add_argument("--cli", required=True, help="quenlow-cli.exe, as a Windows path")
    ap.add_argument("--work", required=True, help="a folder of our own (Unix path)")
    ap.add_argument("--work-windows", required=True, help="the same folder as Windows sees it")
    ap.add_argument("--server", required=True)
    ap.add_argument("--sizes", default="10,25")
    args = ap.parse_args()

    env = dict(os.environ)
    env.pop("ZENMOOR_STANDIN_FAULTS", None)
    # The stand-in only counts what it is sent, and answers each entry a
    # little late, so the client outlives its long contact.
    env["ZENMOOR_STANDIN_STORE"] = "count"
    env["ZENMOOR_STANDIN_FAULTS"] = "delay:entries.Add=300"
    env["ZENMOOR_STANDIN_HOME"] = args.work_windows + "\\store"

    def run(mb):
        name = "line-%d.txt" % mb
        write_export(os.path.join(args.work, name), mb << 20 if mb else 1)
        status, peak, out = run_and_follow(
            [args.wine, args.cli, "--no-progress", args.work_windows + "\\" + name], env,
            "quenlow-cli.exe")
        os.remove(os.path.join(args.work, name))
        cleaned = os.path.join(args.work, "zmcnvt.cvt")
        if os.path.exists(cleaned):
            os.remove(cleaned)
        if status != 0:
            print("quenlow-cli.exe exited %d on a %d MB line:\n%s" % (status, mb, out),
                  file=sys.stderr)
        return status, peak

    status, small = run(0)
    failed = status != 0
    print("| line MB | server | client peak MB | short lines MB | (peak - short) / line |")
    print("|---|---|---|---|---|")
    for mb in [int(s) for s in args.sizes.split(",")]:
        status, peak = run(mb)
        failed = failed or status != 0
        print("| %d | %s | %.1f | %.1f | %.2f |" % (mb, args.server, peak, small, (peak - small) / mb))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
