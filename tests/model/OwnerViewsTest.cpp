// Live views of an owner's children: the child array of every (owner kind,
// element type) pair, the cursor that stays one past the last child, the
// lookups that move it, bad arguments, the owners' members that answer
// their views, and the phones of subscriber devices.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/base/OwnerViews.h"
#include "model/base/PortRsObj.h"
#include "model/devices/AbonentDevice.h"
#include "model/devices/RSDevice.h"
#include "model/rs/VideoObjects.h"
#include "platform/Checked.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "script/CoreCollection.h"
#include "tests/devconf/TestSupport.h"
#include "tests/model/AccessDoubles.h"
#include "tests/model/ModelDoubles.h"

namespace kes::model {
namespace {

using platform::literals::operator""_w;
using script::TAbstractRSObj;

constexpr uint64_t Addr(uint8_t port, uint8_t panel, uint8_t device, uint8_t element = 0) {
  return uint64_t{port} << 24 | uint64_t{panel} << 16 | uint64_t{device} << 8 | element;
}

// A partition or group whose children the test sets.
class ChildPartition : public testing::FakePartition {
 public:
  using FakePartition::FakePartition;
  // The count includes empty slots, so a test can put a nil child into the list and see how a view
  // passes over it.
  int32_t ZoneCount() const override { return static_cast<int32_t>(Zones.size()); }
  TCoreKesObj* GetZone(int32_t i) const override { return At(Zones, i); }
  int32_t GroupCount() const override { return static_cast<int32_t>(Groups.size()); }
  TCoreKesObj* GroupAt(int32_t i) const override { return At(Groups, i); }
  int32_t PartitionCount() const override { return static_cast<int32_t>(Partitions.size()); }
  TCoreKesObj* PartitionAt(int32_t i) const override { return At(Partitions, i); }
  // Borrowed pointers: the test keeps the children alive and may swap the lists while views exist.
  std::vector<TCoreKesObj*> Zones, Groups, Partitions;

