// The item list (resource id 0): a tab-separated text table that maps a
// job's method, media, resolution, colour type, sub-type and dot mode to the
// colour, halftone and dot-weight resources.
//
// Words end at a tab, a space, a line end, 0x1A, NUL or "@"; "@" starts a
// comment that runs to the end of its physical line and swallows the line
// ends after it, so "word@" continues a logical line on the next one. The
// text need not be terminated: the block's end reads as NUL. Every copy is
// bounded; a word, line or list beyond its limit makes the list malformed.

#include <cstring>

#include "engine/colour/cmm-private.h"

namespace {

// Each limit counts characters or entries without the closing NUL, so every text buffer in Work is
// one byte larger than its limit. The list readers refuse input beyond these limits and never
// truncate it, because a shortened name could match the wrong entry.
constexpr int kMaxWord = 255;
constexpr int kMaxLine = 511;
constexpr int kMaxMethods = 12;
constexpr int kMaxColorTypes = 12;
constexpr int kMaxMedia = 256;
constexpr int kMaxMediaName = 49;
constexpr int kMaxShortName = 11;  // method and colour-type names
// A row may carry a media name of 50 or 51 characters, but the media list holds at most 49. Such a
// name passes the reader, matches no entry and resolves to media code 0.
constexpr int kMaxRowMedia = 51;
constexpr int kMaxTag = 15;  // ink set and micro-weave names
constexpr int kMaxAreas = 3;

// Scratch space for one parse, about 14 KB, most of it the 256 media names. word is overwritten by
// nearly every read, so a value needed after the next read must be converted or copied first. The
// three name tables stay valid until the rows are resolved at the end of parse.
struct Work {
  char line[kMaxLine + 1];
  char header[kMaxLine + 1];
  char word[kMaxWord + 1];
  char methods[kMaxMethods][kMaxShortName + 1];
  char colorTypes[kMaxColorTypes][kMaxShortName + 1];
  char media[kMaxMedia][kMaxMediaName + 1];
  int methodCount;
  int colorTypeCount;
  int mediaCount;
  int mediaBase;
};

struct Cursor {
  const std::uint8_t* text;
  std::size_t size;
  std::size_t pos;
  // Reading past the end yields 0, which stop() accepts and blank() and line_end() reject. Every
  // scanning loop therefore ends at the block's end without a bounds check of its own.
  int peek() const { return pos < size ? text[pos] : 0; }
};

bool line_end(int c) {
  return c == '\n' || c == '\r';
}
bool stop(int c) {
  return c == 0 || c == 0x1A;
}
bool blank(int c) {
  return c == ' ' || c == '\t';
}

void skip_line_ends(Cursor& c) {
  while (line_end(c.peek()))
    ++c.pos;
}

void skip_comment(Cursor& c) {
  while (!line_end(c.peek()) && !stop(c.peek()))
    ++c.pos;
  // Passing the line ends here is what joins two physical lines: the next read starts on the
  // following line as if it were still the same one.
  skip_line_ends(c);
}

// The next word into `word` (at most `limit` characters): its length, 0 at a
// line end, or -1 when it is longer.
int itemlist_read_word(Cursor& c, char* word, int limit) {
  word[0] = 0;
  while (blank(c.peek()))
    ++c.pos;
  int ch = c.peek();
  // The cursor stays on the line end or stop character, so further reads on this line also give an
  // empty word. A row with too few columns thus reads as zeros and empty names instead of taking
  // words from the next row. Only itemlist_read_line moves on.
  if (line_end(ch) || stop(ch)) return 0;
  if (ch == '@') {
    skip_comment(c);
    return 0;
  }
  int n = 0;
  for (ch = c.peek(); !blank(ch) && !line_end(ch) && !stop(ch) && ch != '@'; ch = c.peek()) {
    if (n >= limit) return -1;
    word[n++] = static_cast<char>(ch);
    ++c.pos;
  }
  word[n] = 0;
  // The comment is consumed together with the word, so "A@note", a line end and "B" read as the
  // words A and B of one logical line.
  if (ch == '@') skip_comment(c);
  return n;
}

// The rest of the current line ("@" as a space); then every CR and LF
// after it is skipped. -1 when the rest is longer than `limit`.
int itemlist_read_line(Cursor& c, char* line, int limit) {
  int n = 0;
  for (int ch = c.peek(); !line_end(ch) && !stop(ch); ch = c.peek()) {
    if (n >= limit) return -1;
    line[n++] = ch == '@' ? ' ' : static_cast<char>(ch);
    ++c.pos;
  }
  line[n] = 0;
  // All consecutive line ends go at once, so empty lines between two lines of the table are never
  // seen by the callers.
  skip_line_ends(c);
  return n;
}

// Length of the next word without consuming it.
int get1word_length(const Cursor& c) {
  // Works on a copy of the cursor, so the caller can still read the same word afterwards. The
  // stopping characters must stay the same as in itemlist_read_word, or the measured length would
  // not be the length read.
  Cursor probe = c;
  while (blank(probe.peek()))
    ++probe.pos;
  int n = 0;
  for (int ch = probe.peek(); !blank(ch) && !line_end(ch) && !stop(ch) && ch != '@';
       ch = probe.peek()) {
    ++n;
    ++probe.pos;
  }
  return n;
}

// Digits accumulate whatever the character; a "-" anywhere negates.
std::int32_t itemlist_atoi(const char* word) {
  std::uint32_t value = 0;
  bool negative = false;
  for (const char* p = word; *p != 0; ++p) {
    if (*p == '-')
      negative = true;
    else
      value = value * 10 + static_cast<std::uint32_t>(static_cast<unsigned char>(*p) - 48);
  }
  return static_cast<std::int32_t>(negative ? 0u - value : value);
}

// 0-based index of the first word of `line` equal to `name`, or -1.
int detect_itemlist_name(const char* line, const char* name) {
  int index = 0;
  const char* p = line;
  while (true) {
    while (*p == ' ' || *p == '\t')
      ++p;
    if (*p == 0) return -1;
    const char* start = p;
    while (*p != 0 && *p != ' ' && *p != '\t')
      ++p;
    const std::size_t len = static_cast<std::size_t>(p - start);
    // Length and bytes must both agree, so "SMB-ID" is not found inside "bSMB-ID". In the line
    // "HT-ID Method" the name "Method" gives 1.
    if (len == std::strlen(name) && std::memcmp(start, name, len) == 0) return index;
    ++index;
  }
}

int itemlist_strcmp(const char* a, const char* b) {
  return std::strcmp(a, b) == 0 ? 0 : 1;
}

// Has no limit of its own: the caller must already have bounded src to fit dst.
void itemlist_strcpy(char* dst, const char* src) {
  std::memcpy(dst, src, std::strlen(src) + 1);
}

// Last position of `name` in a list, or -1.
int find_last(const char* list, int stride, int count, const char* name) {
  int found = -1;
  // The scan does not stop at the first hit, so with duplicate names the later entry wins.
  for (int i = 0; i < count; ++i)
    if (itemlist_strcmp(list + static_cast<std::size_t>(i) * stride, name) == 0) found = i;
  return found;
}

struct Header {
  bool profile = false;
  bool inkSet = false;
  bool extended = false;
  int microColumn = -1;  // index of "Micro" among the nine tuning columns
};

int header_index(const char* header, const char* a, const char* b = nullptr) {
  int i = detect_itemlist_name(header, a);
  if (i < 0 && b != nullptr) i = detect_itemlist_name(header, b);
  return i;
}

// read_row takes columns by position, so the header is checked here to have the expected columns
// next to each other. False makes the whole list malformed. A missing column has index -1 and
// fails the comparison with its neighbour wherever that column is required.
bool check_header(const char* header, int version, Header* h) {
  const int outBit = header_index(header, "OUT_BIT");
  const int inkSet = header_index(header, "ink_set");
  const int smb = header_index(header, "SMB-ID", "SMB_ID");
  const int bSmb = header_index(header, "bSMB-ID", "bSMB_ID");
  const int cSmb = header_index(header, "cSMB-ID");
  const int mSmb = header_index(header, "mSMB-ID");
  const int profile = header_index(header, "srcProf-ID");
  const int ht = header_index(header, "HT-ID");
  if (inkSet >= 0 && inkSet != outBit + 1) return false;
  // The last column before the optional four side columns and the nine tuning columns; both groups
  // are located from it.
  const int last = inkSet >= 0 ? inkSet : outBit;
  if (version >= 510 && (smb >= 0 || bSmb >= 0)) {
    if (smb < 0 || bSmb != smb + 1) return false;
    static const char* const kSides[4] = {"upper", "lower", "left", "right"};
    for (int k = 0; k < 4; ++k)
      if (header_index(header, kSides[k]) != last + 1 + k) return false;
    h->extended = true;
  } else if (version >= 510) {
    if (cSmb < 0 || mSmb != cSmb + 1) return false;
  } else if (smb >= 0 || bSmb >= 0) {
    return false;
  }
  if (profile >= 0 && version < 520) return false;
  // The halftone column must directly follow the second dot-weight column, except in version 521,
  // where four more columns lie between them. With mSMB-ID at 7, HT-ID must be at 8, or at 12 in
  // version 521.
  const int anchor = h->extended ? bSmb : mSmb;
  if (anchor < 0 || ht != anchor + (version == 521 ? 5 : 1)) return false;
  h->profile = profile >= 0;
  h->inkSet = inkSet >= 0;
  const int micro = header_index(header, "Micro");
  const int nine = last + 1 + (h->extended ? 4 : 0);
  // With OUT_BIT at 15, ink_set at 16 and the four sides at 17 to 20, the tuning columns start at
  // 21, so "Micro" at 23 gives 2. Outside the nine columns the index stays -1 and no micro-weave
  // name is stored.
  if (micro >= nine && micro < nine + 9) h->microColumn = micro - nine;
  return true;
}

// Reading one row's columns; any overlong word sets `bad`.
struct RowReader {
  Cursor& c;
  Work& w;
  bool bad = false;

