/*
 * Pins down the rules of the XML-RPC value types: escaping of text, strict getters, name lookup in
 * structs, sharing and copying of containers, faults, base64 and very deep nesting. Values are
 * built in code, without parsing a document, and compared through getters or the text from
 * Describe. Error cases go through MessageOf, because the exact messages are part of what is
 * checked.
 */
#include <gtest/gtest.h>

#include <functional>

#include "TestSupport.h"
#include "platform/Text.h"
#include "xmlrpc/XmlRpcTypes.h"

using namespace kes::platform;
using namespace kes::rpc;
using namespace kes::platform::literals;

using xrtest::Describe;

namespace {

// Returns the text of an exception of type E, or a marker that matches no expected message when
// nothing is thrown. An exception of another type passes through and fails the test.
template <class E>
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "(no exception)";
}

TEST(RpcValue, StringsAreStoredEscapedAndReadBackDecoded) {
  TRpcArrayItem v;
  v.SetAsString("a<b&c");
  EXPECT_EQ(v.GetAsRawString(), "a&lt;b&amp;c");
  EXPECT_EQ(v.GetAsString(), "a<b&c");
  // Text that already looks like an entity is escaped again and decoded just once, so the caller
  // gets back exactly what was stored.
  v.SetAsString("&amp;");
  EXPECT_EQ(v.GetAsRawString(), "&amp;amp;");
  EXPECT_EQ(v.GetAsString(), "&amp;");
  // The length is given because the text holds a zero byte, which would otherwise end it after x.
  // That byte is dropped on storing: six bytes go in, five come back.
  v.SetAsString(std::string("x\0y\"'>", 6));
  EXPECT_EQ(v.GetAsRawString(), "xy&quot;&apos;&gt;");
  EXPECT_EQ(v.GetAsString(), "xy\"'>");
}

TEST(RpcValue, GettersOfAnotherTypeRaiseTheirTexts) {
  // A new value has the type rpcNone, so each getter below must refuse it. The last check of this
  // test shows that the failed calls left the type as it was.
  TRpcResult fresh;
  struct Case {
    std::function<void()> get;
    const char* text;
  } cases[] = {
      {[&] { fresh.GetAsString(); }, "Item is not a string type"},
      {[&] { fresh.GetAsRawString(); }, "Item is not a string type"},
      {[&] { fresh.GetAsInteger(); }, "Item is not a integer type"},
      {[&] { fresh.GetAsDouble(); }, "Item is not a double type"},
      {[&] { fresh.GetAsBoolean(); }, "Item is not a boolean type"},
      {[&] { fresh.GetAsDateTime(); }, "Item is not a date type"},
      {[&] { fresh.GetAsBase64(); }, "Item is not a base64 type"},
      {[&] { fresh.GetAsBase64Text(); }, "Item is not a base64 type"},
      {[&] { fresh.GetAsArray(); }, "Item is not a array type"},
      {[&] { fresh.GetAsStruct(); }, "Item is not a struct type"},
      {[&] { fresh.GetErrorCode(); }, "Item is not an error type"},
      {[&] { fresh.GetErrorMsg(); }, "Item is not an error type"},
  };
  for (auto& c : cases) EXPECT_EQ(MessageOf<EXmlRpcError>(c.get), c.text);
  // Nothing is converted between types.
  TRpcArrayItem i;
  i.SetAsInteger(5);
  EXPECT_EQ(MessageOf<EXmlRpcError>([&] { i.GetAsString(); }), "Item is not a string type");
  EXPECT_EQ(fresh.GetDataType(), rpcNone);
}

