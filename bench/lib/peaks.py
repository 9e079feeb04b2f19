"""Samples the peak memory of each process of one process tree.

usage: peaks.py STOPFILE OUTFILE ROOTPID

Every 0.05 s it walks /proc for ROOTPID and its descendants and keeps, per
process, the highest resident set size the kernel has seen (VmHWM of
/proc/PID/status, which only grows).  It writes "started" to OUTFILE at
once and, when STOPFILE appears, one line "NAME PEAK_MB COUNT" per process
name (the largest peak among the processes of that name, and how many there
were).  It ends by itself after one hour.
"""
import os
import sys
import time


def children():
    parent = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                s = f.read()
        except OSError:
            continue
        parent[int(name)] = int(s[s.rfind(")") + 2:].split()[1])
    return parent


def tree(root):
    parent = children()
    members = {root} if root in parent else set()
    grew = True
    while grew:
        grew = False
        for pid, ppid in parent.items():
            if ppid in members and pid not in members:
                members.add(pid)
                grew = True
    return members


def status(pid):
    name, hwm = None, 0
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("Name:"):
                    name = line.split()[1]
                elif line.startswith("VmHWM:"):
                    hwm = int(line.split()[1])
    except OSError:
        pass
    return name, hwm


def main():
    stop, out, root = sys.argv[1], sys.argv[2], int(sys.argv[3])
    start = time.monotonic()
    peak = {}   # pid -> (name, kB)
    with open(out, "w") as f:
        f.write("started\n")
    while time.monotonic() - start < 3600:
        for pid in tree(root):
            name, hwm = status(pid)
            if name and hwm >= peak.get(pid, ("", 0))[1]:
                peak[pid] = (name, hwm)
        if os.path.exists(stop):
            break
        time.sleep(0.05)
    by_name = {}
    for name, kb in peak.values():
        top, count = by_name.get(name, (0, 0))
        by_name[name] = (max(top, kb), count + 1)
    with open(out, "a") as f:
        for name, (kb, count) in sorted(by_name.items()):
            f.write(f"{name} {kb / 1024:.1f} {count}\n")


if __name__ == "__main__":
    main()
