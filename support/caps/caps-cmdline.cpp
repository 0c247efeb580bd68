// The print filter's command line: capability flags named by the features'
// "param" attributes become pending settings; the fixed flags and the input
// file go to the printer data.
//
// The values come from print jobs, which other users submit: each is
// checked against its feature, bounded in length, and the error text never
// runs past the caller's 256 bytes.

#include <cctype>
#include <cstring>
#include <string>

#include "support/caps/caps-private.h"

namespace caps {
namespace {

// The longest value of a capability flag.
constexpr std::size_t kFlagValueLimit = 63;

// The argument being parsed, as the caller reads it from its buffer.
class ErrorText {
 public:
  explicit ErrorText(char* buffer) : buffer_(buffer) {}
  void set(const std::string& text) {
    text_ = text;
    copy_text(buffer_, text_.c_str());
  }
  void append(const char* value) { set(text_ + " " + value); }

 private:
  char* buffer_;
  std::string text_;
};

int value_count(int id) {
  if (id == CAP_CYAN || id == CAP_MAGENTA || id == CAP_YELLOW) return 3;
  if (id == CAP_LEFT_MARGIN || id == CAP_TOP_MARGIN) return 2;
  return 1;
}

const CapNode* flag_feature(const CapDatabase* db, const char* name) {
  for (const CapNode* f = db->caps; f != nullptr; f = f->next) {
    if (f->param != nullptr && std::strcmp(f->param, name) == 0) return f;
  }
  return nullptr;
}

class Parser {
 public:
  Parser(CapHandle* handle, char** argv, int argc, char* error_text)
      : handle_(handle), db_(handle->database), argv_(argv), argc_(argc), error_(error_text) {}

  int Run() {
    for (at_ = 1; at_ < argc_ && argv_[at_] != nullptr; ++at_) {
      const char* arg = argv_[at_];
      int result;
      if (arg[0] == '-') {
        error_.set(arg);
        const CapNode* feature = flag_feature(db_, arg + 1);
        result = feature != nullptr ? Capability(feature) : Fixed(arg);
      } else {
        result = Input(arg);
      }
      if (result != 0) return result;
    }
    return 0;
  }

 private:
  // The next argument as a value of the current flag, or null.
  const char* Next() {
    if (at_ + 1 >= argc_ || argv_[at_ + 1] == nullptr) return nullptr;
    const char* value = argv_[++at_];
    error_.append(value);
    return value;
  }

  int Pending(int id, const std::string& value) {
    return AddContextListCap(&handle_->pending, id, value.c_str()) == 0 ? 0 : VEXA_ERR_NO_MEMORY;
  }

  int PrinterData(int id, const char* value) {
    if (std::strlen(value) >= kValueBufferSize) return VEXA_ERR_BAD_OPTION_VALUE;
    return AddContextListCap(&db_->printer_data, id, value) == 0 ? 0 : VEXA_ERR_NO_MEMORY;
  }

  int Capability(const CapNode* feature) {
    int count = value_count(feature->id);
    std::string values[3];
    for (int i = 0; i < count; ++i) {
      const char* value = Next();
      // A value may be a negative number, never a flag.
      if (value == nullptr ||
          (value[0] == '-' && !std::isdigit(static_cast<unsigned char>(value[1]))))
        return VEXA_ERR_NO_OPTION_VALUE;
      if (std::strlen(value) > kFlagValueLimit) return VEXA_ERR_BAD_OPTION_VALUE;
      values[i] = value;
    }
    int result = handle_->open_mode == 2 && feature->id == CAP_PAPER_SIZE
                     ? SizeAndSource(feature, values[0])
                     : Values(feature, values, count);
    if (result != 0) return result;
    if (raw_settings_) return VEXA_ERR_ILLEGAL_COMBINATION;
    capability_seen_ = true;
    return 0;
  }

