#include "services/soap/SoapInterface.h"

#include <map>
#include <random>

#include "platform/Convert.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/XmlScanner.h"
#include "xmlrpc/RpcLog.h"
#include "xmlrpc/RpcServer.h"
#include "xmlrpc/XmlRpcCommon.h"

namespace kes::services {

using platform::Format;
using rpc::THttpCall;
using rpc::THttpReply;

namespace {

// A request the interface cannot take: HTTP 500 with a Client fault.
class ESoapClientError : public platform::Exception {
 public:
  using Exception::Exception;
};

// An envelope is a few elements deep; deeper ones are refused.
constexpr int kMaxEnvelopeDepth = 32;
// TClassResult.ID: this base plus a uniform value below the span.
constexpr std::int64_t kResultIdBase = 122323;
constexpr std::int64_t kResultIdSpan = 1232312;
constexpr std::string_view kPathSoap = "/soap";
constexpr std::string_view kPathWsdl = "/wsdl";
constexpr std::string_view kPathInterface = "/wsdl/IIKesCoreInterface";

std::string_view LocalName(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string Escape(std::string_view text) {
  return rpc::EncodeEntities(text);
}

// What the reader keeps of the operation's parameters, by local name (the
// first of a name counts).
struct TParam {
  std::string Text;
  bool Nil = false;
  int Items = 0;  // child elements: the items of an array
  bool FirstItemNil = false;
};

// Reads the envelope down to the parameters of the Body's first element.
class TEnvelopeReader : public platform::TXmlHandler {
 public:
  std::string Operation;
  std::map<std::string, TParam, std::less<>> Params;
  bool SawBody() const { return bodyDepth_ > 0; }

  void OnAttributes(std::string_view, const platform::TXmlAttributes& attributes) override {
    nil_ = false;
    for (const auto& [name, value] : attributes)
      if (LocalName(name) == "nil" && (value == "true" || value == "1")) nil_ = true;
  }
  void OnStartTag(std::string_view name) override { Open(name); }
  void OnEmptyTag(std::string_view name) override {
    Open(name);
    OnEndTag(name);
  }
  void OnEndTag(std::string_view) override {
    if (depth_ == opDepth_) opDone_ = true;
    if (depth_ == opDepth_ + 1) param_ = nullptr;
    --depth_;
  }
  void OnContent(std::string_view text) override {
    if (param_ != nullptr && depth_ == opDepth_ + 1) param_->Text += text;
  }

 private:
  void Open(std::string_view name) {
    ++depth_;
    const bool nil = nil_;
    nil_ = false;
    const std::string_view local = LocalName(name);
    if (depth_ == 1) {
      if (local != "Envelope") throw ESoapClientError("the document is no SOAP Envelope");
      return;
    }
    if (depth_ == 2 && local == "Body" && bodyDepth_ == 0) {
      bodyDepth_ = depth_;
      return;
    }
    if (bodyDepth_ == 0) return;
    if (depth_ == bodyDepth_ + 1 && Operation.empty()) {
      Operation = std::string(local);
      opDepth_ = depth_;
      return;
    }
    if (opDepth_ == 0 || opDone_) return;
    if (depth_ == opDepth_ + 1) {
      const auto [it, added] = Params.try_emplace(std::string(local));
      param_ = added ? &it->second : nullptr;
      if (param_) param_->Nil = nil;
    } else if (depth_ == opDepth_ + 2 && param_ != nullptr) {
      if (param_->Items++ == 0) param_->FirstItemNil = nil;
    }
  }

  int depth_ = 0, bodyDepth_ = 0, opDepth_ = 0;
  bool opDone_ = false;
  bool nil_ = false;  // the attributes of the tag that comes next
  TParam* param_ = nullptr;
};

std::string Envelope(std::string_view body) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body>";
  out += body;
  out += "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
  return out;
}

THttpReply Fault(std::string_view code, std::string_view text) {
  THttpReply r;
  r.Status = 500;
  r.Body =
      Envelope(Format("<SOAP-ENV:Fault><faultcode>SOAP-ENV:%s</faultcode>"
                      "<faultstring>%s</faultstring></SOAP-ENV:Fault>",
                      std::string(code).c_str(), Escape(platform::AnsiToUtf8(text)).c_str()));
  return r;
}

THttpReply Response(std::string_view operation, std::string_view result) {
  THttpReply r;
  const std::string op(operation);
  r.Body = Envelope("<NS1:" + op + "Response xmlns:NS1=\"" + std::string(kSoapOperationsNamespace) +
                    "\" SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">" +
                    std::string(result) + "</NS1:" + op + "Response>");
  return r;
}

// An integer parameter that is present must be one; missing or nil it is
// not read.
void CheckInteger(const TEnvelopeReader& reader, std::string_view name) {
  const auto it = reader.Params.find(name);
  if (it == reader.Params.end() || it->second.Nil) return;
  const std::string text = platform::Trim(it->second.Text);
  std::int32_t value = 0;
  const std::size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (text.size() <= sign || text.find_first_not_of("0123456789", sign) != std::string::npos ||
      !platform::TryStrToInt(text, value))
    throw ESoapClientError(
        Format("%s: '%s' is no integer", std::string(name).c_str(), text.c_str()));
}

std::int64_t ResultId() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<std::int64_t> span(0, kResultIdSpan - 1);
  return kResultIdBase + span(random);
}

THttpReply Call(const std::string& body) {
  TEnvelopeReader reader;
  try {
    platform::TXmlScanner(kMaxEnvelopeDepth).Scan(body, reader);
  } catch (const ESoapClientError& e) {
    return Fault("Client", e.what());
  } catch (const platform::EXmlError& e) {
    return Fault("Client", std::string("the envelope cannot be read: ") + e.what());
  }
  if (!reader.SawBody()) return Fault("Client", "the envelope has no Body");
  const std::string& op = reader.Operation;
  if (op.empty()) return Fault("Client", "the Body names no operation");
  try {
    if (op == "ReadConfiguration" || op == "ReadKeyList") {
      CheckInteger(reader, "DeviceID");
      return Response(op, "<return xsi:type=\"xsd:boolean\">true</return>");
    }
    if (op == "Testing")
      return Response(op, "<return xsi:type=\"xsd:string\">" +
                              Escape(platform::AnsiToUtf8("Проверррка связи."_w)) + "</return>");
    if (op == "ContrlZone") {
      const auto it = reader.Params.find("Param");
      const bool none = it == reader.Params.end() || it->second.Nil || it->second.Items == 0 ||
                        it->second.FirstItemNil;
      if (it != reader.Params.end() && it->second.Items == 0 &&
          !platform::Trim(it->second.Text).empty())
        throw ESoapClientError("Param is no array of TDataParam");
      if (none) return Response(op, "<return xsi:nil=\"true\"/>");
      return Response(
          op, Format("<return xsi:type=\"NS2:TClassResult\" xmlns:NS2=\"%s\">"
                     "<ID xsi:type=\"xsd:long\">%lld</ID>"
                     "<Action xsi:type=\"xsd:string\">OK</Action>"
                     "<RResult xsi:type=\"xsd:string\"></RResult></return>",
                     std::string(kSoapTypesNamespace).c_str(), static_cast<long long>(ResultId())));
    }
  } catch (const ESoapClientError& e) {
    return Fault("Client", e.what());
  }
  return Fault("Client", "no operation " + op + " in IIKesCoreInterface");
}

THttpReply Overview() {
  THttpReply r;
  r.ContentType = "text/html; charset=utf-8";
  r.Body =
      "<html><head><title>IIKesCoreInterface</title></head><body>"
      "<h1>IIKesCoreInterface</h1>"
      "<p>SOAP 1.1 (rpc/encoded) at /soap/IIKesCoreInterface</p>"
      "<ul><li>ReadConfiguration(DeviceID: int): boolean</li>"
      "<li>ReadKeyList(DeviceID: int): boolean</li>"
      "<li>Testing(): string</li>"
      "<li>ContrlZone(Param: TarrayParam): TClassResult</li></ul>"
      "<p><a href=\"/wsdl/IIKesCoreInterface\">WSDL</a></p></body></html>";
  return r;
}

constexpr std::string_view kWsdlHead = R"(<?xml version="1.0" encoding="utf-8"?>
<definitions xmlns="http://schemas.xmlsoap.org/wsdl/" xmlns:xs="http://www.w3.org/2001/XMLSchema" name="IIKesCoreInterfaceservice" targetNamespace="http://tempuri.org/" xmlns:tns="http://tempuri.org/" xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/" xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/" xmlns:ns1="urn:IKesCoreInterfaceIntf">
  <types>
    <xs:schema targetNamespace="urn:IKesCoreInterfaceIntf" xmlns="urn:IKesCoreInterfaceIntf">
      <xs:complexType name="TDataParam">
        <xs:sequence>
          <xs:element name="TypeAction" type="xs:string"/>
          <xs:element name="Action" type="xs:string"/>
        </xs:sequence>
      </xs:complexType>
      <xs:complexType name="TarrayParam">
        <xs:sequence>
          <xs:element name="item" type="ns1:TDataParam" minOccurs="0" maxOccurs="unbounded" nillable="true"/>
        </xs:sequence>
      </xs:complexType>
      <xs:complexType name="TClassResult">
        <xs:sequence>
          <xs:element name="ID" type="xs:long"/>
          <xs:element name="Action" type="xs:string"/>
          <xs:element name="RResult" type="xs:string"/>
        </xs:sequence>
      </xs:complexType>
    </xs:schema>
  </types>
  <message name="ReadConfiguration0Request">
    <part name="DeviceID" type="xs:int"/>
  </message>
  <message name="ReadConfiguration0Response">
    <part name="return" type="xs:boolean"/>
  </message>
  <message name="ReadKeyList1Request">
    <part name="DeviceID" type="xs:int"/>
  </message>
  <message name="ReadKeyList1Response">
    <part name="return" type="xs:boolean"/>
  </message>
  <message name="Testing2Request"/>
  <message name="Testing2Response">
    <part name="return" type="xs:string"/>
  </message>
  <message name="ContrlZone3Request">
    <part name="Param" type="ns1:TarrayParam"/>
  </message>
  <message name="ContrlZone3Response">
    <part name="return" type="ns1:TClassResult"/>
  </message>
  <portType name="IIKesCoreInterface">
    <operation name="ReadConfiguration">
      <input message="tns:ReadConfiguration0Request"/>
      <output message="tns:ReadConfiguration0Response"/>
    </operation>
    <operation name="ReadKeyList">
      <input message="tns:ReadKeyList1Request"/>
      <output message="tns:ReadKeyList1Response"/>
    </operation>
    <operation name="Testing">
      <input message="tns:Testing2Request"/>
      <output message="tns:Testing2Response"/>
    </operation>
    <operation name="ContrlZone">
      <input message="tns:ContrlZone3Request"/>
      <output message="tns:ContrlZone3Response"/>
    </operation>
  </portType>
  <binding name="IIKesCoreInterfacebinding" type="tns:IIKesCoreInterface">
    <soap:binding style="rpc" transport="http://schemas.xmlsoap.org/soap/http"/>
)";

}  // namespace

