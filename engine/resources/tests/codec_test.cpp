// The packed-block codec: code builder, decoder, and the packer that must
// agree with them bit for bit.

#include <gtest/gtest.h>

#include <ostream>

#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/resources/rsc-codec.h"
#include "tools/generators/gen-resources/packer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::unique_ptr<RscDecoder> fresh_decoder() {
  return std::unique_ptr<RscDecoder>(new RscDecoder());
}

// Decodes a whole stream into exactly its size word's bytes.
Bytes decode(const Bytes& stream, std::uint32_t* consumed = nullptr) {
  auto d = fresh_decoder();
  const std::uint32_t n = stream.size() >= 4 ? stream[0] | stream[1] << 8 | stream[2] << 16 |
                                                   static_cast<std::uint32_t>(stream[3]) << 24
                                             : 0;
  Bytes out(n);
  std::uint32_t used = 0;
  const std::uint32_t got = rsc_decompress_counted(stream.data(), static_cast<int>(stream.size()),
                                                   out.data(), n, d.get(), &used);
  if (consumed) *consumed = used;
  out.resize(got == n ? n : 0);
  return out;
}

// Every code length is 1..12, the lengths fill the code space exactly, and
// each symbol owns the lookup entries of its canonical code.
void expect_complete_code(const RscDecoder& d) {
  std::uint64_t space = 0;
  for (int s = 0; s < kRscSymbols; ++s) {
    ASSERT_GE(d.codeLength[s], 1u) << s;
    ASSERT_LE(d.codeLength[s], 12u) << s;
    space += 1u << (12 - d.codeLength[s]);
  }
  EXPECT_EQ(space, 4096u);
  std::vector<int> owned(kRscSymbols, 0);
  for (std::uint32_t i = 0; i < 4096; ++i)
    owned[d.lookup[i]] += 1;
  for (int s = 0; s < kRscSymbols; ++s)
    EXPECT_EQ(owned[s], 1 << (12 - d.codeLength[s])) << s;
}

TEST(RscHuffman, EqualCountsGiveTheInitialCode) {
  auto d = fresh_decoder();
  for (int i = 0; i < kRscSymbols; ++i)
    d->counts[i] = 1;
  rsc_build_huffman(kRscSymbols, d.get());

  // Symbols 0..119: 8-bit codes equal to their values; 120..391: 9-bit
  // codes 240..511.
  for (std::uint32_t s = 0; s < 120; ++s) {
    ASSERT_EQ(d->codeLength[s], 8u) << s;
    EXPECT_EQ(d->lookup[s << 4], s);
    EXPECT_EQ(d->lookup[(s << 4) + 15], s);
  }
  for (std::uint32_t s = 120; s < 392; ++s) {
    ASSERT_EQ(d->codeLength[s], 9u) << s;
    const std::uint32_t code = 240 + (s - 120);
    EXPECT_EQ(d->lookup[code << 3], s);
    EXPECT_EQ(d->lookup[(code << 3) + 7], s);
  }
  // The build resets the counts and sets the counter to the symbol count.
  for (int i = 0; i < kRscSymbols; ++i)
    EXPECT_EQ(d->counts[i], 1u);
  EXPECT_EQ(d->symbolCounter, 392u);
}

TEST(RscHuffman, SkewedCountsAreLimitedToTwelveBits) {
  // Fibonacci-like weights make a tree far deeper than 12 levels; the
  // limiting step must still leave a complete code, frequent symbols short.
  auto d = fresh_decoder();
  std::uint32_t a = 1, b = 1;
  for (int i = 0; i < kRscSymbols; ++i) {
    d->counts[i] = 1;
    if (i < 18) {
      d->counts[i] = b;
      const std::uint32_t next = a + b;
      a = b;
      b = next;
    }
  }
  rsc_build_huffman(kRscSymbols, d.get());
  expect_complete_code(*d);
  EXPECT_LE(d->codeLength[17], d->codeLength[0]);
  EXPECT_LE(d->codeLength[17], 2u);
}

