/* libvexa-gapvrk5120: the model's adjustment library. It drives the
 * maintenance navigator's wizards (pages of a message, pictures, pattern
 * choices and buttons), holds the model's alignment pattern files and sends
 * the printer the commands a page's button asks for. It also exports the
 * daemon socket client and the status query.
 *
 * One handle per process, from OpenAdj to CloseAdj. The library knows
 * three wizard kinds (`navi_mode`): 1 print-head alignment (this model's),
 * 2 cartridge change, 3 cut-position adjustment. */
#ifndef VEXA_ADJUST_H
#define VEXA_ADJUST_H

#include "support/adjust/sock_client.h"
#include "support/adjust/status_query.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AdjHandle AdjHandle;

/* The adjustment ids of the model; the caller frees the nodes with free(). */
typedef struct AdjIdNode {
  int id;
  struct AdjIdNode* next;
} AdjIdNode;

/* The buttons of a page. The caller gives the head node; the library fills
 * it and allocates the following ones (freed by the caller with free()). A
 * page without buttons gives a head with code 0 and no next node. */
typedef struct AdjActNode {
  int code;
  struct AdjActNode* next;
} AdjActNode;

/* Button actions, also the step codes of FixAdjPage. */
enum {
  ADJ_ACT_CANCEL = 1,
  ADJ_ACT_RETRY = 2,
  ADJ_ACT_OK = 3,
  ADJ_ACT_BACK = 4,
  ADJ_ACT_NEXT = 5,
  ADJ_ACT_BLACK = 6,
  ADJ_ACT_COLOR = 7
};

/* Wizard kinds. */
enum { ADJ_MODE_ALIGNMENT = 1, ADJ_MODE_CARTRIDGE = 2, ADJ_MODE_CUT = 3 };

/* Largest adjustment id plus one; pattern sets of a page at most. */
#define ADJ_IDS 10
#define ADJ_SETS_MAX 5
#define ADJ_PICTURES_MAX 5
/* Bytes of the message buffer the navigator gives ReferAdjPage. */
#define ADJ_MESSAGE_BUFFER 512

/* One wizard page: group (the adjustment id in mode 1, the cartridge group
 * in mode 2), page number (-1 ends a table), untranslated message, choices
 * and default choice (-1 none), buttons and pictures. */
typedef struct AdjPageRow {
  int group;
  int page;
  const char* message;
  int choices;
  int default_choice;
  int action_count;
  int actions[3];
  int picture_count;
  const char* pictures[ADJ_PICTURES_MAX];
} AdjPageRow;

/* A page of the cut-position adjustment: the same without the group. */
typedef struct AdjCutRow {
  int page;
  const char* message;
  int choices;
  int default_choice;
  int action_count;
  int actions[3];
  int picture_count;
  const char* pictures[ADJ_PICTURES_MAX];
} AdjCutRow;

/* An adjustment the model offers: id, pattern sets, pattern file name;
 * the table ends with id -1. */
typedef struct AdjAlignRow {
  int id;
  int sets;
  const char* file;
} AdjAlignRow;

extern const AdjAlignRow align_data[];
extern const AdjPageRow dot_page_data[];
extern const AdjPageRow ink_page_data[];
extern const AdjCutRow cut_page_data[];

/* The model's settings: wizard kind, extension bits, preset cartridge
 * choice (above 0), serial-number flag. */
extern int navi_mode;
extern int ex_bits;
extern int ink_select;
extern int sn_flag;
/* The open handle of the process. */
extern AdjHandle* global_adj_handle;

/* The fourteen functions of the navigator. */

/* A new handle for the print command ("lpr -P " and the alias) and the
 * printer (model) name; null when memory is short, a text does not fit
 * its 255 characters, or the name is no printer name (empty, ".", ".." or
 * with a "/", or longer than 100 characters). */
