// Parsing of the checked-in source data (see data.h).
#include "data.h"

#include <fstream>
#include <sstream>

namespace tlbgen {

namespace {

// Lines of a data file without comments and blank lines, with line numbers.
struct Lines {
  // Kept only so that bad() can put the file name in its messages.
  std::string path;
  // Each int is the 1-based line in the file. It has to be stored because skipped lines would
  // otherwise shift the positions in error messages.
  std::vector<std::pair<int, std::string>> lines;
};

// The counter advances for skipped lines too, since the increment runs even after the continue. A
// # starts a comment only in the first column; later in a line it is ordinary data.
Lines read_lines(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw DataError(path + ": cannot be read");
  Lines out{path, {}};
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.empty() || line[0] == '#') continue;
    out.lines.emplace_back(n, line);
  }
  return out;
}

// Marked noreturn so that callers can go on after a failed check as if it had passed, with no
// return value of their own.
[[noreturn]] void bad(const Lines& f, int n, const std::string& why) {
  throw DataError(f.path + ":" + std::to_string(n) + ": " + why);
}

// Eight digits at most keep the value within 32 bits, and max narrows it to the field, so callers
// can cast to 8 or 16 bits without losing anything.
std::uint32_t hex(const Lines& f, int n, const std::string& s, std::uint32_t max) {
  if (s.empty() || s.size() > 8) bad(f, n, "bad number '" + s + "'");
  std::size_t used = 0;
  unsigned long v = 0;
  try {
    v = std::stoul(s, &used, 16);
  } catch (...) {
    bad(f, n, "bad number '" + s + "'");
  }
  // stoul stops quietly at the first character it can't use, so 12G would read as 12; comparing
  // used with the length rejects it.
  if (used != s.size() || v > max) bad(f, n, "bad number '" + s + "'");
  return static_cast<std::uint32_t>(v);
}

// Zero is refused along with trailing characters and values over max. Callers rely on this: every
// run has at least one element, and count - 1 in read_layout can't wrap around.
std::uint32_t dec(const Lines& f, int n, const std::string& s, std::uint32_t max) {
  std::size_t used = 0;
  unsigned long v = 0;
  try {
    v = std::stoul(s, &used, 10);
  } catch (...) {
    bad(f, n, "bad count '" + s + "'");
  }
  if (used != s.size() || v == 0 || v > max) bad(f, n, "bad count '" + s + "'");
  return static_cast<std::uint32_t>(v);
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// The number of digits sets the length of the code, so leading zeros matter: A1 is a one-byte
// code, 00A1 a two-byte code with the same value, and the two are different keys in the decode
// map.
Code code_of(const Lines& f, int n, const std::string& s) {
  if (s.size() % 2 != 0 || s.size() < 2 || s.size() > 8) bad(f, n, "bad code '" + s + "'");
  return Code{hex(f, n, s, 0xFFFFFFFF), static_cast<std::uint8_t>(s.size() / 2)};
}

// "u|l|w|n UNIT TARGET [N [STEP]]" lines into a map.
void add_runs(const Lines& f, int n, const std::vector<std::string>& w, std::map<std::uint16_t, std::uint16_t>& m) {
  if (w.size() < 3 || w.size() > 5) bad(f, n, "expected UNIT TARGET [N [STEP]]");
  std::uint32_t unit = hex(f, n, w[1], 0xFFFF), target = hex(f, n, w[2], 0xFFFF);
  std::uint32_t count = w.size() > 3 ? dec(f, n, w[3], 0x10000) : 1;
  // The step moves unit and target together. Step 2 suits alternating pairs: 0101 0100 3 2 maps
  // 0101 to 0100, 0103 to 0102 and 0105 to 0104.
  std::uint32_t step = w.size() > 4 ? dec(f, n, w[4], 2) : 1;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t u = unit + i * step, t = target + i * step;
    if (u > 0xFFFF || t > 0xFFFF) bad(f, n, "run leaves the BMP");
    // A later line for the same unit replaces the earlier mapping without an error.
    m[static_cast<std::uint16_t>(u)] = static_cast<std::uint16_t>(t);
  }
}

}  // namespace

