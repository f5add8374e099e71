/*
 * Checks the XML-RPC text codec in both directions. Writer tests fill a TRpcFunction, TRpcStruct
 * or TRpcArray and compare the XML with fixture files or literal strings. Reader tests feed
 * documents to TRpcServerParser, which gives a list of parameters, and to TRpcClientParser, which
 * gives one result, then compare the short text that Describe makes of the values. Two tables
 * drive the parameterized tests: one of input that is read, one of input that must raise an
 * exception. Round trips join the halves by parsing what a TRpcFunction has just written.
 */
#include <gtest/gtest.h>

#include <functional>

#include "TestSupport.h"
#include "platform/Convert.h"
#include "platform/DateTime.h"
#include "platform/Text.h"
#include "platform/XmlScanner.h"
#include "xmlrpc/XmlRpcCommon.h"
#include "xmlrpc/XmlRpcParser.h"

using namespace kes::platform;
using namespace kes::rpc;
using namespace kes::platform::literals;

using xrtest::Describe;

namespace {

// Shows where two byte strings part, with both sides escaped.
std::string Visible(std::string_view s) {
  // A line feed gives its escape and then a real line break, so a long difference prints line by
  // line: CR LF shows as \r\n at the end of its row.
  std::string out;
  for (char c : s) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n\n";
    else
      out += c;
  }
  return out;
}

void ExpectSameBytes(const std::string& expected, const std::string& found) {
  if (expected == found) return;
  // The scan stops at the first difference or at the end of the shorter string. If one side is a
  // prefix of the other, i equals its size, and substr(i) is still valid and gives an empty text.
  std::size_t i = 0;
  while (i < expected.size() && i < found.size() && expected[i] == found[i]) ++i;
  // ADD_FAILURE does not leave the test, so a test with several comparisons reports each of them.
  // 120 bytes from the difference on keep the output short.
  ADD_FAILURE() << "bytes differ at offset " << i << "\n--- expected from there:\n"
                << Visible(expected.substr(i, 120)) << "\n--- found:\n"
                << Visible(found.substr(i, 120));
}

TEST(RpcWriter, MethodCallMatchesTheGoldenFile) {
  // One parameter of each scalar type, in the order in which the fixture must list them. The "<"
  // in the string makes the escaping part of the comparison.
  TRpcFunction f;
  f.SetObjectMethod("SetData");
  f.AddItemString("a<b");
  f.AddItemInteger(-5);
  f.AddItemBoolean(true);
  f.AddItemDouble(1.5);
  f.AddItemDateTime(EncodeDate(2024, 1, 15) + EncodeTime(8, 5, 9, 0));
  f.AddItemBase64("hello");
  ExpectSameBytes(xrtest::ReadFixture("call.xml"), f.GetRequestXML());
}

TEST(RpcWriter, NestedResponseMatchesTheGoldenFile) {
  auto ok = std::make_shared<TRpcStruct>();
  ok->AddItemBoolean("Ok", true);
  auto items = std::make_shared<TRpcArray>();
  items->AddItemInteger(1);
  items->AddItemString("x");
  // The explicit length makes this a string of three raw bytes; their base64 text is AQID.
  items->AddItemBase64(std::string("\x01\x02\x03", 3));
  items->AddItemStruct(ok);
  auto s = std::make_shared<TRpcStruct>();
  s->AddItemString("Name", "Иван & Co"_w);
  s->AddItemInteger("Count", 7);
  s->AddItemArray("Items", items);
  s->AddItemDouble("Rate", -0.25);
  s->AddItemDateTime("When", EncodeDate(1999, 12, 31) + EncodeTime(23, 59, 58, 0));
  s->NewItem("Empty");  // a member without value is left out
  TRpcFunction f;
  f.AddItemStruct(s);
  std::string golden = xrtest::ReadFixture("response_nested.xml");
  std::string xml = f.GetResponseXML();
  // The member without a value gives an empty member element.
  std::string emptyMember = "    <member>\r\n    </member>\r\n";
  // The fixture has no trace of the valueless member, so its empty element is cut out before the
  // comparison. The assertion has to stop the test when the element is absent, because erase with
  // npos as its position would throw.
  std::size_t at = xml.find(emptyMember);
  ASSERT_NE(at, std::string::npos);
  xml.erase(at, emptyMember.size());
  ExpectSameBytes(golden, xml);
}

