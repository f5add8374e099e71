// The device-image routines on controllers read from a described image:
// the time-window and access-level comparisons and the routines that write
// a database window or level into the image, read back by the comparisons.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "devconf/DeviceConf.h"
#include "devconf/TimeWins.h"
#include "tests/services/ImageSupport.h"

namespace kes::services {
namespace {

using access::TIdenticalItemsList;
using access::TTimeWindow;
using testing::At;

// Runs the time-window and access-level routines of TDeviceImages on controllers whose
// configuration image lies in memory. A test makes a controller with Controller() and database
// records with Window() and Level(), lets the comparisons fill the row lists, writes a window or
// level, and compares again or reads the image through its accessors. The row lists tie the steps
// together: row n names the database records found in device window or group n. Comments sent by
// the routines collect in one vector, which stays filled until a test clears it.
class DeviceImage : public ::testing::Test, protected testing::ImageHome {
 protected:
  // Base classes are constructed before members, so the inherited part of the fixture already
  // exists when its reference is handed over here.
  TDeviceImages images{*this};
  struct Comment {
    std::string Text;
    int32_t Type;
  };
  std::vector<Comment> comments;
  // The sink captures the fixture and appends to `comments`, so it must not outlive the test. It
  // also checks the fixed arguments: every call given this sink passes request 7, and any other
  // number arriving here fails the test.
  TCommentSink Sink() {
    return [this](model::TRSDevice*, const std::string& text, int32_t id, const std::string& method,
                  int32_t type, int64_t request) {
      EXPECT_EQ(id, 0);
      EXPECT_EQ(method, "SetGroupOfID");
      EXPECT_EQ(request, 7);
      // The routines report in the ANSI code page; converting here lets the tests compare with the
      // UTF-8 literals of this source.
      comments.push_back({platform::AnsiToUtf8(text), type});
    };
  }
  // The reference points into the controller's current configuration, so writes through it change
  // the image that the comparisons read.
  static devconf::TTimeWin& DeviceWindow(model::TRSDevice& d, int n) {
    return d.Configuration()->TimeWins()->GetTimeWin(n);
  }
  static devconf::TAccessGroup& DeviceGroup(model::TRSDevice& d, int g) {
    return d.Configuration()->Groups()->GetGroup(g);
  }
};

// Each case pairs one device window with one database window and states whether they count as
// equal. In the v1.10 cases the day byte 0x81 has bits 0 and 7 set, and it matches 1 | 1 << 14:
// bit 7 of the byte answers to bit 14 of the database word.
TEST_F(DeviceImage, WindowComparisonByModel) {
  // Device window 1 is filled by `fill` (cleared first); the database
  // window has the intervals given.
  using TFill = std::function<void(devconf::TTimeWin&)>;
  // Builds a filler that sets whole hours in interval 1 and leaves the day format to `days`,
  // because the models differ in it. The returned lambda copies its captures, as it runs long
  // after this call has returned.
  const auto one = [](uint8_t bh, uint8_t eh, std::function<void(devconf::TTimeInterval&)> days) {
    return [=](devconf::TTimeWin& w) {
      devconf::TTimeInterval& i = w.GetInterval(1);
      i.SetBeginHour(bh);
      i.SetEndHour(eh);
      days(i);
    };
  };
  struct Case {
    const char* name;
    int type, version;
    TFill fill;
    std::vector<Interval> database;
    bool equal;
  } cases[] = {
      {"4 v1.10: bit 14 is day 8",
       4,
       110,
       one(8, 17, [](auto& i) { i.SetDaysByte(0x81); }),
       {{At(8, 0), At(17, 0), 1 | 1 << 14}},
       true},
      {"4 v1.10: day 8 missing",
       4,
       110,
       one(8, 17, [](auto& i) { i.SetDaysByte(0x81); }),
       {{At(8, 0), At(17, 0), 1}},
       false},
      // Version 1.20 compares no days, and none of its intervals counts as
      // empty: the database window lists all eight.
      {"4 v1.20: days not compared",
       4,
       120,
       one(8, 17, [](auto& i) { i.SetDaysByte(0x01); }),
       {{At(8, 0), At(17, 0), 0x7E},
        {0, 0, 0},
        {0, 0, 0},
        {0, 0, 0},
        {0, 0, 0},
        {0, 0, 0},
        {0, 0, 0},
        {0, 0, 3}},
       true},
      {"4 v1.20: no interval is empty",
       4,
       120,
       one(8, 17, [](auto& i) { i.SetDaysByte(0x01); }),
       {{At(8, 0), At(17, 0), 0x7E}},
       false},
      {"4 v2.00: the day word",
       4,
       200,
       one(8, 17, [](auto& i) { i.SetDaysWord(0x4001); }),
       {{At(8, 0), At(17, 0), 0x4001}},
       true},
      {"4 v2.00: another word",
       4,
       200,
       one(8, 17, [](auto& i) { i.SetDaysWord(0x4001); }),
       {{At(8, 0), At(17, 0), 0x0001}},
       false},
      {"16: word and mode",
       16,
       105,
       one(8, 17,
           [](auto& i) {
             // The word and the mode both agree with the database interval, whose fourth value is
             // the mode. The next case changes that value alone, from 2 to 1, and must fail.
             i.SetDaysWord(0x0003);
             i.SetDaysMode(2);
           }),
       {{At(8, 0), At(17, 0), 3, 2}},
       true},
      {"16: another mode",
       16,
       105,
       one(8, 17,
           [](auto& i) {
             i.SetDaysWord(0x0003);
             i.SetDaysMode(2);
           }),
       {{At(8, 0), At(17, 0), 3, 1}},
       false},
      {"16: 23:59:59 is 24:00",
       16,
       105,
       one(8, 24, [](auto& i) { i.SetDaysWord(1); }),
       {{At(8, 0), At(23, 59, 59), 1}},
       true},
      {"16: another begin",
       16,
       105,
       one(9, 17, [](auto& i) { i.SetDaysWord(1); }),
       {{At(8, 0), At(17, 0), 1}},
       false},
      {"16: a surplus interval that is not empty",
       16,
       105,
       [](devconf::TTimeWin& w) {
         // Interval 1 agrees with the database, days included, since both are 0. The begin hour in
         // interval 2 is then the sole difference, so the result depends on the surplus interval.
         w.GetInterval(1).SetBeginHour(8);
         w.GetInterval(1).SetEndHour(17);
         w.GetInterval(2).SetBeginHour(1);
       },
       {{At(8, 0), At(17, 0), 0}},
       false},
      {"16: empty against none", 16, 105, [](devconf::TTimeWin&) {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::TRSDevice& d = Controller(c.type, c.version);
    devconf::TTimeWin& w = DeviceWindow(d, 1);
    w.Clear();
    // The calendar is reset apart from the intervals, and just for models that have one. A
    // leftover day type would make a window unequal for a reason the case does not name.
    if (w.Holidays())
      for (int m = 1; m <= 12; ++m)
        for (int day = 1; day <= 31; ++day) w.Holidays()->SetDayType(m, day, 0);
    c.fill(w);
    TTimeWindow& t = Window(50, c.database);
    EXPECT_EQ(TDeviceImages::WindowEquals(*d.Configuration(), w, t), c.equal);
    // Every case creates database window 50 anew, so the old one goes first; `t` must not be used
    // after this.
    windows.clear();
  }
}

TEST_F(DeviceImage, MoreDatabaseIntervalsAndHolidaysNeverMatch) {
  model::TRSDevice& d = Controller(16, 105);
  devconf::TTimeWin& w = DeviceWindow(d, 1);
  w.Clear();
  for (int m = 1; m <= 12; ++m)
    for (int day = 1; day <= 31; ++day) w.Holidays()->SetDayType(m, day, 0);
  // One interval more than the device window can hold. All of them are empty, so the count alone
  // has to cause the mismatch.
  std::vector<Interval> many(static_cast<size_t>(w.IntervalCount() + 1), {0, 0, 0});
  EXPECT_FALSE(TDeviceImages::WindowEquals(*d.Configuration(), w, Window(51, many)));
  TTimeWindow& holiday = Window(52, {});
  // The same window matches while its calendar is blank, which proves that the failure below comes
  // from the one holiday.
  EXPECT_TRUE(TDeviceImages::WindowEquals(*d.Configuration(), w, holiday));
  // Both indexes count from zero: month 5 is index 4 and day 9 is index 8. The device has day type
  // 0 there.
  holiday.RawCalendar[4][8] = 3;  // 9 May
  EXPECT_FALSE(TDeviceImages::WindowEquals(*d.Configuration(), w, holiday));
}

// Writes window 30 in three day formats and expects the comparison to recognise it. Database
// window 1 is special: it belongs to row 0, which stands before the device's own windows.
TEST_F(DeviceImage, WrittenWindowsAreFoundAgainAndIdOneStandsForZero) {
  struct Case {
    int type, version;
    int32_t days;
  } cases[] = {{4, 110, 0x05 | 1 << 14}, {4, 200, 0x1F}, {16, 105, 0x0103}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " v" + std::to_string(c.version));
    model::TRSDevice& d = Controller(c.type, c.version);
    Window(1, {{At(0, 0), At(23, 59, 59), 0xFFFF}}, "Всегда");
    Window(30, {{At(8, 30), At(23, 59, 59), c.days, 1}, {At(1, 0), At(2, 0), c.days}});
    images.CompareTimeWindows(d);
    TIdenticalItemsList& list = Windows(d);
    // The extra row is row 0, so the row number equals the device window number from 1 on.
    ASSERT_EQ(list.RowCount, d.Configuration()->TimeWins()->Count() + 1);
    EXPECT_EQ(list.Rows[0], std::vector<int32_t>{1});
    // No device window matches a database window yet, so row 1 is free, and the write below is
    // expected to return that number.
    EXPECT_EQ(list.FirstEmptyRow(), 1);

    EXPECT_EQ(images.AddTimeWinToConfiguration(d, 30), 1);
    devconf::TTimeInterval& first = DeviceWindow(d, 1).GetInterval(1);
    // The database ends its day at 23:59:59, the device at 24:00. The write turns one into the
    // other, and the comparison has to accept them as equal.
    EXPECT_EQ(first.GetEndHour(), 24);
    EXPECT_EQ(first.GetEndMinute(), 0);
    if (c.type == 4 && c.version == 110) {
      // 0x05 keeps bits 0 and 2, and bit 14 of the database word becomes bit 7: 0x05 | 0x80 =
      // 0x85.
      EXPECT_EQ(first.GetDaysByte(), 0x85);
    }
    // A written window of "Всегда" would land in row 1 and up: it never does.
    EXPECT_TRUE(images.SetTimeWinInConfiguration(d, 2, 1));
    // The list is filled again from the changed image; the reference taken earlier still shows the
    // new rows.
    images.CompareTimeWindows(d);
    EXPECT_EQ(list.Rows[1], std::vector<int32_t>{30});
    EXPECT_TRUE(list.Rows[2].empty());
    windows.clear();
  }
  EXPECT_EQ(timeLog.back(), "TimeWriting FINISH");
}

// Checks the two ways an edit can fail: a value out of range throws, an unknown database ID
// returns false. In both, the image must stay as it was.
TEST_F(DeviceImage, WindowEditsThatFailChangeNothing) {
  model::TRSDevice& d = Controller(16, 105);
  Window(30, {{At(8, 0), At(17, 0), 1}});
  // Puts real content into window 1 first, so that a failed edit which clears or partly overwrites
  // it shows up in the bytes.
  EXPECT_TRUE(images.SetTimeWinInConfiguration(d, 1, 30));
  // Copies the first 4352 cells by value, so the later comparison does not depend on the live
  // image.
  const auto bytes = [&] {
    std::vector<uint8_t> out;
    for (int a = 0; a < 4352; ++a) out.push_back(d.Configuration()->EEPROM()->GetByte(a));
    return out;
  };
  const std::vector<uint8_t> before = bytes();
  // Eleven intervals are more than this controller's window takes. The edit must find that out
  // before it changes a cell.
  std::vector<Interval> many(11, {At(1, 0), At(2, 0), 1});
  Window(31, many);
  EXPECT_THROW(images.SetTimeWinInConfiguration(d, 1, 31), platform::ERangeError);
  // Window numbers start at 1, so 0 lies below the range and 17 above it; database window 30
  // itself is valid.
  EXPECT_THROW(images.SetTimeWinInConfiguration(d, 0, 30), platform::ERangeError);
  EXPECT_THROW(images.SetTimeWinInConfiguration(d, 17, 30), platform::ERangeError);
  EXPECT_FALSE(images.SetTimeWinInConfiguration(d, 1, 999));
  EXPECT_EQ(bytes(), before);
}

// Level 61 asks for a confirming level on entry, and its group must name that level's group by
// number. Level 60 therefore needs a group before the group of level 61 can be completed.
TEST_F(DeviceImage, LevelsWithConfirmingLevelsAreWrittenAndFoundInTwoPasses) {
  model::TRSDevice& d = Controller(16, 105);
  TTimeWindow& day = Window(30, {{At(8, 0), At(17, 0), 1}}, "День");
  // The window rows are filled before the levels are compared or written. Window 30 is not in the
  // device yet, so writing the level has to add it.
  images.CompareTimeWindows(d);
  access::TDeviceRights& confirm = Level(60, d, "Охрана");
  confirm.DoorPresent = true;
  confirm.EntryMode = confirm.ExitMode = 1;
  confirm.DoorTimeWindow = &day;
  access::TDeviceRights& main = Level(61, d, "Склад");
  main.DoorPresent = true;
  main.EntryMode = 3;
  main.EntryConfirmID = 60;
  main.ExitMode = 1;
  main.DoorTimeWindow = &day;
  images.CompareAccessLevels(d);
  EXPECT_EQ(Groups(d).Rows[0], std::vector<int32_t>{2});

  // The result is the group of level 61 itself. Level 60 took group 1, so 2 is returned.
  EXPECT_EQ(images.AddGroupWithConfirmToConfiguration(d, 61, Sink(), 7), 2);
  ASSERT_EQ(comments.size(), 2u);  // the window, not held, then written
  EXPECT_EQ(comments[0].Type, 1);
  EXPECT_EQ(comments[1].Text, "Окно времени \"День\" успешно записано в прибор");
  EXPECT_EQ(comments[1].Type, 2);
  // This is the device's group number, not the database ID: level 60 is stored in group 1.
  EXPECT_EQ(DeviceGroup(d, 2).GetConfirmGroupEnter(1), 1);
  EXPECT_EQ(DeviceGroup(d, 2).GetTimeWin(), 1);

  // Rebuilds the window and level rows from the image, so the expectations below rest on what was
  // really written.
  images.ApplyDeviceConfiguration(d);
  EXPECT_EQ(Windows(d).Rows[1], std::vector<int32_t>{30});
  EXPECT_EQ(Groups(d).Rows[1], std::vector<int32_t>{60});
  EXPECT_EQ(Groups(d).Rows[2], std::vector<int32_t>{61});
}

// Two guests pass only together: the level confirms itself. It is written
// as one group naming itself as the confirming group, and the comparison
// finds it there again.
TEST_F(DeviceImage, ALevelConfirmingItselfIsWrittenOnceAndFoundAgain) {
  model::TRSDevice& d = Controller(16, 105);
  TTimeWindow& day = Window(30, {{At(8, 0), At(17, 0), 1}}, "День");
  images.CompareTimeWindows(d);
  access::TDeviceRights& guests = Level(62, d, "Гости");
  guests.DoorPresent = true;
  guests.EntryMode = guests.ExitMode = 3;
  // Entry and exit both name the level's own ID, so the search for a confirming level leads back
  // to the level being written.
  guests.EntryConfirmID = guests.ExitConfirmID = 62;
  guests.DoorTimeWindow = &day;
  images.CompareAccessLevels(d);

  // Group 1 is returned, where a separate confirming level would have taken it and pushed this one
  // to group 2.
  EXPECT_EQ(images.AddGroupWithConfirmToConfiguration(d, 62, Sink(), 7), 1);
  // Only the window is reported (not held, then written).
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(comments[1].Text, "Окно времени \"День\" успешно записано в прибор");
  EXPECT_EQ(DeviceGroup(d, 1).GetEnter(), 3);
  // The group holds its own number, so that number has to be settled before the confirming fields
  // are written.
  EXPECT_EQ(DeviceGroup(d, 1).GetConfirmGroupEnter(1), 1);
  EXPECT_EQ(DeviceGroup(d, 1).GetConfirmGroupExit(1), 1);

  images.ApplyDeviceConfiguration(d);
  EXPECT_EQ(Groups(d).Rows[1], std::vector<int32_t>{62});
  // An empty second row shows that the level was not stored a second time as its own confirmer.
  EXPECT_TRUE(Groups(d).Rows[2].empty());
}

TEST_F(DeviceImage, LoopRightsByVersion) {
  struct Case {
    int version;
    bool enterExitOne;  // 1.05 and 1.06 mark a controlled loop in the entry/exit mode
  } cases[] = {{105, true}, {106, true}, {107, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // Levels 62 and 64 are created anew for every version, so those of the previous round are
    // removed first.
    levels.clear();
    model::TRSDevice& d = Controller(16, c.version);
    TTimeWindow& night = Window(30, {{At(20, 0), At(23, 0), 1}}, "Ночь");
    images.CompareTimeWindows(d);
    access::TDeviceRights& r = Level(62, d);
    r.PartitionPresent = true;
    r.PartitionTimeWindow = &night;
    r.LoopRights->SetCount(1);
    r.LoopRights->GetItem(0)->Number = 2;
    r.LoopRights->GetItem(0)->Arm = true;
    // The same loop with the other right: a group of its own.
    access::TDeviceRights& other = Level(64, d);
    // This level differs from level 62 in the right alone: same loop 2 and same window, but Disarm
    // in place of Arm. A comparison that ignored the kind of right would list both in row 4.
    other.PartitionPresent = true;
    other.PartitionTimeWindow = &night;
    other.LoopRights->SetCount(1);
    other.LoopRights->GetItem(0)->Number = 2;
    other.LoopRights->GetItem(0)->Disarm = true;
    images.CompareAccessLevels(d);
    // An empty sink is accepted here, and the write must still succeed.
    ASSERT_TRUE(images.SetGroupInConfiguration(d, 4, true, {}, 62, 7));
    devconf::TAccessGroup& g = DeviceGroup(d, 4);
    EXPECT_TRUE(g.GetMustBeControl());
    EXPECT_FALSE(g.GetMustBeAccess());
    EXPECT_TRUE(g.GetShleifArm(2));
    EXPECT_FALSE(g.GetShleifDisarm(2));
    // No door right was given, so a non-zero exit mode can come from the loop control alone: 1 for
    // 105 and 106, 0 for 107.
    EXPECT_EQ(g.GetExit(), c.enterExitOne ? 1 : 0);
    images.ApplyDeviceConfiguration(d);
    EXPECT_EQ(Groups(d).Rows[4], std::vector<int32_t>{62});
    levels.clear();  // the levels follow their windows: they go first
    windows.clear();
  }
  // Before 1.05 the controller holds no loop rights: the level is refused.
  levels.clear();
  model::TRSDevice& old = Controller(16, 104);
  images.CompareTimeWindows(old);
  access::TDeviceRights& r = Level(63, old, "Старый");
  r.LoopRights->SetCount(1);
  r.LoopRights->GetItem(0)->Arm = true;
  // The refusal is expected with writing allowed, so it comes from the controller's version and
  // not from the write flag.
  EXPECT_FALSE(images.SetGroupInConfiguration(old, 1, true, Sink(), 63, 7));
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0].Type, 2);
  EXPECT_NE(comments[0].Text.find("не поддерживается управление ШС"), std::string::npos);
}

TEST_F(DeviceImage, RefusedLevelsLeaveTheGroupAsItWas) {
  model::TRSDevice& d = Controller(16, 105);
  images.CompareTimeWindows(d);
  images.CompareAccessLevels(d);
  devconf::TAccessGroup& g = DeviceGroup(d, 1);
  // Marker values that none of the cases asks for. If a refused level touched the group before its
  // checks were done, 2 or 9 would be lost.
  g.SetEnter(2);
  g.SetTimeWin(9);
  struct Case {
    const char* name;
    std::function<void(access::TDeviceRights&)> fill;
    bool write;
    std::vector<std::string> comments;
  } cases[] = {
      {"two-person entry without its level",
       [](access::TDeviceRights& r) {
         // Level 77 does not exist, so no group can confirm the entry. The check has to come
         // before the missing door window, because one comment is expected.
         r.DoorPresent = true;
         r.EntryMode = 3;
         r.EntryConfirmID = 77;
       },
       true,
       {"В приборе не хранится уровень доступа подтверждения входа по 2м лицам"}},
      {"access window not held, not to be written",
       [](access::TDeviceRights& r) {
         r.DoorPresent = true;
         r.EntryMode = 1;
       },
       false,
       {"В приборе не хранится окно времени \"Не найдено\""}},
      {"control without a control window",
       [](access::TDeviceRights& r) {
         // Writing is allowed here, so two comments are expected in this order: the window is not
         // held, then the attempt to write it failed.
         r.PartitionPresent = true;
         r.LoopRights->SetCount(1);
         r.LoopRights->GetItem(0)->Number = 1;
         r.LoopRights->GetItem(0)->Arm = true;
       },
       true,
       {"В приборе не хранится окно времени \"Не найдено\"",
        "Ошибка записи окна времени \"Не найдено\" в прибор"}},
  };
  int32_t id = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    comments.clear();
    // IDs run from 71 to 73, one new level per case, filled before the routine looks it up.
    c.fill(Level(++id, d));
    EXPECT_FALSE(images.SetGroupInConfiguration(d, 1, c.write, Sink(), id, 7));
    std::vector<std::string> texts;
    for (const Comment& m : comments) texts.push_back(m.Text);
    EXPECT_EQ(texts, c.comments);
    EXPECT_EQ(g.GetEnter(), 2);
    EXPECT_EQ(g.GetTimeWin(), 9);
    EXPECT_FALSE(g.GetMustBeControl());
    EXPECT_TRUE(Groups(d).Rows[1].empty());
  }
  // An unknown level gives false, while a group number out of range throws even for the existing
  // level 71.
  EXPECT_FALSE(images.SetGroupInConfiguration(d, 1, true, Sink(), 999, 7));
  EXPECT_THROW(images.SetGroupInConfiguration(d, 33, true, Sink(), 71, 7), platform::ERangeError);
}

TEST_F(DeviceImage, ComparisonsWithoutConfigurationReportTheAddress) {
  // This device has a description but no configuration was read into it.
  auto bare = Described({16, 105, 8191, 64, ""});
  images.ApplyDeviceConfiguration(*bare);
  // One call leaves two reports, and the first must name the device by its address in the form
  // 1\0\5.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], "Конфигурация не считана 1\\0\\5");
}

}  // namespace
}  // namespace kes::services
