// Seeds of the dot-weight and ic_data readers: byte 0 picks the block under
// test, byte 1 its variant, byte 2 the form: 0 is the well-formed block as
// it is; patches (16-bit offset, byte) may follow, and bit 6 with a length
// in 64ths cuts the block; with bit 7 the rest is the block itself.

#include "fuzz/seeds/seeds.h"

namespace {

enum Block : std::uint8_t {
  kConfig,
  kSmb,
  kRate,
  kRemap,
  kBinary,
  kText,
  kIcSmb,
  kRank,
  kOldList,
  kJobRows,
  kLevels
};

void Periphery(fuzzseeds::Maker& m) {
  // Variant bits: 0 one dot size, 1 the second rate form, 2-3 the ic_data
  // text (12: binary), 4 the version 4 dot weights, 5 digits patched too,
  // 6 the digits option.
  m.Corpus("config", {kConfig, 0x00, 0x00});
  m.Corpus("smb-one-size", {kSmb, 0x01, 0x00});
  m.Corpus("rate-second-form", {kRate, 0x02, 0x00});
  m.Corpus("remap", {kRemap, 0x00, 0x00});
  m.Corpus("ic-binary", {kBinary, 0x00, 0x00});
  m.Corpus("ic-text-smbrate", {kText, 0x04, 0x00});
  m.Corpus("ic-smb-v4", {kIcSmb, 0x10, 0x00});
  m.Corpus("rank", {kRank, 0x00, 0x00});
  m.Corpus("old-item-list", {kOldList, 0x00, 0x00});
  m.Corpus("job-rows-and-digits", {kJobRows, 0x60, 0x00, 0x00, 0x02, 0x39});
  m.Corpus("levels-cut", {kLevels, 0x00, 0x50});
}

const fuzzseeds::Target kPeriphery("engine-periphery/fuzz_engine_periphery", Periphery);

}  // namespace
