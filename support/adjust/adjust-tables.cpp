// The model's built-in adjustment tables: the adjustments it offers, the
// wizard pages of the three kinds, their messages and the titles.
#include "support/adjust/adjust-private.h"

namespace {

// Message texts by number (gettext ids of the library's text domain).
constexpr const char* kMessage[] = {
    nullptr,
    // 1
    "The Print Head Alignment utility improves printout quality if used before printing in High "
    "Speed mode.\n\nIt also fixes misaligned vertical lines and blurry printouts.",
    // 2
    "The printer will print an alignment sheet.\n\nPlease make sure that the printer is on and "
    "connected to the computer. Print head alignment requires several sheets of A4 or Letter size "
    "paper.\n\nClick \"Next\" when ready.",
    // 3
    "Look at the alignment sheet.\n\nFind the patterns on the printed sheet that are vertically "
    "aligned. Then click the drop down list and select the number of those alignment patterns "
    "from the lists below and click \"OK\". This will make the new settings take effect.\n\nIf "
    "you cannot find an aligned pattern, select the number of the most aligned pattern, and click "
    "\"Retry\". The alignment sheet will be printed again.",
    // 4
    "The printer will print an alignment sheet for black printing (#1).\n\nPlease make sure that "
    "the printer is turned on and is connected to the computer.\nPrint head alignment requires "
    "several sheets of A4 or Letter size Tessel Satin Sheet.\n\nClick \"Next\" when ready.",
    // 5
    "The printer will print an alignment sheet for black printing (#2).\n\nReload the sheet "
    "printed side up, inserting the top edge first.\n\nClick \"Next\" when ready.",
    // 6
    "The printer will print an alignment sheet for black printing (#3).\n\nReload the sheet "
    "printed side up, inserting the top edge first.\n\nClick \"Next\" when ready.",
    // 7
    "Look at the alignment sheet.\nDecide which pattern is the least grainy. Select the number "
    "that corresponds to that pattern from the drop-down list and click \"OK\".\n\nIf you cannot "
    "find a smooth pattern, select the number for the pattern that is the least grainy, and click "
    "\"Retry\". The alignment sheet will be printed again.",
    // 8
    "The printer will print an alignment sheet for color printing (#1).\n\nPlease make sure that "
    "the printer is turned on and is connected to the computer.\nPrint head alignment requires "
    "several sheets of A4 or Letter size Tessel Satin Sheet.\n\nClick \"Next\" when ready.",
    // 9
    "The printer will print an alignment sheet for color printing (#2).\n\nReload the sheet "
    "printed side up, inserting the top edge first.\n\nClick \"Next\" when ready.",
    // 10
    "The printer will print an alignment sheet for color printing (#3).\n\nReload the sheet "
    "printed side up, inserting the top edge first.\n\nClick \"Next\" when ready.",
    // 11
    "A black horizontal alignment sheet will be printed.\nMake sure that A4 or Letter size plain "
    "paper is loaded in the sheet feeder.\n\nClick \"Next\" when ready.",
    // 12
    "Look at the alignment sheet.\nFind the pattern with no black or white band. Select the "
    "number that corresponds to that pattern from the list below and click \"OK\".\n\nIf each "
    "pattern contains a band, select the pattern with the thinnest band. Click \"Retry\". The "
    "selected pattern will shift to the center position and a new alignment sheet will be "
    "printed.",
    // 13
    "A color horizontal alignment sheet will be printed.\nMake sure that A4 or Letter size plain "
    "paper is loaded in the sheet feeder.\n\nClick \"Next\" when ready.",
    // 14
    "Look at the alignment sheet.\nFind the pattern with no color band. Select the number that "
    "corresponds to that pattern from the list below and click \"OK\".\n\nIf each pattern "
    "contains a band, select the pattern with the thinnest band. Click \"Retry\". The selected "
    "pattern will shift to the center position and a new alignment sheet will be printed.",
    // 15
    "A black vertical alignment sheet will be printed.\n\nMake sure that the printer is turned on "
    "and connected to the computer.\nAlso make sure that A4 size plain paper is loaded in the "
    "sheet feeder.\n\nClick \"Next\" when ready.",
    // 16
    "Look at the alignment sheet.Find the square without any visible bands in sets #1 though "
    "#5.Select the number that corresponds to that square from the list below for all sets.\n\nIf "
    "every square contains a band, select the square with the thinnest bandor bands.\nThen click "
    "Retry.",
    // 17
    "A color vertical alignment sheet will be printed.\n\nMake sure that the printer is turned on "
    "and connected to the computer.\nAlso make sure that A4 size plain paper is loaded in the "
    "sheet feeder.\n\nClick \"Next\" when ready.",
    // 18
    "The printer will print an alignment sheet and perform print head alignment "
    "automatically.\n\nMake sure that the printer is turned on and connected to the "
    "computer.\nAlso make sure that A4 size default paper is loaded in the sheet feeder.\n\nClick "
    "\"OK\" when ready.",
    // 19
    "This utility guides you through replacing an old or damaged ink cartridge.\nClick the button "
    "for the ink cartridge you want to replace.\nIf the ink cartridge is not empty and your "
    "printout is fine, you can continue using the cartridge until an alert message instructs you "
    "to replace it.\nClick Cancel to exit this utility.",
    // 20
    "Open the printer cover.",
    // 21
    "Lift up the clamp over the black ink cartridge as far as it will go.\nThe cartridge rises "
    "partly out of the cartridge holder.\nLift the cartridge out of the printer and dispose of it "
    "properly.\nDo not take the used cartridge apart or try to refill it.",
    // 22
    "Remove a new black ink cartridge from its package.\nRemove the yellow tape seal from the "
    "cartridge.",
    // 23
    "Place the cartridge, with its blue label facing up, into the cartridge holder.\nPush the ink "
    "cartridge clamp down until it locks into place.\nClick OK to start ink charging.",
    // 24
    "Lift up the clamp over the color ink cartridge as far as it will go.\nThe cartridge rises "
    "partly out of the cartridge holder.\nLift the cartridge out of the printer and dispose of it "
    "properly.\nDo not take the used cartridge apart or try to refill it.",
    // 25
    "Remove a new color ink cartridge from its package.\nRemove the yellow tape seal from the "
    "cartridge.",
    // 26
    "Please wait.",
    // 27
    "Ink charging in progress. Please wait.",
    // 28
    "This utility prints a cut position adjustment pattern and then cuts the paper.\nCheck that "
    "the printer cable is connected, and then turn the printer on.\nAlso, set the NORDA original "
    "roll paper to the printer.\n\nClick \"Next\" when ready.",
    // 29
    "Check the cut roll paper and find the pattern number that is cut at the most correct "
    "position of the color border.\n\nSelect the pattern number from the drop down list and then "
    "click \"OK\".",
};
// Rows refer to messages by index, so the null at 0 is counted too and message n stays at
// kMessage[n]. A dropped comma between two entries would join their literals into one and shift
// every later number; the count would then be 29 and the build stops here. Two entries that
// changed places would still pass.
static_assert(sizeof kMessage / sizeof kMessage[0] == 30, "29 messages");

// Short names keep each row's action list on one line. The order inside a list matters: show_row
// puts the first action in the caller's own node and links the others behind it in the order
// written, so {R, C, O} reaches the navigator as retry, cancel, OK.
constexpr int C = ADJ_ACT_CANCEL, R = ADJ_ACT_RETRY, O = ADJ_ACT_OK, B = ADJ_ACT_BACK,
              N = ADJ_ACT_NEXT;

}  // namespace

