// The RS command catalogue: requests to command bytes, answers to value
// structs and error structs, the cached description struct.
#include "devconf/RsCommands.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace {

using namespace kes::devconf;
using namespace kes::platform::literals;
using kes::rpc::TRpcArray;
using kes::rpc::TRpcStruct;

// The gateway's rows that an answer can reach.
class FakeErrorList : public IRsErrorList {
 public:
  // Codes 130 to 136 have a row here and other codes give null. In the answer cases a device
  // status s asks for code 129 + s: status 1 gives 130 and status 7 gives 136, while status 8
  // finds no row and ends as "none".
  PRpcStruct ErrorStruct(int32_t code) override {
    if (code < 130 || code > 136) return nullptr;
    auto s = std::make_shared<TRpcStruct>();
    s->AddItemString("RESULT", "METHOD IS ERROR");
    auto data = std::make_shared<TRpcStruct>();
    data->AddItemInteger("CODEERROR", code);
    s->AddItemStruct("RESULTDATA", data);
    return s;
  }
};

// One variant row for AddData. When value or list is empty its setter is not called, so the
// variant keeps what a new one starts with.
struct Variant {
  int32_t length = 0;
  std::vector<uint8_t> value;  // matched (or the constant's byte)
  bool variable = false;
  std::string list;
};

// A data item as the description loader makes it.
void AddData(TCollectExData& data, int32_t number, const std::string& kind,
             std::initializer_list<Variant> variants) {
  // AddExData finds or adds: a number already present gives back the same item, which is how later
  // tests reach items made here.
  TExData* item = data.AddExData(number);
  item->SetTypeData(kind);
  item->Variants().SetTypesCollect("ВАРИАНТЫ ДАННЫХ ИЛИ КОНСТАНТЫ"_w);
  int32_t n = 0;
  for (const Variant& v : variants) {
    // Variants are numbered from 1 in list order, and DataSummary prints that number after the
    // colon.
    TVariantClass* variant = item->Variants().AddVariant(++n, kind);
    variant->SetName("V" + std::to_string(n));
    variant->SetFloat(v.variable);
    variant->SetLengthValue(v.length);
    if (!v.list.empty()) variant->SetLengthList(v.list);
    if (!v.value.empty()) variant->SetValues(v.value);
  }
}

// A constant is one byte long and is matched by value. When a request selects it, that byte goes
// into the command.
Variant Constant(uint8_t b) {
  return Variant{1, {b}, false, ""};
}
// No value is set, so bytes are accepted by count alone. A list holds constants separated by dots,
// and in an answer the variant applies when the constant read before it is one of those entries.
Variant Fixed(int32_t length, std::string list = "") {
  return Variant{length, {}, false, std::move(list)};
}
// The length is a starting value, because a request or an answer may bring a different number of
// bytes.
Variant Float(int32_t length) {
  return Variant{length, {}, true, ""};
}

// The kind must be set before DataCollect() is used, since it decides which collection the command
// owns: Queries() for an initiative, ExData() for the command and answer kinds. The returned
// reference lets callers chain straight to that collection.
TRSCmd& AddCommand(TCollectRSCmd& catalogue, int32_t number, const std::string& kind) {
  TRSCmd* command = catalogue.AddCommand(number);
  command->SetName("CMD" + std::to_string(number));
  command->SetTypeCommand(kind);
  command->DataCollect()->SetTypesCollect(kind == "initiative" ? "query" : "data");
  return *command;
}

