// A growing text buffer on the C heap (see i18n_buffer.h).
#include "i18n_buffer.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr std::uint32_t kFirstCapacity = 64;
}

I18nBuffer::~I18nBuffer() { std::free(data_); }

bool I18nBuffer::Reserve(std::uint32_t n) {
  // The sum is taken in 64 bits so it cannot wrap; the extra 1 keeps room for the NUL.
  const std::uint64_t need = std::uint64_t{length_} + n + 1;
  if (need <= capacity_) return true;
  // This bound keeps the doubling below from wrapping: capacities run 64, 128 and so on, reaching
  // at most 2^31.
  if (need > UINT32_MAX / 2) return false;
  std::uint32_t want = capacity_ ? capacity_ : kFirstCapacity;
  while (want < need) want *= 2;
  // On failure the old block stays in data_, still owned and intact.
  char* grown = static_cast<char*>(std::realloc(data_, want));
  if (grown == nullptr) return false;
  data_ = grown;
  capacity_ = want;
  return true;
}

bool I18nBuffer::Append(const void* bytes, std::uint32_t n) {
  if (!Reserve(n)) return false;
  // A null text arrives here with n 0, so the copy is skipped.
  if (n) std::memcpy(data_ + length_, bytes, n);
  length_ += n;
  data_[length_] = '\0';
  return true;
}

bool I18nBuffer::AppendText(const char* text) {
  return Append(text, text ? static_cast<std::uint32_t>(std::strlen(text)) : 0);
}

void I18nBuffer::Truncate(std::uint32_t n) {
  if (n >= length_) return;
  length_ = n;
  data_[length_] = '\0';
}

char* I18nBuffer::Release() {
  if (data_ == nullptr && !Reserve(0)) return nullptr;
  // A block fresh from Reserve(0) has no terminator yet.
  if (length_ == 0) data_[0] = '\0';
  char* out = data_;
  data_ = nullptr;
  length_ = capacity_ = 0;
  return out;
}
