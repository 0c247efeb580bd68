// The registry reader and the daemon's file and spooler helpers, in
// process.
#include "daemon/ryxd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "daemon/ryxd_datatrans-testing.h"
#include "daemon/ryxd_datatrans.h"
#include "tools/hosts/zutd-harness/harness.h"

namespace {

// Gives each test a folder of its own and removes it with all it holds, so tests may reuse names
// such as "fifo" and "zutdrc".
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp puts the chosen name over the X's.
    char dir[] = "/tmp/ryxd-test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write(const std::string& name, const std::string& text) const {
    // The unnamed stream closes at the end of the statement, so the text is in the file before the
    // next call reads it. An existing file is emptied first, which lets loops write the same name
    // again.
    std::ofstream(path(name)) << text;
  }
  std::string dir_;
};

// The result is what the reader returns; the other expected values are those after the defaults
// have been applied, where the result calls for them.
struct ConfigCase {
  const char* name;
  const char* text;  // null: no file
  int result;
  const char* alias;
  const char* device;
  const char* fifo;
  int port;
};

// Longer than the 99 characters that a field keeps.
const std::string kLong(150, 'a');

// The rows with result 0 and port 35586 name no port, and the defaults are not applied to them, so
// the reader itself must set that port. In the row without a FIFO path the defaults replace even
// the device and port that the entry gives, 40000 becoming 35586, while the alias lp1 stays.
const ConfigCase kConfigCases[] = {
    {"whole entry",
     "<zutdrc>\n<defaultprinter>vrk5120</defaultprinter>\n<printer name=\"vrk5120\">\n"
     "<aliasname>lp1</aliasname>\n<devicepath>/dev/usb/lp3</devicepath>\n"
     "<dummypath>/var/zutd/fifo</dummypath>\n<serverport>40000</serverport>\n</printer>\n"
     "</zutdrc>\n",
     0, "lp1", "/dev/usb/lp3", "/var/zutd/fifo", 40000},
    {"no file", nullptr, 1, "", "/dev/usb/lp0", "/var/zutd/zutlp0", 35586},
    {"entry without FIFO path: every default but the alias",
     "<defaultprinter>vrk5120</defaultprinter>\n<printer name=\"vrk5120\">\n"
     "<aliasname>lp1</aliasname>\n<devicepath>/dev/usb/lp3</devicepath>\n"
     "<serverport>40000</serverport>\n</printer>\n",
     1, "lp1", "/dev/usb/lp0", "/var/zutd/zutlp0", 35586},
    {"an entry before the default printer's line is not read",
     "<printer name=\"vrk5120\">\n<aliasname>early</aliasname>\n</printer>\n"
     "<defaultprinter>vrk5120</defaultprinter>\n",
     1, "", "/dev/usb/lp0", "/var/zutd/zutlp0", 35586},
    {"an entry without its end ends with the file",
     "<defaultprinter>vrk5120</defaultprinter>\n<printer name='vrk5120'>\n"
     "<aliasname>lp1</aliasname>\n<devicepath>/dev/usb/lp2</devicepath>\n"
     "<dummypath>/var/zutd/p</dummypath>\n",
     0, "lp1", "/dev/usb/lp2", "/var/zutd/p", 35586},
    {"reading stops after the entry",
     "<defaultprinter>vrk5120</defaultprinter>\n<printer name=\"vrk5120\">\n"
     "<aliasname>lp1</aliasname>\n<devicepath>/dev/usb/lp2</devicepath>\n"
     "<dummypath>/var/zutd/p</dummypath>\n</printer>\n<aliasname>later</aliasname>\n",
     0, "lp1", "/dev/usb/lp2", "/var/zutd/p", 35586},
};

