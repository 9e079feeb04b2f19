// The transfer encoders against Python's base64, quopri and binascii, the
// cases the streaming rules settle, and the MacBinary CRC against
// binascii.crc_hqx.
#include <gtest/gtest.h>
#include <stdio.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "mbcrc.h"
#include "oc.h"

namespace {

// Runs python code on the file's bytes (sys.argv[1]); its standard output.
std::string Python(const std::string& code, const std::string& data) {
  char path[] = "/tmp/xoencXXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  ::write(fd, data.data(), data.size());
  ::close(fd);
  const std::string script = std::string(path) + ".py";
  std::ofstream(script) << "import sys, base64, quopri, binascii\nd = open(sys.argv[1], 'rb').read()\n" << code;
  FILE* p = popen(("/usr/bin/python3 " + script + " " + path).c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  std::remove(path);
  std::remove(script.c_str());
  return out;
}

std::string Hex(const std::string& s) {
  static const char* h = "0123456789abcdef";
  std::string o;
  for (unsigned char c : s) o += {h[c >> 4], h[c & 15]};
  return o;
}

using Encoder = STATUS (*)(const void*, DWORD, void*, DWORD*, int);

// Encodes data fed in chunks of `chunk` bytes, as the body writers do;
// `also` joins every call's kind (OC_ENC_BINARY for a file).
std::string Encode(Encoder enc, const std::string& data, size_t chunk, int also = 0) {
  std::string out;
  std::vector<BYTE> buf(OC_CONV_BUFF_SIZE);
  size_t pos = 0;
  bool first = true;
  do {
    const size_t n = std::min(chunk, data.size() - pos);
    DWORD room = OC_ENC_ROOM_FILE;
    EXPECT_EQ(enc(data.data() + pos, static_cast<DWORD>(n), buf.data(), &room,
                  (first ? OC_ENC_FIRST : OC_ENC_CONTINUE) | also),
              NOERROR);
    out.append(reinterpret_cast<char*>(buf.data()), room);
    pos += n;
    first = false;
  } while (pos < data.size());
  DWORD room = OC_CONV_BUFF_SIZE;
  EXPECT_EQ(enc(nullptr, 0, buf.data(), &room, OC_ENC_FINAL | also), NOERROR);
  out.append(reinterpret_cast<char*>(buf.data()), room);
  return out;
}

std::string Random(size_t n, unsigned seed, bool text) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  const char* alphabet = "abc def=\t\r\n\xe9.-";
  for (char& c : s) c = text ? alphabet[rng() % 15] : static_cast<char>(rng());
  return s;
}

TEST(Encoders, Base64MatchesPythonInAnyChunking) {
  for (size_t n : {0u, 1u, 2u, 3u, 57u, 58u, 100000u}) {
    const std::string data = Random(n, static_cast<unsigned>(n), false);
    // The chunk size of base64 parts, and odd small chunks: the same text.
    const std::string whole = Encode(OCEncBase64, data, 32768);
    EXPECT_TRUE(Encode(OCEncBase64, data, 7) == whole) << n;
    EXPECT_TRUE(Python("sys.stdout.write(base64.b64decode(d).hex())", whole) == Hex(data)) << n;
    // Lines of at most 76 characters, each ending in CR LF.
    size_t start = 0;
    for (size_t e; (e = whole.find("\r\n", start)) != std::string::npos; start = e + 2) EXPECT_LE(e - start, 76u);
    EXPECT_EQ(start, whole.size()) << n;
  }
}

TEST(Encoders, Base64Cases) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"abc", "YWJj\r\n"},
      {"a", "YQ==\r\n"},
      {"ab", "YWI=\r\n"},
      // A full line of 57 bytes and the final call's line break after it.
      {std::string(57, '\0'), std::string(76, 'A') + "\r\n\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(OCEncBase64, c.in, 1000), c.out) << c.in.size();
}

TEST(Encoders, Base64RefusesWhatDoesNotFit) {
  std::vector<BYTE> out(16);
  DWORD room = 8;
  EXPECT_EQ(OCEncBase64("abcdefghi", 9, out.data(), &room, OC_ENC_FIRST), OC_STS_BASE64);
}

TEST(Encoders, QuotedPrintableMatchesPython) {
  for (size_t n : {0u, 1u, 71u, 500u, 50000u}) {
    for (bool text : {true, false}) {
      const std::string data = Random(n, static_cast<unsigned>(n + text), text);
      const std::string enc = Encode(OCEncQP, data, 14336);
      EXPECT_TRUE(Encode(OCEncQP, data, 5) == enc) << n;
      EXPECT_TRUE(Python("sys.stdout.write(quopri.decodestring(d).hex())", enc) == Hex(data)) << n;
      size_t start = 0;
      for (size_t e; (e = enc.find("\r\n", start)) != std::string::npos; start = e + 2) {
        EXPECT_LE(e - start, 76u) << n;
        EXPECT_FALSE(e > start && (enc[e - 1] == ' ' || enc[e - 1] == '\t')) << "white space ends a line";
      }
    }
  }
}

TEST(Encoders, QuotedPrintableCases) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"a=b", "a=3Db=\r\n"},
      {"a \r\nb", "a=20\r\nb=\r\n"},
      {"\rA", "=0D=41=\r\n"},
      {"x\r", "x=0D=\r\n"},
      {"", "=\r\n"},
      {std::string(100, 'a'), std::string(71, 'a') + "=\r\n" + std::string(29, 'a') + "=\r\n"},
      {"\xe9\n", "=E9=0A=\r\n"},
      // A coded pair that would pass 76 characters with its "=" starts a line.
      {std::string(70, 'a') + "\rA", std::string(70, 'a') + "=\r\n=0D=41=\r\n"},
      // A blank held across the end of a chunk still becomes =20 before CR LF.
      {"a \r\n", "a=20\r\n=\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(OCEncQP, c.in, 1000), c.out) << c.in;
}

