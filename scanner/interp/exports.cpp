// The library's plain interface: seven functions with C linkage over the
// one interpreter of the process. No exception leaves them.

#include <new>

#include "scanner/interp/bit-depth.h"
#include "scanner/interp/interpreter.h"
#include "scanner/interp/rulak2w.h"

// Offers a single process-wide interpreter to C callers. int_init stores the two callbacks and
// builds the interpreter, the first int_write opens the device with them, and later reads and
// writes are passed straight on. Until int_init has succeeded, int_write, int_read and int_fini
// return 0. The function_s calls go to the sharpening code and touch none of this state.
#define RULAK_EXPORT extern "C" __attribute__((visibility("default")))

namespace rulak {
namespace {

CommandInterpreter* g_pInterpreter = nullptr;
IoCallback g_pfnRead = nullptr;
IoCallback g_pfnWrite = nullptr;
// Set by the first successful Open and cleared only in CreateInterpreter.
int g_bDeviceOpened = 0;
int g_nInitParam = 0;

// A second start releases the interpreter it replaces; the new one opens
// the device on its own first write.
int CreateInterpreter(IoCallback read, IoCallback write) {
  g_pfnRead = read;
  g_pfnWrite = write;
  delete g_pInterpreter;
  // Cleared before the new one is built, so a constructor that throws leaves no dangling pointer
  // behind.
  g_pInterpreter = nullptr;
  g_bDeviceOpened = 0;
  // nothrow covers the allocation only; an exception from the constructor is caught in int_init.
  auto* interpreter = new (std::nothrow) CommandInterpreter;
  if (interpreter && !interpreter->ready()) {
    delete interpreter;
    interpreter = nullptr;
  }
  g_pInterpreter = interpreter;
  return interpreter ? 1 : 0;
}

int InterpreterRead(unsigned char* buf, unsigned len) {
  return g_pInterpreter->Read(buf, len);
}

int InterpreterWrite(unsigned char* buf, unsigned len) {
  if (!g_bDeviceOpened) {
    // A failed open leaves the flag clear, so the next write tries again.
    if (!g_pInterpreter->Open(g_pfnRead, g_pfnWrite)) return 0;
    g_bDeviceOpened = 1;
  }
  return g_pInterpreter->Write(buf, len);
}

int InterpreterClose() {
  return g_pInterpreter->Close();
}

[[maybe_unused]] int InterpreterReserved() {
  return g_pInterpreter->Reserved();
}

}  // namespace
}  // namespace rulak

RULAK_EXPORT int int_init(int param, IoCallback read, IoCallback write) {
  try {
    rulak::g_nInitParam = param;
    return rulak::CreateInterpreter(read, write);
  } catch (...) {
    return 0;
  }
}

RULAK_EXPORT int int_write(unsigned char* buf, unsigned len) {
  try {
    // A null buffer is accepted only with a length of 0.
    if (!rulak::g_pInterpreter || (len && !buf)) return 0;
    return rulak::InterpreterWrite(buf, len);
  } catch (...) {
    return 0;
  }
}

RULAK_EXPORT int int_read(unsigned char* buf, unsigned len) {
  try {
    if (!rulak::g_pInterpreter || (len && !buf)) return 0;
    return rulak::InterpreterRead(buf, len);
  } catch (...) {
    return 0;
  }
}

RULAK_EXPORT int int_fini(void) {
  try {
    if (!rulak::g_pInterpreter) return 0;
    return rulak::InterpreterClose();
  } catch (...) {
    return 0;
  }
}

RULAK_EXPORT int function_s_0(int a, int b, int c, int d, double* coef) {
  return rulak::PrepareSharpness(a, b, c, d, coef);
}

RULAK_EXPORT int function_s_1(unsigned char* src, unsigned char* dst, int count, int colour,
                              double* coef) {
  // Only the low byte of colour counts: 0x101 selects three bytes a pixel just as 1 does.
  return rulak::SharpenLine(src, dst, count, colour & 0xFF, coef);
}

RULAK_EXPORT void int_power_saving_mode(void) {}
