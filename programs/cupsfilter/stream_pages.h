// The printer stream's pages as the stream goes out: the filter hands on the
// print filter's output piece by piece and learns from each piece how many
// pages have left it whole, so that CUPS counts a page once its bytes have
// gone, not when its raster went into the print filter.
#ifndef VEXA_PROGRAMS_CUPSFILTER_STREAM_PAGES_H
#define VEXA_PROGRAMS_CUPSFILTER_STREAM_PAGES_H

#include <cstddef>
#include <cstdint>

namespace rastertovexa {

// Follows a DTVM2 printer stream command by command: the job-language
// sequence, escape commands with fixed and counted parameters, remote-mode
// blocks of two-letter commands, raster commands and their (PackBits) data.
// It keeps a few bytes of state and no copy of the stream. A page ends at a
// form feed that stands as a command of its own, never at a 0C byte inside
// parameters or raster data.
class StreamPages {
 public:
  // Takes the stream's next bytes; a piece may end anywhere, inside a
  // command or its data. The number of pages that ended within them.
  int Feed(const unsigned char* data, std::size_t size);

  // Pages ended so far.
  int pages() const { return pages_; }
  // A byte began no command of the language (or its data ran past what
  // the command declared): the stream cannot be followed further and no
  // later page is counted.
  bool lost() const { return state_ == State::kLost; }
  // The offset at which following stopped (that byte, or the first data
  // byte of a raster command whose data cannot be sized); meaningful once
  // lost().
  std::uint64_t lost_at() const { return lost_at_; }
  // The bytes so far end just after a job's end: a remote-mode block that
  // holds "JE", closed by ESC 00 00 00, with nothing after it.
  bool whole() const { return job_ended_ && state_ == State::kCommand; }

 private:
  enum class State : std::uint8_t {
    kCommand,         // at a command's start, outside remote mode
    kEscape,          // after ESC: its letter
    kZeros,           // the zeros of ESC 00 00 00
    kExtendedLetter,  // after ESC (
    kCountLow,        // a 16-bit parameter count, of ESC ( or of remote mode
    kCountHigh,
    kParams,            // parameter bytes
    kJobLanguageStart,  // after ESC 01: the first line's "@"
    kJobLanguageLine,   // up to a line's "\n"
    kJobLanguageNext,   // another line's "@", or the next command
    kRasterPlain,       // uncompressed raster data
    kPackControl,       // a PackBits control byte
    kPackLiteral,       // the bytes of a literal run
    kPackRepeat,        // the byte of a repeated run
    kRemoteCommand,     // a remote command's first letter, or ESC
    kRemoteLetter,      // its second letter
    kLost,
  };
  // Whose parameters are being read.
  enum class Owner : std::uint8_t { kShort, kExtended, kRemote };

  void ShortDone();
  void ExtendedDone();
  void StartRaster(std::uint64_t size, unsigned char compression);

  State state_ = State::kCommand;
  Owner owner_ = Owner::kShort;
  unsigned char letter_ = 0;  // of the command under way
  // The first parameter bytes: enough for the raster headers, the units
  // and the entry into remote mode.
  unsigned char params_[8] = {};
  std::size_t captured_ = 0;
  std::uint64_t count_ = 0;     // the parameter count of the ESC ( under way
  std::uint64_t need_ = 0;      // bytes still to come of the part under way
  std::uint64_t unpacked_ = 0;  // raster bytes the PackBits data still owes
  std::uint32_t x_dpi_ = 0;     // from the last unit command; sizes ESC . rows
  bool remote_ = false;
  bool block_ends_job_ = false;  // the open remote block holds "JE"
  bool job_ended_ = false;
  int pages_ = 0;
  std::uint64_t offset_ = 0;  // of the first byte of the current piece
  std::uint64_t lost_at_ = 0;
};

}  // namespace rastertovexa

#endif  // VEXA_PROGRAMS_CUPSFILTER_STREAM_PAGES_H
