// Helpers for the capability library's tests: reading fixture files into a
// database, and the database's lists in the order of the files.
#ifndef VEXA_SUPPORT_CAPS_TESTS_CAPS_TEST_SUPPORT_H
#define VEXA_SUPPORT_CAPS_TESTS_CAPS_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/caps/caps-private.h"

namespace capstest {

using Pairs = std::vector<std::pair<int, std::string>>;
using Elements = std::vector<std::pair<std::string, std::string>>;

// Lists grow at the head, so file order is the reverse of list order.
template <typename Record>
std::vector<const Record*> InFileOrder(const Record* head) {
  std::vector<const Record*> records;
  for (; head != nullptr; head = head->next)
    records.insert(records.begin(), head);
  return records;
}

inline Pairs ContextOf(const ContextNode* list) {
  Pairs pairs;
  for (const ContextNode* n : InFileOrder(list))
    pairs.emplace_back(n->id, n->value);
  return pairs;
}

inline std::vector<int> FeatureIds(const CapNode* list) {
  std::vector<int> ids;
  for (const CapNode* n : InFileOrder(list))
    ids.push_back(n->id);
  return ids;
}

// The elements in list order (from the head).
inline Elements ElementsOf(const ElementNode* list) {
  Elements elements;
  for (; list != nullptr; list = list->next)
    elements.emplace_back(list->name, list->value);
  return elements;
}

// The elements in file order.
inline Elements FileElementsOf(const ElementNode* list) {
  Elements elements;
  for (const ElementNode* n : InFileOrder(list))
    elements.emplace_back(n->name, n->value);
  return elements;
}

inline std::vector<std::string> ModeNames(const PrintModeNode* list) {
  std::vector<std::string> names;
  for (const PrintModeNode* m : InFileOrder(list))
    names.push_back(m->name ? m->name : "(null)");
  return names;
}

inline const PrintModeNode* ModeNamed(const PrintModeNode* list, const std::string& name) {
  for (; list != nullptr; list = list->next) {
    if (list->name != nullptr && name == list->name) return list;
  }
  return nullptr;
}

// A run of `body` in a child process, for a call that may wait for a lock
// another process holds: its result (0 to 255, or -1 when it did not end
// within a minute and was killed) and the seconds it took.
struct Waited {
  int result = -1;
  double seconds = 0;
};
inline Waited RunWaiting(const std::function<int()>& body) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(body() & 0xff);
  Waited waited;
  int status = 0;
  for (int tick = 0; tick < 6000; ++tick) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      waited.result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    usleep(10000);
  }
  if (waited.result < 0 && waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  waited.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return waited;
}

// A lock that another program holds is waited for five seconds: the wait
// lasts at least kWaitedAtLeast, and it has ended within kWaitedAtMost,
// room enough for a loaded machine and a sanitizer build, but not for a
// wait many times too long.
constexpr double kWaitedAtLeast = 3.0;
constexpr double kWaitedAtMost = 25.0;

inline bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// A database read from two files in one view; released with the object.
class Read {
 public:
  Read(const std::string& model_path, const std::string& common_path, int view) {
    state_.view = view;
    result_ = caps::read_database(model_path.c_str(), common_path.c_str(), &state_, &recorded_);
  }
  ~Read() {
    caps::free_database(state_.database);
    std::free(state_.error_text);
  }
  Read(const Read&) = delete;
  Read& operator=(const Read&) = delete;

  int result() const { return result_; }
  int recorded() const { return recorded_; }
  const CapDatabase* db() const { return state_.database; }
  std::string error_text() const { return state_.error_text ? state_.error_text : "(null)"; }

 private:
  CapParserState state_ = {};
  int recorded_ = 0;
  int result_ = 0;
};

}  // namespace capstest

#endif  // VEXA_SUPPORT_CAPS_TESTS_CAPS_TEST_SUPPORT_H
