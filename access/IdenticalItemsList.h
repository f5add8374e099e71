// A correspondence list: one row per number of a controller's own table
// (its access groups, its time windows), each row holding the IDs of the
// configuration's objects stored under that number, and one further value
// per row. Devices hold them once their configuration is read; key
// comparison and writing read and fill them. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "model/devices/CorrespondenceList.h"

namespace kes::access {

// The model holds it through its correspondence-list base, which gives it
// only a virtual destructor.
class TIdenticalItemsList : public model::TCorrespondenceList {
 public:
  TIdenticalItemsList() = default;
  ~TIdenticalItemsList() override { SetRowCount(0); }

  // Growing adds empty rows, shrinking drops the surplus; RowValues follows.
  // A negative count raises ERangeError.
  void SetRowCount(int32_t n);
  // Every row emptied; RowCount kept.
  void ClearRows();
  // Row r becomes a copy; nothing for a row past the end.
  void SetRow(int32_t r, const std::vector<int32_t>& items);
  void SetRowLength(int32_t r, int32_t n);
  int32_t GetRowLength(int32_t r) const;
  void AddToRow(int32_t r, int32_t value);
  int32_t GetItem(int32_t r, int32_t c) const;
  void SetItem(int32_t r, int32_t c, int32_t value);
  int32_t GetRowValue(int32_t r) const;
  void SetRowValue(int32_t r, int32_t value);
  // -1 when none.
  int32_t FirstEmptyRow() const;
  int32_t FindRow(int32_t value) const;
  // -1 when the value is not in the row. A list without rows raises
  // "Список соответствий пуст", a row outside 0 .. RowCount - 1
  // "Значение выходит за пределы допустимого диапазона".
  int32_t IndexInRow(int32_t r, int32_t value) const;

  std::vector<std::vector<int32_t>> Rows;
  std::vector<int32_t> RowValues;
  int32_t RowCount = 0;

 private:
  // Every other index outside the rows or a row's items raises ERangeError.
  const std::vector<int32_t>& Row(int32_t r) const;
  std::vector<int32_t>& Row(int32_t r);
};

}  // namespace kes::access
