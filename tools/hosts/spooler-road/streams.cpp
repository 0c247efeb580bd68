// The account of a printer's stream: see the header.
#include "tools/hosts/spooler-road/streams.h"

#include <algorithm>

namespace spooler_road {

namespace {

// Bytes a cut job's piece may run on by where the job after it happens to
// begin with what the cut one would have sent next.
constexpr std::size_t kCoincidence = 64;

// How far `job` matches the received stream from `at`, up to `end`.
std::size_t RunAt(const sim1284::Bytes& received, std::size_t at, std::size_t end,
                  const sim1284::Bytes& job) {
  const std::size_t most = std::min(job.size(), end - at);
  const auto from = received.begin() + static_cast<long>(at);
  return static_cast<std::size_t>(
      std::mismatch(from, from + static_cast<long>(most), job.begin()).first - from);
}

// The pieces of [begin, end) of the stream. A job that runs on to the end
// begins there only at the stream's own end: a mark comes after a cut, and
// a few bytes before it that happen to begin a job are its last.
void AddPieces(const sim1284::Bytes& received, std::size_t begin, std::size_t end,
               const std::vector<sim1284::Bytes>& jobs, std::vector<Entry>* entries) {
  for (std::size_t at = begin; at < end;) {
    std::size_t best = 0, longest = 0;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      const std::size_t run = RunAt(received, at, end, jobs[j]);
      if (run > longest) {
        best = j;
        longest = run;
      }
    }
    // A cut piece ends where a job begins that runs whole, to the stream's
    // end or past a coincidence.
    if (longest > 0 && longest < jobs[best].size()) {
      const std::size_t stop = at + longest;
      for (std::size_t p = std::max(at + 1, stop > kCoincidence ? stop - kCoincidence : 0);
           p < stop; ++p) {
        const bool begins = std::any_of(jobs.begin(), jobs.end(), [&](const sim1284::Bytes& job) {
          const std::size_t run = RunAt(received, p, end, job);
          return run == job.size() || (p + run == end && end == received.size()) ||
                 run > kCoincidence;
        });
        if (begins) {
          longest = p - at;
          break;
        }
      }
    }
    Entry e;
    e.offset = at;
    if (longest == 0) {
      e.kind = Entry::kOther;
      e.bytes = end - at;
      entries->push_back(e);
      return;
    }
    e.kind = longest == jobs[best].size() ? Entry::kWhole : Entry::kPart;
    e.job = static_cast<int>(best) + 1;
    e.bytes = longest;
    entries->push_back(e);
    at += longest;
  }
}

Account Written(std::vector<Entry> entries, const std::vector<sim1284::Bytes>& jobs) {
  Account account;
  const auto add = [](std::string* list, const std::string& item) {
    *list += (list->empty() ? "" : ", ") + item;
  };
  for (const Entry& e : entries) {
    const std::string job = std::to_string(e.job);
    std::string piece, detail;
    switch (e.kind) {
      case Entry::kWhole:
        piece = job + " whole";
        detail = "job " + job + " whole (" + std::to_string(e.bytes) + " bytes)";
        break;
      case Entry::kPart:
        piece = job + " part";
        detail = "job " + job + ": " + std::to_string(e.bytes) + " of " +
                 std::to_string(jobs[static_cast<std::size_t>(e.job - 1)].size()) + " bytes";
        break;
      case Entry::kOther:
        piece = "other";
        detail = std::to_string(e.bytes) + " bytes that begin no job";
        break;
      case Entry::kReset:
      case Entry::kLink:
        piece = e.kind == Entry::kReset ? "reset" : "link";
        detail = (e.kind == Entry::kReset ? "a reset at byte " : "a new link at byte ") +
                 std::to_string(e.offset);
        break;
    }
    if (e.kind != Entry::kReset && e.kind != Entry::kLink) add(&account.pieces, piece);
    add(&account.marked, piece);
    add(&account.detail, detail);
  }
  account.entries = std::move(entries);
  return account;
}

}  // namespace

Account AccountFor(const sim1284::Bytes& received, const std::vector<sim1284::Bytes>& jobs) {
  std::vector<Entry> entries;
  AddPieces(received, 0, received.size(), jobs, &entries);
  return Written(std::move(entries), jobs);
}

Account AccountFor(const sim1284::Record& record, const std::vector<sim1284::Bytes>& jobs) {
  std::vector<Entry> entries;
  std::size_t at = 0;
  for (const sim1284::Mark& m : record.marks) {
    const std::size_t offset = std::min(std::max(m.offset, at), record.stream.size());
    AddPieces(record.stream, at, offset, jobs, &entries);
    Entry e;
    e.kind = m.kind == sim1284::Mark::kReset ? Entry::kReset : Entry::kLink;
    e.offset = offset;
    entries.push_back(e);
    at = offset;
  }
  AddPieces(record.stream, at, record.stream.size(), jobs, &entries);
  return Written(std::move(entries), jobs);
}

std::string CutsKept(const Account& account) {
  std::string broken;
  const std::vector<Entry>& e = account.entries;
  for (std::size_t i = 0; i < e.size(); ++i) {
    if (e[i].kind != Entry::kPart && e[i].kind != Entry::kWhole) continue;
    const std::string job = std::to_string(e[i].job);
    const std::size_t end = e[i].offset + e[i].bytes;
    bool marked = false;
    for (std::size_t k = i + 1; k < e.size(); ++k) {
      const bool mark = e[k].kind == Entry::kReset || e[k].kind == Entry::kLink;
      if (e[i].kind == Entry::kWhole && e[k].kind == Entry::kReset) {
        broken += "a reset at byte " + std::to_string(e[k].offset) + " after job " + job +
                  ", which came whole; ";
        break;
      }
      if (mark) {
        marked = true;
        continue;
      }
      if (e[i].kind == Entry::kPart && !marked)
        broken += "job " + job + " stops short at byte " + std::to_string(end) +
                  ", and more comes with no reset or new link first; ";
      break;
    }
  }
  if (!broken.empty()) broken.resize(broken.size() - 2);
  return broken;
}

}  // namespace spooler_road
