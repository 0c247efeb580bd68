// The capability database interface: a handle holding a model's database
// with its current and pending settings, the default settings, reading and
// setting options, the saved settings and the paper geometry.
//
// Opening chains two pairs of the database's lists: in open mode 1 the
// common features follow the model's, so feature searches see both; the
// printer context follows the printer data, so that one chain answers for
// both. The database releases each chain once.

#include <fcntl.h>
#include <libintl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/caps/caps-private.h"
#include "support/utils/printer-name.h"

namespace caps {
namespace {

bool readable(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The first of the model's own features with `id` (not a common one).
const CapNode* model_feature(const CapDatabase* db, int id) {
  // After chaining, the walk would run on into the common features, so their head serves as the
  // end. Before chaining, the null test ends it.
  for (const CapNode* f = db->caps; f != nullptr && f != db->common_caps; f = f->next) {
    if (f->id == id) return f;
  }
  return nullptr;
}

const PrintModeNode* mode_numbered(const PrintModeNode* modes, int number) {
  for (; modes != nullptr; modes = modes->next) {
    if (modes->number == number) return modes;
  }
  return nullptr;
}

// The list functions report failure as a plain 1; this turns it into the library's own error code.
int added(int list_result) {
  return list_result == 0 ? 0 : VEXA_ERR_NO_MEMORY;
}

// The second list follows the first one's last record.
template <typename Record>
void chain(Record** first, Record* second) {
  if (second == nullptr) return;
  // With an empty first list, both heads then point at the same record. The release code relies on
  // this equality to find nothing of the first list's own.
  if (*first == nullptr) {
    *first = second;
    return;
  }
  Record* last = *first;
  while (last->next != nullptr)
    last = last->next;
  last->next = second;
}

}  // namespace

// The two ids given at the start are settings that build_default_context adds even when no feature
// or mode lists them. Once the lists are chained, common features are visited twice, which doesn't
// change which ids are members.
SettingIds print_setting_ids(const CapDatabase* db) {
  SettingIds ids = {CAP_INK, CAP_BOTTOM_MARGIN_3MM};
  for (const CapNode* features : {db->caps, db->common_caps}) {
    for (const CapNode* f = features; f != nullptr; f = f->next)
      ids.insert(f->id);
  }
  for (const PrintModeNode* group : {db->color_modes, db->mono_modes, db->abwp_modes}) {
    for (const PrintModeNode* m = group; m != nullptr; m = m->next) {
      for (const ContextNode* v = m->values; v != nullptr; v = v->next)
        ids.insert(v->id);
    }
  }
  return ids;
}

const char* model_of(const CapHandle* handle) {
  if (handle == nullptr || handle->database == nullptr) return nullptr;
  return SearchContextListCap(handle->database->printer_context, CAP_MODEL_NAME);
}

// Names must match exactly, case included. On false `modes` is left alone; on true it may still
// receive null, when the database has no modes in that group.
bool ink_group(const CapDatabase* database, const char* ink, PrintModeNode** modes) {
  if (database == nullptr || ink == nullptr) return false;
  if (std::strcmp(ink, "COLOR") == 0)
    *modes = database->color_modes;
  else if (std::strcmp(ink, "MONO") == 0)
    *modes = database->mono_modes;
  else if (std::strcmp(ink, "ABWP") == 0)
    *modes = database->abwp_modes;
  else
    return false;
  return true;
}

// Fills the current settings at opening and the pending ones when SetCapOption gets the print
// mode. Adding an id that is present replaces its value, so later steps override earlier ones:
// common defaults, then ink, paper size and margin, then the mode's values. A failure midway
// leaves the entries added so far in `target`.
int build_default_context(CapHandle* handle, ContextNode** target) {
  const CapDatabase* db = handle->database;
  int result = 0;
  for (const CapNode* f = db->common_caps; result == 0 && f != nullptr; f = f->next) {
    const char* def = SearchElementListCap(f->elements, "def");
    if (def != nullptr) result = added(AddContextListCap(target, f->id, def));
  }
  // With exchangeable ink sets the model's last listed one is the default.
  int exchangeable;
  const char* ink_change = SearchContextListCap(db->printer_data, CAP_INK_CHANGE_SYSTEM);
  const CapNode* ink_sets = model_feature(db, CAP_INK_SET);
  // An ink set already in `target`, from a common default or an earlier call, is kept.
  // `exchangeable` is read only after parse_int has succeeded, so the order of these tests
  // matters.
  if (result == 0 && SearchContextListCap(*target, CAP_INK_SET) == nullptr &&
      parse_int(ink_change, &exchangeable) && exchangeable != 0 && ink_sets != nullptr &&
      ink_sets->elements != nullptr)
    result = added(AddContextListCap(target, CAP_INK_SET, ink_sets->elements->name));
  if (result == 0) result = added(AddContextListCap(target, CAP_INK, "COLOR"));
  const PaperSizeNode* first_size = db->paper_sizes;
  // Sizes are added at the head, so the last record is the one added first: adding A, B, C gives
  // C, B, A, and the walk settles on A.
  while (first_size != nullptr && first_size->next != nullptr)
    first_size = first_size->next;
  if (result == 0 && first_size != nullptr)
    result = added(AddContextListCap(target, CAP_PAPER_SIZE, first_size->name));
  if (result == 0) result = added(AddContextListCap(target, CAP_BOTTOM_MARGIN_3MM, "ON"));
  if (result != 0) return result;

  // A file without a default mode prints in its first one.
  int number;
  if (!parse_int(SearchContextListCap(db->printer_context, CAP_PRINT_MODE), &number)) number = 1;
  // The handle's mode number changes even when `target` is the pending list.
  handle->print_mode = number;
  // The colour group is searched because the ink was just set to COLOR. If no mode has this
  // number, the loop below does nothing and the call still succeeds.
  const PrintModeNode* mode = mode_numbered(db->color_modes, number);
  for (const ContextNode* v = mode != nullptr ? mode->values : nullptr; v != nullptr; v = v->next) {
    // The ink set was settled above; adding the mode's own value would replace it.
    if (v->id == CAP_INK_SET) continue;
    char* first = GetValueCap(v->value, 1);
    if (first == nullptr) return VEXA_ERR_NO_MEMORY;
    result = added(AddContextListCap(target, v->id, first));
    std::free(first);
    if (result != 0) return result;
  }
  return 0;
}

// An id already in `target` takes just the value that GetValueCap picks at position 1, while a new
// id takes the source text whole. The source list isn't changed, and a failure leaves the entries
// merged so far.
int merge_context(ContextNode** target, const ContextNode* source) {
  for (; source != nullptr; source = source->next) {
    int result;
    if (SearchContextListCap(*target, source->id) != nullptr) {
      // An ink set that `target` already has wins over the source's; one it lacks is added like
      // any other id.
      if (source->id == CAP_INK_SET) continue;
      char* first = GetValueCap(source->value, 1);
      if (first == nullptr) return VEXA_ERR_NO_MEMORY;
      result = AddContextListCap(target, source->id, first);
      std::free(first);
    } else {
      result = AddContextListCap(target, source->id, source->value);
    }
    if (result != 0) return VEXA_ERR_NO_MEMORY;
  }
  return 0;
}

// Null is returned both for an empty copy and for lack of memory, so callers must look at
// `result`. A null `keep` copies every record. The copy belongs to the caller.
ContextNode* copy_context(const ContextNode* list, int* result, const SettingIds* keep) {
  *result = 0;
  ContextNode* copy = nullptr;
  // Appending through `end` keeps the source order, where AddContextListCap would put each new
  // record at the head and reverse it. The zeroed nodes keep the partial list terminated, so it
  // can be deleted at any point.
  ContextNode** end = &copy;
  for (; list != nullptr; list = list->next) {
    if (keep != nullptr && keep->count(list->id) == 0) continue;
    auto* node = static_cast<ContextNode*>(std::calloc(1, sizeof(ContextNode)));
    char* value = node != nullptr ? strdup(list->value != nullptr ? list->value : "") : nullptr;
    if (value == nullptr) {
      std::free(node);
      DeleteContextListCap(&copy);
      *result = VEXA_ERR_NO_MEMORY;
      return nullptr;
    }
    node->id = list->id;
    node->value = value;
    *end = node;
    end = &node->next;
  }
  return copy;
}

// `out` is written only once the handle is complete; the failing returns before that leave it
// alone. The in-use warning is nonzero too, but comes with a working handle that the caller must
// close.
int open_handle(CapHandle** out, const CapFiles& files, int mode, char* error_text) {
  auto* handle = static_cast<CapHandle*>(std::calloc(1, sizeof(CapHandle)));
  if (handle == nullptr) return VEXA_ERR_NO_MEMORY;
  // Stands for open modes other than 1 and 2, where no default settings are built to replace it.
  handle->print_mode = 1;
  handle->open_mode = mode;

  CapParserState state = {};
  state.view = mode;
  int result = read_database(files.model, files.common, &state, nullptr);
  if (result != 0) {
    if (state.error_text != nullptr)
      copy_text(error_text, state.error_text);
    else if (result == VEXA_ERR_NO_RESOURCE_FILE)
      copy_text(error_text, files.common);
    std::free(state.error_text);
    std::free(handle);
    return result;
  }
  std::free(state.error_text);
  handle->database = state.database;

  if (mode == 1 || mode == 2) result = build_default_context(handle, &handle->current);
  if (result != 0) {
    // From here on the handle owns the database, so CloseCap releases it along with any settings
    // already added.
    CloseCap(handle);
    return result;
  }
  CapDatabase* db = handle->database;
  int saved = 0;
  if (mode == 1) {
    // Saved settings that are missing or broken leave the defaults. Any
    // user may write the shared file: it gives print settings and nothing
    // else, never a path or the printer's data that a print run would take.
    const char* model = model_of(handle);
    if (files.saved != nullptr && model != nullptr) {
      // Loading writes over `current`, so the defaults must be in place first: a setting absent
      // from the saved file then keeps its default.
      saved = no_throw([&] {
        const SettingIds settings = print_setting_ids(db);
        return load_settings(model, files.saved, &handle->current, &settings);
      });
    }
    // `common_caps` must go on pointing at the first common record after this, since model_feature
    // and free_database use it as the boundary.
    chain(&db->caps, db->common_caps);
  }
  // From now on a search of `printer_data` also reaches the printer context, and an id present in
  // both is answered from the printer data.
  chain(&db->printer_data, db->printer_context);
  *out = handle;
  // A file that another program held all the while a load waits is the one
  // thing said of it: the settings are the defaults then, not the user's.
  if (saved == VEXA_WARN_VEXARC_IN_USE) {
    copy_text(error_text, files.saved);
    return saved;
  }
  return 0;
}

}  // namespace caps

extern "C" {

int OpenCap(CapHandle** handle, const char* printer, int mode, char* error_text) {
  return caps::no_throw([&]() -> int {
    if (handle == nullptr) return VEXA_ERR_UNEXPECTED;
    // The name becomes part of paths and of a text domain.
    if (!utils::is_printer_name(printer)) {
      caps::copy_text(error_text, printer);
      return VEXA_ERR_FILE_ACCESS;
    }
    std::string model_path = std::string(caps::kPrinterDir) + printer + "/" + printer + ".xml";
    if (!caps::readable(model_path)) {
      caps::copy_text(error_text, model_path.c_str());
      return VEXA_ERR_FILE_ACCESS;
    }
    std::string domain = std::string("vexa-") + printer;
    // The text domain chosen below is process-wide: opening a second printer switches the default
    // domain for the first one's messages as well.
    bindtextdomain(domain.c_str(), caps::kLocaleDir);
    bind_textdomain_codeset(domain.c_str(), "UTF-8");
    textdomain(domain.c_str());
    // The structure borrows the text of `model_path`, which therefore has to live until
    // open_handle returns.
    caps::CapFiles files = {model_path.c_str(), caps::kCommonCapPath,
                            mode == 1 ? caps::kSavedSettingsPath : nullptr};
    return caps::open_handle(handle, files, mode, error_text);
  });
}

int CloseCap(CapHandle* handle) {
  if (handle == nullptr) return 0;
  DeleteContextListCap(&handle->current);
  DeleteContextListCap(&handle->pending);
  caps::free_database(handle->database);
  std::free(handle);
  return 0;
}

// Values go to the pending list, which GetCapOption doesn't read; they reach the current settings
// when SaveCapContext merges them.
int SetCapOption(CapHandle* handle, int id, const char* value) {
  if (handle == nullptr || handle->database == nullptr) return VEXA_ERR_UNEXPECTED;
  // For the print mode `value` is ignored, and the defaults are written over the pending settings.
  if (id == CAP_PRINT_MODE) return caps::build_default_context(handle, &handle->pending);
  if (value == nullptr) value = "";
  // The terminator needs a byte too, so the longest accepted value is one byte shorter than the
  // buffer size.
  if (std::strlen(value) >= caps::kValueBufferSize) return VEXA_ERR_BAD_OPTION_VALUE;
  return AddContextListCap(&handle->pending, id, value) == 0 ? 0 : VEXA_ERR_NO_MEMORY;
}

// The result is 0 even when the id is unknown, so it can't be used to tell whether a value was
// found.
int GetCapOption(CapHandle* handle, int id, char* buffer) {
  if (buffer == nullptr) return 0;
  const char* value = nullptr;
  if (handle != nullptr) {
    value = SearchContextListCap(handle->current, id);
    if (value == nullptr && handle->database != nullptr)
      value = SearchContextListCap(handle->database->printer_data, id);
  }
  caps::copy_text(buffer, value);
  return 0;
}

int ReferCapContext(CapHandle* handle, ContextNode** list) {
  if (handle == nullptr || handle->database == nullptr || list == nullptr)
    return VEXA_ERR_UNEXPECTED;
  for (const ContextNode* n = handle->database->printer_data; n != nullptr; n = n->next) {
    if (AddContextListCap(list, n->id, n->value) != 0) return VEXA_ERR_NO_MEMORY;
  }
  // Current settings come second so that they replace printer data of the same id. The caller owns
  // the list, including what was added before a failure.
  for (const ContextNode* n = handle->current; n != nullptr; n = n->next) {
    if (AddContextListCap(list, n->id, n->value) != 0) return VEXA_ERR_NO_MEMORY;
  }
  return 0;
}

int LoadCapContext(CapHandle* handle, const char* path) {
  const char* model = caps::model_of(handle);
  if (model == nullptr) return VEXA_ERR_RESOURCE_KEY;
  return LoadVexarcFile(model, path, &handle->current);
}

int SaveCapContext(CapHandle* handle, const char* path, int mode) {
  return caps::no_throw([&]() -> int {
    const char* model = caps::model_of(handle);
    if (model == nullptr) return VEXA_ERR_RESOURCE_KEY;
    // The merge happens before writing, so `current` keeps the new values even if the save fails.
    // The pending list isn't emptied.
    int result = caps::merge_context(&handle->current, handle->pending);
    if (result != 0) return result;
    // A print run's own file carries all the run needs; the shared file,
    // which OpenCap applies for every user, print settings only.
    if (mode != 1) return SaveVexarcFile(model, path, handle->current, mode);
    const caps::SettingIds settings = caps::print_setting_ids(handle->database);
    // Filtering works on a copy, leaving the handle's own settings complete.
    ContextNode* saved = caps::copy_context(handle->current, &result, &settings);
    if (result != 0) return result;
    result = SaveVexarcFile(model, path, saved, mode);
    DeleteContextListCap(&saved);
    return result;
  });
}

int GetPaperRsc(CapHandle* handle, const char* source, const char* size, PaperRsc* out) {
  if (handle == nullptr || handle->database == nullptr || source == nullptr || size == nullptr ||
      out == nullptr)
    return VEXA_ERR_UNEXPECTED;
  const CapDatabase* db = handle->database;
  const ConsPaperSource* constraint = db->constraints;
  while (constraint != nullptr && std::strcmp(constraint->name, source) != 0)
    constraint = constraint->next;
  const ConsPaperSize* area = constraint != nullptr ? constraint->sizes : nullptr;
  while (area != nullptr && std::strcmp(area->name, size) != 0)
    area = area->next;
  // An unknown source and a size the source doesn't list end here alike, before `out` is touched.
  if (area == nullptr) return VEXA_ERR_INVALID_OPTION;

  out->pa_width = out->pa_width2 = area->pawidth;
  out->pa_length = out->pa_length2 = area->palength;
  out->left_margin = area->leftmargin;
  out->top_margin = area->topmargin;
  // A size missing from this list leaves the paper width and length as the caller had them.
  for (const PaperSizeNode* p = db->paper_sizes; p != nullptr; p = p->next) {
    if (std::strcmp(p->name, size) == 0) {
      out->paper_width = p->width;
      out->paper_length = p->length;
      break;
    }
  }
  // Only the first record of each margin counts: with left defaults 5 and then 7, the result is 5.
  // A first record without a readable number still uses up its turn, and the field keeps the
  // caller's value.
  bool left_seen = false, top_seen = false;
  for (const CapNode* f = db->common_caps; f != nullptr; f = f->next) {
    bool left = f->id == CAP_LEFT_MARGIN && !left_seen;
    bool top = f->id == CAP_TOP_MARGIN && !top_seen;
    if (!left && !top) continue;
    (left ? left_seen : top_seen) = true;
    int number;
    if (caps::parse_int(SearchElementListCap(f->elements, "def"), &number))
      (left ? out->default_left_margin : out->default_top_margin) = number;
  }
  return 0;
}

}  // extern "C"
