// File wrappers of the library (used by the copy of files with
// translation): C library files with a status of 0 for success and 1 for
// failure, not a library status code.
#pragma once

#include <cstdint>
#include <cstdio>

inline constexpr std::uint32_t kFILEOk = 0;
inline constexpr std::uint32_t kFILEFailed = 1;

// Opens name with an fopen mode text.
std::uint32_t wpFILEOpen(const char* name, const char* mode, std::FILE** file);
std::uint32_t wpFILEClose(std::FILE* file);
// 1 when fewer bytes than asked were moved.
std::uint32_t wpFILERead(std::FILE* file, void* buffer, std::uint32_t size);
std::uint32_t wpFILEWrite(std::FILE* file, const void* buffer, std::uint32_t size);
// Moves to offset bytes from the start of the file.
std::uint32_t wpFILESeek(std::FILE* file, std::uint32_t offset);
// The file's size from its status.
std::uint32_t wpFILESize(std::FILE* file, std::uint32_t* size);
