// Documents of Python's xmlrpc.client read by our readers, and ours read by it.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/Text.h"
#include "xmlrpc/XmlRpcParser.h"

using namespace kes::platform;
using namespace kes::rpc;
using namespace kes::platform::literals;

using xrtest::Describe;

namespace {

// The raw literal leaves escapes such as \x00 for Python to decode. Each document is encoded to
// UTF-8 and written in binary mode, so neither the locale nor newline translation can change its
// bytes.
const char* kPythonWrites = R"PY(
import sys, xmlrpc.client as x
d = sys.argv[1]
def put(name, text):
    open(d + '/' + name, 'wb').write(text.encode('utf-8'))
put('call.xml', x.dumps((7, 'Привет', {'a': [1, 2, {'b': 'x'}], 'Имя': 'Пётр'},
                         x.Binary(b'\x00\x01\xff'), x.DateTime('20240115T08:05:09'), '', True, 2.5),
                        methodname='Check'))
put('resp.xml', x.dumps(({'list': [1, 'два'], 'empty': '', 'neg': -3},), methodresponse=True))
put('fault.xml', x.dumps(x.Fault(42, 'bad <x> & "y"')))
)PY";

TEST(PythonPeer, DocumentsOfPythonAreReadToTheSameValues) {
  xrtest::TempDir dir;
  xrtest::RunPython(dir, kPythonWrites);

  TRpcFunction call;
  call.ParseRequestXML(xrtest::ReadFileBytes(dir.File("call.xml")));
  EXPECT_EQ(call.GetObjectMethod(), "Check");
  // Describe shows base64 as the text stood in the document, with the line breaks Python puts
  // around it: the bytes 00 01 ff appear as AAH/ between two newlines.
  EXPECT_EQ(Describe(call),
            std::string("[i:7,s:\"Привет\",{a=[i:1,i:2,{b=s:\"x\"}],Имя=s:\"Пётр\"},"_w) +
                "64:\nAAH/\n,t:20240115T08:05:09,s:\"\",b:1,d:2.5]");
  // The explicit length is needed because the value begins with a NUL, which would end a plain C
  // string at once.
  EXPECT_EQ(call.GetItem(3).GetAsBase64(), std::string("\x00\x01\xff", 3));
  // The member was written as Имя; finding it in lower case shows that name lookup ignores case
  // for Cyrillic too.
  EXPECT_EQ(call.GetItem(2).GetAsStruct()->GetItemByName("имя"_w).GetAsString(), "Пётр"_w);

  TRpcClientParser p;
  p.Parse(xrtest::ReadFileBytes(dir.File("resp.xml")));
  EXPECT_EQ(Describe(*p.GetResult()), "{list=[i:1,s:\"два\"],empty=s:\"\",neg=i:-3}"_w);
  // The same parser is used again, so the fault must fully replace the result of resp.xml.
  p.Parse(xrtest::ReadFileBytes(dir.File("fault.xml")));
  // Describe does not escape quotes, hence the two in a row at the end.
  EXPECT_EQ(Describe(*p.GetResult()), "fault(42,\"bad <x> & \"y\"\")");
}

// JSON has no bytes or dates, so plain() turns them into tagged objects, bytes as hex. Sorted keys
// and ASCII escapes make the output independent of member order and locale. For a fault document
// loads raises Fault, which is why that case prints from the handler.
const char* kPythonReads = R"PY(
import sys, json, xmlrpc.client as x
d = sys.argv[1]
def plain(v):
    if isinstance(v, x.Binary): return {'base64': v.data.hex()}
    if isinstance(v, x.DateTime): return {'date': v.value}
    if isinstance(v, dict): return {k: plain(w) for k, w in v.items()}
    if isinstance(v, (list, tuple)): return [plain(w) for w in v]
    return v
for name in ('call.xml', 'resp.xml', 'fault.xml'):
    try:
        params, method = x.loads(open(d + '/' + name, 'rb').read())
        print(name, method, json.dumps(plain(params), ensure_ascii=True, sort_keys=True))
    except x.Fault as f:
        print(name, 'fault', f.faultCode, json.dumps(f.faultString, ensure_ascii=True))
)PY";

TEST(PythonPeer, OurDocumentsAreReadByPythonToTheSameValues) {
  xrtest::TempDir dir;
  TRpcFunction call;
  call.SetObjectMethod("Check");
  auto s = std::make_shared<TRpcStruct>();
  s->AddItemString("Имя"_w, "Пётр <&>"_w);
  s->AddItemString("empty", "");
  auto a = std::make_shared<TRpcArray>();
  a->AddItemInteger(-1);
  a->AddItemBase64(std::string("\x00\x01\xff", 3));
  a->AddItemDouble(0.5);
  s->AddItemArray("list", a);
  // Date and time are added into one value, a day count whose fraction is the time.
  s->AddItemDateTime("when", EncodeDate(2024, 1, 15) + EncodeTime(8, 5, 9, 0));
  call.AddItemStruct(s);
  call.AddItemBoolean(false);
  // An XML reader turns CR LF into a single LF, so Python is expected to report x\ny below.
  call.AddItemString("x\r\ny");
  xrtest::WriteFileBytes(dir.File("call.xml"), call.GetRequestXML());
  TRpcFunction resp;
  resp.AddItemString("ok");
  xrtest::WriteFileBytes(dir.File("resp.xml"), resp.GetResponseXML());
  TRpcFunction fault;
  fault.SetError(1001, "Ошибка <x> & y"_w);
  xrtest::WriteFileBytes(dir.File("fault.xml"), fault.GetResponseXML());

  std::string out = xrtest::RunPython(dir, kPythonReads);
  // The Cyrillic key sorts after the ASCII ones although it was added first, and a response has no
  // method name, so Python prints None.
  EXPECT_EQ(out,
            "call.xml Check [{\"empty\": \"\", \"list\": [-1, {\"base64\": \"0001ff\"}, 0.5], "
            "\"when\": {\"date\": \"20240115T08:05:09\"}, "
            "\"\\u0418\\u043c\\u044f\": \"\\u041f\\u0451\\u0442\\u0440 <&>\"}, false, \"x\\ny\"]\n"
            "resp.xml None [\"ok\"]\n"
            "fault.xml fault 1001 \"\\u041e\\u0448\\u0438\\u0431\\u043a\\u0430 <x> & y\"\n");
}

}  // namespace
