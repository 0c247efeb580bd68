// Porting layer of the driver library: memory, built-in tables, output, text.
//
// The job classes, the raster pipeline and the imaging engine reach the
// operating system and the built-in per-model data only through these calls.
#ifndef VRK_CORE_PORT_PORT_H
#define VRK_CORE_PORT_PORT_H

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "core/port/vrk-export.h"

// One block of engine memory. On this platform the handle is the address.
typedef void* OsMemHandle;

extern "C" {
VRK_EXPORT OsMemHandle os_mem_alloc(int size);
VRK_EXPORT void* os_mem_lock(OsMemHandle handle);
VRK_EXPORT int os_mem_unlock(OsMemHandle handle);
VRK_EXPORT int os_mem_free(OsMemHandle handle);
}

// Plain memory: zero-filled blocks, null for a size of 0 or less.
void* os_calloc(long size);
void* os_alloc(long size);
int os_free(void* block);
int os_release(void* block);
void* os_mem_zero(void* buffer, long length);
void* os_mem_copy(void* destination, const void* source, long length);

// The second memory pool of other platforms; absent here.
void* os_pool_alloc(long size);
int os_pool_free(void* block);
std::uint32_t os_free_bytes();
std::uint32_t os_pool_free_bytes();

// Built-in model tables (signed 16-bit arrays selected by a type number) and
// rule tables (16-bit arrays selected by an id). When `size` is given it
// receives the table's length in values, so readers can check their offsets.
const std::int16_t* os_get_model_table(int type, void* provider, std::size_t* size = nullptr);
void os_release_model_table(const std::int16_t* table, void* provider);
void* os_provider_lock(void* provider);
void os_provider_unlock(void* provider);
const std::uint16_t* os_get_resource_index(int id, int reserved, std::size_t* size = nullptr);

// The writer through which the raster pipeline emits its commands.
struct OutputWriter {
  std::int32_t reserved;
  void* user;
  int (*write)(const std::uint8_t* data, unsigned length, int flag, void* user);
};

// Kinds of raster command (the bytes of each are built by the raster writer).
enum CommandKind : int {
  kCmdSelectColor = 0,
  kCmdSelectColorDensity = 1,
  kCmdRefused2 = 2,
  kCmdRawData = 3,
  kCmdRasterDot = 4,
  kCmdMicroWeave = 5,
  kCmdAbsVPos = 6,
  kCmdRelVPos = 7,
  kCmdAbsHPos = 8,
  kCmdRelHPos = 9,
  kCmdRelFineHPos = 10,
  kCmdFormFeed = 11,
  kCmdCarriageReturn = 12,
  kCmdForcePrint = 13,
  kCmdEscD = 14,
  kCmdDotSize = 15,
  kCmdRasterResolution = 16,
  kCmdRasterI = 17,
  kCmdAbsVPosLong = 18,
  kCmdRelVPosLong = 19,
  kCmdAbsHPosLong = 20,
  kCmdRefused21 = 21,
  kCmdRefused22 = 22,
  kCmdRefused23 = 23,
  kCmdEscM = 24,
  kCmdFirmMask = 25,
};

// Hands one built command to the writer. Kind 2 is dropped (0), kind 11 is
// dropped but counts as written (1); kind 12 reaches the writer with flag 1.
int os_write_command(OutputWriter* writer, int kind, const std::uint8_t* data, int length,
                     int flag = 0);

// Text helpers that honour their limits (the limit counts the terminator).
// os_str_copy copies at most limit - 1 characters and terminates the copy;
// it returns 1 when the whole text fitted and 0 when it did not or an
// argument is unusable. os_str_length returns 1 and stores the length when a
// terminator lies within the limit, else 0.
int os_str_copy(char* destination, int limit, const char* source);
int os_str_length(const char* text, int limit, int* length);

// Local time for the job's timestamp.
void os_local_time(std::tm* out);

// NOLINTNEXTLINE(bugprone-reserved-identifier): the name the library has always exported
void _MessageBox(const char* title, const char* text);

#endif  // VRK_CORE_PORT_PORT_H
