"""Samples one process tree until told to stop.

usage: measure.py STOPFILE OUTFILE ROOTPID

Every 0.2 s it walks /proc for ROOTPID and its descendants and keeps:
- CPU seconds: user + system time of every live process of the tree plus
  that of the children it has reaped (cutime, cstime); the figure reported
  is the growth between the first sample and the last, so work done before
  the start (program start-up) is not counted.
- Peak memory: the highest sum over the tree of each process's proportional
  set size (Pss, so shared libraries and shared memory count once), in MB.
It writes "started" to OUTFILE at once and, when STOPFILE appears, a last
line "ELAPSED CPU PEAK_MB".  It ends by itself after one hour.
"""
import os
import sys
import time

TICK = os.sysconf("SC_CLK_TCK")


def processes():
    parent = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                s = f.read()
        except OSError:
            continue
        rest = s[s.rfind(")") + 2:].split()
        parent[int(name)] = (int(rest[1]), rest)
    return parent


def tree(root):
    procs = processes()
    members = {root} if root in procs else set()
    grew = True
    while grew:
        grew = False
        for pid, (ppid, _) in procs.items():
            if ppid in members and pid not in members:
                members.add(pid)
                grew = True
    return {pid: procs[pid][1] for pid in members}


def pss_kb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def sample(root):
    cpu = 0
    mem = 0
    for pid, rest in tree(root).items():
        # Fields after the command: state is rest[0]; utime, stime, cutime,
        # cstime are fields 14-17 of stat, rest[11:15].
        cpu += sum(int(x) for x in rest[11:15])
        mem += pss_kb(pid)
    return cpu / TICK, mem


def main():
    stop, out, root = sys.argv[1], sys.argv[2], int(sys.argv[3])
    start = time.monotonic()
    cpu0, peak = sample(root)
    with open(out, "w") as f:
        f.write("started\n")
    cpu = cpu0
    while not os.path.exists(stop) and time.monotonic() - start < 3600:
        time.sleep(0.2)
        cpu, mem = sample(root)
        peak = max(peak, mem)
    elapsed = time.monotonic() - start
    with open(out, "a") as f:
        f.write(f"{elapsed:.2f} {cpu - cpu0:.2f} {peak / 1024:.1f}\n")


if __name__ == "__main__":
    main()
