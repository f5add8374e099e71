// Helpers of the XML-RPC tests: fixtures, temporary folders, Python peers,
// and a compact text form of values for tables of expectations.
#pragma once

#include <string>
#include <string_view>

#include "xmlrpc/XmlRpcTypes.h"

namespace xrtest {

using kes::rpc::TRpcCustomArray;
using kes::rpc::TRpcCustomItem;
using kes::rpc::TRpcStruct;

// The bytes of tests/fixtures/xmlrpc/<name>.
std::string ReadFixture(const std::string& name);
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, std::string_view bytes);

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs Debian's python3 on a script (written to the folder) with the folder
// as its first argument; returns its standard output. Fails the test when
// the script exits non-zero.
std::string RunPython(const TempDir& dir, const std::string& script);

// i:7  s:"text"  d:1.5  b:1  t:20240115T08:05:09  64:AQID  {a=i:1,b=s:"x"}
// [i:1,s:"x"]  fault(5,"x")  none -- strings shown decoded, as Windows-1251.
std::string Describe(const TRpcCustomItem& item);
std::string Describe(const TRpcStruct& s);
std::string Describe(const TRpcCustomArray& a);

}  // namespace xrtest