TEST(RpcWriter, FaultMatchesTheGoldenFile) {
  TRpcFunction f;
  // Setting an error replaces the parameters already added: this string must not show up in the
  // output. Once the error is set, GetResponseXML and GetErrorXML give the same bytes.
  f.AddItemString("discarded by the fault");
  f.SetError(1000, "Requested method was not registered on the server: a<b & c");
  ExpectSameBytes(xrtest::ReadFixture("fault.xml"), f.GetResponseXML());
  ExpectSameBytes(xrtest::ReadFixture("fault.xml"), f.GetErrorXML());
}

TEST(RpcWriter, LayoutOfSmallCallsAndEmptyParamBlock) {
  TRpcFunction f;
  f.SetObjectMethod("Hello");
  f.AddItemString("abc");
  // Each piece of the document ends in two CR LF pairs, which leaves a blank line between pieces.
  // The expected texts below spell out the indents too, so any change of layout fails here.
  const std::string d = "\r\n\r\n";
  EXPECT_EQ(f.GetRequestXML(), "<?xml version=\"1.0\" encoding=\"Windows-1251\" ?>" + d +
                                   "<methodCall>" + d + "  <methodName>Hello</methodName>" + d +
                                   "   <params>" + d + "   <param>" + d +
                                   "<value><string>abc</string></value>" + d + "   </param>" + d +
                                   "   </params>" + d + "</methodCall>" + d);
  // Without parameters the params element is still written, opened and closed with nothing
  // between.
  TRpcFunction empty;
  EXPECT_EQ(empty.GetResponseXML(), "<?xml version=\"1.0\" encoding=\"Windows-1251\" ?>" + d +
                                        "<methodResponse>" + d + "   <params>" + d +
                                        "   </params>" + d + "</methodResponse>" + d);
  TRpcFunction withStruct;
  withStruct.AddItemStruct(std::make_shared<TRpcStruct>());
  // After a struct value three CR LF pairs stand before the closing param tag, one more than after
  // the string value above.
  EXPECT_NE(withStruct.GetResponseXML().find("</value>\r\n\r\n\r\n   </param>"), std::string::npos);
}

TEST(RpcWriter, DoublesUseAPointWhateverTheRegionalSettings) {
  // The test means something only while the process setting is a comma. With a point there, a
  // writer that wrongly followed the setting would pass as well, so the test stops at once.
  ASSERT_EQ(FormatSettings().DecimalSeparator, ',');
  TRpcFunction f;
  f.AddItemDouble(-1234.5);
  f.AddItemDouble(1e20);
  std::string xml = f.GetResponseXML();
  EXPECT_NE(xml.find("<double>-1234.5</double>"), std::string::npos);
  EXPECT_NE(xml.find("<double>1E20</double>"), std::string::npos);
}

TEST(RpcText, DatesAndEntities) {
  // The 700 milliseconds are cut off, not rounded: the text ends in 09, not 10.
  EXPECT_EQ(DateTimeToISO(EncodeDate(2024, 1, 15) + EncodeTime(8, 5, 9, 700)), "20240115T08:05:09");
  // All three spellings must give this one value. The dashes are optional, and a trailing Z is
  // accepted without shifting the time.
  TDateTime want = EncodeDate(2024, 1, 15) + EncodeTime(8, 5, 9, 0);
  for (const char* t : {"2024-01-15T08:05:09", "20240115T08:05:09", "20240115T08:05:09Z"})
    EXPECT_DOUBLE_EQ(ISOToDateTime(t), want) << t;
  // The text already holds an entity. Encoding turns its "&amp;" into "&amp;amp;", and decoding
  // must undo just one level; a second pass over the result would leave a bare "&".
  EXPECT_EQ(DecodeEntities(EncodeEntities("<&amp;>\"'")), "<&amp;>\"'");
  // Each special character at the start, inside and at the end of a text;
  // a NUL is dropped.
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
           {"", ""},
           {"plain text", "plain text"},
           {"<a", "&lt;a"},
           {"a&b", "a&amp;b"},
           {"b>", "b&gt;"},
           {"\"'\"", "&quot;&apos;&quot;"},
           {std::string("a\0b\0", 4), "ab"},
           {"x<<y>>z", "x&lt;&lt;y&gt;&gt;z"}})
    EXPECT_EQ(EncodeEntities(text), want) << text;
  // Tags in capitals come out in small letters. No content, a single blank or a stray closing nil
  // tag each become the [NULL] marker, while two blanks count as real text and stay.
  EXPECT_EQ(
      FixEmptyString("<STRING></String><value> </value><value>  </value><string></nil></string>"),
      "<string>[NULL]</string><value>[NULL]</value><value>  </value><string>[NULL]</string>");
}