// The catalogue of the cases below.
class RsCatalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    TClassSetParameters::SetErrorList(&errors_);
    // The worked example.
    AddData(*AddCommand(c_, 18, "command").ExData(), 1, "constant", {Constant(1), Constant(2)});
    AddData(*c_.FindCommand(18)->ExData(), 2, "data", {Fixed(2)});
    // A fixed and a variable variant; a constant whose length does not fit.
    AddData(*AddCommand(c_, 20, "command").ExData(), 1, "data", {Fixed(2), Float(1)});
    // This item has a single fixed variant, so a request with three values finds no variable one
    // to fall back on and sends just the command byte.
    AddData(*c_.FindCommand(20)->ExData(), 2, "data", {Fixed(2)});
    // The length is 2 but one byte is given. Selecting this constant makes PrepareCommand return
    // nothing at all, not even the command byte.
    AddData(*c_.FindCommand(20)->ExData(), 3, "constant", {Variant{2, {5}, false, ""}});
    // Constant lists.
    AddData(*AddCommand(c_, 21, "answer").ExData(), 1, "constant",
            {Constant(1), Constant(3), Constant(12), Constant(21)});
    // Constants 1 and 2 lead to variant 1, and constant 3 to variant 2. Constants 12 and 21 share
    // digits with "1.2" but are not entries of it, so after them this item must stay unselected.
    AddData(*c_.FindCommand(21)->ExData(), 2, "data", {Fixed(1, "1.2"), Fixed(1, "3")});
    // A variable variant in the middle.
    AddData(*AddCommand(c_, 22, "answer").ExData(), 1, "data", {Float(1)});
    AddData(*c_.FindCommand(22)->ExData(), 2, "data", {Fixed(1)});
    // Two constant items, then data that needs the carried constant.
    AddData(*AddCommand(c_, 23, "answer").ExData(), 1, "constant", {Constant(1)});
    AddData(*c_.FindCommand(23)->ExData(), 2, "constant", {Constant(5)});
    // The list accepts the 1 read by item 1, yet this item also depends on item 2: for the bytes 1
    // 9 4 item 2 matches nothing, and the result stops at "1:1[1]".
    AddData(*c_.FindCommand(23)->ExData(), 3, "data", {Fixed(1, "1")});
    // A matched-value variant.
    AddData(*AddCommand(c_, 24, "command").ExData(), 1, "data", {Variant{1, {7}, false, ""}});
    // An initiative with query 5.
    TRSCmd& initiative = AddCommand(c_, 30, "initiative");
    // The query code is the byte that follows the command byte, as in "30 5 1 2".
    TCmdInitiative* query = initiative.Queries()->AddInitiative(5);
    query->SetName("Q5");
    query->Data().SetTypesCollect("DATA");
    AddData(query->Data(), 1, "data", {Fixed(2)});
  }
  // The error list is registered through a static call, so it would outlive the fixture. Clearing
  // it here happens before errors_ is destroyed.
  void TearDown() override { TClassSetParameters::SetErrorList(nullptr); }

  FakeErrorList errors_;
  TCollectRSCmd c_;
};

struct Given {
  int32_t number;
  std::string kind;
  std::vector<int> values;
};

// Builds the array form shared by both kinds of request. Two special inputs leave a field out: a
// number of 0 omits NUMBER, and a negative value omits VALUE.
PRpcArray DataArray(std::initializer_list<Given> data) {
  auto array = std::make_shared<TRpcArray>();
  for (const Given& g : data) {
    auto d = std::make_shared<TRpcStruct>();
    if (g.number > 0) d->AddItemInteger("NUMBER", g.number);
    d->AddItemString("TYPEDATA", g.kind);
    auto values = std::make_shared<TRpcArray>();
    for (int v : g.values) {
      auto one = std::make_shared<TRpcStruct>();
      if (v >= 0) one->AddItemInteger("VALUE", v);
      values->AddItemStruct(one);
    }
    auto holder = std::make_shared<TRpcStruct>();
    holder->AddItemArray("VALUES", values);
    // The values sit under a key named by the kind itself, so a reader must take TYPEDATA first
    // and then look up that name.
    d->AddItemStruct(g.kind, holder);
    array->AddItemStruct(d);
  }
  return array;
}

PRpcStruct Request(int32_t number, std::initializer_list<Given> data) {
  auto r = std::make_shared<TRpcStruct>();
  r->AddItemInteger("NUMBER", number);
  r->AddItemArray("COLLECTDATA", DataArray(data));
  return r;
}

// An initiative has two numbers: the outer one is the command and the inner one the query code.
// Its data goes under QUERY inside TYPEINITIATIVE, not under COLLECTDATA.
PRpcStruct InitiativeRequest(int32_t number, int32_t code, std::initializer_list<Given> data) {
  auto r = std::make_shared<TRpcStruct>();
  r->AddItemInteger("NUMBER", number);
  auto t = std::make_shared<TRpcStruct>();
  t->AddItemInteger("NUMBER", code);
  t->AddItemArray("QUERY", DataArray(data));
  r->AddItemStruct("TYPEINITIATIVE", t);
  return r;
}

