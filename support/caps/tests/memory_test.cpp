// The library out of memory: every failed allocation, wherever it happens
// (in the reader, the handle, its lists or libxml2), gives the memory code,
// never a crash, and a failed check keeps the settings it had. The
// allocator is replaced for this program by one that fails the n-th
// request.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/caps/tests/caps-test-support.h"

// glibc's own allocator entries, past the failing stand-ins.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
// The replacements below must forward to these names, because a call to malloc there would come
// back to itself. free is not replaced, so the blocks have to come from glibc's own heap.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

// Requests left before one fails; negative: none fails.
long g_countdown = -1;

// One arming fails one request. With 2, two requests pass, the third fails and leaves -1, and all
// later ones pass again. That lets the code under test go on after the failure and clean up.
bool fail_now() {
  if (g_countdown < 0) return false;
  return g_countdown-- == 0;
}

}  // namespace

extern "C" {
// ENOMEM is set as the real function does, for callers that look at errno.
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
// A failed request leaves the old block as it was, still owned by the caller, as the C standard
// demands of realloc.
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
  // Building this text allocates, so it may be called only while no failure is armed. The bars
  // between the lists make an entry that moved from one list to the next change the text.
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
      // A feature may have no param, and adding a null pointer to a string is undefined.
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

// A read without failures gives the reference text. Then the same read is repeated with request 0,
// 1, 2 and so on failing, until one run gets through with its count not used up.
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
      // The inner block destroys the reader's object before the next run starts; only the text
      // outlives it.
      capstest::Read read(model, common, view);
      ASSERT_EQ(read.result(), 0);
      whole = Summary(read.db());
    }
    int failures = 0;
    for (long n = 0;; ++n) {
      SCOPED_TRACE("view " + std::to_string(view) + ", request " + std::to_string(n));
      // Armed last, after the trace text is built, so that the count starts with the read itself.
      g_countdown = n;
      int result;
      long left;
      std::string summary;
      {
        capstest::Read read(model, common, view);
        // The rest is noted and the failures are switched off before anything else, since the
        // summary and the checks allocate too. If a read makes 50 requests, n = 49 fails the last
        // one and leaves -1, while n = 50 leaves 0 and ends the loop.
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
      // Ends the test if the number of requests never settles.
      ASSERT_LT(n, 100000);
    }
    // A run that met almost no failures would prove nothing, for instance if the library's
    // requests did not reach the replaced functions.
    EXPECT_GT(failures, 20);
  }
  (void)std::remove(model.c_str());
  (void)std::remove(common.c_str());
  // rmdir takes only an empty directory, so both files go first.
  rmdir(dir);
}

// The params ms, mt and is match the flags that Flags passes, and LT, C and CMYK are options of
// those features. The model_name "m" is the printer name under which the settings files are saved
// and loaded below.
const char kModel[] = R"(<printer name="p" model_name="m">
    <feature id="53"><option id="55">1</option><option id="60">1</option></feature>
    <feature id="1" param="ms" rawfilter="1"><option id="A4"><property name="name">A4</property>
      <property name="width">2976</property></option><option id="LT">
      <property name="name">LT</property></option></feature>
    <feature id="2" param="ps" rawfilter="1"><option id="AUTO">a</option></feature>
    <feature id="4" param="mt" rawfilter="1"><option id="B">b</option><option id="C">c</option></feature>
    <feature id="12" param="in" rawfilter="1"><option id="COLOR">c</option></feature>
    <feature id="27" param="is" rawfilter="1"><option id="CMYK">c</option></feature>
    <constraint id="AUTO" rawfilter="1"><option id="A4"><property name="pawidth">9</property>
      </option><option id="LT"/></constraint>
    <printmode name="COLOR"><mode name="a" rawfilter="1" default="1"><option id="2">AUTO</option>
      <option id="4">B/C</option><option id="9">ON</option></mode>
      <mode name="b" rawfilter="1"><option id="4">C</option></mode></printmode></printer>)";