extern "C" {

// Each row gives an adjustment id, its number of pattern sets and its pattern file; id -1 ends the
// table. InitAdjHandle copies the rows into arrays indexed by id, so id 8 gets set_counts[8] = 5
// and a path ending in PATCH.PRN.COLOR, while an id without a row keeps 0 sets and an empty path.
// ReferAdjID hands out the ids in this order, 8, 2, 6, and returns null when the first id is 0 or
// less, so the first row needs a positive id. A path that does not fit kAdjText makes
// InitAdjHandle fail.
const AdjAlignRow align_data[] = {
    {8, 5, "PATCH.PRN.COLOR"},
    {2, 1, "BAND.PRN"},
    {6, 1, "BAND.PRN.COLOR"},
    {-1, 0, nullptr},
};

// This model's own page tables hold no rows: the default tables serve it.
const AdjPageRow dot_page_data[] = {{0, -1, nullptr, -1, -1, 0, {}, 0, {}}};
// find_row stops at page -1, the second field here, whatever the group says. It also searches the
// default table after this one and prefers a match there, so a row added here shows only for a
// cartridge and page that no default row serves.
const AdjPageRow ink_page_data[] = {{0, -1, nullptr, -1, -1, 0, {}, 0, {}}};
// A cut row has no group, so the page that ends the table is the first field.
const AdjCutRow cut_page_data[] = {{-1, nullptr, -1, -1, 0, {}, 0, {}}};

// InitAdjHandle copies this into the handle, so a new value reaches an open handle only when
// InitAdjHandle runs on it again. The mode decides which page table ReferAdjPage searches and
// which function FixAdjPage calls, and the cartridge mode also starts the status poll.
int navi_mode = ADJ_MODE_ALIGNMENT;
// ReferAdjPage reads the handle's copy for page 4 of adjustment 1 only: 3 or 4 gives 7 choices
// with 4 preselected, and other values, such as this 12, give 9 choices with 5 preselected.
int ex_bits = 12;
// InitAdjHandle takes this over only when it is above 0. With -1 or 0 the handle keeps its
// cartridge, which is 0 (black) in a handle fresh from calloc; 1 selects colour and 2 both.
// SetInkCartridge stores its value without this test.
int ink_select = -1;
int sn_flag = 0;

}  // extern "C"

