// The printer stream followed command by command, for its page ends.
//
// Every command of the stream says how long it is: a short escape command
// by its letter, ESC ( and remote-mode commands by a 16-bit count, a raster
// command by the rows and row bytes it declares, which its data (plain or
// PackBits) must fill exactly. Following those lengths is what tells a form
// feed that ends a page from a 0C byte of parameters or dot data. Long
// stretches (parameters, plain data, literal runs) are stepped over whole.

#include "programs/cupsfilter/stream_pages.h"

#include <algorithm>
#include <cstring>

namespace rastertovexa {
namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kFormFeed = 0x0C;

// The parameters of the ESC ( R that enters remote mode.
constexpr unsigned char kRemoteEntry[] = {0x00, 'R', 'E', 'M', 'O', 'T', 'E', '1'};

// The parameter bytes of each short escape command; -1 for a letter that
// begins none.
int short_params(unsigned char letter) {
  switch (letter) {
    case '@':   // reset
    case 0x06:  // force print
      return 0;
    case 'U':   // direction
    case 0x19:  // bin
    case 'r':   // colour
    case '+':   // line advance
      return 1;
    case '\\':  // relative and absolute horizontal moves
    case '$':
      return 2;
    case '.':  // raster by dot count
      return 6;
    case 'i':  // raster by row bytes
      return 7;
    default:
      return -1;
  }
}

// Bytes that stand alone outside remote mode: fillers, carriage return and
// line feed (the form feed is counted apart).
bool single_byte(unsigned char b) {
  return b == 0x00 || b == 0x11 || b == 0x0D || b == 0x0A;
}

bool remote_letter(unsigned char b) {
  return b >= 0x21 && b <= 0x7E;
}

std::uint64_t word(const unsigned char* p) {
  return static_cast<std::uint64_t>(p[0]) | (static_cast<std::uint64_t>(p[1]) << 8);
}

}  // namespace

int StreamPages::Feed(const unsigned char* data, std::size_t size) {
  const int before = pages_;
  std::size_t i = 0;
  const auto lose = [&] {
    lost_at_ = offset_ + i;
    state_ = State::kLost;
  };
  // Parameters of `count` bytes follow for `owner`.
  const auto params = [&](Owner owner, std::uint64_t count) {
    owner_ = owner;
    need_ = count;
    captured_ = 0;
    state_ = State::kParams;
  };
  // The parameters are in: what the command means for what follows.
  const auto params_done = [&] {
    switch (owner_) {
      case Owner::kShort:
        ShortDone();
        break;
      case Owner::kExtended:
        ExtendedDone();
        break;
      case Owner::kRemote:
        state_ = State::kRemoteCommand;
        break;
    }
    if (state_ == State::kLost) lost_at_ = offset_ + i;
  };
  // Steps over up to `need_` bytes; true when they are all passed.
  const auto skip = [&] {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(need_, size - i));
    i += n;
    need_ -= n;
    return need_ == 0;
  };

  while (i < size && state_ != State::kLost) {
    const unsigned char b = data[i];
    switch (state_) {
      case State::kCommand:
        job_ended_ = false;
        if (b == kEsc) {
          state_ = State::kEscape;
        } else if (b == kFormFeed) {
          ++pages_;
        } else if (!single_byte(b)) {
          lose();
          break;
        }
        ++i;
        break;

      case State::kEscape: {
        if (b == '(') {
          state_ = State::kExtendedLetter;
          ++i;
          break;
        }
        if (b == 0x01) {
          state_ = State::kJobLanguageStart;
          ++i;
          break;
        }
        if (b == 0x00) {
          need_ = 2;
          state_ = State::kZeros;
          ++i;
          break;
        }
        const int count = short_params(b);
        if (count < 0) {
          lose();
          break;
        }
        letter_ = b;
        ++i;
        params(Owner::kShort, static_cast<std::uint64_t>(count));
        if (count == 0) params_done();
        break;
      }

      case State::kZeros:
        if (b != 0x00) {
          lose();
          break;
        }
        ++i;
        if (--need_ == 0) {
          if (remote_) {
            remote_ = false;
            job_ended_ = block_ends_job_;
            block_ends_job_ = false;
          }
          state_ = State::kCommand;
        }
        break;

      case State::kExtendedLetter:
        letter_ = b;
        owner_ = Owner::kExtended;
        state_ = State::kCountLow;
        ++i;
        break;

      case State::kCountLow:
        need_ = b;
        state_ = State::kCountHigh;
        ++i;
        break;

      case State::kCountHigh:
        ++i;
        params(owner_, need_ | (static_cast<std::uint64_t>(b) << 8));
        count_ = need_;
        if (need_ == 0) params_done();
        break;

      case State::kParams: {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(need_, size - i));
        const std::size_t keep = std::min(n, sizeof params_ - captured_);
        std::memcpy(params_ + captured_, data + i, keep);
        captured_ += keep;
        if (skip()) params_done();
        break;
      }

      case State::kJobLanguageStart:
        if (b != '@') {
          lose();
          break;
        }
        state_ = State::kJobLanguageLine;
        ++i;
        break;

      case State::kJobLanguageLine: {
        const void* end = std::memchr(data + i, '\n', size - i);
        if (end == nullptr) {
          i = size;
          break;
        }
        i = static_cast<std::size_t>(static_cast<const unsigned char*>(end) - data) + 1;
        state_ = State::kJobLanguageNext;
        break;
      }

      case State::kJobLanguageNext:
        // Lines go on while they begin with "@"; any other byte begins the
        // next command and is read again as one.
        if (b == '@') {
          state_ = State::kJobLanguageLine;
          ++i;
        } else {
          state_ = State::kCommand;
        }
        break;

      case State::kRasterPlain:
        if (skip()) state_ = State::kCommand;
        break;

      case State::kPackControl: {
        // 0 to 127: that many bytes + 1 follow as they are; 129 to 255: the
        // next byte 257 - n times; 128: nothing.
        if (b == 0x80) {
          ++i;
          break;
        }
        const std::uint64_t run = b < 0x80 ? b + 1u : 257u - b;
        if (run > unpacked_) {
          lose();
          break;
        }
        ++i;
        unpacked_ -= run;
        if (b < 0x80) {
          need_ = run;
          state_ = State::kPackLiteral;
        } else {
          state_ = State::kPackRepeat;
        }
        break;
      }

      case State::kPackLiteral:
        if (skip()) state_ = unpacked_ != 0 ? State::kPackControl : State::kCommand;
        break;

      case State::kPackRepeat:
        ++i;
        state_ = unpacked_ != 0 ? State::kPackControl : State::kCommand;
        break;

      case State::kRemoteCommand:
        if (b == kEsc) {
          need_ = 3;
          state_ = State::kZeros;
          ++i;
          break;
        }
        if (!remote_letter(b)) {
          lose();
          break;
        }
        letter_ = b;
        state_ = State::kRemoteLetter;
        ++i;
        break;

      case State::kRemoteLetter:
        if (!remote_letter(b)) {
          lose();
          break;
        }
        if (letter_ == 'J' && b == 'E') block_ends_job_ = true;
        owner_ = Owner::kRemote;
        state_ = State::kCountLow;
        ++i;
        break;

      case State::kLost:
        break;
    }
  }
  offset_ += size;
  return pages_ - before;
}

