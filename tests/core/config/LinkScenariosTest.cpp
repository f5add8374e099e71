// The scenario, camera, reply and rename steps of the configuration load,
// through the real objects of the access and model folders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/Access.h"
#include "core/window/KesCore.h"
#include "model/params/EncryptedFile.h"
#include "model/rs/VideoObjects.h"
#include "script/RenameCollectEvent.h"
#include "tests/core/LinkFixture.h"
#include "tests/core/TransferBuilder.h"

using namespace kes;
using namespace kes::core;
using kes::core::testing::TLinkFixture;
namespace tb = kes::core::testing::tb;

namespace {

class Cameras : public TLinkFixture {};

// A refused record keeps its place as a null entry, so positions in the collections match
// positions in the tables. Code that walks these collections has to expect nulls.
TEST_F(Cameras, SlotsPerRecordAddressFromTheIdAndTheFirstState) {
  b_.Add(tb::VideoSystem{.ID = 3, .Name = "VS", .VinspType = 2, .GIndex = 9, .ComputerID = 14});
  b_.Add(tb::VideoSystem{.ID = -1});
  b_.Add(tb::Camera{.ID = 21,
                    .Name = "Вход",
                    .Value202 = 202,
                    .CameraIndex = 4,
                    .VideoSystemID = 3,
                    .Value222 = 222,
                    .CameraMode = 1,
                    .CameraState = 24});
  b_.Add(tb::Camera{.ID = -1});
  // The missing system 8 is not reported, and the camera is made all the same: the two expected
  // reports come from the records of ID -1.
  b_.Add(tb::Camera{.ID = 22, .VideoSystemID = 8});  // state -1, no such video system
  form_.LoadVideoSysts();
  form_.LoadVideoCams();
  EXPECT_EQ(Reports(), (std::vector<std::string>{"Неверная ссылка на видеосистему (MyVideoSyst)",
                                                 "Неверная ссылка на видеокамеру (MyVideo)"}));
  ASSERT_EQ(M().VideoSystems->size(), 2u);
  EXPECT_EQ((*M().VideoSystems)[1], nullptr);
  auto* system = dynamic_cast<model::TVideoSyst*>((*M().VideoSystems)[0]);
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->VinspType, 2);
  EXPECT_EQ(system->ComputerID, 14);
  EXPECT_EQ(system->Index(), 9);
  // The camera load enters each camera in its video system by ID, so the systems are loaded first.
  // Camera 22 names another system and is not in this list.
  EXPECT_EQ(system->CameraIDs(), std::vector<std::int32_t>{21});

  ASSERT_EQ(M().VideoCams->size(), 3u);
  EXPECT_EQ((*M().VideoCams)[1], nullptr);
  auto* camera = M().FindVideoCam(21);
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->RSAddress, 21u);
  EXPECT_EQ(camera->Index(), 4);
  EXPECT_EQ(camera->Value202, 202);
  EXPECT_EQ(camera->Value222, 222);
  EXPECT_EQ(camera->CameraMode, 1);
  EXPECT_EQ(camera->VideoSystemID, 3);
  EXPECT_EQ(camera->ConfigKey, 37);
  EXPECT_EQ(camera->CameraState, 24);
  // GetCamera takes a position in the system's own list and gives back the very object held by the
  // model, not a copy.
  EXPECT_EQ(system->GetCamera(0), camera);
  auto* stateless = M().FindVideoCam(22);
  ASSERT_NE(stateless, nullptr);
  EXPECT_EQ(stateless->CameraState, -1);

  // Video systems again alone: the cameras look them up in the new collection.
  form_.LoadVideoSysts();
  // The cameras were not loaded again, so the load of the systems must itself repoint them.
  // Pointers to systems from the first load, such as system, are not used after it.
  EXPECT_EQ(camera->VideoSystems, M().VideoSystemsView());
}

