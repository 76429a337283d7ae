// Bytes of the uninstall data written and read by hand in tests: little-endian values,
// texts as bytes, pieces joined or cut, and hex for comparisons that show the bytes.
// Header-only standard C++, shared by the native tests (host compiler) and the program's
// tests (mingw, under Wine).
#ifndef DRAVELIX_TESTS_SUPPORT_LE_BYTES_H
#define DRAVELIX_TESTS_SUPPORT_LE_BYTES_H

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace le_bytes {

using Bytes = std::vector<uint8_t>;

// `value` as `width` bytes, least significant first.
inline Bytes le(uint32_t value, int width) {
  Bytes out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> 8 * i));
  return out;
}

inline Bytes u16le(uint16_t value) {
  return le(value, 2);
}

inline Bytes u32le(uint32_t value) {
  return le(value, 4);
}

// The little-endian value of `width` bytes at `at`.
inline uint32_t readLe(const Bytes& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<size_t>(i)];
  return value;
}

// Overwrites `width` bytes at `at` with `value`, least significant first.
inline void writeLe(Bytes& bytes, size_t at, uint32_t value, int width) {
  for (int i = 0; i < width; ++i)
    bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> 8 * i);
}

inline Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

inline Bytes joined(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes withoutLast(Bytes bytes, size_t count) {
  bytes.resize(bytes.size() - count);
  return bytes;
}

// A body whose leading u32 count is replaced (the entries stay as encoded).
inline Bytes withCount(Bytes body, uint32_t count) {
  writeLe(body, 0, count, 4);
  return body;
}

// Hex digits in pairs; blanks between them are allowed.
inline Bytes fromHex(const std::string& hex) {
  Bytes out;
  std::string digits;
  for (char c : hex)
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string toHex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t c : bytes) {
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

}  // namespace le_bytes

#endif
