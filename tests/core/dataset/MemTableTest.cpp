// The in-memory table through its dataset surface: storage, navigation,
// editing, bookmarks, blobs, Locate and the messages of its failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dataset/KMemTable.h"
#include "tests/core/dataset/DatasetTestSupport.h"

namespace kes::core {
namespace {

using namespace kes::platform;
using namespace kes::platform::literals;
using namespace std::string_literals;

// A closed table with the fields of the configuration tables' usual kinds.
struct People {
  // The name shows up as the prefix of the table's error messages, so the expected texts below
  // depend on it.
  TKMemTable t{"T"};
  // The table is left closed because some tests need to act before Open. Fields made here belong
  // to the table and survive Close, unlike those that Open derives from field definitions.
  People() {
    t.CreateField("ID", ftInteger);
    t.CreateField("Name", ftString, 10);
    t.CreateField("Born", ftDate);
    t.CreateField("Photo", ftBlob);
  }
  // Leaves Born and Photo null, which the Locate and blob tests rely on. After Post the new record
  // is the current one and the table is back in browse state.
  void Add(int id, std::string_view name) {
    t.Append();
    t.FieldByName("ID").SetAsInteger(id);
    t.FieldByName("Name").SetAsString(name);
    t.Post();
  }
  // Walks with First and Next, so it sees just the records the filter passes and leaves the cursor
  // at the end. A test that cares about the position must set it again afterwards.
  std::vector<int> Ids() {
    std::vector<int> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("ID").AsInteger());
    return out;
  }
};

TEST(MemTable, EmptyOpenTableHasNoRecordAndNullFields) {
  People p;
  p.t.Open();
  EXPECT_EQ(p.t.RecordCount(), 0);
  p.t.First();
  EXPECT_TRUE(p.t.Eof());
  // Reading a field without a current record doesn't raise: it gives null, which converts to an
  // empty text or to zero.
  EXPECT_TRUE(p.t.FieldByName("Name").IsNull());
  EXPECT_EQ(p.t.FieldByName("Name").AsString(), "");
  EXPECT_EQ(p.t.FieldByName("ID").AsInteger(), 0);
}

TEST(MemTable, RecordsComeBackInTheOrderAppended) {
  People p;
  p.t.Open();
  for (int i = 1; i <= 5; ++i) p.Add(i * 10, "n" + std::to_string(i));
  EXPECT_EQ(p.Ids(), (std::vector<int>{10, 20, 30, 40, 50}));
  // Reading the IDs ran the cursor off the end, so the position is set anew. Record numbers start
  // at 1, which makes the last of five number 5.
  p.t.Last();
  EXPECT_EQ(p.t.FieldByName("Name").AsString(), "n5");
  EXPECT_EQ(p.t.RecNo(), 5);
  p.t.Prior();
  EXPECT_EQ(p.t.FieldByName("ID").AsInteger(), 40);
}

TEST(MemTable, SecondClusterComesAndGoesWithThe1025thRecord) {
  People p;
  p.t.Open();
  // A cluster holds 1024 records, so this loop fills the first one exactly and the next Add needs
  // a second.
  for (int i = 0; i < 1024; ++i) p.Add(i, "x");
  EXPECT_EQ(p.t.ClusterCount(), 1);
  p.Add(1024, "y");
  EXPECT_EQ(p.t.ClusterCount(), 2);
  EXPECT_EQ(p.t.RecordCount(), 1025);
  p.t.Last();
  // The 1025th record was alone in its cluster, so deleting it gives the cluster back. The cursor
  // falls to the new last record, whose ID is 1023 because the IDs start at 0.
  p.t.Delete();
  EXPECT_EQ(p.t.ClusterCount(), 1);
  EXPECT_EQ(p.t.RecordCount(), 1024);
  EXPECT_EQ(p.t.FieldByName("ID").AsInteger(), 1023);
}

TEST(MemTable, FieldValuesKeepTheirStoredForms) {
  TKMemTable t("T");
  t.CreateField("S", ftString, 5);
  t.CreateField("Sm", ftSmallint);
  t.CreateField("W", ftWord);
  t.CreateField("B", ftBoolean);
  t.CreateField("F", ftFloat);
  t.CreateField("D", ftDate);
  t.CreateField("Tm", ftTime);
  t.CreateField("DT", ftDateTime);
  t.CreateField("L", ftLargeint);
  t.CreateField("V", ftVarBytes, 4);
  t.CreateField("G", ftGuid);
  t.Open();
  t.Append();
  t.FieldByName("S").SetAsString("abcdefgh");  // cut to Size
  t.FieldByName("Sm").SetAsInteger(-5);
  // The largest unsigned 16-bit value: read back through a signed type it would come out as -1.
  // The -5 in the Smallint field checks the opposite case, that the sign is kept.
  t.FieldByName("W").SetAsInteger(65535);
  t.FieldByName("B").SetAsBoolean(true);
  t.FieldByName("F").SetAsString("1,5");  // the settings' decimal separator
  t.FieldByName("D").SetAsDateTime(EncodeDate(2003, 12, 25));
  t.FieldByName("Tm").SetAsString("12:30:15");
  t.FieldByName("DT").SetAsString("25.12.2003 10:00");
  // Nine billion doesn't fit in 32 bits, so the value goes in and comes out as text instead of
  // through the integer accessors.
  t.FieldByName("L").SetAsString("9000000000");
  // The length is given explicitly because the first byte is zero and would end a C string at
  // once. Five bytes go into a field of four, so the last one is cut.
  t.FieldByName("V").SetAsString(std::string("\0\1\2\3\4", 5));
  t.FieldByName("G").SetAsString("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  t.Post();
  t.First();
  EXPECT_EQ(t.FieldByName("S").AsString(), "abcde");
  EXPECT_EQ(t.FieldByName("Sm").AsInteger(), -5);
  EXPECT_EQ(t.FieldByName("W").AsInteger(), 65535);
  EXPECT_TRUE(t.FieldByName("B").AsBoolean());
  EXPECT_EQ(t.FieldByName("F").AsFloat(), 1.5);
  EXPECT_EQ(t.FieldByName("D").AsDateTime(), EncodeDate(2003, 12, 25));
  EXPECT_EQ(t.FieldByName("D").AsString(), "25.12.2003");
  EXPECT_EQ(t.FieldByName("Tm").AsString(), "12:30:15");
  EXPECT_EQ(t.FieldByName("DT").AsDateTime(), EncodeDate(2003, 12, 25) + EncodeTime(10, 0, 0, 0));
  EXPECT_EQ(t.FieldByName("L").AsString(), "9000000000");
  EXPECT_EQ(t.FieldByName("V").AsString(), std::string("\0\1\2\3", 4));
  EXPECT_EQ(t.FieldByName("G").AsString(), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  t.Edit();
  // The final X is no hexadecimal digit. The refused text must leave the value in the record
  // buffer as it was, not half overwritten.
  EXPECT_MESSAGE(t.FieldByName("G").SetAsString("{01234567-89AB-CDEF-0123-456789ABCDEX}"),
                 "'{01234567-89AB-CDEF-0123-456789ABCDEX}' is not a valid GUID value");
  EXPECT_EQ(t.FieldByName("G").AsString(), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  t.Cancel();
  // A date before 1899 keeps its time of day.
  t.Edit();
  // Days before 30.12.1899 are negative, and the fraction counts away from zero, so 06:00 is
  // subtracted. Adding the quarter day instead would read as 18:00 on the following day.
  TDateTime old = EncodeDate(1850, 3, 1) - EncodeTime(6, 0, 0, 0);
  t.FieldByName("DT").SetAsDateTime(old);
  t.Post();
  EXPECT_EQ(t.FieldByName("DT").AsDateTime(), old);
}

TEST(MemTable, EmptyTextIsAValueAndClearingMakesNull) {
  People p;
  p.t.Open();
  p.Add(1, "");
  // The table keeps an empty text distinct from null even though both read as "". A filter doesn't
  // make that distinction.
  EXPECT_FALSE(p.t.FieldByName("Name").IsNull());
  p.t.Edit();
  p.t.FieldByName("Name").Clear();
  p.t.Post();
  EXPECT_TRUE(p.t.FieldByName("Name").IsNull());
  EXPECT_EQ(p.t.FieldByName("Name").AsString(), "");
}

TEST(MemTable, TextsThatDoNotConvertRaiseTheConvertersErrors) {
  TKMemTable t;
  t.CreateField("I", ftInteger);
  t.CreateField("F", ftFloat);
  t.CreateField("B", ftBoolean);
  t.CreateField("D", ftDate);
  t.CreateField("DT", ftDateTime);
  t.Open();
  // One inserted record serves all the failures: a refused text leaves the table in insert state,
  // so the next field can be tried without another Append. Nothing is posted.
  t.Append();
  EXPECT_MESSAGE(t.FieldByName("I").SetAsString("x1"), "'x1' is not a valid integer value");
  // The default settings use a comma as decimal separator, so a dot makes the whole text invalid.
  EXPECT_MESSAGE(t.FieldByName("F").SetAsString("1.5"),
                 "'1.5' is not a valid floating point value");
  EXPECT_MESSAGE(t.FieldByName("B").SetAsString("yes"), "'yes' is not a valid boolean value");
  EXPECT_MESSAGE(t.FieldByName("D").SetAsString("31.02.2003"), "'31.02.2003' is not a valid date");
  EXPECT_MESSAGE(t.FieldByName("DT").SetAsString("10:61"), "'10:61' is not a valid date and time");
}

TEST(MemTable, EditingNeedsAnEditingState) {
  People p;
  p.t.Open();
  p.Add(1, "a");
  // The Post inside Add returned the table to browse state, so assigning to a field is refused
  // until Edit, Insert or Append.
  EXPECT_MESSAGE(p.t.FieldByName("ID").SetAsInteger(2), "T: Dataset not in edit or insert mode");
}

TEST(MemTable, InsertGoesInFrontOfTheCurrentRecord) {
  People p;
  p.t.Open();
  p.t.Insert();  // into the empty table
  p.t.FieldByName("ID").SetAsInteger(2);
  p.t.Post();
  p.Add(4, "d");
  p.t.First();  // in front of the first record too
  p.t.Insert();
  p.t.FieldByName("ID").SetAsInteger(1);
  p.t.Post();
  EXPECT_EQ(p.t.FieldByName("ID").AsInteger(), 1);
  p.t.Last();
  // The table holds 1, 2, 4 with the cursor on 4. Insert places the new record before it, so ID 3
  // becomes record number 3 and 4 moves to number 4.
  p.t.Insert();
  p.t.FieldByName("ID").SetAsInteger(3);
  p.t.Post();
  EXPECT_EQ(p.t.RecNo(), 3);
  EXPECT_EQ(p.Ids(), (std::vector<int>{1, 2, 3, 4}));
}

TEST(MemTable, CheckBrowseModePostsAModifiedRecordAndCancelsAnUnmodifiedOne) {
  People p;
  p.t.Open();
  p.Add(1, "a");
  // The assignment is what marks the record as modified. Edit alone would have let CheckBrowseMode
  // cancel it.
  p.t.Edit();
  p.t.FieldByName("Name").SetAsString("b");
  p.t.CheckBrowseMode();
  EXPECT_EQ(p.t.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(p.t.FieldByName("Name").AsString(), "b");
  p.t.Append();
  p.t.CheckBrowseMode();  // nothing set: dropped
  EXPECT_EQ(p.t.RecordCount(), 1);
  p.t.Append();
  p.t.FieldByName("ID").SetAsInteger(2);
  p.t.Next();  // moving posts
  EXPECT_EQ(p.t.RecordCount(), 2);
  p.t.First();
  p.t.Edit();
  // Cancel has to bring back the posted "b", not the "a" the record was first added with.
  p.t.FieldByName("Name").SetAsString("zzz");
  p.t.Cancel();
  EXPECT_EQ(p.t.FieldByName("Name").AsString(), "b");
}

TEST(MemTable, DeleteMovesToTheNextRecordOrTheNewLast) {
  People p;
  p.t.Open();
  for (int i = 1; i <= 3; ++i) p.Add(i, "x");
  p.t.First();
  // The cursor stands on the middle record. Deleting it moves on to 3, deleting 3 finds no
  // successor and falls back to 1, and deleting 1 empties the table.
  p.t.Next();
  p.t.Delete();
  EXPECT_EQ(p.t.FieldByName("ID").AsInteger(), 3);
  p.t.Delete();
  EXPECT_EQ(p.t.FieldByName("ID").AsInteger(), 1);
  p.t.Delete();
  EXPECT_TRUE(p.t.IsEmpty());
  EXPECT_MESSAGE(p.t.Delete(), "T: Cannot perform this operation on an empty dataset");
}

TEST(MemTable, BookmarksAndRecordNumbers) {
  People p;
  p.t.Open();
  for (int i = 1; i <= 6; ++i) p.Add(i, "x");
  p.t.SetRecNo(2);
  TBookmark b2 = p.t.GetBookmark();
  p.t.SetRecNo(5);
  TBookmark b5 = p.t.GetBookmark();
  // Bookmarks compare by place in the table, giving -1, 0 or 1. An empty bookmark orders before a
  // real one, and two empty ones are equal.
  EXPECT_EQ(p.t.CompareBookmarks(b2, b5), -1);
  EXPECT_EQ(p.t.CompareBookmarks(b5, b2), 1);
  EXPECT_EQ(p.t.CompareBookmarks(b2, b2), 0);
  EXPECT_EQ(p.t.CompareBookmarks({}, {}), 0);
  EXPECT_EQ(p.t.CompareBookmarks(b2, {}), 1);
  EXPECT_EQ(p.t.CompareBookmarks({}, b2), -1);
  p.t.GotoBookmark(b2);
  EXPECT_EQ(p.t.FieldByName("ID").AsInteger(), 2);
  p.t.SetRecNo(99);  // out of range: nothing
  EXPECT_EQ(p.t.RecNo(), 2);
  // No record of this table has this bookmark. Its first member is the number that the message
  // reports.
  TBookmark gone{7, 0, 0, 0};
  EXPECT_MESSAGE(p.t.GotoBookmark(gone),
                 "TKMemTable.InternalGotoBookmark(T): BookMark 7 not found");
}

TEST(MemTable, CalculatedFieldsAreComputedForEachRecordRead) {
  TKMemTable t;
  t.CreateField("N", ftInteger);
  t.CreateField("Twice", ftInteger, 0, false, fkCalculated);
  t.CreateField("Label", ftString, 20, false, fkCalculated);
  // The handler assigns to calculated fields without calling Edit, which works for them while the
  // record is being read. It is set before Open so that it is in place for the first record.
  t.OnCalcFields = [](TDataSet& ds) {
    int n = ds.FieldByName("N").AsInteger();
    ds.FieldByName("Twice").SetAsInteger(2 * n);
    ds.FieldByName("Label").SetAsString("n=" + std::to_string(n));
  };
  t.Open();
  for (int n : {3, 4}) {
    t.Append();
    t.FieldByName("N").SetAsInteger(n);
    t.Post();
  }
  t.First();
  EXPECT_EQ(t.FieldByName("Twice").AsInteger(), 6);
  t.Next();
  EXPECT_EQ(t.FieldByName("Label").AsString(), "n=4");
  // A filter may use a calculated field, so the calculation has to run before a record is tested.
  // Twice is 6 and 8 for the two records, and 8 alone is above 7.
  t.SetFilter("Twice > 7");
  t.SetFiltered(true);
  EXPECT_EQ(t.RecordCount(), 1);
  EXPECT_EQ(t.FieldByName("N").AsInteger(), 4);
}

TEST(MemTable, FilterCountFollowsTheFilterTextAndTheData) {
  People p;
  p.t.Open();
  for (int i = 1; i <= 10; ++i) p.Add(i, i % 2 ? "odd" : "even");
  p.t.SetFilter("ID > 7");
  // Setting the text doesn't filter by itself. The count stays at ten until filtering is switched
  // on.
  EXPECT_EQ(p.t.RecordCount(), 10);  // not filtered yet
  p.t.SetFiltered(true);
  EXPECT_EQ(p.t.RecordCount(), 3);
  EXPECT_EQ(p.Ids(), (std::vector<int>{8, 9, 10}));
  p.t.SetFilter("Name = 'odd'");
  // The odd IDs up to 10 are 1, 3, 5, 7 and 9. Changing the text while filtering is on must
  // recount, not return the 3 of the previous filter.
  EXPECT_EQ(p.t.RecordCount(), 5);
  p.Add(11, "odd");  // a post makes the cached count stale
  EXPECT_EQ(p.t.RecordCount(), 6);
  // The record number counts the records that pass, over the whole table.
  p.t.First();
  // The third odd record is ID 5, while the third record of the whole table would be ID 3.
  p.t.SetRecNo(3);
  EXPECT_EQ(p.t.FieldByName("ID").AsInteger(), 5);
  p.t.SetRecNo(6);
  EXPECT_EQ(p.t.FieldByName("ID").AsInteger(), 11);
  // Prior and Next step over the records that fail.
  p.t.Prior();
  EXPECT_EQ(p.t.FieldByName("ID").AsInteger(), 9);
  // A bookmark of a record that fails leaves the cursor where it was.
  p.t.SetFiltered(false);
  // Unfiltered, number 2 is ID 2, an "even" record. Once filtering is back on, number 2 is ID 3,
  // and the bookmark of ID 2 has no visible record to go to.
  p.t.SetRecNo(2);
  TBookmark even = p.t.GetBookmark();
  p.t.SetFiltered(true);
  p.t.SetRecNo(2);
  p.t.GotoBookmark(even);
  EXPECT_EQ(p.t.FieldByName("ID").AsInteger(), 3);
  // The filter event can still reject what the text passes.
  p.t.OnFilterRecord = [](TDataSet& ds, bool& accept) {
    accept = ds.FieldByName("ID").AsInteger() != 1;
  };
  // A blank text passes all eleven records and the event then turns away ID 1, which leaves ten.
  p.t.SetFilter(" \t ");
  EXPECT_EQ(p.t.RecordCount(), 10);
}

TEST(MemTable, FilterOnAClosedTableIsStoredThenRefused) {
  People p;
  // The call raises after the text has been stored, and SetFiltered behaves likewise with its
  // flag. Both settings therefore take effect once the table opens, as the count of one out of two
  // records shows.
  EXPECT_MESSAGE(p.t.SetFilter("ID = 1"), "T: Cannot perform this operation on a closed dataset");
  EXPECT_EQ(p.t.Filter(), "ID = 1");
  EXPECT_MESSAGE(p.t.SetFiltered(true), "T: Cannot perform this operation on a closed dataset");
  EXPECT_TRUE(p.t.Filtered());
  p.t.Open();
  p.Add(1, "a");
  p.Add(2, "b");
  EXPECT_EQ(p.t.RecordCount(), 1);
  // A bad text keeps the old one, and with no tree nothing passes.
  EXPECT_MESSAGE(p.t.SetFilter("ID = = 1"),
                 "TFilterParser.Parser.BuildThree: "s +
                     std::string("Две бинарные операции подряд (позиция 5 )"_w));
  EXPECT_EQ(p.t.Filter(), "ID = 1");
  // Filtering is still on but the failed text has left no tree, so the table looks empty although
  // both records are stored.
  p.t.First();
  EXPECT_TRUE(p.t.Eof());
  EXPECT_EQ(p.t.RecordCount(), 0);
}

TEST(MemTable, LocateFoldsOnlyCyrillicAndMatchesPrefixes) {
  People p;
  p.t.Open();
  p.Add(1, "abc");
  // This name and the next differ in the case of their first letter, so one lower-case and one
  // upper-case Cyrillic text are there for the folding to match.
  p.Add(2, "ёжик"_w);
  p.Add(3, "Ёлка"_w);
  p.Add(4, "");
  struct Case {
    std::string key;
    TLocateOptions options;
    int found;  // 0: not found
  };
  // Without the partial option the key must equal the whole text, so "ab" doesn't find "abc". Case
  // folding covers Cyrillic letters alone, which is why "ABC" misses even with the
  // case-insensitive option.
  const Case cases[] = {
      {std::string("ЁЖИК"_w), loCaseInsensitive, 2},
      {std::string("ЁЖИК"_w), 0, 0},
      {std::string("ёжик"_w), 0, 2},
      {"ABC", loCaseInsensitive, 0},  // Latin is not folded
      {"abc", loCaseInsensitive, 1},
      {std::string("ёж"_w), loPartialKey, 2},
      {std::string("ЁЛ"_w), loPartialKey | loCaseInsensitive, 3},
      {std::string("ёл"_w), loPartialKey, 0},
      {"", 0, 4},
      {"", loPartialKey, 1},  // an empty prefix starts every text
      {"ab", 0, 0},
  };
  for (const Case& c : cases) {
    // Starting on the last record proves two things: a hit on an earlier record shows that the
    // search isn't limited to what follows the cursor, and a miss must leave the cursor on 4.
    p.t.SetRecNo(4);
    bool ok = p.t.Locate("Name", TVariant(c.key), c.options);
    EXPECT_EQ(ok, c.found != 0) << AnsiToUtf8(c.key) << " options " << c.options;
    EXPECT_EQ(p.t.FieldByName("ID").AsInteger(), c.found ? c.found : 4) << AnsiToUtf8(c.key);
  }
  // Several fields are separated by semicolons and take one value each, in the same order. Blanks
  // around the names and their letter case don't matter.
  EXPECT_TRUE(p.t.Locate(" id ; NAME ", std::vector<TVariant>{TVariant(3), TVariant("Ёлка"_w)}, 0));
  // No record has Born set, so a null key matches the first record. The same key finds nothing in
  // ID, which is filled everywhere.
  EXPECT_TRUE(p.t.Locate("Born", TVariant::Null(), 0));
  EXPECT_EQ(p.t.FieldByName("ID").AsInteger(), 1);
  EXPECT_FALSE(p.t.Locate("ID", TVariant::Null(), 0));
  EXPECT_MESSAGE(p.t.Locate("Nope", TVariant(1), 0), "T: Field 'Nope' not found");
  EXPECT_MESSAGE(
      p.t.Locate("Photo", TVariant(1), 0),
      "TKMemTable.Locate.GetFieldSize(T): "s + std::string("Неподдерживаемый тип поля ftBlob"_w));
}

TEST(MemTable, BlobsGoThroughStreams) {
  People p;
  p.t.Open();
  p.t.Append();
  p.t.FieldByName("ID").SetAsInteger(1);
  // The length is explicit because of the zero byte inside. Writing the text in two parts checks
  // that writes append.
  std::string bytes("\x89PNG\0\r\n", 7);
  {
    // The inner block closes the stream before Post, so its bytes are in the field when the record
    // is stored.
    auto w = p.t.CreateBlobStream(p.t.FieldByName("Photo"), bmWrite);
    w->WriteAll(bytes.substr(0, 3));
    w->WriteAll(bytes.substr(3));
    // Seven bytes are written so far, so positions 7 to 9 become the zero gap and "!" is the
    // eleventh byte.
    w->SetPosition(10);  // beyond the end: the gap reads as zeros
    w->WriteAll("!");
  }
  p.t.Post();
  auto r = p.t.CreateBlobStream(p.t.FieldByName("Photo"), bmRead);
  EXPECT_EQ(r->ReadAll(), bytes + std::string(3, '\0') + "!");
  EXPECT_MESSAGE(r->WriteAll("x"), "TKMemoryStream.Write: Operation not supported");
  EXPECT_MESSAGE(p.t.CreateBlobStream(p.t.FieldByName("Photo"), bmReadWrite),
                 "TKMemoryStream.Create: Mode bmReadWrite not supported");
  // Clearing a blob drops its bytes.
  p.t.Edit();
  // Clear affects the record being edited, so the Cancel that follows drops the clearing together
  // with the edit.
  p.t.FieldByName("Photo").Clear();
  EXPECT_EQ(p.t.FieldByName("Photo").AsString(), "");
  p.t.Cancel();
  // A write stream closed without writing leaves the field null.
  p.t.Edit();
  // Opening a write stream is enough to replace the old content, even when nothing is written to
  // it.
  p.t.CreateBlobStream(p.t.FieldByName("Photo"), bmWrite).reset();
  p.t.Post();
  EXPECT_TRUE(p.t.FieldByName("Photo").IsNull());
  // The read stream made before still shows the bytes it was made on.
  EXPECT_EQ(r->Size(), 11);
  TMemoryStream saved;
  // Saving a null blob is no error and simply writes nothing.
  static_cast<TBlobField&>(p.t.FieldByName("Photo")).SaveToStream(saved);
  EXPECT_EQ(saved.Size(), 0);
}

// Streams that outlive their record buffer: nothing leaks and nothing is
// written into freed memory (run under ASan/LSan).
TEST(MemTable, BlobStreamsOutlivingTheirRecord) {
  // The fixture lives on the heap so that the test can destroy the table while streams on it are
  // still open.
  auto t = std::make_unique<People>();
  t->t.Open();
  t->Add(1, "a");
  t->t.Edit();
  t->t.FieldByName("Photo").SetAsString("old");
  t->t.Post();
  // This stream is made on the posted "old" and stays open through the edits, the deletion and the
  // end of the table. It must still read "old" at the very end.
  auto read = t->t.CreateBlobStream(t->t.FieldByName("Photo"), bmRead);
  t->t.Edit();
  auto cancelled = t->t.CreateBlobStream(t->t.FieldByName("Photo"), bmWrite);
  cancelled->WriteAll("never stored");
  t->t.Cancel();  // the buffer is re-read while the stream is open
  // Closing after Cancel must not push the bytes into the re-read buffer, so the field keeps its
  // old value.
  cancelled.reset();
  EXPECT_EQ(t->t.FieldByName("Photo").AsString(), "old");
  t->t.Edit();
  auto deleted = t->t.CreateBlobStream(t->t.FieldByName("Photo"), bmWrite);
  deleted->WriteAll("gone with the record");
  // The record goes away in the middle of an edit with its write stream open. Closing the stream
  // afterwards has no record left to store into.
  t->t.Delete();
  deleted.reset();
  t->Add(2, "b");
  t->t.Edit();
  // Two write streams on one field don't merge. The second is both written and closed last, and
  // its content alone remains.
  auto twice1 = t->t.CreateBlobStream(t->t.FieldByName("Photo"), bmWrite);
  auto twice2 = t->t.CreateBlobStream(t->t.FieldByName("Photo"), bmWrite);
  twice1->WriteAll("first");
  twice2->WriteAll("second");
  twice1.reset();
  twice2.reset();
  t->t.Post();
  EXPECT_EQ(t->t.FieldByName("Photo").AsString(), "second");
  t->t.Edit();
  auto closed = t->t.CreateBlobStream(t->t.FieldByName("Photo"), bmWrite);
  closed->WriteAll("table closes first");
  // A read stream can also be made on a text field. It keeps the name "b" readable after the table
  // is gone.
  auto destroyedRead = t->t.CreateBlobStream(t->t.FieldByName("Name"), bmRead);
  t.reset();  // the table goes while both streams are open
  // With the table destroyed, writing and closing must still work on memory that the stream itself
  // keeps alive.
  closed->WriteAll(" and more");
  closed.reset();
  EXPECT_EQ(read->ReadAll(), "old");
  EXPECT_EQ(destroyedRead->ReadAll(), "b");
}

TEST(MemTable, OpeningRefusesTypesWithoutStorageAndOversizedLayouts) {
  {
    TKMemTable t("T");
    // Open builds the default fields from the definitions before it lays out the record, so an
    // unsupported type shows up there. The failure must undo the fields and leave the table
    // closed.
    t.FieldDefs().Add("W", ftWideString, 10);
    EXPECT_MESSAGE(t.Open(), "TKMemTable.CalcFieldOffset.GetTypeSize(T): "s +
                                 std::string("Неподдерживаемый тип поля ftWideString"_w));
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(t.FieldCount(), 0);  // the default fields went with the failed open
  }
  {
    TKMemTable t("T");
    // A value with no name in the enumeration appears in the message as its number.
    t.FieldDefs().Add("X", static_cast<TFieldType>(99));
    EXPECT_MESSAGE(t.Open(), "TKMemTable.CalcFieldOffset.GetTypeSize(T): "s +
                                 std::string("Неподдерживаемый тип поля 99"_w));
  }
  {
    // 8 bytes a value: 8191 doubles and their null map pass 65535 bytes.
    TKMemTable t("T");
    // 8191 values take 65528 bytes, which would fit by themselves. The null map, one bit a field,
    // adds 1024 bytes and takes the total to 66552.
    for (int i = 0; i < 8191; ++i) t.FieldDefs().Add("F" + std::to_string(i), ftFloat);
    EXPECT_MESSAGE(t.Open(), "Range check error");
  }
  {
    TKMemTable t("T");
    for (int i = 0; i < 8000; ++i) t.FieldDefs().Add("F" + std::to_string(i), ftFloat);
    t.Open();
    // 8000 fields need 1000 bytes of null map and 64000 bytes of values. At 65000 the record stays
    // under the 65535 limit.
    EXPECT_EQ(t.DataSize(), 1000 + 8000 * 8);
  }
  TKMemTable t("T");
  EXPECT_MESSAGE(t.CreateField("S", ftString, kMaxStringSize + 1), "T: Invalid field size");
  EXPECT_MESSAGE(t.FieldByName("Q"), "T: Field 'Q' not found");
  EXPECT_MESSAGE(t.First(), "T: Cannot perform this operation on a closed dataset");
  EXPECT_MESSAGE(t.RecordCount(), "T: Cannot perform this operation on a closed dataset");
}

TEST(MemTable, AFieldOfAnotherTableIsRefusedNotMisread) {
  People a, b;
  // The rename lets the message show which table refused. Without it both would report themselves
  // as T.
  b.t.SetName("B");
  a.t.Open();
  b.t.Open();
  a.Add(1, "a");
  b.Add(2, "b");
  int32_t v = 0;
  // Both tables have an ID field and the same layout, so a lookup by name or offset would quietly
  // return the wrong table's value. The field has to be matched by its owner instead.
  EXPECT_MESSAGE(b.t.GetFieldData(a.t.FieldByName("ID"), &v),
                 "TMemTable.GetFieldOffset(B): "s + std::string("поле ID не найдено!"_w));
}

TEST(MemTable, ClosingDropsRecordsAndDefaultFieldsButKeepsOwnFields) {
  TKMemTable t;
  t.FieldDefs().Add("A", ftInteger);
  t.Open();
  // These fields were made by Open from the definitions, so Close removes them again. The People
  // fields were created explicitly and stay, although the records go in both cases.
  EXPECT_TRUE(t.DefaultFields());
  t.Append();
  t.FieldByName("A").SetAsInteger(1);
  t.Post();
  t.Close();
  EXPECT_EQ(t.FieldCount(), 0);
  People p;
  p.t.Open();
  p.Add(1, "a");
  p.t.Close();
  EXPECT_EQ(p.t.FieldCount(), 4);
  p.t.Open();
  EXPECT_EQ(p.t.RecordCount(), 0);
}

TEST(MemTable, EventsRunAroundTheOperations) {
  People p;
  std::string log;
  // The returned handler holds the log by reference and its own mark by value, so the handlers
  // share one log and the final string shows the order in which they ran.
  auto note = [&](const char* what) { return [&log, what](TDataSet&) { log += what; }; };
  p.t.BeforeOpen = note("[open");
  p.t.AfterOpen = note("open]");
  p.t.BeforeInsert = note("[ins");
  p.t.OnNewRecord = [&](TDataSet& ds) {
    log += "new";
    ds.FieldByName("ID").SetAsInteger(42);
  };
  p.t.BeforePost = note("[post");
  p.t.AfterPost = note("post]");
  p.t.BeforeDelete = note("[del");
  p.t.AfterDelete = note("del]");
  p.t.Open();
  p.t.Append();
  EXPECT_FALSE(p.t.Modified());  // what OnNewRecord sets is not a change
  // An explicit Post stores the new record even though it counts as unmodified. CheckBrowseMode
  // would have dropped it in the same state.
  p.t.Post();
  EXPECT_EQ(p.t.FieldByName("ID").AsInteger(), 42);
  p.t.Delete();
  // OnNewRecord runs after BeforeInsert and before the post, so the values it sets are there when
  // the record is stored.
  EXPECT_EQ(log, "[openopen][insnew[postpost][deldel]");
  p.t.Edit();  // empty: becomes an insert
  EXPECT_EQ(p.t.State(), TDataSetState::dsInsert);
  p.t.FieldByName("Name").SetAsString("y");
  p.t.Post();
  EXPECT_EQ(p.t.RecordCount(), 1);
}

}  // namespace
}  // namespace kes::core
