// Job bytes and the cut of the printer's stream into jobs.
#include "tools/hosts/pump-scenes/job-bytes.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace pump_scenes {

namespace {

std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Every 64th offset of every job is indexed by the 8 bytes there, so a run
// of 72 bytes or more is found wherever it came from.
constexpr long kIndexStep = 64;
constexpr long kKey = 8;

// The job end, as the driver writes it for a plain job.
const Bytes kJobEnd = {0x1B, 0x40, 0x1B, 0x28, 0x52, 0x08, 0x00, 0x00, 0x52, 0x45, 0x4D, 0x4F,
                       0x54, 0x45, 0x31, 0x49, 0x52, 0x02, 0x00, 0x00, 0x02, 0x4C, 0x44, 0x00,
                       0x00, 0x4A, 0x45, 0x01, 0x00, 0x00, 0x1B, 0x00, 0x00, 0x00};

std::uint64_t key_at(const std::uint8_t* p) {
  std::uint64_t k = 0;
  std::memcpy(&k, p, sizeof k);
  return k;
}

class Cutter {
 public:
  Cutter(const Bytes& stream, const std::vector<JobShape>& jobs)
      : s_(stream), jobs_(jobs), next_(jobs.size(), 0) {}

  Attribution run() {
    std::size_t pos = 0;
    Piece cur;
    cur.job = -1;
    while (pos < s_.size()) {
      if (cur.job >= 0) {
        const long o = cur.to;
        const Bytes& d = bytes(cur.job);
        if (o < written(cur.job) && d[static_cast<std::size_t>(o)] == s_[pos]) {
          const long end = write_end(cur.job, o);
          if (o > cur.from && is_write_start(cur.job, o)) {
            // Another job's write may stand here, or this one's goes on.
            const Candidate mine{cur.job, o, match(cur.job, o, pos, end), end - o, true};
            const Candidate other = best(pos, cur.job);
            if (other.job >= 0 && better(other, mine)) {
              close(&cur);
              start(&cur, other, pos);
              continue;
            }
          }
          const long n = match(cur.job, o, pos, end);
          cur.to += n;
          pos += static_cast<std::size_t>(n);
          continue;
        }
        close(&cur);
      }
      const Candidate c = best(pos, -1);
      if (c.job < 0) {
        if (!out_.unknown.empty() && out_.unknown.back().second == pos) {
          ++out_.unknown.back().second;
        } else {
          out_.unknown.push_back({pos, pos + 1});
        }
        ++pos;
        continue;
      }
      start(&cur, c, pos);
    }
    close(&cur);
    return out_;
  }

 private:
  struct Candidate {
    int job = -1;
    long offset = 0;
    long run = 0;    // bytes that match from here
    long write = 0;  // bytes of the write that begins here (its rest)
    // Where a sound pump puts bytes: a job's first byte or the next byte of
    // a job begun. A place the index found is what a fault leaves.
    bool expected = true;
    bool whole() const { return run >= write; }
  };

  // A whole write first; of those, one where it is expected, however
  // short (a write of a byte or two may match a place elsewhere by chance);
  // then the longer run.
  static bool better(const Candidate& a, const Candidate& b) {
    if (a.whole() != b.whole()) return a.whole();
    if (a.expected != b.expected) return a.expected;
    return a.run > b.run;
  }

  const Bytes& bytes(int job) const { return *jobs_[static_cast<std::size_t>(job)].bytes; }

  // The end of what the job's writers wrote: no byte of it lies beyond.
  long written(int job) const {
    const long size = static_cast<long>(bytes(job).size());
    const long w = jobs_[static_cast<std::size_t>(job)].written;
    return w < 0 ? size : std::min(w, size);
  }

  bool is_write_start(int job, long offset) const {
    const std::vector<long>& w = jobs_[static_cast<std::size_t>(job)].write_starts;
    return std::binary_search(w.begin(), w.end(), offset);
  }

  // The end of the write that holds `offset`: the next write's start, or
  // the job's end.
  long write_end(int job, long offset) const {
    const std::vector<long>& w = jobs_[static_cast<std::size_t>(job)].write_starts;
    auto it = std::upper_bound(w.begin(), w.end(), offset);
    return std::min(it == w.end() ? static_cast<long>(bytes(job).size()) : *it, written(job));
  }

  long match(int job, long offset, std::size_t pos, long limit) const {
    const Bytes& d = bytes(job);
    long n = 0;
    while (offset + n < limit && pos + static_cast<std::size_t>(n) < s_.size() &&
           d[static_cast<std::size_t>(offset + n)] == s_[pos + static_cast<std::size_t>(n)]) {
      ++n;
    }
    return n;
  }

  Candidate at(int job, long offset, std::size_t pos) const {
    const long end = write_end(job, offset);
    return {job, offset, match(job, offset, pos, end), end - offset, true};
  }