bool IsHostHeader(std::string_view host) {
  std::string_view name = host, port;
  if (StartsWith(host, "[")) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    if (host.substr(1, close - 1).find_first_not_of("0123456789abcdefABCDEF:.") !=
        std::string_view::npos)
      return false;
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && (rest[0] != ':' || rest.size() == 1)) return false;
    if (!rest.empty()) port = rest.substr(1);
  } else {
    const std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
      if (port.empty()) return false;
    }
    constexpr std::size_t kMaxHostName = 253;
    if (name.empty() || name.size() > kMaxHostName || name[0] == '-' || name[0] == '.' ||
        name.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") !=
            std::string_view::npos)
      return false;
  }
  if (port.empty()) return true;
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  const int number = std::stoi(std::string(port));
  return number >= 1 && number <= 65535;
}

std::string SoapWsdl(std::string_view hostPort) {
  std::string out(kWsdlHead);
  for (const char* op : {"ReadConfiguration", "ReadKeyList", "Testing", "ContrlZone"}) {
    const std::string body = Format(
        "<soap:body use=\"encoded\" encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
        "namespace=\"%s\"/>",
        std::string(kSoapOperationsNamespace).c_str());
    out += Format(
        "    <operation name=\"%s\">\n"
        "      <soap:operation soapAction=\"%s#%s\" style=\"rpc\"/>\n"
        "      <input>%s</input>\n      <output>%s</output>\n    </operation>\n",
        op, std::string(kSoapOperationsNamespace).c_str(), op, body.c_str(), body.c_str());
  }
  out +=
      "  </binding>\n  <service name=\"IIKesCoreInterfaceservice\">\n"
      "    <port name=\"IIKesCoreInterfacePort\" binding=\"tns:IIKesCoreInterfacebinding\">\n"
      "      <soap:address location=\"http://" +
      Escape(hostPort) +
      "/soap/IIKesCoreInterface\"/>\n    </port>\n  </service>\n</definitions>\n";
  return out;
}

