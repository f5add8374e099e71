#include "services/soap/SoapInterface.h"

#include <array>
#include <map>
#include <random>
#include <vector>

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

// What the reader keeps of a value: an operation's parameter, or an element
// that another one refers to (multi-reference encoding: `<Param href="#1"/>`
// beside `<SOAP-ENC:Array id="1">...</SOAP-ENC:Array>`).
struct TValue {
  std::string Text;
  bool Nil = false;
  std::string Href;  // the id it refers to ("#" taken off); empty: inline
  int Items = 0;     // child elements: the items of an array
  bool FirstItemNil = false;
  std::string FirstItemHref;
};

// References are followed inside the envelope only; a chain of them (a
// value referring to one that refers on) is at most this long, so a
// thousand-deep chain is refused rather than walked.
constexpr int kMaxReferenceDepth = 16;
// Elements that carry an id: each is kept as a small value, so their count
// bounds what a body can make the reader keep.
constexpr std::size_t kMaxReferencedValues = 4096;

// Reads the envelope down to the parameters of the Body's first element and
// every element with an id, with the references between them.
class TEnvelopeReader : public platform::TXmlHandler {
 public:
  std::string Operation;
  std::map<std::string, TValue, std::less<>> Params;
  bool SawBody() const { return bodyDepth_ > 0; }

  void OnAttributes(std::string_view, const platform::TXmlAttributes& attributes) override {
    next_ = TNext{};
    for (const auto& [name, value] : attributes) {
      if (LocalName(name) == "nil" && (value == "true" || value == "1")) next_.nil = true;
      // id and href are unqualified in the encoding.
      if (name == "id") next_.id = value;
      if (name == "href") {
        next_.hasHref = true;
        next_.href = value;
      }
    }
  }
  void OnStartTag(std::string_view name) override { Open(name); }
  void OnEmptyTag(std::string_view name) override {
    Open(name);
    OnEndTag(name);
  }
  void OnEndTag(std::string_view) override {
    if (depth_ == opDepth_) opDone_ = true;
    if (!open_.empty() && open_.back().depth == depth_) open_.pop_back();
    --depth_;
  }
  void OnContent(std::string_view text) override {
    if (open_.empty() || open_.back().depth != depth_) return;
    for (TValue* v : open_.back().fills)
      if (v) v->Text += text;
  }

  // The value a parameter stands for, its references followed. Every
  // reference of the envelope must lead to an element of it, and those
  // reached from the operation must not lead back to themselves nor nest
  // deeper than kMaxReferenceDepth: else ESoapClientError.
  TValue Resolved(const TValue& param) const {
    TValue v = Follow(param);
    if (!v.FirstItemHref.empty()) v.FirstItemNil = Follow(Target(v.FirstItemHref)).Nil;
    return v;
  }
  void CheckReferences() const {
    for (const std::string& id : referenced_) Target(id);
    // Depth-first from the operation over the "refers to" edges: a target
    // met again on the way down is a cycle; each target is walked once, so
    // one target referred to from everywhere costs one walk.
    std::map<std::string_view, int, std::less<>> state;  // 1 on the path, 2 done
    const auto walk = [&](const std::vector<std::string>& from, int depth, auto& self) -> void {
      for (const std::string& id : from) {
        const int seen = state[id];
        if (seen == 2) continue;
        if (seen == 1) throw ESoapClientError("the reference to " + id + " is circular");
        if (depth >= kMaxReferenceDepth)
          throw ESoapClientError(Format("references nested deeper than %d", kMaxReferenceDepth));
        state[id] = 1;
        self(edges_.at(id), depth + 1, self);
        state[id] = 2;
      }
    };
    walk(rootEdges_, 0, walk);
  }

 private:
  // The attributes read for the tag that comes next.
  struct TNext {
    bool nil = false, hasHref = false;
    std::string id, href;
  };
  struct TOpen {
    int depth;
    std::array<TValue*, 2> fills;  // the parameter and the id's value it fills
    std::string owner;             // the innermost element with an id around it, or itself
  };

