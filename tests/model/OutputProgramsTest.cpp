// Outputs: the class and program tables against their printed form, every
// entry of every program through a recording line, the evaluation rules
// over sequences of zone states, the linked partitions, relay control
// (with the announcement broadcast over two lines), the status request and
// the voice-announcement members of a voice alarm unit.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "model/base/PortRsObj.h"
#include "model/devices/OutputPrograms.h"
#include "platform/Text.h"
#include "script/AsmDataItem.h"
#include "script/CoreCollection.h"
#include "script/EvRunningScript.h"
#include "tests/model/DeviceCommandsSupport.h"

namespace kes::model {
namespace {

using testing::Address;
using V = std::vector<uint8_t>;

using testing::ZonesPartition;

// The class table as printed: class, its states (none: empty).
const std::map<int, std::vector<int>> kPrintedClasses = {
    {0, {35}},  {1, {36}},      {2, {24}},  {3, {243}},  {4, {109}},  {5, {244}},
    {6, {17}},  {7, {45, 214}}, {8, {187}}, {9, {}},     {10, {118}}, {11, {3}},
    {12, {58}}, {13, {44}},     {14, {37}}, {15, {255}}, {16, {}},    {17, {}},
    {18, {}},   {19, {}},       {20, {}},   {21, {}},    {22, {255}}, {23, {255}},
};

// The program table as printed.
const char* const kPrintedPrograms[] = {
    "| 1 | {11,14-15}: 1/1/1/1, T | {2,4,6-11,13-15}: 2/2/2/2 | - | - |",
    "| 2 | {11,14-15}: 2/2/2/2, T | {2,4,6-11,13-15}: 1/1/1/1 | - | - |",
    "| 3 | {11,14-15}: 2/3/1/1, T | {2,4,6-11,13-15}: 2/2/1/1 | - | - |",
    "| 4 | {11,14-15}: 1/4/2/2, T | {2,4,6-11,13-15}: 1/1/1/1 | - | - |",
    "| 5 | {11,14-15}: 5/5/5/5, byte 9, T | {2,4,6-11,13-15}: 2/2/2/2 | - | - |",
    "| 6 | {11,14-15}: 6/6/6/6, byte 9, T | {2,4,6-11,13-15}: 1/1/1/1 | - | - |",
    "| 7 | {11,14-15}: 2/7/5/5, byte 9, T | {2,4,6-11,13-15}: 2/2/1/1 | - | - |",
    "| 8 | {11,14-15}: 1/8/6/6, byte 9, T | {2,4,6-11,13-15}: 1/1/1/1 | - | - |",
    "| 9 | {6,10-11,13-15}: 5/5/5/5, byte 9 | {7-9}: 5/5/5/5, byte 21 | {2}: 1/1/1/1 | "
    "{2,4,6-11,13-15}: 2/2/2/2 |",
    "| 10 | {4,6-15}: 2/2/2/2 | {2,4,6-15}: 1/1/1/1 | - | - |",
    "| 11 | {15,23}: 2/3/1/1, T | {0-15}: 2/2/2/2 | - | - |",
    "| 12 | {14-15}: 2/7/5/5, byte 12, T | {13}: 2/7/5/5, byte 11, T | {11}: 2/3/1/1, T | "
    "{2,4,6-11,13-15}: 2/2/2/2 |",
    "| 13 | {13-15}: 1/1/1/1 | {0-15}: 2/2/2/2 | - | - |",
    "| 14 | {4,6-9}: 2/2/1/1 | {0-15}: 1/1/1/1 | - | - |",
    "| 15 | {6,10-11,13-15}: 5/5/5/5, byte 9 | {7-9}: 5/5/5/5, byte 21 | {4}: 2/2/2/2 | "
    "{2,4,6-11,13-15}: 1/1/1/1 |",
    "| 16 | {6-15}: 2/2/2/2 | {2,4,6-15}: 1/1/1/1 | - | - |",
    "| 17 | {3}: 2/3/1/1, T | {2,4,6-11,13-15}: 2/2/2/2 | - | - |",
    "| 18 | {3}: 1/4/2/2, T | {2,4,6-11,13-15}: 1/1/1/1 | - | - |",
    "| 19 | {2}: 2/3/1/1, T | {2,4,6-11,13-15}: 2/2/2/2 | - | - |",
    "| 20 | {2}: 1/4/2/2, T | {2,4,6-11,13-15}: 1/1/1/1 | - | - |",
    "| 21 | {4}: 2/3/1/1, T | {2,4,6-11,13-15}: 2/2/2/2 | - | - |",
    "| 22 | {4}: 1/4/1/1, T | {2,4,6-11,13-15}: 1/1/1/1 | - | - |",
    "| 23 | {6}: 2/3/1/1, T | {2,4,6-11,13-15}: 2/2/0/0 | - | - |",
    "| 24 | {6}: 1/4/2/2, T | {2,4,6-11,13-15}: 1/1/1/1 | - | - |",
    "| 25 | {1}: 2/3/1/1, T | {0,2,4,6-11,13-15}: 2/2/2/2 | - | - |",
    "| 26 | {1}: 1/4/2/2, T | {0,2,4,6-11,13-15}: 1/1/1/1 | - | - |",
    "| 27 | {4}: 1/1/1/1, T | {2,4,6-11,13-15}: 2/2/2/2 | - | - |",
    "| 28 | {4}: 2/2/2/2, T | {2,4,6-11,13-15}: 1/1/1/1 | - | - |",
    "| 29 | {2}: 1/1/1/1, T | {2,4,6-11,13-15}: 2/2/2/2 | - | - |",
    "| 30 | {2}: 2/2/2/2, T | {2,4,6-11,13-15}: 1/1/1/1 | - | - |",
    "| 31 | {1}: 1/1/1/1, T | {0,2,4,6-11,13-15}: 2/2/2/2 | - | - |",
    "| 32 | {1}: 2/2/2/2, T | {0,2,4,6-11,13-15}: 1/1/1/1 | - | - |",
    "| 33 | {14,22}: 2/3/1/1, T | {0-15}: 2/2/2/2 | - | - |",
    "| 34 | {1}: 2/2/2/2 | {15}: 2/3/2/2, T | {0-15}: 2/2/2/0 | - |",
    "| 35 | {1}: 2/2/2/2 | {14}: 2/3/2/2, T | {0-15}: 2/2/2/2 | - |",
};

// One cell of the printed program table. The defaults are what a "-" cell stands for, so an entry
// that is not in use is expected to have no classes, four zero commands, zero data and no T.
struct PrintedEntry {
  std::vector<int> Classes;  // empty: no entry
  int Commands[4] = {};
  int Data = 0;
  bool T = false;
};

// Strips spaces only, not tabs. A string that is empty or all spaces gives "", and b is used only
// when a was found.
std::string Trim(const std::string& s) {
  const auto a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// "{2,4,6-11}: 1/4/2/2, byte 9, T"
PrintedEntry ParseEntry(const std::string& cell) {
  PrintedEntry e;
  if (cell == "-") return e;
  const auto close = cell.find('}');
  // With "{11,14-15}: 1/1/1/1, T" the brace closes at index 9, so the eight characters from index
  // 1 are the list "11,14-15".
  std::stringstream list(cell.substr(1, close - 1));
  for (std::string item; std::getline(list, item, ',');) {
    // "14-15" adds 14 and 15. In an item without a dash, npos makes substr take the whole item,
    // and first and last are the same class.
    const auto dash = item.find('-');
    const int first = std::stoi(item.substr(0, dash));
    const int last = dash == std::string::npos ? first : std::stoi(item.substr(dash + 1));
    for (int c = first; c <= last; ++c) e.Classes.push_back(c);
  }
  // Skips "}:" so that the first comma-separated part holds the commands. The parts after it may
  // come in either order, or be absent.
  std::stringstream rest(cell.substr(close + 2));
  std::string part;
  std::getline(rest, part, ',');
  std::sscanf(Trim(part).c_str(), "%d/%d/%d/%d", &e.Commands[0], &e.Commands[1], &e.Commands[2],
              &e.Commands[3]);
  while (std::getline(rest, part, ',')) {
    part = Trim(part);
    if (part == "T") e.T = true;
    if (part.rfind("byte ", 0) == 0) e.Data = std::stoi(part.substr(5));
  }
  return e;
}

// Parses the rows into program number and entries in table order. The order matters because an
// earlier entry takes precedence over a later one. Program numbers must not repeat in the table: a
// second row with the same number would append its entries behind the first four.
std::map<int, std::vector<PrintedEntry>> PrintedPrograms() {
  std::map<int, std::vector<PrintedEntry>> programs;
  for (const char* row : kPrintedPrograms) {
    std::stringstream cells(row);
    std::vector<std::string> parts;
    // Each row begins with a bar, so parts[0] is empty. The closing bar adds no part, since
    // getline finds nothing after it; a full row therefore gives six parts, 0 to 5.
    for (std::string cell; std::getline(cells, cell, '|');) parts.push_back(Trim(cell));
    // "", program, four entries
    auto& entries = programs[std::stoi(parts[1])];
    for (std::size_t k = 2; k < 6; ++k) entries.push_back(ParseEntry(parts[k]));
  }
  return programs;
}

// The classes one zone in that state belongs to, by the printed table.
std::vector<int> PrintedClassesOf(int state) {
  // The result may hold several classes, in ascending order: state 255 gives 15, 22 and 23, and
  // state 3 gives 11 alone. A state that is not in the table gives an empty list.
  std::vector<int> classes;
  for (const auto& [c, states] : kPrintedClasses)
    for (int s : states)
      if (s == state) classes.push_back(c);
  return classes;
}

// An empty list shares nothing, so a state without a class can match no entry.
bool Shares(const std::vector<int>& a, const std::vector<int>& b) {
  for (int x : a)
    for (int y : b)
      if (x == y) return true;
  return false;
}

TEST(OutputTables, TheClassTableAsPrinted) {
  const auto& classes = kStateClasses;
  for (const auto& [c, states] : kPrintedClasses) {
    SCOPED_TRACE(c);
    const TStateClass& places = classes[static_cast<std::size_t>(c)];
    // A class without states is filled with 255 in all four places, while a class with states pads
    // its free places with 0. Class 7 is thus {45, 214, 0, 0}.
    if (states.empty()) {
      EXPECT_EQ(places, (TStateClass{255, 255, 255, 255}));
      continue;
    }
    for (std::size_t i = 0; i < 4; ++i)
      EXPECT_EQ(places[i], i < states.size() ? states[i] : 0) << i;
  }
  // Every state in 0..255 belongs to exactly the classes that print it.
  for (int state = -1; state <= 256; ++state) {
    // Both fillers must stay out of the mask. State 0 belongs to no class although it pads the
    // used ones, and 255 gives only classes 15, 22 and 23 (0xC08000), not the classes filled with
    // 255. The values -1 and 256 check both sides of the byte range.
    uint32_t mask = 0;
    if (state > 0 && state < 256)
      for (int c : PrintedClassesOf(state)) mask |= uint32_t{1} << c;
    EXPECT_EQ(StateClassMask(state), mask) << state;
  }
}

TEST(OutputTables, TheProgramTableAsPrinted) {
  // Programs are numbered from 1 to 35, and the numbers on either side have no table row.
  EXPECT_EQ(FindOutputProgram(0), nullptr);
  EXPECT_EQ(FindOutputProgram(36), nullptr);
  for (const auto& [number, entries] : PrintedPrograms()) {
    const TOutputProgram* program = FindOutputProgram(number);
    ASSERT_NE(program, nullptr) << number;
    for (std::size_t k = 0; k < 4; ++k) {
      SCOPED_TRACE(std::to_string(number) + " entry " + std::to_string(k));
      const TProgramEntry& got = (*program)[k];
      uint32_t mask = 0;
      // An entry holds its classes as bits, one per class number: {11,14-15} becomes 0x0800 +
      // 0x4000 + 0x8000 = 0xC800.
      for (int c : entries[k].Classes) mask |= uint32_t{1} << c;
      EXPECT_EQ(got.Classes, mask);
      for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(got.Commands[i], entries[k].Commands[i]);
      EXPECT_EQ(got.Data, entries[k].Data);
      EXPECT_EQ(got.SendsConfigTime, entries[k].T);
    }
  }
}

// One output on a directly attached device, linked to partition 7. Tests set the zone states in
// the partition, run an evaluation and read the result in two places: the frames recorded by the
// line and the applications recorded by the callback. The partition is declared before the device,
// so it is still there when the device and its output are destroyed.
class OutputTest : public DeviceCommandsTest {
 protected:
  OutputTest() : partition(7) {
    line = &Line(1);
    device = Device(4, Address(1, 0, 5, 0));
    output = device->GetOutput(0);
    output->AddLinkedObject(&partition);
    // All four bytes of the two times differ, so a swapped byte order or a mix-up of the times
    // shows in the frame. They are sent low byte first: 02 01, then 04 03.
    output->TimeOutConfig = 0x0102;
    output->TimeOutControl = 0x0304;
    output->OnProgramApplied = [this](TRSOutKey*, bool flag, int32_t entry, int32_t program) {
      Applied.push_back({flag, entry, program});
    };
  }
  // As a fresh evaluation after loading would find it.
  void Reset(uint8_t program) {
    output->Program = program;
    // A command equal to LastCommand is not sent again. The value -1 equals none of the table's
    // commands, so the first one after a reset goes out.
    output->LastCommand = -1;
    output->Evaluation = {};
    output->Evaluation.PreviousEntry = TRSOutKey::kNoEntry;
    output->PartitionClasses = 0;
    output->CurrentPartition = -1;
    line->SentFrames.clear();
    Applied.clear();
  }
  // The commands sent since the last look.
  std::vector<int> Commands() {
    // The command is byte 5 only in the frame for a directly attached device. The frame for a
    // relay behind a panel has another layout, so this helper does not fit it. Clearing the line
    // here makes each call report just what was sent since the call before.
    std::vector<int> commands;
    for (const auto& sent : line->SentFrames) commands.push_back(sent.Frame[5]);
    line->SentFrames.clear();
    return commands;
  }
  struct Application {
    bool Flag;
    int32_t Entry, Program;
  };
  ZonesPartition partition;
  testing::RecordingLine* line = nullptr;
  std::unique_ptr<TRSDevice> device;
  TRSOutKey* output = nullptr;
  std::vector<Application> Applied;
};

// Drives each printed entry with a single zone, through all four of its commands, and compares the
// complete frame. The expected values come from the printed text, not from the tables the
// evaluation itself uses.
TEST_F(OutputTest, EveryEntryOfEveryProgram) {
  // Every state that the class table prints is listed once, so an entry that finds no candidate
  // cannot be reached by any single zone.
  const int candidates[] = {35, 36, 24, 243, 109, 244, 17, 45, 214, 187, 118, 3, 58, 44, 37, 255};
  for (const auto& [number, entries] : PrintedPrograms()) {
    for (std::size_t k = 0; k < 4; ++k) {
      if (entries[k].Classes.empty()) continue;
      // A state that chooses this entry: it shares a class with it and
      // with none before it.
      int state = -1;
      // In program 12, state 37 (class 14) chooses entry 0, 44 (class 13) entry 1 and 3 (class 11)
      // entry 2. State 24 (class 2) is in none of these and falls through to entry 3.
      for (int s : candidates) {
        bool earlier = false;
        for (std::size_t j = 0; j < k; ++j)
          earlier |= Shares(PrintedClassesOf(s), entries[j].Classes);
        if (!earlier && Shares(PrintedClassesOf(s), entries[k].Classes)) {
          state = s;
          break;
        }
      }
      ASSERT_GE(state, 0) << "program " << number << " entry " << k << " unreachable";
      // The column of the command follows from two conditions: a control time of 0xFFFF adds 2 and
      // the event flag adds 1. For 1/4/2/2 that means 1 without the flag, 4 with it, and 2 in both
      // cases once the time is 0xFFFF.
      for (int column = 0; column < 4; ++column) {
        SCOPED_TRACE("program " + std::to_string(number) + " entry " + std::to_string(k) +
                     " state " + std::to_string(state) + " column " + std::to_string(column));
        // Needed for each column, not just for each entry: with 1/1/1/1 the second column would
        // otherwise count as a repeat and send nothing.
        Reset(static_cast<uint8_t>(number));
        output->TimeOutControl = column >= 2 ? 0xFFFF : 0x0304;
        partition.States = {state};
        output->EvaluateProgram(7, column % 2 == 1);
        ASSERT_EQ(line->SentFrames.size(), 1u);
        const uint8_t control = column >= 2 ? 0xFF : 0x04, control2 = column >= 2 ? 0xFF : 0x03;
        // In order: the device's address 5, the output number counted from 1 at index 4, then
        // command and data. The configured time follows only when the entry has T, and is zero
        // otherwise; the control time is sent in either case.
        const V expected{5,
                         11,
                         0,
                         0x15,
                         1,
                         static_cast<uint8_t>(entries[k].Commands[column]),
                         static_cast<uint8_t>(entries[k].Data),
                         static_cast<uint8_t>(entries[k].T ? 0x02 : 0),
                         static_cast<uint8_t>(entries[k].T ? 0x01 : 0),
                         control,
                         control2};
        EXPECT_EQ(testing::ToBytes(line->SentFrames[0].Frame), expected);
        EXPECT_FALSE(line->SentFrames[0].Route.has_value());
        ASSERT_EQ(Applied.size(), 1u);
        EXPECT_EQ(Applied[0].Entry, static_cast<int32_t>(k));
        EXPECT_EQ(Applied[0].Flag, column % 2 == 1);
        EXPECT_EQ(Applied[0].Program, number);
        EXPECT_EQ(output->LastCommand, entries[k].Commands[column]);
      }
    }
  }
}

// Plays sequences of zone states in which the outcome depends on the steps before. The output is
// reset once per case and keeps its evaluation and last command from step to step.
TEST_F(OutputTest, EvaluationRulesOverSequences) {
  enum Kind { Recalc, Event, Quiet };  // RecalcState; EvaluateProgram with / without the flag
  struct Step {
    Kind Do;
    std::vector<int32_t> States;
    std::vector<int> Sent;
    // The default of -1 leaves the entry unchecked. It does not say that nothing was applied.
    int Entry = -1;  // the entry applied, when one was
  };
  struct Case {
    const char* Name;
    uint8_t Program;
    uint16_t Control;
    std::vector<Step> Steps;
  };
  // Two zones in 37 reach {15,23} in program 11 and {15} in program 34, though 37 alone is only in
  // class 14; adding a zone in 36 sends program 11 to entry 1. In program 34 the pair gets the
  // event command 3 when it is new, but when it was there before, the plain command 2 equals the
  // last one and nothing is sent. In the last case -1 and 300 would be 255 and 44 if cut to a
  // byte, and both of those match program 13.
  const Case cases[] = {
      {"3, then 24, then 3",
       1,
       0x0304,
       {{Recalc, {3}, {1}}, {Event, {24}, {2}}, {Event, {3}, {1}}}},
      {"an alarm with the event flag, then after loading",
       3,
       0x0304,
       {{Recalc, {24}, {2}}, {Event, {3}, {3}}, {Recalc, {3}, {2}}}},
      {"a repeat is sent once",
       1,
       0x0304,
       {{Recalc, {3}, {1}}, {Recalc, {3}, {}}, {Event, {3, 3}, {}}}},
      {"two zones in 37", 11, 0x0304, {{Recalc, {37, 37}, {2}, 0}}},
      {"two zones in 37 and one in 36", 11, 0x0304, {{Recalc, {37, 37, 36}, {2}, 1}}},
      {"one zone in 37", 11, 0x0304, {{Recalc, {37}, {2}, 1}}},
      {"37 twice in program 33", 33, 0x0304, {{Recalc, {37, 37}, {2}, 0}}},
      {"36 leaves class 22 in program 33", 33, 0x0304, {{Recalc, {37, 37, 36}, {2}, 0}}},
      {"0xFFFF, no flag", 4, 0xFFFF, {{Recalc, {3}, {2}}}},
      {"0xFFFF, flag", 4, 0xFFFF, {{Recalc, {24}, {1}}, {Event, {3}, {2}}}},
      {"no 0xFFFF", 4, 0x0304, {{Recalc, {24}, {1}}, {Event, {3}, {4}}}},
      {"an alarm that was there already is no new event",
       34,
       0x0304,
       {{Recalc, {37, 37, 36}, {2}, 0}, {Event, {37, 37}, {}}}},
      {"a new alarm is", 34, 0x0304, {{Recalc, {36}, {2}, 0}, {Event, {37, 37}, {3}, 1}}},
      {"nothing matches: the relay stays",
       1,
       0x0304,
       {{Recalc, {3}, {1}}, {Event, {0, 250}, {}}, {Event, {24}, {2}}}},
      {"state 0 and states past a byte match nothing",
       13,
       0x0304,
       {{Recalc, {0, -1, 256 + 44}, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Reset(c.Program);
    // Replaces the PreviousEntry that Reset has just set, so the sequence begins with the record
    // of a new output. This has to come after Reset.
    output->Evaluation = {};  // as constructed
    output->TimeOutControl = c.Control;
    for (std::size_t s = 0; s < c.Steps.size(); ++s) {
      SCOPED_TRACE(s);
      const Step& step = c.Steps[s];
      partition.States = step.States;
      // Without this, an application left from the step before would be counted in the entry check
      // below.
      Applied.clear();
      if (step.Do == Recalc)
        output->RecalcState();
      else
        output->EvaluateProgram(7, step.Do == Event);
      EXPECT_EQ(Commands(), step.Sent);
      if (step.Entry >= 0) {
        ASSERT_EQ(Applied.size(), 1u);
        EXPECT_EQ(Applied[0].Entry, step.Entry);
      }
    }
  }
}

// Follows two partitions on one output through program 3, whose first entry is 2/3/1/1. The
// command shows which evaluation took effect: 2 for one without the event flag, 3 for one with it.
TEST_F(OutputTest, TheDecidingPartitionAndTheLastClass) {
  ZonesPartition second(8);
  output->AddLinkedObject(&second);
  Reset(3);
  partition.States = {3, 24};
  second.States = {3};
  output->RecalcState();  // the first partition, no flag
  EXPECT_EQ(Commands(), std::vector<int>{2});
  // The class of the last zone matched.
  EXPECT_EQ(partition.LastClass, 2);
  EXPECT_EQ(second.LastClass, 11);
  EXPECT_EQ(output->CurrentPartition, 7);
  EXPECT_EQ(output->PartitionClasses, uint32_t{1} << 11 | uint32_t{1} << 2);
  // The same entry, now decided by the other partition: applied again.
  output->EvaluateProgram(8, true);
  EXPECT_EQ(Commands(), std::vector<int>{3});
  EXPECT_EQ(output->CurrentPartition, 8);
  EXPECT_EQ(output->PartitionClasses, uint32_t{1} << 11);
  // The same partition again: not.
  Applied.clear();
  // The command without the flag would be 2 while the last one given was 3, so it is not the
  // repeat check that keeps this silent. The same entry decided by the same partition is not
  // applied a second time.
  output->EvaluateProgram(8, false);
  EXPECT_TRUE(Applied.empty());
  EXPECT_EQ(Commands(), std::vector<int>{});
  // Back to the first, through its one zone that matches.
  partition.States = {3, 0};
  output->EvaluateProgram(7, false);
  EXPECT_EQ(Commands(), std::vector<int>{2});
  // Once the partition's earlier match has named it, its last match does
  // not count as a change of partition.
  output->EvaluateProgram(8, true);
  EXPECT_EQ(Commands(), std::vector<int>{3});
  partition.States = {3, 24};
  output->EvaluateProgram(7, false);
  EXPECT_EQ(Commands(), std::vector<int>{});
  // Evaluating for partition 7 also refreshes the last class of the other linked partition. State
  // 255 is in classes 15, 22 and 23, and the highest of them is kept.
  second.States = {255};
  output->EvaluateProgram(7, false);
  EXPECT_EQ(second.LastClass, 23);

  // Not linked, no program, a program past 35: nothing.
  ZonesPartition stranger(9);
  // State 24 would match the second entry of program 3, so the silence comes from the missing link
  // and not from the state.
  stranger.States = {24};
  Reset(3);
  output->EvaluateProgram(9, true);
  for (uint8_t program : {0, 36}) {
    output->Program = program;
    output->EvaluateProgram(7, true);
    output->RecalcState();
  }
  EXPECT_EQ(Commands(), std::vector<int>{});
  EXPECT_EQ(output->Evaluation.CurrentEntry, TRSOutKey::kNoEntry);
}

TEST_F(OutputTest, BehindAPanelAndOnLinesThatSendNothing) {
  testing::RecordingLine& console = Line(2, 2);
  auto behind = Device(4, Address(2, 3, 5, 0));
  TRSOutKey* relay = behind->GetOutput(1);
  relay->AddLinkedObject(&partition);
  relay->Program = 1;
  partition.States = {3};
  relay->RecalcState();
  EXPECT_TRUE(console.SentFrames.empty());
  // Behind a panel, evaluation sends nothing until this flag is set. The relay on the directly
  // attached device needs no such flag.
  relay->CoreControlled = true;
  relay->RecalcState();
  ASSERT_EQ(console.SentFrames.size(), 1u);
  // The shorter form for a relay behind a panel: output index 1 appears as 2 and the command
  // follows at index 3. The times are zero because none were set on this relay. The panel number
  // travels in the route, not in the frame.
  EXPECT_EQ(testing::ToBytes(console.SentFrames[0].Frame), (V{5, 0x15, 2, 1, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(console.SentFrames[0].Route.has_value());
  EXPECT_EQ(console.SentFrames[0].Route->Panel, 3);
  EXPECT_EQ(console.SentFrames[0].Route->Kind, 9);

  // A line not set up sends nothing, yet the command counts as given.
  Reset(1);
  line->Mode = 0;
  output->RecalcState();
  EXPECT_EQ(output->LastCommand, 1);
  EXPECT_TRUE(Applied.empty());
  // Setting the line up later does not send the missed command: LastCommand is already 1, so the
  // same result is taken for a repeat.
  line->Mode = 1;
  output->RecalcState();
  EXPECT_EQ(Commands(), std::vector<int>{});

  // A refused command is tried again.
  Reset(1);
  line->Accept = false;
  output->RecalcState();
  EXPECT_EQ(output->LastCommand, -1);
  EXPECT_TRUE(Applied.empty());
  line->Accept = true;
  // Drops anything the line may have recorded during the refused attempt, so that only the retry
  // is counted.
  line->SentFrames.clear();
  output->RecalcState();
  EXPECT_EQ(Commands(), std::vector<int>{1});

  // Without a manager link nothing at all.
  Reset(1);
  // Unlike a line that is not set up, a missing link leaves LastCommand at -1, so the command is
  // not counted as given.
  output->SetSession(nullptr);
  output->RecalcState();
  EXPECT_EQ(output->LastCommand, -1);
}

// Links are keyed by the partition's ID. Adding null or the same object again changes nothing, and
// each link goes together with an observer entry in the partition, which must disappear when the
// link does.
TEST_F(OutputTest, LinkedPartitions) {
  EXPECT_EQ(output->LinkedObjectCount(), 1);
  output->AddLinkedObject(nullptr);
  output->AddLinkedObject(&partition);
  EXPECT_EQ(output->LinkedObjectCount(), 1);
  // Another object with the same ID takes the place; the first is no
  // longer followed.
  ZonesPartition twin(7), other(8);
  output->AddLinkedObject(&twin);
  output->AddLinkedObject(&other);
  ASSERT_EQ(output->LinkedObjectCount(), 2);
  EXPECT_EQ(output->GetLinkedObject(0), &twin);
  EXPECT_LT(partition.IndexOfObserver(output), 0);
  EXPECT_GE(twin.IndexOfObserver(output), 0);
  EXPECT_EQ(output->IndexOfLinkedObject(8), 1);
  EXPECT_EQ(output->IndexOfLinkedObject(9), -1);
  EXPECT_EQ(output->GetLinkedObject(2), nullptr);
  EXPECT_EQ(output->GetLinkedObject(-1), nullptr);
  {
    // A partition that is destroyed while linked drops out of the output by itself, so no dangling
    // link stays in the list.
    auto dying = std::make_unique<ZonesPartition>(9);
    output->AddLinkedObject(dying.get());
    EXPECT_EQ(output->LinkedObjectCount(), 3);
  }
  EXPECT_EQ(output->LinkedObjectCount(), 2);
  output->RemoveLinkedObject(&partition);  // by ID: the twin leaves
  ASSERT_EQ(output->LinkedObjectCount(), 1);
  EXPECT_EQ(output->GetLinkedObject(0), &other);
  EXPECT_LT(twin.IndexOfObserver(output), 0);
  // The output's end stops the observing.
  device.reset();
  EXPECT_LT(other.IndexOfObserver(output), 0);
}

TEST_F(OutputTest, RelayControlAndStatusRequests) {
  EXPECT_TRUE(output->ControlRelay(3, 5, 0x0102, 0x0304));
  ASSERT_EQ(line->SentFrames.size(), 1u);
  EXPECT_EQ(testing::ToBytes(line->SentFrames[0].Frame), (V{5, 11, 0, 21, 1, 3, 5, 2, 1, 4, 3}));
  // Command 12 of a device that is no voice alarm unit is an ordinary one.
  EXPECT_TRUE(output->ControlRelay(12, 1, 0, 0));
  // The frame still starts with the device's own address 5. An announcement to everyone would
  // start with 0.
  EXPECT_EQ(line->SentFrames.at(1).Frame[0], 5);

  int32_t transaction = 0;
  EXPECT_TRUE(output->RequestStatus(transaction));
  ASSERT_EQ(owner.Answers.size(), 1u);
  EXPECT_EQ(transaction, owner.Answers[0].Number);
  // The caller stored with the queued action resolves to the output, not to the device that
  // carries the action.
  EXPECT_EQ(ResolveCallerObject(device->Actions().at(0).CallerValue), output);
  // Nothing can answer without the core object: false, -1.
  core.reset();
  EXPECT_FALSE(output->RequestStatus(transaction));
  EXPECT_EQ(transaction, -1);

  TRSOutKey loose;
  EXPECT_FALSE(loose.ControlRelay(3, 5, 0, 0));
  // Set to something other than -1 first, so the check below proves that the failed call wrote the
  // value.
  transaction = 0;
  EXPECT_FALSE(loose.RequestStatus(transaction));
  EXPECT_EQ(transaction, -1);
}

// Two lines of the recording double and a third the announcement skips.
class AnnouncementTest : public DeviceCommandsTest {
 protected:
  AnnouncementTest() : port1(1), port2(2), port3(3) {
      testing::ListPorts(ports, lines, port1, port2, port3);
    Line(1, 1);
    Line(2, 2);
    Line(1, 3);
    unit = Device(20, Address(1, 0, 5, 0));
    unit->SetPort(&port1);
    // The device without a manager link comes first on port 1, so the announcement has to pass
    // over it to reach the unit. On port 2 the type 4 device likewise stands before the console.
    unlinked = Device(4, Address(1, 0, 6, 0));
    unlinked->SetSession(nullptr);
    port1.AddDevice(unlinked.get());
    port1.AddDevice(unit.get());
    console = Device(0, Address(2, 0, 7, 0));
    other = Device(4, Address(2, 0, 8, 0));
    port2.AddDevice(other.get());
    port2.AddDevice(console.get());
    skipped = Device(4, Address(3, 0, 9, 0));
    port3.AddDevice(skipped.get());
  }
  // Cuts the ports' links to the collection while everything is still alive. The members then go
  // in reverse order of declaration: the devices, the ports and last the collection.
  ~AnnouncementTest() override {
    for (TPortRsObj* port : {&port1, &port2, &port3}) port->Ports = nullptr;
  }
  script::TCoreCollection ports;
  TPortRsObj port1, port2, port3;
  std::unique_ptr<TRSDevice> unit, unlinked, console, other, skipped;
};

TEST_F(AnnouncementTest, CommandTwelveOfAVoiceAlarmUnitGoesToEveryPolledLine) {
  TRSOutKey* output = unit->GetOutput(0);
  ASSERT_NE(output, nullptr);
  EXPECT_TRUE(output->ControlRelay(12, 1, 0, 0));
  // An ordinary relay frame with command 12 and data 1, except that the address byte is 0 in place
  // of the unit's 5.
  const V broadcast{0, 11, 0, 21, 1, 12, 1, 0, 0, 0, 0};
  // Line 1 polls: its first device with a manager link (the unit itself).
  ASSERT_EQ(lines.Lines[1].SentFrames.size(), 1u);
  EXPECT_EQ(testing::ToBytes(lines.Lines[1].SentFrames[0].Frame), broadcast);
  // Line 2 works through its console: every device of type 0.
  ASSERT_EQ(lines.Lines[2].SentFrames.size(), 1u);
  EXPECT_EQ(testing::ToBytes(lines.Lines[2].SentFrames[0].Frame), broadcast);
  EXPECT_TRUE(lines.Lines[3].SentFrames.empty());

  // The script members of the voice announcement.
  using platform::literals::operator""_w;
  // Keeps three outcomes apart: "none" when the call leaves no result at all, as with too few
  // arguments, and "true" or "false" from the flag of the first result.
  auto call = [&](TRSDevice& device, std::string_view name, std::vector<int64_t> numbers) {
    script::TCoreProcArgList args;
    for (int64_t n : numbers) args.Add().SetNumber(n);
    script::TCoreProcRetValueList results;
    device.ExecuteScriptCommand(nullptr, name, args, results, script::TEvRunningScript{});
    return results.Count() == 0 ? std::string("none") : results[0].Flag ? "true" : "false";
  };
  for (auto& [com, line] : lines.Lines) line.SentFrames.clear();
  struct Case {
    std::string_view Name;
    std::vector<int64_t> Args;
    std::string Result;
    V Frame;  // on line 1; empty: nothing there
  };
  // The first two numbers are sent multiplied by 8 in the places of the two times, low byte first:
  // 2 and 3 become 16 0 and 24 0. The largest accepted value, 8191, gives 0xFFF8, while 8192 would
  // no longer fit in 16 bits. The third number is the data byte, so 256 is refused. The name in
  // capitals shows that case is ignored for Cyrillic letters too.
  const Case cases[] = {
      {"АктивироватьВоспроизведение"_w, {2, 3, 5}, "true", {5, 11, 0, 21, 1, 3, 5, 16, 0, 24, 0}},
      {"АКТИВИРОВАТЬВОСПРОИЗВЕДЕНИЕ"_w,
       {8191, 0, 255},
       "true",
       {5, 11, 0, 21, 1, 3, 255, 0xF8, 0xFF, 0, 0}},
      {"АктивироватьВоспроизведение"_w, {2, 3}, "none", {}},
      {"АктивироватьВоспроизведение"_w, {8192, 3, 5}, "false", {}},
      {"АктивироватьВоспроизведение"_w, {2, -1, 5}, "false", {}},
      {"АктивироватьВоспроизведение"_w, {2, 3, 256}, "false", {}},
      {"ДеактивироватьВоспроизведение"_w, {}, "true", {5, 11, 0, 21, 1, 2, 1, 0, 0, 0, 0}},
      {"ВклРечевогоОповещение"_w, {}, "true", broadcast},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::AnsiToUtf8(std::string(c.Name)));
    lines.Lines[1].SentFrames.clear();
    EXPECT_EQ(call(*unit, c.Name, c.Args), c.Result);
    if (c.Frame.empty()) {
      EXPECT_TRUE(lines.Lines[1].SentFrames.empty());
    } else {
      ASSERT_EQ(lines.Lines[1].SentFrames.size(), 1u);
      EXPECT_EQ(testing::ToBytes(lines.Lines[1].SentFrames[0].Frame), c.Frame);
    }
  }
  // Any other device: false and nothing sent.
  for (auto& [com, line] : lines.Lines) line.SentFrames.clear();
  for (std::string_view name : {"АктивироватьВоспроизведение"_w, "ВклРечевогоОповещение"_w,
                                "ДеактивироватьВоспроизведение"_w})
    EXPECT_EQ(call(*other, name, {2, 3, 5}), "false");
  for (auto& [com, line] : lines.Lines) EXPECT_TRUE(line.SentFrames.empty()) << com;
}

}  // namespace
}  // namespace kes::model