// Adding does not check for an existing name, so both Name members are kept and counted.
TEST(RpcValue, StructLookupIgnoresCaseAndFindsTheFirstOfDuplicates) {
  TRpcStruct s;
  s.AddItemString("Name", "first");
  s.AddItemString("Name", "second");
  s.AddItemInteger("Объект"_w, 3);
  EXPECT_EQ(s.GetCount(), 3);
  EXPECT_EQ(s.GetItemByName("name").GetAsString(), "first");
  // Ignoring case covers Cyrillic letters as well as Latin ones.
  EXPECT_EQ(s.GetItemByName("ОБЪЕКТ"_w).GetAsInteger(), 3);
  EXPECT_EQ(s.IndexOfName("missing"), -1);
  EXPECT_FALSE(s.ItemExists("missing"));
  // The failed lookup gives index -1, and the list error then reports that index and not the name.
  EXPECT_EQ(MessageOf<EListError>([&] { s.GetItemByName("missing"); }),
            "List index out of bounds (-1)");
  // Only the first match is deleted, which uncovers the second.
  s.DeleteByName("NAME");
  EXPECT_EQ(s.GetItemByName("Name").GetAsString(), "second");
}

TEST(RpcValue, ContainersAreSharedByReferenceAndAssignCopiesDeep) {
  auto inner = std::make_shared<TRpcArray>();
  inner->AddItemInteger(1);
  auto mid = std::make_shared<TRpcStruct>();
  mid->AddItemArray("list", inner);
  mid->AddItemBase64Text("raw", "AQID\r\n");
  TRpcArray a, b;
  // Both arrays hold the same struct, so the member added to mid afterwards appears in each of
  // them.
  a.AddItemStruct(mid);
  b.AddItemStruct(mid);
  mid->AddItemString("later", "x");
  EXPECT_EQ(Describe(b), Describe(a));
  EXPECT_EQ(Describe(a), "[{list=[i:1],raw=64:AQID\r\n,later=s:\"x\"}]");

  TRpcArray copy;
  copy.Assign(a);
  // Base64 inside containers is re-encoded in the encoder's layout.
  EXPECT_EQ(Describe(copy), "[{list=[i:1],raw=64:AQID,later=s:\"x\"}]");
  // The new element goes into the copy's own list; inner keeps its single element, which shows
  // that nested containers were copied too.
  copy.GetItem(0).GetAsStruct()->GetItemByName("list").GetAsArray()->AddItemInteger(2);
  EXPECT_EQ(inner->GetCount(), 1);
  // A single item copies its base64 text unchanged.
  TRpcArrayItem one, other;
  one.SetAsBase64Text("AQID\r\n");
  other.Assign(one);
  EXPECT_EQ(other.GetAsBase64Text(), "AQID\r\n");
}

TEST(RpcValue, AssignOfEmptyOrFaultValuesRaises) {
  TRpcArray a;
  // An item without a value can be stored in a container, and the error comes only when the
  // container is copied. Each message names the class whose Assign stopped.
  a.AddItem(std::make_unique<TRpcArrayItem>());
  TRpcArray copy;
  EXPECT_EQ(MessageOf<EXmlRpcError>([&] { copy.Assign(a); }),
            "unknown data type in TRpcCustomArray.Assign");
  TRpcStruct s;
  s.NewItem("x");
  TRpcStruct sc;
  EXPECT_EQ(MessageOf<EXmlRpcError>([&] { sc.Assign(s); }),
            "unknown data type in TRpcStruct.Assign");
  // A single item refuses to copy a fault as well, although the source holds a code and a text.
  TRpcResult fault, r;
  fault.SetError(1, "x");
  EXPECT_EQ(MessageOf<EXmlRpcError>([&] { r.Assign(fault); }),
            "unknown data type in TRpcCustomItem.Assign");
}

