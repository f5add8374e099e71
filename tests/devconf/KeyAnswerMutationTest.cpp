// Mutated device answers from a fixed seed through every key reader: each
// answer is either read or refused with UCN_15, and a refused one leaves the
// key as it was. KESCORE_FUZZ_ITERATIONS raises the number of rounds and
// KESCORE_FUZZ_SEED changes the sequence (for a sanitizer run).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <random>

#include "devconf/DMLang.h"
#include "devconf/KeyCodeQ715_2.h"
#include "devconf/KeyCodeQ715_4.h"
#include "devconf/KeyCodeTrivon.h"
#include "platform/Exception.h"
#include "tests/devconf/KeyTestSupport.h"

namespace kes::devconf {
namespace {

using platform::Exception;
using test::Bytes;
using test::Hex;
using test::TKeyOwnerDouble;

int Rounds(int byDefault) {
  const char* v = std::getenv("KESCORE_FUZZ_ITERATIONS");
  return v && std::atoi(v) > 0 ? std::atoi(v) : byDefault;
}

unsigned Seed(unsigned byDefault) {
  const char* v = std::getenv("KESCORE_FUZZ_SEED");
  return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : byDefault;
}

std::string Mutate(std::string s, std::mt19937& rng) {
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n)(rng);
  };
  const int edits = 1 + static_cast<int>(pick(3));
  for (int e = 0; e < edits; ++e) {
    switch (pick(5)) {
      case 0:  // truncate
        s.resize(pick(s.size()));
        break;
      case 1:  // any byte
        if (!s.empty()) s[pick(s.size() - 1)] = static_cast<char>(pick(255));
        break;
      case 2:  // the length byte, the kind and the shift mark, most often wrong
        if (s.size() > 3)
          s[pick(2) + 1] = static_cast<char>(pick(1) ? pick(255) : s.size() + pick(8));
        break;
      case 3:  // insert
        s.insert(pick(s.size()), 1, static_cast<char>(pick(255)));
        break;
      case 4:  // drop
        if (!s.empty()) s.erase(pick(s.size() - 1), 1);
        break;
      default:  // append
        s.append(pick(12), static_cast<char>(pick(255)));
        break;
    }
  }
  return s;
}

// What a key shows of itself; a refused answer must leave it unchanged.
std::string Shown(const TKeyCodeTM& key) {
  return key.GetCodeHexStr() + "|" + std::to_string(key.Status()) + "|" + Hex(key.GetRSPackage()) +
         (key.Changed() ? "C" : "-");
}

TEST(KeyAnswerMutation, EveryReaderReadsOrRefusesWithoutChangingTheKey) {
  struct Reader {
    const char* name;
    std::function<std::unique_ptr<TKeyCodeTM>()> make;
  };
  const Reader readers[] = {
      {"A", [] { return std::make_unique<TKeyCodeTM_Q715_4>(4, 110); }},
      {"B", [] { return std::make_unique<TKeyCodeTM_Q715_4_200>(4, 250); }},
      {"C", [] { return std::make_unique<TKeyCodeTM_Q715_4_300>(4, 300); }},
      {"T20", [] { return std::make_unique<TKeyCodeTM_Trivon20_M>(26, 100); }},
      {"T20v", [] { return std::make_unique<TKeyCodeTM_Trivon20M_v102>(26, 102); }},
      {"T10", [] { return std::make_unique<TKeyCodeTM_Trivon10>(34, 100); }},
      {"Q715-2", [] { return std::make_unique<TKeyCodeTM_Q715_2>(16, 111); }},
  };
  TKeyOwnerDouble list;
  // Valid answers of every kind to start from: each reader's own record,
  // and for the version 3 key its "b" and "d" answers.
  std::vector<std::string> seeds;
  for (const Reader& r : readers) {
    auto key = r.make();
    key->SetOwnerList(&list);
    key->SetCodeHexStr("F1E2D3C4B5A69788");
    key->SetKeyNumber(7);
    key->SetState(kstModifying);
    seeds.push_back(key->GetRSPackage());
    if (auto* c = dynamic_cast<TKeyCodeTM_Q715_4_300*>(key.get())) {
      c->SetNoAdditionalCode(false);
      const std::string fields = c->GetRSPackage().substr(8);
      seeds.push_back(Bytes({0x21, static_cast<int>(6 + fields.size()), 'b', 7, 0, 0x14}) + fields);
      seeds.push_back(Bytes({0x21, static_cast<int>(8 + fields.size()), 'd', 7, 0, 0, 0, 0x14}) +
                      fields);
    }
  }

  std::mt19937 rng(Seed(29));
  const int rounds = Rounds(3000);
  int read = 0, refused = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::string answer = Mutate(seeds[round % seeds.size()], rng);
    for (const Reader& r : readers) {
      auto key = r.make();
      key->SetOwnerList(&list);
      key->SetKeyNumber(7);
      key->SetState(kstModifying);
      const std::string before = Shown(*key);
      try {
        key->SetRSPackage(answer);
        ++read;
      } catch (const Exception& e) {
        ++refused;
        ASSERT_EQ(e.Message(), LangText("UCN_15")) << r.name << " " << Hex(answer);
        ASSERT_EQ(Shown(*key), before) << r.name << " " << Hex(answer);
      }
    }
  }
  EXPECT_GT(read, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace kes::devconf