// --- readers -----------------------------------------------------------------

std::string Call(const std::string& params) {
  // The parameter text goes in unescaped, so callers pass finished markup. No encoding is
  // declared, which by the XML rules means UTF-8.
  return "<?xml version=\"1.0\"?><methodCall><methodName>M</methodName><params>" + params +
         "</params></methodCall>";
}

// Joins the descriptions with one blank between them, so an integer 1 followed by the string two
// gives i:1 s:"two".
std::string DescribeParams(const TRpcParamList& params) {
  std::string out;
  for (const auto& p : params) out += (out.empty() ? "" : " ") + Describe(*p);
  return out;
}

// One row of the table of readable input. The same params text is put into a request and into a
// response, and the two expectations differ where the readers do.
struct ReadCase {
  const char* name;
  std::string params;    // inside <params>
  const char* request;   // what the request reader gives
  const char* response;  // what the response reader gives as its result
};

class RpcReaders : public ::testing::TestWithParam<ReadCase> {};

// The request side lists every parameter, whereas the response side has a single result. A row
// with several parameters therefore expects a longer text for the request.
TEST_P(RpcReaders, ReadTheSameValueOnBothSides) {
  const ReadCase& c = GetParam();
  TRpcServerParser server;
  server.Parse(Call(c.params));
  EXPECT_EQ(server.MethodName(), "M");
  EXPECT_EQ(DescribeParams(server.GetParameters()), c.request);
  TRpcClientParser client;
  // Only the envelope changes here: the parameters are the ones the request reader has just read.
  client.Parse("<?xml version=\"1.0\"?><methodResponse><params>" + c.params +
               "</params></methodResponse>");
  EXPECT_EQ(Describe(*client.GetResult()), c.response);
}

// In the expected texts i, d, b, s, t and 64 mark integer, double, boolean, string, date-time and
// base64; braces hold a struct, square brackets an array, and "none" is a parameter without a
// value. For responses the last value read wins. A struct of faultCode and faultString becomes a
// fault in a response but stays a struct in a request. An int4 inside an array is read in requests
// and adds nothing in responses, hence [i:7] against []. A double may use a comma: 2,5 reads as
// 2.5.
const ReadCase kReadCases[] = {
    {"NullMarker", "<param><value><string>[NULL]</string></value></param>", "s:\"\"", "s:\"\""},
    {"EmptyString", "<param><value><string></string></value></param>", "s:\"\"", "s:\"\""},
    {"OneBlankIsEmpty", "<param><value><string> </string></value></param>", "s:\"\"", "s:\"\""},
    {"BlanksAreKept", "<param><value><string>   </string></value></param>", "s:\"   \"",
     "s:\"   \""},
    {"EmptyElementGivesNothing", "<param><value><string/></value></param>", "none", "none"},
    // An empty-element child (a peer's <nil/>) is a child: the line breaks
    // around it are layout, not a string.
    {"EmptyChildBetweenLineBreaksGivesNothing",
     "<param><value>\r\n  <nil/>\r\n</value></param>"
     "<param><value><struct><member><name>a</name><value>\n<nil/>\n</value></member>"
     "<member><name>b</name><value><int>1</int></value></member></struct></value></param>",
     "none {b=i:1}", "{b=i:1}"},
    {"UntypedIsUntrimmedString", "<param><value> 12 </value></param>", "s:\" 12 \"", "s:\" 12 \""},
    {"IntIsTrimmedInRequests", "<param><value><int> 12</int></value></param>", "i:12", "i:12"},
    {"Int4InStructAndArray",
     "<param><value><struct><member><name>n</name><value><int4>7</int4></value></member>"
     "</struct></value></param>"
     "<param><value><array><data><value><int4>7</int4></value></data></array></value></param>",
     "{n=i:7} [i:7]", "[]"},
    {"I4MemberKeepsFollowingNames",
     "<param><value><struct><member><name>a</name><value><i4>7</i4></value></member>"
     "<member><name>b</name><value><string>x</string></value></member></struct></value></param>",
     "{a=i:7,b=s:\"x\"}", "{a=i:7,b=s:\"x\"}"},
    {"FaultCodeParameterStaysAStruct",
     "<param><value><struct><member><name>faultCode</name><value><int>4</int></value></member>"
     "<member><name>faultString</name><value>a&lt;b</value></member></struct></value></param>",
     "{faultCode=i:4,faultString=s:\"a<b\"}", "fault(4,\"a<b\")"},
    {"NestedContainers",
     "<param><value><struct><member><name>list</name><value><array><data>"
     "<value><struct><member><name>x</name><value><boolean>1</boolean></value></member></struct>"
     "</value><value><double>2,5</double></value><value><base64>AQID</base64></value>"
     "</data></array></value></member><member><name>when</name><value>"
     "<dateTime.iso8601>2024-01-15T08:05:09</dateTime.iso8601></value></member></struct>"
     "</value></param>",
     "{list=[{x=b:1},d:2.5,64:AQID],when=t:20240115T08:05:09}",
     "{list=[{x=b:1},d:2.5,64:AQID],when=t:20240115T08:05:09}"},
    {"UnknownTypesAddNothing",
     "<param><value><i8>5</i8></value></param><param><value><nil/></value></param>", "none none",
     "none"},
    {"LastTopLevelValueWins",
     "<param><value><int>1</int></value></param><param><value>two</value></param>", "i:1 s:\"two\"",
     "s:\"two\""},
};

