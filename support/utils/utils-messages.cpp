// The numbered error messages and the levelled diagnostic lines.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/utils/utils-private.h"

namespace {

// Each text carries its own newline, so vexa_error adds none.
struct Message {
  int code;
  const char* text;
};

// The wording is the package's own and programs compare it; keep it as is.
constexpr Message kMessages[] = {
    {2, "Not enough option.\n"},
    {3, "Option value is not exist.\n"},
    {4, " Option value is incorrect.\n"},
    {5, "Too many input files.\n"},
    {6, "Illegal option combination.\n"},
    {7, "Invalid option.\n"},
    {8, "Invalid filter type.\n"},
    {10, "The resource file is not exist.\n"},
    {11, "The xml file is not well-form.\n"},
    {12, "The resource file format is incorrect.\n"},
    {13, "Resource option key is incorrect.\n"},
    {14, "Resource value is incorrect.\n"},
    {15, "Resource attribute is incorrect.\n"},
    {16, "The resource file is empty.\n"},
    {17, "The xml file was not parsed successfully.\n"},
    {18, "The /etc/vexarc file was not found!\nThe default mode is loading...\n"},
    {19, "The /etc/vexarc file is in use by another program!\nThe default mode is loading...\n"},
    {20, "Format conversion error.\n"},
    {21, "The input format is not supported.\n"},
    {22, "Illegal attribute value.\n"},
    {23, "File not found.\n"},
    {24, "File accessing error.\n"},
    {30, "The input file is corrupt.\n"},
    {31, "Can not find library.\n"},
    {32, "Library internal error.\n"},
    {33, "The handle does not exist.\n"},
    {40, "Out of memory.\n"},
    {41, "Unexpected error.\n"},
    {42, "It can not continue with VEXA.\n"},
    {43, "Printer not found.\n"},
    {44, "Default printer not found. Find the next printer...\n"},
    {45, "This utility is only for lpr.\nLpd is not executed or other spoolers are executed.\n"},
};
constexpr char kUnknown[] = "Unknown error occurred.\n";

// The codes have gaps, such as 9 and 25 to 29, so they cannot serve as an index and the table is
// searched. The result is never null; an unlisted code like 9 gets kUnknown.
const char* message_of(int code) {
  for (const Message& m : kMessages) {
    if (m.code == code) return m.text;
  }
  return kUnknown;
}

// The name that prefixes the levelled lines; empty until err_init.
char g_program_name[256];

// Builds the line piece by piece on stderr. With the program name "tool", level 1, error number 0
// and the format "low %d" given 5, it prints "tool : **** WARNING **** : low 5". A level outside 0
// to 2 gets no label.
void print_message(int level, int error_number, const char* format, std::va_list args) {
  if (g_program_name[0] != '\0') std::fprintf(stderr, "%s : ", g_program_name);
  switch (level) {
    case 0:
      std::fputs("**** ERROR **** : ", stderr);
      break;
    case 1:
      std::fputs("**** WARNING **** : ", stderr);
      break;
    case 2:
      std::fputs("**** INFO **** : ", stderr);
      break;
    default:
      break;
  }
  // This uses up `args`; the caller that started the list still has to end it.
  std::vfprintf(stderr, format, args);
  // Zero stands for no system error, which is what err_msg and err_fatal pass to leave the suffix
  // out.
  if (error_number != 0) std::fprintf(stderr, " : %s", std::strerror(error_number));
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

extern "C" {

// Code 0 prints nothing. Code 23 with the text "a.txt" ends the line in "a.txt : File not found.";
// a null or empty text drops that part along with its separator. The text is written as it stands,
// so a percent sign in it has no effect.
void vexa_error(int code, const char* text) {
  if (code == 0) return;
  // The distinction only changes the label; the function returns to its caller either way.
  const bool warning = code == VEXA_WARN_NO_VEXARC || code == VEXA_WARN_VEXARC_IN_USE;
  std::fputs(warning ? "VEXA Warning: " : "VEXA Error: ", stderr);
  if (text != nullptr && text[0] != '\0') {
    std::fputs(text, stderr);
    std::fputs(" : ", stderr);
  }
  std::fputs(message_of(code), stderr);
  std::fflush(stderr);
}

// The name is copied, so the caller's string need not outlive the call.
void err_init(const char* name) {
  if (name == nullptr) return;
  std::size_t length = std::strlen(name);
  // A name of up to 255 bytes fits with its terminating zero; a longer one is ignored whole and
  // the earlier prefix stays.
  if (length >= sizeof g_program_name) return;
  std::memcpy(g_program_name, name, length + 1);
}

void err_msg(int level, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  print_message(level, 0, format, args);
  va_end(args);
}

// Does not return. It leaves through exit, so atexit handlers run and the status is 1.
void err_fatal(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  print_message(0, 0, format, args);
  va_end(args);
  std::exit(1);
}

// Reports the errno found on entry, so call it right after the failed call, as mem_malloc does,
// before anything else can overwrite the value. Like err_fatal, it ends the program with status 1.
void err_system(const char* format, ...) {
  // The formatting below may itself change errno.
  int error_number = errno;
  std::va_list args;
  va_start(args, format);
  print_message(0, error_number, format, args);
  va_end(args);
  std::exit(1);
}

}  // extern "C"