// Keeps the order of the records, so two equal texts mean the same settings in the same order. An
// empty list gives an empty text.
std::string Settings(const ContextNode* list) {
  std::string out;
  for (; list != nullptr; list = list->next)
    out += std::to_string(list->id) + "=" + list->value + " ";
  return out;
}

// A step on a fresh handle: `prepare` without failures, then `call` with
// the n-th request failing, then `check` of its result without failures;
// for every n until a call needs no more requests than it got.
template <typename Prepare, typename Call, typename Check>
void EveryFailure(const std::string& model, const std::string& common, int mode, Prepare prepare,
                  Call call, Check check) {
  // Each n gets a new handle, so whatever a failed call left behind cannot affect the next one.
  for (long n = 0;; ++n) {
    SCOPED_TRACE("mode " + std::to_string(mode) + ", request " + std::to_string(n));
    CapHandle* handle = nullptr;
    // Failures are off here, as they were switched off after the previous call. A failed assertion
    // leaves only this function, and the calling test goes on with its next step.
    ASSERT_EQ(caps::open_handle(&handle, {model.c_str(), common.c_str(), nullptr}, mode, nullptr),
              0);
    prepare(handle);
    // Nothing may stand between the arming, the call and the switching off, or its own requests
    // would be counted as the call's.
    g_countdown = n;
    int result = call(handle);
    long left = g_countdown;
    g_countdown = -1;
    check(handle, result);
    // The handle is closed after failed calls too, so a call that ran out of memory must leave it
    // in a state that CloseCap can release.
    CloseCap(handle);
    // A count that was not used up means no request failed, so the call has to succeed and there
    // is nothing further to try.
    if (left >= 0) {
      EXPECT_EQ(result, 0);
      break;
    }
    ASSERT_LT(n, 100000);
  }
}

// The print filter's flags for the model below; its size names the source.
struct Flags {
  // argv points into the texts of the same object, so a copy would still point into the original.
  // "LT_AUTO" with its end mark fills the 8 bytes of its slot exactly.
  explicit Flags(int mode) {
    if (mode == 2) std::strcpy(texts[2], "LT_AUTO");
    for (int i = 0; i < 10; ++i)
      argv[i] = texts[i];
  }
  char texts[10][8] = {"f", "-ms", "LT", "-mt", "C", "-is", "CMYK", "-o", "out", "in"};
  char* argv[10];
};

// Both results are allowed because some failures are got over. That the run without a failure
// gives 0 is checked by EveryFailure.
void ExpectMemory(int result) {
  EXPECT_TRUE(result == 0 || result == VEXA_ERR_NO_MEMORY) << result;
}

