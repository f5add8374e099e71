// A created window with its configuration tables filled through the test
// builder, the real access and model objects the linking steps look up
// (outputs and readers owned here, as their devices own them in the core),
// and the reports the steps wrote to the monitor page.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "access/Access.h"
#include "core/window/KesCore.h"
#include "model/devices/Components.h"
#include "platform/Text.h"
#include "tests/core/CoreFolder.h"
#include "tests/core/TransferBuilder.h"

namespace kes::core::testing {

class TLinkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    form_.MonitorPage().SetEcho(false);
    form_.Create();
    form_.MonitorPage().Clear();
  }
  void TearDown() override { form_.FreeObjectModel(); }

  TModelArrays& M() { return form_.Model(); }
  TConfigTables& T() { return form_.ConfigTables(); }

  // An output (a relay of a device) with that ID in the output array.
  model::TRSOutKey* AddOutput(std::int32_t id) {
    outputs_.push_back(std::make_unique<model::TRSOutKey>());
    outputs_.back()->SetID(id);
    M().OutKeys->push_back(outputs_.back().get());
    return outputs_.back().get();
  }
  access::TReaders* AddReader(std::int32_t id) {
    readers_.push_back(std::make_unique<access::TReaders>(nullptr, id));
    readers_.back()->SetID(id);
    M().Readers->push_back(readers_.back().get());
    return readers_.back().get();
  }
  access::TRSrazdel* AddPartition(std::int32_t id, std::int32_t number) {
    auto* p = new access::TRSrazdel();
    p->SetID(id);
    p->SetIndex(number);
    p->Number = number;
    M().Razdels->push_back(p);
    return p;
  }
  access::TRSGprazdel* AddGroup(std::int32_t id) {
    auto* g = new access::TRSGprazdel();
    g->SetID(id);
    M().GpRazdels->push_back(g);
    return g;
  }

  // The steps of the access tables in the order the load runs them.
  void Link(const TfrmKesCore::TTableSet& tables) {
    if (tables[19]) form_.LoadAccessZones();
    if (tables[20]) form_.LoadAccessPoints();
    if (tables[22]) form_.LoadTimeWindows();
    if (tables[28]) form_.LoadRdrAccessPoints();
    if (tables[25]) form_.LoadGroups();
    if (tables[26]) form_.LoadGroupAccesses();
    if (tables[29]) form_.LoadDivisions();
    if (tables[27]) form_.LoadPersons();
    if (tables[30]) form_.LoadPasswords();
  }
  void Link(std::initializer_list<int> tables) {
    TfrmKesCore::TTableSet set;
    for (int n : tables) set.set(static_cast<std::size_t>(n));
    Link(set);
  }

  // The quoted texts of the reports since the last call, in UTF-8.
  std::vector<std::string> Reports() {
    std::vector<std::string> out;
    for (const std::string& line : form_.MonitorPage().Lines()) {
      const std::size_t first = line.find('"');
      if (first == std::string::npos || line.back() != '"') continue;
      out.push_back(platform::AnsiToUtf8(line.substr(first + 1, line.size() - first - 2)));
    }
    form_.MonitorPage().Clear();
    return out;
  }

  TCoreFolder folder_;
  TfrmKesCore form_;
  TTransferBuilder b_{form_.ConfigTables()};
  std::vector<std::unique_ptr<model::TRSOutKey>> outputs_;
  std::vector<std::unique_ptr<access::TReaders>> readers_;
};

}  // namespace kes::core::testing
