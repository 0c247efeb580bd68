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

// --- settings file ----------------------------------------------------------

// Writes the model's block of options (head first; records with an empty
// value are left out). Mode 1 updates the model's block in a shared file,
// seeding a missing file from the model's default settings file and keeping
// the other models' blocks; any other mode writes a file holding only this
// block. The file is replaced whole or not at all; savers of a shared file
// wait for each other on "<path>.lock" beside it, and for a lock another
// program holds a few seconds at most. 0, or 10 the file is not readable, 12
// it does not parse (it is left as it is), 13 its root or a "printer" name
// is missing or wrong, 14 a value the file cannot hold or more than 1024
// options, 24 the file cannot be written or another program held it all
// the while, 40 out of memory.
VEXA_CAPS_API int SaveVexarcFile(const char* model, const char* path, ContextNode* list, int mode);
// Adds the model's saved options to the list, replacing values of ids it
// holds; a save that rewrites the file meanwhile is waited for, a few
// seconds at most. 0, or 18 the file is not readable or has no options for
// the model, 19 another program held it all the while (nothing is read),
// 12 it does not parse, 13 a missing root, name or id, 14 an empty value,
// one of 256 bytes or more, or more than 1024 ids in the block, 40 out of
// memory. Options read before a failure stay in the list.
VEXA_CAPS_API int LoadVexarcFile(const char* model, const char* path, ContextNode** list);

// --- capability database interface ------------------------------------------

// A printer model's database with its settings. Open mode 1 is the settings
// program's (everything, defaults, then "/etc/vexarc"), 2 the print
// filter's (what is marked for it, defaults).
typedef struct CapHandle {
  int print_mode;         // number of the current print mode in the ink's group
  int open_mode;          // as given to OpenCap
  ContextNode* current;   // the settled settings
  ContextNode* pending;   // set since the last FixCapContext
  CapDatabase* database;  // the model's capability database
} CapHandle;

// Opens the database of `printer` from its installed capability files and
// makes "vexa-" + printer the process's default text domain. Open mode 1
// applies from "/etc/vexarc" the options of print settings (ids of the
// model's features and print modes) and ignores the others. 0 with *handle
// set; 19 with *handle set and the defaults in place of the saved settings
// when another program held "/etc/vexarc" all the while the load waited
// (`error_text` names it); or 24 the model file is not readable (or the
// name cannot be one of a model), 10 the common file is missing, 11 or 17 a
// file does not read whole, 40 out of memory; `error_text` (256 bytes, may
// be null) then names the file or the offending element.
VEXA_CAPS_API int OpenCap(CapHandle** handle, const char* printer, int mode, char* error_text);
// Releases the handle with everything it holds; null is allowed. 0.
VEXA_CAPS_API int CloseCap(CapHandle* handle);
// Sets a pending value; id 100 makes every option pending at its default and
// the default print mode current. 0, 4 a value of 256 bytes or more, 40 out
// of memory.
VEXA_CAPS_API int SetCapOption(CapHandle* handle, int id, const char* value);
// Copies the current value of `id` (else the printer data's) into `buffer`
// of 256 bytes; "" when neither has it. 0.
VEXA_CAPS_API int GetCapOption(CapHandle* handle, int id, char* buffer);
// Adds the printer data and then every current setting to *list (a current
// value replaces the printer data's). 0 or 40; the caller releases the list
// with DeleteContextListCap.
VEXA_CAPS_API int ReferCapContext(CapHandle* handle, ContextNode** list);
// Loads the model's saved settings from `path` into the current settings:
// LoadVexarcFile's result.
VEXA_CAPS_API int LoadCapContext(CapHandle* handle, const char* path);
// Merges pending values into the current settings and saves them for the
// model with SaveVexarcFile in `mode`: its result. Mode 1 (the shared file)
// saves the print settings among them only.
VEXA_CAPS_API int SaveCapContext(CapHandle* handle, const char* path, int mode);
// The paper geometry of a size under a source. 0, or 7 when the source does
// not list the size; fields the files do not give are left as they were.
VEXA_CAPS_API int GetPaperRsc(CapHandle* handle, const char* source, const char* size,
                              PaperRsc* out);

// --- option constraints -----------------------------------------------------

// Merges the pending settings into the current ones and makes them
// consistent with the paper constraints and the print modes; `autofix`
// repairs what it can. 0, 6 the settings cannot be made consistent (or the
// files hold more modes or ids than the resolver takes), 7 option 12, 1 or 2
// is missing or option 12 has another value, 40 out of memory. On failure the
// current settings are as they were.
VEXA_CAPS_API int FixCapContext(CapHandle* handle, int autofix);
// Sets *range to a new list of the values `id` may take under the current
// settings (null when they lack `id`), in the order of the capability file.
// 0, 6 more value lists than the resolver takes, 7 a bad ink setting, 40 out
// of memory. The caller releases the list.
VEXA_CAPS_API int ReferCapRange(CapHandle* handle, int id, ElementNode** range);
// 0 when `values` are allowed by the feature's elements, else 1. Ids 14,
// 20, 21 and 22 take one decimal number, 16 and 17 two, 24, 25 and 26 three,
// separated by blanks, each within the feature's "min" and "max" (1000 for
// 16 and 17); a missing bound is no bound. Every other id takes the name of
// one of the feature's elements.
VEXA_CAPS_API int check_option_value(ElementNode* elements, const char* values, int id);

// --- print-filter command line ------------------------------------------------

// Parses the print filter's arguments (argv[1] to argv[argc - 1]) into
// pending settings of the handle and, for the input file (40), "-o" (41)
// and "-at" (42, open mode 1 only), the printer data. 0, or 3 a value is
// missing, 4 a value is not allowed, 5 two different input files, 6 "-r"
// together with a capability flag, 7 an unknown flag, 40 out of memory.
// `error_text` (256 bytes, may be null) receives the argument being parsed
// with the values read so far. The two bare page-size numbers that the CUPS
// filter puts on the print filter's command line are the caller's to take
// off first: as further input names they give 5.
VEXA_CAPS_API int SetCapList(CapHandle* handle, char** argv, int argc, char* error_text);

#ifdef __cplusplus
}
#endif

#endif  // VEXA_SUPPORT_CAPS_VEXA_CAPS_H
