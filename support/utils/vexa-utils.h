// libvexa-utils: the package's error messages and diagnostic lines, memory
// wrappers, the readers of the printer registry "/etc/zutdrc", list and
// paper helpers, and the detection of the running print spooler.
//
// Everything goes to standard error; nothing here reads an environment
// variable. Texts and arrays returned are the caller's to free() (arrays:
// each text, then the array).
#ifndef VEXA_SUPPORT_UTILS_VEXA_UTILS_H
#define VEXA_SUPPORT_UTILS_VEXA_UTILS_H

#include "vexa/cap_records.h"
#include "vexa/vexa_errors.h"

#define VEXA_UTILS_API __attribute__((visibility("default")))

// NOLINTNEXTLINE(bugprone-reserved-identifier): libxml2's own name for its document
struct _xmlDoc;

#ifdef __cplusplus
extern "C" {
#endif

// --- messages ---------------------------------------------------------------

// Prints the fixed message of `code` ("VEXA Error: " or, for 18 and 19,
// "VEXA Warning: "), after `text` and " : " when `text` is not empty. 0 prints
// nothing; unknown codes print "Unknown error occurred.".
VEXA_UTILS_API void vexa_error(int code, const char* text);

// Remembers the program name that prefixes the levelled lines below; a null
// name or one longer than 255 characters keeps the previous one.
VEXA_UTILS_API void err_init(const char* name);
// Level 0 error, 1 warning, 2 info; any other level prints no prefix.
VEXA_UTILS_API void err_msg(int level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// An error line, then exit status 1.
VEXA_UTILS_API void err_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)))
__attribute__((noreturn));
// An error line ending in the text of errno, then exit status 1.
VEXA_UTILS_API void err_system(const char* format, ...) __attribute__((format(printf, 1, 2)))
__attribute__((noreturn));

// --- memory -----------------------------------------------------------------

// With a non-zero `must` flag a failure ends the process (err_system with the
// wrapper's name); otherwise it returns null.
VEXA_UTILS_API void* mem_malloc(int size, int must);
VEXA_UTILS_API void* mem_calloc(int count, int size, int must);
VEXA_UTILS_API void* mem_realloc(void* block, int size, int must);
VEXA_UTILS_API void mem_free(void* block);
// A zero-filled block, or null.
VEXA_UTILS_API void* pf_mem_alloc(int size);
// 1 for null, else frees the block and returns 0.
VEXA_UTILS_API int pf_mem_free(void* block);

// --- printer registry -------------------------------------------------------

// 0 when the file can be read; otherwise prints error 10 with the path and
// returns 1.
VEXA_UTILS_API int CheckExistFile(const char* path);
// Parses the file into *doc and returns 0 when its root element is named
// `root`; otherwise prints the reason (10, 12, 16, 13), leaves *doc null and
// returns 1. The caller frees the document with xmlFreeDoc.
VEXA_UTILS_API int OverCheckXmlFile(const char* path, struct _xmlDoc** doc, const char* root);
// "/usr/lib/lib" + name + ".so" when that file can be read, else null.
VEXA_UTILS_API char* GetLibPrtPath(const char* name);

// The readers of "/etc/zutdrc". A mode must be 1 (only its low 16 bits
// count). Arrays end with a null pointer.
VEXA_UTILS_API char* GetDefaultPrinter(int ignored);
VEXA_UTILS_API char* GetDefaultAliasName(int mode);
VEXA_UTILS_API char** GetModelListName(int mode);
// One text per printer, in file order: its first child element named `tag`,
// or "" when it has none, so the lists of two tags stay parallel.
VEXA_UTILS_API char** GetSubListName(const char* tag);
VEXA_UTILS_API char* GetAliasName(const char* printer);
VEXA_UTILS_API char* GetModelName(const char* alias);
// 0 when some printer has this alias; else prints error 43 and returns 1.
VEXA_UTILS_API int CheckPrinterName(const char* alias);

// --- lists, paper, small helpers --------------------------------------------

// The value of the first record with `id`, or null.
VEXA_UTILS_API char* GetCapValue(ContextNode* list, int id);
// Replaces the value of the first record with `id` (also by an equal one):
// 0, or 1 when the id is absent or memory fails.
VEXA_UTILS_API int UpdateContextList(ContextNode* list, int id, const char* value);
// A new record at the head, whatever the list holds: 0, or 1.
VEXA_UTILS_API int AddContextList(ContextNode** list, int id, const char* value);
// Options 49 to 52, 58 and 59 from the geometry, then 16 and 17 (update 0),
// or 16 and 17 replaced and 47 and 48 added (update non-zero): 0, or 1.
VEXA_UTILS_API int AddPaperRsc(ContextNode** list, const PaperRsc* paper, int update);
// The value of the first element named `name`, or null.
VEXA_UTILS_API char* GetOptValue(ElementNode* list, const char* name);
// The first n characters of `text` in a zero-filled buffer of n + 1 bytes;
// null for a null text or n <= 0. Ends the process when memory runs out.
VEXA_UTILS_API char* str_clone(const char* text, int n);
// x + 0.5 truncated toward zero.
VEXA_UTILS_API int Round_Off(double x);

// Spooler states.
enum {
  VEXA_SPOOLER_NONE = 0,  // neither lpd nor cupsd runs
  VEXA_SPOOLER_BOTH = 1,
  VEXA_SPOOLER_LPD = 2,   // only the BSD line-printer daemon
  VEXA_SPOOLER_CUPS = 3,  // only cupsd
};
VEXA_UTILS_API int GetActiveSpooler(void);

#ifdef __cplusplus
}
#endif

#endif  // VEXA_SUPPORT_UTILS_VEXA_UTILS_H
