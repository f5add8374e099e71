// Every class of the access folder can be made and freed on its own and
// beside the objects it points at, whichever dies first, and an operation
// not built yet refuses: the access decision grants nothing.
#include <gtest/gtest.h>

#include <memory>

#include "access/Access.h"
#include "model/devices/RSDevice.h"
#include "script/CollectMainObject.h"

namespace kes::access {
namespace {

class Registry : public ::testing::Test {
 protected:
  Registry() { script::CreateMainObjectRegistry(); }
  ~Registry() override { script::FreeMainObjectRegistry(); }
};

TEST_F(Registry, EveryClassIsMadeAndFreed) {
  // Each made and freed alone, so a leak or a double free names its class.
  std::vector<std::unique_ptr<script::TAbstractRSObj>> objects;
  objects.push_back(std::make_unique<TRSrazdel>());
  objects.push_back(std::make_unique<TRSGprazdel>());
  objects.push_back(std::make_unique<TGroupAccess>());
  objects.push_back(std::make_unique<TReaders>());
  objects.push_back(std::make_unique<TMark>());
  objects.push_back(std::make_unique<TKesPersonal>());
  objects.push_back(std::make_unique<TDivision>());
  objects.push_back(std::make_unique<TInfoAccessDenied>(nullptr, nullptr));
  objects.push_back(std::make_unique<TCollectInfoAccessDenied>());
  objects.push_back(std::make_unique<TControlKeys>());
  objects.push_back(std::make_unique<TAccessPoint>());
  objects.push_back(std::make_unique<TAccessZone>());
  objects.push_back(std::make_unique<TTimeWindow>());
  objects.push_back(std::make_unique<TTimeCont>());
  objects.push_back(std::make_unique<TShedule>());
  objects.push_back(std::make_unique<TShedulesCollection>());
  objects.push_back(std::make_unique<TRSScripts>());
  const int32_t kinds[] = {2, 17, 7, 8, 6, 20, 22, 0, 0, 0, 12, 11, 0, 0, 0, 0, 70};
  ASSERT_EQ(objects.size(), std::size(kinds));
  for (std::size_t i = 0; i < objects.size(); ++i)
    EXPECT_EQ(objects[i]->ObjectType(), kinds[i]) << "object " << i;
  objects.clear();
  TIdenticalItemsList list;
  TShleifControlInfoList loops;
  EXPECT_EQ(list.RowCount, 0);
  EXPECT_EQ(loops.Count(), 0);
}

TEST_F(Registry, TheAccessDecisionGrantsNothingYet) {
  model::TRSDevice controller;
  TReaders reader(&controller, 5);
  TMark key;
  // Valid today, without an access level.
  key.SetValidTo(platform::Now() + 1);
  TArrAutAccessPoint doors;
  TArrAuthoritiesObj partitions;
  int32_t flags = -1;
  EXPECT_EQ(key.CheckAccess(&reader, 0, doors, partitions, flags), kAccessNoRights);
  EXPECT_EQ(key.CheckAccess(nullptr, 0, doors, partitions, flags), kAccessNoRights);
  EXPECT_TRUE(doors.empty());
  EXPECT_TRUE(partitions.empty());
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(reader.Controller(), &controller);
}

TEST_F(Registry, AReaderForgetsItsControllerWhenTheControllerDiesFirst) {
  auto controller = std::make_unique<model::TRSDevice>();
  TReaders reader(controller.get(), 1);
  controller.reset();
  EXPECT_EQ(reader.Controller(), nullptr);
}

TEST(Creators, TheCorrespondenceListComesFromTheAccessFolder) {
  model::SetCorrespondenceListCreator({});
  EXPECT_EQ(model::CreateCorrespondenceList(), nullptr);
  InstallAccessCreators();
  std::unique_ptr<model::TCorrespondenceList> made = model::CreateCorrespondenceList();
  EXPECT_NE(dynamic_cast<TIdenticalItemsList*>(made.get()), nullptr);
}

}  // namespace
}  // namespace kes::access
