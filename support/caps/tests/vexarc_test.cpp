// The settings file: the exact bytes the writer lays out, reading back what
// it wrote, the reader's refusals and limits, and the shared file's update:
// other models' blocks kept, a broken file left alone, a failed write
// reported and harmless, savers serialised by the lock without failing, and
// loads that never see half a save.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/caps/tests/caps-test-support.h"
#include "tools/hosts/private-root/private-root.h"

namespace {

using capstest::ContextOf;
using capstest::Pairs;
using private_root::ReadFile;
using private_root::WriteFile;

// A context list built from pairs: the first pair ends up at the head.
class List {
 public:
  explicit List(const Pairs& pairs) {
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it)
      EXPECT_EQ(AddContextListCap(&list_, it->first, it->second.c_str()), 0);
  }
  List() = default;
  ~List() { DeleteContextListCap(&list_); }
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  ContextNode* get() { return list_; }
  ContextNode** address() { return &list_; }
  // Head first.
  Pairs pairs() const {
    Pairs p = ContextOf(list_);
    return Pairs(p.rbegin(), p.rend());
  }

 private:
  ContextNode* list_ = nullptr;
};

const char kHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::string Block(const std::string& model, const Pairs& options) {
  std::string text = "  <printer name=\"" + model + "\">";
  for (const auto& [id, value] : options)
    text += "\n    <option id=\"" + std::to_string(id) + "\">" + value + "</option>";
  return text + "\n  </printer>\n";
}

std::string File(const std::string& blocks) {
  return kHeader + std::string("<vexarc>\n") + blocks + "</vexarc>\n";
}

