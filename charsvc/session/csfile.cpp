// File wrappers of the library (see csfile.h).
#include "csfile.h"

#include <sys/stat.h>

// Passes each call to a C library stream and folds the outcome into kFILEOk or kFILEFailed, so a
// null argument, a short transfer and an I/O error look alike to the caller.
std::uint32_t wpFILEOpen(const char* name, const char* mode, std::FILE** file) {
  if (!name || !mode || !file) return kFILEFailed;
  *file = std::fopen(name, mode);
  return *file ? kFILEOk : kFILEFailed;
}

// fclose flushes buffered output, so a failure here can mean that data already accepted by
// wpFILEWrite was lost.
std::uint32_t wpFILEClose(std::FILE* file) { return file && std::fclose(file) == 0 ? kFILEOk : kFILEFailed; }

std::uint32_t wpFILERead(std::FILE* file, void* buffer, std::uint32_t size) {
  if (!file || (!buffer && size)) return kFILEFailed;
  return std::fread(buffer, 1, size, file) == size ? kFILEOk : kFILEFailed;
}

std::uint32_t wpFILEWrite(std::FILE* file, const void* buffer, std::uint32_t size) {
  if (!file || (!buffer && size)) return kFILEFailed;
  return std::fwrite(buffer, 1, size, file) == size ? kFILEOk : kFILEFailed;
}

std::uint32_t wpFILESeek(std::FILE* file, std::uint32_t offset) {
  return file && std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 ? kFILEOk : kFILEFailed;
}

std::uint32_t wpFILESize(std::FILE* file, std::uint32_t* size) {
  struct stat st {};
  // fstat does not count bytes still waiting in the stream's buffer.
  if (!file || !size || fstat(fileno(file), &st) != 0) return kFILEFailed;
  *size = static_cast<std::uint32_t>(st.st_size);
  return kFILEOk;
}