  int Values(const CapNode* feature, const std::string* values, int count) {
    std::string joined = values[0];
    for (int i = 1; i < count; ++i)
      joined += " " + values[i];
    if (check_option_value(feature->elements, joined.c_str(), feature->id) != 0)
      return VEXA_ERR_BAD_OPTION_VALUE;
    static const int kBalance[] = {CAP_CYAN, CAP_MAGENTA, CAP_YELLOW};
    static const int kMargins[] = {CAP_LEFT_MARGIN, CAP_TOP_MARGIN};
    const int* ids = count == 3 ? kBalance : count == 2 ? kMargins : &feature->id;
    for (int i = 0; i < count; ++i) {
      int result = Pending(ids[i], values[i]);
      if (result != 0) return result;
    }
    return 0;
  }

  // The print filter's size value: size "_" source, the source prefixed
  // "EX" for the 3 mm bottom margin.
  int SizeAndSource(const CapNode* feature, const std::string& value) {
    std::size_t split = value.find('_');
    if (split == std::string::npos) return VEXA_ERR_BAD_OPTION_VALUE;
    std::string size = value.substr(0, split);
    std::string source = value.substr(split + 1);
    source = source.substr(0, source.find('_'));
    bool margin = source.compare(0, 2, "EX") == 0;
    if (margin) source.erase(0, 2);
    const CapNode* sources = SearchCapListCap(db_->caps, CAP_PAPER_SOURCE);
    if (check_option_value(feature->elements, size.c_str(), CAP_PAPER_SIZE) != 0 ||
        sources == nullptr ||
        check_option_value(sources->elements, source.c_str(), CAP_PAPER_SOURCE) != 0)
      return VEXA_ERR_BAD_OPTION_VALUE;
    int result = Pending(CAP_PAPER_SIZE, size);
    if (result == 0) result = Pending(CAP_PAPER_SOURCE, source);
    if (result == 0) result = Pending(CAP_BOTTOM_MARGIN_3MM, margin ? "ON" : "OFF");
    return result;
  }

  int Fixed(const char* flag) {
    static const char* const kFlags[] = {"-f", "-p", "-o", "-r", "-at"};
    bool known = false;
    for (const char* f : kFlags)
      known = known || std::strcmp(flag, f) == 0;
    if (!known) return VEXA_ERR_INVALID_OPTION;
    const char* value = Next();
    if (value == nullptr || value[0] == '-') return VEXA_ERR_NO_OPTION_VALUE;
    if (std::strcmp(flag, "-r") == 0) {
      if (capability_seen_) return VEXA_ERR_ILLEGAL_COMBINATION;
      raw_settings_ = true;
    } else if (std::strcmp(flag, "-o") == 0) {
      return PrinterData(CAP_OUTPUT_FILE, value);
    } else if (std::strcmp(flag, "-at") == 0 && handle_->open_mode == 1) {
      return PrinterData(CAP_ATTRIBUTE_BITMAP, value);
    }
    return 0;
  }

  int Input(const char* name) {
    error_.set(name);
    if (input_ == nullptr) {
      input_ = name;
      return PrinterData(CAP_INPUT_FILE, name);
    }
    if (std::strcmp(input_, name) == 0) return 0;
    error_.set(std::string("\"") + input_ + "\" \"" + name + "\"");
    return VEXA_ERR_TOO_MANY_INPUTS;
  }

  CapHandle* handle_;
  CapDatabase* db_;
  char** argv_;
  int argc_;
  int at_ = 0;
  ErrorText error_;
  bool raw_settings_ = false;     // "-r" came
  bool capability_seen_ = false;  // a capability flag came
  const char* input_ = nullptr;
};

}  // namespace
}  // namespace caps

extern "C" {

int SetCapList(CapHandle* handle, char** argv, int argc, char* error_text) {
  return caps::no_throw([&]() -> int {
    if (argc < 2) return 0;
    if (handle == nullptr || handle->database == nullptr || argv == nullptr)
      return VEXA_ERR_UNEXPECTED;
    return caps::Parser(handle, argv, argc, error_text).Run();
  });
}

}  // extern "C"
