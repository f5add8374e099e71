// The control programs of outputs as data: the classes of loop states they
// test, and for each of the 35 programs the entries tried in order, each
// with the classes that choose it, the relay command per column, a data
// byte and whether the second time of the relay record is sent.
#pragma once

#include <array>
#include <cstdint>

namespace kes::model {

inline constexpr int kStateClassCount = 24;
inline constexpr int kOutputProgramCount = 35;
inline constexpr int kProgramEntryCount = 4;

// Up to four loop states; a place holding 0 matches nothing, and a class
// with 255 in all four places has no state at all (255 in the first place
// alone is the state 255).
using TStateClass = std::array<uint8_t, 4>;
inline constexpr TStateClass kNoStateClass{255, 255, 255, 255};

inline constexpr std::array<TStateClass, kStateClassCount> kStateClasses = {{
    {35, 0, 0, 0},    // 0
    {36, 0, 0, 0},    // 1
    {24, 0, 0, 0},    // 2
    {243, 0, 0, 0},   // 3
    {109, 0, 0, 0},   // 4
    {244, 0, 0, 0},   // 5
    {17, 0, 0, 0},    // 6
    {45, 214, 0, 0},  // 7
    {187, 0, 0, 0},   // 8
    kNoStateClass,    // 9
    {118, 0, 0, 0},   // 10
    {3, 0, 0, 0},     // 11
    {58, 0, 0, 0},    // 12
    {44, 0, 0, 0},    // 13
    {37, 0, 0, 0},    // 14
    {255, 0, 0, 0},   // 15
    kNoStateClass,    // 16
    kNoStateClass,    // 17
    kNoStateClass,    // 18
    kNoStateClass,    // 19
    kNoStateClass,    // 20
    kNoStateClass,    // 21
    {255, 0, 0, 0},   // 22
    {255, 0, 0, 0},   // 23
}};

// The class mask of every state 0..255, from the class table: every zone
// of every linked partition is looked up on each evaluation.
constexpr std::array<uint32_t, 256> BuildStateClassMasks() {
  std::array<uint32_t, 256> masks{};
  for (int c = 0; c < kStateClassCount; ++c) {
    const TStateClass& places = kStateClasses[static_cast<std::size_t>(c)];
    if (places == kNoStateClass) continue;
    for (uint8_t state : places)
      if (state != 0) masks[state] |= uint32_t{1} << c;
  }
  return masks;
}
inline constexpr std::array<uint32_t, 256> kStateClassMasks = BuildStateClassMasks();

// Bit n set for every class n that lists the state; 0 for a state outside
// 1..255 or listed by none.
inline uint32_t StateClassMask(int32_t state) {
  return static_cast<uint32_t>(state - 1) < 255u ? kStateClassMasks[static_cast<uint32_t>(state)]
                                                 : 0;
}

struct TProgramEntry {
  uint32_t Classes = 0;  // bit n: class n; 0 marks no entry
  // The relay command without and with the event flag, then the same two
  // when the control time is 0xFFFF.
  std::array<uint8_t, 4> Commands{};
  uint8_t Data = 0;
  bool SendsConfigTime = false;
};
using TOutputProgram = std::array<TProgramEntry, kProgramEntryCount>;

// Program 1..35; nil for any other number.
const TOutputProgram* FindOutputProgram(int32_t program);

}  // namespace kes::model
