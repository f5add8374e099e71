/*
 * Answers the requests for RS commands, for the list of known commands and for program
 * information. RsCommandAnswer finds the answer client and runs up to three sub-requests, which
 * all read their elements through ReadElements; a TElementRules row, not separate code, makes them
 * differ. An accepted element goes to the door's SendDeviceRequest, and its result comes later as
 * a call-back. Errors are noted on the shared request, and reading goes on unless the row says to
 * stop. The other two answers are built on the spot and ask no device.
 */
#include "services/gateway/GatewayRsCommands.h"

#include <array>
#include <cstdint>
#include <memory>

#include "core/window/KesCore.h"
#include "core/window/ModelArrays.h"
#include "core/events/RpcAddress.h"
#include "core/startup/Version.h"
#include "devconf/RsCommands.h"
#include "model/devices/RSDevice.h"
#include "platform/Text.h"
#include "services/gateway/GatewayDispatch.h"
#include "services/gateway/GatewayForm.h"
#include "services/gateway/GatewayRequests.h"

namespace kes::services {

using core::TRPCDiscription;
using rpc::PRpcStruct;
using rpc::TRpcCustomItem;
using rpc::TRpcStruct;

namespace {

// How one sub-request reads its elements; 0 stands for "no error".
struct TElementRules {
  std::string_view Kind;        // the request kind handed on
  // With 0 an absent method is accepted, and the request goes on with an empty method name.
  std::int32_t NoResultMethod;  // RESULTRETURNMETHOD absent
  bool StopOnResultMethod;      // ... ends the sub-request (else the element)
  bool StopOnAddress;           // an ADDRESS absent or no struct ends it
  bool CollectionRequired;      // a missing collection gives 123
  bool DeviceOfElement;         // the object is the device of the address
  std::int32_t NotFound;        // no object at the address
  bool ReturnDataInAddress;     // RETURNDATAFROMCLIENT read inside ADDRESS
  bool TakesParams;             // RSCOMMANDPARAMS
};

// These rows are filled by position, so a field added to or moved in TElementRules has to be
// followed in all three. This row is the strict one: an element without RESULTRETURNMETHOD gives
// 125 and ends the sub-request at once.
constexpr TElementRules kStateRules{kStateRequest, 125, true, true, true, false, 123, false, false};
// A command needs no result method and goes to the device even when the address names one of its
// elements.
constexpr TElementRules kCommandRules{
    kRsCommandRequest, 0, false, false, false, true, 256, false, true};
// An address with no object is passed over silently here, as NotFound is 0, and the return data is
// looked for inside ADDRESS.
constexpr TElementRules kConfigurationRules{
    kConfigurationRequest, 125, false, false, false, false, 0, true, true};

// The device bytes of an address, its element byte cleared.
constexpr std::uint64_t kDeviceBytes = ~std::uint64_t{0xFF};

// Reads the elements of one list; false when a check ended the sub-request.
bool ReadElements(TRsSubRequest& s, const rpc::TRpcArray& list, model::TRSObjectCollection* objects,
                  const TElementRules& rules) {
  // A missing collection and one without items storage count alike.
  const bool haveObjects = objects != nullptr && objects->Items();
  for (int i = 0; i < list.GetCount(); ++i) {
    const TRpcCustomItem& item = list.GetItem(i);
    if (!item.IsStruct() || !item.GetAsStruct()) continue;
    const TRpcStruct& element = *item.GetAsStruct();
    std::string resultMethod;
    if (const TRpcCustomItem* m = MemberOf(element, "RESULTRETURNMETHOD")) {
      // A member that is present but no string raises no error; the name stays empty, and
      // HandleDeviceAnswer makes no call for an empty name.
      if (m->IsString()) resultMethod = m->GetAsString();
    } else if (rules.NoResultMethod != 0) {
      s.Request.Fail(rules.NoResultMethod);
      if (rules.StopOnResultMethod) return false;
      continue;
    }
    std::int32_t person = 0;
    if (const TRpcCustomItem* p = MemberOf(element, "IDPERSON"); p != nullptr && p->IsInteger())
      person = p->GetAsInteger();
    const TRpcCustomItem* address = MemberOf(element, "ADDRESS");
    if (address == nullptr || !address->IsStruct() || !address->GetAsStruct()) {
      // 119 stands for an absent ADDRESS, 115 for one that is there but no usable struct.
      s.Request.Fail(address == nullptr ? 119 : 115);
      if (rules.StopOnAddress) return false;
      continue;
    }
    // A missing collection is silent for the device sub-requests. For state requests it is
    // reported further down, after the subscription check, so only for an address the client may
    // ask about.
    if (!haveObjects && !rules.CollectionRequired) continue;
    const std::int64_t packed = TRPCDiscription::StructToAddress(address->GetAsStruct().get());
    // An address outside the client's subscription is skipped without an error, whereas GetDevice
    // ends with 112.
    if (s.Client == nullptr || !s.Client->IsSubscribed(packed)) continue;
    if (!haveObjects) {
      s.Request.Fail(123);
      continue;
    }
    const TRpcStruct& backFrom = rules.ReturnDataInAddress ? *address->GetAsStruct() : element;
    const TRpcCustomItem* back = MemberOf(backFrom, "RETURNDATAFROMCLIENT");
    const TRpcStruct* returnData =
        back != nullptr && back->IsStruct() ? back->GetAsStruct().get() : nullptr;
    std::uint64_t wanted = static_cast<std::uint64_t>(packed);
    // Clears the lowest byte: 0x010203 becomes 0x010200, the address of the device that holds
    // element 3.
    if (rules.DeviceOfElement) wanted &= kDeviceBytes;
    model::TCoreKesObj* object = objects->FindByAddress(wanted);
    // The object is only looked up; unlike GetDevice, this road makes no device object for an
    // unknown address.
    if (object == nullptr) {
      if (rules.NotFound != 0) s.Request.Fail(rules.NotFound);
      continue;
    }
    // Set before the parameters are checked and the command is sent; an element without an integer
    // IDPERSON sets it to 0.
    if (rules.DeviceOfElement) object->MasterID = person;
    const TRpcStruct* params = nullptr;
    if (rules.TakesParams) {
      const TRpcCustomItem* p = MemberOf(element, "RSCOMMANDPARAMS");
      if (p == nullptr || !p->IsStruct() || !p->GetAsStruct()) {
        // Absent parameters give 119, unusable ones 129; either way the next element is still
        // read.
        s.Request.Fail(p == nullptr ? 119 : 129);
        continue;
      }
      params = p->GetAsStruct().get();
    }
    // A refused element is noted as 127 and does not keep the following ones from being sent.
    if (s.Requests != nullptr &&
        !s.Requests->SendDeviceRequest(object, std::string(rules.Kind), params, returnData,
                                       s.AnswerClient, resultMethod))
      s.Request.Fail(127);
  }
  // True means the list was read to its end, not that each element was accepted.
  return true;
}

// The DEVICES list of the two device sub-requests.
void ReadDeviceList(TRsSubRequest& s, const TRpcStruct& sub, const TElementRules& rules) {
  const TRpcCustomItem* list = MemberOf(sub, "DEVICES");
  if (list == nullptr) return;
  if (!list->IsArray()) return s.Request.Fail(115);
  // The result can be dropped: DEVICES is the only list here, so there is no later one to hold
  // back.
  if (const rpc::PRpcArray elements = list->GetAsArray())
    ReadElements(s, *elements, s.Door.Form().Model().DevicesView(), rules);
}

// One 16 x 16 picture of the icon: '#' the mark, '+' its rim, '.' clear.
constexpr std::array<std::string_view, 16> kIconRows = {
    "................", ".++++++++++++++.", ".+############+.", ".+##++####++##+.",
    ".+##++###++###+.", ".+##++##++####+.", ".+##++#++#####+.", ".+##++++######+.",
    ".+##++#++#####+.", ".+##++##++####+.", ".+##++###++###+.", ".+##++####++##+.",
    ".+############+.", "..+##########+..", "...++++++++++...", "................",
};

// Writes the lowest byte first whatever the machine's byte order: the value 32 in two bytes
// becomes 0x20, 0x00.
void PutLe(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

// Builds a one-image icon file in memory: a 6-byte head, a 16-byte directory entry, a 40-byte
// bitmap header, 1024 bytes of pixels and 64 of mask, 1150 bytes in all. The constants feed the
// size fields, so a change of the side must be matched in kIconRows.
std::string ProgramIconBytes() {
  constexpr std::uint32_t kSide = 16;
  constexpr std::uint32_t kHeaderBytes = 40;
  constexpr std::uint32_t kPixelBytes = kSide * kSide * 4;
  // One bit per pixel, rows padded to 32 bits; all clear: the alpha decides.
  constexpr std::uint32_t kMaskBytes = kSide * 4;
  // With a single directory entry the image starts right behind it, at byte 22.
  constexpr std::uint32_t kImageOffset = 6 + 16;
  std::string out;
  PutLe(out, 0, 2);  // reserved
  PutLe(out, 1, 2);  // an icon
  PutLe(out, 1, 2);  // one image
  out.push_back(static_cast<char>(kSide));
  out.push_back(static_cast<char>(kSide));
  out.push_back(0);  // no palette
  out.push_back(0);
  PutLe(out, 1, 2);   // planes
  PutLe(out, 32, 2);  // bits per pixel
  // The size of the image part alone: 40 + 1024 + 64 = 1128 bytes.
  PutLe(out, kHeaderBytes + kPixelBytes + kMaskBytes, 4);
  PutLe(out, kImageOffset, 4);
  PutLe(out, kHeaderBytes, 4);
  PutLe(out, kSide, 4);
  // An icon's bitmap header counts both parts in its height, so 16 rows are given as 32.
  PutLe(out, kSide * 2, 4);  // the picture and its mask
  PutLe(out, 1, 2);
  PutLe(out, 32, 2);
  PutLe(out, 0, 4);  // not compressed
  PutLe(out, kPixelBytes + kMaskBytes, 4);
  // The last four header fields, left at 0; these 16 bytes bring the header to its 40.
  for (int i = 0; i < 4; ++i) PutLe(out, 0, 4);
  // Rows from the bottom up, each pixel blue, green, red, alpha.
  for (std::size_t row = kSide; row-- > 0;) {
    // Each row text must have 16 characters, or the pixel bytes no longer add up to kPixelBytes.
    for (char c : kIconRows[row]) {
      // The numbers read alpha, red, green, blue from the top, and PutLe turns them round:
      // 0xFF8C3A1A goes out as 1A 3A 8C FF.
      const std::uint32_t bgra = c == '#' ? 0xFF8C3A1Au : c == '+' ? 0xFFE0E0E0u : 0u;
      PutLe(out, bgra, 4);
    }
  }
  out.append(kMaskBytes, '\0');
  return out;
}

void GetStateElementRequest(TRsSubRequest& s, const TRpcStruct& sub) {
  core::TModelArrays& model = s.Door.Form().Model();
  // Each list name is tied to the collection its addresses are looked up in, and the lists are
  // read in this order.
  const std::pair<std::string_view, model::TRSObjectCollection*> lists[] = {
      {"DEVICES", model.DevicesView()},
      {"ZONES", model.ShleifsView()},
      {"OUTKEYS", model.OutKeysView()},
      {"READERS", model.ReadersView()},
  };
  for (const auto& [name, objects] : lists) {
    const TRpcCustomItem* list = MemberOf(sub, name);
    if (list == nullptr) continue;
    // A list of the wrong kind ends the sub-request, so the lists after it are not read, though
    // earlier ones have already been sent.
    if (!list->IsArray()) return s.Request.Fail(115);
    const rpc::PRpcArray elements = list->GetAsArray();
    if (elements && !ReadElements(s, *elements, objects, kStateRules)) return;
  }
}

void RsCommandDeviceRequest(TRsSubRequest& s, const TRpcStruct& sub) {
  ReadDeviceList(s, sub, kCommandRules);
}

void RsGetConfigurationRequest(TRsSubRequest& s, const TRpcStruct& sub) {
  ReadDeviceList(s, sub, kConfigurationRules);
}

void RsCommandAnswer(TGatewayRequest& r) {
  TPRCClientHWSrv* answerClient = nullptr;
  const TRpcCustomItem* ip = MemberOf(r.Request, "IPSERVER");
  const TRpcCustomItem* port = MemberOf(r.Request, "PORTSERVER");
  // Both members are optional together: with either one absent, the devices are still asked but no
  // answer is called back.
  if (ip != nullptr && port != nullptr) {
    // A request whose answers could go nowhere asks no device.
    answerClient = FindAnswerClient(r, *ip, *port);
    if (answerClient == nullptr) return;
  }
  // Two clients travel along: the subscriptions of r.Client decide which addresses may be asked,
  // while answerClient only says where the answers go. The request itself is passed too, so a Fail
  // in a sub-request lands on it.
  TRsSubRequest s{r.Door, &r.Door, r.Client, answerClient, r};
  using TBuilder = void (*)(TRsSubRequest&, const TRpcStruct&);
  // The sub-requests run in the order of this table, whatever their order in the request.
  const std::pair<std::string_view, TBuilder> subs[] = {
      {kStateRequest, GetStateElementRequest},
      {kRsCommandRequest, RsCommandDeviceRequest},
      {kConfigurationRequest, RsGetConfigurationRequest},
  };
  for (const auto& [name, build] : subs) {
    const TRpcCustomItem* sub = MemberOf(r.Request, name);
    if (sub == nullptr) continue;
    if (!sub->IsStruct() || !sub->GetAsStruct()) {
      // A malformed sub-request is noted, and the others still run.
      r.Fail(115);
      continue;
    }
    build(s, *sub->GetAsStruct());
  }
  // Reached even after a sub-request noted an error; only a failed answer client returns earlier.
  auto data = std::make_shared<TRpcStruct>();
  data->AddItemString("METHODNAME", r.MethodName);
  r.Return.AddItemStruct(ExecutedStruct(data));
}

PRpcStruct GetListRsCommandAnswer(const std::string& methodName) {
  devconf::TCollectRSCmd* commands = devconf::RSCommandCatalogue();
  // Without a catalogue: an empty struct.
  if (commands == nullptr) return std::make_shared<TRpcStruct>();
  auto data = std::make_shared<TRpcStruct>();
  data->AddItemString("METHODNAME", methodName);
  data->AddItemStruct("RSDESCRIPTION", commands->BuildStruct());
  return ExecutedStruct(data);
}

// Takes nothing from the request, so the method name is written here as a fixed text in upper
// case.
PRpcStruct GetInfoAnswer() {
  namespace v = core::version;
  // The program carries no version resource: what it would hold comes from
  // the build, and what nothing provides stays empty.
  const std::string fileVersion =
      platform::Format("%d.%d.%d.%d", v::kFileVersion[0], v::kFileVersion[1], v::kFileVersion[2],
                       v::kFileVersion[3]);
  constexpr std::string_view kProgramName = "kescore";
  constexpr std::string_view kApplication = "Application";
  auto server = std::make_shared<TRpcStruct>();
  server->AddItemString("FILETYPE", kApplication);
  server->AddItemString("COMPANYNAME", "");
  server->AddItemString("FILEDESCRIPTION", v::kFileDescription);
  server->AddItemString("FILEVERSION", fileVersion);
  server->AddItemString("INTERNALNAME", kProgramName);
  server->AddItemString("LEGALCOPYRIGHT", "");
  server->AddItemString("LEGALTRADEMARKS", "");
  server->AddItemString("ORIGINALFILENAME", kProgramName);
  server->AddItemString("PRODUCTNAME", v::kProductName);
  server->AddItemString("PRODUCTVERSION", v::kProductVersion);
  server->AddItemString("SPECIALBUILDSTR", "");
  server->AddItemString("PRIVATEBUILDSTR", "");
  server->AddItemString("FILEFUNCTION", kApplication);
  server->AddItemBoolean("DEBUGBUILD", false);
  server->AddItemBoolean("PRERELEASE", false);
  server->AddItemBoolean("PRIVATEBUILD", false);
  server->AddItemBoolean("SPECIALBUILD", false);
  server->AddItemString("COMMENTS", "");
  auto data = std::make_shared<TRpcStruct>();
  data->AddItemString("METHODNAME", platform::UpperCase("GetInfo"));
  // The icon is binary and starts with zero bytes, so it travels as base64 and not as a string.
  data->AddItemBase64("LOGOCOMPANY", ProgramIconBytes());
  data->AddItemStruct("RPCXMLSERVER", server);
  // RESULT sits inside RESULTDATA here, not beside it as in the call-back message of
  // HandleDeviceAnswer.
  data->AddItemString("RESULT", kMethodIsExecute);
  auto answer = std::make_shared<TRpcStruct>();
  answer->AddItemStruct("RESULTDATA", data);
  return answer;
}

// The handlers capture nothing and get the door and the client through the request they are called
// with.
void InstallRsCommandBranches(TfrmRpcDoor& door) {
  door.SetBranch("RsCommand", [](TGatewayRequest& r) { RsCommandAnswer(r); });
  door.SetBranch("GetListRsCommand", [](TGatewayRequest& r) {
    r.Return.AddItemStruct(GetListRsCommandAnswer(r.MethodName));
  });
  door.SetBranch("GetInfo", [](TGatewayRequest& r) { r.Return.AddItemStruct(GetInfoAnswer()); });
}

}  // namespace kes::services