// Bytes are printed in decimal with single spaces, so 0xFF reads "255". Without the cast to int a
// byte would be streamed as a character. No bytes give an empty string.
std::string Hex(const TRsBytes& bytes) {
  std::ostringstream out;
  for (size_t i = 0; i < bytes.size(); ++i) out << (i ? " " : "") << int(bytes[i]);
  return out.str();
}

// "item:variant[values]" for each selected data item of a value struct.
std::string DataSummary(const TRpcArray& items) {
  std::string out;
  for (int i = 0; i < items.GetCount(); ++i) {
    const TRpcStruct& item = *items.GetItem(i).GetAsStruct();
    const std::string kind = item.GetItemByName("TYPEDATA").GetAsString();
    // The struct under the kind's key describes the selected variant, so its NUMBER is the variant
    // number, while the item's own NUMBER is one level up.
    const TRpcStruct& v = *item.GetItemByName(kind).GetAsStruct();
    out += (out.empty() ? "" : " ") + std::to_string(item.GetItemByName("NUMBER").GetAsInteger()) +
           ":" + std::to_string(v.GetItemByName("NUMBER").GetAsInteger()) + "[";
    const TRpcArray& values = *v.GetItemByName("VALUES").GetAsArray();
    for (int k = 0; k < values.GetCount(); ++k)
      out += (k ? "," : "") +
             std::to_string(values.GetItem(k).GetAsStruct()->GetItemByName("VALUE").GetAsInteger());
    out += "]";
  }
  return out;
}

// The summary of a command's value struct, or "error N", or "none".
std::string Summary(const PRpcStruct& s) {
  if (!s) return "none";
  // The error form is tested first, since RESULTDATA is what marks an error struct from the fake
  // list.
  if (s->ItemExists("RESULTDATA"))
    return "error " + std::to_string(s->GetItemByName("RESULTDATA")
                                         .GetAsStruct()
                                         ->GetItemByName("CODEERROR")
                                         .GetAsInteger());
  // An empty COLLECTDATA gives an empty string, which differs from "no data", where neither data
  // key exists.
  if (s->ItemExists("COLLECTDATA"))
    return DataSummary(*s->GetItemByName("COLLECTDATA").GetAsArray());
  if (s->ItemExists("TYPEINITIATIVE")) {
    const TRpcStruct& q = *s->GetItemByName("TYPEINITIATIVE").GetAsStruct();
    return "q" + std::to_string(q.GetItemByName("NUMBER").GetAsInteger()) + " " +
           DataSummary(*q.GetItemByName("QUERY").GetAsArray());
  }
  return "no data";
}

TEST_F(RsCatalogue, TheWorkedExampleRoundTrips) {
  EXPECT_EQ(Hex(c_.PrepareCommand(Request(18, {{1, "CONSTANT", {2}}, {2, "DATA", {10, 20}}}))),
            "18 2 10 20");
  // The request leaves nothing behind.
  EXPECT_EQ(Summary(c_.FindCommand(18)->GetStruct()), "");

  // The command number is the third byte. The two bytes before it do not affect the result: other
  // cases use 0 and 0 there. Byte 2 then selects the second constant, and 10 and 20 fill the
  // two-byte data item.
  const std::vector<uint8_t> answer = {0xAA, 0x55, 18, 2, 10, 20};
  EXPECT_EQ(Summary(c_.TakeAnswer(answer, 0)), "1:2[2] 2:1[10,20]");
  // The answer's selections stay in the command until its next use.
  EXPECT_EQ(Summary(c_.FindCommand(18)->GetStruct()), "1:2[2] 2:1[10,20]");
}

