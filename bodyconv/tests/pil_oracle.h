// Test helper: Python's PIL (Debian's python3-pil) as an independent
// reader and writer of PCX files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pil {

inline bool Have() { return std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0; }

// The output of a Python script run with `args`.
inline std::string RunPython(const std::string& script, const std::string& args) {
  const std::string cmd = "/usr/bin/python3 -c \"" + script + "\" " + args + " 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

// What PIL reads from a PCX file: format, mode, size, the pixel bytes in
// hex and, for a palette image, its first two palette entries.
inline std::string Read(const std::string& dir, const std::vector<std::uint8_t>& pcx) {
  const std::string path = dir + "/oracle.pcx";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(pcx.data()), pcx.size());
  std::string out = RunPython(
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
      "print(im.format, im.mode, im.size[0], im.size[1], im.tobytes().hex(),"
      " bytes(im.getpalette()[:6]).hex() if im.mode == 'P' else '-')",
      path);
  std::filesystem::remove(path);
  return out;
}

// A PCX file written by PIL from an image of `mode` ("1" or "P"), its
// pixel bytes given in hex as PIL packs them, and for "P" a palette in hex.
inline std::vector<std::uint8_t> Write(const std::string& dir, const std::string& mode, int width, int height,
                                       const std::string& pixelsHex, const std::string& paletteHex = "") {
  const std::string path = dir + "/written.pcx";
  RunPython(
      "import sys\nfrom PIL import Image\n"
      "im = Image.frombytes(sys.argv[1], (int(sys.argv[2]), int(sys.argv[3])), bytes.fromhex(sys.argv[4]))\n"
      "if sys.argv[1] == 'P': im.putpalette(bytes.fromhex(sys.argv[5]))\n"
      "im.save(sys.argv[6], 'PCX')",
      mode + " " + std::to_string(width) + " " + std::to_string(height) + " " + pixelsHex + " '" + paletteHex +
          "' " + path);
  std::ifstream f(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
  std::filesystem::remove(path);
  return bytes;
}

}  // namespace pil
