// libvexa-caps: the capability database of a printer model, built from its
// capability files, and the lists that carry options and settings.
//
// Results are the vexa_error codes (0 success); the library prints nothing.
// Lists are singly linked, grow at the head and own copies of their texts;
// the receiver of a list releases it (DeleteContextListCap for context
// lists). Values and texts handed out are malloc'ed and freed with free()
// or FreeValueCap.
#ifndef VEXA_SUPPORT_CAPS_VEXA_CAPS_H
#define VEXA_SUPPORT_CAPS_VEXA_CAPS_H

#include "vexa/cap_records.h"
#include "vexa/vexa_errors.h"

#define VEXA_CAPS_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// --- records and lists ------------------------------------------------------

// The value of the first record with `id`, or null.
VEXA_CAPS_API char* SearchContextListCap(ContextNode* list, int id);
// The first feature with `id`, or null.
VEXA_CAPS_API CapNode* SearchCapListCap(CapNode* list, int id);
// The value of the first element named `name`, or null.
VEXA_CAPS_API char* SearchElementListCap(ElementNode* list, const char* name);

// The adding functions return 0, or 1 when memory runs out (then nothing
// was added or changed).
// Replaces the value of the record with `id` unless it is equal already;
// without such a record, adds one at the head.
VEXA_CAPS_API int AddContextListCap(ContextNode** list, int id, const char* value);
// 0 when the value of the first record with `id` changed; 1 when the id is
// absent, the value was equal already, or memory ran out.
VEXA_CAPS_API int UpdateContextListCap(ContextNode* list, int id, const char* value);
// A new element at the head, unless the head already has this name.
VEXA_CAPS_API int AddElementListCap(ElementNode** list, const char* name, const char* value);
// A new feature without elements; `param` may be null.
VEXA_CAPS_API int AddCapListCap(CapNode** list, int id, const char* param);
VEXA_CAPS_API int AddPaperSizeListCap(PaperSizeNode** list, const char* name);
VEXA_CAPS_API int AddConsPaperSourceListCap(ConsPaperSource** list, const char* name);
VEXA_CAPS_API int AddConsPaperSizeListCap(ConsPaperSize** list, const char* name);
// Numbered 1 in an empty list, else one more than the head; `name` may be
// null.
VEXA_CAPS_API int AddPrintModeListCap(PrintModeNode** list, const char* name);

// Releases every record and sets the list to null.
VEXA_CAPS_API void DeleteContextListCap(ContextNode** list);
// Unlinks and releases the record at `position` (1 is the second record).
// Position 0 (which the caller's list pointer names), a negative one or one
// past the end changes nothing.
VEXA_CAPS_API void DeleteContextNode(ContextNode* first, int position);
VEXA_CAPS_API void FreeValueCap(void* block);

// The items of a "/"-separated value list as a null-terminated array of
// copies, empty items skipped; a text without items gives one copy of the
// whole text. Null only when memory runs out. The caller frees each item and
// the array.
VEXA_CAPS_API char** GetAllValueCap(const char* text);
// A copy of the n-th item (counted from 1; n <= 1 gives the first), or of
// the whole text when there is no n-th item. Null only when memory runs out.
VEXA_CAPS_API char* GetValueCap(const char* text, int n);

// --- capability file reader -------------------------------------------------

// What the reader knows while it runs. The caller allocates it zeroed and
// sets the view (1 everything, 2 only what is marked rawfilter="1"); after
// the call it owns the database and the error text.
typedef struct CapParserState {
  char* id;               // the current option's id
  char* text;             // text collected for the current option or property
  char* property;         // the current property's name
  int pass;               // 1 model file, 2 common file
  int state;              // element state 0 to 8
  int kind;               // kind of the current feature, constraint or mode
  CapDatabase* database;  // the database being built
  int error;              // the error code recorded last
  int view;               // 1 or 2
  int rawfilter;          // "rawfilter" of the current feature, constraint or mode
  char* error_text;       // the element or attribute of that error, or null
} CapParserState;

// Builds the database of a model from its capability file at `path` and the
// common capability file. `path` must be writable and hold at least 39 bytes
// (better 256): it holds the common file's path afterwards. 0 with the new
// database in state->database (the caller owns it), or an error code: 10 the
// common file is missing, 11 a file could not be read, 17 it did not parse to
// the end, 14 a text of 256 bytes or more, 40 out of memory.
VEXA_CAPS_API int GetDatabase(char* path, CapParserState* state);
// One pass over one file into state->database (state->pass says which
// file it is).
VEXA_CAPS_API int vexacap_parser_file(CapParserState* state, const char* path);

#ifdef __cplusplus
}
#endif

#endif  // VEXA_SUPPORT_CAPS_VEXA_CAPS_H