struct Vector {
  const char* name;
  Bytes stream;
  Bytes expected;
};

void PrintTo(const Vector& v, std::ostream* os) {
  *os << v.name;
}

class RscDecoderVectors : public ::testing::TestWithParam<Vector> {};

TEST_P(RscDecoderVectors, Decodes) {
  const Vector& v = GetParam();
  auto d = fresh_decoder();
  Bytes out(v.expected.size() + 8, 0xEE);
  const std::uint32_t got =
      rsc_decompress(v.stream.data(), static_cast<int>(v.stream.size()), out.data(),
                     static_cast<std::uint32_t>(v.expected.size()), d.get());
  ASSERT_EQ(got, v.expected.size());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + got), v.expected);
  EXPECT_EQ(out[got], 0xEE) << "wrote past the output";
}

INSTANTIATE_TEST_SUITE_P(
    Part, RscDecoderVectors,
    ::testing::Values(
        // Literals of the initial code are their own 8-bit values.
        Vector{"hello", {0x05, 0, 0, 0, 0x68, 0x65, 0x6C, 0x6C, 0x6F}, {'h', 'e', 'l', 'l', 'o'}},
        // Code 377 is symbol 257: repeat distance 1 and length value 1, so
        // three bytes from the cleared window, then the literal 0.
        Vector{"match into the cleared window", {0x04, 0, 0, 0, 0xBC, 0x80}, {0, 0, 0, 0}}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

TEST(RscDecoder, SizeWordZeroReturnsTheStreamLengthAndWritesNothing) {
  auto d = fresh_decoder();
  const Bytes stream = {0, 0, 0, 0, 0xAB, 0xCD};
  std::uint8_t out[4] = {0x11, 0x11, 0x11, 0x11};
  EXPECT_EQ(rsc_decompress(stream.data(), 6, out, 4, d.get()), 6u);
  for (std::uint8_t b : out)
    EXPECT_EQ(b, 0x11);
}

TEST(RscDecoder, Failures) {
  auto d = fresh_decoder();
  std::uint8_t out[16] = {};
  // Fewer than 4 stream bytes.
  const Bytes short_stream = {5, 0, 0};
  EXPECT_EQ(rsc_decompress(short_stream.data(), 3, out, 16, d.get()), 0u);
  // Symbol 256 (9-bit code 376 under the initial code) is invalid.
  const Bytes invalid = {0x01, 0, 0, 0, 0xBC, 0x00};
  EXPECT_EQ(rsc_decompress(invalid.data(), 6, out, 16, d.get()), 0u);
  // An output too small for the size word.
  const Bytes hello = {0x05, 0, 0, 0, 0x68, 0x65, 0x6C, 0x6C, 0x6F};
  std::uint8_t small[4] = {};
  EXPECT_EQ(rsc_decompress(hello.data(), 9, small, 4, d.get()), 0u);
}

TEST(RscDecoder, MissingStreamBytesReadAsZeros) {
  // A size word of 300 and no bit stream: the initial code's literal 0 is
  // the all-zero 8-bit code, so the decoder writes 300 zero bytes.
  auto d = fresh_decoder();
  const Bytes stream = {0x2C, 0x01, 0, 0};
  Bytes out(300, 0xEE);
  EXPECT_EQ(rsc_decompress(stream.data(), 4, out.data(), 300, d.get()), 300u);
  EXPECT_EQ(out, Bytes(300, 0));
}

TEST(RscDecoder, PutByteStopsAtTheOutputEnd) {
  auto d = fresh_decoder();
  std::uint8_t buf[2] = {};
  d->outputPos = buf;
  d->outputEnd = buf + 1;
  EXPECT_EQ(rsc_put_byte(7, d.get()), 1);
  EXPECT_EQ(rsc_put_byte(8, d.get()), 0);
  EXPECT_EQ(buf[0], 7);
  EXPECT_EQ(buf[1], 0);
}

// --- packer and decoder agree ------------------------------------------------

struct Shape {
  const char* name;
  Bytes data;
};

void PrintTo(const Shape& s, std::ostream* os) {
  *os << s.name;
}

Bytes pseudo_random(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  for (auto& c : b) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<std::uint8_t>(seed >> 24);
  }
  return b;
}

std::vector<Shape> shapes() {
  std::vector<Shape> s;
  s.push_back({"one byte", {0x42}});
  s.push_back({"leading zeros match the window", Bytes(1000, 0)});
  s.push_back({"long run", Bytes(5000, 'a')});
  Bytes period3;
  for (int i = 0; i < 3000; ++i)
    period3.push_back(static_cast<std::uint8_t>("xyz"[i % 3]));
  s.push_back({"period three", period3});
  // A random stretch repeated at the largest distance the window allows.
  Bytes far = pseudo_random(16383, 7);
  const Bytes again(far.begin(), far.begin() + 3000);
  far.insert(far.end(), again.begin(), again.end());
  s.push_back({"repeat at distance 16383", far});
  // Incompressible data: every symbol, many code rebuilds.
  s.push_back({"random 64k", pseudo_random(65536, 11)});
  // Geometric symbol frequencies drive code lengths to the 12-bit limit.
  Bytes skewed;
  std::uint32_t x = 3;
  for (int i = 0; i < 40000; ++i) {
    x = x * 1103515245u + 12345u;
    int sym = 0;
    for (std::uint32_t bits = x >> 8; sym < 24 && (bits & 1); bits >>= 1)
      ++sym;
    skewed.push_back(static_cast<std::uint8_t>(sym * 7));
  }
  s.push_back({"skewed frequencies", skewed});
  std::string text;
  for (int i = 0; i < 400; ++i)
    text += "CMM-ID\t310\tPLAIN\t360\t120\tAUTO\t" + std::to_string(i) + "\n";
  s.push_back({"text", Bytes(text.begin(), text.end())});
  return s;
}

class RscRoundTrip : public ::testing::TestWithParam<Shape> {};

TEST_P(RscRoundTrip, PackerStreamDecodesToTheSameBytesAndIsUsedUpExactly) {
  const Bytes& data = GetParam().data;
  for (const rscgen::PackOptions options : {rscgen::PackOptions{}, rscgen::PackOptions{1, false}}) {
    const Bytes stream = rscgen::pack_stream(data, options);
    std::uint32_t consumed = 0;
    EXPECT_EQ(decode(stream, &consumed), data);
    EXPECT_EQ(consumed, stream.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RscRoundTrip, ::testing::ValuesIn(shapes()), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

TEST(RscRoundTrip, CompressesRedundantData) {
  const Bytes data(20000, 0x55);
  EXPECT_LT(rscgen::pack_stream(data).size(), 200u);
}

TEST(RscPackBlock, ContainerCarriesMagicAndStreamLength) {
  std::string error;
  const Bytes data = pseudo_random(3000, 5);
  const Bytes block = rscgen::pack_block(data, false, &error);
  ASSERT_TRUE(error.empty()) << error;
  const Bytes magic(kRscPackMagic, kRscPackMagic + 8);
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 8), magic);
  const std::uint32_t length = block[8] | block[9] << 8 | block[10] << 16 | block[11] << 24;
  EXPECT_EQ(length + 12, block.size());
  EXPECT_EQ(decode(Bytes(block.begin() + 12, block.end())), data);

  EXPECT_TRUE(rscgen::pack_block({}, false, &error).empty());
  EXPECT_FALSE(error.empty());
  // A colour table must have a LUT the unpacker can find.
  EXPECT_TRUE(rscgen::pack_block(data, true, &error).empty());
  EXPECT_FALSE(error.empty());
}

}  // namespace
