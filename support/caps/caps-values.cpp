// Value lists: texts whose items are separated by "/", and strict numbers.

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "support/caps/caps-private.h"

namespace {

// Calls `take(item, length)` for each non-empty item in order; stops when it
// returns false.
template <typename Take>
void for_each_item(const char* text, Take take) {
  const char* at = text;
  while (*at != '\0') {
    const char* end = std::strchr(at, '/');
    if (end == nullptr) end = at + std::strlen(at);
    // Empty items are skipped, so "a//b/" yields just a and b, while "" and "/" yield nothing.
    if (end > at && !take(at, static_cast<std::size_t>(end - at))) return;
    at = *end == '/' ? end + 1 : end;
  }
}

}  // namespace

namespace caps {

bool parse_int(const char* text, int* value) {
  if (text == nullptr || *text == '\0') return false;
  // strtol would skip leading blanks and accept a plus sign, so the first character is checked
  // beforehand. A lone "-" passes here but fails below, where end still points at it.
  if (!(*text == '-' || (*text >= '0' && *text <= '9'))) return false;
  errno = 0;
  char* end;
  long number = std::strtol(text, &end, 10);
  // Where long is wider than int, ERANGE alone would let too large a number through. *value stays
  // untouched on failure.
  if (*end != '\0' || errno == ERANGE || number < INT_MIN || number > INT_MAX) return false;
  *value = static_cast<int>(number);
  return true;
}

bool list_has(const char* list, const char* item) {
  if (list == nullptr || item == nullptr) return false;
  std::size_t wanted = std::strlen(item);
  bool found = false;
  for_each_item(list, [&](const char* at, std::size_t length) {
    // Comparing lengths first keeps "A4" from matching the item "A4R". An empty `item` never
    // matches.
    found = length == wanted && std::strncmp(at, item, length) == 0;
    return !found;
  });
  return found;
}

void copy_text(char* buffer, const char* text) {
  if (buffer == nullptr) return;
  if (text == nullptr) text = "";
  std::size_t length = strnlen(text, kValueBufferSize - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}

}  // namespace caps

extern "C" {

char** GetAllValueCap(const char* text) {
  if (text == nullptr) return nullptr;
  std::size_t count = 0;
  for_each_item(text, [&](const char*, std::size_t) { return ++count, true; });
  // The zeroed spare slots end the array with a null, even when a text without items takes one
  // entry.
  auto items = static_cast<char**>(std::calloc(count + 2, sizeof(char*)));
  if (items == nullptr) return nullptr;
  bool ok = true;
  std::size_t filled = 0;
  if (count == 0) {
    ok = (items[filled++] = strdup(text)) != nullptr;
  } else {
    for_each_item(text, [&](const char* item, std::size_t length) {
      ok = (items[filled++] = strndup(item, length)) != nullptr;
      return ok;
    });
  }
  if (!ok) {
    // The last filled slot holds the null of the failed copy, which free ignores.
    for (std::size_t i = 0; i < filled; ++i)
      std::free(items[i]);
    std::free(items);
    return nullptr;
  }
  return items;
}

char* GetValueCap(const char* text, int n) {
  if (text == nullptr) return nullptr;
  int wanted = n <= 1 ? 1 : n;
  int seen = 0;
  const char* found = nullptr;
  std::size_t found_length = 0;
  for_each_item(text, [&](const char* item, std::size_t length) {
    if (++seen < wanted) return true;
    found = item;
    found_length = length;
    return false;
  });
  // With fewer than n items the whole text is copied: "a/b" with n = 3 gives "a/b". The caller
  // frees the result.
  return found != nullptr ? strndup(found, found_length) : strdup(text);
}

}  // extern "C"