class Replies : public TLinkFixture {
 protected:
  // Prepares one reader object and one partition object, with more records than objects. Reader
  // records 31 and 32 have no object, and the one at position 3 has ID -1, so a reply can fail in
  // different ways. The scenarios are loaded here because replies refer to them by position.
  void SetUp() override {
    TLinkFixture::SetUp();
    reader_ = AddReader(30);
    partition_ = AddPartition(5, 1);
    b_.Add(tb::Reader{.ID = 30});  // position 0
    b_.Add(tb::Reader{.ID = 31});
    b_.Add(tb::Reader{.ID = 32});
    b_.Add(tb::Reader{.ID = -1});  // position 3
    b_.Add(tb::Partition{.ID = 5});
    b_.Add(tb::Script{.ID = 12,
                      .Name = "Тревога",
                      .Config = 0,
                      .Content = "<Script><FullText><Line Text=\"СТАРТ\"/></FullText></Script>"});
    // Config 1 marks the scenario as disabled; the one before it has Config 0 and is enabled.
    b_.Add(tb::Script{.ID = 13, .Name = "Выкл", .Config = 1, .Content = "<Script/>"});
    form_.LoadScripts();
  }
  // Borrowed pointers: this class does not delete the objects.
  access::TReaders* reader_ = nullptr;
  access::TRSrazdel* partition_ = nullptr;
};

TEST_F(Replies, ScenariosKeepTheirObjectsAndTakeTheirPositionAsIndex) {
  ASSERT_EQ(M().Scripts->size(), 2u);
  auto* first = dynamic_cast<access::TRSScripts*>((*M().Scripts)[0]);
  auto* second = dynamic_cast<access::TRSScripts*>((*M().Scripts)[1]);
  // The index counts from 1, so it is the position in the table plus one: 0 gives 1 and 1 gives 2.
  EXPECT_EQ(first->Index(), 1);
  EXPECT_EQ(second->Index(), 2);
  EXPECT_TRUE(second->Disabled());
  // Checked apart from the comparison below, which would also hold if both texts were empty.
  EXPECT_FALSE(first->ScriptText.empty());
  EXPECT_EQ(first->ScriptText, model::TConvertTextAndXML::XMLToText(T().Scripts()[0].Content));
  // Changes the received record in place and loads again. The object must stay the same while its
  // state follows the record, so pointers to scenarios survive a load.
  T().Scripts()[1].Config = 0;
  form_.LoadScripts();
  EXPECT_EQ((*M().Scripts)[1], second);
  EXPECT_FALSE(second->Disabled());
  EXPECT_EQ(M().ScriptsView()->Count(), 2);
}