TEST(Encoders, QuotedPrintableFilesComeBackByteForByte) {
  // A file's CR and LF are coded, never line breaks: Python's email
  // package gives back every byte of the part, whatever the chunks.
  const std::string crlfText = [] {
    std::string t;
    for (int i = 0; i < 100; ++i) t += "line " + std::to_string(i) + " \t\r\n";
    return t;
  }();
  const std::string files[] = {crlfText, Random(32768, 7, false), Random(5000, 8, true), "\r\n", "a \r", "\n\n\r\r",
                               ""};
  for (const std::string& data : files) {
    const std::string enc = Encode(OCEncQP, data, 14336, OC_ENC_BINARY);
    EXPECT_TRUE(Encode(OCEncQP, data, 3, OC_ENC_BINARY) == enc) << data.size();
    const std::string mail = "MIME-Version: 1.0\r\nContent-Type: application/octet-stream\r\n"
                             "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + enc;
    EXPECT_EQ(Python("import email, email.policy, hashlib\n"
                     "m = email.message_from_bytes(d, policy=email.policy.default)\n"
                     "sys.stdout.write(m.get_payload(decode=True).hex())",
                     mail),
              Hex(data))
        << data.size();
    size_t start = 0;
    for (size_t e; (e = enc.find("\r\n", start)) != std::string::npos; start = e + 2) {
      EXPECT_LE(e - start, 76u);
      EXPECT_EQ(enc[e - 1], '=') << "every line break is a soft one";
    }
  }
  EXPECT_EQ(Encode(OCEncQP, "a \r\nb", 1000, OC_ENC_BINARY), "a =0D=0Ab=\r\n");
}

TEST(Encoders, UuencodeMatchesBinascii) {
  OCUUState st{};
  st.name = "file.bin";
  st.nameLen = 8;
  std::vector<BYTE> buf(OC_CONV_BUFF_SIZE);
  for (size_t n : {1u, 44u, 45u, 46u, 1000u}) {
    const std::string data = Random(n, static_cast<unsigned>(n), false);
    std::string out;
    DWORD w = 0;
    // Fed in two pieces so that a pending line is topped up.
    const size_t half = n / 3;
    OCEncUU(&st, data.data(), static_cast<DWORD>(half), buf.data(), &w, OC_ENC_FIRST);
    out.append(reinterpret_cast<char*>(buf.data()), w);
    OCEncUU(&st, data.data() + half, static_cast<DWORD>(n - half), buf.data(), &w, OC_ENC_CONTINUE);
    out.append(reinterpret_cast<char*>(buf.data()), w);
    OCEncUU(&st, nullptr, 0, buf.data(), &w, OC_ENC_FINAL);
    out.append(reinterpret_cast<char*>(buf.data()), w);
    ASSERT_EQ(out.rfind("begin 644 file.bin\r\n", 0), 0u);
    EXPECT_EQ(out.substr(out.size() - 8), "`\r\nend\r\n");
    const std::string decoded = Python(
        "lines = d.split(b'\\r\\n')[1:]\n"
        "out = b''\n"
        "for l in lines:\n"
        "    if l in (b'end', b'`', b''): continue\n"
        "    out += binascii.a2b_uu(l)\n"
        "sys.stdout.write(out.hex())",
        out);
    EXPECT_TRUE(decoded == Hex(data)) << n;
  }
}

TEST(Encoders, UuencodeCases) {
  OCUUState st{};
  st.name = "a";
  st.nameLen = 1;
  std::vector<BYTE> buf(1024);
  DWORD w = 0;
  // One byte: the begin line only, then the final call writes its line.
  OCEncUU(&st, "x", 1, buf.data(), &w, OC_ENC_FIRST);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), w), "begin 644 a\r\n");
  OCEncUU(&st, nullptr, 0, buf.data(), &w, OC_ENC_FINAL);
  const std::string tail(reinterpret_cast<char*>(buf.data()), w);
  EXPECT_EQ(tail[0], '!');
  EXPECT_EQ(tail.size(), 1u + 4 + 2 + 3 + 5);
  // 45 bytes: one line counted "M", no further data line.
  OCEncUU(&st, std::string(45, 'z').data(), 45, buf.data(), &w, OC_ENC_FIRST);
  const std::string first(reinterpret_cast<char*>(buf.data()), w);
  EXPECT_EQ(first.substr(first.find("\r\n") + 2, 1), "M");
  EXPECT_EQ(first.size(), std::string("begin 644 a\r\n").size() + 61 + 2);
  OCEncUU(&st, nullptr, 0, buf.data(), &w, OC_ENC_FINAL);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), w), "`\r\nend\r\n");
}

TEST(Encoders, MacBinaryCRCMatchesCrcHqx) {
  for (unsigned seed : {1u, 2u, 3u}) {
    const std::string header = Random(124, seed, false);
    const WORD crc = mbcrc(reinterpret_cast<const BYTE*>(header.data()), 124, 0);
    // Stored as it is, the word writes the CRC high byte first.
    const auto* b = reinterpret_cast<const BYTE*>(&crc);
    char stored[5];
    std::snprintf(stored, sizeof stored, "%02x%02x", b[0], b[1]);
    EXPECT_EQ(Python("sys.stdout.write('%04x' % binascii.crc_hqx(d, 0))", header), stored);
  }
}

}  // namespace
