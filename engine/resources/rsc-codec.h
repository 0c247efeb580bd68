// The packed-block codec of the resource store: LZ77 over a 16 KiB window
// whose literals and match codes share one adaptive canonical Huffman code.
//
// The decoder and the code builder are one model shared with the packer
// under tools/generators/gen-resources: both rebuild the code from the same counts at
// the same symbol, so a stream decodes only under exactly this model. This
// unit depends on nothing but the standard library, so the build-time
// packer compiles it as it is.
#ifndef VRK_ENGINE_RESOURCES_RSC_CODEC_H
#define VRK_ENGINE_RESOURCES_RSC_CODEC_H

#include <cstdint>

#include "core/port/port.h"

// Alphabet: 0..255 literals, 256 invalid, 257..391 matches (257 + 9k + j
// with distance class k = 0..14 and length class j = 0..8).
constexpr int kRscSymbols = 392;
constexpr int kRscInvalidSymbol = 256;
constexpr int kRscFirstMatch = 257;
constexpr int kRscLengthClasses = 9;
constexpr int kRscDistanceClasses = 15;
constexpr int kRscMaxCodeLength = 12;
constexpr std::uint32_t kRscWindowSize = 16384;
constexpr std::uint32_t kRscRebuildAt = 4096;
// The first rebuild comes after 1,096 symbols, later ones every 3,704.
constexpr std::uint32_t kRscFirstCounter = 3000;
// Sentinel weight of a missing tree candidate; every real weight stays
// below 4,097 under the counting schedule.
constexpr std::uint32_t kRscNoWeight = 32767;

// Container of a packed block (RscPack): the magic, then the LE32 stream
// length L, then the L stream bytes. Byte 7 is B9 for plain data, BA for a
// colour table whose LUT is stored in planes.
constexpr std::uint8_t kRscPackMagic[8] = {0x7A, 0xCF, 0x86, 0x5C, 0x7D, 0x90, 0x3C, 0xB9};
constexpr std::uint8_t kRscPackPlain = 0xB9;
constexpr std::uint8_t kRscPackColourTable = 0xBA;
constexpr std::uint32_t kRscPackHeader = 12;

struct RscTreeNode {
  std::uint32_t left;  // sorted leaf position, or kRscSymbols + node index
  std::uint32_t right;
  std::uint32_t weight;
};

// State of one unpacking run, and the output buffer the unpacker keeps
// from one block to the next.
struct RscDecoder {
  std::uint32_t lookup[1u << kRscMaxCodeLength];  // symbol of every 12-bit prefix
  std::uint32_t codeLength[kRscSymbols];
  std::uint32_t counts[kRscSymbols];
  std::uint32_t symbolCounter;
  std::uint8_t window[kRscWindowSize];
  std::uint8_t* outputEnd;
  std::uint8_t* outputPos;
  std::uint32_t order[kRscSymbols];  // symbols in the order of the last sort
  RscTreeNode tree[kRscSymbols - 1];
  OsMemHandle ownHandle;
  OsMemHandle cacheHandle;
  std::uint8_t* cache;
  std::uint32_t cacheCapacity;
  std::uint32_t cacheSize;
  std::uint8_t unpacked;  // 1: the last block was unpacked into the cache
};

// Rebuilds code lengths and lookup from the counts, then resets the counts
// to 1 and the symbol counter to `symbols`. Always called with 392.
void rsc_build_huffman(int symbols, RscDecoder* d);

// Stores b at the output position: 1, or 0 without storing at the end.
int rsc_put_byte(std::uint8_t b, RscDecoder* d);

// Decodes a stream (4-byte unpacked size n, then the bit stream) into out:
// the number of bytes written, 0 on failure, streamLength itself when n is 0.
std::uint32_t rsc_decompress(const std::uint8_t* stream, int streamLength, std::uint8_t* out,
                             std::uint32_t outSize, RscDecoder* d);

// The same, also giving the number of stream bytes that hold a bit of a
// decoded code (the size word counted); read-ahead past them is not counted.
std::uint32_t rsc_decompress_counted(const std::uint8_t* stream, int streamLength,
                                     std::uint8_t* out, std::uint32_t outSize, RscDecoder* d,
                                     std::uint32_t* consumed);

// Where the LUT of a colour table lies: c channels of g0 x g1 x g2 nodes
// from byte `offset`.
struct RscClutPlace {
  std::uint32_t offset;
  std::uint32_t channels;
  std::uint32_t nodes[3];
  std::uint32_t bytes;  // channels x nodes
};

// Finds the LUT of an unpacked colour table of `length` bytes by its form
// (fixed layout or tagged directory): 0, or -300 when the table is not one
// or its LUT does not lie within it.
int rsc_locate_clut(const std::uint8_t* table, std::uint32_t length, RscClutPlace* place);

#endif  // VRK_ENGINE_RESOURCES_RSC_CODEC_H