// The row's name becomes the last part of the test's name, so it must be unique in the table and
// hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, RpcReaders, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Blank input gives fault 600, and well-formed markup with a foreign root gives fault 601. The
// parser object is used twice, so the second Parse must replace the first result.
TEST(RpcClientParser, EmptyAndForeignAnswersAreFaultsNotExceptions) {
  TRpcClientParser p;
  p.Parse("  \r\n ");
  EXPECT_EQ(Describe(*p.GetResult()),
            "fault(600,\"The xml-rpc server returned a empty response\")");
  p.Parse("<html>Not found</html>");
  EXPECT_EQ(Describe(*p.GetResult()),
            "fault(601,\"Invalid payload received from xml-rpc server\")");
}

TEST(RpcClientParser, FaultRoundTripAndTrailingChecksumNote) {
  TRpcFunction f;
  f.SetError(1001, "Ошибка <x> & \"y\""_w);
  TRpcClientParser p;
  // The note stands after the closing root tag, where XML allows no text. The reader must still
  // return the fault in front of it.
  p.Parse(f.GetResponseXML() + "Checksum Error from Server response: abc, ");
  EXPECT_EQ(Describe(*p.GetResult()),
            "fault(1001,\"" + std::string("Ошибка <x> & \"y\""_w) + "\")");
}

// GoogleTest registers the table-driven cases as Cases/RpcReaders, so this plain test does not
// share a suite with that fixture.
TEST(RpcReaders, WrittenDocumentsReadBackToTheSameValues) {
  TRpcFunction f;
  f.SetObjectMethod("Echo");
  auto s = std::make_shared<TRpcStruct>();
  s->AddItemString("Имя"_w, "Пётр <&>"_w);
  // An empty string must come back as an empty string, not as a member without a value.
  s->AddItemString("blank", "");
  auto a = std::make_shared<TRpcArray>();
  s->AddItemBase64("bytes", std::string(100, 'z'));
  // Line breaks inside a value have to survive as CR LF, including the pair at its very end.
  s->AddItemString("lines", "one\r\ntwo\r\n");
  a->AddItemBase64(std::string(100, 'z'));
  a->AddItemDouble(-0.125);
  a->AddItemString("");
  s->AddItemArray("a", a);
  f.AddItemStruct(s);
  f.AddItemInteger(-7);
  TRpcFunction back;
  back.ParseRequestXML(f.GetRequestXML());
  EXPECT_EQ(back.GetObjectMethod(), "Echo");
  // Base64 in an array comes back with the blanks written before its closing
  // tag; they decode to nothing.
  auto backArray = back.GetItem(0).GetAsStruct()->GetItemByName("a").GetAsArray();
  EXPECT_EQ(backArray->GetItem(0).GetAsBase64Text(), a->GetItem(0).GetAsBase64Text() + "      ");
  EXPECT_EQ(backArray->GetItem(0).GetAsBase64(), std::string(100, 'z'));
  // Describe shows base64 as text, so the six extra blanks would make the comparison below fail.
  // Setting the bytes again rebuilds the text without them. This works because backArray refers to
  // the array held by back and is no copy. The struct member "bytes" needs no such step.
  backArray->GetItem(0).SetAsBase64(std::string(100, 'z'));
  EXPECT_EQ(Describe(back), Describe(f));
  TRpcClientParser p;
  p.Parse(f.GetResponseXML());
  // The response holds the struct and then -7, and the client reader keeps the last value.
  EXPECT_EQ(Describe(*p.GetResult()), "i:-7");
}

