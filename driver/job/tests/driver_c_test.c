/* The driver interface as a plain C host sees it: the header compiles as C
 * and a small job runs through the functions it declares. */
#include <stdio.h>
#include <string.h>

#include "driver/job/driver.h"

/* The colour DRAFT job at 120 dpi input on a small sheet. */
static const struct {
  int id;
  const char* value;
} kOptions[] = {
    {12, "COLOR"}, {27, "DEFAULT"}, {4, "BASIC"}, {1, "A4"},   {2, "AUTO"}, {3, "OFF"},
    {5, "120"},    {6, "DRAFT"},    {8, "OFF"},   {9, "ON"},   {7, "ED"},   {19, "PHOTO"},
    {49, "120"},   {50, "120"},     {51, "100"},  {52, "100"},
};
enum { kOptionCount = sizeof kOptions / sizeof kOptions[0] };

int main(void) {
  ContextNode nodes[kOptionCount];
  void* handle = NULL;
  unsigned char pixels[8 * 3 * 4];
  BandBuffer plane;
  FILE* out = tmpfile();
  int i;

  for (i = 0; i < kOptionCount; ++i) {
    nodes[i].next = i + 1 < kOptionCount ? &nodes[i + 1] : NULL;
    nodes[i].id = kOptions[i].id;
    nodes[i].value = (char*)kOptions[i].value; /* the driver never writes it */
  }
  memset(pixels, 0x80, sizeof pixels);
  plane.stride = 8 * 3;
  plane.data = pixels;

  if (!out || OpenDriver(&handle) != kDriverOk || !handle) return 1;
  /* A page without a job is refused as any other failure. */
  if (StartPage(handle, nodes) != kDriverFailed) return 1;
  if (StartJob(handle, nodes, out) != kDriverOk) return 1;
  if (StartPage(handle, nodes) != kDriverOk) return 1;
  if (BandOutput(handle, 8, 4, &plane, NULL) != kDriverOk) return 1;
  if (EndPage(handle, 0) != kDriverOk || EndJob(handle) != kDriverOk) return 1;
  if (CloseDriver(handle) != kDriverOk) return 1;
  if (ftell(out) <= 0) return 1;
  if (fclose(out) != 0) return 1;
  puts("ok");
  return 0;
}
