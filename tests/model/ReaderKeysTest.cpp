// A temporary key belongs to the reader that holds it: it lives while the
// reader's last or pending key names it, and is freed once neither does,
// or with the reader; inside event processing only when that ends.
#include <gtest/gtest.h>

#include <memory>

#include "model/base/AccessData.h"
#include "model/devices/Components.h"
#include "model/devices/RSDevice.h"
#include "script/CollectMainObject.h"
#include "tests/model/AccessDoubles.h"

namespace kes::model {
namespace {

using testing::FakeMark;

class ReaderKeysTest : public ::testing::Test {
 protected:
  ReaderKeysTest() { script::CreateMainObjectRegistry(); }
  ~ReaderKeysTest() override { script::FreeMainObjectRegistry(); }
};

// Tells when the object it watches dies.
class Watcher : public script::TAbstractRSObj {
 public:
  explicit Watcher(script::TAbstractRSObj* watched) : watched_(watched) {
    watched->AddObserver(this);
  }
  void ObservedDestroyed(script::TAbstractRSObj* Object) override {
    if (Object == watched_) Died = true;
  }
  bool Died = false;

 private:
  script::TAbstractRSObj* watched_;
};

TEST_F(ReaderKeysTest, ATemporaryKeyLivesWhileTheReaderNamesIt) {
  enum class Drop { LastReplaced, LastThenPending, PendingThenLast, ReaderFreed };
  for (Drop drop :
       {Drop::LastReplaced, Drop::LastThenPending, Drop::PendingThenLast, Drop::ReaderFreed}) {
    SCOPED_TRACE(static_cast<int>(drop));
    auto reader = std::make_unique<testing::RightsReader>();
    auto owned = std::make_unique<FakeMark>();
    FakeMark* key = owned.get();
    Watcher watcher(key);
    reader->AdoptTemporaryKey(std::move(owned));
    ASSERT_EQ(reader->LastKey(), key);
    EXPECT_TRUE(key->Temporary);
    EXPECT_TRUE(reader->OwnsKey(key));
    FakeMark kept;
    switch (drop) {
      case Drop::LastReplaced:
        reader->SetLastKey(&kept);
        break;
      case Drop::LastThenPending:
        reader->SetPendingPassKey(key);
        reader->SetLastKey(&kept);
        EXPECT_FALSE(watcher.Died) << "still the pending key";
        reader->SetPendingPassKey(nullptr);
        break;
      case Drop::PendingThenLast:
        reader->SetPendingPassKey(key);
        reader->SetPendingPassKey(nullptr);
        EXPECT_FALSE(watcher.Died) << "still the last key";
        reader->SetLastKey(nullptr);
        break;
      case Drop::ReaderFreed:
        reader->SetPendingPassKey(key);
        reader.reset();
        break;
    }
    EXPECT_TRUE(watcher.Died);
    if (reader) {
      EXPECT_FALSE(reader->OwnsKey(key));
    }
  }
}

TEST_F(ReaderKeysTest, InsideEventProcessingADroppedKeyLivesToTheOutermostEnd) {
  testing::RightsReader reader;
  auto owned = std::make_unique<FakeMark>();
  FakeMark* key = owned.get();
  key->Code = {1, 2, 3};
  Watcher watcher(key);
  reader.AdoptTemporaryKey(std::move(owned));
  {
    const TKeyReleaseScope outer;
    {
      const TKeyReleaseScope inner;
      reader.SetLastKey(nullptr);
    }
    EXPECT_FALSE(watcher.Died);
    EXPECT_EQ(key->Code, (std::vector<uint8_t>{1, 2, 3}));
  }
  EXPECT_TRUE(watcher.Died);
  // Nil is nothing to adopt.
  reader.AdoptTemporaryKey(nullptr);
  EXPECT_EQ(reader.LastKey(), nullptr);
}

// A pass reported with the reader's temporary key as the key: the reader
// lets go of it before the handler is done with it (the key's pass is ended
// after the reader's key is cleared); it is freed when the handler ends.
TEST_F(ReaderKeysTest, APassWithTheTemporaryKeyFreesItWhenTheHandlerEnds) {
  TRSDevice device;
  testing::RightsReader reader;
  auto owned = std::make_unique<FakeMark>();
  FakeMark* key = owned.get();
  Watcher watcher(key);
  reader.AdoptTemporaryKey(std::move(owned));
  reader.SetPendingPassKey(key);
  TAccessDataContrl access;
  access.MessageKind = 4;
  access.Key = key;
  device.OnAccessEvent(32, 1, platform::Now(), &reader, &device, nullptr, access, nullptr, &device,
                       false, false);
  EXPECT_TRUE(watcher.Died);
  EXPECT_EQ(reader.LastKey(), nullptr);
  EXPECT_EQ(reader.PendingPassKey(), nullptr);
}

}  // namespace
}  // namespace kes::model