// Names come from peers and scripts; one holding "&" or "<" must still give a
// document every reader can read.
TEST(RpcWriter, NamesWithMarkupCharactersAreWrittenEscaped) {
  // The marked-up name sits in a nested struct, so escaping must also work below the top level.
  auto inner = std::make_shared<TRpcStruct>();
  inner->AddItemInteger("a&b<c>", 1);
  auto s = std::make_shared<TRpcStruct>();
  s->AddItemStruct("x", inner);
  TRpcFunction f;
  f.SetObjectMethod("Set&Get<1>");
  f.AddItemStruct(s);
  std::string xml = f.GetRequestXML();
  EXPECT_NE(xml.find("  <methodName>Set&amp;Get&lt;1&gt;</methodName>\r\n"), std::string::npos);
  EXPECT_NE(xml.find("      <name>a&amp;b&lt;c&gt;</name>\r\n"), std::string::npos);
  TRpcFunction back;
  back.ParseRequestXML(xml);
  EXPECT_EQ(back.GetObjectMethod(), "Set&Get<1>");
  // Describe of a whole function puts square brackets around its parameter list; the client result
  // below is the bare struct.
  EXPECT_EQ(Describe(back), "[{x={a&b<c>=i:1}}]");
  TRpcClientParser p;
  p.Parse(f.GetResponseXML());
  EXPECT_EQ(Describe(*p.GetResult()), "{x={a&b<c>=i:1}}");
  // Quotes need no escape in element text and stay as they are.
  TRpcStruct q;
  q.AddItemInteger("say \"hi\" 'x'", 1);
  EXPECT_NE(q.GetXML().find("<name>say \"hi\" 'x'</name>"), std::string::npos);
}

// --- bad input ------------------------------------------------------------------

struct BadCase {
  const char* name;
  // A whole document, unlike the params of ReadCase, because some rows break the envelope itself.
  std::string doc;
  const char* message;  // the exception's message, or its start when it ends in '*'
};

class RpcBadInput : public ::testing::TestWithParam<BadCase> {};

// Builds depth arrays, each inside the other, in one parameter. The envelope adds methodCall,
// params and param, so the element depth is 3 * depth + 3: 84 levels give 255 and 85 give 258, on
// either side of the limit of 256.
std::string Nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i)
    open += "<value><array><data>", close = "</data></array></value>" + close;
  return Call("<param>" + open + close + "</param>");
}

