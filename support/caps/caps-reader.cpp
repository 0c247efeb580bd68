// The capability file reader: one SAX run of libxml2 per file, with a small
// state machine of five handlers that builds the CapDatabase.
//
// The files are outside data. libxml2 reads them from a descriptor we open
// ourselves, loads no DTD and no network resource, expands no entity and
// prints nothing. Text arrives in as many character callbacks as libxml2
// likes; it is collected whole and cut only at the element's end. Elements
// that the view does not take are skipped with all their children, so they
// record nothing. Unknown names and attributes are recorded (13, 14, 15)
// and the run goes on; running out of memory (40), a text too long for the
// callers' buffers or a print mode of too many ids (14) stops it and is its
// result.

#include <fcntl.h>
#include <libintl.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/caps/caps-private.h"

namespace caps {
namespace {

// Text beyond this is refused long before it could be stored.
constexpr std::size_t kTextLimit = 64 * 1024;

// One run over one file: the caller's state and the bookkeeping of the run.
struct Run {
  CapParserState* s;
  xmlParserCtxtPtr context;
  int skip_depth;             // > 0 inside an element the view does not take
  std::size_t length;         // of s->text
  std::size_t capacity;       // of s->text
  int fatal;                  // the code that stopped the run, 0 while it goes on
  int first_recorded;         // the first error recorded without stopping
  ContextAdder printer_data;  // of the database
  ContextAdder mode_values;   // of the mode being read
};

bool is(const xmlChar* name, const char* expected) {
  return std::strcmp(reinterpret_cast<const char*>(name), expected) == 0;
}

const char* text_of(const xmlChar* text) {
  return reinterpret_cast<const char*>(text);
}

void set_error_text(Run* run, const char* name) {
  std::free(run->s->error_text);
  run->s->error_text = name != nullptr ? strdup(name) : nullptr;
}

void stop(Run* run, int code, const char* name) {
  if (run->fatal != 0) return;
  run->fatal = code;
  run->s->error = code;
  set_error_text(run, name);
  if (run->context != nullptr) xmlStopParser(run->context);
}

// An offending name or attribute: noted, and the run goes on.
void record(Run* run, int code, const char* name) {
  if (run->fatal != 0) return;
  run->s->error = code;
  set_error_text(run, name);
  if (name != nullptr && run->s->error_text == nullptr) stop(run, VEXA_ERR_NO_MEMORY, nullptr);
  if (run->first_recorded == 0) run->first_recorded = code;
}

// False (and the run stopped) when a list operation ran out of memory.
bool stored(Run* run, int list_result) {
  if (list_result == 0) return true;
  stop(run, VEXA_ERR_NO_MEMORY, nullptr);
  return false;
}

// An option value into the printer data or a mode: a list that would take
// one id too many stops the run.
void add_value(Run* run, ContextAdder* values, int id, const char* text) {
  switch (values->add(id, text)) {
    case ContextAdder::kAdded:
      return;
    case ContextAdder::kTooMany:
      stop(run, VEXA_ERR_RESOURCE_VALUE, run->s->id);
      return;
    default:
      stop(run, VEXA_ERR_NO_MEMORY, nullptr);
  }
}

// Every text that goes into the database must fit the callers' buffers.
bool fits(Run* run, const char* text, const char* name) {
  if (text == nullptr || std::strlen(text) < kValueBufferSize) return true;
  stop(run, VEXA_ERR_RESOURCE_VALUE, name);
  return false;
}

bool taken(const CapParserState* s, int rawfilter) {
  return s->view == 1 || (s->view == 2 && rawfilter == 1);
}

void clear_text(Run* run) {
  std::free(run->s->text);
  run->s->text = nullptr;
  run->length = 0;
  run->capacity = 0;
}

void clear_texts(Run* run) {
  clear_text(run);
  std::free(run->s->property);
  run->s->property = nullptr;
  std::free(run->s->id);
  run->s->id = nullptr;
}

// The collected text, never null; cut to its first value-list item in view
// 2 for what is marked rawfilter="1", except for the paper-source option,
// whose whole list the print filter checks.
const char* collected(Run* run) {
  CapParserState* s = run->s;
  if (s->text == nullptr) return "";
  int id;
  bool source = s->id != nullptr && parse_int(s->id, &id) && id == CAP_PAPER_SOURCE;
  if (s->view == 2 && s->rawfilter == 1 && !source) {
    char* first = GetValueCap(s->text, 1);
    if (first == nullptr) {
      stop(run, VEXA_ERR_NO_MEMORY, nullptr);
      return "";
    }
    std::free(s->text);
    s->text = first;
    run->length = run->capacity = std::strlen(first);
  }
  return s->text;
}

// A label in the current text domain; keys' values and empty texts are
// never translated.
const char* label(const char* key, const char* text) {
  if (text[0] == '\0' || std::strcmp(key, "def") == 0 || std::strcmp(key, "min") == 0 ||
      std::strcmp(key, "max") == 0)
    return text;
  return dcgettext(nullptr, text, LC_MESSAGES);
}

// The attributes of one element: each must be one of `allowed`; the values
// land in `values` (same order). False after recording 15 for another one.
bool read_attributes(Run* run, const xmlChar** atts, const char* const* allowed, int count,
                     const char** values) {
  for (int i = 0; i < count; ++i)
    values[i] = nullptr;
  for (const xmlChar** a = atts; a != nullptr && a[0] != nullptr; a += 2) {
    int found = -1;
    for (int i = 0; i < count && found < 0; ++i) {
      if (is(a[0], allowed[i])) found = i;
    }
    if (found < 0) {
      record(run, VEXA_ERR_RESOURCE_ATTRIBUTE, text_of(a[0]));
      return false;
    }
    values[found] = text_of(a[1]);
  }
  return true;
}

int rawfilter_of(const char* value) {
  int number;
  return value != nullptr && parse_int(value, &number) ? number : 0;
}

CapDatabase* db(Run* run) {
  return run->s->database;
}

// --- start of an element --------------------------------------------------

void start_printer(Run* run, const xmlChar** atts) {
  CapParserState* s = run->s;
  s->state = kInPrinter;
  if (s->pass != 1) return;
  for (const xmlChar** a = atts; a != nullptr && a[0] != nullptr; a += 2) {
    int id = is(a[0], "name")          ? CAP_PRINTER_NAME
             : is(a[0], "model_name")  ? CAP_MODEL_NAME
             : is(a[0], "filter_name") ? CAP_FILTER_NAME
                                       : 0;
    if (id == 0) {
      record(run, VEXA_ERR_RESOURCE_ATTRIBUTE, text_of(a[0]));
      continue;
    }
    if (!fits(run, text_of(a[1]), text_of(a[0])) ||
        !stored(run, AddContextListCap(&db(run)->printer_context, id, text_of(a[1]))))
      return;
  }
}

void start_feature(Run* run, const xmlChar** atts) {
  CapParserState* s = run->s;
  s->state = kInFeature;
  s->kind = kSkipped;
  s->rawfilter = 0;
  static const char* const kAllowed[] = {"id", "param", "rawfilter"};
  const char* values[3];
  if (!read_attributes(run, atts, kAllowed, 3, values)) return;
  s->rawfilter = rawfilter_of(values[2]);
  int id;
  if (values[0] == nullptr || !parse_int(values[0], &id)) {
    record(run, VEXA_ERR_RESOURCE_ATTRIBUTE, "id");
    return;
  }
  if (!fits(run, values[1], "param")) return;
  if (s->pass == 1 && id == CAP_PRINTER_DATA) {
    s->kind = kPrinterDataFeature;  // whatever the view
    return;
  }
  if (!taken(s, s->rawfilter)) return;
  CapNode** list = s->pass == 1 ? &db(run)->caps : &db(run)->common_caps;
  if (!stored(run, AddCapListCap(list, id, values[1]))) return;
  s->kind = s->pass == 2           ? kCommonFeature
            : id == CAP_PAPER_SIZE ? kPaperSizeFeature
                                   : kPlainFeature;
}

void start_constraint(Run* run, const xmlChar** atts) {
  CapParserState* s = run->s;
  s->state = kInConstraint;
  s->kind = kSkipped;
  s->rawfilter = 0;
  static const char* const kAllowed[] = {"id", "rawfilter"};
  const char* values[2];
  if (!read_attributes(run, atts, kAllowed, 2, values)) return;
  s->rawfilter = rawfilter_of(values[1]);
  if (values[0] == nullptr) {
    record(run, VEXA_ERR_RESOURCE_ATTRIBUTE, "id");
    return;
  }
  if (!taken(s, s->rawfilter) || !fits(run, values[0], "id")) return;
  if (stored(run, AddConsPaperSourceListCap(&db(run)->constraints, values[0])))
    s->kind = kConstraint;
}

void start_printmode(Run* run, const xmlChar** atts) {
  CapParserState* s = run->s;
  s->state = kInPrintMode;
  s->kind = kSkipped;
  static const char* const kAllowed[] = {"name"};
  const char* name;
  if (!read_attributes(run, atts, kAllowed, 1, &name)) return;
  if (name != nullptr && (std::strcmp(name, "COLOR") == 0 || std::strcmp(name, "COLOR/MONO") == 0))
    s->kind = kColorMode;
  else if (name != nullptr && std::strcmp(name, "MONO") == 0)
    s->kind = kMonoMode;
  else if (name != nullptr && std::strcmp(name, "ABWP") == 0)
    s->kind = kAbwpMode;
  else
    record(run, VEXA_ERR_RESOURCE_VALUE, name != nullptr ? name : "printmode");
}

PrintModeNode** group(Run* run) {
  switch (run->s->kind) {
    case kColorMode:
      return &db(run)->color_modes;
    case kMonoMode:
      return &db(run)->mono_modes;
    case kAbwpMode:
      return &db(run)->abwp_modes;
    default:
      return nullptr;
  }
}

// Returns false when the mode is not taken.
bool start_mode(Run* run, const xmlChar** atts) {
  CapParserState* s = run->s;
  static const char* const kAllowed[] = {"rawfilter", "name", "default"};
  const char* values[3];
  if (!read_attributes(run, atts, kAllowed, 3, values)) return false;
  s->rawfilter = rawfilter_of(values[0]);
  PrintModeNode** modes = group(run);
  if (modes == nullptr || !fits(run, values[1], "name")) return false;
  // The default is a mode of the colour group: its number there is what
  // the settings keep as option 100, so another group's default would point
  // at an unrelated colour mode.
  int is_default;
  if (s->kind == kColorMode && values[2] != nullptr && parse_int(values[2], &is_default) &&
      is_default == 1) {
    const PrintModeNode* newest = db(run)->color_modes;
    char number[16];
    (void)std::snprintf(number, sizeof number, "%d", newest != nullptr ? newest->number + 1 : 1);
    if (!stored(run, AddContextListCap(&db(run)->printer_context, CAP_PRINT_MODE, number)))
      return false;
  }
  if (!taken(s, s->rawfilter)) return false;
  if (!stored(run, AddPrintModeListCap(modes, values[1]))) return false;
  run->mode_values.reset(&(*modes)->values);
  s->state = kInMode;
  return true;
}

// Returns false when the option is not taken.
bool start_option(Run* run, const xmlChar** atts) {
  CapParserState* s = run->s;
  bool enclosing_taken = (s->state == kInFeature && s->kind != kSkipped) ||
                         (s->state == kInConstraint && s->kind == kConstraint) ||
                         s->state == kInMode;
  if (!enclosing_taken) return false;
  static const char* const kAllowed[] = {"id"};
  const char* id;
  if (!read_attributes(run, atts, kAllowed, 1, &id)) return false;
  if (id == nullptr) {
    record(run, VEXA_ERR_RESOURCE_ATTRIBUTE, "id");
    return false;
  }
  if (!fits(run, id, "id")) return false;
  std::free(s->id);
  s->id = strdup(id);
  if (s->id == nullptr) {
    stop(run, VEXA_ERR_NO_MEMORY, nullptr);
    return false;
  }
  clear_text(run);
  if (s->state == kInFeature && s->kind == kPaperSizeFeature) {
    if (!stored(run, AddPaperSizeListCap(&db(run)->paper_sizes, id))) return false;
  } else if (s->state == kInConstraint) {
    if (!stored(run, AddConsPaperSizeListCap(&db(run)->constraints->sizes, id))) return false;
  }
  s->state = kInOption;
  return true;
}

void start_property(Run* run, const xmlChar** atts) {
  CapParserState* s = run->s;
  static const char* const kAllowed[] = {"name"};
  const char* name;
  std::free(s->property);
  s->property = nullptr;
  s->state = kInProperty;
  clear_text(run);
  if (!read_attributes(run, atts, kAllowed, 1, &name) || name == nullptr) return;
  s->property = strdup(name);
  if (s->property == nullptr) stop(run, VEXA_ERR_NO_MEMORY, nullptr);
}

void on_start_element(void* context, const xmlChar* name, const xmlChar** atts) {
  auto* run = static_cast<Run*>(context);
  if (run->fatal != 0) return;
  if (run->skip_depth > 0) {
    ++run->skip_depth;
    return;
  }
  CapParserState* s = run->s;
  bool fitting = true;
  switch (s->state) {
    case kBeforeRoot:
      if ((fitting = is(name, "printer"))) start_printer(run, atts);
      break;
    case kInPrinter:
      if (is(name, "feature"))
        start_feature(run, atts);
      else if (is(name, "constraint"))
        start_constraint(run, atts);
      else if (is(name, "printmode"))
        start_printmode(run, atts);
      else
        fitting = false;
      break;
    case kInFeature:
    case kInConstraint:
    case kInMode:
      if ((fitting = is(name, "option")) && !start_option(run, atts)) run->skip_depth = 1;
      break;
    case kInPrintMode:
      if ((fitting = is(name, "mode")) && !start_mode(run, atts)) run->skip_depth = 1;
      break;
    case kInOption:
      if ((fitting = is(name, "property"))) start_property(run, atts);
      break;
    default:
      fitting = false;
      break;
  }
  // Its children are read as if they stood in its place.
  if (!fitting) record(run, VEXA_ERR_RESOURCE_KEY, text_of(name));
}

// libxml2 hands elements over in its namespace-aware form, with attribute
// values as pieces of its input; the handlers above take (name, value)
// pairs with values of their own.
void on_start_element_ns(void* context, const xmlChar* localname, const xmlChar*, const xmlChar*,
                         int, const xmlChar**, int attribute_count, int,
                         const xmlChar** attributes) {
  auto* run = static_cast<Run*>(context);
  if (run->fatal != 0) return;
  std::size_t count = attribute_count > 0 ? static_cast<std::size_t>(attribute_count) : 0;
  auto pairs = static_cast<const xmlChar**>(std::calloc(2 * count + 1, sizeof(xmlChar*)));
  bool copied = pairs != nullptr;
  for (std::size_t i = 0; copied && i < count; ++i) {
    const xmlChar* const* a = attributes + 5 * i;  // name, prefix, URI, value, end
    pairs[2 * i] = a[0];
    pairs[2 * i + 1] = reinterpret_cast<const xmlChar*>(
        strndup(text_of(a[3]), static_cast<std::size_t>(a[4] - a[3])));
    copied = pairs[2 * i + 1] != nullptr;
  }
  if (copied)
    on_start_element(run, localname, pairs);
  else
    stop(run, VEXA_ERR_NO_MEMORY, nullptr);
  for (std::size_t i = 0; pairs != nullptr && i < count; ++i)
    std::free(const_cast<xmlChar*>(pairs[2 * i + 1]));
  std::free(pairs);
}

// --- end of an element ----------------------------------------------------

void set_number(Run* run, int* field) {
  int number;
  if (parse_int(collected(run), &number))
    *field = number;
  else
    record(run, VEXA_ERR_RESOURCE_VALUE, run->s->property);
}

void end_property(Run* run) {
  CapParserState* s = run->s;
  const char* text = collected(run);
  if (s->property != nullptr && fits(run, text, s->property)) {
    const char* p = s->property;
    if (s->kind == kConstraint) {
      ConsPaperSize* size = db(run)->constraints->sizes;
      int* field = std::strcmp(p, "pawidth") == 0        ? &size->pawidth
                   : std::strcmp(p, "palength") == 0     ? &size->palength
                   : std::strcmp(p, "leftmargin") == 0   ? &size->leftmargin
                   : std::strcmp(p, "rightmargin") == 0  ? &size->rightmargin
                   : std::strcmp(p, "topmargin") == 0    ? &size->topmargin
                   : std::strcmp(p, "bottommargin") == 0 ? &size->bottommargin
                                                         : nullptr;
      if (field != nullptr) set_number(run, field);
    } else if (s->kind == kPaperSizeFeature) {
      PaperSizeNode* size = db(run)->paper_sizes;
      if (std::strcmp(p, "name") == 0)
        stored(run, AddElementListCap(&db(run)->caps->elements, s->id, label(s->id, text)));
      else if (std::strcmp(p, "width") == 0)
        set_number(run, &size->width);
      else if (std::strcmp(p, "length") == 0)
        set_number(run, &size->length);
    }
  }
  clear_text(run);
  s->state = kInOption;
}

void end_option(Run* run) {
  CapParserState* s = run->s;
  const char* text = collected(run);
  int back = kInFeature;
  if (!fits(run, text, s->id)) return;
  int id;
  switch (s->kind) {
    case kPrinterDataFeature:
      if (parse_int(s->id, &id))
        add_value(run, &run->printer_data, id, text);
      else
        record(run, VEXA_ERR_RESOURCE_KEY, s->id);
      break;
    case kConstraint:
      back = kInConstraint;
      break;
    case kColorMode:
    case kMonoMode:
    case kAbwpMode:
      back = kInMode;
      if (parse_int(s->id, &id))
        add_value(run, &run->mode_values, id, text);
      else
        record(run, VEXA_ERR_RESOURCE_KEY, s->id);
      break;
    case kCommonFeature:
      stored(run, AddElementListCap(&db(run)->common_caps->elements, s->id, label(s->id, text)));
      break;
    default:  // a plain or the paper-size feature of the model's file
      stored(run, AddElementListCap(&db(run)->caps->elements, s->id, label(s->id, text)));
      break;
  }
  clear_text(run);
  s->state = back;
}

void on_end_element(void* context, const xmlChar* name, const xmlChar*, const xmlChar*) {
  auto* run = static_cast<Run*>(context);
  if (run->fatal != 0) return;
  if (run->skip_depth > 0) {
    --run->skip_depth;
    return;
  }
  CapParserState* s = run->s;
  static const char* const kClosing[] = {nullptr, "printer", "feature",  "constraint", "printmode",
                                         "mode",  "option",  "property", nullptr};
  const char* expected = s->state >= 0 && s->state <= kAfterRoot ? kClosing[s->state] : nullptr;
  if (expected == nullptr || !is(name, expected)) {
    record(run, VEXA_ERR_RESOURCE_KEY, text_of(name));
    return;
  }
  switch (s->state) {
    case kInPrinter:
      s->state = kAfterRoot;
      break;
    case kInFeature:
    case kInConstraint:
    case kInPrintMode:
      s->state = kInPrinter;
      s->kind = kSkipped;
      break;
    case kInMode:
      s->state = kInPrintMode;
      break;
    case kInProperty:
      end_property(run);
      break;
    case kInOption:
      end_option(run);
      break;
  }
}

// --- text and documents ---------------------------------------------------

void on_characters(void* context, const xmlChar* chars, int length) {
  auto* run = static_cast<Run*>(context);
  CapParserState* s = run->s;
  if (run->fatal != 0 || run->skip_depth > 0 || length <= 0) return;
  if (s->state != kInOption && s->state != kInProperty) return;
  std::size_t needed = run->length + static_cast<std::size_t>(length);
  if (needed > kTextLimit) {
    stop(run, VEXA_ERR_RESOURCE_VALUE, s->property != nullptr ? s->property : s->id);
    return;
  }
  if (needed + 1 > run->capacity) {
    std::size_t capacity = needed + 1 > 2 * run->capacity ? needed + 1 : 2 * run->capacity;
    auto* grown = static_cast<char*>(std::realloc(s->text, capacity));
    if (grown == nullptr) {
      stop(run, VEXA_ERR_NO_MEMORY, nullptr);
      return;
    }
    s->text = grown;
    run->capacity = capacity;
  }
  std::memcpy(s->text + run->length, chars, static_cast<std::size_t>(length));
  run->length = needed;
  s->text[needed] = '\0';
}

void on_start_document(void* context) {
  auto* run = static_cast<Run*>(context);
  CapParserState* s = run->s;
  clear_texts(run);
  s->error = 0;
  set_error_text(run, nullptr);
  s->state = kBeforeRoot;
  s->kind = kSkipped;
  s->rawfilter = 0;
  if (s->pass == 1) {
    s->database = static_cast<CapDatabase*>(std::calloc(1, sizeof(CapDatabase)));
    if (s->database == nullptr)
      stop(run, VEXA_ERR_NO_MEMORY, nullptr);
    else
      run->printer_data.reset(&s->database->printer_data);
  } else if (s->database != nullptr) {
    free_caps(s->database->common_caps);
    s->database->common_caps = nullptr;
  } else {
    stop(run, VEXA_ERR_UNEXPECTED, nullptr);
  }
}

void on_end_document(void* context) {
  clear_texts(static_cast<Run*>(context));
}

// libxml2's own reports stay silent; only its running out of memory counts.
void on_error(void* context, xmlErrorPtr error) {
  if (error != nullptr && error->code == XML_ERR_NO_MEMORY)
    stop(static_cast<Run*>(context), VEXA_ERR_NO_MEMORY, nullptr);
}

int read_file(void* context, char* buffer, int length) {
  int fd = *static_cast<int*>(context);
  for (;;) {
    ssize_t n = read(fd, buffer, static_cast<std::size_t>(length));
    if (n >= 0) return static_cast<int>(n);
    if (errno != EINTR) return -1;
  }
}

int close_file(void* context) {
  int* fd = static_cast<int*>(context);
  int result = close(*fd);
  *fd = -1;
  return result;
}

// The five handlers, and the silent error channel.
xmlSAXHandler handlers() {
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startDocument = on_start_document;
  sax.endDocument = on_end_document;
  sax.startElementNs = on_start_element_ns;
  sax.endElementNs = on_end_element;
  sax.characters = on_characters;
  sax.serror = on_error;
  return sax;
}

int run_file(CapParserState* s, const char* path, int* first_recorded) {
  QuietXml quiet;
  Run run = {s, nullptr, 0, 0, 0, 0, 0, ContextAdder(), ContextAdder()};
  // The run's text is the run's own.
  s->text = nullptr;
  s->property = nullptr;
  s->id = nullptr;
  int fd = path != nullptr ? open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) return VEXA_ERR_NOT_WELL_FORMED;
  xmlSAXHandler sax = handlers();
  // The context owns the descriptor from here on and closes it.
  run.context =
      xmlCreateIOParserCtxt(&sax, &run, read_file, close_file, &fd, XML_CHAR_ENCODING_NONE);
  if (run.context == nullptr) {
    if (fd >= 0) close(fd);
    return VEXA_ERR_NO_MEMORY;
  }
  xmlCtxtUseOptions(run.context, XML_PARSE_NONET);
  xmlParseDocument(run.context);
  xmlFreeParserCtxt(run.context);
  clear_texts(&run);
  if (first_recorded != nullptr && *first_recorded == 0) *first_recorded = run.first_recorded;
  if (run.fatal != 0) return run.fatal;
  return s->state == kAfterRoot ? 0 : VEXA_ERR_NOT_PARSED;
}

bool readable(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The print filter picks a print mode by name: feature 54 ("ql") lists the
// colour group's modes in the order of the file.
int add_quality_feature(CapDatabase* database) {
  if (AddCapListCap(&database->caps, CAP_QUALITY_LEVEL, "ql") != 0) return VEXA_ERR_NO_MEMORY;
  for (const PrintModeNode* m = database->color_modes; m != nullptr; m = m->next) {
    if (m->name == nullptr) continue;
    if (AddElementListCap(&database->caps->elements, m->name, "") != 0) return VEXA_ERR_NO_MEMORY;
  }
  return 0;
}

int failed(CapParserState* s, int code) {
  free_database(s->database);
  s->database = nullptr;
  return code;
}

int first_pass(CapParserState* s, const char* model_path, int* recorded) {
  s->database = nullptr;
  s->pass = 1;
  int result = run_file(s, model_path, recorded);
  return result != 0 ? failed(s, result) : 0;
}

int second_pass(CapParserState* s, const char* common_path, int* recorded) {
  if (!readable(common_path)) return failed(s, VEXA_ERR_NO_RESOURCE_FILE);
  s->pass = 2;
  int result = run_file(s, common_path, recorded);
  if (result == 0 && s->view == 2) result = add_quality_feature(s->database);
  return result != 0 ? failed(s, result) : 0;
}

}  // namespace

int read_database(const char* model_path, const char* common_path, CapParserState* state,
                  int* recorded) {
  if (recorded != nullptr) *recorded = 0;
  int result = first_pass(state, model_path, recorded);
  return result != 0 ? result : second_pass(state, common_path, recorded);
}

}  // namespace caps

extern "C" {

int GetDatabase(char* path, CapParserState* state) {
  if (path == nullptr || state == nullptr) return VEXA_ERR_UNEXPECTED;
  int result = caps::first_pass(state, path, nullptr);
  if (result != 0) return result;
  std::memcpy(path, caps::kCommonCapPath, sizeof caps::kCommonCapPath);
  return caps::second_pass(state, path, nullptr);
}

int vexacap_parser_file(CapParserState* state, const char* path) {
  if (state == nullptr) return VEXA_ERR_UNEXPECTED;
  return caps::run_file(state, path, nullptr);
}

}  // extern "C"