// ReferAdjPage finds a row by adjustment id and page, and the first match wins, so groups may
// stand in any order but a second row with the same pair would never show. Pages with -1 choices
// offer no pattern number; the others preselect the middle one, such as 8 of 15. The counts before
// the action and picture lists are written by hand, and show_row copies only that many, so they
// must change with the lists. The texts are gettext keys: a reworded message loses its translation
// until the catalogue has the new wording.
const AdjPageRow default_dot_page_data[] = {
    {0, 0, kMessage[1], -1, -1, 2, {C, N}, 1, {"S1901"}},
    {0, 1, kMessage[2], -1, -1, 2, {C, N}, 1, {"S1901"}},
    {0, 2, kMessage[3], 15, 8, 3, {R, C, O}, 1, {"S1901"}},
    {4, 0, kMessage[1], -1, -1, 2, {C, N}, 1, {"S1901"}},
    {4, 1, kMessage[2], -1, -1, 2, {C, N}, 1, {"S1901"}},
    {4, 2, kMessage[3], 15, 8, 3, {R, C, O}, 1, {"S1901"}},
    {1, 0, kMessage[1], -1, -1, 2, {C, N}, 1, {"A0101"}},
    {1, 1, kMessage[4], -1, -1, 2, {C, N}, 1, {"A0101"}},
    {1, 2, kMessage[5], -1, -1, 2, {C, N}, 1, {"A0201"}},
    {1, 3, kMessage[6], -1, -1, 2, {C, N}, 1, {"A0201"}},
    {1, 4, kMessage[7], 9, 5, 3, {R, C, O}, 1, {"S1901"}},
    {5, 0, kMessage[8], -1, -1, 2, {C, N}, 1, {"A0101"}},
    {5, 1, kMessage[8], -1, -1, 2, {C, N}, 1, {"A0101"}},
    {5, 2, kMessage[9], -1, -1, 2, {C, N}, 1, {"A0201"}},
    {5, 3, kMessage[10], -1, -1, 2, {C, N}, 1, {"A0201"}},
    {5, 4, kMessage[7], 9, 5, 3, {R, C, O}, 1, {"S1901"}},
    {2, 0, kMessage[4], -1, -1, 2, {C, N}, 1, {"S1901"}},
    {2, 1, kMessage[11], -1, -1, 2, {C, N}, 1, {"S1901"}},
    {2, 2, kMessage[12], 7, 4, 3, {R, C, O}, 1, {"S1901"}},
    {6, 0, kMessage[8], -1, -1, 2, {C, N}, 1, {"S1901"}},
    {6, 1, kMessage[13], -1, -1, 2, {C, N}, 1, {"S1901"}},
    {6, 2, kMessage[14], 7, 4, 3, {R, C, O}, 1, {"S1901"}},
    {7, 0, kMessage[1], -1, -1, 2, {C, N}, 2, {"S1901", "R01B01"}},
    {7, 1, kMessage[15], -1, -1, 2, {C, N}, 1, {"S1901"}},
    {7, 2, kMessage[16], 9, 5, 3, {R, C, O}, 1, {"S1901"}},
    {8, 0, kMessage[1], -1, -1, 2, {C, N}, 2, {"S1901", "R01B01"}},
    {8, 1, kMessage[17], -1, -1, 2, {C, N}, 1, {"S1901"}},
    {8, 2, kMessage[16], 9, 5, 3, {R, C, O}, 1, {"S1901"}},
    {9, 0, kMessage[1], -1, -1, 2, {C, N}, 2, {"S1901", "R01B01"}},
    {9, 1, kMessage[18], -1, -1, 2, {C, O}, 1, {"S1901"}},
    {0, -1, nullptr, -1, -1, 0, {}, 0, {}},
};