// All replies are loaded in one go, and the expected reports are gathered in the order of the
// cases, so the load must walk the records in table order. An empty list means the reply is passed
// over in silence or subscribes its object.
TEST_F(Replies, EachReplySubscribesItsObjectOrIsReportedOrSilentAsItsSourceSays) {
  struct Case {
    const char* name;
    tb::EventReply reply;
    std::vector<std::string> reports;
  };
  // UnitID and ScriptID are positions for readers, partitions and scenarios. With four reader
  // records, UnitID 4 is the first outside the table; with one partition record, 1 is; with two
  // scenarios, ScriptID 2 is. A record that exists but has ID -1 is silent, while a record with a
  // valid ID and no object is reported.
  const Case cases[] = {
      {"reader",
       {.ID = 1,
        .Source = 8,
        .EventType = 1001,
        .UnitID = 0,
        .ScriptID = 0,
        .Data = 7,
        .DataType = 2},
       {}},
      {"the same reply ID replaces it",
       {.ID = 1, .Source = 8, .EventType = 1002, .UnitID = 0, .ScriptID = 0},
       {}},
      {"a disabled scenario",
       {.ID = 2, .Source = 8, .EventType = 1003, .UnitID = 0, .ScriptID = 1},
       {}},
      {"no such scenario",
       {.ID = 3, .Source = 8, .UnitID = 0, .ScriptID = 2},
       {"Не верная ссылка на сценарий, в MyEvReply"}},
      {"UnitID -1", {.ID = 4, .Source = 8, .UnitID = -1, .ScriptID = 0}, {}},
      {"a reader record of ID -1", {.ID = 5, .Source = 8, .UnitID = 3, .ScriptID = 0}, {}},
      {"a reader no object has",
       {.ID = 6, .Source = 8, .UnitID = 1, .ScriptID = 0},
       {"Не верная ссылка на считыватель{MyEvReply}"}},
      {"a reader position outside table 3",
       {.ID = 7, .Source = 8, .UnitID = 4, .ScriptID = 0},
       {"Не верная ссылка на считыватель{MyEvReply}"}},
      {"a missing workplace", {.ID = 8, .Source = 14, .UnitID = 77, .ScriptID = 0}, {}},
      {"partition", {.ID = 9, .Source = 2, .EventType = 1009, .UnitID = 0, .ScriptID = 0}, {}},
      {"a partition position outside table 5",
       {.ID = 10, .Source = 2, .UnitID = 1, .ScriptID = 0},
       {"Не верная ссылка на раздел в массиве{MyEvReply}"}},
      {"a missing camera",
       {.ID = 11, .Source = 5, .UnitID = 21, .ScriptID = 0},
       {"Не верная ссылка на Видеокамеру в массиве{MyEvReply}"}},
      {"another source", {.ID = 12, .Source = 6, .UnitID = 0, .ScriptID = 0}, {}},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    b_.Add(c.reply);
    expected.insert(expected.end(), c.reports.begin(), c.reports.end());
  }
  form_.LoadEventReplies();
  EXPECT_EQ(Reports(), expected);

  // Four replies aim at reader 30, but one subscription remains. The second reply of ID 1 replaces
  // the first, and the replies with the disabled and the missing scenario add none.
  ASSERT_EQ(reader_->Subscriptions().size(), 1u);
  const script::TEvRunningScript& s = reader_->Subscriptions()[0];
  EXPECT_EQ(s.EventNumber, 1002);
  // ScriptID holds the scenario's ID, 12, and ScriptPosition its position, 0. Key is the ID of the
  // reply, which is how a later reply finds the one it replaces.
  EXPECT_EQ(s.ScriptID, 12);
  EXPECT_EQ(s.Kind, 31);
  EXPECT_EQ(s.ScriptPosition, 0);
  EXPECT_EQ(s.Key, 1);
  EXPECT_EQ(s.Script.Name, T().Scripts()[0].Name);
  EXPECT_EQ(s.Script.Text, model::TConvertTextAndXML::XMLToText(T().Scripts()[0].Content));
  ASSERT_EQ(partition_->Subscriptions().size(), 1u);
  EXPECT_EQ(partition_->Subscriptions()[0].EventNumber, 1009);
  EXPECT_EQ(partition_->Subscriptions()[0].RelatedType, 0);
}

// Needs a test of its own because the reply with these values in the test above is replaced by one
// without them. The values differ, so swapped fields would show as 7 and 2.
TEST_F(Replies, WordsFourAndFiveCarryDataTypeAndData) {
  b_.Add(tb::EventReply{.ID = 1,
                        .Source = 8,
                        .EventType = 1001,
                        .UnitID = 0,
                        .ScriptID = 0,
                        .Data = 7,
                        .DataType = 2});
  form_.LoadEventReplies();
  ASSERT_EQ(reader_->Subscriptions().size(), 1u);
  EXPECT_EQ(reader_->Subscriptions()[0].RelatedType, 2);
  EXPECT_EQ(reader_->Subscriptions()[0].RelatedID, 7);
}

TEST_F(Replies, ARenameForAnObjectWithoutAnElementTypeChangesNothing) {
  // ItemId is the object's ID here, not a position as UnitID is in a reply. The three records are
  // a reader that exists, an unknown type and a partition that does not exist; none of them is
  // reported.
  b_.Add(tb::EventRename{.ItemType = 8, .ItemId = 30, .ItemEvent = 1, .EventId = 2});
  b_.Add(tb::EventRename{.ItemType = 99, .ItemId = 30});
  b_.Add(tb::EventRename{.ItemType = 2, .ItemId = 404});
  form_.LoadEventRenames();
  EXPECT_TRUE(Reports().empty());
  // The list itself exists; it just stays empty.
  ASSERT_NE(reader_->RenameList(), nullptr);
  EXPECT_EQ(reader_->RenameList()->Count(), 0);
}

}  // namespace
