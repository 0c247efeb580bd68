// Inside the kelpa filters: the private record every filter keeps and the
// block protocol they share, whatever their engine.
#ifndef VRK_SCANNER_IMAGING_KELPA_BLOCK_H
#define VRK_SCANNER_IMAGING_KELPA_BLOCK_H

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "scanner/imaging/imaging-private.h"
#include "scanner/imaging/tovan-records.h"

namespace tovan {

// The engine (owned), the geometry of the current block, and the processed
// block waiting for getblock (owned, null when none).
template <class Engine>
struct FilterRecord : MallocAllocated {
  Engine* engine = nullptr;
  tagIMAGE_SETTING _parms{};
  unsigned char* out = nullptr;
  std::size_t outBytes = 0;

  FilterRecord() = default;
  FilterRecord(const FilterRecord&) = delete;
  FilterRecord& operator=(const FilterRecord&) = delete;
  ~FilterRecord() {
    delete engine;
    Release(out);
  }
};

// Bytes of a block of `lines` lines `rowBytes` apart, in 64 bits; -1 when
// either field is negative, which no block size can match.
inline std::int64_t BlockBytes(std::int32_t rowBytes, std::int32_t lines) {
  return rowBytes < 0 || lines < 0 ? -1 : std::int64_t{rowBytes} * lines;
}

[[noreturn]] inline void Breach(const char* filter, const char* op, const char* condition) {
  throw std::logic_error(std::string(filter) + "::" + op +
                         ": calling contract broken: " + condition);
}

inline void Require(bool holds, const char* filter, const char* op, const char* condition) {
  if (!holds) Breach(filter, op, condition);
}

inline bool SizeIs(std::size_t n, std::int64_t bytes) {
  return bytes >= 0 && static_cast<std::uint64_t>(bytes) == n;
}

inline void AnnounceBlock(const char* op, std::int32_t rowBytes, std::int32_t lines) {
  std::fprintf(stderr, "%s: expecting %ld bytes\n", op,
               static_cast<long>(std::int64_t{rowBytes} * lines));
}

template <class Engine>
class BlockProtocol {
 public:
  using Record = FilterRecord<Engine>;

  BlockProtocol(Record* record, const char* name) : d_(record), name_(name) {}

  unsigned int Quote(unsigned int out_lines) {
    const long want = static_cast<long>(std::min<unsigned long>(out_lines, INT32_MAX));
    d_->_parms.Out_Height = static_cast<std::int32_t>(want);
    const long quote = std::clamp<long>(d_->engine->GetLineQuote(want), 0, INT32_MAX);
    d_->_parms.In_Height = static_cast<std::int32_t>(quote);
    return static_cast<unsigned int>(quote);
  }

  void Exec(const unsigned char* in, std::size_t in_sz, unsigned char* out, std::size_t out_sz) {
    const tagIMAGE_SETTING& p = d_->_parms;
    Require(SizeIs(in_sz, BlockBytes(p.In_RowBytes, p.In_Height)), name_, "exec",
            "in_sz == (data->_parms.In_RowBytes * data->_parms.In_Height)");
    Require(SizeIs(out_sz, BlockBytes(p.Out_RowBytes, p.Out_Height)), name_, "exec",
            "out_sz == (data->_parms.Out_RowBytes * data->_parms.Out_Height)");
    Require(in || in_sz == 0, name_, "exec", "in != NULL");
    Require(out || out_sz == 0, name_, "exec", "out != NULL");
    RequireOutputStride("exec");
    Run(in, out);
  }

  void Put(const unsigned char* in, std::size_t n) {
    const tagIMAGE_SETTING& p = d_->_parms;
    AnnounceBlock("putblock", p.In_RowBytes, p.In_Height);
    Require(SizeIs(n, BlockBytes(p.In_RowBytes, p.In_Height)), name_, "putblock",
            "n == (data->_parms.In_RowBytes * data->_parms.In_Height)");
    Require(in || n == 0, name_, "putblock", "in != NULL");
    const std::int64_t outBytes = BlockBytes(p.Out_RowBytes, p.Out_Height);
    Require(outBytes >= 0, name_, "putblock",
            "data->_parms.Out_RowBytes >= 0 && data->_parms.Out_Height >= 0");
    RequireOutputStride("putblock");

    // Zero-filled, so lines the engine does not write hold no old memory.
    Release(d_->out);
    d_->out = nullptr;
    d_->outBytes = 0;
    d_->out = static_cast<unsigned char*>(AllocateZeroed(static_cast<std::size_t>(outBytes)));
    if (!d_->out) throw std::bad_alloc();
    d_->outBytes = static_cast<std::size_t>(outBytes);
    Run(in, d_->out);
  }

