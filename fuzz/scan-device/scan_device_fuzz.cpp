// The scanner device classes against the simulated scanner: a device whose
// INQUIRY data, geometry fields and answers the input chooses, faults on
// any command, BUSY and not-ready spells, failing allocations, and a run of
// operations with buffers and requests of any size. Nothing may read or
// write outside its buffers, and no operation may wait for longer than the
// bounded waits allow on the simulated clock.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/scan-common/scan-fuzz.h"
#include "scanner/interp/hermite.h"
#include "scanner/interp/model-scanner.h"
#include "tools/simulators/scansim/scansim.h"

namespace {

using scanfuzz::Input;

// Three bounded waits and a few pauses fit in this with room to spare.
constexpr std::uint64_t kMaxCallMs = 200000;

// Changed in the INQUIRY data before the simulator is built from it, at most five a run.
constexpr int kProfileBytes[] = {37, 38,  39,  40,  50,  51,  52,  53,  54,
                                 55, 122, 123, 124, 125, 135, 136, 137, 138};
// Overridden on the finished simulator, at most two a run. Bytes 54, 55, 122, 135 and 136 are in
// both lists, so an override can hit a byte the profile step already changed.
constexpr int kGeometryBytes[] = {42,  43,  44,  45, 46, 47,  129, 130, 131,
                                  132, 133, 134, 54, 55, 135, 136, 122};
// Params picks with a literal % 9, so a resolution added here needs both of those changed. The
// seeds also rely on the positions: index 5 is 300, index 7 is 600.
constexpr std::uint16_t kResolutions[] = {50, 75, 100, 150, 200, 300, 400, 600, 1200};

// The order of the reads is the input format that Prepare in the seeds writes. Moving, adding or
// dropping a read shifts every later choice of a saved input.
rulak::ScanWindowParams Params(Input& in, std::uint8_t* tables) {
  rulak::ScanWindowParams p{};
  p.x_resolution = kResolutions[in.byte() % 9];
  p.y_resolution = kResolutions[in.byte() % 9];
  p.left = in.word() % 2000;
  p.top = in.word() % 2000;
  p.width = in.word() % 5200;
  p.length = in.word() % 1500;
  p.scan_mode = static_cast<int>(in.byte() % 7);
  p.data_type = static_cast<int>(in.byte() % 4);
  p.threshold = static_cast<std::uint8_t>(in.byte());
  // One byte feeds several fields. Bit 1 wins over bit 2 for bit7_flag, and the top three bits
  // give a byte49_code of 0 to 7. The seeds' 0x01 sets bit6_flag, makes bit7_flag 1 and keeps the
  // gamma tables.
  const unsigned flags = in.byte();
  p.bit6_flag = flags & 1;
  p.bit7_flag = (flags & 2) ? 0 : (flags & 4) ? -1 : 1;
  p.byte49_code = static_cast<std::uint16_t>(flags >> 5);
  p.gamma_tables = (flags & 8) ? nullptr : tables;
  // The second byte is read only when the first is a multiple of 3, and then gives 8 to 16 bits.
  // The seeds write 1 here, which means 8 bits and no further byte.
  p.bit_depth = static_cast<std::uint8_t>((in.byte() % 3 == 0) ? 8 + in.byte() % 9 : 8);
  p.output_depth = static_cast<std::uint8_t>(in.byte() % 4 == 0 ? 16 : 8);
  p.subsampling_code = static_cast<std::uint8_t>(in.byte() % 5 == 0 ? 0x80 + in.byte() % 3 : 0);
  p.colour_selection = static_cast<std::uint8_t>(1u << (in.byte() % 3));
  p.byte54_value = static_cast<std::uint8_t>(in.byte() % 3 == 0 ? in.byte() : 0);
  p.no_gamma = (flags & 16) ? 1 : 0;
  return p;
}

}  // namespace

