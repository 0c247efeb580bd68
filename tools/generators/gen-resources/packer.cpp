// LZ77 match search and Huffman coding under the store decoder's model.

#include "tools/generators/gen-resources/packer.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "engine/resources/rsc-codec.h"

namespace rscgen {
namespace {

// Packs resource bytes into blocks that the engine's decoder can unpack. The match finder proposes
// repeats, the parse loop codes each as a single symbol plus extra bits, and the adaptive model
// turns symbols into Huffman codes for the bit writer. Encoder and decoder share no side data, so
// code rebuilds, the previous distance and the previous length must change at the same symbol on
// both sides. The block builder then decodes its own output and refuses anything that does not
// round-trip.
constexpr std::uint32_t kMinMatch = 3;
constexpr std::uint32_t kMaxMatch = 257;  // length value 255, plus 2
constexpr std::uint32_t kMaxDistance = kRscWindowSize - 1;
constexpr std::uint32_t kHashBits = 15;

class BitWriter {
 public:
  // Bits go out from the highest of the `count` down, filling each byte from its top: Put(5, 3)
  // appends 1, 0, 1. A count of 0 writes nothing.
  void Put(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      acc_ = static_cast<std::uint8_t>((acc_ << 1) | ((value >> i) & 1));
      if (++fill_ == 8) {
        out_.push_back(acc_);
        acc_ = 0;
        fill_ = 0;
      }
    }
  }
  Bytes Finish() {
    // Left-aligns the last partial byte and pads it with zeros, so pending bits 101 become 0xA0.
    if (fill_ > 0) out_.push_back(static_cast<std::uint8_t>(acc_ << (8 - fill_)));
    fill_ = 0;
    acc_ = 0;
    return std::move(out_);
  }

 private:
  Bytes out_;
  std::uint8_t acc_ = 0;
  int fill_ = 0;
};

// The adaptive code as the decoder sees it: counts every symbol and
// rebuilds at the same points.
class Model {
 public:
  // Counts start at one, not zero, so symbols that have not occurred yet still weigh in the first
  // code.
  Model() : d_(new RscDecoder()) {
    for (int i = 0; i < kRscSymbols; ++i)
      d_->counts[i] = 1;
    rsc_build_huffman(kRscSymbols, d_.get());
    d_->symbolCounter = kRscFirstCounter;
    Refresh();
  }

  // The code is written before the count changes, because a decoder can only update its model
  // after it has read the symbol.
  void Emit(std::uint32_t s, BitWriter* w) {
    w->Put(code_[s], static_cast<int>(d_->codeLength[s]));
    d_->counts[s] += 1;
    if (++d_->symbolCounter == kRscRebuildAt) {
      rsc_build_huffman(kRscSymbols, d_.get());
      Refresh();
    }
  }

 private:
  // Code values follow from the lookup: a symbol's code is the first
  // 12-bit prefix it owns, shifted down to its length.
  void Refresh() {
    // For example, a 3-bit symbol whose first 12-bit prefix is 0xA00 gets 0xA00 >> 9 = 5, the bits
    // 101.
    bool seen[kRscSymbols] = {};
    for (std::uint32_t i = 0; i < (1u << kRscMaxCodeLength); ++i) {
      const std::uint32_t s = d_->lookup[i];
      if (seen[s]) continue;
      seen[s] = true;
      code_[s] = i >> (kRscMaxCodeLength - d_->codeLength[s]);
    }
  }

  std::unique_ptr<RscDecoder> d_;
  std::uint32_t code_[kRscSymbols] = {};
};

// Zero gives class 0; 1 gives 1, 5 gives 3 and 255 gives 8.
int bit_class(std::uint32_t v) {  // floor(log2 v) + 1 for v >= 1
  int k = 0;
  while (v) {
    ++k;
    v >>= 1;
  }
  return k;
}

struct Match {
  std::uint32_t length = 0;
  std::uint32_t distance = 0;
};

// Hash-chain match finder over the data preceded by the decoder's initial
// window of zeros, so early matches may reach back into those zeros.
class MatchFinder {
 public:
  MatchFinder(const Bytes& data, int chain_depth)
      : depth_(chain_depth), head_(1u << kHashBits, kNone) {
    // Positions index this joined buffer, so data byte i sits at kRscWindowSize + i.
    buf_.assign(kRscWindowSize, 0);
    buf_.insert(buf_.end(), data.begin(), data.end());
    prev_.assign(buf_.size(), kNone);
    // Only the last stretch of the zero window can start a useful match.
    for (std::uint32_t p = kRscWindowSize - kMaxMatch; p < kRscWindowSize; ++p)
      Insert(p);
  }

