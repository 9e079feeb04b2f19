// A growing text buffer on the C heap for the i18n layer: the layer hands
// its results to callers as malloc'ed NUL-terminated blocks, and running
// out of memory is an answer (11), never an exception.
#pragma once

#include <cstdint>

class I18nBuffer {
 public:
  I18nBuffer() = default;
  I18nBuffer(const I18nBuffer&) = delete;
  I18nBuffer& operator=(const I18nBuffer&) = delete;
  ~I18nBuffer();

  // Appends n bytes (kept terminated); false when memory runs out.
  bool Append(const void* bytes, std::uint32_t n);
  bool Append(char c) { return Append(&c, 1); }
  // Appends a NUL-terminated text.
  bool AppendText(const char* text);
  // Cuts the contents to n bytes (n at most the length).
  void Truncate(std::uint32_t n);
  // The contents (null while nothing was appended) and their length.
  const char* data() const { return data_; }
  char* data() { return data_; }
  std::uint32_t length() const { return length_; }
  // Hands the terminated contents to the caller (free), leaving the buffer
  // empty; an empty buffer gives a new empty text; null when memory runs out.
  char* Release();

 private:
  bool Reserve(std::uint32_t n);
  char* data_ = nullptr;
  std::uint32_t length_ = 0;
  std::uint32_t capacity_ = 0;
};
