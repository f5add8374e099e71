// The access-data fixture document (tests/fixtures/services/access_data.xml):
// relays and readers of a controller at 1.0.5, two access zones, level 70,
// door 50, reader links, windows 30 and 31, a right, employee 90 and keys
// 100 (level 70) and 101 (level 0, "maximum").
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "xmlrpc/XmlRpcTypes.h"

namespace kes::services::testing {

inline const std::string kAccessFixture =
    std::string(KES_SOURCE_DIR) + "/tests/fixtures/services/access_data.xml";

// The fixture's access data, a struct the test may change.
inline rpc::PRpcStruct AccessFixtureRequest() {
  std::ifstream in(kAccessFixture, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  rpc::TRpcFunction call;
  call.ParseRequestXML(text);
  auto copy = std::make_shared<rpc::TRpcStruct>();
  copy->Assign(*call.GetItem(0).GetAsStruct());
  return copy;
}

}  // namespace kes::services::testing
