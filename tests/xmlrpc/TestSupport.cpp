/*
 * Reads and writes test files, runs Python scripts in a temporary folder and turns values into
 * short text. ReadFixture and RunPython build on the file helpers and report trouble as non-fatal
 * test failures, so they still return and the calling test goes on. The Describe overloads call
 * each other to walk nested structs and arrays, as deep as the value is nested.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/Convert.h"
#include "xmlrpc/XmlRpcCommon.h"

namespace xrtest {

using kes::platform::IntToStr;
using kes::rpc::DateTimeToISO;
using kes::rpc::rpcArray;
using kes::rpc::rpcBase64;
using kes::rpc::rpcBoolean;
using kes::rpc::rpcDateTime;
using kes::rpc::rpcDouble;
using kes::rpc::rpcError;
using kes::rpc::RpcFloatToStr;
using kes::rpc::rpcInteger;
using kes::rpc::rpcString;
using kes::rpc::rpcStruct;
using kes::rpc::TRpcCustomArray;
using kes::rpc::TRpcCustomItem;
using kes::rpc::TRpcResult;
using kes::rpc::TRpcStruct;

// A file that cannot be opened gives the same empty string as an empty file, and ReadFixture takes
// either as missing.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::string();
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Binary mode keeps line ends and zero bytes as given; an existing file is replaced.
void WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFixture(const std::string& name) {
  // The environment variable wins over the path compiled in, so a built test can be pointed at
  // another source tree.
  const char* src = std::getenv("KES_SOURCE_DIR");
  std::string root = src ? src : KES_SOURCE_DIR;
  std::string bytes = ReadFileBytes(root + "/tests/fixtures/xmlrpc/" + name);
  EXPECT_FALSE(bytes.empty()) << "fixture " << name << " missing";
  return bytes;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kesxr.XXXXXX").string();
  // mkdtemp replaces the X characters inside the buffer it is given, so it needs writable memory.
  // If it fails, path_ stays empty and the destructor removes nothing.
  char* p = mkdtemp(tmpl.data());
  if (p) path_ = p;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports failure without throwing, which a destructor must not do.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string RunPython(const TempDir& dir, const std::string& script) {
  WriteFileBytes(dir.File("peer.py"), script);
  // Error output is merged into the pipe, so a Python traceback appears in the failure message
  // below and also in the returned text.
  std::string cmd = "/usr/bin/python3 " + dir.File("peer.py") + " " + dir.Path() + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot start python3";
    return std::string();
  }
  std::string out;
  // The output is read to its end before pclose waits; otherwise a script that fills the pipe
  // could not finish.
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  // The exit status has a meaning only after a normal exit, so WIFEXITED is asked first; a script
  // ended by a signal fails too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "python3 failed:\n" << out;
  return out;
}

std::string Describe(const TRpcCustomItem& v) {
  // The type must be asked first, because a getter for another type raises an error.
  switch (v.GetDataType()) {
    case rpcDouble:
      return "d:" + RpcFloatToStr(v.GetAsDouble());
    case rpcInteger:
      return "i:" + IntToStr(v.GetAsInteger());
    case rpcString:
      return "s:\"" + v.GetAsString() + "\"";
    case rpcBoolean:
      return v.GetAsBoolean() ? "b:1" : "b:0";
    case rpcDateTime:
      return "t:" + DateTimeToISO(v.GetAsDateTime());
    case rpcBase64:
      return "64:" + v.GetAsBase64Text();
    case rpcStruct:
      return v.GetAsStruct() ? Describe(*v.GetAsStruct()) : "{null}";
    case rpcArray:
      return v.GetAsArray() ? Describe(*v.GetAsArray()) : "[null]";
    case rpcError: {
      // The cast is unchecked: it relies on rpcError occurring only in a TRpcResult.
      auto& r = static_cast<const TRpcResult&>(v);
      return "fault(" + IntToStr(r.GetErrorCode()) + ",\"" + r.GetErrorMsg() + "\")";
    }
    default:
      return "none";
  }
}

// Members are taken by index and not by name, so duplicates show up, each with its own value and
// in stored order.
std::string Describe(const TRpcStruct& s) {
  std::string out = "{";
  for (int i = 0; i < s.GetCount(); ++i) {
    if (i) out += ",";
    out += s.GetName(i) + "=" + Describe(s.GetItem(i));
  }
  return out + "}";
}

std::string Describe(const TRpcCustomArray& a) {
  std::string out = "[";
  for (int i = 0; i < a.GetCount(); ++i) {
    if (i) out += ",";
    out += Describe(a.GetItem(i));
  }
  return out + "]";
}

}  // namespace xrtest
