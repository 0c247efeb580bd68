// A stand-in driver library that takes every call but refuses every band,
// so that the host's reports of refused bands can be seen.

#include <cstdio>

#include "driver/job/driver.h"

extern "C" {
int OpenDriver(void** handle) {
  static int h;
  *handle = &h;
  return kDriverOk;
}
int StartJob(void*, ContextNode*, std::FILE*) {
  return kDriverOk;
}
int StartPage(void*, ContextNode*) {
  return kDriverOk;
}
int BandOutput(void*, int, int, BandBuffer*, BandBuffer*) {
  return kDriverFailed;
}
int EndPage(void*, int) {
  return kDriverOk;
}
int EndJob(void*) {
  return kDriverOk;
}
int CloseDriver(void*) {
  return kDriverOk;
}
}
