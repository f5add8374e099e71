// A temporary program folder with its own registry file for the tests that
// read a parameter document: no document cached and no table made before
// or after the test.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include "model/base/ElementItems.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "tests/devconf/TestSupport.h"

namespace kes::model::testing {

class DocumentHome {
 public:
  DocumentHome() {
    setenv("KESCORE_REGISTRY", home.File("kescore.reg").c_str(), 1);
    platform::TRegistry::ReloadStore();
    FreeModelTables();
  }
  ~DocumentHome() {
    FreeModelTables();
    unsetenv("KESCORE_REGISTRY");
    platform::TRegistry::ReloadStore();
  }
  DocumentHome(const DocumentHome&) = delete;
  DocumentHome& operator=(const DocumentHome&) = delete;

  // "maraPrC.xml" with these bytes, the cached document and tables dropped.
  void WriteBytes(std::string_view bytes) {
    FreeModelTables();
    devconftest::WriteFileBytes(home.File("maraPrC.xml"), bytes);
  }
  // A document of that body (UTF-8 here), stored as Windows-1251.
  void WriteDocument(std::string_view body) {
    WriteBytes(platform::Utf8ToAnsi(
        std::string("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<params>") +
        std::string(body) + "</params>"));
  }

  devconftest::TempHome home;
};

}  // namespace kes::model::testing