// Set-up takes at least five bytes: the count of profile changes, the base resolution, the counts
// of faults and of overrides, and the spells. Five zeros leave the 600 dpi profile untouched.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  scansim::SimClock clock;
  scansim::ScopedClock use(&clock);
  scanfuzz::FailingAllocator allocator;
  // The allocator is a local, so the old one must be put back before returning. The scanner and
  // the resizer sit in an inner block so that they are destroyed while this one is still
  // installed.
  rulak::PlatformAllocator* old = rulak::SetPlatformAllocator(&allocator);

  scansim::Inquiry q = scansim::Inquiry::Profile("flatbed600");
  scanfuzz::TweakProfile(in, q, kProfileBytes, 6);
  const unsigned base = in.byte();
  // Values from 250 up give 0, 20, 40 and so on to 100, so a base resolution of zero is reached
  // too.
  q.BaseResolution(static_cast<std::uint16_t>(base < 200   ? 600
                                              : base < 230 ? 300
                                              : base < 250 ? 1200
                                                           : (base - 250) * 20));
  scansim::SimScanner sim(q, &clock);
  sim.SetLogging(false);
  scanfuzz::AddFaults(in, sim, 16);
  for (unsigned i = 0, n = in.byte() % 3; i < n; ++i) {
    const int offset = kGeometryBytes[in.byte() % (sizeof kGeometryBytes / sizeof *kGeometryBytes)];
    sim.OverrideInquiry(offset, static_cast<std::uint8_t>(in.byte()));
  }
  // A spell can last 65535 * 50 ms, about 55 minutes of simulated time and far beyond kMaxCallMs,
  // so a wait has to give up by its own bound.
  scanfuzz::AddSpells(in, sim, allocator, 50, 200, 8);

  std::vector<std::uint8_t> tables(4 * 65536 * 2, 0x40);
  {
    rulak::ModelScanner s;
    rulak::HermiteResizer resizer;
    s.SetCallbacks(scansim::SimScanner::ReadCallback, scansim::SimScanner::WriteCallback);
    rulak::ScannerInfo info{};
    rulak::ScanGeometry g{};
    // The scanner, resizer, info and geometry carry over from one operation to the next, and
    // nothing forces an order: a read may come before any open or prepare.
    for (int op = 0; op < 24 && in.n; ++op) {
      const unsigned what = in.byte() % 16;
      const std::uint64_t start = clock.now();
      // Buffers of exactly the size the call is told, so an overrun shows.
      const std::uint32_t buflen = (in.byte() % 4 == 0) ? in.byte() * 7u : in.word() * 16u;
      // A length of 0 still gets one byte, so that data() is a real address while the call is told
      // 0.
      std::vector<std::uint8_t> buf(buflen ? buflen : 1);
      std::uint32_t got = 0;
      switch (what) {
        case 0:
        case 1:
          s.OpenDevice(info);
          break;
        case 2:
        case 3: {
          rulak::ScanWindowParams p = Params(in, tables.data());
          s.PrepareScan(p, g, 0, 0, 0);
          break;
        }
        case 4:
        case 5:
        case 6: {
          // The request may be larger than the buffer. The check on `got` below catches a count
          // that is too high even when no byte was written past the end.
          const std::uint32_t want = in.byte() % 2 ? buflen : in.word() * 16u;
          s.ReadImage(buf.data(), buflen, want, got, 0, static_cast<std::uint8_t>(in.byte() % 4));
          if (got > buflen) std::abort();
          break;
        }
        case 7:
          s.EndScan();
          break;
        case 8:
          // The interpreter waits 5 s or 100 s; a caller asking for more would get more.
          if (in.byte() & 1)
            s.WaitReady(in.word() % 10001 * 10u);
          else
            s.WaitReady();
          break;
        case 9: {
          rulak::ScanWindowParams p{};
          s.GetWindowParams(p);
          rulak::IdentityBlock id{};
          s.BuildIdentity(id);
          std::uint8_t dev[24];
          s.GetDeviceCharacteristics(dev, static_cast<std::uint8_t>(in.byte()));
          break;
        }
        // The buffer is new and zeroed for each operation, so these sends vary in form and size,
        // not in content.
        case 10:
          switch (in.byte() % 4) {
            case 0:
              s.SendCalibration(buf.data(), buflen, 12);
              break;
            case 1:
              s.SendCalibrationTrimmed(buf.data(), buflen);
              break;
            case 2:
              s.SendCalibrationNarrow(buf.data(), buflen, static_cast<int>(in.byte() % 2));
              break;
            default:
              s.SendCalibration16(reinterpret_cast<std::uint16_t*>(buf.data()), buflen);
              break;
          }
          break;
        case 11: {
          std::uint32_t out = 0;
          const auto count = static_cast<std::uint16_t>(in.byte() % 3);
          if (in.byte() & 1)
            s.ReadShadingReference(buf.data(), buflen, count, in.byte() & 1, out);
          else if (in.byte() & 1)
            s.SendAveragedReference(buf.data(), buflen, count, 0);
          else
            s.SendAveragedReference16(buf.data(), buflen, count, 1);
          break;
        }
        case 12:
          if (in.byte() & 1)
            s.ReadLines(buf.data(), buflen, buflen, got, 0, 1);
          else
            s.ReadBlock(buf.data(), buflen, buflen, got, 0, 1);
          if (got > buflen) std::abort();
          break;
        case 13:
          s.FormFeed(static_cast<std::uint8_t>(in.byte()));
          s.GetOptionStatus();
          s.TestDeviceReady();
          s.ReadDeviceStatus();
          break;
        case 14: {
          // The resampler on a block of this buffer.
          const std::uint32_t w = 1 + in.byte() % 64, h = 1 + in.byte() % 16;
          const std::uint8_t type = static_cast<std::uint8_t>(1 + in.byte() % 2);
          // Two bytes a sample, even for the 8-bit form: 20 pixels of type 2 make 120 bytes a
          // line.
          const std::uint32_t stride = w * (type == 2 ? 3 : 1) * 2;
          const std::uint32_t lines = 1 + in.byte() % h;
          // With room for the output lines a block may complete late.
          std::vector<std::uint8_t> block(
              std::size_t{stride} * (lines + rulak::HermiteResizer::kLateLinesMost), 0x80);
          // The output is never larger than the image in either direction, and the block serves as
          // both source and destination.
          const std::uint32_t dw = 1 + in.byte() % w, dh = 1 + in.byte() % h;
          std::uint32_t made = 0;
          if (in.byte() & 1) {
            // Phase 1 says the block continues an image. The resizer outlives the operation, so
            // that image may have had other sizes or another mode.
            const auto order = static_cast<std::uint8_t>(in.byte() % 2);
            const auto phase = static_cast<std::uint8_t>(in.byte() % 2);
            made = resizer.ResizeImage(block.data(), block.data(), stride, w, lines, h, dw, stride,
                                       dh, type, order, phase);
          } else {
            const auto phase = static_cast<std::uint8_t>(in.byte() % 2);
            made = resizer.ResizeImage16(block.data(), block.data(), stride, w / 2 ? w / 2 : 1,
                                         lines, h, 1, stride, dh, type, 0, phase);
          }
          // The block has room for exactly this many lines, so a higher count would mean output
          // past its end.
          if (made > lines + rulak::HermiteResizer::kLateLinesMost) std::abort();
          break;
        }
        default:
          s.GetScannerInfo(info);
          s.ReleaseUnit();
          break;
      }
      // The clock is simulated, so this measures waiting and not the run's speed. The longest
      // WaitReady asked for above, 100000 ms, is half the limit.
      scanfuzz::CheckWait(clock, start, kMaxCallMs, "operation");
    }
    // Runs in whatever state the operations left, even if no device was opened, and outside the
    // check on waiting.
    s.EndScan();
  }
  rulak::SetPlatformAllocator(old);
  return 0;
}
