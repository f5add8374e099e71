#include "core/events/RpcAddress.h"

namespace kes::core {

namespace {

struct TMember {
  const char* Name;
  int Shift;
};
// The order in which a struct is written.
constexpr TMember kMembers[] = {{TRPCDiscription::kElement, 0},
                                {TRPCDiscription::kDevice, 8},
                                {TRPCDiscription::kPanel, 16},
                                {TRPCDiscription::kPort, 24}};

}  // namespace

rpc::PRpcStruct TRPCDiscription::AddressToStruct(std::int64_t address) {
  auto result = std::make_shared<rpc::TRpcStruct>();
  const auto bits = static_cast<std::uint32_t>(address);
  for (const TMember& m : kMembers) {
    const auto byte = static_cast<std::int32_t>((bits >> m.Shift) & 0xFF);
    if (byte != 0) result->AddItemInteger(m.Name, byte);
  }
  return result;
}

std::int64_t TRPCDiscription::StructToAddress(const rpc::TRpcStruct* address) {
  if (address == nullptr) return 0;
  std::uint32_t bits = 0;
  for (const TMember& m : kMembers) {
    const int i = address->IndexOfName(m.Name);
    if (i < 0) continue;
    // The low byte: a negative member must not spill into the bytes above
    // it (-1 would otherwise name port 255 of every panel).
    const auto byte = static_cast<std::uint32_t>(address->GetItem(i).GetAsInteger()) & 0xFF;
    bits |= byte << m.Shift;
  }
  return static_cast<std::int64_t>(bits);
}

}  // namespace kes::core