// Most significant byte first: value 0x8140 with length 2 gives 81 40. The index must be signed,
// as the loop ends when it falls below zero.
std::vector<std::uint8_t> Code::bytes() const {
  std::vector<std::uint8_t> b;
  for (int i = length - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return b;
}

// Works in two passes. The lines first fill decode, the reverse lists and the explicit choices;
// encode is derived only afterwards, because whether a code is the only one for a unit, or a
// choice round-trips, is known once all d lines are in.
Charset read_charset(const std::string& dir, const std::string& name, bool accent_pairs) {
  Lines f = read_lines(dir + "/charsets/" + name + ".txt");
  Charset cs;
  std::map<std::uint16_t, std::vector<Code>> preimages;
  std::map<std::uint16_t, std::string> chosen;  // e lines: unit -> code text or "-"
  // The choices are parsed after the reading loop, so their line numbers are kept for error
  // messages.
  std::map<std::uint16_t, int> chosen_line;
  for (auto& [n, line] : f.lines) {
    auto w = words(line);
    if (w[0] == "d") {
      if (w.size() < 3 || w.size() > 4) bad(f, n, "expected d CODE UNIT [N]");
      Code c = code_of(f, n, w[1]);
      std::uint32_t u = hex(f, n, w[2], 0xFFFF);
      std::uint32_t count = w.size() > 3 ? dec(f, n, w[3], 0x10000) : 1;
      for (std::uint32_t i = 0; i < count; ++i) {
        Code ci{c.value + i, c.length};
        if (u + i > 0xFFFF) bad(f, n, "run leaves the BMP");
        // One code can have only one unit. The reverse is allowed: several codes may decode to one
        // unit, and they pile up in preimages.
        if (cs.decode.count(ci)) bad(f, n, "code given twice");
        cs.decode[ci] = static_cast<std::uint16_t>(u + i);
        preimages[static_cast<std::uint16_t>(u + i)].push_back(ci);
      }
    } else if (w[0] == "e") {
      if (w.size() != 3) bad(f, n, "expected e UNIT CODE|-");
      auto u = static_cast<std::uint16_t>(hex(f, n, w[1], 0xFFFF));
      chosen[u] = w[2];
      chosen_line[u] = n;
    } else {
      bad(f, n, "unknown line");
    }
  }
  // A unit with two or more codes gets no encoding here; it needs an e line to settle which one is
  // written. Any e line, even one with -, turns this default off.
  for (auto& [u, codes] : preimages)
    if (codes.size() == 1 && !chosen.count(u)) cs.encode[u] = codes[0];
  for (auto& [u, text] : chosen) {
    if (text == "-") continue;
    Code c = code_of(f, chosen_line[u], text);
    auto d = cs.decode.find(c);
    // A choice that decodes to another unit, or to nothing, is dropped without an error, and the
    // unit then has no encoding even if a single code decodes to it.
    bool round_trip = d != cs.decode.end() && d->second == u;
    // Accent pairs are accepted without a decode entry. The shift isolates the lead byte: C241
    // gives C2, which lies in C1..CF.
    bool accent_pair = accent_pairs && c.length == 2 && (c.value >> 8) >= 0xC1 && (c.value >> 8) <= 0xCF;
    if (round_trip || accent_pair) cs.encode[u] = c;
  }
  return cs;
}

// Units outside every range keep the defaults, category Cn and no flags. Where ranges overlap, the
// later line replaces the whole record, flags included.
std::vector<UnitProps> read_properties(const std::string& dir) {
  Lines f = read_lines(dir + "/uprops.txt");
  std::vector<UnitProps> props(0x10000);
  for (auto& [n, line] : f.lines) {
    auto w = words(line);
    if (w.size() < 3 || w.size() > 4 || w[2].size() != 2) bad(f, n, "expected FIRST LAST CATEGORY [FLAGS]");
    std::uint32_t first = hex(f, n, w[0], 0xFFFF), last = hex(f, n, w[1], 0xFFFF);
    if (last < first) bad(f, n, "range backwards");
    UnitProps p;
    // Only two characters are set; the third keeps the terminating zero from the default Cn, so
    // category stays a C string.
    p.category[0] = w[2][0];
    p.category[1] = w[2][1];
    if (w.size() == 4) {
      for (char c : w[3]) {
        if (c == 'U') p.upper = true;
        else if (c == 'L') p.lower = true;
        else if (c == 'W') p.space = true;
        else bad(f, n, "unknown flag");
      }
    }
    // The counter is wider than a unit so that a range ending at FFFF can finish; a 16-bit one
    // would wrap to 0 and never pass last.
    for (std::uint32_t u = first; u <= last; ++u) props[u] = p;
  }
  return props;
}

// The first letter of a line picks the map, and each file accepts only its own two letters.
UnitMaps read_unit_maps(const std::string& dir) {
  UnitMaps m;
  Lines c = read_lines(dir + "/case.txt");
  for (auto& [n, line] : c.lines) {
    auto w = words(line);
    if (w[0] == "u") add_runs(c, n, w, m.to_upper);
    else if (w[0] == "l") add_runs(c, n, w, m.to_lower);
    else bad(c, n, "unknown line");
  }
  Lines wd = read_lines(dir + "/width.txt");
  for (auto& [n, line] : wd.lines) {
    auto w = words(line);
    if (w[0] == "w") add_runs(wd, n, w, m.wide_to_normal);
    else if (w[0] == "n") add_runs(wd, n, w, m.narrow_to_normal);
    else bad(wd, n, "unknown line");
  }
  return m;
}

// The position of a unit in the units vector is its rank, so the order of the file's lines is
// itself data. units and levels grow together and share an index.
CollationOrder read_collation(const std::string& dir) {
  Lines f = read_lines(dir + "/collation.txt");
  CollationOrder o;
  std::vector<bool> seen(0x10000);
  for (auto& [n, line] : f.lines) {
    auto w = words(line);
    if (w[0] == "ignorable") {
      if (w.size() != 2) bad(f, n, "expected ignorable N");
      o.ignorable = dec(f, n, w[1], 0x10000);
      continue;
    }
    if (w.size() < 2 || w.size() > 3 || w[1].size() != 1 || w[1][0] < '1' || w[1][0] > '4')
      bad(f, n, "expected UNIT LEVEL [N]");
    std::uint32_t unit = hex(f, n, w[0], 0xFFFF);
    std::uint32_t count = w.size() > 2 ? dec(f, n, w[2], 0x10000) : 1;
    for (std::uint32_t i = 0; i < count; ++i) {
      // The range test must come first, as it guards the index into seen.
      if (unit + i > 0xFFFF || seen[unit + i]) bad(f, n, "unit outside the BMP or given twice");
      seen[unit + i] = true;
      o.units.push_back(static_cast<std::uint16_t>(unit + i));
      // Every unit of a run gets the same level, the digit turned into 1..4.
      o.levels.push_back(static_cast<std::uint8_t>(w[1][0] - '0'));
    }
  }
  // Duplicates have already been refused, so 0x10000 entries mean that each unit occurs exactly
  // once.
  if (o.units.size() != 0x10000) throw DataError(f.path + ": does not order every unit");
  if (o.ignorable > o.units.size()) throw DataError(f.path + ": ignorable count too large");
  return o;
}

Layout read_layout(const std::string& path) {
  Lines f = read_lines(path);
  Layout l;
  // Accepts 01..14 hex except 09, 0A and 0D, which are characters of their own in KMBCS and so
  // can't introduce a group.
  auto group = [&](int n, const std::string& s) {
    std::uint32_t g = hex(f, n, s, 0x1F);
    if (g == 0 || g == 0x09 || g == 0x0A || g == 0x0D || g > 0x14) bad(f, n, "not a group byte");
    return static_cast<std::uint8_t>(g);
  };
  for (auto& [n, line] : f.lines) {
    auto w = words(line);
    // The word count is part of each test, so a known keyword with the wrong number of fields ends
    // in the unknown line error.
    if (w[0] == "controls" && w.size() == 2) {
      l.control_group = group(n, w[1]);
    } else if (w[0] == "group" && w.size() == 5) {
      l.groups.push_back({group(n, w[1]), w[2], static_cast<std::uint8_t>(hex(f, n, w[3], 0xFF)),
                          static_cast<std::uint8_t>(hex(f, n, w[4], 0xFF))});
    } else if (w[0] == "national" && w.size() == 3) {
      l.nationals.push_back({group(n, w[1]), w[2]});
    } else if (w[0] == "char" && w.size() == 4) {
      l.placed.push_back({group(n, w[1]), static_cast<std::uint8_t>(hex(f, n, w[2], 0xFF)),
                          static_cast<std::uint16_t>(hex(f, n, w[3], 0xFFFF))});
    } else if (w[0] == "range" && w.size() == 5) {
      std::uint8_t g = group(n, w[1]);
      std::uint32_t b = hex(f, n, w[2], 0xFF), u = hex(f, n, w[3], 0xFFFF), count = dec(f, n, w[4], 0xFF);
      // The last element is what must fit: start F0 with count 16 ends at FF and passes, count 17
      // is refused.
      if (b + count - 1 > 0xFF || u + count - 1 > 0xFFFF) bad(f, n, "range too long");
      for (std::uint32_t i = 0; i < count; ++i)
        l.placed.push_back({g, static_cast<std::uint8_t>(b + i), static_cast<std::uint16_t>(u + i)});
    } else if (w[0] == "prefer" && w.size() > 1) {
      for (std::size_t i = 1; i < w.size(); ++i) l.prefer.push_back(group(n, w[i]));
    } else if (w[0] == "write" && w.size() == 4) {
      // Only two-byte forms, group and byte, can be written here. Whether the form really stands
      // for the unit is checked in build_kmbcs.
      l.write[static_cast<std::uint16_t>(hex(f, n, w[1], 0xFFFF))] = {group(n, w[2]),
                                                                       static_cast<std::uint8_t>(hex(f, n, w[3], 0xFF))};
    } else {
      bad(f, n, "unknown line");
    }
  }
  // Zero can stand for a missing line because group() never returns it.
  if (!l.control_group) throw DataError(path + ": no controls line");
  return l;
}

}  // namespace tlbgen
