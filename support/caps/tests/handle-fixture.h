// A small printer model "tst" installed where the capability library looks
// for it, and handles opened on it, for the tests of the handle, the
// constraints and the command line.
#ifndef VEXA_SUPPORT_CAPS_TESTS_HANDLE_FIXTURE_H
#define VEXA_SUPPORT_CAPS_TESTS_HANDLE_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/caps/tests/caps-test-support.h"
#include "tools/hosts/private-root/private-root.h"

namespace capstest {

// Sources: AUTO takes the bottom margin rule's sizes; T4AUTO is none of the
// rule's sources; MANUAL is offered but no print mode allows it. Size X9 is
// under AUTO without a paper-size entry. Mode NORMAL is the default.
inline const char kTstModel[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<printer name="Test Printer" model_name="tst" filter_name="tf">
  <feature id="53">
    <option id="55">1</option>
    <option id="60">1</option>
  </feature>
  <feature id="1" param="ms" rawfilter="1">
    <option id="A4"><property name="name">A4 label</property><property name="width">2976</property><property name="length">4209</property></option>
    <option id="LT"><property name="name">Letter</property><property name="width">3060</property><property name="length">3960</property></option>
    <option id="ENVDL"><property name="name">DL</property><property name="width">1559</property><property name="length">3118</property></option>
    <option id="ENVC4"><property name="name">C4</property><property name="width">3249</property><property name="length">4592</property></option>
    <option id="L"><property name="name">L</property><property name="width">1261</property><property name="length">1800</property></option>
  </feature>
  <feature id="2" param="ps" rawfilter="1">
    <option id="AUTO">Sheet Feeder</option>
    <option id="T4AUTO">Photo Tray</option>
    <option id="MANUAL">Manual</option>
  </feature>
  <feature id="4" param="mt" rawfilter="1">
    <option id="BASIC">Plain</option>
    <option id="QVLUXE">Glossy</option>
    <option id="MAILER">Envelope</option>
  </feature>
  <feature id="5" param="ir" rawfilter="1">
    <option id="360">360 dpi</option>
    <option id="720">720 dpi</option>
  </feature>
  <feature id="6" param="qu" rawfilter="1">
    <option id="STD">Normal</option>
    <option id="FINE">Fine</option>
    <option id="PHOTO">Photo</option>
  </feature>
  <feature id="8" param="mw">
    <option id="OFF">Off</option>
    <option id="ON">On</option>
  </feature>
  <feature id="9" param="hs">
    <option id="OFF">Off</option>
    <option id="ON">On</option>
  </feature>
  <feature id="12" param="in" rawfilter="1">
    <option id="COLOR">Color</option>
    <option id="MONO">Black</option>
  </feature>
  <feature id="27" param="is" rawfilter="1">
    <option id="CMYK">CMYK</option>
    <option id="CMYKcm">CMYKcm</option>
  </feature>
  <constraint id="AUTO" rawfilter="1">
    <option id="A4"><property name="pawidth">2892</property><property name="palength">4125</property><property name="leftmargin">42</property><property name="rightmargin">43</property><property name="topmargin">44</property><property name="bottommargin">45</property></option>
    <option id="LT"><property name="pawidth">2976</property><property name="palength">3876</property></option>
    <option id="ENVDL"><property name="pawidth">1475</property></option>
    <option id="ENVC4"><property name="pawidth">3165</property></option>
    <option id="X9"><property name="pawidth">100</property><property name="palength">200</property></option>
  </constraint>
  <constraint id="T4AUTO" rawfilter="1">
    <option id="L"><property name="pawidth">1177</property></option>
    <option id="LT"><property name="pawidth">2976</property></option>
  </constraint>
  <constraint id="MANUAL" rawfilter="1">
    <option id="A4"><property name="pawidth">2892</property></option>
  </constraint>
  <printmode name="COLOR">
    <mode name="DRAFT" rawfilter="1">
      <option id="2">AUTO/T4AUTO</option>
      <option id="4">BASIC</option>
      <option id="5">360</option>
      <option id="6">STD</option>
      <option id="8">OFF</option>
      <option id="9">OFF/ON</option>
    </mode>
    <mode name="NORMAL" rawfilter="1" default="1">
      <option id="2">AUTO/T4AUTO</option>
      <option id="4">BASIC/QVLUXE</option>
      <option id="5">360</option>
      <option id="6">FINE</option>
      <option id="8">ON</option>
      <option id="9">OFF/ON</option>
    </mode>
    <mode name="PHOTO" rawfilter="1">
      <option id="2">AUTO</option>
      <option id="4">QVLUXE</option>
      <option id="5">720</option>
      <option id="6">PHOTO</option>
      <option id="8">ON</option>
      <option id="9">OFF</option>
      <option id="19">PHOTO</option>
    </mode>
  </printmode>
  <printmode name="MONO">
    <mode name="DRAFT" rawfilter="1">
      <option id="2">AUTO</option>
      <option id="4">BASIC</option>
      <option id="5">360</option>
      <option id="6">STD</option>
      <option id="8">OFF</option>
      <option id="9">ON</option>
    </mode>
    <mode name="FINE" rawfilter="1">
      <option id="2">AUTO</option>
      <option id="4">BASIC</option>
      <option id="5">720</option>
      <option id="6">FINE</option>
      <option id="8">ON</option>
      <option id="9">OFF</option>
    </mode>
  </printmode>
</printer>
)";

// The "def" entry holds the default value and is not a choice itself, which is why "-fp def" is
// refused. Numeric features give bounds instead of names: 20 runs from -50 to 50 and starts at 0,
// while 14, 16 and 17 have no max. 17, 25 and 26 have no param, as they get their values through
// the flags of 16 and 24. Features 13 and 14 lack rawfilter, and TstDefaults() has them in mode 1
// only.
inline const char kTstCommon[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<printer>
  <feature id="7" param="ht" rawfilter="1"><option id="ED">Error Diffusion</option><option id="def">ED</option></feature>
  <feature id="13" param="fp"><option id="OFF">Off</option><option id="ON">On</option><option id="def">OFF</option></feature>
  <feature id="14" param="re"><option id="min">10</option><option id="def">100</option></feature>
  <feature id="16" param="mg" rawfilter="1"><option id="min">0</option><option id="def">5</option></feature>
  <feature id="17" rawfilter="1"><option id="min">0</option><option id="def">7</option></feature>
  <feature id="19" param="cm" rawfilter="1"><option id="AUTO">Auto</option><option id="PHOTO">Photo</option><option id="def">AUTO</option></feature>
  <feature id="20" param="br" rawfilter="1"><option id="min">-50</option><option id="max">50</option><option id="def">0</option></feature>
  <feature id="24" param="cb" rawfilter="1"><option id="min">-50</option><option id="max">50</option><option id="def">0</option></feature>
  <feature id="25" rawfilter="1"><option id="min">-50</option><option id="max">50</option><option id="def">0</option></feature>
  <feature id="26" rawfilter="1"><option id="min">-50</option><option id="max">50</option><option id="def">0</option></feature>
</printer>
)";

// Handles are opened by the name "tst", which is also the directory, the file name and the
// model_name in kTstModel; a change to one of them has to be made in all.
inline const char kTstModelPath[] = "/usr/local/Tarvo/printer/tst/tst.xml";
inline const char kCommonPath[] = "/usr/local/Tarvo/core/norda-common.xml";

// The defaults of both open modes, by id.
inline Pairs TstDefaults(int mode) {
  // Values from 2 to 9 follow the default mode NORMAL, and where it lists several the first
  // counts: "BASIC/QVLUXE" gives BASIC, "OFF/ON" gives OFF. 7, 16, 17, 19, 20 and 24 to 26 are the
  // "def" entries of kTstCommon. 3 has no feature in either file; ON is what A4 under AUTO calls
  // for. 27 depends on option 60 of feature 53: with 0 there, it has no default.
  Pairs pairs = {{1, "A4"},    {2, "AUTO"}, {3, "ON"},  {4, "BASIC"},  {5, "360"}, {6, "FINE"},
                 {7, "ED"},    {8, "ON"},   {9, "OFF"}, {12, "COLOR"}, {16, "5"},  {17, "7"},
                 {19, "AUTO"}, {20, "0"},   {24, "0"},  {25, "0"},     {26, "0"},  {27, "CMYKcm"}};
  // Of the common features, these two lack rawfilter="1". Features 8 and 9 of the model lack it as
  // well, yet they belong to both modes; the print modes list them.
  if (mode == 1) {
    pairs.push_back({13, "OFF"});
    pairs.push_back({14, "100"});
  }
  // Puts the appended 13 and 14 between 12 and 16, the order Sorted() gives the list under test.
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// Orders by id, then by value, so tests need not know the order in which settings were stored.
// Duplicates stay in the result, and a comparison with TstDefaults() therefore also fails on an id
// that is there twice.
inline Pairs Sorted(const ContextNode* list) {
  Pairs pairs = ContextOf(list);
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// A handle released with the object.
class Handle {
 public:
  // A constructor has no result to return, so the outcome of OpenCap is kept for the test to check
  // through result().
  Handle(const char* printer, int mode) { result_ = OpenCap(&handle_, printer, mode, error_); }
  // Runs after a failed opening too; CloseCap then gets whatever OpenCap left in handle_, which is
  // null if it stored nothing.
  ~Handle() { CloseCap(handle_); }
  // Not copyable, because two objects with one handle_ would both close it.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  CapHandle* get() const { return handle_; }
  // Gives tests the handle's own fields, such as pending, current and print_mode. It does not
  // check for null, so the handle must have been opened.
  CapHandle* operator->() const { return handle_; }
  int result() const { return result_; }
  std::string error() const { return error_; }
  std::string Get(int id) const {
    char buffer[256];
    // EXPECT and not ASSERT, since gtest's fatal checks need a function that returns void. A
    // setting without a value is no failure here: the call gives 0 and the result is an empty
    // string.
    EXPECT_EQ(GetCapOption(handle_, id, buffer), 0);
    return buffer;
  }
  // The values ReferCapRange gives, in list order.
  std::vector<std::string> Range(int id, int* result = nullptr) const {
    // Starts as null, so a call that stores no list gives an empty vector.
    ElementNode* range = nullptr;
    int r = ReferCapRange(handle_, id, &range);
    // The result is handed out and not checked, because some tests expect a failure: with an
    // unreadable ink, option 4 gives no names and VEXA_ERR_INVALID_OPTION. A caller that passes no
    // pointer sees the names only.
    if (result != nullptr) *result = r;
    std::vector<std::string> names;
    for (const ElementNode* e = range; e != nullptr; e = e->next)
      names.push_back(e->name);
    // The list from ReferCapRange is the caller's to free. The names were copied into strings
    // above, so the returned vector does not refer to it.
    caps::free_elements(range);
    return names;
  }

 private:
  // These initialisers run before the constructor's body, so OpenCap finds a null handle and an
  // empty text, and error() has a terminated string to read even if no text is written.
  CapHandle* handle_ = nullptr;
  char error_[256] = "";
  int result_;
};

// Tests that install the files of "tst" (or their own) in a private root.
class TstFiles : public private_root::Test {
 protected:
  // The order matters: the base class prepares the private root the files go into. A skip in the
  // base's SetUp only returns from that function, so it has to be asked for here, or the
  // installation would go on without the root.
  void SetUp() override {
    private_root::Test::SetUp();
    if (IsSkipped()) return;
    Install(kTstModel, kTstCommon);
  }
  // A test with files of its own calls this again, which replaces the ones SetUp wrote; it does so
  // before it opens a Handle. A failed ASSERT_TRUE ends Install alone and not the calling test,
  // which runs on with the failure recorded.
  static void Install(const std::string& model, const std::string& common) {
    ASSERT_TRUE(private_root::WriteFile(kTstModelPath, model));
    ASSERT_TRUE(private_root::WriteFile(kCommonPath, common));
  }
};

}  // namespace capstest

#endif  // VEXA_SUPPORT_CAPS_TESTS_HANDLE_FIXTURE_H
