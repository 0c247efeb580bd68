// The records of the capability database and the whole option numbering,
// shared by libvexa-caps, libvexa-utils and the programs that read their lists.
//
// Every record is allocated on its own with malloc and owns heap copies of its
// texts, so lists cross library boundaries and are released with free() or
// DeleteContextListCap from any of them. Lists grow at the head: read from the
// head, a list runs in the reverse order of addition.
#ifndef VEXA_CAP_RECORDS_H
#define VEXA_CAP_RECORDS_H

#include "vexa/context_node.h"

#ifdef __cplusplus
extern "C" {
#endif

// One element of a feature: an allowed keyword with its label, or a key
// ("def", "min", "max") with its value.
typedef struct ElementNode {
  struct ElementNode* next;
  char* name;
  char* value;
} ElementNode;

// One feature (option) of the capability database.
typedef struct CapNode {
  struct CapNode* next;
  int id;                 // a CapOptionId
  char* param;            // print-filter flag name without "-", or null
  ElementNode* elements;  // null when the feature has none
} CapNode;

// A paper size with its dimensions in 1/360 inch.
typedef struct PaperSizeNode {
  struct PaperSizeNode* next;
  char* name;
  int width;
  int length;
} PaperSizeNode;

// A paper size allowed under a paper source, with its printable area and
// margins in 1/360 inch.
typedef struct ConsPaperSize {
  struct ConsPaperSize* next;
  char* name;
  int pawidth;
  int palength;
  int rightmargin;
  int leftmargin;
  int topmargin;
  int bottommargin;
} ConsPaperSize;

// A paper source (a constraint) with the sizes it allows.
typedef struct ConsPaperSource {
  struct ConsPaperSource* next;
  char* name;
  ConsPaperSize* sizes;
} ConsPaperSource;

// A print mode: its number in its group, its name and the value lists it
// allows per option id.
typedef struct PrintModeNode {
  struct PrintModeNode* next;
  int number;  // 1 for the first mode of a list, then one more than the head's
  char* name;  // may be null
  ContextNode* values;
} PrintModeNode;

// Everything the capability files say about one printer model.
typedef struct CapDatabase {
  CapNode* caps;                 // features of the model's file
  CapNode* common_caps;          // features of the common file
  PaperSizeNode* paper_sizes;    // the options of feature 1
  ConsPaperSource* constraints;  // paper sources with their sizes
  PrintModeNode* color_modes;    // "COLOR" and "COLOR/MONO" groups
  PrintModeNode* mono_modes;     // "MONO" group
  PrintModeNode* abwp_modes;     // "ABWP" group
  ContextNode* printer_context;  // ids 44, 45, 46 and 100
  ContextNode* printer_data;     // the options of feature 53
} CapDatabase;

// Paper geometry of a source and size: all but the last two fields in
// 1/360 inch; the default margins as the common capability file gives them.
typedef struct PaperRsc {
  int paper_width;
  int paper_length;
  int pa_width;
  int pa_length;
  int pa_width2;
  int pa_length2;
  int left_margin;
  int top_margin;
  int default_left_margin;
  int default_top_margin;
} PaperRsc;

// The CapOptionId numbering (ids 29 to 39, 43, 56, 61 to 86 and 88 to 99 are
// not used).
enum {
  CAP_PAPER_SIZE = 1,
  CAP_PAPER_SOURCE = 2,
  CAP_BOTTOM_MARGIN_3MM = 3,
  CAP_MEDIA_TYPE = 4,
  CAP_INPUT_RESOLUTION = 5,
  CAP_QUALITY = 6,
  CAP_HALFTONE = 7,
  CAP_MICRO_WEAVE = 8,
  CAP_HIGH_SPEED = 9,
  CAP_GLOSS_OPTIMIZER = 10,
  CAP_AUTO_CUT = 11,
  CAP_INK = 12,
  CAP_FIT_TO_PAGE = 13,
  CAP_REDUCE_ENLARGE = 14,
  CAP_MARGIN = 15,
  CAP_LEFT_MARGIN = 16,
  CAP_TOP_MARGIN = 17,
  CAP_MULTI_PAGE = 18,
  CAP_IMAGE_MODE = 19,
  CAP_BRIGHTNESS = 20,
  CAP_CONTRAST = 21,
  CAP_SATURATION = 22,
  CAP_OPTION_23 = 23,
  CAP_CYAN = 24,
  CAP_MAGENTA = 25,
  CAP_YELLOW = 26,
  CAP_INK_SET = 27,
  CAP_COLOR_TONING = 28,
  CAP_INPUT_FILE = 40,
  CAP_OUTPUT_FILE = 41,
  CAP_ATTRIBUTE_BITMAP = 42,
  CAP_PRINTER_NAME = 44,
  CAP_FILTER_NAME = 45,
  CAP_MODEL_NAME = 46,
  CAP_DEFAULT_LEFT_MARGIN = 47,
  CAP_DEFAULT_TOP_MARGIN = 48,
  CAP_PAPER_WIDTH = 49,
  CAP_PAPER_LENGTH = 50,
  CAP_PA_WIDTH = 51,
  CAP_PA_LENGTH = 52,
  CAP_PRINTER_DATA = 53,
  CAP_QUALITY_LEVEL = 54,
  CAP_INK_DISPLAY = 55,
  CAP_NOZZLE_CHECK_DATA = 57,
  CAP_PA_WIDTH2 = 58,
  CAP_PA_LENGTH2 = 59,
  CAP_INK_CHANGE_SYSTEM = 60,
  CAP_INK_ICON_SHADE = 87,
  CAP_PRINT_MODE = 100,
};

#ifdef __cplusplus
}

// The driver reads a subset of the same numbering under its own names.
static_assert(
    int{CAP_PAPER_SIZE} == int{kCapPaperSize} && int{CAP_PAPER_SOURCE} == int{kCapPaperSource} &&
        int{CAP_BOTTOM_MARGIN_3MM} == int{kCapBottomMargin} &&
        int{CAP_MEDIA_TYPE} == int{kCapMediaType} &&
        int{CAP_INPUT_RESOLUTION} == int{kCapInputResolution} &&
        int{CAP_QUALITY} == int{kCapQuality} && int{CAP_HALFTONE} == int{kCapHalftone} &&
        int{CAP_MICRO_WEAVE} == int{kCapMicroWeave} && int{CAP_HIGH_SPEED} == int{kCapHighSpeed} &&
        int{CAP_INK} == int{kCapInk} && int{CAP_LEFT_MARGIN} == int{kCapLeftMargin} &&
        int{CAP_TOP_MARGIN} == int{kCapTopMargin} && int{CAP_IMAGE_MODE} == int{kCapColorMode} &&
        int{CAP_INK_SET} == int{kCapInkSet} && int{CAP_PAPER_WIDTH} == int{kCapPaperWidth} &&
        int{CAP_PA_LENGTH} == int{kCapPrintableLength},
    "one numbering");
#endif

#endif  // VEXA_CAP_RECORDS_H
