/*
 * Keeps a ragged table of integers with one extra value per row. SetRowCount sizes the rows, their
 * values and RowCount together, so it has to run before a row can be filled. Access to single rows
 * and items goes through one bounds check that throws, while SetRow passes over a bad row
 * silently. The searches walk the rows from 0 upwards and answer -1 for no match.
 */
#include "access/IdenticalItemsList.h"

#include <algorithm>

#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::access {

namespace {
[[noreturn]] void RangeError() {
  throw platform::ERangeError("Range check error");
}

// An index equal to the size is already outside: with three rows 2 passes and 3 raises, and an
// empty table refuses every index.
void CheckIndex(int32_t i, std::size_t size) {
  if (i < 0 || static_cast<std::size_t>(i) >= size) RangeError();
}
}  // namespace

const std::vector<int32_t>& TIdenticalItemsList::Row(int32_t r) const {
  CheckIndex(r, Rows.size());
  return Rows[r];
}

std::vector<int32_t>& TIdenticalItemsList::Row(int32_t r) {
  CheckIndex(r, Rows.size());
  return Rows[r];
}

void TIdenticalItemsList::SetRowCount(int32_t n) {
  if (n < 0) RangeError();
  Rows.resize(n);
  // Kept in step with Rows: growing from 2 to 4 keeps the first two values and gives rows 2 and 3
  // the value 0.
  RowValues.resize(n, 0);
  RowCount = n;
}

void TIdenticalItemsList::ClearRows() {
  for (auto& row : Rows) row.clear();
}

void TIdenticalItemsList::SetRow(int32_t r, const std::vector<int32_t>& items) {
  if (r < 0 || static_cast<std::size_t>(r) >= Rows.size()) return;
  Rows[r] = items;
}

void TIdenticalItemsList::SetRowLength(int32_t r, int32_t n) {
  if (n < 0) RangeError();
  // Lengthening pads with zeros, which FindRow and IndexInRow then find like any other item.
  Row(r).resize(n, 0);
}

int32_t TIdenticalItemsList::GetRowLength(int32_t r) const {
  return static_cast<int32_t>(Row(r).size());
}

void TIdenticalItemsList::AddToRow(int32_t r, int32_t value) {
  Row(r).push_back(value);
}

int32_t TIdenticalItemsList::GetItem(int32_t r, int32_t c) const {
  const auto& row = Row(r);
  CheckIndex(c, row.size());
  return row[c];
}

void TIdenticalItemsList::SetItem(int32_t r, int32_t c, int32_t value) {
  auto& row = Row(r);
  CheckIndex(c, row.size());
  row[c] = value;
}

int32_t TIdenticalItemsList::GetRowValue(int32_t r) const {
  CheckIndex(r, RowValues.size());
  return RowValues[r];
}

void TIdenticalItemsList::SetRowValue(int32_t r, int32_t value) {
  CheckIndex(r, RowValues.size());
  RowValues[r] = value;
}

int32_t TIdenticalItemsList::FirstEmptyRow() const {
  for (std::size_t r = 0; r < Rows.size(); ++r)
    if (Rows[r].empty()) return static_cast<int32_t>(r);
  return -1;
}

// A value held by several rows is reported for the lowest one.
int32_t TIdenticalItemsList::FindRow(int32_t value) const {
  for (std::size_t r = 0; r < Rows.size(); ++r)
    if (std::find(Rows[r].begin(), Rows[r].end(), value) != Rows[r].end())
      return static_cast<int32_t>(r);
  return -1;
}

int32_t TIdenticalItemsList::IndexInRow(int32_t r, int32_t value) const {
  // Tested before the range, so a table without rows gets its own message rather than the range
  // one.
  if (Rows.empty()) throw platform::Exception("Список соответствий пуст"_w);
  if (r < 0 || r >= RowCount || static_cast<std::size_t>(r) >= Rows.size())
    throw platform::Exception("Значение выходит за пределы допустимого диапазона"_w);
  const auto& row = Rows[r];
  const auto it = std::find(row.begin(), row.end(), value);
  return it == row.end() ? -1 : static_cast<int32_t>(it - row.begin());
}

}  // namespace kes::access
