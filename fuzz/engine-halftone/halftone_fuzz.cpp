// Random blocks through the halftone handle's readers and random lines
// through its dispatcher: results are codes, never crashes or reads past a
// block.
//
// The input is cut into a header byte and four blocks (id list, LUT node
// table, threshold matrix, dot-weight set), each prefixed by a 16-bit
// length; the header picks the mode. A handle that loads halftones a few
// lines of the remaining bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/testing/ht-test-support.h"

namespace {

struct Reader {
  const std::uint8_t* p;
  std::size_t n;

  std::vector<std::uint8_t> block() {
    if (n < 2) return {};
    std::size_t len = p[0] | p[1] << 8;
    p += 2, n -= 2;
    if (len > n) len = n;
    std::vector<std::uint8_t> b(p, p + len);
    p += len, n -= len;
    return b;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  Reader r{data + 1, size - 1};
  // An empty block stands for the test default, so each block may be
  // fuzzed on its own. The defaults and the colour info are made once.
  static const httest::Blocks kDefaults = [] {
    httest::Blocks b;
    b.matrix = httest::byte_header_matrix(32, 32, httest::rank_cells(32, 32));
    b.smb = httest::smb_v3(httest::linear_ink_amounts());
    return b;
  }();
  static httest::Info colour(httest::cmyk_from_rgb), grey(httest::grey_black);
  httest::Blocks blocks = kDefaults;
  for (std::vector<std::uint8_t>* b : {&blocks.idList, &blocks.nodes, &blocks.matrix, &blocks.smb})
    if (auto got = r.block(); !got.empty()) *b = std::move(got);

  // The dot-weight parser on its own.
  {
    static SmbInfo set;
    smb_read_resource(&set, blocks.smb.data(), blocks.smb.size());
  }

  static const int kDpi[][2] = {{360, 120}, {360, 360},  {360, 720},
                                {720, 720}, {1440, 720}, {2880, 1440}};
  static const int kDot[] = {1, 2, 18};
  // Four inks build a 32 x 32 x 32 LUT at every load; one input in eight
  // takes them, so the readers run often.
  const int colorMode = (mode & 7) == 0;
  const int* dpi = kDpi[(mode >> 3) % 6];
  const int dotMode = kDot[(mode >> 5) % 3];
  const int width = 64;
  KorvRenderParams render = httest::render(colorMode, dpi[0], dpi[1], dotMode, width,
                                           (size & 1) ? 3 : 1, (mode >> 7) - 1);
  HtHandle* h = nullptr;
  int id = -1;
  int rc = ht_create(&render, colorMode ? &colour.info : &grey.info, nullptr, &id, &h);
  while (!rc && id != -1) {
    const std::vector<std::uint8_t>& b = id == 200   ? blocks.idList
                                         : id == 201 ? blocks.nodes
                                         : id < 210  ? blocks.matrix
                                                     : blocks.smb;
    rc = ht_load_resource(h, b.data(), b.size(), &id);
  }

  std::vector<std::uint8_t> in(r.p, r.p + r.n);
  in.resize(6 * width, 0x80);
  std::vector<std::uint8_t> out(4 * 32);
  for (std::uint32_t y = 0; !rc && y < 3; ++y)
    ht_halftone_line(h, in.data(), out.data(), 32, static_cast<int>(y), width - 4 * y, 2 * y, 1, y,
                     0, nullptr);
  KorvHtFree(h);
  return 0;
}
