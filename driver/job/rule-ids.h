// The ids of the printer model's rule tables as the job settings use them:
// the tables they evaluate, the key attributes they fill and the parameters
// they take over. Parameter ids double as key attributes where a later
// table keys on what an earlier one gave.
#ifndef VRK_DRIVER_JOB_RULE_IDS_H
#define VRK_DRIVER_JOB_RULE_IDS_H

namespace job {

// Chains the settings evaluate.
enum RuleTable : int {
  kMediaTable = 20000,
  kDotTable = 20050,
  kColorPrintTable = 20500,
  kMonoPrintTable = 20520,
  kWidePrintTable = 20540,  // colour class 2; absent from this model
  kLayoutTable = 21000,
  kPaperTable = 25000,
  kFeedTable = 25020,
  kInkModeTable = 25040,
  kPaperExtraTable = 25060,  // absent from this model
  kBlockTable = 26000,
  kAdjustTable = 27000,    // absent from this model
  kAdjustExTable = 27500,  // absent from this model
};

// Key attributes that hold the job's own values.
enum RuleAttribute : int {
  kAttrColorClass = 0,  // 0 mono, 1 colour, 2 colour class two (remote tables only)
  kAttrMedia = 1,
  kAttrPaperSize = 2,
  kAttrPrintResX = 3,
  kAttrPrintResY = 4,
  kAttrPaperSource = 5,  // the remote tables: the paper-source pass value
  kAttrBitsPerDot = 6,
  kAttrMicroWeave = 7,
  kAttrSuperWeave = 8,
  kAttrHighSpeed = 9,
  kAttrColorCode = 10,
  kAttrInkSet = 11,
  kAttrRuleAttribute = 12,   // the job block's ruleAttribute
  kAttrTray = 13,            // the automatic tray or the side region
  kAttrExtRuleKey = 14,      // the optional value kRuleKey, -1 without it
  kAttrIdentityBytes = 15,   // 15 to 21: the job identity's rule bytes
  kAttrBottomMargin = 47,    // 0 none, 1 the margin, 2 the margin of the automatic tray
  kAttrRuleSettingOff = 48,  // kJobRuleSettingOff
  kAttrDuplex = 49,          // 1 duplex, 2 the other duplex mode, 0 none
  kAttrNone = 50,            // always -1
  kAttrRuleSettingOn = 51,   // kJobRuleSettingOn
  kAttrBlackSaving = 52,
  kAttrExtUnidirectional = 53,  // the optional value kUnidirectional, 0 without it
  kAttrExtMechMode = 54,        // the optional value kMechMode, 0 without it
  kAttrWeaveOption = 55,        // kWeaveRuleOption
  kAttrColorForced = 56,
  kAttrRuleSetting = 20004,  // the value of kPRuleSetting (remote tables)
};

constexpr int kIdentityByteCount = 7;

// How many block parameters of each kind there are.
constexpr int kBlockWords = 50;
constexpr int kBlockBytes = 100;
constexpr int kBlockWordsAt = 25;

// Parameters the tables give.
enum RuleParam : int {
  // The media table.
  kPMediaClass = 10000,  // media class of the colour matching
  kPPrintKind = 10001,
  kPMediaId = 10002,  // MI's media; also a key of the remote tables
  kPPaperThickness = 10003,
  kPMediaNumber = 10004,  // MT
  kPMarginArea = 10005,   // 1: the raster output takes the margin area
  // The dot table.
  kPDotConfig = 10100,
  kPDotKey = 10101,  // a key of the media table and later ones
  // The print table.
  kPDotSize = 11000,
  kPPrinterWeave = 11001,  // 0: micro weave turns the raster weave switch on
  kPFlagsAHigh = 11002,    // the rule flag words, a byte each
  kPFlagsALow = 11003,
  kPFlagsBHigh = 11004,
  kPFlagsBLow = 11005,
  kPFlagsC3 = 11006,  // bits 24 to 31 of C
  kPFlagsC2 = 11007,
  kPFlagsC1 = 11008,
  kPFlagsC0 = 11009,
  kPTopAdjust = 11010,
  kPBottomAdjust = 11011,
  kPTrayTopAdjust = 11012,
  kPTrayBottomAdjust = 11013,
  kPSelector = 11014,
  kPDotMode = 11015,
  kPColorMode = 11016,
  kPInkCommand = 11017,
  kPRasterExtra = 11018,  // 1: the raster pipeline takes the job's rasterExtra
  kPLayoutKeyA = 11019,   // keys of the layout table
  kPRemoteKey = 11020,    // a key of the remote tables
  kPLayoutKeyB = 11021,
  kPDoubleUnitX = 11022,  // 1: twice the horizontal unit, and half steps
  kPExtScale = 11023,     // of the optional value kKeyOne
  kPExtOffset = 11024,    // of the optional value kMechOffset
  kPPrintSpare = 11025,
  // The layout table.
  kPEngineLayout = 12000,
  kPRegionKind = 12001,
  kPRegionFlagsHigh = 12002,
  kPRegionFlagsLow = 12003,
  kPRegionTop = 12004,  // 1/360 inch
  kPRegionBottom = 12005,
  kPRegionLeft = 12006,
  kPRegionRight = 12007,
  kPFirstPrintedRow = 12100,  // 1/360 inch
  kPRepeatCount = 12101,      // the paper advance between joined pages
  kPInkSetCommand = 12102,
  kPLayoutSpare = 12103,
  kPDryTimeCode = 12200,  // followed by its value
  kPDryTimeValue = 12201,
  kPTrimHigh = 12210,  // followed by the low byte
  kPTrimLow = 12211,
  kPCustomCount = 12220,  // followed by that many custom bytes
  kPCustomByte = 12221,   // 12221 to 12228
  kPPaperPathCode = 12240,
  kPPaperPathValue = 12241,
  kPRemoteMode = 12300,  // 12300 to 12304: remote mode entries 0, 1, 2, 128, 129
  kPRemoteEntryCode = 12500,
  kPRemoteEntryValue = 12501,
  kPBlockKind = 12600,    // how the remote parameter blocks are built
  kPBlockLength = 12601,  // bytes of a remote parameter block
  kPRuleSetting = 12602,  // block byte 10; the job flags may override it
  // The paper and remote tables.
  kPPaperId = 20000,  // MI's paper
  kPRemoteKey1 = 20001,
  kPRemoteKey2 = 20002,
  kPRemoteKey3 = 20003,
  // The block table: a remote parameter block's words and bytes.
  kPBlockWord = 21000,    // + k, k below kBlockWords: a word at byte 1 + 2k
  kPBlockByte = 22000,    // + k, k below kBlockBytes: a byte at 1 + k
  kPBlockWordAt = 23000,  // + k, k from 1 to kBlockWordsAt: a word at byte 2k
  // The feed-adjustment tables.
  kPFeedAdjust = 24000,    // four values
  kPFeedAdjustEx = 24100,  // six values
};

}  // namespace job

#endif  // VRK_DRIVER_JOB_RULE_IDS_H