  const char* word(int limit = kMaxWord) {
    if (itemlist_read_word(c, w.word, limit) < 0) bad = true;
    return w.word;
  }
  std::int32_t number() { return itemlist_atoi(word()); }
  void name(char* dst, int limit) {
    // An overlong word is left without its closing NUL, so it must not be copied; dst becomes an
    // empty string instead.
    if (itemlist_read_word(c, w.word, limit) < 0) {
      bad = true;
      dst[0] = 0;
      return;
    }
    itemlist_strcpy(dst, w.word);
  }
  // The ink set and micro-weave columns are measured before they are copied.
  void tag(char* dst, bool keep) {
    if (get1word_length(c) > kMaxTag) {
      bad = true;
      return;
    }
    const char* v = word(kMaxTag);
    if (keep) itemlist_strcpy(dst, v);
  }
};

// Ids default to -1, meaning none, because 0 could be taken for a real id. Columns that a version
// or header lacks keep these values, and cmm_select_mode_row relies on that when it tests
// extDotWeightId.
void clear_row(ItemListRow* row) {
  std::memset(row, 0, sizeof *row);
  row->clutId = row->convId = row->matrixId = row->inkSetId = -1;
  row->colorDotWeightId = row->greyDotWeightId = -1;
  row->extDotWeightId = row->bDotWeightId = -1;
  row->upper = row->lower = row->left = row->right = -1;
  row->sourceProfileId = -1;
}

// Reads the columns strictly from left to right, since each read moves the cursor; the order of
// these statements is the file format. Overlong words are only noted in r.bad, so the result is
// known at the end. The first column is passed in because parse had to read it to detect the end
// of the rows.
bool read_row(RowReader& r, const char* first, int version, const Header& h, ItemListRow* row) {
  clear_row(row);
  row->colorTableId = itemlist_atoi(first);
  if (version >= 500) {
    row->clutId = r.number();
    row->convId = r.number();
    row->matrixId = r.number();
    if (h.profile) row->sourceProfileId = r.number();
    row->inkSetId = r.number();
    if (h.extended) {
      row->extDotWeightId = r.number();
      row->bDotWeightId = r.number();
    } else {
      row->colorDotWeightId = r.number();
      row->greyDotWeightId = r.number();
    }
    // These four columns are read and dropped to keep the halftone column in step; check_header
    // demands the same gap of five.
    if (version == 521)
      for (int k = 0; k < 4; ++k)
        r.word();
  }
  row->halftoneId = r.number();
  // An empty word also reads as 0, so a blank halftone column ends up as -1 too.
  if (row->halftoneId == 0) row->halftoneId = -1;
  r.name(row->methodName, kMaxShortName);
  r.name(row->mediaName, kMaxRowMedia);
  row->xDpi = r.number();
  row->yDpi = r.number();
  r.name(row->colorTypeName, kMaxShortName);
  row->subType = r.number();
  row->dotMode = r.number();
  if (version >= 500) {
    if (h.inkSet) {
      if (version < 501) return false;
      r.tag(row->inkSetName, true);
    }
    if (h.extended) {
      row->upper = r.number();
      row->lower = r.number();
      row->left = r.number();
      row->right = r.number();
    }
    for (int k = 0; k < 9; ++k) {
      // With microColumn at -1 no k matches, and all nine columns are read and discarded.
      if (k == h.microColumn)
        r.tag(row->microWeaveName, true);
      else
        r.word();
    }
    row->colorDivisor = r.number();
    row->greyDivisor = r.number();
  }
  return !r.bad;
}

// Names of one list line, each at most `limit` characters; `first`, when
// given, is a name already read.
bool read_names(Cursor& c, Work& w, char* list, int stride, int max, int limit, int* count,
                const char* first = nullptr) {
  *count = 0;
  if (first != nullptr) {
    if (static_cast<int>(std::strlen(first)) > limit) return false;
    itemlist_strcpy(list, first);
    *count = 1;
  }
  // Words are read with the large limit and then compared with the list's own, so a long name
  // makes the list malformed. An empty word ends the list; the final read_line then steps over the
  // line end that the word reader left in place.
  while (true) {
    const int n = itemlist_read_word(c, w.word, kMaxWord);
    if (n < 0 || n > limit) return false;
    if (n == 0) break;
    if (*count >= max) return false;
    itemlist_strcpy(list + static_cast<std::size_t>(*count) * stride, w.word);
    ++*count;
  }
  return itemlist_read_line(c, w.line, kMaxLine) >= 0;
}

// Walks the text once, in order: version, column header, rows, method, media and colour-type
// names, default colour type, area offsets. Each step leaves the cursor at the start of the next
// line, so none can be moved. Version and default colour type go into the context as they are met
// and stay there if a later line is malformed.
int parse(ItemListRow* rows, Cursor& c, Work& w, ColorMatchContext* ctx, int* rowCount) {
  // The version follows the first "//".
  std::size_t at = 0;
  while (at + 1 < c.size && c.text[at] != 0 && !(c.text[at] == '/' && c.text[at + 1] == '/'))
    ++at;
  if (at + 1 >= c.size || c.text[at] == 0) return kKorvMalformed;
  c.pos = at + 2;
  int version = 200;
  // "//510" gives version 510. Anything whose first character is not above "2", such as a space or
  // "210", counts as version 200.
  if (c.peek() > '2') {
    if (itemlist_read_word(c, w.word, kMaxWord) < 0) return kKorvMalformed;
    version = itemlist_atoi(w.word);
  }
  ctx->itemListVersion = static_cast<std::int16_t>(version);
  ctx->info->itemListVersion = static_cast<std::int16_t>(version);
  if (itemlist_read_line(c, w.line, kMaxLine) < 0 || itemlist_read_line(c, w.line, kMaxLine) < 0)
    return kKorvMalformed;
  Header h;
  if (version >= 500) {
    if (itemlist_read_line(c, w.header, kMaxLine) < 0 || !check_header(w.header, version, &h))
      return kKorvMalformed;
  }

  int n = 0;
  while (true) {
    // The first word decides between a row and the closing "/" line. It goes into line and not
    // into word, because read_row reads the other columns through word.
    if (itemlist_read_word(c, w.line, kMaxWord) < 0) return kKorvMalformed;
    if (w.line[0] == '/') break;
    if (w.line[0] == 0 && stop(c.peek())) return kKorvMalformed;  // no end of rows
    // Checked before rows[n] is touched, so the caller's array must hold kItemListMaxRows entries
    // and is never written beyond that.
    if (n >= kItemListMaxRows) return kKorvMalformed;
    RowReader reader{c, w};
    if (!read_row(reader, w.line, version, h, &rows[n])) return kKorvMalformed;
    if (itemlist_read_line(c, w.line, kMaxLine) < 0) return kKorvMalformed;
    ++n;
  }
  if (itemlist_read_line(c, w.line, kMaxLine) < 0) return kKorvMalformed;

  if (!read_names(c, w, &w.methods[0][0], kMaxShortName + 1, kMaxMethods, kMaxShortName,
                  &w.methodCount))
    return kKorvMalformed;
  // The media list may start with its base number.
  char first[kMaxWord + 1];
  if (itemlist_read_word(c, first, kMaxWord) < 0) return kKorvMalformed;
  w.mediaBase = 0;
  const char* firstName = first[0] != 0 ? first : nullptr;
  // A first word that starts with "P" is already a media name and is handed on to read_names; any
  // other is taken as the base number.
  if (firstName != nullptr && first[0] != 'P') {
    w.mediaBase = itemlist_atoi(first);
    firstName = nullptr;
  }
  if (!read_names(c, w, &w.media[0][0], kMaxMediaName + 1, kMaxMedia, kMaxMediaName, &w.mediaCount,
                  firstName))
    return kKorvMalformed;
  if (!read_names(c, w, &w.colorTypes[0][0], kMaxShortName + 1, kMaxColorTypes, kMaxShortName,
                  &w.colorTypeCount))
    return kKorvMalformed;

  if (itemlist_read_word(c, w.word, kMaxWord) < 0) return kKorvMalformed;
  // A word starting with "CA" leaves the default colour type untouched, as does an unknown name in
  // versions above 300. Up to version 300 any other word sets it to 0.
  if (std::strncmp(w.word, "CA", 2) != 0) {
    if (version > 300) {
      const int k = find_last(&w.colorTypes[0][0], kMaxShortName + 1, w.colorTypeCount, w.word);
      if (k >= 0) ctx->defaultColorType = static_cast<std::int16_t>(k);
    } else {
      ctx->defaultColorType = 0;
    }
  }
  if (itemlist_read_line(c, w.line, kMaxLine) < 0) return kKorvMalformed;

  if (version > 400) {
    if (itemlist_read_word(c, w.word, kMaxWord) < 0) return kKorvMalformed;
    // A comment line may come before the area line; it is skipped and the count is taken from the
    // line after it.
    if (std::strncmp(w.word, "//", 2) == 0) {
      if (itemlist_read_line(c, w.line, kMaxLine) < 0 ||
          itemlist_read_word(c, w.word, kMaxWord) < 0)
        return kKorvMalformed;
    }
    const std::int32_t areas = itemlist_atoi(w.word);
    if (areas < 0 || areas > kMaxAreas) return kKorvMalformed;
    std::int32_t offsets[kMaxAreas];
    for (int k = 0; k < areas; ++k) {
      if (itemlist_read_word(c, w.word, kMaxWord) <= 0) return kKorvMalformed;
      offsets[k] = itemlist_atoi(w.word);
    }
    // Nothing may follow the announced offsets. They are held in a local array until this check
    // passes, so a malformed line does not change areaOffsets. The line "2 100 200" gives 0, 100,
    // 200.
    if (itemlist_read_word(c, w.word, kMaxWord) != 0) return kKorvMalformed;
    ctx->areaOffsets[0] = 0;
    for (int k = 0; k < areas; ++k)
      ctx->areaOffsets[k + 1] = offsets[k];
  }

  // Names can be resolved only now, because the name lists follow the rows in the text. An unknown
  // name becomes 0. For media the base is added only on a match: position 3 with base 100 gives
  // 103, while an unknown name gives 0 and not 100.
  for (int i = 0; i < n; ++i) {
    ItemListRow& row = rows[i];
    const int method =
        find_last(&w.methods[0][0], kMaxShortName + 1, w.methodCount, row.methodName);
    const int media = find_last(&w.media[0][0], kMaxMediaName + 1, w.mediaCount, row.mediaName);
    const int type =
        find_last(&w.colorTypes[0][0], kMaxShortName + 1, w.colorTypeCount, row.colorTypeName);
    row.method = method < 0 ? 0 : method;
    row.mediaCode = media < 0 ? 0 : w.mediaBase + media;
    row.colorType = type < 0 ? 0 : type;
  }
  if (version < 500) {
    ctx->info->dotWeightId = -1;
    ctx->info->dotSizeDivisor = 1;
  }
  *rowCount = n;
  return 0;
}

}  // namespace

