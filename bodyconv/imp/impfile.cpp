// Whole-file reading and writing for the image import libraries.
#include "impfile.h"

#include <cstdio>

// Reads and writes whole files through C stdio; the size is found by seeking to the end and
// checked against the limit before the buffer is allocated, and a short read counts as failure.
bool ImportReadFile(const char* path, std::vector<std::uint8_t>* bytes) {
  if (!path) return false;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(f) : -1;
  ok = size >= 0 && static_cast<std::uint64_t>(size) <= kImportMaxInputBytes && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    bytes->resize(static_cast<std::size_t>(size));
    ok = std::fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
  }
  std::fclose(f);
  return ok;
}

bool ImportWriteFile(const char* path, const std::vector<std::uint8_t>& bytes) {
  if (!path) return false;
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing comes first so that it happens even after a short write; buffered bytes that fail to
  // flush also make the result false.
  ok = std::fclose(f) == 0 && ok;
  return ok;
}
