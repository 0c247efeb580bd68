// Inside libvexa-utils: the fixed paths, and the registry and spooler
// readers with their paths as arguments (the exported functions pass the
// fixed ones; the fuzz targets pass their own files).
#ifndef VEXA_SUPPORT_UTILS_UTILS_PRIVATE_H
#define VEXA_SUPPORT_UTILS_UTILS_PRIVATE_H

#include <cstddef>

#include "support/utils/vexa-utils.h"

namespace utils {

constexpr char kZutdrcPath[] = "/etc/zutdrc";
constexpr char kPidofPath[] = "/sbin/pidof";
constexpr char kProcPath[] = "/proc";

// A heap copy of `length` bytes of `text` with a terminating zero; null when
// memory fails.
char* copy_text(const char* text, std::size_t length);
char* copy_text(const char* text);

char* default_printer(const char* registry);
char* default_alias_name(const char* registry, int mode);
char** model_list_name(const char* registry, int mode);
char** sub_list_name(const char* registry, const char* tag);
char* alias_name(const char* registry, const char* printer);
char* model_name(const char* registry, const char* alias);
int check_printer_name(const char* registry, const char* alias);

// The spooler state from `pidof` when that program exists, else from the
// process table under `proc`.
int spooler_state(const char* pidof, const char* proc);

}  // namespace utils

#endif  // VEXA_SUPPORT_UTILS_UTILS_PRIVATE_H
