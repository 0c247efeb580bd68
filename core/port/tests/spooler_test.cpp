// Output spooler: buffering, framing, stage marks, the ESC ( d rule.

#include <gtest/gtest.h>

#include <vector>

#include "core/port/job-error.h"
#include "core/port/port-testing.h"
#include "core/port/spooler.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Records each callback as one packet; can refuse from a given call on.
struct Sink {
  std::vector<Bytes> calls;
  int refuse_from = -1;  // index of the first call answered with 0
};

// The packet is recorded before the answer is chosen, so a refused call still shows up in calls.
// By then size() is one more than the index of this call: with refuse_from at 0, the first call
// compares 1 > 0 and answers 0.
int sink_write(void* context, const std::uint8_t* data, unsigned length) {
  auto* s = static_cast<Sink*>(context);
  s->calls.emplace_back(data, data + length);
  return s->refuse_from >= 0 && static_cast<int>(s->calls.size()) > s->refuse_from ? 0 : 1;
}

// The bytes run 1, 8, 15 and so on modulo 256. As 7 is odd, 256 neighbouring bytes all differ, so
// a lost or swapped byte shows up in a comparison.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i)
    b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return b;
}

Bytes joined(const std::vector<Bytes>& calls) {
  Bytes all;
  for (const Bytes& c : calls)
    all.insert(all.end(), c.begin(), c.end());
  return all;
}

TEST(Spooler, PlainWritesCollectUntilFlush) {
  Sink s;
  job::Spooler sp(false, sink_write, &s);
  const Bytes a = pattern(10), b = pattern(20);
  sp.Write(a.data(), 10);
  sp.Write(b.data(), 20);
  EXPECT_TRUE(s.calls.empty());
  sp.Flush();
  ASSERT_EQ(s.calls.size(), 1u);
  Bytes want = a;
  want.insert(want.end(), b.begin(), b.end());
  EXPECT_EQ(s.calls[0], want);
  sp.Flush();  // nothing waiting: nothing sent
  EXPECT_EQ(s.calls.size(), 1u);
}

TEST(Spooler, FramedFlushMarksTheLastPacket) {
  Sink s;
  job::Spooler sp(true, sink_write, &s);
  const Bytes a = pattern(10);
  sp.Write(a.data(), 10);
  sp.Flush();
  ASSERT_EQ(s.calls.size(), 1u);
  // Two header bytes and 10 bytes of data. The header holds the data length, low byte first, and
  // the top bit of its second byte marks the packet that a flush sends: 10 gives 0x0A, 0x80.
  ASSERT_EQ(s.calls[0].size(), 12u);
  EXPECT_EQ(s.calls[0][0], 0x0A);
  EXPECT_EQ(s.calls[0][1], 0x80);
  EXPECT_EQ(Bytes(s.calls[0].begin() + 2, s.calls[0].end()), a);
}

TEST(Spooler, StageRecordFollowsTheFlush) {
  Sink framed_sink;
  job::Spooler framed(true, sink_write, &framed_sink);
  // Nothing was written before, so no empty data packet may come out ahead of the four-byte stage
  // record. The nonzero answer goes with a record sent; plain mode below answers 0.
  EXPECT_NE(framed.MarkStage(9), 0);
  ASSERT_EQ(framed_sink.calls.size(), 1u);
  EXPECT_EQ(framed_sink.calls[0], (Bytes{0x00, 0x00, 0x09, 0x00}));

  // With bytes waiting, the packet goes first; plain mode only flushes.
  Sink plain_sink;
  job::Spooler plain(false, sink_write, &plain_sink);
  const Bytes a = pattern(3);
  plain.Write(a.data(), 3);
  EXPECT_EQ(plain.MarkStage(9), 0);
  ASSERT_EQ(plain_sink.calls.size(), 1u);
  EXPECT_EQ(plain_sink.calls[0], a);
}

TEST(Spooler, FramedLargeWriteIsChunked) {
  Sink s;
  job::Spooler sp(true, sink_write, &s);
  const Bytes data = pattern(70000);
  sp.Write(data.data(), 70000);
  ASSERT_EQ(s.calls.size(), 3u);
  // A full packet is 2 header bytes plus 32765 data bytes. 32765 is 0x7FFD, so the header reads
  // 0xFD, 0x7F, with the top bit clear because more data follows.
  ASSERT_EQ(s.calls[0].size(), 32767u);
  EXPECT_EQ(s.calls[0][0], 0xFD);
  EXPECT_EQ(s.calls[0][1], 0x7F);
  EXPECT_EQ(Bytes(s.calls[0].begin() + 2, s.calls[0].end()),
            Bytes(data.begin(), data.begin() + 32765));
  // The second full chunk arrives as two calls, header first and data after it, unlike the first
  // one.
  EXPECT_EQ(s.calls[1], (Bytes{0xFD, 0x7F}));
  EXPECT_EQ(s.calls[2], Bytes(data.begin() + 32765, data.begin() + 65530));
  EXPECT_EQ(sp.fill(), 4470u);
  sp.Flush();
  ASSERT_EQ(s.calls.size(), 4u);
  // 70000 - 2 * 32765 leaves 4470, which is 0x1176: the last header reads 0x76 and 0x11 | 0x80 =
  // 0x91.
  EXPECT_EQ(s.calls[3][0], 4470 & 0xFF);
  EXPECT_EQ(s.calls[3][1], (4470 >> 8) | 0x80);
  EXPECT_EQ(Bytes(s.calls[3].begin() + 2, s.calls[3].end()),
            Bytes(data.begin() + 65530, data.end()));
}