void StreamPages::ShortDone() {
  state_ = State::kCommand;
  if (letter_ == 'i') {
    // Colour, compression, bits a dot, bytes a row, rows.
    StartRaster(word(params_ + 3) * word(params_ + 5), params_[1]);
  } else if (letter_ == '.') {
    // Compression, vertical and horizontal density, rows, width in dots:
    // a row holds width x column step bits, the step being the horizontal
    // density in 1/3600 inch at the unit's dots per inch.
    std::uint64_t step = x_dpi_ > 0 ? static_cast<std::uint64_t>(params_[2]) * x_dpi_ / 3600 : 1;
    if (step < 1) step = 1;
    StartRaster(params_[3] * ((word(params_ + 4) * step + 7) / 8), params_[0]);
  }
}

void StreamPages::ExtendedDone() {
  state_ = State::kCommand;
  if (letter_ == 'R' && count_ == sizeof kRemoteEntry &&
      std::memcmp(params_, kRemoteEntry, sizeof kRemoteEntry) == 0) {
    remote_ = true;
    block_ends_job_ = false;
    state_ = State::kRemoteCommand;
  } else if (letter_ == 'U' && count_ == 1 && params_[0] > 0) {
    x_dpi_ = 3600u / params_[0];
  } else if (letter_ == 'U' && count_ == 5 && params_[2] > 0) {
    // Page, vertical and horizontal unit, then the base they divide.
    x_dpi_ = static_cast<std::uint32_t>(word(params_ + 3) / params_[2]);
  }
}

void StreamPages::StartRaster(std::uint64_t size, unsigned char compression) {
  if (compression > 1) {
    state_ = State::kLost;
  } else if (size == 0) {
    state_ = State::kCommand;
  } else if (compression == 0) {
    need_ = size;
    state_ = State::kRasterPlain;
  } else {
    unpacked_ = size;
    state_ = State::kPackControl;
  }
}

}  // namespace rastertovexa