// Each case compares the whole command, so the expected text also shows how far building got:
// empty when there is nothing to send, the command byte alone when the data does not fit, "30"
// when the query code is unknown. For 0x1FF the low byte is 255.
TEST_F(RsCatalogue, RequestsToBytes) {
  struct Case {
    const char* what;
    PRpcStruct request;
    const char* bytes;
  } cases[] = {
      {"no request", nullptr, ""},
      {"unknown command", Request(99, {}), ""},
      {"unknown query code", InitiativeRequest(30, 6, {{1, "DATA", {1, 2}}}), "30"},
      {"known query", InitiativeRequest(30, 5, {{1, "DATA", {1, 2}}}), "30 5 1 2"},
      {"3 values: the variable variant", Request(20, {{1, "DATA", {1, 2, 3}}}), "20 1 2 3"},
      {"2 values: the variable one is the last to match", Request(20, {{1, "DATA", {1, 2}}}),
       "20 1 2"},
      {"the only variant given the wrong count", Request(20, {{2, "DATA", {1, 2, 3}}}), "20"},
      {"a selected constant that does not fill its length", Request(20, {{3, "CONSTANT", {5}}}),
       ""},
      {"data numbered by position", Request(18, {{0, "CONSTANT", {1}}, {0, "DATA", {7, 8}}}),
       "18 1 7 8"},
      {"an empty constant list", Request(18, {{1, "CONSTANT", {}}, {2, "DATA", {7, 8}}}), "18 7 8"},
      {"a value without VALUE is 0, values are low bytes",
       Request(18, {{1, "CONSTANT", {1}}, {2, "DATA", {-1, 0x1FF}}}), "18 1 0 255"},
      {"a matched variant sends what it is given", Request(24, {{1, "DATA", {9}}}), "24 9"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(c_.PrepareCommand(c.request)), c.bytes) << c.what;
}

TEST_F(RsCatalogue, UnreadableRequestsGiveOnlyTheCommand) {
  // NUMBER missing or not an integer: nothing to send.
  auto noNumber = std::make_shared<TRpcStruct>();
  EXPECT_EQ(Hex(c_.PrepareCommand(noNumber)), "");
  auto textNumber = std::make_shared<TRpcStruct>();
  // The text "18" is not converted to a number, so it counts as unreadable just like a missing
  // NUMBER.
  textNumber->AddItemString("NUMBER", "18");
  EXPECT_EQ(Hex(c_.PrepareCommand(textNumber)), "");

  // A VALUE that is not an integer, or a VALUES element that is no struct.
  for (bool asText : {true, false}) {
    // The request is rebuilt on each pass because the loop body changes it. Unchanged, it would
    // give "18 2 10 20".
    PRpcStruct r = Request(18, {{1, "CONSTANT", {2}}, {2, "DATA", {10, 20}}});
    // Index 1 is the DATA item. The pointer refers to the array inside the request, so the edits
    // below reach PrepareCommand.
    PRpcArray values = r->GetItemByName("COLLECTDATA")
                           .GetAsArray()
                           ->GetItem(1)
                           .GetAsStruct()
                           ->GetItemByName("DATA")
                           .GetAsStruct()
                           ->GetItemByName("VALUES")
                           .GetAsArray();
    if (asText)
      values->GetItem(1).GetAsStruct()->GetItemByName("VALUE").SetAsString("20");
    else
      values->AddItemInteger(30);
    // The valid constant in front is dropped as well: one unreadable value discards the data of
    // the whole request, not just of its own item.
    EXPECT_EQ(Hex(c_.PrepareCommand(r)), "18") << asText;
  }
  PRpcStruct query = InitiativeRequest(30, 5, {{1, "DATA", {1, 2}}});
  query->GetItemByName("TYPEINITIATIVE")
      .GetAsStruct()
      ->GetItemByName("QUERY")
      .GetAsArray()
      ->GetItem(0)
      .GetAsStruct()
      ->GetItemByName("DATA")
      .GetAsStruct()
      ->GetItemByName("VALUES")
      .GetAsArray()
      ->AddItemString("x");
  // The query code is kept because it is read apart from the data. The readable values 1 and 2 are
  // dropped together with the bad element.
  EXPECT_EQ(Hex(c_.PrepareCommand(query)), "30 5");
}

TEST_F(RsCatalogue, CommandBytesStopAt255) {
  // Command 20 is used because its first item has a variable variant, which can take 300 values.
  std::vector<int> many(300, 7);
  auto r = std::make_shared<TRpcStruct>();
  r->AddItemInteger("NUMBER", 20);
  auto data = std::make_shared<TRpcArray>();
  // The array is attached while empty and filled further down through the same shared pointer.
  r->AddItemArray("COLLECTDATA", data);
  auto d = std::make_shared<TRpcStruct>();
  d->AddItemInteger("NUMBER", 1);
  d->AddItemString("TYPEDATA", "DATA");
  auto values = std::make_shared<TRpcArray>();
  for (int v : many) {
    auto one = std::make_shared<TRpcStruct>();
    one->AddItemInteger("VALUE", v);
    values->AddItemStruct(one);
  }
  auto holder = std::make_shared<TRpcStruct>();
  holder->AddItemArray("VALUES", values);
  d->AddItemStruct("DATA", holder);
  data->AddItemStruct(d);
  const TRsBytes bytes = c_.PrepareCommand(r);
  // The limit counts the command byte, so 254 of the 300 values remain and index 254 is the last.
  // ASSERT stops the test before the indexing below if the size is wrong.
  ASSERT_EQ(bytes.size(), kMaxRsCommandBytes);
  EXPECT_EQ(bytes[0], 20);
  EXPECT_EQ(bytes[254], 7);
}

// A nonzero status decides the result before the answer is looked at: status 7 with no bytes gives
// 136, not the 135 of an empty answer. With status 0 the length is checked, then the command, then
// items are filled in order from the bytes left. A fixed variant that runs short is still
// selected, but without values.
TEST_F(RsCatalogue, AnswersToStructs) {
  struct Case {
    const char* what;
    std::vector<uint8_t> answer;
    uint8_t status;
    const char* result;
  } cases[] = {
      {"status 1", {0, 0, 18, 2, 10, 20}, 1, "error 130"},
      {"status 6 even with a complete answer", {0, 0, 18, 2, 10, 20}, 6, "error 135"},
      {"status 7", {}, 7, "error 136"},
      {"a status the list lacks", {}, 8, "none"},
      {"empty", {}, 0, "error 135"},
      {"two bytes", {0, 18}, 0, "error 132"},
      {"unknown command", {0, 0, 99, 1}, 0, "error 131"},
      {"three bytes: no data", {0, 0, 18}, 0, ""},
      {"a fixed variant short of bytes", {0, 0, 18, 2, 10}, 0, "1:2[2] 2:1[]"},
      {"an unknown constant leaves its byte to the next item",
       {0, 0, 18, 9, 10, 20},
       0,
       "2:1[9,10]"},
      {"constant 3 selects the list \"3\"", {0, 0, 21, 3, 7}, 0, "1:2[3] 2:2[7]"},
      {"constant 1 selects the list \"1.2\"", {0, 0, 21, 1, 7}, 0, "1:1[1] 2:1[7]"},
      {"constant 12 is in neither list", {0, 0, 21, 12, 7}, 0, "1:3[12]"},
      {"constant 21 is no entry of \"1.2\"", {0, 0, 21, 21, 7}, 0, "1:4[21]"},
      {"a variable variant takes the rest", {0, 0, 22, 1, 2, 3}, 0, "1:1[1,2,3]"},
      {"a second constant that matches nothing", {0, 0, 23, 1, 9, 4}, 0, "1:1[1]"},
      {"a matched variant that matches", {0, 0, 24, 7}, 0, "1:1[7]"},
      {"a matched variant that does not", {0, 0, 24, 9}, 0, ""},
      {"an initiative", {0, 0, 30, 5, 1, 2}, 0, "q5 1:1[1,2]"},
      {"an initiative with an unknown query", {0, 0, 30, 6, 1, 2}, 0, "no data"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Summary(c_.TakeAnswer(c.answer, c.status)), c.result) << c.what;
}

// Whatever a device or a client sends: no crash, bounded bytes, and the
// command byte first.
TEST_F(RsCatalogue, ArbitraryAnswersAndRequestsAreSafe) {
  // The fixed seed makes a failing round repeatable, because the output of mt19937 is set by the
  // C++ standard.
  std::mt19937 random(34);
  // Holds the fixture's command numbers, its constants and query code, and the extremes 0 and 255,
  // so random bytes often reach deep paths.
  const uint8_t alphabet[] = {0, 1, 2, 3, 5, 7, 9, 12, 18, 20, 21, 22, 23, 24, 30, 255};
  auto pick = [&] { return alphabet[random() % std::size(alphabet)]; };
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> answer(random() % 9);
    for (uint8_t& b : answer) b = pick();
    // On odd rounds the command byte is forced into 18 to 30, which covers the fixture's commands
    // and also gaps such as 19 and 25.
    if (answer.size() > 2 && round % 2) answer[2] = static_cast<uint8_t>(18 + random() % 13);
    PRpcStruct result = c_.TakeAnswer(answer, round % 5 == 0 ? pick() : 0);
    // Null is a valid outcome, for example for a status without a row in the error list. A struct
    // that is returned must have content.
    if (result) {
      EXPECT_GT(result->GetCount(), 0);
    }

    const int32_t number = std::array<int32_t, 6>{18, 20, 21, 22, 24, 30}[random() % 6];
    std::vector<int> values(random() % 4);
    for (int& v : values) v = pick();
    const char* kind = random() % 2 ? "DATA" : "CONSTANT";
    // Query codes fall in 0 to 6, where 5 is the known one. Item numbers fall in 0 to 3, so a
    // request may omit NUMBER, name a missing item or name the same item twice.
    PRpcStruct request =
        number == 30 ? InitiativeRequest(30, pick() % 7, {{1, kind, values}})
                     : Request(number, {{static_cast<int32_t>(random() % 4), kind, values},
                                        {static_cast<int32_t>(random() % 4), kind, values}});
    const TRsBytes bytes = c_.PrepareCommand(request);
    EXPECT_LE(bytes.size(), kMaxRsCommandBytes);
    // An empty command is allowed, since selecting the constant that does not fill its length
    // gives one.
    if (!bytes.empty()) {
      EXPECT_EQ(bytes[0], number);
    }
  }
}

TEST_F(RsCatalogue, NoErrorListGivesNoErrorStruct) {
  // Replaces the list that SetUp registered. With it, the first two calls would give errors 135
  // and 132.
  TClassSetParameters::SetErrorList(nullptr);
  EXPECT_EQ(c_.TakeAnswer({}, 0), nullptr);
  EXPECT_EQ(c_.TakeAnswer({}, 3), nullptr);
  EXPECT_EQ(TCollectRSCmd::ErrorStruct(131), nullptr);
}

TEST_F(RsCatalogue, RequestsAndAnswersLeaveTheDescriptionAlone) {
  const std::string before = c_.FindCommand(24)->BuildStruct()->GetXML();
  // A client's value for a matched variant, and an answer that selects it.
  EXPECT_EQ(Hex(c_.PrepareCommand(Request(24, {{1, "DATA", {9}}}))), "24 9");
  // The 9 sent just above must not have replaced the 7 to match: an answer with 9 still selects
  // nothing, and one with 7 still does.
  EXPECT_EQ(Summary(c_.TakeAnswer(std::vector<uint8_t>{0, 0, 24, 9}, 0)), "");
  EXPECT_EQ(Summary(c_.TakeAnswer(std::vector<uint8_t>{0, 0, 24, 7}, 0)), "1:1[7]");
  // A variable variant's length follows an answer only until the next use.
  EXPECT_EQ(Summary(c_.TakeAnswer(std::vector<uint8_t>{0, 0, 22, 1, 2, 3}, 0)), "1:1[1,2,3]");
  c_.FindCommand(22)->Reset();
  // Both calls find existing entries by number. The length had followed the three answer bytes,
  // and after Reset it is back to the 1 given in SetUp, with no values left.
  TVariantClass* variable =
      c_.FindCommand(22)->ExData()->AddExData(1)->Variants().AddVariant(1, "DATA");
  EXPECT_EQ(variable->LengthValue(), 1);
  EXPECT_TRUE(variable->Values().empty());
  EXPECT_EQ(c_.FindCommand(24)->BuildStruct()->GetXML(), before);
}

TEST(RsCommandCollections, FindOrAddFillsTheFirstEmptySlot) {
  TCollectRSCmd c;
  TRSCmd* first = c.AddCommand(7);
  EXPECT_EQ(c.AddCommand(7), first);
  // Grow returns the index of the first new slot: one command was present, so the result is 1 and
  // the count becomes 3. AddCommand(9) then uses slot 1 instead of appending, and the count stays
  // 3.
  ASSERT_EQ(c.Grow(2), 1);
  TRSCmd* second = c.AddCommand(9);
  EXPECT_EQ(c.GetItem(1), second);
  EXPECT_EQ(c.Count(), 3);
  EXPECT_EQ(c.FindCommand(9), second);
  // The kind decides the data collection; another kind replaces it.
  second->SetTypeCommand("initiative");
  // Kinds are stored in upper case whatever case is passed in.
  EXPECT_EQ(second->TypeCommand(), "INITIATIVE");
  ASSERT_NE(second->Queries(), nullptr);
  second->Queries()->AddInitiative(1);
  second->SetTypeCommand("Command");
  EXPECT_EQ(second->Queries(), nullptr);
  ASSERT_NE(second->ExData(), nullptr);
  EXPECT_EQ(second->ExData()->TypesCollect(), "COMMAND");
  // The item's kind reaches its variants, made before or after.
  TExData* item = second->ExData()->AddExData(1);
  // This variant exists before the item's kind is set, so SetTypeData has to update it. A variant
  // added later takes the kind from its own argument instead, as the CONSTANT below shows.
  TVariantClass* early = item->Variants().AddVariant(1, "variant");
  item->SetTypeData("data");
  EXPECT_EQ(early->TypeValue(), "DATA");
  EXPECT_EQ(item->Variants().AddVariant(2, "constant")->TypeValue(), "CONSTANT");
  item->Variants().SetTypesCollect("Other");
  EXPECT_EQ(item->Variants().TypesCollect(), "Other");
  c.Clear();
  EXPECT_EQ(c.Count(), 0);
  EXPECT_EQ(c.FindCommand(7), nullptr);
}

TEST(RsCommandCatalogue, OneProcessWideCatalogueMadeOnDemand) {
  // The catalogue belongs to the process, so one left by earlier code must go before the null
  // check.
  FreeRSCommandCatalogue();
  EXPECT_EQ(RSCommandCatalogue(), nullptr);
  TCollectRSCmd& made = CreateRSCommandCatalogue();
  EXPECT_EQ(made.TypesCollect(), "commands");
  made.AddCommand(1);
  // A second create call returns the existing catalogue and does not start a new one.
  EXPECT_EQ(&CreateRSCommandCatalogue(), &made);
  EXPECT_EQ(RSCommandCatalogue(), &made);
  FreeRSCommandCatalogue();
  EXPECT_EQ(RSCommandCatalogue(), nullptr);
}

// Both streams keep the bytes as they are, so line endings count in the comparison. A file that
// cannot be opened gives an empty string, which makes the test fail.
std::string ReadGolden(const std::string& name) {
  std::ifstream f(std::string(KES_SOURCE_DIR) + "/tests/fixtures/devconf/" + name,
                  std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(RsCommandDescription, BuildStructIsTheFirstDescription) {
  TCollectRSCmd c;
  c.SetTypesCollect("commands");
  TRSCmd& command = AddCommand(c, 18, "command");
  AddData(*command.ExData(), 1, "constant", {Constant(1)});
  // The item already exists, so this marks item 1 and adds nothing.
  command.ExData()->AddExData(1)->SetMain(true);
  AddData(*command.ExData(), 2, "data", {Float(3)});
  TRSCmd& initiative = AddCommand(c, 30, "initiative");
  TCmdInitiative* query = initiative.Queries()->AddInitiative(5);
  query->SetName("Q5");
  query->Data().SetTypesCollect("DATA");
  AddData(query->Data(), 1, "data", {Fixed(2)});

  const std::string xml = c.BuildStruct()->GetXML();
  // The variable holds the output path. The temporary stream closes at the end of the statement,
  // so if the path is the golden file, the comparison below already reads the new content.
  if (const char* out = std::getenv("KES_WRITE_GOLDEN"))
    std::ofstream(out, std::ios::binary) << xml;
  EXPECT_EQ(xml, ReadGolden("rscatalogue.golden.xml"));
  // Built once: later changes are not shown, at any level.
  command.SetName("RENAMED");
  c.AddCommand(40);
  EXPECT_EQ(c.BuildStruct()->GetXML(), xml);
  // The command's own struct still has the old name although it is requested here for the first
  // time, because building the catalogue built and kept it.
  EXPECT_NE(command.BuildStruct()->GetXML().find("CMD18"), std::string::npos);
}

}  // namespace
