// Settings lists as the capability library builds them and the driver reads them.
//
// The layout of ContextNode is shared by libvexa-caps, vexa-settings and
// libvrk5120 through plain pointers, so it must not change.
#ifndef VEXA_CONTEXT_NODE_H
#define VEXA_CONTEXT_NODE_H

#ifdef __cplusplus
extern "C" {
#endif

// One option of a settings list. The list's owner keeps the nodes and the
// texts alive; readers never change them.
typedef struct ContextNode {
  struct ContextNode* next;  // null at the end of the list
  int id;                    // a CapOptionId
  char* value;               // the option's value as text
} ContextNode;

// Capability option ids the driver reads (the capability library knows more).
enum CapOptionId {
  kCapPaperSize = 1,
  kCapPaperSource = 2,
  kCapBottomMargin = 3,
  kCapMediaType = 4,
  kCapInputResolution = 5,
  kCapQuality = 6,
  kCapHalftone = 7,
  kCapMicroWeave = 8,
  kCapHighSpeed = 9,
  kCapGlossOptimizer = 10,
  kCapAutoCut = 11,
  kCapInk = 12,
  kCapLeftMargin = 16,
  kCapTopMargin = 17,
  kCapColorMode = 19,
  kCapBrightness = 20,
  kCapContrast = 21,
  kCapSaturation = 22,
  kCapCyan = 24,
  kCapMagenta = 25,
  kCapYellow = 26,
  kCapInkSet = 27,
  kCapPaperWidth = 49,
  kCapPaperLength = 50,
  kCapPrintableWidth = 51,
  kCapPrintableLength = 52,
};

#ifdef __cplusplus
}
#endif

#endif  // VEXA_CONTEXT_NODE_H
