"""Prints the benchmark results side by side.

usage: table.py RESULTS
RESULTS holds lines "road|side|setting|n|seconds|cpu|peak_mb|verified";
side is "relay" or "postfix".  For every road and setting run by both,
the last column gives relay msgs/s divided by Postfix msgs/s.
"""
import sys


def rate(n, secs):
    try:
        return float(n) / float(secs) if float(secs) > 0 else 0.0
    except ValueError:
        return 0.0


def main():
    rows = [l.rstrip("\n").split("|") for l in open(sys.argv[1]) if l.count("|") == 7]
    runs = {}
    order = []
    for road, side, setting, n, secs, cpu, peak, verified in rows:
        key = (road, setting)
        if key not in runs:
            runs[key] = {}
            order.append(key)
        runs[key][side] = (n, secs, cpu, peak, verified)
    head = f"{'road':<10} {'setting':<22} {'side':<8} {'msgs':>6} {'secs':>8} {'msgs/s':>9} {'cpu s':>8} {'peak MB':>8}  {'check':<14} {'relay/postfix':>13}"
    print(head)
    print("-" * len(head))
    for key in order:
        sides = runs[key]
        ratio = ""
        if "relay" in sides and "postfix" in sides:
            r, p = rate(*sides["relay"][:2]), rate(*sides["postfix"][:2])
            ok = sides["relay"][4] == "ok" and sides["postfix"][4] == "ok"
            ratio = f"{r / p:.2f}" if p > 0 and ok else "n/a"
        for side in ("relay", "postfix"):
            if side not in sides:
                continue
            n, secs, cpu, peak, verified = sides[side]
            shown = f"{rate(n, secs):9.1f}" if verified == "ok" else f"{'-':>9}"
            print(f"{key[0]:<10} {key[1]:<22} {side:<8} {n:>6} {secs:>8} {shown} {cpu:>8} {peak:>8}  {verified:<14} {ratio if side == 'postfix' else '':>13}")


if __name__ == "__main__":
    main()
