// The text form of the ic_data resource: tags in angle brackets, the
// assignments of the reference ids, the colour conversions and the mode
// rows that select the ids for the job.

#include <cstring>
#include <string_view>

#include "engine/colour/cmm-private.h"
#include "engine/colour/ic-data.h"

namespace {

bool is_word_start(int c) {
  return c > '@';
}
bool is_word_char(int c) {
  return c > '@' || (c >= '0' && c <= '9');
}

// Tokens of the text form; blanks and control characters between tokens are
// skipped, and nothing is read past the block.
class Scanner {
 public:
  Scanner(const std::uint8_t* p, std::size_t n, std::size_t at) : p_(p), n_(n), at_(at) {}

  int peek() {
    while (at_ < n_ && p_[at_] <= ' ')
      ++at_;
    return at_ < n_ ? p_[at_] : -1;
  }
  bool take(char c) {
    if (peek() != static_cast<unsigned char>(c)) return false;
    ++at_;
    return true;
  }
  // One character, whatever it is (after blanks).
  int next() {
    const int c = peek();
    if (c >= 0) ++at_;
    return c;
  }
  bool word(std::string_view* out, std::size_t limit = 255) {
    if (!is_word_start(peek())) return false;
    const std::size_t start = at_;
    while (at_ < n_ && is_word_char(p_[at_]))
      ++at_;
    if (at_ - start > limit) return false;
    *out = std::string_view(reinterpret_cast<const char*>(p_ + start), at_ - start);
    return true;
  }
  // 1 to 10 decimal digits, at most the largest int32.
  bool number(std::int64_t* out) {
    const int c = peek();
    if (c < '0' || c > '9') return false;
    std::int64_t v = 0;
    int digits = 0;
    while (at_ < n_ && p_[at_] >= '0' && p_[at_] <= '9') {
      if (++digits > 10) return false;
      v = v * 10 + (p_[at_++] - '0');
    }
    if (v > 0x7FFFFFFF) return false;
    *out = v;
    return true;
  }
  bool number_below(std::int64_t limit, std::int64_t* out) { return number(out) && *out < limit; }
  bool raw(std::size_t count, const std::uint8_t** out) {
    peek();
    if (!cmm::fits(n_, at_, count)) return false;
    *out = p_ + at_;
    at_ += count;
    return true;
  }
  // Moves to the next `c` (not consumed); false at the end.
  bool seek(char c) {
    while (at_ < n_ && p_[at_] != static_cast<unsigned char>(c))
      ++at_;
    return at_ < n_;
  }
  // Moves past the next `c`.
  bool skip_past(char c) {
    if (!seek(c)) return false;
    ++at_;
    return true;
  }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t at_;
};

bool names_equal(std::string_view word, const char* name, std::size_t limit) {
  const std::size_t n = strnlen(name, limit);
  return word == std::string_view(name, n);
}

bool read_v10_std_id(IcDataInfo*, Scanner& s) {
  const std::uint8_t* value = nullptr;
  return s.raw(7, &value) && std::memcmp(value, "\"10_0", 5) == 0;
}

bool read_v10_ink_num(IcDataInfo* ic, Scanner& s) {
  std::int64_t n = 0;
  if (!s.number(&n) || n > kIcMaxIds) return false;
  ic->reference.count = static_cast<std::int32_t>(n);
  return true;
}

bool read_int(Scanner& s, std::int32_t* field) {
  std::int64_t n = 0;
  if (!s.number(&n)) return false;
  *field = static_cast<std::int32_t>(n);
  return true;
}

bool read_v10_id_row(IcDataInfo* ic, Scanner& s) {
  return read_int(s, &ic->idRows);
}
bool read_v10_fid_row(IcDataInfo* ic, Scanner& s) {
  return read_int(s, &ic->fidRow);
}
bool read_v10_id_step(IcDataInfo* ic, Scanner& s) {
  return read_int(s, &ic->step);
}
bool read_v10_id_lowest_val(IcDataInfo* ic, Scanner& s) {
  return read_int(s, &ic->lowest);
}
bool read_v10_id_lower_limmit(IcDataInfo* ic, Scanner& s) {
  return read_int(s, &ic->lower);
}
bool read_v10_id_upper_limmit(IcDataInfo* ic, Scanner& s) {
  return read_int(s, &ic->upper);
}
bool read_v10_id_nc_range(IcDataInfo* ic, Scanner& s) {
  return read_int(s, &ic->ncRange);
}

// "n:v-v-...": reference row n + 1.
bool read_v10_id_data(IcDataInfo* ic, Scanner& s) {
  std::int64_t row = 0, v = 0;
  if (!s.number_below(kIcMaxJobRows, &row) || !s.take(':')) return false;
  std::uint8_t ids[kIcMaxIds] = {};
  int count = 0;
  do {
    if (count == kIcMaxIds || !s.number_below(256, &v)) return false;
    ids[count++] = static_cast<std::uint8_t>(v);
  } while (s.take('-'));
  std::memcpy(ic->refRows[row], ids, sizeof ids);
  ic->idValues = count;
  return true;
}

// "n:v": fid value n + 1.
bool read_v10_fid_data(IcDataInfo* ic, Scanner& s) {
  std::int64_t n = 0, v = 0;
  if (!s.number_below(kIcDigits, &n) || !s.take(':') || !s.number_below(256, &v)) return false;
  ic->fidValues[n] = static_cast<std::uint8_t>(v);
  return true;
}

// "mode:name::a:b,c:...": ink groups for one colour mode and ink set.
bool read_v10_color_conv_data(IcDataInfo* ic, Scanner& s) {
  std::int64_t mode = 0;
  if (!s.number(&mode) || !s.take(':')) return false;
  std::string_view name;
  if (is_word_start(s.peek()) && !s.word(&name)) return false;
  if (!s.take(':') || !s.take(':')) return false;
  std::uint8_t groups[kIcMaxIds][2];
  int count = 0;
  const int c = s.peek();
  if (c >= '0' && c <= '9') {
    do {
      std::int64_t a = 0, b = kIcNoInk;
      if (count == kIcMaxIds || !s.number_below(kIcMaxIds, &a)) return false;
      if (s.take(',') && !s.number_below(kIcMaxIds, &b)) return false;
      groups[count][0] = static_cast<std::uint8_t>(a);
      groups[count][1] = static_cast<std::uint8_t>(b);
      ++count;
    } while (s.take(':'));
  }
  const ColorMatchContext* ctx = ic->ctx;
  const bool applies = mode == ctx->render.colorMode &&
                       (name.empty() || names_equal(name, ctx->inkSetName, sizeof ctx->inkSetName));
  if (!applies) return true;
  if (ic->conversionApplied) return false;
  ic->conversionApplied = 1;
  ic->groupCount = count;
  std::memcpy(ic->conversion, groups, sizeof(groups[0]) * static_cast<std::size_t>(count));
  return true;
}

enum Condition { kCondMicro, kCondHRes, kCondVRes };

struct ConditionWord {
  const char* word;
  Condition condition;
};
constexpr ConditionWord IC_STD_CONDSTR_TO_CMD[] = {
    {"micro", kCondMicro}, {"h_res", kCondHRes}, {"v_res", kCondVRes}};

struct TypeWord {
  const char* word;
  IcModeKind kind;
  int rows;  // mode rows that follow
};
constexpr TypeWord STR_2_IC_TYPE_GV[] = {{"single", kIcSingle, 1},
                                         {"dual", kIcDual, 3},
                                         {"smbrate", kIcSmbRate, 1},
                                         {"smbrate2", kIcSmbRate2, 3}};

// One condition value of a row: "*", a micro-weave word or a resolution.
bool v10_stdic_cond_micro(const IcDataInfo* ic, Scanner& s, bool* match) {
  std::string_view w;
  if (!s.word(&w)) return false;
  *match = names_equal(w, ic->ctx->microWeaveName, sizeof ic->ctx->microWeaveName);
  return true;
}
bool v10_stdic_cond_res(std::int32_t dpi, Scanner& s, bool* match) {
  std::int64_t n = 0;
  if (!s.number(&n)) return false;
  *match = n == dpi;
  return true;
}
bool v10_stdic_cond_h_res(const IcDataInfo* ic, Scanner& s, bool* match) {
  return v10_stdic_cond_res(ic->ctx->render.xDpi, s, match);
}
bool v10_stdic_cond_v_res(const IcDataInfo* ic, Scanner& s, bool* match) {
  return v10_stdic_cond_res(ic->ctx->render.yDpi, s, match);
}

struct ModeRow {
  char source;
  int n;
};

// Fills row j of the current and reference ids from one mode row.
void set_mode_row(IcDataInfo* ic, int j, ModeRow m, int count) {
  std::uint8_t* cur = ic->current.ids[j];
  std::uint8_t* ref = ic->reference.ids[j];
  switch (m.source) {
    case 'f':
      std::memset(ref, ic->fidValues[m.n - 1], kIcMaxIds);
      std::memset(cur, ic->jobDigits[m.n - 1], kIcMaxIds);
      return;
    case 'x':
      std::memset(ref, 50, kIcMaxIds);
      std::memset(cur, 50, kIcMaxIds);
      return;
    default:
      break;
  }
  std::memcpy(ref, ic->refRows[m.n - 1], kIcMaxIds);
  std::memcpy(cur, ic->jobRows[m.n - 1], kIcMaxIds);
  if (m.source == 'a') {
    set_id_agv50(ref, count);
    set_id_agv50(cur, count);
  } else if (m.source == 'm') {
    set_id_im(ref, count);
    set_id_im(cur, count);
  }
}

// The matched row's type word, mode rows and, for smbrate, its factors.
bool read_mode_choice(IcDataInfo* ic, Scanner& s) {
  std::string_view w;
  if (!s.word(&w)) return false;
  const TypeWord* type = nullptr;
  for (const TypeWord& t : STR_2_IC_TYPE_GV)
    if (w == t.word) type = &t;
  if (type == nullptr) return false;
  ModeRow rows[kIcModeRows] = {};
  for (int j = 0; j < type->rows; ++j) {
    const int c = s.next();
    std::int64_t n = 0;
    if (c == 'x' && type->kind == kIcSmbRate2) {
      const int d = s.peek();
      if (d >= '0' && d <= '9' && !s.number(&n)) return false;
    } else if (c == 'f' && type->kind == kIcSmbRate2) {
      if (!s.number(&n) || n < 1 || n > kIcDigits) return false;
    } else if (c == 'n' || c == 'a' || c == 'm') {
      if (!s.number(&n) || n < 1 || n > ic->rowCount || n > ic->idRows) return false;
    } else {
      return false;
    }
    rows[j] = {static_cast<char>(c), static_cast<int>(n)};
  }
  std::int32_t factors[3] = {100, 100, 100};
  if (type->kind == kIcSmbRate)
    for (std::int32_t& f : factors)
      if (!read_int(s, &f)) return false;

  const int count = std::min(ic->idValues, ic->idsPerRow);
  ic->current.count = ic->reference.count = count;
  for (int j = 0; j < type->rows; ++j)
    set_mode_row(ic, j, rows[j], count);
  if (type->kind == kIcSmbRate) {
    for (int j = 1; j < kIcModeRows; ++j) {
      std::memcpy(ic->current.ids[j], ic->current.ids[0], kIcMaxIds);
      std::memcpy(ic->reference.ids[j], ic->reference.ids[0], kIcMaxIds);
    }
  }
  ic->current.rows = ic->reference.rows = type->kind == kIcSingle ? 1 : kIcModeRows;
  ic->modeKind = type->kind;
  std::memcpy(ic->rateFactors, factors, sizeof factors);
  return true;
}

// "<mode> micro h_res v_res mode & row & row ... </mode>": the first row
// whose condition values all match names the mode.
bool read_v10_id_mode(IcDataInfo* ic, Scanner& s) {
  Condition conditions[6];
  int count = 0;
  for (;;) {
    std::string_view w;
    if (!s.word(&w)) return false;
    if (w == "mode") break;
    const ConditionWord* found = nullptr;
    for (const ConditionWord& c : IC_STD_CONDSTR_TO_CMD)
      if (w == c.word) found = &c;
    if (found == nullptr || count == 6) return false;
    conditions[count++] = found->condition;
  }
  if (!s.take('&')) return false;
  for (;;) {
    const int c = s.peek();
    if (c < 0 || c == '<') return false;
    bool all = true;
    for (int k = 0; k < count; ++k) {
      if (s.take('*')) continue;
      bool match = false;
      const bool read = conditions[k] == kCondMicro  ? v10_stdic_cond_micro(ic, s, &match)
                        : conditions[k] == kCondHRes ? v10_stdic_cond_h_res(ic, s, &match)
                                                     : v10_stdic_cond_v_res(ic, s, &match);
      if (!read) return false;
      all = all && match;
    }
    if (all) return read_mode_choice(ic, s) && s.seek('<');
    // Not this row: on to the next one.
    while (s.peek() >= 0 && s.peek() != '&' && s.peek() != '<')
      s.next();
    if (!s.take('&')) return false;
  }
}

enum TagForm { kAssign, kContent };

struct TagCommand {
  const char* name;
  TagForm form;
  bool (*handler)(IcDataInfo*, Scanner&);
};
constexpr TagCommand TAG_TO_CMD_GV[] = {
    {"version", kAssign, read_v10_std_id},
    {"ink_num", kAssign, read_v10_ink_num},
    {"id_row", kAssign, read_v10_id_row},
    {"id", kAssign, read_v10_id_data},
    {"fid_row", kAssign, read_v10_fid_row},
    {"fid", kAssign, read_v10_fid_data},
    {"color_cnv", kAssign, read_v10_color_conv_data},
    {"default_id_step", kAssign, read_v10_id_step},
    {"default_id_lowest_value", kAssign, read_v10_id_lowest_val},
    {"default_rank_lower_limmt", kAssign, read_v10_id_lower_limmit},
    {"default_rank_upper_limmt", kAssign, read_v10_id_upper_limmit},
    {"default_nc_range", kAssign, read_v10_id_nc_range},
    {"mode", kContent, read_v10_id_mode},
};

constexpr std::size_t kMaxTagName = 40;

bool check_end_tag(Scanner& s, std::string_view name) {
  std::string_view w;
  return s.take('<') && s.take('/') && s.word(&w, kMaxTagName) && w == name && s.take('>');
}

}  // namespace

extern "C" {

int read_ic_data(IcDataInfo* ic, const std::uint8_t* block, std::size_t size, std::size_t start) {
  if (ic == nullptr || block == nullptr) return 0;
  Scanner s(block, size, start);
  std::string_view w;
  if (!s.take('<') || !s.word(&w, kMaxTagName) || w != "ic_data" || !s.take('>')) return 0;
  for (;;) {
    if (!s.take('<')) return 0;
    if (s.take('!')) {
      if (!s.skip_past('>')) return 0;
      continue;
    }
    if (s.take('/')) return s.word(&w, kMaxTagName) && w == "ic_data" && s.take('>') ? 1 : 0;
    if (!s.word(&w, kMaxTagName)) return 0;
    const TagCommand* tag = nullptr;
    for (const TagCommand& t : TAG_TO_CMD_GV)
      if (w == t.name) tag = &t;
    if (tag == nullptr) return 0;
    if (tag->form == kAssign) {
      if (!s.take('=') || !tag->handler(ic, s) || !s.take('>')) return 0;
    } else {
      if (!s.take('>') || !tag->handler(ic, s) || !check_end_tag(s, w)) return 0;
    }
  }
}

}  // extern "C"
