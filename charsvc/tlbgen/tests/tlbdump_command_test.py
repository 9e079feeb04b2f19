#!/usr/bin/python3
"""tlbdump's command line as a new user meets it: every mistake is a
message on stderr and a non-zero exit, never a crash or a guess; a
missing operand prints the usage.

    tlbdump_command_test.py TLBDUMP TLB_FILE
"""
import subprocess
import sys
import tempfile

USAGE = "usage: tlbdump"


def main():
    tlbdump, tlb = sys.argv[1], sys.argv[2]
    failed = []
    with tempfile.TemporaryDirectory() as directory:
        # (words, exit value, text stderr holds)
        cases = [
            ([], 2, USAGE),
            (["--check"], 2, USAGE),
            (["--map"], 2, USAGE),
            (["--map", "1"], 2, USAGE),
            (["--check", tlb, tlb], 2, USAGE),
            (["--frob", tlb], 2, USAGE),
            (["--check", directory], 1, "Is a directory"),
            ([directory], 1, "Is a directory"),
            (["--map", "1", directory], 1, "Is a directory"),
            (["--check", directory + "/none"], 1, "No such file or directory"),
            (["--map", "abc", tlb], 2, 'not "abc"'),
            (["--map", "1x", tlb], 2, 'not "1x"'),
            (["--map", "-1", tlb], 2, 'not "-1"'),
            (["--map", "", tlb], 2, 'not ""'),
            (["--map", "99999999999", tlb], 2, 'not "99999999999"'),
            (["--map", "0", tlb], 2, "no table 0"),
            (["--map", "100000", tlb], 2, "no table 100000"),
        ]
        for words, rc, text in cases:
            r = subprocess.run([tlbdump] + words, capture_output=True, text=True)
            if r.returncode != rc or text not in r.stderr or r.stdout:
                failed.append(f"tlbdump {words}: exit {r.returncode}, stdout {r.stdout[:80]!r}, "
                              f"stderr {r.stderr!r}; expected exit {rc} and {text!r}")
    # The good commands still work.
    for words in (["--check", tlb], ["--map", "1", tlb], [tlb]):
        r = subprocess.run([tlbdump] + words, capture_output=True, text=True)
        if r.returncode != 0 or not r.stdout or r.stderr:
            failed.append(f"tlbdump {words}: exit {r.returncode}, stderr {r.stderr!r}")
    for f in failed:
        print(f)
    print(f"{len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
