// The access classes meet the model's event handling through its views: a
// partition's or group's own handler tells its callback, and a reader
// frees the temporary key it owns when a pass clears it.
#include <gtest/gtest.h>

#include <memory>

#include "access/Access.h"
#include "model/base/AccessData.h"
#include "model/devices/RSDevice.h"
#include "script/CollectMainObject.h"

namespace kes::access {
namespace {

class EventMembers : public ::testing::Test {
 protected:
  EventMembers() { script::CreateMainObjectRegistry(); }
  ~EventMembers() override { script::FreeMainObjectRegistry(); }
};

// Tells when the object it watches dies.
class Watcher : public script::TAbstractRSObj {
 public:
  void ObservedDestroyed(script::TAbstractRSObj* Object) override {
    if (Object == Watched) Died = true;
  }
  script::TAbstractRSObj* Watched = nullptr;
  bool Died = false;
};

TEST_F(EventMembers, PartitionsAndGroupsHandleTheirOwnEvents) {
  TRSrazdel partition;
  TRSGprazdel group;
  model::TRSDevice zone;
  for (model::TPartitionView* object :
       std::initializer_list<model::TPartitionView*>{&partition, &group}) {
    SCOPED_TRACE(object->ObjectType());
    int told = 0;
    object->OnPartitionEventNotify = [&](script::TAbstractRSObj* sender, int32_t, TDateTime,
                                         int32_t, int32_t code, int32_t, script::TEvent*,
                                         script::TEvent*, script::TAbstractRSObj* element) {
      ++told;
      EXPECT_EQ(sender, object);
      EXPECT_EQ(code, 243);
      EXPECT_EQ(element, &zone);
    };
    object->OnStateEvent(object, object->ID(), platform::Now(), 1, 243, 0, object, &zone, false);
    EXPECT_EQ(told, 1);
  }
}

TEST_F(EventMembers, APassFreesTheReadersTemporaryKey) {
  model::TRSDevice device;
  TReaders reader(&device, 1);
  auto owned = std::make_unique<TMark>();
  TMark* temporary = owned.get();
  Watcher watcher;
  watcher.Watched = temporary;
  temporary->AddObserver(&watcher);
  reader.AdoptTemporaryKey(std::move(owned));
  EXPECT_EQ(reader.LastKey(), temporary);
  EXPECT_TRUE(temporary->Temporary);

  model::TAccessDataContrl access;
  access.MessageKind = 4;
  device.OnAccessEvent(32, 1, platform::Now(), &reader, &device, nullptr, access, nullptr, &device,
                       false, false);
  EXPECT_EQ(reader.LastKey(), nullptr);
  EXPECT_TRUE(watcher.Died);

  // A key of the model stays when replaced.
  TMark kept;
  reader.SetLastKey(&kept);
  reader.SetLastKey(nullptr);
  EXPECT_EQ(kept.ObjectType(), 6);
}

}  // namespace
}  // namespace kes::access