  void Open(std::string_view name) {
    ++depth_;
    const TNext attrs = std::move(next_);
    next_ = TNext{};
    const std::string_view local = LocalName(name);
    if (depth_ == 1) {
      if (local != "Envelope") throw ESoapClientError("the document is no SOAP Envelope");
      return;
    }
    if (depth_ == 2 && local == "Body" && bodyDepth_ == 0) {
      bodyDepth_ = depth_;
      return;
    }
    if (bodyDepth_ == 0 || depth_ <= bodyDepth_) return;
    if (depth_ == bodyDepth_ + 1 && Operation.empty()) {
      Operation = std::string(local);
      opDepth_ = depth_;
    }
    const std::string href = attrs.hasHref ? Reference(attrs.href) : std::string();
    const TOpen* around = open_.empty() ? nullptr : &open_.back();
    // An item of a value being read.
    if (around && around->depth == depth_ - 1)
      for (TValue* v : around->fills)
        if (v && v->Items++ == 0) {
          v->FirstItemNil = attrs.nil;
          v->FirstItemHref = href;
        }
    TOpen open{depth_, {nullptr, nullptr}, around ? around->owner : std::string()};
    if (!opDone_ && opDepth_ != 0 && depth_ == opDepth_ + 1) {
      const auto [it, added] = Params.try_emplace(std::string(local));
      if (added) open.fills[0] = &it->second;
    }
    if (!attrs.id.empty()) {
      if (values_.size() >= kMaxReferencedValues)
        throw ESoapClientError(Format("more than %zu elements with an id", kMaxReferencedValues));
      const auto [it, added] = values_.try_emplace(attrs.id);
      if (!added) throw ESoapClientError("the id " + attrs.id + " is given twice");
      open.fills[1] = &it->second;
      edges_[attrs.id];
      // A value inside another refers to it as its part.
      if (!open.owner.empty() || InOperation()) AddEdge(open.owner, attrs.id);
      open.owner = attrs.id;
    }
    for (TValue* v : open.fills)
      if (v) {
        v->Nil = attrs.nil;
        v->Href = href;
      }
    if (!href.empty()) {
      referenced_.push_back(href);
      if (!open.owner.empty() || InOperation()) AddEdge(open.owner, href);
    }
    open_.push_back(std::move(open));
  }
  bool InOperation() const { return opDepth_ != 0 && !opDone_ && depth_ >= opDepth_; }
  // A reference inside the envelope: "#" and an id.
  static std::string Reference(const std::string& href) {
    if (href.size() < 2 || href[0] != '#')
      throw ESoapClientError("the reference " + href + " leads out of the envelope");
    return href.substr(1);
  }
  void AddEdge(const std::string& from, const std::string& to) {
    (from.empty() ? rootEdges_ : edges_[from]).push_back(to);
  }
  const TValue& Target(const std::string& id) const {
    const auto it = values_.find(id);
    if (it == values_.end()) throw ESoapClientError("no element with the id " + id);
    return it->second;
  }
  TValue Follow(const TValue& start) const {
    const TValue* v = &start;
    for (int hops = 0; !v->Href.empty(); ++hops) {
      if (hops >= kMaxReferenceDepth)
        throw ESoapClientError(Format("references nested deeper than %d", kMaxReferenceDepth));
      v = &Target(v->Href);
    }
    return *v;
  }

  int depth_ = 0, bodyDepth_ = 0, opDepth_ = 0;
  bool opDone_ = false;
  TNext next_;
  std::vector<TOpen> open_;
  std::map<std::string, TValue, std::less<>> values_;
  std::map<std::string, std::vector<std::string>, std::less<>> edges_;
  std::vector<std::string> rootEdges_;
  std::vector<std::string> referenced_;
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

// The answer element with `result`; `roots`, the objects it refers to, after
// it in the Body.
THttpReply Response(std::string_view operation, std::string_view result,
                    std::string_view roots = {}) {
  THttpReply r;
  const std::string op(operation);
  r.Body = Envelope("<NS1:" + op + "Response xmlns:NS1=\"" + std::string(kSoapOperationsNamespace) +
                    "\" SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">" +
                    std::string(result) + "</NS1:" + op + "Response>" + std::string(roots));
  return r;
}

// An integer parameter that is present must be one; missing or nil it is
// not read.
void CheckInteger(const TEnvelopeReader& reader, std::string_view name) {
  const auto it = reader.Params.find(name);
  if (it == reader.Params.end()) return;
  const TValue value = reader.Resolved(it->second);
  if (value.Nil) return;
  const std::string text = platform::Trim(value.Text);
  std::int32_t number = 0;
  const std::size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (text.size() <= sign || text.find_first_not_of("0123456789", sign) != std::string::npos ||
      !platform::TryStrToInt(text, number))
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
    reader.CheckReferences();
    if (op == "ReadConfiguration" || op == "ReadKeyList") {
      CheckInteger(reader, "DeviceID");
      return Response(op, "<return xsi:type=\"xsd:boolean\">true</return>");
    }
    if (op == "Testing")
      return Response(op, "<return xsi:type=\"xsd:string\">" +
                              Escape(platform::AnsiToUtf8("Проверррка связи."_w)) + "</return>");
    if (op == "ContrlZone") {
      const auto it = reader.Params.find("Param");
      const TValue param = it == reader.Params.end() ? TValue{} : reader.Resolved(it->second);
      if (param.Items == 0 && !platform::Trim(param.Text).empty())
        throw ESoapClientError("Param is no array of TDataParam");
      if (param.Nil || param.Items == 0 || param.FirstItemNil)
        return Response(op, "<return xsi:nil=\"true\"/>");
      // The result object goes multi-referenced: referred to from the
      // answer, itself beside it in the Body.
      return Response(
          op, "<return href=\"#1\"/>",
          Format("<NS2:TClassResult id=\"1\" xsi:type=\"NS2:TClassResult\" xmlns:NS2=\"%s\">"
                 "<ID xsi:type=\"xsd:long\">%lld</ID>"
                 "<Action xsi:type=\"xsd:string\">OK</Action>"
                 "<RResult xsi:type=\"xsd:string\"></RResult></NS2:TClassResult>",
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
