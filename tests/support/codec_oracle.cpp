// Runs tests/support/codec_oracle.py over a batch of inputs (see codec_oracle.h).
#include "codec_oracle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Takes two digits per byte, so "20ac" gives 0x20, 0xAC; an empty string gives no bytes, and an
// odd last digit is dropped.
Bytes FromHex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

std::string Hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

std::vector<std::optional<Bytes>> RunCodecOracle(const std::vector<std::string>& args,
                                                 const std::vector<Bytes>& inputs) {
  const char* root = std::getenv("MAILRELAY_SOURCE");
  std::string script = std::string(root ? root : ".") + "/tests/support/codec_oracle.py";
  // A writable array, because mkstemp replaces the X's in place with the name it created.
  char inName[] = "/tmp/codec_oracle_in_XXXXXX";
  const int fd = mkstemp(inName);
  EXPECT_GE(fd, 0);
  {
    // The inner scope closes the stream, so all lines are flushed to disk before the child process
    // reads them.
    std::ofstream in(inName);
    for (const Bytes& b : inputs) in << Hex(b) << "\n";
  }
  close(fd);
  std::string command = "/usr/bin/python3 " + script;
  for (const std::string& a : args) command += " " + a;
  command += std::string(" < ") + inName;
  std::vector<std::optional<Bytes>> answers;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe != nullptr) {
    std::string line;
    int c;
    while ((c = std::fgetc(pipe)) != EOF) {
      if (c != '\n') {
        line += static_cast<char>(c);
        continue;
      }
      // "!" is not a hex digit, so a refusal stays distinct from a blank line, which is a
      // successful but empty result.
      if (line == "!") answers.emplace_back(std::nullopt);
      else answers.emplace_back(FromHex(line));
      line.clear();
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
  }
  unlink(inName);
  EXPECT_EQ(answers.size(), inputs.size()) << command;
  // EXPECT_EQ does not stop the function; after a short run this pads with nullopt, so callers can
  // still index answers by input.
  answers.resize(inputs.size());
  return answers;
}

Bytes UnitsToBigEndian(const std::vector<std::uint16_t>& units) {
  Bytes out;
  for (std::uint16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u >> 8));
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
  }
  return out;
}

std::vector<std::uint16_t> BigEndianToUnits(const Bytes& bytes) {
  std::vector<std::uint16_t> units;
  // High byte first: 0x20, 0xAC becomes 0x20AC. An odd last byte is ignored.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<std::uint16_t>(bytes[i] << 8 | bytes[i + 1]));
  return units;
}

Bytes UnitsToHostBytes(const std::vector<std::uint16_t>& units) {
  Bytes out(units.size() * 2);
  // An empty vector's data() may be null, which memcpy must not get even for zero bytes.
  if (!units.empty()) std::memcpy(out.data(), units.data(), out.size());
  return out;
}

// length counts bytes, so 5 gives two units and leaves the last byte unread; memcpy also lets
// bytes be unaligned.
std::vector<std::uint16_t> HostBytesToUnits(const std::uint8_t* bytes, std::size_t length) {
  std::vector<std::uint16_t> units(length / 2);
  if (!units.empty()) std::memcpy(units.data(), bytes, units.size() * 2);
  return units;
}
