// Data cells: copies, checked list positions, and pending answers read while
// another thread writes them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Exception.h"
#include "script/AsmDataItem.h"

using namespace kes::platform;
using namespace kes::script;

namespace {

TEST(DataCell, AssignCopiesEveryField) {
  TASMDataItem source;
  source.SetString("abc");
  source.Number = 7;
  source.Predefined = true;
  source.Real = 2.5;
  source.Wait.TimeOut = 30;
  TWaitAnswer answer;
  answer.TextAnswer = "late";
  answer.AnswerType = dtString;
  source.Wait.Answer(answer, 3);

  TASMDataItem copy;
  copy.Assign(&source);
  EXPECT_EQ(copy.Tag, dtString);
  EXPECT_EQ(copy.Text, "abc");
  EXPECT_EQ(copy.Number, 7);
  EXPECT_TRUE(copy.Predefined);
  EXPECT_EQ(copy.Real, 2.5);
  EXPECT_EQ(copy.Wait.TimeOut, 30);
  EXPECT_EQ(copy.Wait.Done(), 3);
  EXPECT_EQ(copy.Wait.Take().TextAnswer, "late");

  copy.Text += "def";  // the copy's text is its own
  EXPECT_EQ(source.Text, "abc");
  copy.Assign(nullptr);  // nil changes nothing
  EXPECT_EQ(copy.Text, "abcdef");
}

TEST(DataCell, ListPositionsAreChecked) {
  TCoreProcArgList list;
  list.Add().SetNumber(1);
  list.Insert(0, nullptr);  // an empty cell first
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0].Tag, dtEmpty);
  EXPECT_EQ(list[1].Number, 1);
  EXPECT_THROW(list[2], ERangeError);
  EXPECT_THROW(list[-1], ERangeError);
  EXPECT_THROW(list.Insert(3, nullptr), ERangeError);
  EXPECT_THROW(list.Delete(2), ERangeError);
  list.Delete(0);
  EXPECT_EQ(list[0].Number, 1);
}

TEST(DataCell, APendingCellOutlivesTheListThatHandedItOut) {
  auto pending = std::make_shared<TASMDataItem>();
  pending->Tag = dtPending;
  pending->Wait.TimeOut = 5;
  {
    TCoreProcRetValueList results;
    results.AddShared(pending);
  }  // the script cleared its results; the producer still answers
  TWaitAnswer answer;
  answer.NumberAnswer = 6;
  answer.AnswerType = dtNumber;
  pending->Wait.Answer(answer);
  EXPECT_EQ(pending->Wait.Done(), 1);
}

// A poller that sees done sees the whole answer, however the threads interleave.
TEST(DataCell, APollerThatSeesDoneSeesTheWholeAnswer) {
  for (int round = 0; round < 200; ++round) {
    auto cell = std::make_shared<TASMDataItem>();
    cell->Tag = dtPending;
    std::thread producer([cell, round] {
      TWaitAnswer answer;
      answer.NumberAnswer = round;
      answer.TextAnswer = std::string(100 + round, 'x');
      answer.RealAnswer = round + 0.5;
      answer.AnswerType = dtString;
      cell->Wait.Answer(answer);
    });
    while (cell->Wait.Done() == 0) std::this_thread::yield();
    TWaitAnswer seen = cell->Wait.Take();
    producer.join();
    ASSERT_EQ(seen.AnswerType, dtString);
    ASSERT_EQ(seen.NumberAnswer, round);
    ASSERT_EQ(seen.TextAnswer.size(), 100u + round);
    ASSERT_EQ(seen.RealAnswer, round + 0.5);
  }
}

// A copy of a cell being answered meanwhile never says done without the answer.
TEST(DataCell, ACopyThatSaysDoneCarriesTheAnswer) {
  for (int round = 0; round < 2000; ++round) {
    TASMDataItem cell;
    cell.Tag = dtPending;
    std::atomic<bool> go{false};
    std::thread producer([&] {
      while (!go) std::this_thread::yield();
      TWaitAnswer answer;
      answer.NumberAnswer = 6;
      answer.AnswerType = dtNumber;
      cell.Wait.Answer(answer);
    });
    go = true;
    TASMDataItem copy;
    bool torn = false;
    do {
      copy.Assign(&cell);
      torn = copy.Wait.Done() != 0 && copy.Wait.Take().NumberAnswer != 6;
    } while (!torn && !copy.Wait.Done());
    producer.join();
    ASSERT_FALSE(torn) << round;
  }
}

}  // namespace
