/*
 * Feeds event records and script requests to the core's sender window and checks what comes out:
 * the client items gathered in clients_, the new monitor lines, and the form's Notices to
 * listeners. Records go in through SendEventRecord or a directly sent window message, while a
 * script request is posted and needs ProcessMessages before it arrives. Monitor checks take
 * LineCount first and read only the lines added after it. The last case runs the close to its end
 * and then expects a further record to change nothing.
 */
#include "core/events/SenderEvent.h"

#include <gtest/gtest.h>

#include "core/startup/Application.h"
#include "platform/Messages.h"
#include "tests/core/ShellCoreFixture.h"

using namespace kes::core;
using namespace kes::core::testing;
using namespace kes::platform;

namespace {

using SenderEvent = ShellCoreTest;

TEST_F(SenderEvent, RecordsReachTheClientsInOrderWithOneMonitorLineEach) {
  const std::size_t before = LineCount();
  Form().SendEventRecord(5, kRecNewEvent, 0x01000300, -1, TEventBody{.Event = 251}, nullptr, 2);
  Form().SendEventRecord(6, kRecLoopState, 0x01000301, -1,
                         TObjectStateBody{.Number = 6, .State = 3, .States = {}}, nullptr, 3);
  Form().SendEventRecord(7, 7, 0, -1, TEventBody{}, nullptr, 0);  // no such type: nothing
  ASSERT_EQ(clients_.Items.size(), 2u);
  for (const auto& item : clients_.Items) {
    EXPECT_EQ(item.Kind, kClientEventCore);
    ASSERT_EQ(item.Data.size(), kEventRecordSize);
  }
  // Offset 32 holds the low byte of the record type.
  EXPECT_EQ(clients_.Items[0].Data[32], kRecNewEvent);
  EXPECT_EQ(clients_.Items[1].Data[32], kRecLoopState);
  const auto lines = Lines(before);
  ASSERT_EQ(lines.size(), 2u);
  // rfind with position 0 is a starts-with test, so the rest of the line is left open. Address
  // 0x01000300 prints byte by byte from the top as 1.0.3.0.
  EXPECT_EQ(lines[0].rfind("Ответ:1 1.0.3.0: Id:5\"", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("Ответ:2 1.0.3.1: Id:6\"", 0), 0u) << lines[1];
  // The listeners hear of the new event only, with the record as sent.
  ASSERT_EQ(Form().Notices.size(), 1u);
  EXPECT_EQ(Form().Notices[0].Kind, "new");
  EXPECT_EQ(std::string(Form().Notices[0].Record.begin(), Form().Notices[0].Record.end()),
            clients_.Items[0].Data);
  Form().SendEventRecord(1, kRecOldEvent, 0, -1, TEventBody{}, nullptr, 0);
  ASSERT_EQ(Form().Notices.size(), 2u);
  EXPECT_EQ(Form().Notices[1].Kind, "old");
}

TEST_F(SenderEvent, ARecordOfAnotherTypeGoesOutEmptyAndTypesOutsideTheRangeNotAtAll) {
  const TCoreEventRecord record = EndOfLoadRecord();
  const HWND sender = Form().SenderEvent()->Handle();
  // SendMessage returns only after handling, so a record on the stack is enough. Of the five sends
  // two reach the clients: the matching type with its full record, and type 12, which differs from
  // the record's own type, with empty data. Types 0 and 501 and the null record add nothing.
  SendMessage(sender, WM_SENDER_CORE_EVENT, kRecEndOfLoad, reinterpret_cast<LPARAM>(&record));
  SendMessage(sender, WM_SENDER_CORE_EVENT, 12, reinterpret_cast<LPARAM>(&record));
  SendMessage(sender, WM_SENDER_CORE_EVENT, 0, reinterpret_cast<LPARAM>(&record));
  SendMessage(sender, WM_SENDER_CORE_EVENT, 501, reinterpret_cast<LPARAM>(&record));
  SendMessage(sender, WM_SENDER_CORE_EVENT, 12, 0);
  ASSERT_EQ(clients_.Items.size(), 2u);
  EXPECT_EQ(clients_.Items[0].Data.size(), kEventRecordSize);
  EXPECT_TRUE(clients_.Items[1].Data.empty());
}

TEST_F(SenderEvent, AScriptRequestGoesOutAsItsFirst821Bytes) {
  auto request = std::make_unique<TScriptRequestRecord>();
  const std::string name = std::string("Сценарий"_w);
  // The name is a counted string: its length in byte 0, its characters from byte 1.
  request->Bytes[0] = static_cast<std::uint8_t>(name.size());
  std::copy(name.begin(), name.end(), request->Bytes.begin() + 1);
  request->Bytes[820] = 0x5A;
  request->Bytes[821] = 0x77;  // beyond what a client receives
  const std::size_t before = LineCount();
  ASSERT_TRUE(PostRecord(Form().SenderEvent()->Handle(), WM_SENDER_SCRIPT_REQUEST,
                         kScriptRequestKind, std::move(request)));
  ProcessMessages();
  ASSERT_EQ(clients_.Items.size(), 1u);
  EXPECT_EQ(clients_.Items[0].Kind, kClientEventScript);
  ASSERT_EQ(clients_.Items[0].Data.size(), 821u);
  EXPECT_EQ(static_cast<std::uint8_t>(clients_.Items[0].Data[820]), 0x5A);
  EXPECT_EQ(Lines(before),
            std::vector<std::string>{"1:Запрос на выполнение сценария: \"Сценарий\""});
}

TEST_F(SenderEvent, NothingIsSentOnceTheCloseHasBegunItsSecondPhase) {
  Form().Close();
  ASSERT_EQ(Application().Run(), 0);
  ASSERT_TRUE(Form().Closing());
  // Phase 1 sent the close's own record (event 310); nothing goes after it.
  const std::size_t items = clients_.Items.size();
  const std::size_t notices = Form().Notices.size();
  Form().SendEventRecord(1, kRecNewEvent, 0, -1, TEventBody{}, nullptr, 0);
  EXPECT_EQ(clients_.Items.size(), items);
  EXPECT_EQ(Form().Notices.size(), notices);
}

}  // namespace