mode_t Bits(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class VexarcFile : public private_root::Test {
 protected:
  void SetUp() override {
    private_root::Test::SetUp();
    char dir[] = "/tmp/vexarc-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  // A path in the test's own directory.
  std::string Tmp(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

TEST_F(VexarcFile, AFreshSaveForOneModelHasTheWritersLayout) {
  const std::string path = Tmp("run-settings");
  List first({{12, "COLOR"}, {1, "A4"}});
  ASSERT_EQ(SaveVexarcFile("vrk5120", path.c_str(), first.get(), 2), 0);
  EXPECT_EQ(ReadFile(path),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<vexarc>\n"
            "  <printer name=\"vrk5120\">\n"
            "    <option id=\"12\">COLOR</option>\n"
            "    <option id=\"1\">A4</option>\n"
            "  </printer>\n"
            "</vexarc>\n");
  // A print run's file is its user's alone.
  EXPECT_EQ(Bits(path), 0600u);

  // A second save leaves only the second list, whatever the file held.
  List second({{4, "BASIC"}});
  ASSERT_EQ(SaveVexarcFile("other", path.c_str(), second.get(), 0), 0);
  EXPECT_EQ(ReadFile(path), File(Block("other", {{4, "BASIC"}})));

  List none;
  ASSERT_EQ(SaveVexarcFile("m", path.c_str(), none.get(), 2), 0);
  EXPECT_EQ(ReadFile(path), File("  <printer name=\"m\">\n  </printer>\n"));
}

// What the writer writes the reader reads back, markup characters, line
// feeds and non-ASCII text included; empty values are not written.
TEST_F(VexarcFile, ASavedListReadsBack) {
  const std::string path = Tmp("round-trip");
  const Pairs saved = {{1, "A4"},
                       {41, "/x/a b&c<d>\"e'.prn"},
                       {44, "Vexa \xC3\xA9t\xC3\xA9"},
                       {57, "line\nfeed"},
                       {-3, "negative id"}};
  List list(saved);
  ASSERT_EQ(AddContextListCap(list.address(), 30, ""), 0);
  ASSERT_EQ(SaveVexarcFile("vrk5120", path.c_str(), list.get(), 2), 0);
  EXPECT_EQ(ReadFile(path).find("id=\"30\""), std::string::npos);

  List read;
  ASSERT_EQ(LoadVexarcFile("vrk5120", path.c_str(), read.address()), 0);
  Pairs expected(saved.begin(), saved.end());
  std::sort(expected.begin(), expected.end());
  Pairs got = read.pairs();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
}

TEST_F(VexarcFile, AValueTheFileCannotHoldRefusesTheSave) {
  const std::string path = Tmp("refused");
  ASSERT_TRUE(WriteFile(path, "before"));
  for (const std::string& value : {std::string(256, 'x'), std::string("bad\x01"),
                                   std::string("\xC3"), std::string("\xFF\xFE")}) {
    List list({{1, "A4"}, {2, value}});
    EXPECT_EQ(SaveVexarcFile("m", path.c_str(), list.get(), 2), VEXA_ERR_RESOURCE_VALUE);
    EXPECT_EQ(ReadFile(path), "before");
  }
}

struct LoadCase {
  const char* name;
  std::optional<std::string> text;  // none: no file
  int result;
  Pairs added;  // in file order
};

TEST_F(VexarcFile, LoadCases) {
  const std::string m = "m";
  const LoadCase cases[] = {
      {"no file", std::nullopt, VEXA_WARN_NO_VEXARC, {}},
      {"empty file", "", VEXA_ERR_RESOURCE_FORMAT, {}},
      {"not well-formed", "<vexarc><printer name=\"m\">", VEXA_ERR_RESOURCE_FORMAT, {}},
      {"root is printer",
       "<printer name=\"m\"><option id=\"1\">A4</option></printer>",
       VEXA_ERR_RESOURCE_KEY,
       {}},
      {"other models only",
       "<vexarc><printer name=\"a\"><option id=\"1\">A4</option></printer></vexarc>",
       VEXA_WARN_NO_VEXARC,
       {}},
      {"block without options", "<vexarc><printer name=\"m\"/></vexarc>", VEXA_WARN_NO_VEXARC, {}},
      {"nameless block before the model's",
       "<vexarc><printer><option id=\"1\">B5</option></printer>"
       "<printer name=\"m\"><option id=\"1\">A4</option></printer></vexarc>",
       VEXA_ERR_RESOURCE_KEY,
       {}},
      {"nameless block after the model's",
       "<vexarc><printer name=\"m\"><option id=\"1\">A4</option></printer><printer/></vexarc>",
       0,
       {{1, "A4"}}},
      {"the first block of the model counts",
       "<vexarc><printer name=\"m\"><option id=\"1\">A4</option></printer>"
       "<printer name=\"m\"><option id=\"1\">LT</option></printer></vexarc>",
       0,
       {{1, "A4"}}},
      {"option without id",
       "<vexarc><printer name=\"m\"><option id=\"1\">A4</option><option>x</option>"
       "<option id=\"2\">AUTO</option></printer></vexarc>",
       VEXA_ERR_RESOURCE_KEY,
       {{1, "A4"}}},
      {"id not a number",
       "<vexarc><printer name=\"m\"><option id=\"1x\">A4</option></printer></vexarc>",
       VEXA_ERR_RESOURCE_KEY,
       {}},
      {"empty option after others",
       "<vexarc><printer name=\"m\"><option id=\"1\">A4</option><option id=\"4\">BASIC</option>"
       "<option id=\"2\"></option><option id=\"5\">360</option></printer></vexarc>",
       VEXA_ERR_RESOURCE_VALUE,
       {{1, "A4"}, {4, "BASIC"}}},
      {"value of 256 bytes",
       "<vexarc><printer name=\"m\"><option id=\"1\">A4</option><option id=\"2\">" +
           std::string(256, 'v') + "</option></printer></vexarc>",
       VEXA_ERR_RESOURCE_VALUE,
       {{1, "A4"}}},
      {"value of 255 bytes",
       "<vexarc><printer name=\"m\"><option id=\"2\">" + std::string(255, 'v') +
           "</option></printer></vexarc>",
       0,
       {{2, std::string(255, 'v')}}},
      {"a later value of an id replaces an earlier one",
       "<vexarc><printer name=\"m\"><option id=\"1\">A4</option><option id=\"1\">LT</option>"
       "</printer></vexarc>",
       0,
       {{1, "LT"}}},
      {"entities of the file's own are not expanded",
       "<!DOCTYPE vexarc [<!ENTITY e \"expanded\">]><vexarc><printer name=\"m\">"
       "<option id=\"1\">A&e;4 &amp; &#x42;</option></printer></vexarc>",
       0,
       {{1, "A4 & B"}}},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Tmp("vexarc-load");
    unlink(path.c_str());
    if (c.text) {
      ASSERT_TRUE(WriteFile(path, *c.text));
    }
    List list;
    EXPECT_EQ(LoadVexarcFile(m.c_str(), path.c_str(), list.address()), c.result);
    EXPECT_EQ(ContextOf(list.get()), c.added);
  }
  // With values in the list on entry, a file without the model's block is
  // no failure; the values stay.
  const std::string empty = Tmp("vexarc-empty");
  ASSERT_TRUE(WriteFile(empty, "<vexarc/>"));
  List kept({{7, "ED"}});
  EXPECT_EQ(LoadVexarcFile("m", empty.c_str(), kept.address()), 0);
  EXPECT_EQ(kept.pairs(), (Pairs{{7, "ED"}}));
}

// A block holds at most 1024 ids: a file with more is not one the writer
// wrote, and the callers search their lists from the head. Options of an
// id read already do not count again.
TEST_F(VexarcFile, ABlockHoldsAtMost1024Ids) {
  const std::string path = Tmp("many");
  std::string options;
  for (int id = 1001; id <= 2025; ++id)
    options += "<option id=\"" + std::to_string(id) + "\">v</option>";
  ASSERT_TRUE(WriteFile(path, "<vexarc><printer name=\"m\">" + options + "</printer></vexarc>"));
  List list({{7, "ED"}});
  EXPECT_EQ(LoadVexarcFile("m", path.c_str(), list.address()), VEXA_ERR_RESOURCE_VALUE);
  // The ids before the one too many stay, as after any failure.
  EXPECT_EQ(list.pairs().size(), 1u + 1024u);

  std::string repeated;
  for (int i = 0; i < 5000; ++i)
    repeated +=
        "<option id=\"" + std::to_string(1 + i % 1000) + "\">" + std::to_string(i) + "</option>";
  ASSERT_TRUE(WriteFile(path, "<vexarc><printer name=\"m\">" + repeated + "</printer></vexarc>"));
  List read;
  EXPECT_EQ(LoadVexarcFile("m", path.c_str(), read.address()), 0);
  Pairs pairs = read.pairs();
  ASSERT_EQ(pairs.size(), 1000u);
  std::sort(pairs.begin(), pairs.end());
  EXPECT_EQ(pairs.front(), (Pairs::value_type{1, "4000"}));
  EXPECT_EQ(pairs.back(), (Pairs::value_type{1000, "4999"}));

  // The writer refuses what the reader would.
  ASSERT_TRUE(WriteFile(path, "before"));
  List big;
  for (int id = 1; id <= 1025; ++id)
    ASSERT_EQ(AddContextListCap(big.address(), id, "v"), 0);
  EXPECT_EQ(SaveVexarcFile("m", path.c_str(), big.get(), 2), VEXA_ERR_RESOURCE_VALUE);
  EXPECT_EQ(ReadFile(path), "before");
  DeleteContextNode(big.get(), 1);
  ASSERT_EQ(SaveVexarcFile("m", path.c_str(), big.get(), 2), 0);
  List back;
  EXPECT_EQ(LoadVexarcFile("m", path.c_str(), back.address()), 0);
  EXPECT_EQ(back.pairs().size(), 1024u);
}

// --- the shared file ---------------------------------------------------------------

const char kShared[] = "/etc/vexarc";
const char kDefaultFile[] = "/usr/local/Tarvo/printer/m/vexarc_m";

TEST_F(VexarcFile, AMissingSharedFileIsSeededFromTheModelsDefaultFile) {
  List list({{1, "LT"}, {2, "AUTO"}});
  // No default file: nothing to seed from.
  EXPECT_EQ(SaveVexarcFile("m", kShared, list.get(), 1), VEXA_ERR_NO_RESOURCE_FILE);
  EXPECT_NE(access(kShared, F_OK), 0);

  const std::string seed = File(Block("a", {{1, "A5"}}) + Block("m", {{1, "A4"}}));
  ASSERT_TRUE(WriteFile(kDefaultFile, seed));
  umask(022);
  ASSERT_EQ(SaveVexarcFile("m", kShared, list.get(), 1), 0);
  EXPECT_EQ(ReadFile(kShared),
            File(Block("a", {{1, "A5"}}) + Block("m", {{1, "LT"}, {2, "AUTO"}})));
  // Users without root save their settings there.
  EXPECT_EQ(Bits(kShared), 0666u);
  EXPECT_EQ(ReadFile(kDefaultFile), seed);
}

TEST_F(VexarcFile, UpdatingAModelMovesItsBlockToTheEndAndKeepsTheOthers) {
  const std::string a = Block("a", {{1, "A5"}, {4, "QVLUXE"}});
  const std::string b = Block("b", {{12, "MONO"}});
  ASSERT_TRUE(WriteFile(kShared, File(a + Block("m", {{1, "A4"}, {9, "ON"}}) + b), 0644));
  List list({{1, "B5"}});
  ASSERT_EQ(SaveVexarcFile("m", kShared, list.get(), 1), 0);
  EXPECT_EQ(ReadFile(kShared), File(a + b + Block("m", {{1, "B5"}})));
  // Root gives the shared file the bits that let everybody save.
  EXPECT_EQ(Bits(kShared), 0666u);

  // A new model is appended.
  List other({{2, "T4AUTO"}});
  ASSERT_EQ(SaveVexarcFile("n", kShared, other.get(), 1), 0);
  EXPECT_EQ(ReadFile(kShared), File(a + b + Block("m", {{1, "B5"}}) + Block("n", {{2, "T4AUTO"}})));
}

// The old block is found in the document, not in the text: an option value
// naming the model, or a file on one line, takes nothing else along.
TEST_F(VexarcFile, OnlyTheModelsOwnBlockIsReplaced) {
  const std::string hostile =
      "<vexarc><printer name=\"a\"><option id=\"41\">x name=\"m\" y</option></printer>"
      "<printer name=\"m\"><option id=\"1\">A4</option></printer>"
      "<printer name=\"b\"><option id=\"1\">LT</option></printer></vexarc>";
  ASSERT_TRUE(WriteFile(kShared, hostile));
  List list({{1, "B5"}});
  ASSERT_EQ(SaveVexarcFile("m", kShared, list.get(), 1), 0);
  EXPECT_EQ(ReadFile(kShared),
            std::string(kHeader) +
                "<vexarc><printer name=\"a\"><option id=\"41\">x name=\"m\" y</option></printer>"
                "<printer name=\"b\"><option id=\"1\">LT</option></printer>" +
                Block("m", {{1, "B5"}}) + "</vexarc>\n");
  for (const char* model : {"a", "b", "m"}) {
    List read;
    EXPECT_EQ(LoadVexarcFile(model, kShared, read.address()), 0) << model;
  }
}

// The reader takes the model's first block: a save replaces every one.
TEST_F(VexarcFile, EveryBlockOfTheModelIsReplaced) {
  ASSERT_TRUE(WriteFile(
      kShared, File(Block("m", {{1, "A4"}}) + Block("a", {{1, "A5"}}) + Block("m", {{1, "LT"}}))));
  List list({{1, "B5"}});
  ASSERT_EQ(SaveVexarcFile("m", kShared, list.get(), 1), 0);
  EXPECT_EQ(ReadFile(kShared), File(Block("a", {{1, "A5"}}) + Block("m", {{1, "B5"}})));
}

TEST_F(VexarcFile, ASharedFileThatCannotBeUpdatedIsLeftAsItIs) {
  struct Case {
    const char* name;
    std::string text;
    int result;
  };
  const Case cases[] = {
      {"not well-formed", "<vexarc>\n  <printer name=\"m\">\n", VEXA_ERR_RESOURCE_FORMAT},
      {"empty", "", VEXA_ERR_RESOURCE_FORMAT},
      {"wrong root", "<zutdrc><printer name=\"m\"/></zutdrc>", VEXA_ERR_RESOURCE_KEY},
      {"nameless block before the model's", "<vexarc><printer/><printer name=\"m\"/></vexarc>",
       VEXA_ERR_RESOURCE_KEY},
      // It would stand before the new block, where the reader stops at it.
      {"nameless block after the model's", "<vexarc><printer name=\"m\"/><printer/></vexarc>",
       VEXA_ERR_RESOURCE_KEY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFile(kShared, c.text));
    List list({{1, "B5"}});
    EXPECT_EQ(SaveVexarcFile("m", kShared, list.get(), 1), c.result);
    EXPECT_EQ(ReadFile(kShared), c.text);
  }
}

// A write that fails is reported, and the file keeps its old content: in a
// directory that takes a temporary file and through a link, where the file
// is rewritten in place.
TEST_F(VexarcFile, AFailedWriteIsReportedAndLeavesTheOldFile) {
  const std::string old = File(Block("m", {{1, "A4"}}));
  const std::string file = Tmp("settings/vexarc");
  const std::string link = Tmp("linked-vexarc");
  ASSERT_TRUE(WriteFile(file, old));
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  List big;
  for (int id = 1; id <= 40; ++id)
    ASSERT_EQ(AddContextListCap(big.address(), id, std::string(200, 'v').c_str()), 0);

  // Files may not grow beyond what the old one holds.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = old.size() + 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int shared = SaveVexarcFile("m", file.c_str(), big.get(), 1);
  int single = SaveVexarcFile("m", file.c_str(), big.get(), 2);
  int linked = SaveVexarcFile("m", link.c_str(), big.get(), 1);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, SIG_DFL);

  EXPECT_EQ(shared, VEXA_ERR_FILE_ACCESS);
  EXPECT_EQ(single, VEXA_ERR_FILE_ACCESS);
  EXPECT_EQ(linked, VEXA_ERR_FILE_ACCESS);
  EXPECT_EQ(ReadFile(file), old);
  // No temporary file is left behind; the savers' lock file stays.
  EXPECT_EQ(Entries(Tmp("settings")), (std::vector<std::string>{"vexarc", "vexarc.lock"}));
}

// Users without root cannot write beside the shared file: they rewrite it
// in place, and it keeps its owner and bits.
TEST_F(VexarcFile, AUserWithoutRootSavesInPlace) {
  ASSERT_TRUE(WriteFile(kShared, File(Block("a", {{1, "A5"}}) + Block("m", {{1, "A4"}}))));
  ASSERT_EQ(chmod(kShared, 0666), 0);
  struct stat before;
  ASSERT_EQ(stat(kShared, &before), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    ContextNode* list = nullptr;
    AddContextListCap(&list, 1, "LT");
    int result = SaveVexarcFile("m", kShared, list, 1);
    DeleteContextListCap(&list);
    _exit(result);
  }
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "no other user to be";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(kShared), File(Block("a", {{1, "A5"}}) + Block("m", {{1, "LT"}})));
  struct stat after;
  ASSERT_EQ(stat(kShared, &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_mode & 07777, 0666u);
}

TEST_F(VexarcFile, ASaveThroughALinkRewritesTheLinkedFile) {
  const std::string file = Tmp("settings/vexarc");
  const std::string link = Tmp("linked-vexarc");
  ASSERT_TRUE(WriteFile(file, File(Block("m", {{1, "A4"}}))));
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  List list({{1, "LT"}});
  ASSERT_EQ(SaveVexarcFile("m", link.c_str(), list.get(), 1), 0);
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(file), File(Block("m", {{1, "LT"}})));
}

TEST_F(VexarcFile, ASaveWaitsForTheLockOnTheSharedFile) {
  ASSERT_TRUE(WriteFile(kShared, File(Block("m", {{1, "A4"}}))));
  int held = open(kShared, O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  std::atomic<int> result{-1};
  std::thread saver([&] {
    List list({{1, "LT"}});
    result = SaveVexarcFile("m", kShared, list.get(), 1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(result.load(), -1);
  EXPECT_EQ(ReadFile(kShared), File(Block("m", {{1, "A4"}})));
  ASSERT_EQ(flock(held, LOCK_UN), 0);
  saver.join();
  close(held);
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(ReadFile(kShared), File(Block("m", {{1, "LT"}})));
}

// Anyone may lock the shared file, which is everybody's to save: a lock
// that another program holds is waited for a few seconds, and no longer.
// A load then gives up with its own warning, a save with a failure; the
// savers' lock beside the file is no more than a queue, and a save goes on
// without it.
TEST_F(VexarcFile, AHeldLockIsWaitedForAFewSecondsAndNoLonger) {
  const std::string before = File(Block("m", {{1, "A4"}}));
  struct Case {
    const char* what;
    std::string held;  // the file another program holds
    bool save;
    int result;
    std::string after;
  } const cases[] = {
      {"a load of the held file", Tmp("load/vexarc"), false, VEXA_WARN_VEXARC_IN_USE, before},
      {"a save of the held file", Tmp("save/vexarc"), true, VEXA_ERR_FILE_ACCESS, before},
      {"a save beside the held savers' lock", Tmp("queue/vexarc.lock"), true, 0,
       File(Block("m", {{1, "LT"}}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.held.substr(0, c.held.rfind('/')) + "/vexarc";
    ASSERT_TRUE(WriteFile(path, before, 0666));
    ASSERT_TRUE(WriteFile(c.held, ReadFile(c.held)));
    const int held = open(c.held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const capstest::Waited waited = capstest::RunWaiting([&] {
      List list({{1, "LT"}});
      if (c.save) return SaveVexarcFile("m", path.c_str(), list.get(), 1);
      const int result = LoadVexarcFile("m", path.c_str(), list.address());
      return list.pairs() == Pairs{{1, "LT"}} ? result : 99;
    });
    close(held);
    EXPECT_EQ(waited.result, c.result) << "-1: it still waited after a minute";
    EXPECT_GE(waited.seconds, capstest::kWaitedAtLeast) << "it did not wait";
    EXPECT_LE(waited.seconds, capstest::kWaitedAtMost) << "it waited too long";
    EXPECT_EQ(ReadFile(path), c.after);
  }
}

// Programs saving different models at the same moment keep every block.
TEST_F(VexarcFile, SaversOfDifferentModelsKeepEachOthersBlocks) {
  ASSERT_TRUE(WriteFile(kShared, File("")));
  constexpr int kSavers = 8;
  constexpr int kRounds = 10;
  std::vector<pid_t> children;
  for (int i = 0; i < kSavers; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string model = "model" + std::to_string(i);
      int failures = 0;
      for (int round = 0; round < kRounds; ++round) {
        ContextNode* list = nullptr;
        AddContextListCap(&list, 1, std::to_string(round).c_str());
        failures += SaveVexarcFile(model.c_str(), kShared, list, 1) != 0;
        DeleteContextListCap(&list);
      }
      _exit(failures);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < kSavers; ++i) {
    List read;
    std::string model = "model" + std::to_string(i);
    EXPECT_EQ(LoadVexarcFile(model.c_str(), kShared, read.address()), 0) << model;
    EXPECT_EQ(read.pairs(), (Pairs{{1, std::to_string(kRounds - 1)}})) << model;
  }
}

// The options a saver writes: ids 1 to 20, each with the same value, so
// that a load that mixes two saves shows.
ContextNode* SaverList(int saver, int round) {
  ContextNode* list = nullptr;
  const std::string value = std::to_string(saver) + "-" + std::to_string(round);
  for (int id = 1; id <= 20; ++id)
    AddContextListCap(&list, id, value.c_str());
  return list;
}

// Runs `body` in a child, as the user 65534 when `root` is false; its exit
// status, 100 when it could not become that user.
pid_t Child(bool root, const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    _exit(body());
  }
  return pid;
}

int ExitOf(pid_t pid) {
  int status;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// True when the process has the file open for writing, as a saver has the
// file it waits to lock.
bool HasOpenForWriting(pid_t pid, const struct stat& file) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  bool open_so = false;
  for (const std::string& fd : Entries(fds)) {
    struct stat st;
    if (stat((fds + "/" + fd).c_str(), &st) != 0 || st.st_dev != file.st_dev ||
        st.st_ino != file.st_ino)
      continue;
    const std::string info = ReadFile("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
    const std::size_t at = info.find("flags:");
    const int flags = at == std::string::npos ? 0 : std::stoi(info.substr(at + 6), nullptr, 8);
    open_so = open_so || (flags & O_ACCMODE) != O_RDONLY;
  }
  return open_so;
}

// True when the child has ended; it is not reaped.
bool Ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Savers that queue for the file never fail, however often the file they
// wait for is replaced: the test holds the file and replaces it, as a saver
// with root does, each time a saver has it open to lock, over more rounds
// than a saver once looked again before it gave up. Then the savers go on
// saving side by side: those with root replace the file, the others
// rewrite it in place, each waiting while another saves.
TEST_F(VexarcFile, NoSaveFailsWhileAnotherWaits) {
  ASSERT_TRUE(WriteFile(kShared, File(Block("a", {{1, "A5"}})), 0666));
  int held = open(kShared, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  constexpr int kSaves = 50;
  const bool roots[] = {true, true, false};
  std::vector<pid_t> savers;
  for (int saver = 0; saver < 3; ++saver) {
    savers.push_back(Child(roots[saver], [saver, held] {
      // The test's hold is the test's alone.
      close(held);
      const std::string model = "m" + std::to_string(saver);
      int failed = 0;
      for (int round = 0; round < kSaves; ++round) {
        ContextNode* list = SaverList(saver, round);
        failed += SaveVexarcFile(model.c_str(), kShared, list, 1) != 0;
        DeleteContextListCap(&list);
      }
      return std::min(failed, 99);
    }));
    ASSERT_GT(savers.back(), 0);
  }
  constexpr int kReplaced = 250;
  int replaced = 0;
  for (; replaced < kReplaced; ++replaced) {
    struct stat now;
    ASSERT_EQ(fstat(held, &now), 0);
    bool waiting = false, ended = false;
    for (int tick = 0; tick < 60000 && !waiting && !ended; ++tick) {
      ended = true;
      for (pid_t pid : savers) {
        waiting = waiting || HasOpenForWriting(pid, now);
        ended = ended && Ended(pid);
      }
      if (!waiting && !ended) usleep(1000);
    }
    if (ended) break;
    ASSERT_TRUE(waiting) << "no saver came to the file in a minute, after " << replaced;
    const std::string next = std::string(kShared) + ".next";
    ASSERT_TRUE(WriteFile(next, ReadFile(kShared), 0666));
    const int fd = open(next.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    ASSERT_EQ(rename(next.c_str(), kShared), 0);
    close(held);
    held = fd;
  }
  close(held);
  std::vector<int> exits;
  exits.reserve(savers.size());
  for (pid_t pid : savers)
    exits.push_back(ExitOf(pid));
  if (exits[2] == 100) GTEST_SKIP() << "no other user to be";
  EXPECT_EQ(replaced, kReplaced) << "the savers ended while the file was held";
  EXPECT_EQ(exits, (std::vector<int>{0, 0, 0})) << "saves that failed, per saver";
  for (int saver = 0; saver < 3; ++saver) {
    List read;
    const std::string model = "m" + std::to_string(saver);
    ASSERT_EQ(LoadVexarcFile(model.c_str(), kShared, read.address()), 0) << model;
    EXPECT_EQ(read.pairs().front().second,
              std::to_string(saver) + "-" + std::to_string(kSaves - 1));
  }
}

// A load while users without root rewrite the file in place gets one whole
// save: never a file cut short, never the options of two saves. So it is
// with a shared file made by hand and with one that a save made.
TEST_F(VexarcFile, ALoadDuringSavesGetsOneWholeSave) {
  for (bool made_by_a_save : {false, true}) {
    SCOPED_TRACE(made_by_a_save ? "made by a save" : "made by hand");
    unlink((std::string(kShared) + ".lock").c_str());
    ContextNode* first = SaverList(9, 0);
    ASSERT_TRUE(
        WriteFile(kShared, File(Block("a", {{1, "A5"}}) + Block("m", ContextOf(first))), 0666));
    DeleteContextListCap(&first);
    if (made_by_a_save) {
      ContextNode* list = SaverList(9, 0);
      ASSERT_EQ(SaveVexarcFile("m", kShared, list, 1), 0);
      DeleteContextListCap(&list);
    }
    std::atomic<bool>* done = static_cast<std::atomic<bool>*>(
        mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
             -1, 0));
    ASSERT_NE(done, MAP_FAILED);
    new (done) std::atomic<bool>(false);
    std::vector<pid_t> savers;
    for (int saver = 0; saver < 2; ++saver) {
      savers.push_back(Child(false, [saver] {
        int failed = 0;
        for (int round = 0; round < 200; ++round) {
          ContextNode* list = SaverList(saver, round);
          failed += SaveVexarcFile("m", kShared, list, 1) != 0;
          DeleteContextListCap(&list);
        }
        return std::min(failed, 99);
      }));
      ASSERT_GT(savers.back(), 0);
    }
    pid_t reader = Child(false, [done] {
      int bad = 0;
      while (!done->load()) {
        ContextNode* list = nullptr;
        int result = LoadVexarcFile("m", kShared, &list);
        Pairs pairs = ContextOf(list);
        DeleteContextListCap(&list);
        bool whole = result == 0 && pairs.size() == 20;
        for (const auto& p : pairs)
          whole = whole && p.second == pairs.front().second;
        bad += !whole;
      }
      return std::min(bad, 99);
    });
    ASSERT_GT(reader, 0);
    std::vector<int> exits;
    exits.reserve(savers.size());
    for (pid_t pid : savers)
      exits.push_back(ExitOf(pid));
    done->store(true);
    const int bad_loads = ExitOf(reader);
    munmap(done, sizeof(std::atomic<bool>));
    if (exits[0] == 100) GTEST_SKIP() << "no other user to be";
    EXPECT_EQ(exits, (std::vector<int>{0, 0})) << "saves that failed, per saver";
    EXPECT_EQ(bad_loads, 0) << "loads that failed or mixed two saves";
  }
}

}  // namespace