TEST(RpcValue, ResultTakesAFaultStructAsFault) {
  auto fs = std::make_shared<TRpcStruct>();
  fs->AddItemInteger("faultCode", 5);
  fs->AddItemString("faultString", "x");
  TRpcResult r;
  // SetAsStruct looks for faultCode and stores a code and text in place of the struct;
  // SetAsPlainStruct skips that test and keeps the same members as a struct.
  r.SetAsStruct(fs);
  ASSERT_TRUE(r.IsError());
  EXPECT_EQ(r.GetErrorCode(), 5);
  EXPECT_EQ(r.GetErrorMsg(), "x");
  TRpcResult plain;
  plain.SetAsPlainStruct(fs);
  EXPECT_TRUE(plain.IsStruct());
  auto other = std::make_shared<TRpcStruct>();
  other->AddItemInteger("code", 5);
  // The same r was a fault until now, so this also shows that a new struct replaces the fault
  // state.
  r.SetAsStruct(other);
  EXPECT_TRUE(r.IsStruct());
  // A faultCode alone is enough to choose the fault path, and the lookup of the absent faultString
  // then raises the list error.
  auto noText = std::make_shared<TRpcStruct>();
  noText->AddItemInteger("faultCode", 5);
  EXPECT_EQ(MessageOf<EListError>([&] { r.SetAsStruct(noText); }), "List index out of bounds (-1)");
}

TEST(RpcValue, Base64LinesAndFiles) {
  TRpcArrayItem v;
  // Base64 writes 4 characters for every 3 bytes or part of them: 16 bytes make 6 groups, so 24
  // characters with no line end after them.
  v.SetAsBase64(std::string(16, 'a'));
  EXPECT_EQ(v.GetAsBase64Text().size(), 24u);
  // A line holds 76 characters, which is 57 bytes. The 58th byte goes on a second line as a padded
  // group of 4, after the two-character line break.
  v.SetAsBase64(std::string(58, 'a'));
  std::string t = v.GetAsBase64Text();
  ASSERT_EQ(t.size(), 76u + 2 + 4);
  EXPECT_EQ(t.substr(76, 2), "\r\n");
  xrtest::TempDir dir;
  // The length of 8 is needed because the first byte is zero.
  std::string bytes("\x00\x01\xFF text", 8);
  xrtest::WriteFileBytes(dir.File("in.bin"), bytes);
  TRpcStruct s;
  s.AddItemBase64FromFile("f", dir.File("in.bin"));
  s.GetItem(0).Base64ToFile(dir.File("out.bin"));
  EXPECT_EQ(xrtest::ReadFileBytes(dir.File("out.bin")), bytes);
  // The file is read before a member is added, so a failed read leaves the struct with its one
  // member.
  EXPECT_THROW(s.AddItemBase64FromFile("g", dir.File("missing")), Exception);
  EXPECT_EQ(s.GetCount(), 1);
}

// Values built in code can be deeper than any document may be: freeing them
// must not recurse, writing and copying them stops with an error.
TEST(RpcValue, DeepValuesAreFreedWrittenAndCopiedWithoutUnboundedRecursion) {
  auto root = std::make_shared<TRpcStruct>();
  {
    // The block limits the life of cur, which would otherwise keep the last struct alive; after
    // it, root is the only way into the chain.
    auto cur = root;
    // Each round nests a struct, an array and another struct, so the chain ends up 600000
    // containers deep.
    for (int i = 0; i < 200000; ++i) {
      auto next = std::make_shared<TRpcStruct>();
      cur->AddItemStruct("n", next);
      auto arr = std::make_shared<TRpcArray>();
      next->AddItemArray("a", arr);
      auto s2 = std::make_shared<TRpcStruct>();
      arr->AddItemStruct(s2);
      cur = s2;
    }
  }
  EXPECT_THROW(root->GetXML(), EXmlRpcError);
  // The copy has to stop with an error as well, and whatever it had built by then is freed at the
  // end of the test.
  TRpcStruct copy;
  EXPECT_THROW(copy.Assign(*root), EXmlRpcError);
  // This drops the last reference to the outermost struct, so the whole chain is freed here; one
  // nested destructor call per level would exhaust the stack.
  root.reset();  // must not overflow the stack
  SUCCEED();
}

}  // namespace