class ConfigTest : public TempDir, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigTest, ReadsTheDefaultPrintersEntry) {
  const ConfigCase& c = GetParam();
  if (c.text != nullptr) write("zutdrc", c.text);
  // Zeroed, so a string the reader does not fill compares as empty, as the alias does in the row
  // without a file.
  DaemonInfo info{};
  int result = read_daemon_config_file(&info, path("zutdrc").c_str());
  EXPECT_EQ(result, c.result);
  if (result != 0) apply_config_defaults(&info);
  EXPECT_STREQ(info.aliasname, c.alias);
  EXPECT_STREQ(info.devicepath, c.device);
  EXPECT_STREQ(info.dummypath, c.fifo);
  EXPECT_EQ(info.serverport, c.port);
}

INSTANTIATE_TEST_SUITE_P(Registry, ConfigTest, ::testing::ValuesIn(kConfigCases),
                         [](const auto& info) {
                           std::string n;
                           // Test names may hold only letters, digits and underscores, so "no
                           // file" becomes "no_file". The names must also stay distinct after this
                           // change. The cast is needed because isalnum is undefined for negative
                           // char values.
                           for (const char* p = info.param.name; *p; ++p)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

// Kept on purpose: the entry is the one whose name is exactly the default
// printer's, not the first whose "<printer name=" line merely contains it
// (an entry for a longer name before it is passed over).
TEST_F(TempDir, RegistryTakesTheEntryWhoseNameMatchesExactly) {
  // The two wrong entries hold the name at the start and at the end of a longer one, so neither a
  // prefix nor a suffix match would pass.
  write("zutdrc",
        "<defaultprinter>vrk5120</defaultprinter>\n"
        "<printer name=\"vrk5120x\">\n<aliasname>wrong</aliasname>\n"
        "<devicepath>/dev/wrong</devicepath>\n<dummypath>/wrong</dummypath>\n</printer>\n"
        "<printer name=\"xvrk5120\">\n<aliasname>wrong2</aliasname>\n"
        "<devicepath>/dev/wrong2</devicepath>\n<dummypath>/wrong2</dummypath>\n</printer>\n"
        "<printer name=\"vrk5120\">\n<aliasname>lp1</aliasname>\n"
        "<devicepath>/dev/usb/lp1</devicepath>\n<dummypath>/var/zutd/zutlp0</dummypath>\n"
        "</printer>\n");
  DaemonInfo info{};
  EXPECT_EQ(read_daemon_config_file(&info, path("zutdrc").c_str()), 0);
  EXPECT_STREQ(info.aliasname, "lp1");
  EXPECT_STREQ(info.devicepath, "/dev/usb/lp1");
  EXPECT_STREQ(info.dummypath, "/var/zutd/zutlp0");
}

TEST_F(TempDir, LongValuesAreCutTo99Characters) {
  write("zutdrc", "<defaultprinter>m</defaultprinter>\n<printer name=\"m\">\n<aliasname>" + kLong +
                      "</aliasname>\n<devicepath>/" + kLong + "</devicepath>\n<dummypath>" + kLong +
                      "</dummypath>\n</printer>\n");
  DaemonInfo info{};
  EXPECT_EQ(read_daemon_config_file(&info, path("zutdrc").c_str()), 0);
  EXPECT_EQ(std::string(info.aliasname), kLong.substr(0, 99));
  // The slash takes one of the 99 places, which leaves 98 for the letters.
  EXPECT_EQ(std::string(info.devicepath), "/" + kLong.substr(0, 98));
  EXPECT_EQ(std::string(info.dummypath), kLong.substr(0, 99));
}

TEST_F(TempDir, OnlyPortsFrom1To65535AreTaken) {
  // Blanks around a number are accepted but trailing letters are not. The last row does not fit in
  // 32 bits and must fall back to the default as 65536 does.
  const struct {
    const char* text;
    int port;
  } cases[] = {{"40000", 40000}, {" 1 ", 1},       {"65535", 65535},
               {"0", 35586},     {"65536", 35586}, {"-5", 35586},
               {"12ab", 35586},  {"", 35586},      {"99999999999", 35586}};
  for (const auto& c : cases) {
    write("zutdrc", std::string("<defaultprinter>m</defaultprinter>\n<printer name=\"m\">\n") +
                        "<serverport>" + c.text + "</serverport>\n</printer>\n");
    DaemonInfo info{};
    // The result is not looked at, because an entry without a FIFO path gives 1 whatever its port;
    // the port is checked without applying the defaults.
    read_daemon_config_file(&info, path("zutdrc").c_str());
    EXPECT_EQ(info.serverport, c.port) << '"' << c.text << '"';
  }
}

// Makes a print FIFO at `path` and opens its read end as the pump does: the
// descriptor, or -1.
int made(const std::string& path) {
  // The open is tried only after the FIFO was made, so -1 can mean that either step failed. The
  // caller closes the descriptor.
  return make_print_fifo(path.c_str()) == 0 ? open_own_fifo(path.c_str()) : -1;
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  // lstat reports a link as a link and not as its target. A missing path gives 0, which no file
  // type test matches.
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST_F(TempDir, OnlyAFifoIsEverReplacedAndOthersMayOnlyWriteTheNewOne) {
  // With the mask at 0 the system takes no bits away, so the modes checked below are the ones the
  // helper chose. The mask belongs to the whole process and is put back further down.
  mode_t old = umask(0);
  std::string fifo = path("fifo");
  int first_fd = made(fifo);
  ASSERT_GE(first_fd, 0);
  struct stat first;
  ASSERT_EQ(lstat(fifo.c_str(), &first), 0);
  EXPECT_TRUE(S_ISFIFO(first.st_mode));
  // 07777 drops the file type and keeps the permission bits: 0622 is read and write for the owner,
  // write for the rest.
  EXPECT_EQ(first.st_mode & 07777, 0622u);
  // A FIFO is made anew (the old one held open, so that its inode differs).
  int second_fd = made(fifo);
  ASSERT_GE(second_fd, 0);
  close(first_fd);
  struct stat second;
  ASSERT_EQ(lstat(fifo.c_str(), &second), 0);
  EXPECT_NE(first.st_ino, second.st_ino);
  EXPECT_EQ(second.st_mode & 07777, 0622u);
  close(second_fd);
  umask(old);

  // Anything else at the path stays as it is, a link included.
  write("file", "data");
  EXPECT_LT(made(path("file")), 0);
  // The link leads to a real FIFO, so a check that followed links would wrongly accept it.
  ASSERT_EQ(symlink(fifo.c_str(), path("link").c_str()), 0);
  EXPECT_LT(made(path("link")), 0);
  EXPECT_TRUE(S_ISLNK(mode_of(path("link"))));
  EXPECT_EQ(zutd_harness::read_file(path("file")), "data");
  EXPECT_LT(made(path("missing/fifo")), 0);
}

// A folder that anyone but the daemon's own user may write to lets that
// user swap what the daemon makes there: it gets no FIFO.
TEST_F(TempDir, AFifoFolderOthersCanWriteIsRefused) {
  // Mode 0775 appears twice to show that the group decides: group 0 may have write access, group
  // 100 may not. The sticky bit in 01777 does not make an open folder acceptable.
  const struct {
    mode_t mode;
    long group;  // -1: the folder keeps its group
    long owner;  // -1: the folder keeps its owner
    bool ok;
  } cases[] = {
      {0755, -1, -1, true},   {0700, -1, -1, true},     {0775, 0, -1, true},
      {0777, -1, -1, false},  {01777, -1, -1, false},   {0757, -1, -1, false},
      {0775, 100, -1, false}, {0755, -1, 65534, false},
  };
  for (const auto& c : cases) {
    const std::string folder = path("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // chown leaves an id of -1 as it is, so a row can change the group or the owner alone.
    if ((c.group >= 0 || c.owner >= 0) &&
        chown(folder.c_str(), static_cast<uid_t>(c.owner), static_cast<gid_t>(c.group)) != 0) {
      std::filesystem::remove_all(folder);
      continue;  // not root: the rows that change owners cannot be set up
    }
    // mkdir filters its mode through the umask, under which 0777 could come out as 0755; chmod
    // sets the exact bits of the row.
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    const int fd = made(folder + "/fifo");
    EXPECT_EQ(fd >= 0, c.ok) << std::oct << c.mode << " group " << std::dec << c.group << " owner "
                             << c.owner;
    // A refusal must also leave no FIFO behind; mode_of gives 0 for the missing path, so the test
    // is false there.
    EXPECT_EQ(S_ISFIFO(mode_of(folder + "/fifo")), c.ok);
    if (fd >= 0) close(fd);
    // Each row makes the same folder anew, and mkdir would fail on one left over.
    std::filesystem::remove_all(folder);
  }
}

// Whatever takes the new FIFO's place before its mode is set keeps its own.
std::string g_decoy;
// The hook receives only the path just made, so the link's target comes through g_decoy, which
// must be set before the hook is installed.
void swap_for_a_link(const char* made_path) {
  unlink(made_path);
  symlink(g_decoy.c_str(), made_path);
}

TEST_F(TempDir, TheModeIsSetOnTheFifoNotOnWhatItsPathLeadsTo) {
  g_decoy = path("secret");
  write("secret", "root only");
  // 0600 differs from the 0622 a FIFO gets, so a mode change that went through the link would
  // show.
  ASSERT_EQ(chmod(g_decoy.c_str(), 0600), 0);
  set_fifo_made_hook(swap_for_a_link);
  const int fd = made(path("fifo"));
  // Taken out at once, since the hook would otherwise act on FIFOs made by later tests in this
  // process.
  set_fifo_made_hook(nullptr);
  if (fd >= 0) close(fd);
  EXPECT_EQ(mode_of(g_decoy) & 07777, 0600u);
}

// A FIFO of the daemon's own is taken as it is, so that a writer already
// waiting on it is served; anything else is not.
TEST_F(TempDir, OnlyTheDaemonsOwnFifoIsTakenAsItIs) {
  // Each refused row differs from the first in one thing: the mode, the owner or the file type.
  const struct {
    const char* name;
    bool fifo;
    mode_t mode;
    long owner;  // -1: the test's own user
    bool taken;
  } cases[] = {
      {"own", true, 0622, -1, true},
      {"open to all", true, 0666, -1, false},
      {"another user's", true, 0622, 65534, false},
      {"a file", false, 0622, -1, false},
  };
  for (const auto& c : cases) {
    const std::string p = path("fifo");
    if (c.fifo) {
      ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
    } else {
      write("fifo", "data");
    }
    ASSERT_EQ(chmod(p.c_str(), c.mode), 0);
    // The group id of -1 keeps the group. A skipped row still has to unlink its FIFO, because the
    // next row uses the same path.
    if (c.owner >= 0 && chown(p.c_str(), static_cast<uid_t>(c.owner), -1) != 0) {
      unlink(p.c_str());
      continue;  // not root
    }
    // The inode is noted before the open and compared after it, so that removing or replacing the
    // file is noticed for refused rows as well.
    struct stat before;
    ASSERT_EQ(lstat(p.c_str(), &before), 0);
    const int fd = open_own_fifo(p.c_str());
    EXPECT_EQ(fd >= 0, c.taken) << c.name;
    if (fd >= 0) {
      struct stat st;
      ASSERT_EQ(fstat(fd, &st), 0);
      EXPECT_EQ(st.st_ino, before.st_ino) << c.name;
      // No writer exists here, and a blocking open of a FIFO's read end would wait for one.
      EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.name;
      close(fd);
    }
    struct stat after;
    ASSERT_EQ(lstat(p.c_str(), &after), 0) << c.name << " was removed";
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    unlink(p.c_str());
  }
}

TEST_F(TempDir, OnlyCharacterDevicesAreOpenedAsThePrinter) {
  write("file", "x");
  EXPECT_EQ(open_printer_device(path("file").c_str()), -1);
  EXPECT_EQ(open_printer_device(dir_.c_str()), -1);
  EXPECT_EQ(open_printer_device(path("missing").c_str()), -1);
  // /dev/null is a character device that is present without a printer.
  int fd = open_printer_device("/dev/null");
  ASSERT_GE(fd, 0);
  // F_GETFD reads the descriptor's own flags, unlike F_GETFL above. Close-on-exec keeps the
  // printer from being inherited by programs the process starts.
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);
}

// Every wait of the pump looks at quit: for a writer that never comes and
// for a cancel that never ends.
TEST_F(TempDir, PumpEndsOnQuitWhateverItWaitsFor) {
  for (bool cancel_running : {false, true}) {
    DaemonInfo info{};
    // The pump's locks are made by hand here and must outlive its thread, so they are deleted
    // after the join.
    info.sysflags_critical = init_critical();
    info.wryx_accsess_critical = init_critical();
    // The zeroed struct would hold 0, which is a valid descriptor, so "no device" has to be set as
    // -1.
    info.device_fd = -1;
    (void)std::snprintf(info.dummypath, sizeof info.dummypath, "%s", path("fifo").c_str());
    // Set before the thread starts, so the pump finds the flag at its first look.
    if (cancel_running) set_sysflags(&info, kSysJobEnd);
    ThreadHandle* pump = init_thread(datatrans_main, &info);
    struct stat st;
    // Waits up to about a second, 500 turns of 2 ms, for the FIFO as the sign that the pump is
    // running; the sleep after it gives the pump time to reach its wait.
    for (int i = 0; i < 500 && lstat(path("fifo").c_str(), &st) != 0; ++i)
      usleep(2000);
    usleep(50 * 1000);
    auto start = std::chrono::steady_clock::now();
    set_sysflags(&info, kSysQuit);
    // Returns once the pump has ended, so the time measured below covers the whole way from
    // setting quit to the thread's end.
    join_thread(pump);
    // Its waits last a minute or for ever; a loaded machine's wake-up is
    // far shorter than this.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000))
        << (cancel_running ? "waiting for the cancel" : "waiting for a writer");
    // Read after the join, when the pump can no longer change it.
    EXPECT_EQ(info.datatrans_state.load(), 2);
    delete_critical(info.sysflags_critical);
    delete_critical(info.wryx_accsess_critical);
    unlink(path("fifo").c_str());
  }
}

TEST(QueueAlias, OptionsBlanksAndControlCharactersAreRefused) {
  // A hyphen inside a name is fine, as in "my_queue-2", but not in first place. 0x7f is a control
  // character that lies above the printable ones, so a check for values below the blank alone
  // would miss it.
  const struct {
    const char* alias;
    bool ok;
  } cases[] = {{"lp1", true},   {"", true},       {"my_queue-2", true},
               {"-P", false},   {"a b", false},   {"a\tb", false},
               {"a\nb", false}, {"a\x7f", false}, {"-", false}};
  for (const auto& c : cases)
    EXPECT_EQ(queue_alias_ok(c.alias), c.ok) << '"' << c.alias << '"';
}

TEST_F(TempDir, QueueCommandsGetTheirArgumentsAsTheyStand) {
  // The brackets show where each argument begins and ends, so an empty one or one with a blank can
  // be told apart. Exit status 3 differs from both success and the -1 for a failed start.
  write("cmd", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > " + path("out") +
                   "\nprintf '%s' \"$PATH\" > " + path("env") + "\nexit 3\n");
  // The stream creates the script without execute permission, and it is run by its path.
  chmod(path("cmd").c_str(), 0755);
  // The first entry is the program's name and does not show in the output; the null ends the list.
  // A shell given "-P;x" unquoted would split it at the semicolon.
  const char* argv[] = {"cmd", "a b", "", "-P;x", nullptr};
  EXPECT_EQ(run_queue_command(path("cmd").c_str(), argv), 3);
  // The exit status is known only after the script has ended, so its output is complete by now.
  std::ifstream out(path("out"));
  std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "[a b][][-P;x]");
  EXPECT_EQ(run_queue_command(path("missing").c_str(), argv), -1);
}

}  // namespace
