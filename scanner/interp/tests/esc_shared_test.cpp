// The shared library as a scanner front-end loads it: a fresh copy has no
// interpreter, and the functions dlsym finds speak the protocol.

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scanner/interp/rulak2w.h"
#include "tools/hosts/esc-host/esc-host.h"
#include "tools/simulators/scansim/scansim.h"

namespace {

using eschost::Hex;

TEST(RulakSharedLibrary, LoadedByItsSonameItSpeaksTheProtocol) {
  void* lib = dlopen(RULAK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  eschost::Api api;
  api.init = reinterpret_cast<int_init_fn>(dlsym(lib, "int_init"));
  api.write = reinterpret_cast<int_write_fn>(dlsym(lib, "int_write"));
  api.read = reinterpret_cast<int_read_fn>(dlsym(lib, "int_read"));
  api.fini = reinterpret_cast<int_fini_fn>(dlsym(lib, "int_fini"));
  ASSERT_TRUE(api.init && api.write && api.read && api.fini);
  for (const char* name : {"function_s_0", "function_s_1", "int_power_saving_mode"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  EXPECT_EQ(dlsym(lib, "_ZN5rulak18CommandInterpreter4ReadEPhj"), nullptr);

  // Before int_init there is no interpreter.
  unsigned char buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(api.read(buf, 4), 0);
  EXPECT_EQ(api.write(buf, 2), 0);
  EXPECT_EQ(api.fini(), 0);
  EXPECT_EQ(buf[0], 0xEE);

  scansim::SimScanner sim;
  eschost::EscHost host(api);
  ASSERT_EQ(host.Init(), 1);
  const eschost::EscHost::Reply r = host.Query(eschost::ESC, 'I');
  EXPECT_EQ(r.header, Hex("02 02 13 00"));
  EXPECT_EQ(r.data, Hex("44 37 52 4B 00 52 96 00 52 2C 01 52 58 02 41 EC 13 6C 1B"));
  EXPECT_EQ(host.Fini(), 1);
  EXPECT_THAT(sim.violations(), ::testing::IsEmpty());
  // Not closed: the library's one interpreter lives as long as the process.
}

}  // namespace
