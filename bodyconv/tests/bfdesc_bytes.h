// Test helper: the bytes an internal buffer-file descriptor describes (its
// memory block, or the file its path names).
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "cmem.h"
#include "cvsdesc.h"

inline std::vector<std::uint8_t> BFDescBytes(const cvsBFDesc& d) {
  std::vector<std::uint8_t> bytes;
  if (!d.data) return bytes;
  std::uint32_t h = d.data;
  void* p = nullptr;
  cnMemHandleLock(&h, &p);
  if (d.kind == kBFDescMemory) {
    bytes.assign(static_cast<std::uint8_t*>(p), static_cast<std::uint8_t*>(p) + d.size);
  } else {
    std::ifstream f(static_cast<const char*>(p), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(f), {});
  }
  cnMemHandleUnlock(&h);
  return bytes;
}
