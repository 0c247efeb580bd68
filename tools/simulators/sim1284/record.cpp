// The printer's record on disk: see the header.
#include "tools/simulators/sim1284/record.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim1284 {

// Stores a printer's record as two files and reads the marks back. The stream goes out first as
// raw bytes, then the marks as text, one "OFFSET kind" line each, in the side file that marks_path
// names. read_marks parses what write_record prints, so the words from mark_name and the parser's
// comparisons must change together.
const char* mark_name(Mark::Kind kind) {
  return kind == Mark::kReset ? "reset" : "link";
}

std::string marks_path(const std::string& stream_path) {
  return stream_path + ".marks";
}

bool write_record(const std::string& path, const Record& record) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(record.stream.data(), 1, record.stream.size(), f) == record.stream.size();
  // Closed even after a short write, and its result counts: buffered bytes may fail only when they
  // are flushed here.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) return false;
  f = std::fopen(marks_path(path).c_str(), "w");
  if (f == nullptr) return false;
  ok = std::fprintf(f,
                    "# where the printer was reset or its link began anew: the bytes of the\n"
                    "# stream before it, then what came\n") > 0;
  // After the first failed print the remaining marks are skipped, but the file is still closed
  // below.
  for (const Mark& m : record.marks)
    ok = ok && std::fprintf(f, "%zu %s\n", m.offset, mark_name(m.kind)) > 0;
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

bool read_marks(const std::string& path, std::vector<Mark>* marks, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  // Cleared only once the file is open; on a bad line the marks read before it stay in the vector.
  marks->clear();
  char buffer[256];
  bool ok = true;
  for (int number = 1; ok && std::fgets(buffer, sizeof buffer, f) != nullptr; ++number) {
    std::string line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const char* text = line.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long offset = std::strtoull(text, &end, 10);
    // strtoull itself would accept leading blanks or a sign, so the first character must be a
    // digit; errno catches an offset too large.
    const bool digits = end != text && text[0] >= '0' && text[0] <= '9' && errno == 0;
    Mark mark;
    mark.offset = static_cast<std::size_t>(offset);
    // For "12 reset", `end` stops at the space and the kind is "reset"; a bad number leaves it
    // empty, which ends in the error branch.
    const std::string kind = digits && *end == ' ' ? std::string(end + 1) : "";
    const std::string where = path + ":" + std::to_string(number) + ": ";
    if (kind == "reset") {
      mark.kind = Mark::kReset;
    } else if (kind == "link") {
      mark.kind = Mark::kLink;
    } else {
      *error = where + "not a mark: " + line;
      ok = false;
    }
    // Equal offsets pass, since two marks may come with no data between them; 40 followed by 12
    // fails.
    if (ok && !marks->empty() && mark.offset < marks->back().offset) {
      *error = where + "before the mark above it: " + line;
      ok = false;
    }
    if (ok) marks->push_back(mark);
  }
  // fgets returns null both at the end of the file and on a failure; ferror tells them apart.
  if (ok && std::ferror(f) != 0) {
    *error = path + ": read error";
    ok = false;
  }
  (void)std::fclose(f);
  return ok;
}

}  // namespace sim1284
