// Porting layer: thin wrappers over the standard library on this platform.

#include "core/port/port.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/port/builtin-tables.h"
#include "core/port/port-private.h"

namespace port {

// The local static is built on the first call, so code that runs during static initialisation can
// reach it too.
Overrides& overrides() {
  static Overrides o;
  return o;
}

}  // namespace port

namespace {

// True when this call is the one the test asked to fail.
bool fault_due(long port::MemFaults::*call) {
  long& countdown = port::overrides().faults.*call;
  if (countdown <= 0) return false;
  // With a fault number of 3, the first two calls count down to 2 and 1 and succeed, and the third
  // reaches 0 and fails. The counter then stays at 0, so one setting fails one call.
  return --countdown == 0;
}

const port::TableSet& tables() {
  // Looked up afresh for each query, so a change of tables takes effect at the next lookup.
  const port::TableSet* t = port::overrides().tables;
  return t ? *t : port::builtin_tables();
}

}  // namespace

// --- memory handles ---------------------------------------------------------

OsMemHandle os_mem_alloc(int size) {
  // The size is tested first, so a refused size does not use up a step of the fault countdown.
  if (size <= 0 || fault_due(&port::MemFaults::mem_alloc)) return nullptr;
  return std::calloc(1, static_cast<std::size_t>(size));
}

void* os_mem_lock(OsMemHandle handle) {
  if (fault_due(&port::MemFaults::mem_lock)) return nullptr;
  return handle;
}

int os_mem_unlock(OsMemHandle) {
  return fault_due(&port::MemFaults::mem_unlock) ? 1 : 0;
}

int os_mem_free(OsMemHandle handle) {
  // Freed before the fault is consulted; a reported failure therefore still leaves the handle
  // dead.
  std::free(handle);
  return fault_due(&port::MemFaults::mem_free) ? 1 : 0;
}

// --- plain memory -----------------------------------------------------------

void* os_calloc(long size) {
  if (size <= 0 || fault_due(&port::MemFaults::calloc)) return nullptr;
  void* block = std::calloc(1, static_cast<std::size_t>(size));
  // Only blocks really obtained are counted, and no free subtracts from the sum.
  if (block) port::overrides().plainBytes += size;
  return block;
}

void* os_alloc(long size) {
  // Going through os_calloc keeps both calls on one fault counter and one byte count.
  return os_calloc(size);
}

int os_free(void* block) {
  std::free(block);
  return 0;
}

int os_release(void* block) {
  std::free(block);
  return 1;
}

void* os_mem_zero(void* buffer, long length) {
  // A negative length would become a huge size_t, so it is treated like 0 and leaves the buffer
  // alone.
  if (length > 0) std::memset(buffer, 0, static_cast<std::size_t>(length));
  return buffer;
}

void* os_mem_copy(void* destination, const void* source, long length) {
  if (length > 0) std::memcpy(destination, source, static_cast<std::size_t>(length));
  return destination;
}

void* os_pool_alloc(long) {
  return nullptr;
}
int os_pool_free(void*) {
  return 0;
}
std::uint32_t os_free_bytes() {
  return 0xFFFFFFFFu;
}
std::uint32_t os_pool_free_bytes() {
  return 0;
}

// --- built-in data ----------------------------------------------------------

const std::int16_t* os_get_model_table(int type, void*, std::size_t* size) {
  const port::TableSet& t = tables();
  // The first entry of a type wins if a type occurs twice.
  for (std::size_t i = 0; i < t.model_count; ++i) {
    if (t.model[i].type == type) {
      if (size) *size = t.model[i].size;
      return t.model[i].data;
    }
  }
  if (size) *size = 0;
  return nullptr;
}

void os_release_model_table(const std::int16_t*, void*) {}
void* os_provider_lock(void* provider) {
  return provider;
}
void os_provider_unlock(void*) {}

const std::uint16_t* os_get_resource_index(int id, int, std::size_t* size) {
  const port::TableSet& t = tables();
  for (std::size_t i = 0; i < t.rule_count; ++i) {
    if (t.rule[i].id == id) {
      if (size) *size = t.rule[i].size;
      return t.rule[i].data;
    }
  }
  if (size) *size = 0;
  // Unlike a missing model table, a missing rule table is also reported on stderr.
  std::fprintf(stderr, "[ %d ]---ERROR\n", id);
  return nullptr;
}

// --- output -----------------------------------------------------------------

int os_write_command(OutputWriter* writer, int kind, const std::uint8_t* data, int length, int) {
  // These two kinds are answered before the writer is looked at, so they give 0 and 1 even with a
  // null writer.
  if (kind == kCmdRefused2) return 0;
  if (kind == kCmdFormFeed) return 1;
  if (!writer || !writer->write || length < 0) return 0;
  const int flag = kind == kCmdCarriageReturn ? 1 : 0;
  return writer->write(data, static_cast<unsigned>(length), flag, writer->user);
}

// --- text -------------------------------------------------------------------

int os_str_copy(char* destination, int limit, const char* source) {
  if (!destination || limit <= 0) return 0;
  if (!source) {
    destination[0] = '\0';
    return 0;
  }
  const std::size_t room = static_cast<std::size_t>(limit) - 1;
  // Looks at no more than limit characters. With limit 5, room is 4: "abcd" gives n = 4 and fits,
  // while "abcde" gives 5, is cut to "abcd" and returns 0.
  const std::size_t n = strnlen(source, room + 1);
  const std::size_t copied = n > room ? room : n;
  std::memcpy(destination, source, copied);
  destination[copied] = '\0';
  return n <= room ? 1 : 0;
}

int os_str_length(const char* text, int limit, int* length) {
  if (!text || limit <= 0 || !length) return 0;
  const std::size_t n = strnlen(text, static_cast<std::size_t>(limit));
  // No terminator was found within the limit; *length keeps its old value.
  if (n >= static_cast<std::size_t>(limit)) return 0;
  *length = static_cast<int>(n);
  return 1;
}

// --- time and messages --------------------------------------------------------

void os_local_time(std::tm* out) {
  const port::Overrides& o = port::overrides();
  if (o.clockFixed) {
    // UTC keeps a fixed clock independent of the machine's time zone.
    if (!gmtime_r(&o.fixedTime, out)) std::memset(out, 0, sizeof *out);
    return;
  }
  const std::time_t now = std::time(nullptr);
  if (!localtime_r(&now, out)) std::memset(out, 0, sizeof *out);
}

void _MessageBox(const char* title, const char* text) {
  std::fprintf(stderr, "[ %s ]\n%s\n", title ? title : "", text ? text : "");
}