  void Get(unsigned char* out, std::size_t n) {
    const tagIMAGE_SETTING& p = d_->_parms;
    AnnounceBlock("getblock", p.Out_RowBytes, p.Out_Height);
    Require(SizeIs(n, BlockBytes(p.Out_RowBytes, p.Out_Height)), name_, "getblock",
            "n == (data->_parms.Out_RowBytes * data->_parms.Out_Height)");
    Require(d_->out != nullptr, name_, "getblock", "a block waits (putblock came first)");
    Require(n == d_->outBytes, name_, "getblock", "n == the size of the waiting block");
    Require(out || n == 0, name_, "getblock", "out != NULL");
    if (n > 0) std::memcpy(out, d_->out, n);
    Release(d_->out);
    d_->out = nullptr;
    d_->outBytes = 0;
  }

 private:
  // An engine reads a stride of 0 as the input's, which a block sized by a
  // stride of 0 cannot hold.
  void RequireOutputStride(const char* op) {
    const tagIMAGE_SETTING& p = d_->_parms;
    Require(p.Out_RowBytes > 0 || p.Out_Height == 0, name_, op, "data->_parms.Out_RowBytes > 0");
  }

  // The engine writes straight into `out`; any failure is out of memory to
  // the caller.
  void Run(const unsigned char* in, unsigned char* out) {
    const tagIMAGE_SETTING& p = d_->_parms;
    tagIMAGE_INFO i{const_cast<unsigned char*>(in), p.In_Width, p.In_Height, p.In_RowBytes,
                    p.BitsPerPixel};
    tagIMAGE_INFO o{out, p.Out_Width, p.Out_Height, p.Out_RowBytes, p.BitsPerPixel};
    if (d_->engine->Exec(&i, &o) != 0) throw std::bad_alloc();
  }

  Record* d_;
  const char* name_;
};

template <class Engine>
BlockProtocol<Engine> Protocol(FilterRecord<Engine>* record, const char* name) {
  return {record, name};
}

// Makes a filter's record and engine; on failure frees what it made and
// throws std::bad_alloc.
template <class Record, class Make>
Record* NewRecord(const tagIMAGE_SETTING& geometry, Make make) {
  Record* d = new Record;
  if (!d) throw std::bad_alloc();
  d->_parms = geometry;
  d->engine = make(&d->_parms);
  if (!d->engine) {
    delete d;
    throw std::bad_alloc();
  }
  return d;
}

// A construction record's geometry fields as a tagIMAGE_SETTING.
template <class Info>
tagIMAGE_SETTING GeometryOf(const Info& info) {
  return {info.In_Width,   info.In_Height,    info.In_RowBytes, info.Out_Width,
          info.Out_Height, info.Out_RowBytes, info.BitsPerPixel};
}

}  // namespace tovan

// The destructor and the four block operations of kelpa filter `cls`,
// defined inside namespace kelpa.
#define TOVAN_KELPA_BLOCK_OPERATIONS(cls)                                           \
  cls::~cls() {                                                                     \
    delete data;                                                                    \
  }                                                                                 \
  filter& cls::getblock(unsigned char* out, std::size_t n) {                        \
    tovan::Protocol(data, "kelpa::" #cls).Get(out, n);                              \
    return *this;                                                                   \
  }                                                                                 \
  filter& cls::putblock(const unsigned char* in, std::size_t n) {                   \
    tovan::Protocol(data, "kelpa::" #cls).Put(in, n);                               \
    return *this;                                                                   \
  }                                                                                 \
  filter& cls::exec(const unsigned char* in, std::size_t in_sz, unsigned char* out, \
                    std::size_t out_sz) {                                           \
    tovan::Protocol(data, "kelpa::" #cls).Exec(in, in_sz, out, out_sz);             \
    return *this;                                                                   \
  }                                                                                 \
  unsigned int cls::get_line_quote(unsigned int out_lines) {                        \
    return tovan::Protocol(data, "kelpa::" #cls).Quote(out_lines);                  \
  }

#endif  // VRK_SCANNER_IMAGING_KELPA_BLOCK_H