THttpReply AnswerSoapRequest(const THttpCall& call) {
  const std::string& path = call.Path;
  if (StartsWith(path, kPathWsdl)) {
    if (path != kPathInterface) return Overview();
    // Only a Host header of the right form may name the address; otherwise
    // the address the request came to.
    std::string hostPort = call.Host;
    if (!IsHostHeader(hostPort)) {
      const bool v6 = call.LocalHost.find(':') != std::string::npos;
      hostPort =
          (v6 ? "[" + call.LocalHost + "]" : call.LocalHost) + ":" + std::to_string(call.LocalPort);
    }
    THttpReply r;
    r.Body = SoapWsdl(hostPort);
    return r;
  }
  if (StartsWith(path, kPathSoap) && call.Method == "POST") return Call(call.Body);
  THttpReply r;
  r.Status = 404;
  r.ContentType = "text/plain; charset=utf-8";
  r.Body = "no such page: " + path + "\r\n";
  return r;
}

int SoapPortSetting() {
  try {
    platform::TRegistry reg(platform::HKEY_LOCAL_MACHINE);
    if (reg.OpenKeyReadOnly(rpc::kCoreRegistryKey) && reg.ValueExists(kSoapPortValue))
      return reg.ReadInteger(kSoapPortValue);
  } catch (const std::exception&) {
    // A value of another type: the default port.
  }
  return kDefaultSoapPort;
}

TSoapBridge::TSoapBridge(rpc::TRpcServer& server, int port)
    : server_(server),
      listener_(
          std::make_shared<rpc::THttpSideListener>(server.BindAddress, port, &AnswerSoapRequest)) {
  server_.AddSideListener(listener_);
}

TSoapBridge::~TSoapBridge() {
  server_.RemoveSideListener(listener_.get());
}

int TSoapBridge::Port() const {
  return listener_->Port();
}

}  // namespace kes::services