TEST(CapHandleMemory, EveryFailedAllocationGivesTheMemoryCode) {
  char dir[] = "/tmp/caps-memory.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string model = std::string(dir) + "/model.xml";
  const std::string common = std::string(dir) + "/common.xml";
  const std::string saved = std::string(dir) + "/saved";
  ASSERT_TRUE(capstest::WriteText(model, kModel));
  ASSERT_TRUE(capstest::WriteText(common, R"(<printer><feature id="7" rawfilter="1">
      <option id="def">ED</option></feature></printer>)"));
  auto nothing = [](CapHandle*) {};
  for (int mode : {1, 2}) {
    Flags flags(mode);
    // Puts the flags on the handle while failures are off, for the steps that need settings to
    // work on.
    auto parse = [&](CapHandle* h) { EXPECT_EQ(SetCapList(h, flags.argv, 10, nullptr), 0); };
    EveryFailure(
        model, common, mode, nothing,
        [&](CapHandle* h) { return SetCapList(h, flags.argv, 10, nullptr); },
        [](CapHandle*, int result) { ExpectMemory(result); });

    // A failed check leaves the settings it had.
    std::string current, pending;
    EveryFailure(
        model, common, mode,
        [&](CapHandle* h) {
          parse(h);
          if (mode == 2) {
            EXPECT_EQ(SetCapOption(h, CAP_QUALITY_LEVEL, "b"), 0);
          }
          // Taken anew for every n, since each run has its own handle, and after all the
          // preparation, so the texts show what the check starts from.
          current = Settings(h->current);
          pending = Settings(h->pending);
        },
        [](CapHandle* h) { return FixCapContext(h, 1); },
        [&](CapHandle* h, int result) {
          ExpectMemory(result);
          // A check that succeeds may change both lists, so only a failed one is held to the old
          // settings.
          if (result == 0) return;
          EXPECT_EQ(Settings(h->current), current);
          EXPECT_EQ(Settings(h->pending), pending);
        });

    // Shared by all runs of this step. A failed call may leave part of a list here, so the check
    // deletes it each time, which also sets the pointer back to null for the next run.
    ContextNode* list = nullptr;
    EveryFailure(
        model, common, mode, parse, [&](CapHandle* h) { return ReferCapContext(h, &list); },
        [&](CapHandle*, int result) {
          ExpectMemory(result);
          DeleteContextListCap(&list);
        });
    ElementNode* range = nullptr;
    EveryFailure(
        model, common, mode, nothing,
        [&](CapHandle* h) { return ReferCapRange(h, CAP_MEDIA_TYPE, &range); },
        [&](CapHandle*, int result) {
          ExpectMemory(result);
          // On failure no half-built list may be handed out: the pointer has to be null.
          EXPECT_TRUE(result == 0 ? range != nullptr : range == nullptr);
          caps::free_elements(range);
          // free_elements gets the pointer by value and cannot clear it. Left as it was, it would
          // carry a freed list into the next run.
          range = nullptr;
        });

    // A save that went through wrote the whole list.
    EveryFailure(
        model, common, mode, [&](CapHandle*) { unlink(saved.c_str()); },
        [&](CapHandle* h) { return SaveCapContext(h, saved.c_str(), 2); },
        [&](CapHandle* h, int result) {
          ExpectMemory(result);
          if (result != 0) return;
          ContextNode* read = nullptr;
          // The file was unlinked before this save, so what is read here cannot come from an
          // earlier run. Failures are already off, so the reading itself has to succeed.
          EXPECT_EQ(LoadVexarcFile("m", saved.c_str(), &read), 0);
          // Only the number of settings is compared, which is enough to show a record that was
          // lost on the way.
          EXPECT_EQ(capstest::ContextOf(read).size(), capstest::ContextOf(h->current).size());
          DeleteContextListCap(&read);
        });

    // libxml2 may build a document short of what it could not allocate,
    // without a word: the reader then refuses it as a file it cannot read.
    EveryFailure(
        model, common, mode,
        [&](CapHandle*) {
          // The file is written anew before each load, with a single setting whose value the check
          // can look for.
          ContextNode* first = nullptr;
          EXPECT_EQ(AddContextListCap(&first, CAP_PAPER_SIZE, "A4"), 0);
          EXPECT_EQ(SaveVexarcFile("m", saved.c_str(), first, 2), 0);
          DeleteContextListCap(&first);
        },
        [&](CapHandle* h) { return LoadCapContext(h, saved.c_str()); },
        [](CapHandle* h, int result) {
          EXPECT_TRUE(result == 0 || result == VEXA_ERR_NO_MEMORY ||
                      result == VEXA_ERR_RESOURCE_FORMAT || result == VEXA_ERR_RESOURCE_KEY ||
                      result == VEXA_ERR_RESOURCE_VALUE)
              << result;
          // A load that reports success must have brought the value in; one that lost it without a
          // word would fail here.
          if (result == 0) {
            EXPECT_STREQ(SearchContextListCap(h->current, CAP_PAPER_SIZE), "A4");
          }
        });
  }
  for (const std::string& path : {model, common, saved})
    (void)std::remove(path.c_str());
  // Works only once the three files are gone, which is why they are removed first.
  rmdir(dir);
}

}  // namespace