  // What the bytes at `pos` are most likely: a job's first byte names it;
  // otherwise the continuation of a job begun, and failing a good one, any
  // place of any job that the index finds.
  Candidate best(std::size_t pos, int except) {
    Candidate found;
    const std::uint8_t b = s_[pos];
    if (b >= kFirstByteBase) {
      const int id = b - kFirstByteBase;
      if (id < static_cast<int>(jobs_.size()) && jobs_[static_cast<std::size_t>(id)].bytes &&
          written(id) > 0) {
        found = at(id, 0, pos);
      }
      return found;
    }
    for (int k = 0; k < static_cast<int>(jobs_.size()); ++k) {
      if (k == except || jobs_[static_cast<std::size_t>(k)].bytes == nullptr) continue;
      const long o = next_[static_cast<std::size_t>(k)];
      if (o <= 0 || o >= written(k)) continue;
      const Candidate c = at(k, o, pos);
      if (c.run > 0 && (found.job < 0 || better(c, found))) found = c;
    }
    if (found.job >= 0 && (found.whole() || found.run >= kKey)) return found;
    const Candidate indexed = look_up(pos, except);
    if (indexed.job >= 0 && (found.job < 0 || better(indexed, found))) return indexed;
    return found;
  }

  Candidate look_up(std::size_t pos, int except) {
    build_index();
    Candidate found;
    for (long d = 0; d < kIndexStep && pos + static_cast<std::size_t>(d + kKey) <= s_.size(); ++d) {
      auto range = index_.equal_range(key_at(&s_[pos + static_cast<std::size_t>(d)]));
      for (auto it = range.first; it != range.second; ++it) {
        const int job = it->second.first;
        const long offset = it->second.second - d;
        if (job == except || offset < 1) continue;
        const long run = match(job, offset, pos, written(job));
        if (run < d + kKey) continue;
        if (found.job < 0 || run > found.run) {
          found = {job, offset, run, write_end(job, offset) - offset, false};
        }
      }
      if (found.job >= 0) break;
    }
    return found;
  }

  // Every job ends alike: a run of the job end alone names no job.
  void build_index() {
    if (indexed_) return;
    indexed_ = true;
    for (int k = 0; k < static_cast<int>(jobs_.size()); ++k) {
      if (jobs_[static_cast<std::size_t>(k)].bytes == nullptr) continue;
      const Bytes& d = bytes(k);
      const long size = static_cast<long>(d.size());
      const long own = has_job_end(size) ? size - static_cast<long>(kJobEnd.size()) : size;
      for (long o = 1; o + kKey <= std::min(written(k), own); o += kIndexStep) {
        index_.insert({key_at(&d[static_cast<std::size_t>(o)]), {k, o}});
      }
    }
  }

  void start(Piece* cur, const Candidate& c, std::size_t pos) {
    cur->job = c.job;
    cur->from = c.offset;
    cur->to = c.offset;
    cur->at = pos;
  }

  void close(Piece* cur) {
    if (cur->job >= 0 && cur->to > cur->from) {
      out_.pieces.push_back(*cur);
      long& n = next_[static_cast<std::size_t>(cur->job)];
      n = std::max(n, cur->to);
    }
    cur->job = -1;
  }

  const Bytes& s_;
  const std::vector<JobShape>& jobs_;
  std::vector<long> next_;  // the furthest offset of each job sent so far
  bool indexed_ = false;
  std::unordered_multimap<std::uint64_t, std::pair<int, long>> index_;
  Attribution out_;
};

}  // namespace

Bytes job_bytes(std::uint64_t seed, int id, long size) {
  Bytes out(static_cast<std::size_t>(size));
  if (size == 0) return out;
  out[0] = static_cast<std::uint8_t>(kFirstByteBase + id);
  const std::uint64_t base = mix(seed * 0x9e3779b97f4a7c15ull + static_cast<std::uint64_t>(id));
  std::uint64_t word = 0;
  for (long i = 1; i < size; ++i) {
    if (i == 1 || i % 8 == 0) word = mix(base + static_cast<std::uint64_t>(i / 8));
    const unsigned byte = static_cast<unsigned>(word >> (8 * (i % 8))) & 0xFF;
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(byte % kFirstByteBase);
  }
  if (has_job_end(size)) {
    std::copy(kJobEnd.begin(), kJobEnd.end(), out.end() - static_cast<long>(kJobEnd.size()));
  }
  return out;
}

bool has_job_end(long size) {
  return size > static_cast<long>(kJobEnd.size());
}

const Bytes& job_end() {
  return kJobEnd;
}

namespace {

bool ends_with_last(const Bytes& stream, std::size_t begin, std::size_t end, std::size_t n) {
  return end <= stream.size() && end >= begin + n &&
         std::equal(kJobEnd.end() - static_cast<long>(n), kJobEnd.end(),
                    stream.begin() + static_cast<long>(end - n));
}

}  // namespace

bool ends_whole(const Bytes& stream, std::size_t begin, std::size_t end) {
  return ends_with_last(stream, begin, end, kJobEnd.size());
}

bool ends_like_a_job(const Bytes& stream, std::size_t begin, std::size_t end) {
  return ends_with_last(stream, begin, end, 9);
}

Attribution attribute(const Bytes& stream, const std::vector<JobShape>& jobs) {
  return Cutter(stream, jobs).run();
}

}  // namespace pump_scenes
