// Lets the band harness drive a kelpa filter as a front-end does: the
// quote, then one exec (or a putblock and a getblock) of exactly the
// announced sizes. A filter does not say how many lines it wrote; it
// writes what its quote promised, the lines still owed at the end.
#ifndef VRK_SCANNER_IMAGING_TESTS_KELPA_ADAPTOR_H
#define VRK_SCANNER_IMAGING_TESTS_KELPA_ADAPTOR_H

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

#include "scanner/imaging/kelpa.h"
#include "scanner/imaging/tovan-records.h"

namespace tovantest {

class KelpaAdaptor {
 public:
  enum Codes { kOk = 0, kOutOfMemory = 1, kContract = 2 };

  KelpaAdaptor(kelpa::filter& f, int inRowBytes, int outRowBytes, int outLines, bool split)
      : f_(f), inRowBytes_(inRowBytes), outRowBytes_(outRowBytes), left_(outLines), split_(split) {}

  long GetLineQuote(long out_lines) { return f_.get_line_quote(static_cast<unsigned>(out_lines)); }

  int Exec(tagIMAGE_INFO* in, tagIMAGE_INFO* out) {
    const std::size_t inBytes = std::size_t(in->Height) * inRowBytes_;
    const std::size_t outBytes = std::size_t(out->Height) * outRowBytes_;
    try {
      if (split_) {
        f_.putblock(in->Data, inBytes);
        f_.getblock(out->Data, outBytes);
      } else {
        f_.exec(in->Data, inBytes, out->Data, outBytes);
      }
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    } catch (const std::logic_error& e) {
      error = e.what();
      return kContract;
    }
    out->Height = std::min(out->Height, left_);
    left_ -= out->Height;
    return kOk;
  }

  std::string error;

 private:
  kelpa::filter& f_;
  int inRowBytes_, outRowBytes_, left_;
  bool split_;
};

}  // namespace tovantest

#endif  // VRK_SCANNER_IMAGING_TESTS_KELPA_ADAPTOR_H
