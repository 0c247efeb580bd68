// The print job: order state, the exception wall and the per-page records.

#include "driver/job/print-job.h"

#include <limits>
#include <utility>

#include "core/port/job-error.h"
#include "core/port/port.h"

namespace job {
namespace {

// The job name is measured within this many characters.
constexpr int kJobNameLimit = 260;

// Saturates instead of wrapping: the region arithmetic runs in 64 bits, and a product too large
// for the 32-bit field stays at the nearest limit with its sign kept.
std::int32_t clamp32(std::int64_t v) {
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

// The geometry takes unsigned sizes; a negative one is a bad job block.
std::uint32_t size_arg(std::int32_t v) {
  // Without this check the cast would turn -1 into 4294967295. The calls are made inside Build, so
  // Guarded turns the throw into a negative return code of Start.
  if (v < 0) throw JobError(JobMessage::kIllegalParameter);
  return static_cast<std::uint32_t>(v);
}

// 3 mm in rows at the job's vertical input resolution.
std::int64_t three_mm_rows(std::int32_t dpi) {
  // Every listed value is dpi x 7 / 60, rounded nowhere: 360 gives 42 and 1440 gives 168. A
  // resolution that is not listed gives 0, so the region is then placed without the 3 mm shift.
  switch (dpi) {
    case 120:
      return 14;
    case 180:
      return 21;
    case 360:
      return 42;
    case 720:
      return 84;
    case 1440:
      return 168;
    default:
      return 0;
  }
}

// The geometry's conversions (offset mode for pixels) for offsets that may
// lie left of or above the printable area.
std::int64_t device_pixels(const RasterGeometry& g, std::int64_t n) {
  // The sign of the step says which way the ratio works: multiply when it is not negative, divide
  // otherwise. The division truncates towards zero, so -7 with ratio 2 gives -3.
  if (g.x_step() >= 0) return n * g.x_ratio();
  return n / static_cast<std::int64_t>(g.x_ratio());
}
std::int64_t device_rows(const RasterGeometry& g, std::int64_t n) {
  return n * g.y_ratio();
}

std::vector<std::uint8_t> copy_bytes(const std::uint8_t* data, std::int64_t length) {
  // A null pointer or a length of zero or less must stop here, before the pointer arithmetic
  // below.
  if (!data || length <= 0) return {};
  return std::vector<std::uint8_t>(data, data + length);
}

// Copies a caller's text into `copy` and answers where the kept text is. A
// text that is there but has no bytes still has a pointer, as it came.
const std::uint8_t* keep_text(const std::uint8_t* data, std::int32_t length,
                              std::vector<std::uint8_t>& copy) {
  static const std::uint8_t kEmpty[1] = {0};
  // The returned pointer leads into `copy`, so it holds until that vector is assigned again or
  // destroyed.
  copy = copy_bytes(data, length);
  if (!copy.empty()) return copy.data();
  // Keeps "given but empty" apart from "not given": a pointer with length 0 gets the static byte,
  // a null one stays null. The length field itself is not touched here.
  return data ? kEmpty : nullptr;
}

}  // namespace

// --- kept blocks --------------------------------------------------------------

void KeptJobBlocks::Keep(const JobParams& block) {
  // This first copies the caller's pointers too. Each block below that is present then has its
  // pointer replaced by one into this record; an absent one stays null, so a record left from an
  // earlier job is not reached.
  job = block;

  // The caller's texts come with their lengths; a length that is not a
  // length keeps no bytes and is refused where the text is used.
  if (block.extraRemote) {
    extraRemote = *block.extraRemote;
    extraRemote.data = keep_text(block.extraRemote->data, block.extraRemote->length, remoteBytes);
    job.extraRemote = &extraRemote;
  }
  if (block.cutOptions) {
    cutOptions = *block.cutOptions;
    job.cutOptions = &cutOptions;
  }
  if (block.extParams) {
    extParams = *block.extParams;
    job.extParams = &extParams;
  }
  if (block.jobIdentity) {
    const JobIdentity& in = *block.jobIdentity;
    identity = in;
    // Rule bytes are kept for a count of 1 to 7. With a count of 0 or 8 the pointer becomes null
    // while ruleByteCount stays as it came, so a reader must test the pointer and not the count
    // alone.
    const bool rules = in.ruleBytes && in.ruleByteCount >= 1 && in.ruleByteCount <= 7;
    identity.ruleBytes = rules ? keep_text(in.ruleBytes, in.ruleByteCount, ruleBytes) : nullptr;
    identity.userName = keep_text(in.userName, in.userNameLength, userName);
    identity.jobName = keep_text(in.jobName, in.jobNameLength, jobName);
    identity.hostName = keep_text(in.hostName, in.hostNameLength, hostName);
    job.jobIdentity = &identity;
  }
  if (block.traySize) {
    traySize = *block.traySize;
    job.traySize = &traySize;
  }
  if (block.rasterTable) {
    // Only the table's first byte is read, at the start; its bytes stay the
    // caller's (their length is not known), and nothing reads them later.
    rasterTable = *block.rasterTable;
    job.rasterTable = &rasterTable;
  }
}

// --- object -------------------------------------------------------------------

PrintJob::PrintJob() = default;

// The members release themselves, in the order they are declared in.
PrintJob::~PrintJob() = default;

// The name is allocated with os_calloc in KeepJobName, so it has to go back through os_free and
// not through delete.
void PrintJob::FreeText::operator()(char* text) const noexcept {
  os_free(text);
}

void* PrintJob::operator new(std::size_t size) {
  void* block = os_calloc(static_cast<long>(size));
  if (!block) throw std::bad_alloc();
  return block;
}

void* PrintJob::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // Null is passed on instead of thrown; the new expression then skips the constructor and yields
  // null.
  return os_calloc(static_cast<long>(size));
}

void PrintJob::operator delete(void* block) noexcept {
  os_free(block);
}

// The matching form for the nothrow new: the language calls it when the constructor throws after
// the memory was had.
void PrintJob::operator delete(void* block, const std::nothrow_t&) noexcept {
  os_free(block);
}

// Resetting an empty pointer does nothing, so this also works on a fresh job and after a Build
// that stopped halfway. A failed Start leaves its objects in place until the next Build or the
// destructor.
void PrintJob::Release() {
  // As the destructor releases them: the last declared first.
  bandProcessor_.reset();
  rasterOutput_.reset();
  geometry_.reset();
  commandWriter_.reset();
  spooler_.reset();
  settings_.reset();
  jobName_.reset();
}

template <class Work>
int PrintJob::Guarded(bool sequence, Work&& work) noexcept {
  // A code returned by `work` passes through unchanged; this value stands in for exceptions that
  // carry no number and are not about memory. The function is noexcept, so anything that got past
  // the handlers would end the process. The result is not stored in code_; that is left to the
  // caller.
  const int message = sequence ? kErrSequence : kErrBuild;
  try {
    return std::forward<Work>(work)();
  } catch (const JobError& e) {
    if (e.has_code()) return static_cast<int>(e.code());
    return e.out_of_memory() ? kErrNoMemory : message;
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  } catch (...) {
    return message;
  }
}

// --- job start ----------------------------------------------------------------

int PrintJob::Start(const JobParams& block, const OutputTarget& target) {
  // Returns without Fail, so the running job and its stored code stay as they are.
  if (jobStarted_) return kErrOrder;
  int rc = Guarded(false, [&] { return Build(block, target); });
  if (rc != kJobOk) return Fail(rc);
  // The first commands are written as a sequence of their own, so a message exception here gives
  // kErrSequence (-15), while one in Build gives kErrBuild (-10).
  rc = Guarded(true, [&] {
    commandWriter_->JobStart();
    return kJobOk;
  });
  if (rc != kJobOk) return Fail(rc);
  // Set after both steps have succeeded. After a failure the job counts as not started, and Start
  // may be called again.
  jobStarted_ = true;
  joinedPages_ = jobBit(kJobJoinedPages);
  return code_;
}

int PrintJob::Build(const JobParams& block, const OutputTarget& target) {
  // Must come before Keep: the objects of an earlier job may hold pointers into the record that
  // Keep overwrites.
  Release();
  // Cleared so that a job without a tray block does not inherit the values of the job before it.
  trayParamA_ = trayParamB_ = 0;
  kept_.Keep(block);

  // Built from the kept copy, not from `block`, so the pointers the settings hold lead into kept_.
  // The objects below take their values from these settings, which therefore come first.
  settings_ = std::make_unique<JobSettings>(kept_.job);
  const JobParams& j = settings_->job();
  const DerivedSettings& d = settings_->derived();
  spooler_ = std::make_unique<Spooler>(jobBit(kJobFramed), target.write, target.context);
  commandWriter_ = std::make_unique<JobCommandWriter>(j, d, spooler_.get(), &settings_->ext());
  geometry_ = std::make_unique<RasterGeometry>(
      d.inkCount, size_arg(j.bitsPerDot), size_arg(j.leftOffset),
      size_arg(jobBit(kJobBottomMargin) ? j.marginAreaWidth : j.areaWidth),
      Resolution{size_arg(j.inputResX), size_arg(j.inputResY)},
      Resolution{size_arg(j.printResX), size_arg(j.printResY)}, 2, 1);

  const std::uint8_t* byteTable = nullptr;
  if (const RasterTableRef* t = j.rasterTable) {
    // The first byte is a switch: 0 means no table, 1 means the table follows from the second byte
    // on, and anything else is refused. With 0, byteTable stays null.
    if (t->version != 1 || !t->bytes || t->bytes[0] > 1) return kErrRasterTable;
    if (t->bytes[0] == 1) byteTable = t->bytes + 1;
  }

  RasterOutputParams params{};
  // Reads spooler_ and geometry_ as raw pointers, so both must exist by now.
  FillRasterOutputParams(byteTable, &params);
  rasterOutput_ = std::make_unique<RasterOutput>(params);
  RasterPipelineAdapter* adapter = rasterOutput_->adapter();
  const int rc = adapter->StartJob();
  if (rc != kJobOk) return rc;
  // The adjustments are read after StartJob has succeeded and handed over before Start lets the
  // writer produce the job start.
  commandWriter_->SetPipelineValues(adapter->GetTopAdjust(), adapter->GetBottomAdjust());

  if (j.traySize) {
    trayParamA_ = j.traySize->trayParamA;
    trayParamB_ = j.traySize->trayParamB;
  }
  return KeepJobName(target);
}

int PrintJob::KeepJobName(const OutputTarget& target) {
  // A job without a name is valid; jobName_ is then null, as Release left it.
  if (!target.jobName) return kJobOk;
  int length = 0;
  if (!os_str_length(target.jobName->name, kJobNameLimit + 1, &length)) return kErrNameMeasure;
  jobName_.reset(static_cast<char*>(os_calloc(length + 1)));
  // Failing to get memory for the name is reported as kErrNameCopy too, not as kErrNoMemory.
  if (!jobName_ || !os_str_copy(jobName_.get(), length + 1, target.jobName->name))
    return kErrNameCopy;
  return kJobOk;
}

void PrintJob::FillRasterOutputParams(const std::uint8_t* byteTable, RasterOutputParams* p) const {
  const JobParams& j = settings_->job();
  const DerivedSettings& d = settings_->derived();
  p->switch_a = d.weaveSwitch;
  p->switch_b = weaveBit(kWeaveMicro);
  p->switch_c = weaveBit(kWeaveSuper);
  p->switch_d = jobBit(kJobMirror);
  p->axis_switch = d.axisSwitch;
  p->unit_switch = jobBit(kJobJoinedPages);

  // The tray block alone is not enough; one of the two flags must be set with it. Without them the
  // area sizes below are used and both extras are 0, although Build has still stored the tray
  // values for the band parameters.
  const bool trayGeometry = j.traySize && (jobBit(kJobAutomaticTray) || jobBit(kJobSideRegion));
  if (trayGeometry) {
    p->printable_width = j.traySize->printableWidth;
    p->printable_length = j.traySize->printableLength;
    p->paper_width = j.traySize->marginPrintableWidth;
    p->paper_length = j.traySize->marginPrintableLength;
  } else {
    // Stricter than the geometry and the band parameters, which go by the job flag alone: here the
    // rule table must also have set marginArea.
    const bool margin = jobBit(kJobBottomMargin) && d.marginArea;
    p->printable_width = margin ? j.marginAreaWidth : j.areaWidth;
    p->printable_length = margin ? j.marginAreaLength : j.areaLength;
    p->paper_width = j.marginAreaWidth;
    p->paper_length = j.marginAreaLength;
  }
  p->print_kind = d.printKind;
  p->pass_selector = static_cast<std::int16_t>(j.rasterSelector);
  p->spooler = spooler_.get();
  p->writer = SpoolerSendData;
  p->geometry = geometry_.get();
  // Not given by the rule tables: every row is printed.
  p->first_printed_row = d.firstPrintedRow > 0 ? static_cast<std::uint32_t>(d.firstPrintedRow) : 0;
  p->switch_w = jobBit(kJobAutomaticTray);
  p->unit_value = rule_flag(d, kCFineUnit) ? kRasterFlagUnitLarge : kRasterFlagUnitSmall;
  p->extra_word = d.rasterExtraOn ? j.rasterExtra : 0;
  p->left_extra = trayGeometry ? j.traySize->trayParamA : 0;
  p->right_extra = trayGeometry ? j.traySize->trayParamB : 0;
  p->switch_f = jobBit(kJobBanner);
  p->byte_table = byteTable;
  p->switch_g = d.doubleUnitX;
  p->switch_e = jobBit(kJobSideRegion);
}

// --- pages --------------------------------------------------------------------

int PrintJob::StartPage(const PageParams& page) {
  if (!jobStarted_) return kErrOrder;
  // Every start counts, a refused one too: the page end ejects a blank page
  // for each page counted beyond the rows printed.
  ++pageCount_;
  // In a joined job the page is still open from before, so this succeeds at once. The new block is
  // not read: page_ and the band parameters stay those of the page that opened it.
  if (pageOpen_) return joinedPages_ ? (code_ = kJobOk) : Fail(kErrOrder);

  // Stored before FillBandParams, which reads page_ and hands its address to the band processor.
  page_ = page;
  FillBandParams();
  if (jobBit(kJobColorForced) &&
      (page_.imageMode == kImageModeTwoContexts || page_.imageMode == kImageModeTwoContextsPhoto))
    return Fail(kErrBlock);

  const int rc = Guarded(false, [&] {
    // A processor left from the previous page is used again if it accepts the new parameters; one
    // that refuses is dropped and replaced below.
    if (bandProcessor_ && !bandProcessor_->Reconfigure(bandParams_)) bandProcessor_.reset();
    if (!bandProcessor_)
      bandProcessor_.reset(CreateBandProcessor(
          bandParams_, page_.rotate ? BandProcessor::kRotating : BandProcessor::kStraight));
    int c = rasterOutput_->adapter()->StartPage();
    // The processor may be null here. The page still opens, and BandOutput then answers
    // kErrNoBandProcessor.
    if (c == kJobOk && bandProcessor_) c = bandProcessor_->StartPage();
    return c;
  });
  if (rc != kJobOk) return Fail(rc);
  pageOpen_ = true;
  return code_;
}

void PrintJob::FillBandParams() {
  const JobParams& j = settings_->job();
  const DerivedSettings& d = settings_->derived();
  BandProcessorParams p{};
  p.pixelFormat = j.pixelFormat;
  p.colorJob = j.colorCode;
  p.printableWidth = jobBit(kJobBottomMargin) ? j.marginAreaWidth : j.areaWidth;
  p.pageRows = jobBit(kJobBottomMargin) ? j.marginAreaLength : j.areaLength;
  p.media = d.mediaClass;
  p.microWeave = weaveBit(kWeaveMicro);
  p.superWeave = weaveBit(kWeaveSuper);
  p.mirror = jobBit(kJobMirror);
  p.bottomUp = jobBit(kJobBottomUp);
  p.selector = d.selector;
  p.dotMode = d.dotMode;
  p.colorMode = d.colorMode;
  p.engineLayout = static_cast<std::uint16_t>(d.engineLayout);
  p.regionKind = static_cast<std::uint16_t>(d.regionKind);
  p.regionFlags = static_cast<std::uint16_t>(d.regionFlags);
  p.geometry = geometry_.get();
  p.page = &page_;
  p.sink = rasterOutput_.get();
  // The two skin tone flags cancel each other: A alone gives kSkinToneA, B alone gives kSkinToneB,
  // both or neither give kSkinNone.
  if (jobBit(kJobSkinToneA))
    p.skinMode = jobBit(kJobSkinToneB) ? kSkinNone : kSkinToneA;
  else
    p.skinMode = jobBit(kJobSkinToneB) ? kSkinToneB : kSkinNone;
  p.greyToColor = jobBit(kJobColorForced);
  std::int32_t first = 0;
  // Word 2 takes the getter's answer, 1 when the value is there, and word 3 the value itself; both
  // are 0 when it is missing.
  p.keyOneWord2 = settings_->ext().GetExt0(&first);
  p.keyOneWord3 = first;
  FillPageRegion(&p);

  p.overrideValue = 1;
  p.attributeMode = 0;
  // The job's flag and the table's region flag must both be set for attributes to count. If the
  // job asks for contexts and blank together, contexts win.
  if (weaveBit(kWeaveAttributes) && (p.regionFlags & kRegionFlagAttributes)) {
    p.overrideValue = 0;
    p.attributeMode = weaveBit(kWeaveAttributeContexts) ? kAttributeContexts
                      : weaveBit(kWeaveAttributeBlank)  ? kAttributeBlank
                                                        : 0;
  }
  // The blank attribute mode turns blank mode on by itself. Otherwise a non-zero word in the
  // page's extra block asks for it, and kWeaveNoBlankMode can still refuse it.
  if (p.attributeMode == kAttributeBlank)
    p.blankMode = 1;
  else if (page_.pageExtra &&
           static_cast<const std::int32_t*>(page_.pageExtra)[PageParams::kExtraBlankWord] != 0)
    p.blankMode = !weaveBit(kWeaveNoBlankMode);
  else
    p.blankMode = 0;
  // Kept apart from the parameters because BandOutput and FinishPage decide by it when to flush
  // blank rows.
  blankMode_ = p.blankMode;

  p.jobName = jobName_.get();
  p.trayParamA = trayParamA_;
  p.topRows = trayParamB_;
  bandParams_ = p;
}

void PrintJob::FillPageRegion(BandProcessorParams* p) const {
  const JobParams& j = settings_->job();
  const DerivedSettings& d = settings_->derived();
  // These values mean "no region" and are what the two early returns leave. Four zero edges count
  // as no region given.
  p->regionLeft = p->regionTop = p->regionRight = p->regionBottom = -1;
  p->regionShape = kShapeNone;
  if (d.regionLeft == 0 && d.regionTop == 0 && d.regionRight == 0 && d.regionBottom == 0) return;
  if (!jobBit(kJobSideRegion) && !jobBit(kJobAutomaticTray)) return;

  // The automatic tray wins if both flags are set. With 360 rows per inch m is 42, so regionTop 10
  // and a row ratio of 2 give (10 + 42) x 2 = 104.
  if (jobBit(kJobAutomaticTray)) {
    const std::int64_t m = three_mm_rows(j.inputResY);
    // With a tray block its printable length with bottom margin stands
    // where the margin area's length stands without one.
    const std::int64_t length = j.traySize ? j.traySize->marginPrintableLength : j.marginAreaLength;
    p->regionTop = clamp32(device_rows(*geometry_, d.regionTop + m));
    p->regionBottom =
        clamp32(device_rows(*geometry_, length - (m + j.paperLength) + d.regionBottom));
    p->regionShape = kShapeFull;
  } else {
    // Only the left and right edges are set in this case; top and bottom stay -1.
    p->regionShape = kShapeSides;
  }
  // Centres the paper in the margin area: widths 3000 and 2900 give 50. Paper wider than the area
  // gives a negative offset, which is why the conversions are signed. The cast comes before the
  // subtraction so that it runs in 64 bits.
  const std::int64_t offset = (static_cast<std::int64_t>(j.marginAreaWidth) - j.paperWidth) / 2;
  p->regionLeft = clamp32(device_pixels(*geometry_, offset + d.regionLeft));
  p->regionRight = clamp32(device_pixels(*geometry_, offset + d.regionRight));
}

int PrintJob::BandOutput(const BandRect* band, BandBuffer* plane, BandBuffer* plane2,
                         const BandRect* page, void* extra) {
  // Without an open page there is no band processor to take the band.
  if (!jobStarted_ || !pageOpen_) return kErrOrder;
  if (!band || !page) return Fail(kErrBlock);
  // A band without width is a success that never reaches the processor; it returns kJobOk and not
  // the stored code.
  if (band->x1 == band->x0 || (band->x1 == 0 && band->y1 == 0)) return kJobOk;
  if (!bandProcessor_) return Fail(kErrNoBandProcessor);

  const int rc = Guarded(false, [&] {
    // The flush has to succeed before the band is processed; if it fails, its code is returned and
    // the band is not handed on.
    if (joinedPages_ && blankMode_) {
      const int c = bandProcessor_->FlushBlankRows(0);
      if (c != kJobOk) return c;
    }
    return bandProcessor_->ProcessBand(band, plane, plane2, page, extra);
  });
  if (rc != kJobOk) return Fail(rc);
  return code_;
}

int PrintJob::EndPage(const PageEndParams& end) {
  if (!pageOpen_) return kErrOrder;
  // Stored after the order check, so a refused call leaves the previous block for FinishPage.
  pageEnd_ = end;
  return FinishPage();
}

int PrintJob::FinishPage() {
  if (!pageOpen_) return kErrOrder;
  const int endFlag = pageEnd_.endFlag;
  BandProcessor* const bp = bandProcessor_.get();

  // Joined pages return here, before the adapter's page end and the PageEnd commands. Those run
  // once, when End has cleared joinedPages_.
  if (joinedPages_) {
    if (endFlag) return code_ = kJobOk;
    // The page stays open: the next page joins it.
    return code_ = bp ? Guarded(false, [&] { return bp->FinishPage(1); }) : kJobOk;
  }

  if (blankMode_ && !endFlag && bp) {
    const int rc = Guarded(false, [&] {
      // joinedPages_ is false by now, so a set job flag means that End is closing a joined job,
      // while a clear one means an ordinary page.
      if (!jobBit(kJobJoinedPages)) {
        const int c = bp->FinishPage(jobBit(kJobEjectBlankPages));
        return c != kJobOk ? c : bp->FlushBlankRows(0);
      }
      if (!jobBit(kJobAdvanceBetween))
        return bp->FlushBlankRows(jobBit(kJobEjectBlankPages) ? 0 : 1);
      return kJobOk;
    });
    if (rc != kJobOk) return Fail(rc);
  }

  RasterPipelineAdapter* const adapter = rasterOutput_->adapter();
  int rc = Guarded(false, [&] { return adapter->EndPage(); });
  if (rc != kJobOk) return Fail(rc);
  // The assignment also clears an older failure from code_ when the page end succeeds. Up to this
  // point a failure leaves the page open.
  code_ = bp ? Guarded(false, [&] { return bp->EndPage(); }) : kJobOk;
  if (code_ != kJobOk) return code_;

  rc = Guarded(true, [&] {
    // The facts must be set before PageEnd uses them, and next_row is read after the adapter has
    // ended the page.
    commandWriter_->SetPageFacts(endFlag, pageCount_, static_cast<int>(adapter->next_row()),
                                 blankMode_);
    commandWriter_->PageEnd();
    return kJobOk;
  });
  // Unlike the failures above, this one is recorded and the page is closed all the same.
  if (rc != kJobOk) code_ = rc;
  pageOpen_ = false;
  return code_;
}

// --- job end ------------------------------------------------------------------

int PrintJob::End() {
  if (!jobStarted_) return kErrOrder;

  // A page still open is ended as a page end without flag would end it, so
  // its rows and its page end reach the stream before the job end.
  if (pageOpen_) {
    // An ordinary page gets a fresh block, so the flag of an earlier page does not carry over.
    // Joined pages keep the block that EndPage stored last.
    if (!joinedPages_) pageEnd_ = PageEndParams{1, 0};
    // Without this FinishPage would take its joined branch and return with the page still open.
    joinedPages_ = false;
    const int rc = FinishPage();
    if (rc != kJobOk) return rc;
  }

  // A job end that cannot be written is a failure, but the job's objects
  // are still released.
  const int rc = Guarded(true, [&] {
    commandWriter_->JobEnd();
    return kJobOk;
  });
  if (rc != kJobOk) code_ = rc;

  // Goes before the raster output is ended, because it holds a pointer to it as its sink.
  bandProcessor_.reset();
  const int closed = rasterOutput_->adapter()->EndJob();
  if (closed != kJobOk) return Fail(closed);

  Release();
  jobStarted_ = false;
  pageCount_ = 0;
  return code_;
}

int PrintJob::Restart(const JobParams& block, const OutputTarget& target) {
  const int rc = End();
  // The new job is not started if the old one could not be ended, nor if there was none to end,
  // which gives kErrOrder.
  if (rc != kJobOk) return rc;
  jobStarted_ = false;
  pageCount_ = 0;
  return code_ = Start(block, target);
}

}  // namespace job
