// What the tests of configuration and key-list transfers share: a plain
// description file in the temporary program folder, devices on the
// recording lines, the packets and request records they queued, and the
// messages their clients were sent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "devconf/DeviceConf.h"
#include "model/devices/RSDevice.h"
#include "platform/Text.h"
#include "tests/devconf/TestSupport.h"
#include "tests/model/DeviceCommandsSupport.h"

namespace kes::model::testing {

// The device address of the transfer tests: port 1, device byte 5.
inline constexpr uint64_t kTransferAddress = uint64_t{1} << 24 | 5 << 8;

struct TDescribedModel {
  int Type = 9;
  int Version = 130;
  int Last = 7;  // the last address of the image
  int Block = 0;
  std::string Reserved;  // "" for none
};

// The description file with these models, as the description reader takes
// it (Windows-1251, the XML declaration first).
inline void WriteDescription(const std::string& file, const std::vector<TDescribedModel>& models) {
  std::string body;
  for (const TDescribedModel& m : models) {
    body += "<Прибор_" + std::to_string(m.Type) + "><Версия_" + std::to_string(m.Version) +
            " ДлинаКонфигурации=\"" + std::to_string(m.Last) + "\" КоличествоБлочныхБайт=\"" +
            std::to_string(m.Block) + "\"";
    if (!m.Reserved.empty()) body += " РезервированнаяПамять=\"" + m.Reserved + "\"";
    body += "/></Прибор_" + std::to_string(m.Type) + ">";
  }
  devconftest::WriteFileBytes(
      file, platform::Utf8ToAnsi(
                "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<Описание><Параметры/><"
                "Приборы>" +
                body + "</Приборы></Описание>"));
}

class TransferHome : public DeviceCommandsHome {
 public:
  struct Message {
    std::string Text;  // UTF-8
    uint64_t Tag;
    int32_t Kind;
    std::string Operation;
    int32_t ID;
  };

  // A device of the model on line 1 (direct), its version set, its
  // messages recorded.
  std::unique_ptr<TRSDevice> Described(const TDescribedModel& m,
                                       uint64_t address = kTransferAddress) {
    WriteDescription(home.File("Tunex3.dll"), {m});
    Line(1);
    auto device = Device(m.Type, address);
    device->SetVersion(m.Version);
    device->OnMessage = [this](TRSDevice*, const std::string& text, uint64_t tag, int32_t kind,
                               const std::string& operation, int32_t id) {
      messages.push_back({platform::AnsiToUtf8(text), tag, kind, operation, id});
    };
    return device;
  }
  // The device read its configuration's image (the requests dropped):
  // with `setup` the read is completed, which builds the key lists.
  void ReadImage(TRSDevice& device, bool setup) {
    ASSERT_TRUE(device.StartReadConfiguration(device.Version, 0, 0, 7));
    if (setup) device.ReadConfigurationComplete();
    ForgetRequests(device);
  }
  void ForgetRequests(TRSDevice& device) {
    device.Actions().clear();
    lines.Line(1).SentFrames.clear();
  }
  // The packets queued on line 1, in order, as byte lists.
  std::vector<std::vector<uint8_t>> Packets() {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& sent : lines.Line(1).SentFrames) out.push_back(ToBytes(sent.Frame));
    return out;
  }
  // The request records of the device's pending actions, in the order the
  // packets were queued (nil for a packet without one).
  static std::vector<TRequestPtr> Requests(TRSDevice& device) {
    std::vector<const TRSActionRecord*> records;
    for (const TRSActionRecord& a : device.Actions())
      if (a.PacketID != 0) records.push_back(&a);
    std::sort(records.begin(), records.end(),
              [](const auto* a, const auto* b) { return a->PacketID < b->PacketID; });
    std::vector<TRequestPtr> out;
    for (const TRSActionRecord* a : records) {
      const auto* request = std::get_if<TRequestPtr>(&a->CallerValue);
      out.push_back(request ? *request : nullptr);
    }
    return out;
  }
  std::vector<Message> messages;
};

}  // namespace kes::model::testing