TEST_P(RpcBadInput, BothReadersRaiseAClearError) {
  // Both readers get the same document, a request for the most part. The response reader must
  // raise the error too, and not turn the foreign root into a fault.
  const BadCase& c = GetParam();
  std::string want = c.message;
  // Runs one reader and compares the message, with who naming the reader in the output. Only the
  // platform's Exception is caught; another type would leave the test body and be reported by
  // GoogleTest.
  auto check = [&](const std::function<void()>& parse, const char* who) {
    try {
      parse();
      ADD_FAILURE() << who << ": no exception";
    } catch (const Exception& e) {
      std::string got = e.what();
      // The empty check comes first because back() on an empty string is undefined. With a final
      // "*" only the text before it is compared, so the rest of the message may vary.
      if (!want.empty() && want.back() == '*')
        EXPECT_EQ(got.substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << who;
      else
        EXPECT_EQ(got, want) << who;
    }
  };
  check([&] { TRpcServerParser().Parse(c.doc); }, "request reader");
  check([&] { TRpcClientParser().Parse(c.doc); }, "response reader");
}

// The date rows fail at different steps: a missing time part is a range error, month 13 fails in
// the date encoding and hour 25 in the time encoding. The Doctype row must end in the refusal, not
// in a method name built from its entities. Nested(100) is 303 elements deep.
const BadCase kBadCases[] = {
    {"LettersInInt", Call("<param><value><i4>12a</i4></value></param>"),
     "'12a' is not a valid integer value"},
    {"DateWithoutTime",
     Call("<param><value><dateTime.iso8601>2024-01-15</dateTime.iso8601></value></param>"),
     "Range check error"},
    {"ImpossibleDate",
     Call("<param><value><dateTime.iso8601>20241315T08:05:09</dateTime.iso8601></value></param>"),
     "Invalid argument to date encode"},
    {"ImpossibleTime",
     Call("<param><value><dateTime.iso8601>20240115T25:05:09</dateTime.iso8601></value></param>"),
     "Invalid argument to time encode"},
    {"BadDouble", Call("<param><value><double>1.5x</double></value></param>"),
     "'1.5x' is not a valid floating point value"},
    {"BadBoolean", Call("<param><value><boolean>yes</boolean></value></param>"),
     "'yes' is not a valid boolean value"},
    {"NotWellFormed", "<?xml version=\"1.0\"?><methodCall><params><param></params>",
     "XML document is not well-formed: mismatched tag*"},
    {"Truncated", "<?xml version=\"1.0\"?><methodCall><params>",
     "XML document is not well-formed*"},
    {"Doctype",
     "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
     "<methodCall><methodName>&b;</methodName></methodCall>",
     "XML document refused: DOCTYPE declarations are not accepted"},
    {"TooDeep", Nested(100), "XML document refused: elements nested deeper than 256"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RpcBadInput, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RpcReaders, DepthJustInsideTheLimitIsRead) {
  TRpcServerParser p;
  p.Parse(Nested(80));  // 3 elements a level, under 256 with the envelope
  // All 80 arrays lie inside one param element, so the list has a single entry.
  EXPECT_EQ(p.GetParameters().size(), 1u);
}

// Documents of Windows peers end every line in CR LF, inside markup too; the
// line breaks of texts arrive as sent, and markup is never mistaken for text.
TEST(XmlScanner, LineBreaksInTextArriveAsSentWhateverTheMarkupAround) {
  // Comments, a processing instruction and an attribute value hold ">" or a tag name, and one tag
  // has a line break before its ">". A scan that simply looked for the next ">" would lose its
  // place in them.
  const std::string doc =
      "<?xml version=\"1.0\"?>\r\n<!-- made for <methodCall> -->\r\n<?note a > b?>\r\n"
      "<methodCall>\r\n<methodName>M</methodName>\r\n<params>\r\n"
      "<!-- one\r\ntwo > three -->\r\n<param><value kind=\"a>b\"\r\n>x\r\ny</value></param>\r\n"
      "<param><value><string>1\r\n2</string></value></param>\r\n"
      "</params>\r\n</methodCall>\r\n";
  TRpcServerParser p;
  p.Parse(doc);
  EXPECT_EQ(p.MethodName(), "M");
  // XML parsers normally turn CR LF in text into a single LF. Here both bytes must arrive, in the
  // untyped value as well as in the typed string.
  EXPECT_EQ(DescribeParams(p.GetParameters()), "s:\"x\r\ny\" s:\"1\r\n2\"");
}

TEST(XmlScanner, EncodingsArriveAsWindows1251) {
  std::string utf8 =
      "<?xml version='1.0'?><methodCall><methodName>M</methodName><params><param>"
      "<value><string>Привет € 日本</string></value></param></params></methodCall>";
  std::string cp = std::string("<?xml version=\"1.0\" encoding=\"windows-1251\" ?>") +
                   "<methodCall><methodName>M</methodName><params><param><value><string>" +
                   std::string("Привет €"_w) +
                   " \?\?</string></value></param></params></methodCall>";
  for (const std::string& doc : {utf8, cp}) {
    TRpcServerParser p;
    p.Parse(doc);
    auto params = p.GetParameters();
    ASSERT_EQ(params.size(), 1u);
    // Windows-1251 has the Cyrillic letters and the euro sign but not the two Japanese characters,
    // so each of those becomes one "?". The second document carries the question marks itself, and
    // both must end in the same bytes.
    EXPECT_EQ(params[0]->GetAsString(), std::string("Привет €"_w) + " ??");
  }
}

}  // namespace
