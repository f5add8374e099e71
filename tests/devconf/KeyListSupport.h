// Shared pieces of the key-list tests: a configuration set up for a type and
// version, and key codes that differ in one number.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "devconf/DeviceConf.h"

namespace kes::devconf::test {

inline std::unique_ptr<TDeviceConf2> Configured(uint8_t type, uint16_t version, uint32_t ext = 0,
                                                int32_t length = 8191,
                                                const std::function<void(TEEPROM&)>& fill = {}) {
  auto conf = std::make_unique<TDeviceConf2>();
  conf->SetDeviceType(type);
  conf->SetDeviceVersion(version);
  conf->SetExtVersion(ext == 0 ? version : ext);
  conf->CreateImage(length);
  if (fill) fill(*conf->EEPROM());
  conf->Setup();
  return conf;
}

// 16 hex digits, byte 8 (the check byte `check`) first; bytes 2 and 1 hold `tag`.
inline std::string Code(int tag, int check = 0x5A) {
  char text[17];
  std::snprintf(text, sizeof text, "%02X0000000000%04X", check & 0xFF, tag & 0xFFFF);
  return text;
}

}  // namespace kes::devconf::test
