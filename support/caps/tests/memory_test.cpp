// The reader out of memory: every failed allocation, wherever it happens
// (in the reader, its lists or libxml2), gives the memory code, never 0 and
// never a crash. The allocator is replaced for this program by one that
// fails the n-th request.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "support/caps/tests/caps-test-support.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
}

namespace {

// Requests left before one fails; negative: none fails.
long g_countdown = -1;

bool fail_now() {
  if (g_countdown < 0) return false;
  return g_countdown-- == 0;
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  if (fail_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  if (fail_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
  if (fail_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(block, size);
}
}

namespace {

// Everything the database holds, as text.
std::string Summary(const CapDatabase* db) {
  std::string out;
  auto context = [&](const ContextNode* list) {
    for (; list != nullptr; list = list->next)
      out += std::to_string(list->id) + "=" + list->value + " ";
    out += "|";
  };
  context(db->printer_context);
  context(db->printer_data);
  for (const CapNode* list : {db->caps, db->common_caps}) {
    for (const CapNode* f = list; f != nullptr; f = f->next) {
      out += std::to_string(f->id) + (f->param ? f->param : "") + ":";
      for (const ElementNode* e = f->elements; e != nullptr; e = e->next)
        out += std::string(e->name) + "=" + e->value + " ";
    }
    out += "|";
  }
  for (const PaperSizeNode* p = db->paper_sizes; p != nullptr; p = p->next)
    out += std::string(p->name) + std::to_string(p->width) + "x" + std::to_string(p->length);
  for (const ConsPaperSource* c = db->constraints; c != nullptr; c = c->next) {
    out += c->name;
    for (const ConsPaperSize* s = c->sizes; s != nullptr; s = s->next)
      out += std::string(s->name) + std::to_string(s->pawidth);
  }
  for (const PrintModeNode* m = db->color_modes; m != nullptr; m = m->next) {
    out += std::to_string(m->number) + m->name;
    context(m->values);
  }
  return out;
}

TEST(CapReaderMemory, EveryFailedAllocationGivesTheMemoryCode) {
  char dir[] = "/tmp/caps-memory.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string model = std::string(dir) + "/model.xml";
  std::string common = std::string(dir) + "/common.xml";
  ASSERT_TRUE(capstest::WriteText(model, R"(<printer name="p" model_name="m">
      <feature id="53"><option id="55">1</option></feature>
      <feature id="1" rawfilter="1"><option id="A4"><property name="name">A4</property>
        <property name="width">2976</property></option></feature>
      <constraint id="AUTO" rawfilter="1"><option id="A4"><property name="pawidth">9</property>
        </option></constraint>
      <printmode name="COLOR"><mode name="a" rawfilter="1" default="1"><option id="4">B/C</option>
        </mode></printmode></printer>)"));
  ASSERT_TRUE(capstest::WriteText(common, R"(<printer><feature id="7" rawfilter="1">
      <option id="def">ED</option></feature></printer>)"));
  for (int view : {1, 2}) {
    std::string whole;
    {
      capstest::Read read(model, common, view);
      ASSERT_EQ(read.result(), 0);
      whole = Summary(read.db());
    }
    int failures = 0;
    for (long n = 0;; ++n) {
      SCOPED_TRACE("view " + std::to_string(view) + ", request " + std::to_string(n));
      g_countdown = n;
      int result;
      long left;
      std::string summary;
      {
        capstest::Read read(model, common, view);
        left = g_countdown;
        g_countdown = -1;
        result = read.result();
        if (result == 0) summary = Summary(read.db());
      }
      if (left >= 0) {  // no request failed: the whole run went through
        EXPECT_EQ(result, 0);
        EXPECT_EQ(summary, whole);
        break;
      }
      // A failure that libxml2 or gettext get over leaves a whole database;
      // any other one is the memory code.
      if (result == 0) {
        EXPECT_EQ(summary, whole);
      } else {
        ++failures;
        EXPECT_EQ(result, VEXA_ERR_NO_MEMORY);
      }
      ASSERT_LT(n, 100000);
    }
    EXPECT_GT(failures, 20);
  }
  std::remove(model.c_str());
  std::remove(common.c_str());
  rmdir(dir);
}

}  // namespace