// Group 2 serves both cartridges through the page mapping of ReferAdjPage.
const AdjPageRow default_ink_page_data[] = {
    {2, 0, kMessage[19], -1, -1, 2, {C, N}, 1, {"R01B01"}},
    {2, 1, kMessage[20], -1, -1, 1, {N}, 3, {"R0201", "R0202", "R0203"}},
    {2, 2, kMessage[21], -1, -1, 1, {N}, 3, {"R0301", "R0302", "R0303"}},
    {2, 3, kMessage[22], -1, -1, 2, {B, N}, 4, {"R0401", "R0402", "R0403", "R0404"}},
    {2, 4, kMessage[23], -1, -1, 2, {C, O}, 4, {"R0501", "R0502", "R0503", "R0504"}},
    {2, 6, kMessage[24], -1, -1, 1, {N}, 3, {"R0701", "R0702", "R0703"}},
    {2, 7, kMessage[25], -1, -1, 2, {B, N}, 4, {"R0801", "R0802", "R0803", "R0804"}},
    {2, 8, kMessage[23], -1, -1, 2, {C, O}, 5, {"R0901", "R0902", "R0903", "R0904", "R0905"}},
    {2, 9, kMessage[26], -1, -1, 0, {}, 1, {"R01B01"}},
    {2, 10, kMessage[27], -1, -1, 0, {}, 1, {"R1001"}},
    {1, 1, kMessage[20], -1, -1, 1, {N}, 3, {"R0201", "R0202", "R0203"}},
    {0, 1, kMessage[20], -1, -1, 1, {N}, 3, {"R0201", "R0202", "R0203"}},
    {0, -1, nullptr, -1, -1, 0, {}, 0, {}},
};

// The page alone selects a row here; the adjustment id is ignored. Page 0 asks for the print, page
// 1 offers 17 pattern numbers with the middle one, 9, preselected, and for page 2 or above
// ReferAdjPage returns 0 and leaves the outputs as they were.
const AdjCutRow default_cut_page_data[] = {
    {0, kMessage[28], -1, -1, 2, {C, N}, 1, {"S1901"}},
    {1, kMessage[29], 17, 9, 2, {C, O}, 1, {"S1901"}},
    {-1, nullptr, -1, -1, 0, {}, 0, {}},
};

// GetTitle walks the rows until id -1, so their order is free and 6 may stand before 5. It copies
// the text as written, without gettext, so titles are not translated. An id without a row, such as
// 10, leaves the caller's buffer untouched and returns ADJ_NO_TITLE. The extern declaration in
// adjust-private.h is what lets adjust.cpp link to this table, since a const array is otherwise
// local to its source file.
const AdjTitleRow title_data[] = {
    {0, "RULED - GAP ADJUSTMENTING"},
    {1, "PATCH - GAP ADJUSTMENTING"},
    {2, "BAND - GAP ADJUSTMENTING"},
    {3, "AUTOCUT - GAP ADJUSTMENTING"},
    {4, "COLOR RULED - GAP ADJUSTMENTING"},
    {6, "COLOR BAND - GAP ADJUSTMENTING"},
    {5, " COLOR PATCH - GAP ADJUSTMENTING"},
    {7, "PATCH - GAP ADJUSTMENTING"},
    {8, "COLOR PATCH - GAP ADJUSTMENTING"},
    {9, "AUTO PATCH - GAP ADJUSTMENTING"},
    {-1, nullptr},
};
