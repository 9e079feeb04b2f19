"""Checks date and CRC results of the i18n library against Python.

Reads the cases file named on the command line, one case per line:
  time Y M D h m s zone seconds     utc2time_t of the record
  rfc  Y M D h m s zone flags text  UTC2rfc text of the record
  wday Y M D weekday                utcweekday (Sunday 0)
  tdate zone seconds text           TIMEDATE2rfc text of an instant in a zone
  crc  hexbytes start result        mbcrc, start and result as stored
Prints one line per mismatch and "checked N"; exits 1 on any mismatch.
"""
import binascii
import calendar
import datetime
import email.utils
import sys
import zoneinfo


def full_year(y):
    return y + 1900 if y < 100 else y


def check(kind, f, rest):
    if kind == "time":
        y, mo, d, h, mi, s, zone, got = map(int, f)
        want = calendar.timegm((full_year(y), mo, d, h, mi, s)) - zone * 60
        return got == want, want
    if kind == "rfc":
        y, mo, d, h, mi, s, zone, flags = map(int, f)
        parsed = email.utils.parsedate_tz(rest)
        if parsed is None:
            return False, "unparsable"
        secs = s if flags & 2 else 0
        offset = zone * 60 if flags & 1 else 0
        want = calendar.timegm((full_year(y), mo, d, h, mi, secs)) - offset
        got = email.utils.mktime_tz(parsed)
        return got == want and parsed[9] == offset, want
    if kind == "wday":
        y, mo, d, got = map(int, f)
        want = (calendar.weekday(y, mo, d) + 1) % 7
        return got == want, want
    if kind == "tdate":
        secs = int(f[1])
        when = datetime.datetime.fromtimestamp(secs, zoneinfo.ZoneInfo(f[0]))
        want = email.utils.format_datetime(when)
        got = email.utils.parsedate_to_datetime(rest)
        # The day of the month without its leading zero, as RFC 5322 allows.
        same = rest == want.replace(", 0", ", ", 1)
        # The instant by its seconds: a time in the hour a change repeats
        # compares unequal to every time of another zone.
        return same and got.timestamp() == secs and got.utcoffset() == when.utcoffset(), want
    if kind == "crc":
        data = binascii.unhexlify(f[0]) if f[0] != "-" else b""
        start, got = int(f[1], 16), int(f[2], 16)
        want = binascii.crc_hqx(data, start)
        return got == want, "%04x" % want
    return False, "unknown case"


def main():
    fields = {"time": 8, "rfc": 8, "wday": 4, "tdate": 2, "crc": 3}
    bad = checked = 0
    with open(sys.argv[1]) as cases:
        for line in cases:
            parts = line.rstrip("\n").split(" ")
            kind, n = parts[0], fields.get(parts[0], 0)
            ok, want = check(kind, parts[1:n + 1], " ".join(parts[n + 1:]))
            checked += 1
            if not ok:
                bad += 1
                if bad <= 20:
                    print("mismatch: %s (want %s)" % (line.rstrip("\n"), want))
    print("checked %d" % checked)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