  std::uint32_t Start() const { return kRscWindowSize; }
  std::uint32_t End() const { return static_cast<std::uint32_t>(buf_.size()); }

  // Makes p the newest entry of its hash chain. Positions must go in once each and in ascending
  // order: Find relies on chains running from near to far. The last two positions are skipped
  // because the hash reads three bytes.
  void Insert(std::uint32_t p) {
    if (p + kMinMatch > buf_.size()) return;
    const std::uint32_t h = Hash(p);
    prev_[p] = head_[h];
    head_[h] = p;
  }

  // The longest match at p, preferring `repeat` (the previous distance)
  // when it is as long or one byte shorter, because it codes with no bits.
  Match Find(std::uint32_t p, std::uint32_t repeat) const {
    Match best;
    // Keeps a match inside the data; the early return also keeps Hash from reading past the end.
    const std::uint32_t limit = std::min<std::uint32_t>(kMaxMatch, End() - p);
    if (limit < kMinMatch) return best;
    if (repeat >= 1 && repeat <= kMaxDistance && repeat <= p) {
      const std::uint32_t len = Extend(p, p - repeat, limit);
      if (len >= kMinMatch) best = {len, repeat};
    }
    std::uint32_t cand = head_[Hash(p)];
    // Chains run from newest to oldest, so distances only grow and the first one out of range ends
    // the search.
    for (int tries = 0; cand != kNone && tries < depth_; ++tries, cand = prev_[cand]) {
      if (cand >= p) continue;
      const std::uint32_t dist = p - cand;
      if (dist > kMaxDistance) break;
      const std::uint32_t len = Extend(p, cand, limit);
      // Against a repeat match of 10 bytes, a candidate of 11 loses and one of 12 wins. Otherwise
      // equal lengths keep the nearer match found first.
      const bool better = best.distance == repeat ? len > best.length + 1 : len > best.length;
      if (len >= kMinMatch && better) best = {len, dist};
      if (best.length == limit) break;
    }
    return best;
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // Different triples can share a hash, so Extend compares from the first byte.
  std::uint32_t Hash(std::uint32_t p) const {
    const std::uint32_t v = buf_[p] | (buf_[p + 1] << 8) | (buf_[p + 2] << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
  }
  // The source may run past p into the match itself: at distance 1, a run of one byte value
  // matches for its whole length.
  std::uint32_t Extend(std::uint32_t p, std::uint32_t q, std::uint32_t limit) const {
    std::uint32_t n = 0;
    while (n < limit && buf_[p + n] == buf_[q + n])
      ++n;
    return n;
  }

  int depth_;
  Bytes buf_;
  std::vector<std::uint32_t> head_;
  std::vector<std::uint32_t> prev_;
};

void put_le32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t le32(const std::uint8_t* p) {
  // The top byte is widened before the shift, since shifting it by 24 as a signed int could
  // overflow.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

// The stream is the unpacked size as four little-endian bytes, then the coded bits; there is no
// end symbol.
Bytes pack_stream(const Bytes& data, const PackOptions& options) {
  Model model;
  BitWriter bits;
  MatchFinder finder(data, options.chainDepth);
  // These starting values are part of the format: a first match of three bytes at distance 1 needs
  // no extra bits.
  std::uint32_t prev_distance = 1;
  std::uint32_t prev_length = 1;

  std::uint32_t p = finder.Start();
  const std::uint32_t end = finder.End();
  while (p < end) {
    Match m = finder.Find(p, prev_distance);
    if (m.length >= kMinMatch && options.lazy && p + 1 < end) {
      // Looks one byte ahead. If the match there is at least two bytes longer, this byte goes out
      // as a literal and the next pass searches again. Position p is not in the chains yet, so
      // distance 1 is found here only as the repeat.
      const Match next = finder.Find(p + 1, prev_distance);
      if (next.length > m.length + 1) m = Match{};
    }
    if (m.length < kMinMatch) {
      model.Emit(data[p - finder.Start()], &bits);
      finder.Insert(p);
      ++p;
      continue;
    }

    // Length values and distances are at least 1, so class 0 is free to mean "same as the previous
    // match".
    const std::uint32_t length_value = m.length - 2;
    const int k = m.distance == prev_distance ? 0 : bit_class(m.distance);
    const int j = length_value == prev_length ? 0 : bit_class(length_value);
    // Distance 20 and length 12, neither repeated, give length value 10, k = 5 and j = 4. After
    // the symbol come 20 - 16 = 4 in four bits, then 10 - 8 = 2 in three bits.
    model.Emit(static_cast<std::uint32_t>(kRscFirstMatch + kRscLengthClasses * k + j), &bits);
    if (k > 0) bits.Put(m.distance - (1u << (k - 1)), k - 1);
    if (j > 0) bits.Put(length_value - (1u << (j - 1)), j - 1);
    // Literals leave both values alone, so a repeat can still be used after them.
    prev_distance = m.distance;
    prev_length = length_value;
    for (std::uint32_t i = 0; i < m.length; ++i)
      finder.Insert(p + i);
    p += m.length;
  }

  Bytes stream;
  put_le32(stream, static_cast<std::uint32_t>(data.size()));
  const Bytes body = bits.Finish();
  stream.insert(stream.end(), body.begin(), body.end());
  return stream;
}

// Regroups the LUT from interleaved nodes to one plane per channel: with three channels, a0 b0 c0
// a1 b1 c1 becomes a0 a1 b0 b1 c0 c1. Bytes outside the LUT stay as they are.
bool shuffle_clut(Bytes& table) {
  RscClutPlace place;
  if (rsc_locate_clut(table.data(), static_cast<std::uint32_t>(table.size()), &place) != 0)
    return false;
  const std::uint32_t c = place.channels;
  const std::uint32_t per = place.bytes / c;
  std::uint8_t* lut = table.data() + place.offset;
  // Reads come from a copy because the planes overwrite the nodes in place.
  const Bytes nodes(lut, lut + place.bytes);
  for (std::uint32_t k = 0; k < c; ++k) {
    for (std::uint32_t i = 0; i < per; ++i)
      lut[k * per + i] = nodes[i * c + k];
  }
  return true;
}

// Returns an empty block and sets `error` on failure; on success `error` is left empty.
Bytes pack_block(const Bytes& data, bool colourTable, std::string* error) {
  error->clear();
  if (data.empty()) {
    *error = "empty block";
    return {};
  }
  Bytes body = data;
  if (colourTable && !shuffle_clut(body)) {
    *error = "colour table without a locatable LUT";
    return {};
  }

  // A stream length of exactly n + 12 is avoided, so a reader that treats
  // that result as a failure still unpacks every built-in block.
  PackOptions options;
  Bytes stream = pack_stream(body, options);
  // Halving the search depth can change which matches are chosen, and with them the stream length.
  while (stream.size() == data.size() + 12 && options.chainDepth > 1) {
    options.chainDepth /= 2;
    stream = pack_stream(body, options);
  }
  if (stream.size() == data.size() + 12) {
    *error = "stream length equals the unpacked size plus 12";
    return {};
  }

  Bytes block(std::begin(kRscPackMagic), std::end(kRscPackMagic));
  // Byte 7 of the header records whether the LUT was regrouped; the stream size follows, and the
  // stream itself starts at offset 12.
  block[7] = colourTable ? kRscPackColourTable : kRscPackPlain;
  put_le32(block, static_cast<std::uint32_t>(stream.size()));
  block.insert(block.end(), stream.begin(), stream.end());

  // Unpack with the store's decoder and compare.
  std::unique_ptr<RscDecoder> d(new RscDecoder());
  Bytes out(data.size());
  std::uint32_t consumed = 0;
  const std::uint32_t got =
      rsc_decompress_counted(block.data() + 12, static_cast<int>(stream.size()), out.data(),
                             static_cast<std::uint32_t>(out.size()), d.get(), &consumed);
  if (got != data.size() || le32(block.data() + 12) != data.size()) {
    *error = "stream does not decode to its size";
    return {};
  }
  // The right output is not enough: the decoder must also end on the stream's last byte.
  if (consumed != stream.size()) {
    *error = "decoder does not consume exactly the stream";
    return {};
  }
  // Compares with `body`, not `data`, because the stream holds the regrouped table.
  if (out != body) {
    *error = "stream decodes to other bytes";
    return {};
  }
  if (colourTable) {
    // The planes must come back to the node-major table.
    RscClutPlace place;
    rsc_locate_clut(out.data(), static_cast<std::uint32_t>(out.size()), &place);
    const std::uint32_t c = place.channels;
    const std::uint32_t per = place.bytes / c;
    const Bytes planes(out.begin() + place.offset, out.begin() + place.offset + place.bytes);
    for (std::uint32_t i = 0; i < per; ++i) {
      for (std::uint32_t k = 0; k < c; ++k)
        out[place.offset + i * c + k] = planes[k * per + i];
    }
    if (out != data) {
      *error = "colour table LUT does not come back to node order";
      return {};
    }
  }
  return block;
}

}  // namespace rscgen
