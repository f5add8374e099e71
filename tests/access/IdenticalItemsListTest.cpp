// Correspondence lists: rows grow and shrink, look-ups, and the errors of
// indices outside the rows, with the two messages operators see.
#include <gtest/gtest.h>

#include <functional>

#include "access/IdenticalItemsList.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::access {
namespace {

// Exercises a list of rows, where each row has its own length of integer items and one separate
// value. The tests fill rows, look items up, shrink and clear, then pass indices outside the rows.
// Two kinds of error come back: IndexInRow raises a plain exception with a text of its own, while
// the other calls tested for errors raise the range error.
TEST(IdenticalItemsList, RowsAndLookups) {
  TIdenticalItemsList list;
  list.SetRowCount(3);
  list.AddToRow(1, 7);
  EXPECT_EQ(list.FindRow(7), 1);
  EXPECT_EQ(list.FirstEmptyRow(), 0);
  EXPECT_EQ(list.FindRow(8), -1);
  list.SetRow(0, {4, 5});
  list.SetRow(2, {6});
  EXPECT_EQ(list.FirstEmptyRow(), -1);
  EXPECT_EQ(list.IndexInRow(0, 5), 1);
  EXPECT_EQ(list.IndexInRow(0, 7), -1);
  list.SetRowValue(2, 99);
  EXPECT_EQ(list.GetRowValue(2), 99);
  list.SetItem(0, 1, 50);
  EXPECT_EQ(list.GetItem(0, 1), 50);
  // The row grows from two items to four, and the new ones read 0.
  list.SetRowLength(0, 4);
  EXPECT_EQ(list.GetRowLength(0), 4);
  EXPECT_EQ(list.GetItem(0, 3), 0);
  // Past the end: nothing happens.
  list.SetRow(3, {1});
  EXPECT_EQ(list.RowCount, 3);

  // Clearing empties the rows but keeps all three, so row 0 is the first empty one.
  list.ClearRows();
  EXPECT_EQ(list.RowCount, 3);
  EXPECT_EQ(list.FirstEmptyRow(), 0);
  EXPECT_EQ(list.FindRow(7), -1);

  // Shrinking and growing again gives empty rows.
  list.SetRow(2, {8});
  list.SetRowCount(1);
  list.SetRowCount(3);
  EXPECT_EQ(list.GetRowLength(2), 0);
  EXPECT_EQ(list.FindRow(8), -1);
  // The row values are resized together with the rows.
  EXPECT_EQ(list.RowValues.size(), 3u);
}

TEST(IdenticalItemsList, IndexInRowNamesAnEmptyListAndARowOutOfRange) {
  const std::string empty(platform::Utf8ToAnsi("Список соответствий пуст"));
  const std::string range(
      platform::Utf8ToAnsi("Значение выходит за пределы допустимого диапазона"));
  // With no rows at all, even row 0 gives the empty-list message; the range message needs a list
  // that has rows.
  struct Case {
    int rows;
    int32_t row;
    std::string message;
  } const cases[] = {{0, 0, empty}, {2, -1, range}, {2, 2, range}, {2, 100, range}};
  for (const Case& c : cases) {
    TIdenticalItemsList list;
    list.SetRowCount(c.rows);
    try {
      list.IndexInRow(c.row, 1);
      ADD_FAILURE() << "row " << c.row << " of " << c.rows << " raised nothing";
    } catch (const platform::ERangeError&) {
      // The range error has its own handler so that it cannot pass for the plain exception
      // expected here.
      ADD_FAILURE() << "row " << c.row << " raised the range error";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.Message(), c.message) << "row " << c.row << " of " << c.rows;
    }
  }
}

TEST(IdenticalItemsList, OtherIndicesOutsideTheRowsRaiseTheRangeError) {
  TIdenticalItemsList list;
  list.SetRowCount(2);
  list.SetRow(0, {1, 2});
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"GetItem past the rows", [&] { list.GetItem(2, 0); }},
      {"GetItem past a row's items", [&] { list.GetItem(0, 2); }},
      {"SetItem in an empty row", [&] { list.SetItem(1, 0, 5); }},
      {"GetRowLength below 0", [&] { list.GetRowLength(-1); }},
      {"SetRowLength past the rows", [&] { list.SetRowLength(2, 1); }},
      {"AddToRow past the rows", [&] { list.AddToRow(2, 1); }},
      {"GetRowValue past the rows", [&] { list.GetRowValue(2); }},
      {"SetRowValue below 0", [&] { list.SetRowValue(-1, 1); }},
      {"a negative row count", [&] { list.SetRowCount(-1); }},
  };
  for (const auto& [what, call] : cases) EXPECT_THROW(call(), platform::ERangeError) << what;
  // The failed calls, the negative row count among them, left the list as it was.
  EXPECT_EQ(list.RowCount, 2);
  EXPECT_EQ(list.GetRowLength(0), 2);
}

}  // namespace
}  // namespace kes::access
