// TRPCDiscription: the gateway's struct form of an RS address,
// {ADDRELEMENT, ADDRDEVICE, ADDRPULT, ADDRPORT}, one member per byte of the
// address (element bits 0-7, device 8-15, panel 16-23, port 24-31).
//
// A byte that is 0 is left out when a struct is written, so port 2 alone is
// {ADDRPORT: 2} and address 0 is the empty struct; a member that is absent
// reads as 0. Members are found by name without regard to case.
#pragma once

#include <cstdint>

#include "xmlrpc/XmlRpcTypes.h"

namespace kes::core {

class TRPCDiscription {
 public:
  static constexpr const char* kElement = "ADDRELEMENT";
  static constexpr const char* kDevice = "ADDRDEVICE";
  static constexpr const char* kPanel = "ADDRPULT";
  static constexpr const char* kPort = "ADDRPORT";

  // A new struct with a member for each non-zero byte of the low 32 bits,
  // in the order element, device, panel, port.
  static rpc::PRpcStruct AddressToStruct(std::int64_t address);
  // element + device*256 + panel*65536 + port*16777216, each member's low
  // byte taken; nullptr gives 0. A member that is not an integer raises the
  // value's type error (rpc::EXmlRpcError).
  static std::int64_t StructToAddress(const rpc::TRpcStruct* address);
  // The same for a struct held by reference.
  static std::int64_t InterfaceToAddress(const rpc::PRpcStruct& address) {
    return StructToAddress(address.get());
  }
};

}  // namespace kes::core
