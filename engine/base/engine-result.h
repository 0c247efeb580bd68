// The results of the imaging engine, shared by all its parts: 0 for
// success; other codes of the colour and halftone sides pass through.
#ifndef VRK_ENGINE_BASE_ENGINE_RESULT_H
#define VRK_ENGINE_BASE_ENGINE_RESULT_H

enum KorvResult : int {
  kKorvOk = 0,
  kKorvNoBlock = 1,           // a wanted resource id has no block
  kKorvLevelCurve = 256,      // a level-curve step failed
  kKorvAllocFailed = 257,     // memory-handle allocation
  kKorvLockFailed = 258,      // memory-handle lock
  kKorvUnlockFailed = 259,    // memory-handle unlock
  kKorvFreeFailed = 260,      // memory-handle free
  kKorvBadArgument = 512,     // null or wrong argument, version, combination
  kKorvRefused = 513,         // parameters refused, setting out of range
  kKorvNoColorInfo = 514,     // setting out of range or no colour info
  kKorvBadLayout = 515,       // unknown pixel layout
  kKorvMalformed = 768,       // malformed resource or unexpected state
  kKorvBadSmbVersion = 992,   // unreadable dot-weight resource version
  kKorvUnpackFailed = -200,   // a packed block does not unpack
  kKorvBadColorTable = -300,  // a malformed colour table
};

#endif  // VRK_ENGINE_BASE_ENGINE_RESULT_H