AdjHandle* OpenAdj(const char* print_command, const char* printer);
int CloseAdj(AdjHandle* handle);
/* The model's adjustment ids (8, 2, 6) in the alignment kind, else null. */
AdjIdNode* ReferAdjID(AdjHandle* handle);
/* The current page of adjustment `id`: 1 with the translated message in
 * `message` (ADJ_MESSAGE_BUFFER bytes), the choice count and default (-1
 * when the page has none) and the buttons; 0, outputs untouched, when the
 * adjustment has no such page. */
int ReferAdjPage(AdjHandle* handle, int id, char* message, int* choices, int* default_choice,
                 AdjActNode* actions);
/* Keeps the number chosen for a pattern set; set 0 starts the list anew. */
int SetAdjValue(AdjHandle* handle, int id, int set, int value);
/* The printer action of a button pressed at the current page: 1 when it
 * went through (or there was none), 0 when it failed: a chosen number the
 * page does not offer (nothing is sent) or a print command that could not
 * run or ended with a failure. */
int FixAdjPage(AdjHandle* handle, int id, int step);
int CancelAdjPage(AdjHandle* handle);
/* Begins an adjustment: page 0 the first time, page 1 afterwards. */
int StartAdjPage(AdjHandle* handle, int id);
/* The pattern sets of adjustment `id`. */
int GetAlignValue(AdjHandle* handle, int id);
/* The name of the current page's picture in slot 0 to 4, "" for an unused
 * slot, null for another slot. */
char* GetPixName(AdjHandle* handle, int slot);
int SetPage(AdjHandle* handle, int page);
int SetInkCartridge(AdjHandle* handle, int cartridge);
int SetCpix(AdjHandle* handle, int index);
int GetPage(AdjHandle* handle);

typedef AdjHandle* (*OpenAdjFn)(const char*, const char*);
typedef int (*CloseAdjFn)(AdjHandle*);
typedef AdjIdNode* (*ReferAdjIDFn)(AdjHandle*);
typedef int (*ReferAdjPageFn)(AdjHandle*, int, char*, int*, int*, AdjActNode*);
typedef int (*SetAdjValueFn)(AdjHandle*, int, int, int);
typedef int (*FixAdjPageFn)(AdjHandle*, int, int);
typedef int (*CancelAdjPageFn)(AdjHandle*);
typedef int (*StartAdjPageFn)(AdjHandle*, int);
typedef int (*GetAlignValueFn)(AdjHandle*, int);
typedef char* (*GetPixNameFn)(AdjHandle*, int);
typedef int (*SetPageFn)(AdjHandle*, int);
typedef int (*SetInkCartridgeFn)(AdjHandle*, int);
typedef int (*SetCpixFn)(AdjHandle*, int);
typedef int (*GetPageFn)(AdjHandle*);

/* Refills an open handle from the tables and settings: the mode, or in
 * mode 2 the status poll's source id; -1 when the handle's printer name is
 * no printer name. */
int InitAdjHandle(AdjHandle* handle);
/* Copies the title of an adjustment into `dst` (at least 40 bytes) and
 * returns it; ADJ_NO_TITLE for an id without one. */
char* GetTitle(int id, char* dst);
#define ADJ_NO_TITLE ((char*)-1)

/* The mode-2 status poll, a GLib source function: 1 to go on, 0 to stop.
 * The timer's call (a null argument) stops, saying "No connect", when the
 * daemon gives no state; a page's call ("INIT") always answers 1. */
int get_printer_status(void* arg);
int wait_charge(AdjHandle* handle);
int cartridge_navi(AdjHandle* handle, int id, int step);
int align_autocut_navi(AdjHandle* handle, int id, int step);
int prepare_to_close_adj(AdjHandle* handle);

/* Printing through the handle's print command; the results are wait
 * statuses (0 success; -1 nothing was sent). */
int exec_printer(AdjHandle* handle, const unsigned char* bytes, int count);
int exec_printer_for_file(AdjHandle* handle, int id);
int alignment_navi(AdjHandle* handle, int id, int step);

#ifdef __cplusplus
}
#endif

#endif /* VEXA_ADJUST_H */