 private:
  // Answers nil for an index outside the list. The sign is checked first, so a negative index
  // never reaches the conversion to an unsigned one.
  static TCoreKesObj* At(const std::vector<TCoreKesObj*>& list, int32_t i) {
    return i >= 0 && i < static_cast<int32_t>(list.size()) ? list[static_cast<std::size_t>(i)]
                                                           : nullptr;
  }
};

// One member call: its answer cells.
script::TCoreProcRetValueList Call(TAbstractRSObj& object, std::string_view name,
                                   script::TCoreProcArgList args = {}) {
  // Stays without cells when the object does not know the member or refuses its arguments, which
  // the tests tell apart from an answer with an empty value.
  script::TCoreProcRetValueList results;
  object.ExecuteScriptCommand(nullptr, name, args, results, {});
  return results;
}

script::TCoreProcArgList Number(int64_t value) {
  script::TCoreProcArgList args;
  args.Add().SetNumber(value);
  return args;
}

script::TCoreProcArgList Text(std::string value) {
  script::TCoreProcArgList args;
  args.Add().SetString(std::move(value));
  return args;
}

int64_t NumberOf(TAbstractRSObj& object, std::string_view name) {
  const auto results = Call(object, name);
  EXPECT_EQ(results.Count(), 1) << name;
  // The check above does not stop the test, so an empty answer must not be indexed. No count or
  // position expected here is -999, so the caller's own check fails too.
  return results.Count() ? results[0].Number : -999;
}

// The object a member answered; nil for the empty value, and a marker
// when it answered nothing.
const script::TObjectWithScriptSupport* kNothing =
    reinterpret_cast<const script::TObjectWithScriptSupport*>(&kNothing);
// Folds an answer into one pointer with three outcomes: the object itself, nil for an empty value,
// and kNothing when there is not exactly one cell. The marker is only compared, never followed.
const script::TObjectWithScriptSupport* ObjectOf(TAbstractRSObj& object, std::string_view name,
                                                 script::TCoreProcArgList args = {}) {
  const auto results = Call(object, name, std::move(args));
  if (results.Count() != 1) return kNothing;
  EXPECT_TRUE(results[0].Tag == script::dtObject || results[0].Tag == script::dtEmpty) << name;
  return results[0].Tag == script::dtObject ? results[0].Object : nullptr;
}

// The fixture builds one small world that the tests share in shape but not in state: two devices
// on a port, a device with a sub-device, a subscriber device with phones, a partition with its
// group, and a video system. Each test gets a new one, so it may change numbers, IDs and child
// lists freely.
class OwnerViewsTest : public ::testing::Test {
 protected:
  OwnerViewsTest() {
    device.SetID(5);
    device.SetAddressTree(Addr(1, 0, 5));
    // Element addresses run on across the kinds while numbers start again for each: loops 1 to 3
    // are at elements 1 to 3, the reader at 4, the outputs at 5 and 6. Positions count from 0, so
    // GetLoop(2) is loop number 3.
    for (uint8_t n : {1, 2, 3}) device.AddZone(otLoop, n, Addr(1, 0, 5, n));
    device.AddZone(otReader, 1, Addr(1, 0, 5, 4));
    device.AddZone(otOutput, 1, Addr(1, 0, 5, 5));
    device.AddZone(otOutput, 2, Addr(1, 0, 5, 6));
    device.AddPartition(&partition);

    top.SetAddressTree(Addr(1, 2, 1));
    sub.SetAddressTree(Addr(1, 2, 6));
    top.AddSubDevice(&sub);

    // The ID and the index differ, so a lookup that used the wrong one of them could not find this
    // device by accident.
    second.SetID(6);
    second.SetIndex(60);
    second.SetAddressTree(Addr(1, 0, 6));
    port.AddDevice(&device);
    port.AddDevice(&second);

    for (const char* number : {"111", "222"}) {
      phones.push_back(std::make_unique<TPhoneNumber>());
      phones.back()->Number = number;
      abonent.AddPhone(phones.back().get());
    }

    // Loop 1 is left out on purpose: the partition's view has to answer two loops and not the
    // device's three.
    partition.Zones = {device.GetLoop(0), device.GetLoop(2)};
    partition.Groups = {&group};
    group.Partitions = {&partition};

    for (int32_t id : {21, 22}) {
      cameras.push_back(std::make_unique<TVideoCam>());
      cameras.back()->SetID(id);
    }
    cameraList.Grow(2);
    cameraList.SetItem(0, cameras[0].get());
    cameraList.SetItem(1, cameras[1].get());
    video.Cameras = &cameraList;
    // The IDs are added against the order of the camera list. The video system's view is expected
    // to follow this order, so camera 22 comes first although it is second in the list.
    video.AddCameraID(22);
    video.AddCameraID(21);
  }

