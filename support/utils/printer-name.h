// The check of a printer (model) name that becomes part of paths and of a
// text domain, shared by every entry point that takes one.
#ifndef VEXA_SUPPORT_UTILS_PRINTER_NAME_H
#define VEXA_SUPPORT_UTILS_PRINTER_NAME_H

#include <cstring>

namespace utils {

// Keeps the paths made from a name, and the text domain, well inside the
// callers' 256-byte buffers.
constexpr std::size_t kPrinterNameMax = 100;

// Not empty, no "/", not "." or "..", at most kPrinterNameMax characters:
// a name that stays one directory below the one it is put in.
inline bool is_printer_name(const char* name) {
  if (name == nullptr) return false;
  const std::size_t length = std::strlen(name);
  if (length == 0 || length > kPrinterNameMax || std::strchr(name, '/') != nullptr) return false;
  return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

}  // namespace utils

#endif  // VEXA_SUPPORT_UTILS_PRINTER_NAME_H
