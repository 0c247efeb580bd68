// Seeds of the navigator's walk, the connection tool's rules and the
// settings program's status readers. The first two read their input as a
// series of small choices, each a byte taken modulo the number of choices.

#include <string>
#include <vector>

#include "fuzz/seeds/seeds.h"

namespace {

using fuzzseeds::Bytes;

// The alignment model of the navigator's tests: adjustments 8 (five sets),
// 2 and 6 (one set each), three pages each; then a walk that presses Next
// and on each page of choices picks one. A byte is a choice plus its
// offset in the target (ids from -2, counts from -8, actions from -1).
Bytes AlignmentWalk(const std::vector<int>& presses) {
  Bytes b = {3, 8 + 2, 5 + 8, 2 + 2, 1 + 8, 6 + 2, 1 + 8};
  struct Page {
    int id, step, choices, preset;
    std::vector<int> actions;
  };
  const Page pages[] = {{8, 0, -1, -1, {1, 5}}, {8, 1, -1, -1, {1, 5}}, {8, 2, 9, 5, {2, 1, 3}},
                        {2, 0, -1, -1, {1, 5}}, {2, 1, -1, -1, {1, 5}}, {2, 2, 7, 4, {2, 1, 3}},
                        {6, 0, -1, -1, {1, 5}}, {6, 1, -1, -1, {1, 5}}, {6, 2, 7, 4, {2, 1, 3}}};
  b.push_back(9);
  for (const Page& p : pages) {
    b.push_back(p.step == 0 ? 1 : 0);  // a message of 300 characters on the first
    b.push_back(static_cast<std::uint8_t>(p.choices + 8));
    b.push_back(static_cast<std::uint8_t>(p.preset + 8));
    b.push_back(static_cast<std::uint8_t>(p.actions.size()));
    for (int a : p.actions)
      b.push_back(static_cast<std::uint8_t>(a + 1));
    b.push_back(static_cast<std::uint8_t>(p.id + 2));
    b.push_back(static_cast<std::uint8_t>(p.step + 1));
  }
  b.push_back(1);  // FixAdjPage succeeds
  b.push_back(1);  // the model "vrk5120"
  // Presses: a button, then the entries (-1: none, else "value"; 0 "x").
  for (int value : presses) {
    b.push_back(5);  // Next
    if (value < 0) {
      b.push_back(0);
    } else {
      b.push_back(1);
      b.push_back(1);
      b.push_back(static_cast<std::uint8_t>(value + 1));
    }
  }
  return b;
}

void Navigator(fuzzseeds::Maker& m) {
  m.Corpus("alignment-walk", AlignmentWalk({-1, -1, 5, -1, -1, 4, -1, -1, 3}));
  Bytes cancel = AlignmentWalk({-1});
  cancel.insert(cancel.end(), {0, 0, 1, 1, 0});  // Cancel, then Back with an "x"
  m.Corpus("cancel-and-back", cancel);
  m.Corpus("no-adjustments", {0, 0, 1, 0, 5, 0});
}

// Connection tool texts: a count of pieces, then each piece by its index
// in the target's list.
enum Piece : std::uint8_t {
  kDev,
  kUsb,
  kLp,
  k3,
  k1,
  kEmpty,
  kSlash,
  kBlank,
  kDash,
  kTab,
  kA,
  kLp0,
  kModel,
  kQd47,
  kUp
};

Bytes Pieces(std::initializer_list<std::uint8_t> pieces) {
  Bytes b = {static_cast<std::uint8_t>(pieces.size())};
  b.insert(b.end(), pieces.begin(), pieces.end());
  return b;
}

void Conntool(fuzzseeds::Maker& m) {
  // A path; the registry (printers: name, alias, device; the default); the
  // printer chosen (+1); a new alias and connection (method +1, port); the
  // default tick.
  const Bytes usb = Pieces({kDev, kUsb, kLp0});
  m.Corpus("new-alias", fuzzseeds::Join({usb,
                                         {1},
                                         Pieces({kModel}),
                                         Pieces({kLp}),
                                         usb,
                                         {1},
                                         Pieces({kModel}),
                                         {1},
                                         {1},
                                         Pieces({kQd47}),
                                         {1},
                                         {1},
                                         Pieces({kLp0}),
                                         {1}}));
  m.Corpus("parallel-port", fuzzseeds::Join({Pieces({kDev, kLp, k1}),
                                             {2},
                                             Pieces({kModel}),
                                             Pieces({kLp}),
                                             usb,
                                             Pieces({kA}),
                                             Pieces({kQd47}),
                                             Pieces({kDev, kLp0}),
                                             {0},
                                             Pieces({}),
                                             {2},
                                             {0},
                                             {1},
                                             {2},
                                             Pieces({kLp, k3}),
                                             {0}}));
  m.Corpus("alias-with-a-blank", fuzzseeds::Join({Pieces({kDev, kUsb, kUp, kSlash, kLp}),
                                                  {1},
                                                  Pieces({kModel}),
                                                  Pieces({kDash, kLp}),
                                                  usb,
                                                  {0},
                                                  Pieces({}),
                                                  {1},
                                                  {1},
                                                  Pieces({kA, kBlank, kA}),
                                                  {0},
                                                  {0}}));
}

// Status ticks, cut at "|".
void SettingsStatus(fuzzseeds::Maker& m) {
  using fuzzseeds::Text;
  m.Corpus("ink-levels-falling", Text("ST:04;ER:00;IQ:64326450;INK:1101320243045408;|"
                                      "ST:04;ER:00;IQ:60306040;INK:1101320243045408;"));
  m.Corpus("six-inks", Text("ST:02;ER:00;IQ:643264504030;INK:110132024304540862107320;"));
  m.Corpus("cartridge-change", Text("ST:CN;ER:04;IQ:6432;INK:11013202;|ST:04;ER:00;IQ:6432;"
                                    "INK:1140320243045408;|"));
  m.Corpus("wide-inkset", Text("ST:04;IQ:00FF64;INK:B140A1403202;WR:10;"));
}

const fuzzseeds::Target kNavigator("programs/fuzz_navigator", Navigator);
const fuzzseeds::Target kConntool("programs/fuzz_conntool", Conntool);
const fuzzseeds::Target kSettingsStatus("programs/fuzz_settings_status", SettingsStatus);

}  // namespace