  // Members are destroyed in reverse order, so the program folder and the model outlive every
  // object below them, and the phones go before the subscriber device that lists them.
  devconftest::TempHome home;
  testing::ModelFixture model;
  ChildPartition partition{otPartition}, group{otPartitionGroup};
  TRSDevice device, top, sub, second;
  TPortRsObj port{1};
  TRsAbonentDevice abonent;
  // Phones are held one by one so that a test can free a single phone while its device lives on.
  std::vector<std::unique_ptr<TPhoneNumber>> phones;
  std::vector<std::unique_ptr<TVideoCam>> cameras;
  script::TCoreCollection cameraList;
  TVideoSyst video;
};

// Runs one script of calls over each pair of owner and element type. The steps build on each
// other, because every cursor call starts where the last one stopped.
TEST_F(OwnerViewsTest, TheCursorOverEveryOwnerAndElementType) {
  struct Case {
    const char* Name;
    TAbstractRSObj* Owner;
    int32_t ElementType;
    std::vector<TAbstractRSObj*> Children;
  };
  // The two video cases ask with different element types and expect the same cameras. The others
  // expect the children in the order in which the fixture added or listed them.
  const std::vector<Case> cases = {
      {"device partitions", &device, otPartition, {&partition}},
      {"device loops", &device, otLoop, {device.GetLoop(0), device.GetLoop(1), device.GetLoop(2)}},
      {"device sub-devices", &top, otDevice, {&sub}},
      {"device readers", &device, otReader, {device.GetReader(0)}},
      {"device outputs", &device, otOutput, {device.GetOutput(0), device.GetOutput(1)}},
      {"device phones", &abonent, otPhoneNumber, {phones[0].get(), phones[1].get()}},
      {"port devices", &port, otDevice, {&device, &second}},
      {"partition loops", &partition, otLoop, {device.GetLoop(0), device.GetLoop(2)}},
      {"partition groups", &partition, otPartitionGroup, {&group}},
      {"group partitions", &group, otPartition, {&partition}},
      {"video system cameras", &video, 25, {cameras[1].get(), cameras[0].get()}},
      {"video system, any element type", &video, otCamera, {cameras[1].get(), cameras[0].get()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A nil here would also match the empty value a view answers for no child, so a broken fixture
    // could pass unnoticed.
    for (TAbstractRSObj* child : c.Children) ASSERT_NE(child, nullptr);
    // Each case makes its own view, since the checks below begin with a cursor that is not set.
    TRSOwnerObjectCollection view(c.Owner, c.ElementType);
    const auto count = static_cast<int64_t>(c.Children.size());
    EXPECT_EQ(NumberOf(view, "КОЛИЧЕСТВО"_w), count);
    EXPECT_EQ(NumberOf(view, "количествоэлементов"_w), count);
    // Reading by index must not move the cursor: after this loop the current element is still the
    // empty value.
    for (int64_t i = 0; i < count; ++i)
      EXPECT_EQ(ObjectOf(view, "ЭЛЕМЕНТ"_w, Number(i)), c.Children[static_cast<std::size_t>(i)]);
    EXPECT_EQ(ObjectOf(view, "ТЕКУЩИЙ"_w), nullptr);  // no cursor yet
    // Moves the cursor and answers its new position, not the child. The child is then read through
    // the current element.
    EXPECT_EQ(NumberOf(view, "ПЕРВЫЙ"_w), 0);
    EXPECT_EQ(ObjectOf(view, "ТЕКУЩИЙ"_w), c.Children.front());
    // With three children the steps answer 1, 2 and 3. The last of them is already the place past
    // the end, where no child is current.
    for (int64_t i = 1; i <= count; ++i) EXPECT_EQ(NumberOf(view, "СЛЕДУЮЩИЙ"_w), i);
    // Past the end the cursor stays one past the last child.
    EXPECT_EQ(NumberOf(view, "СЛЕДУЮЩИЙ"_w), count);
    EXPECT_EQ(ObjectOf(view, "ТЕКУЩИЙ"_w), nullptr);
    // Stepping back from the place past the end reaches the last child, so with three children the
    // cursor goes from 3 to 2.
    EXPECT_EQ(NumberOf(view, "ПРЕДЫДУЩИЙ"_w), count - 1);
    EXPECT_EQ(ObjectOf(view, "ТЕКУЩИЙ"_w), c.Children.back());
    EXPECT_EQ(NumberOf(view, "ПОСЛЕДНИЙ"_w), count - 1);
    // With a single child this loop does not run, and the check after it steps back from position
    // 0 directly.
    for (int64_t i = count - 2; i >= 0; --i) EXPECT_EQ(NumberOf(view, "ПРЕДЫДУЩИЙ"_w), i);
    EXPECT_EQ(NumberOf(view, "ПРЕДЫДУЩИЙ"_w), 0);  // not below the first
  }
}

// Separates two kinds of nothing: an owner that cannot have such children answers -1 for its
// count, while one that could but has none answers 0.
TEST_F(OwnerViewsTest, ViewsWithoutChildren) {
  TPhoneNumber notAnOwner;
  struct Case {
    const char* Name;
    TAbstractRSObj* Owner;
    int32_t ElementType;
  };
  const Case cases[] = {
      {"no owner", nullptr, otLoop},    {"device, cameras", &device, otCamera},
      {"port, loops", &port, otLoop},   {"partition, outputs", &partition, otOutput},
      {"group, loops", &group, otLoop}, {"an owner of another kind", &notAnOwner, otLoop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Making a view never fails here, even for a nil owner or one of the wrong kind. The mismatch
    // shows only in what its members answer.
    TRSDevOwnerObjectCollection view(c.Owner, c.ElementType);
    EXPECT_EQ(view.GetItem(0), nullptr);
    // The cursor members give the same -1 as the count, so a script can't take the answer for
    // position 0.
    for (auto member : {"КОЛИЧЕСТВО"_w, "ПЕРВЫЙ"_w, "ПОСЛЕДНИЙ"_w, "СЛЕДУЮЩИЙ"_w, "ПРЕДЫДУЩИЙ"_w})
      EXPECT_EQ(NumberOf(view, member), -1) << member;
    EXPECT_EQ(ObjectOf(view, "ТЕКУЩИЙ"_w), nullptr);
    EXPECT_EQ(ObjectOf(view, "ЭЛЕМЕНТ"_w, Number(0)), nullptr);
    // 5 is the ID of the device itself, so this also shows that a view searches the children and
    // not their owner.
    EXPECT_EQ(ObjectOf(view, "ПОЛУЧИТЬПОИД"_w, Number(5)), nullptr);
  }

  // A device without loops, then a loop added after the view was made.
  TRSDevice bare;
  bare.SetAddressTree(Addr(1, 0, 9));
  TRSOwnerObjectCollection loops(&bare, otLoop);
  // Zero, not -1: a device may have loops, this one merely has none yet. Moving to the first still
  // answers -1, because there is no position to take.
  EXPECT_EQ(NumberOf(loops, "КОЛИЧЕСТВО"_w), 0);
  EXPECT_EQ(NumberOf(loops, "ПЕРВЫЙ"_w), -1);
  EXPECT_EQ(ObjectOf(loops, "ТЕКУЩИЙ"_w), nullptr);
  // The view is not told about the new loop. It has to read the owner's children again at each
  // call, which the next checks rely on.
  bare.AddZone(otLoop, 1, Addr(1, 0, 9, 1));
  EXPECT_EQ(NumberOf(loops, "КОЛИЧЕСТВО"_w), 1);
  EXPECT_EQ(NumberOf(loops, "ПЕРВЫЙ"_w), 0);
  EXPECT_EQ(ObjectOf(loops, "ТЕКУЩИЙ"_w), bare.GetLoop(0));

  // A view answers only its own members.
  for (auto member : {"ИД"_w, "Тег"_w, "НАЗВАНИЕ"_w}) EXPECT_EQ(Call(loops, member).Count(), 0);

  // Phones of a device that is no subscriber device.
  TRSOwnerPhonesObjectCollection phonesOfPlain(&device);
  // The view was made without complaint. The cast to a subscriber device fails only when the
  // phones are needed, and the error passes through a script call unchanged.
  EXPECT_THROW(phonesOfPlain.GetCount(), platform::EInvalidCast);
  EXPECT_THROW(Call(phonesOfPlain, "КОЛИЧЕСТВО"_w), platform::EInvalidCast);
}

// A lookup leaves the cursor on what it found, so each answer is followed by a look at the current
// element or a step back.
TEST_F(OwnerViewsTest, LookupsMoveTheCursor) {
  TRSDevOwnerObjectCollection devices(&port, otDevice);
  EXPECT_EQ(ObjectOf(devices, "ПОЛУЧИТЬПОИД"_w, Number(6)), &second);
  EXPECT_EQ(ObjectOf(devices, "ТЕКУЩИЙ"_w), &second);
  EXPECT_EQ(ObjectOf(devices, "ПОЛУЧИТЬПОАДРЕСУ"_w, Number(5)), &device);  // a number: by ID
  EXPECT_EQ(ObjectOf(devices, "ТЕКУЩИЙ"_w), &device);
  // A failed lookup leaves the cursor past the last child.
  EXPECT_EQ(ObjectOf(devices, "ПОЛУЧИТЬПОИД"_w, Number(77)), nullptr);
  EXPECT_EQ(ObjectOf(devices, "ТЕКУЩИЙ"_w), nullptr);
  // The failed search left the cursor at 2, past both devices, so one step back gives 1, the last
  // device.
  EXPECT_EQ(NumberOf(devices, "ПРЕДЫДУЩИЙ"_w), 1);

  struct Case {
    const char* Member;
    script::TCoreProcArgList Args;
    const script::TObjectWithScriptSupport* Expected;
  };
  // A well-formed address that no device has answers the empty value, while an argument of the
  // wrong form answers nothing at all. By ID and by address take a text alike as four numbers,
  // with or without a dot at the end, but the lookup by index takes no text.
  const Case cases[] = {
      {"ПОЛУЧИТЬПОАДРЕСУ", Text("1.0.6.0"), &second},
      {"ПОЛУЧИТЬПОИД", Text("1.0.5.0."), &device},
      {"ПОЛУЧИТЬПОАДРЕСУ", Text("1.0.7.0"), nullptr},
      {"ПОЛУЧИТЬПОАДРЕСУ", Text("1.0.6"), kNothing},  // fewer than four numbers
      {"ПОЛУЧИТЬПОИНДЕКСУ", Number(60), &second},
      {"ПОЛУЧИТЬПОИНДЕКСУ", Text("60"), kNothing},
      {"ПОЛУЧИТЬПОИД", {}, kNothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Member);
    // The table keeps the member names as UTF-8 so that they can be printed in the trace. They are
    // converted to the program's code page before the call.
    EXPECT_EQ(ObjectOf(devices, platform::Utf8ToAnsi(c.Member), c.Args), c.Expected);
  }

  // Partition views look up by ID, from the first slot even when it is
  // empty.
  TCoreKesObj* const loop = device.GetLoop(2);
  loop->SetID(33);
  // The empty slot comes first, so a search that stopped at a nil child would miss the loop behind
  // it.
  partition.Zones = {nullptr, loop};
  TRSRzdOwnerObjectCollection partitionLoops(&partition, otLoop);
  EXPECT_EQ(ObjectOf(partitionLoops, "ПОЛУЧИТЬПОАДРЕСУ"_w, Number(33)), loop);
  // The loop was found in slot 1, so one step back lands on 0, the empty slot. Empty slots count
  // as positions.
  EXPECT_EQ(NumberOf(partitionLoops, "ПРЕДЫДУЩИЙ"_w), 0);
  // Partition views take only a number here. Even a text of digits is not read as an ID.
  EXPECT_EQ(ObjectOf(partitionLoops, "ПОЛУЧИТЬПОАДРЕСУ"_w, Text("33")), kNothing);

  // Phone numbers compare exactly.
  phones[1]->Number = "abc";
  TRSOwnerPhonesObjectCollection& view = abonent.PhoneView();
  EXPECT_EQ(ObjectOf(view, "ПОЛУЧИТЬПОНОМЕРУТЕЛЕФОНА"_w, Text("abc")), phones[1].get());
  // The direct call answers the position, 1 for the second phone, where the script member answers
  // the phone.
  EXPECT_EQ(view.IndexOfNumber("abc"), 1);
  EXPECT_EQ(ObjectOf(view, "ПОЛУЧИТЬПОНОМЕРУТЕЛЕФОНА"_w, Text("ABC")), nullptr);
  EXPECT_EQ(view.IndexOfNumber("ABC"), -1);
  // After a search without a match the cursor stands at 2, the number of phones.
  EXPECT_EQ(view.Cursor(), 2);
}

// Which indexes raise and which answer empty depends on the kind of child, so the same argument is
// tried on different views.
TEST_F(OwnerViewsTest, IndexesAndArguments) {
  TRSOwnerObjectCollection loops(&device, otLoop), cameraView(&video, 25),
      phoneView(&abonent, otPhoneNumber);
  struct Case {
    const char* Name;
    TRSOwnerObjectCollection& View;
    script::TCoreProcArgList Args;
    bool RangeError;
    const script::TObjectWithScriptSupport* Expected;
  };
  // Loops raise for 300 and -1 but answer empty for 255, so their bound is not the number of
  // loops. Phones are bound by their count: index 2 of two raises. Cameras answer empty for 300
  // and -1 and raise only for a number that does not fit 32 bits.
  const Case cases[] = {
      {"loop 300", loops, Number(300), true, nullptr},
      {"loop -1", loops, Number(-1), true, nullptr},
      {"loop 255, past the loops", loops, Number(255), false, nullptr},
      {"camera 300", cameraView, Number(300), false, nullptr},
      {"camera -1", cameraView, Number(-1), false, nullptr},
      {"phone 2 of two", phoneView, Number(2), true, nullptr},
      {"a number beyond 32 bits", cameraView, Number(int64_t{1} << 40), true, nullptr},
      {"no argument", loops, {}, false, kNothing},
      {"a text", loops, Text("1"), false, kNothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.RangeError) {
      // The range error must leave the script call as an exception and not turn into an empty
      // answer.
      EXPECT_THROW(Call(c.View, "ЭЛЕМЕНТ"_w, c.Args), platform::ERangeError);
    } else {
      EXPECT_EQ(ObjectOf(c.View, "ЭЛЕМЕНТ"_w, c.Args), c.Expected);
    }
  }
}

// Reaches the views through the owners' script members, the way a script gets them, and checks
// that each view is bound to the right owner and element type.
TEST_F(OwnerViewsTest, OwnersAnswerTheirViews) {
  struct Case {
    const char* Member;
    TAbstractRSObj* Owner;
    int32_t ElementType;
  };
  const Case cases[] = {
      {"ШЛЕЙФЫ", &device, otLoop},           {"ВЫХОДЫ", &device, otOutput},
      {"СЧИТЫВАТЕЛИ", &device, otReader},    {"ПРИБОРЫ", &device, otDevice},
      {"ПРИБОРЫ", &port, otDevice},          {"КАМЕРЫ", &video, 25},
      {"ТЕЛЕФОНЫ", &abonent, otPhoneNumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Member);
    const auto* view = dynamic_cast<const TRSOwnerObjectCollection*>(
        ObjectOf(*c.Owner, platform::Utf8ToAnsi(c.Member)));
    // Stops the test here, because the checks below follow the pointer.
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->Owner(), c.Owner);
    EXPECT_EQ(view->ElementType(), c.ElementType);
    EXPECT_EQ(view->ObjectType(), 0);
    // The same view on every call.
    EXPECT_EQ(ObjectOf(*c.Owner, platform::Utf8ToAnsi(c.Member)), view);
  }
  // The partitions are not among the members tried above, so their view is found by element type.
  EXPECT_EQ(device.Views().Find(otPartition)->GetCount(), 1);
  // The port's own count and that of its view have to agree, whichever of the two a caller asks.
  EXPECT_EQ(port.GetDeviceCount(), port.DeviceView().GetCount());
  EXPECT_EQ(port.GetDeviceCount(), 2);
}

TEST_F(OwnerViewsTest, PhonesOfSubscriberDevices) {
  // Of two phones with one text only the first is added.
  TPhoneNumber same;
  same.Number = "111";
  // Refused because "111" is already listed. The text decides, not the object, and a nil phone is
  // passed over as well.
  abonent.AddPhone(&same);
  abonent.AddPhone(nullptr);
  EXPECT_EQ(abonent.Phones(), (std::vector<TPhoneNumber*>{phones[0].get(), phones[1].get()}));
  // A refused phone must not be observed by the device either, or a link would remain to a phone
  // it does not list.
  EXPECT_LT(same.IndexOfObserver(&abonent), 0);

  // Removal by number text; a freed phone leaves its device.
  abonent.RemovePhone(&same);
  // The phone given for removal was never added, yet phones[0] is gone, because it carries the
  // same text.
  EXPECT_EQ(abonent.Phones(), std::vector<TPhoneNumber*>{phones[1].get()});
  EXPECT_LT(phones[0]->IndexOfObserver(&abonent), 0);
  // A phone added again goes to the end, so the list is now phones[1], phones[0].
  abonent.AddPhone(phones[0].get());
  // Freeing the phone is enough: the device is told through the observer link and drops its
  // pointer.
  phones[1].reset();
  EXPECT_EQ(abonent.Phones(), std::vector<TPhoneNumber*>{phones[0].get()});

  // Lookups over a device list: exact on the devices, upper-cased in the
  // phone collection.
  phones[0]->Number = "ab-1";
  abonent.ContactIdName = "77";
  device.ContactIdName = "78";
  TRSObjectCollection devices;
  // Slot 1 stays empty, so both searches have to pass over a nil device to reach the subscriber
  // device in slot 2.
  devices.Grow(3);
  devices.SetItem(0, &device);
  devices.SetItem(2, &abonent);
  EXPECT_EQ(FindAbonentByPhone(devices, "ab-1"), &abonent);
  EXPECT_EQ(FindAbonentByPhone(devices, "AB-1"), nullptr);
  // An empty text finds nothing, so a caller without a number does not receive some device.
  EXPECT_EQ(FindAbonentByPhone(devices, ""), nullptr);
  EXPECT_EQ(FindAbonentByNumber(devices, "77"), &abonent);
  // Unlike the search by phone, this one also answers a device that is no subscriber device.
  EXPECT_EQ(FindAbonentByNumber(devices, "78"), &device);
  // "7" begins both "77" and "78", but only the whole text counts as a match.
  EXPECT_EQ(FindAbonentByNumber(devices, "7"), nullptr);
  EXPECT_EQ(FindAbonentByNumber(devices, ""), nullptr);
  TCollectPhoneNumbers all;
  all.Grow(1);
  all.SetItem(0, phones[0].get());
  // The phone holds "ab-1", so this collection ignores case where the device search above refused
  // "AB-1".
  EXPECT_EQ(all.FindByNumber("AB-1"), phones[0].get());
  EXPECT_EQ(ObjectOf(all, "ПОЛУЧИТЬПОНОМЕРУТЕЛЕФОНА"_w, Text("Ab-1")), phones[0].get());
  EXPECT_EQ(ObjectOf(all, "ПОЛУЧИТЬПОНОМЕРУТЕЛЕФОНА"_w, Text("ab-2")), nullptr);
  EXPECT_EQ(NumberOf(all, "ПЕРВЫЙ"_w), 0);  // the collection's own members take phones
  const auto text = Call(*phones[0], "Телефон"_w);
  ASSERT_EQ(text.Count(), 1);
  EXPECT_EQ(text[0].Text, "ab-1");

  // A freed subscriber device lets its phones go.
  {
    TRsAbonentDevice gone;
    // One phone may belong to two devices at a time, each observing it on its own.
    gone.AddPhone(phones[0].get());
    EXPECT_GE(phones[0]->IndexOfObserver(&gone), 0);
  }
  // The collection named all still holds the phone here and adds no observer of its own.
  EXPECT_EQ(phones[0]->Observers().size(), 1u);  // the other device still
}

}  // namespace
}  // namespace kes::model