extern "C" {

// Fills rows and returns their number. The result is 0 on failure but also for a list without
// rows, so callers must look at *error; the pointer itself must be valid. rows needs room for
// kItemListMaxRows entries.
int cmm_parse_item_list(ItemListRow* rows, const std::uint8_t* text, std::size_t size,
                        ColorMatchContext* ctx, int* error) {
  *error = 0;
  if (rows == nullptr || text == nullptr || ctx == nullptr || ctx->info == nullptr) {
    *error = kKorvBadArgument;
    return 0;
  }
  OsMemHandle handle = nullptr;
  Work* work = nullptr;
  int r = cmm::block_alloc(sizeof(Work), &handle, &work);
  if (r != 0) {
    *error = r;
    return 0;
  }
  Cursor c{text, size, 0};
  int count = 0;
  r = parse(rows, c, *work, ctx, &count);
  if (r != 0) {
    // The parse error is the one reported; the work block is just dropped.
    cmm::block_drop(&handle, &work);
    *error = r;
    return 0;
  }
  r = cmm::block_release(&handle, &work);
  if (r != 0) {
    cmm::block_drop(&handle, &work);
    *error = r;
    return 0;
  }
  return count;
}

// Parses the list into a temporary array and copies the row that fits the job into the context.
// Returns that row's colour table id, or 0 if none fits, in which case the context keeps its
// earlier resource ids. *error tells failure apart from no match.
std::int32_t cmm_select_mode_row(ColorMatchContext* ctx, const std::uint8_t* text, std::size_t size,
                                 int* error) {
  *error = 0;
  OsMemHandle handle = nullptr;
  ItemListRow* rows = nullptr;
  int r = cmm::block_alloc(sizeof(ItemListRow) * kItemListMaxRows, &handle, &rows);
  if (r != 0) {
    *error = r;
    return 0;
  }
  const int count = cmm_parse_item_list(rows, text, size, ctx, error);
  if (*error != 0) {
    cmm::block_drop(&handle, &rows);
    return 0;
  }
  const int version = ctx->itemListVersion;
  const bool rgb = ctx->render.inputLayout != 0;
  // Must come before the loop, which compares colorType: when inputLayout is 0, the list's default
  // replaces the type the context held.
  if (!rgb) ctx->colorType = version > 300 ? ctx->defaultColorType : 0;

  std::int32_t selected = 0;
  for (int i = 0; i < count; ++i) {
    const ItemListRow& row = rows[i];
    // All keys must be equal; there is no nearest match. Dot mode counts only from version 300 on.
    // The loop runs on after a hit, so the last matching row decides the ids.
    if (row.method != ctx->render.method || row.colorType != ctx->colorType ||
        row.mediaCode != ctx->options.media || row.subType != ctx->options.selector ||
        row.xDpi != ctx->render.xDpi || row.yDpi != ctx->render.yDpi ||
        (version >= 300 && row.dotMode != ctx->render.dotMode))
      continue;
    selected = row.colorTableId;
    ctx->colorTableId = row.colorTableId;
    ctx->halftoneId = row.halftoneId;
    ctx->inkSetId = row.inkSetId;
    ctx->clutId = row.clutId;
    ctx->convClutId = row.convId;
    ctx->matrixId = row.matrixId;
    ctx->sourceProfileId = row.sourceProfileId;
    // The side ids are used only if the row has an extended dot-weight id. Otherwise the five
    // slots are reset to -1, so nothing from an earlier match or call remains.
    if (version >= 510 && row.extDotWeightId != -1) {
      ctx->dotWeightId = row.extDotWeightId;
      const std::int32_t ext[5] = {row.bDotWeightId, row.upper, row.lower, row.left, row.right};
      std::memcpy(ctx->extDotWeightIds, ext, sizeof ext);
    } else {
      ctx->dotWeightId = rgb ? row.colorDotWeightId : row.greyDotWeightId;
      for (std::int32_t& id : ctx->extDotWeightIds)
        id = -1;
    }
    ctx->dotSizeDivisor = rgb ? row.colorDivisor : row.greyDivisor;
    // An empty name does not overwrite the one already in the context.
    if (row.inkSetName[0] != 0)
      std::memcpy(ctx->inkSetName, row.inkSetName, sizeof ctx->inkSetName);
    if (row.microWeaveName[0] != 0)
      std::memcpy(ctx->microWeaveName, row.microWeaveName, sizeof ctx->microWeaveName);
  }
  r = cmm::block_release(&handle, &rows);
  if (r != 0) {
    cmm::block_drop(&handle, &rows);
    *error = r;
    return 0;
  }
  return selected;
}

}  // extern "C"