// Every byte arrives once and in order, whatever the split of the writes.
TEST(Spooler, PlainStreamIsKeptWhole) {
  // The sizes sit just below, at and just above one buffer of 32767 bytes, then at and just above
  // two (65534), and end with one that fills more than three.
  const unsigned sizes[] = {1, 32766, 32767, 32768, 65534, 65535, 100000};
  for (unsigned first : sizes) {
    for (unsigned second : sizes) {
      Sink s;
      job::Spooler sp(false, sink_write, &s);
      const Bytes a = pattern(first), b = pattern(second);
      sp.Write(a.data(), first);
      sp.Write(b.data(), second);
      sp.Flush();
      Bytes want = a;
      want.insert(want.end(), b.begin(), b.end());
      EXPECT_EQ(joined(s.calls), want) << first << "+" << second;
      for (const Bytes& c : s.calls)
        EXPECT_LE(c.size(), 32767u);
    }
  }
}

// A write that exactly fills the buffer sends nothing; the full packet leaves only when a further
// byte needs the room.
TEST(Spooler, FullBufferWaitsForTheNextWrite) {
  Sink s;
  job::Spooler sp(false, sink_write, &s);
  const Bytes data = pattern(32767);
  sp.Write(data.data(), 32767);
  EXPECT_TRUE(s.calls.empty());
  EXPECT_EQ(sp.fill(), 32767u);
  const std::uint8_t one = 0x42;
  sp.Write(&one, 1);
  ASSERT_EQ(s.calls.size(), 1u);
  EXPECT_EQ(s.calls[0], data);
  EXPECT_EQ(sp.fill(), 1u);
}

TEST(Spooler, RefusedCallbackThrowsAndSendDataReportsIt) {
  Sink s;
  s.refuse_from = 0;
  job::Spooler sp(false, sink_write, &s);
  const Bytes a = pattern(5);
  sp.Write(a.data(), 5);
  try {
    sp.Flush();
    FAIL() << "no exception";
  } catch (const job::JobError& e) {
    EXPECT_STREQ(e.what(), "Spooler Exception");
  }
  // Flag 1 makes the call flush, so the sink refuses, and the exception is turned into a 0 instead
  // of reaching the caller.
  EXPECT_EQ(SpoolerSendData(a.data(), 5, 1, &sp), 0);
  EXPECT_EQ(SpoolerSendData(a.data(), 5, 0, &sp), 1);  // only buffered

  Sink framed_sink;
  framed_sink.refuse_from = 0;
  job::Spooler framed(true, sink_write, &framed_sink);
  EXPECT_THROW(framed.MarkStage(1), job::JobError);
}

TEST(Spooler, BufferFailureThrowsMemoryAllocation) {
  port::MemFaults f;
  f.calloc = 1;
  // The fault has to be in place before the spooler is built, since its constructor is what must
  // throw.
  port::set_mem_faults(f);
  Sink s;
  try {
    job::Spooler sp(false, sink_write, &s);
    FAIL() << "no exception";
  } catch (const job::JobError& e) {
    EXPECT_STREQ(e.what(), "Memory Allocation Exception");
  }
  port::clear_mem_faults();
}

TEST(Spooler, EscDTriggerFiresOnce) {
  const Bytes trigger = {0x1B, 0x28, 0x64, 0x01, 0x00, 0x00};
  Bytes block = {0x1B, 0x28, 0x64, 0xFF, 0x7F};
  // Five leading bytes and 32767 zeros make 32772.
  block.resize(32772, 0);
  Sink s;
  job::Spooler sp(false, sink_write, &s);
  EXPECT_EQ(SpoolerSendData(trigger.data(), 6, 1, &sp), 1);
  Bytes want = trigger;
  want.insert(want.end(), block.begin(), block.end());
  want.insert(want.end(), block.begin(), block.end());
  EXPECT_EQ(joined(s.calls), want);
  EXPECT_EQ(sp.fill(), 0u);  // flushed

  s.calls.clear();
  // The trigger now passes through alone: the two blocks are added once per spooler, so the checks
  // below need a fresh one.
  EXPECT_EQ(SpoolerSendData(trigger.data(), 6, 1, &sp), 1);
  EXPECT_EQ(joined(s.calls), trigger);

  // Flag 0, or other bytes, leave the rule alone.
  Sink other;
  job::Spooler fresh(false, sink_write, &other);
  EXPECT_EQ(SpoolerSendData(trigger.data(), 6, 0, &fresh), 1);
  const Bytes near = {0x1B, 0x28, 0x64, 0x01, 0x00, 0x01};
  EXPECT_EQ(SpoolerSendData(near.data(), 6, 1, &fresh), 1);
  fresh.Flush();
  Bytes both = trigger;
  both.insert(both.end(), near.begin(), near.end());
  EXPECT_EQ(joined(other.calls), both);
}

TEST(Spooler, ExportedEntryRefusesWhatIsNoSpooler) {
  const Bytes a = pattern(4);
  EXPECT_EQ(RORedoverSendDataUVEN(nullptr, a.data(), 4, 1), 0);
  int not_a_spooler = 0;
  EXPECT_EQ(RORedoverSendDataUVEN(&not_a_spooler, a.data(), 4, 1), 0);

  Sink s;
  // On the heap so that it can be deleted while the test still holds its address for the last
  // call.
  auto* sp = new job::Spooler(false, sink_write, &s);
  EXPECT_EQ(RORedoverSendDataUVEN(sp, a.data(), 4, 1), 1);
  ASSERT_EQ(s.calls.size(), 1u);
  EXPECT_EQ(s.calls[0], a);
  EXPECT_EQ(RORedoverSendDataUVEN(sp, nullptr, 4, 0), 0);
  delete sp;
  EXPECT_EQ(RORedoverSendDataUVEN(sp, a.data(), 4, 1), 0);  // no longer alive
}

}  // namespace
