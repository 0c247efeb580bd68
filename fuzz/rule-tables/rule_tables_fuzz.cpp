// Random rule tables in place of built-in ones, then the job settings and
// the job sequences of a draft colour job: they fail or write, and never
// read or write outside a table or block, nor loop.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "core/port/job-error.h"
#include "core/port/port-testing.h"
#include "driver/job/job-commands.h"
#include "driver/job/job-settings.h"
#include "driver/job/rule-tables.h"
#include "tools/testing/driver-jobs.h"

namespace {

// Tables a fuzzed table may replace; the rest stay built in.
constexpr int kIds[] = {20501, 21000, 21001, 21100, 21101, 21600, 21610, 21620,
                        25021, 25041, 26000, 26001, 26011, 26012, 26051, 20001};

int discard(void*, const std::uint8_t*, unsigned) {
  return 1;
}

// The draft job's block, as the driver's job start fills it.
const job::JobParams& draft_job() {
  static testjobs::DriverJob draft;
  static const bool built = testjobs::BuildDriverJob(testjobs::DraftChoice(), &draft);
  (void)built;
  return draft.job;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Chunks: one byte naming the table, one byte of length in words, words.
  std::map<int, std::vector<std::uint16_t>> tables;
  const port::TableSet& builtin = port::builtin_tables();
  for (std::size_t i = 0; i < builtin.rule_count; ++i)
    tables[builtin.rule[i].id].assign(builtin.rule[i].data,
                                      builtin.rule[i].data + builtin.rule[i].size);
  std::size_t pos = 0;
  while (pos + 2 <= size) {
    const int id = kIds[data[pos] % (sizeof kIds / sizeof kIds[0])];
    std::size_t words = data[pos + 1];
    pos += 2;
    if (words * 2 > size - pos) words = (size - pos) / 2;
    std::vector<std::uint16_t> t(words);
    for (std::size_t w = 0; w < words; ++w)
      t[w] = static_cast<std::uint16_t>(data[pos + 2 * w] | data[pos + 2 * w + 1] << 8);
    pos += 2 * words;
    tables[id] = std::move(t);
  }
  std::vector<port::RuleTable> rules;
  rules.reserve(tables.size());
  for (const auto& [id, words] : tables)
    rules.push_back({id, words.data(), words.size()});
  port::TableSet set{builtin.model, builtin.model_count, rules.data(), rules.size()};
  port::set_tables(&set);

  const job::RuleTableReader reader;
  job::RuleKey key;
  for (int id : kIds) {
    (void)reader.Evaluate(id, key);
    (void)reader.EvaluateDecisionTable(id, key);
    (void)reader.LookupIndexTable(id, key);
  }

  try {
    const job::JobSettings settings(draft_job());
    job::Spooler spooler(false, discard, nullptr);
    job::JobCommandWriter writer(settings.job(), settings.derived(), &spooler, &settings.ext());
    writer.SetPipelineValues(103, 0);
    writer.JobStart();
    writer.SetPageFacts(1, 1, 1370, 0);
    writer.PageEnd();
    writer.JobEnd();
  } catch (const job::JobError&) {
  }
  port::set_tables(nullptr);
  return 0;
}
