// The writers. Every document is a list of items, each written followed by
// CR LF; items that carry their own CR LF are therefore followed by an empty
// line. Peers and stored configuration files rely on this layout byte for
// byte, odd indentation included.
#include <string>

#include "platform/Convert.h"
#include "xmlrpc/XmlRpcCommon.h"
#include "xmlrpc/XmlRpcInternal.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::rpc {

using platform::IntToStr;

namespace {

constexpr std::string_view kCrLf = "\r\n";
// Bytes a document's buffer starts with: the frame of a small call or answer
// fits, so it is written without growing.
constexpr std::size_t kDocumentReserve = 512;
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"Windows-1251\" ?>";

struct Items {
  std::string& out;
  // An item followed by the joining CR LF.
  void Add(std::string_view item) {
    out += item;
    out += kCrLf;
  }
  // An item that carries its own CR LF, then the join.
  void AddLine(std::string_view item) {
    out += item;
    out += kCrLf;
    out += kCrLf;
  }
  template <class... T>
  void AddParts(T... parts) {
    (out.append(parts), ...);
    out += kCrLf;
  }
};

// Member and method names as element text: "&", "<" and ">" escaped, so a
// name that holds them (from a peer, a script) still gives a readable
// document; every other name is written exactly as stored.
std::string NameText(const std::string& name) {
  if (name.find_first_of("&<>") == std::string::npos) return name;
  std::string out;
  out.reserve(name.size() + 16);
  for (char c : name) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// The text of a struct or array value (an empty one when the item holds none).
void AppendStruct(Items& it, const TRpcCustomItem& v) {
  if (v.GetAsStruct())
    v.GetAsStruct()->AppendXML(it.out);
  else
    TRpcStruct().AppendXML(it.out);
}
void AppendArray(Items& it, const TRpcCustomItem& v) {
  if (v.GetAsArray())
    v.GetAsArray()->AppendXML(it.out);
  else
    TRpcArray().AppendXML(it.out);
}

// The value item of a struct member or an array element (six blanks of
// indentation); `inArray` gives the array form of base64, whose closing tag
// sits after six blanks inside the content.
bool AddMemberValue(Items& it, const TRpcCustomItem& v, bool inArray) {
  switch (v.GetDataType()) {
    case rpcString:
      it.AddParts("      <value><string>", v.GetAsRawString(), "</string></value>");
      return true;
    case rpcInteger:
      it.AddParts("      <value><int>", IntToStr(v.GetAsInteger()), "</int></value>");
      return true;
    case rpcDouble:
      it.AddParts("      <value><double>", RpcFloatToStr(v.GetAsDouble()), "</double></value>");
      return true;
    case rpcBase64:
      if (inArray)
        it.AddParts("      <value><base64>", v.GetAsBase64Text(), "      </base64></value>");
      else
        it.AddParts("      <value><base64>", v.GetAsBase64Text(), "</base64></value>");
      return true;
    case rpcDateTime:
      it.AddParts("      <value><dateTime.iso8601>", DateTimeToISO(v.GetAsDateTime()),
                  "</dateTime.iso8601></value>");
      return true;
    case rpcBoolean:
      it.Add(v.GetAsBoolean() ? "      <value><boolean>1</boolean></value>"
                              : "      <value><boolean>0</boolean></value>");
      return true;
    case rpcStruct:
      AppendStruct(it, v);
      it.out += kCrLf;
      return true;
    case rpcArray:
      AppendArray(it, v);
      it.out += kCrLf;
      return true;
    default:
      return false;
  }
}

void AddParamValue(Items& it, const TRpcCustomItem& v) {
  switch (v.GetDataType()) {
    case rpcDouble:
      it.AddParts("<value><double>", RpcFloatToStr(v.GetAsDouble()), "</double></value>\r\n");
      break;
    case rpcInteger:
      it.AddParts("<value><int>", IntToStr(v.GetAsInteger()), "</int></value>\r\n");
      break;
    case rpcString:
      it.AddParts("<value><string>", v.GetAsRawString(), "</string></value>\r\n");
      break;
    case rpcBoolean:
      it.AddLine(v.GetAsBoolean() ? "<value><boolean>1</boolean></value>"
                                  : "<value><boolean>0</boolean></value>");
      break;
    case rpcDateTime:
      it.AddParts("<value><dateTime.iso8601>", DateTimeToISO(v.GetAsDateTime()),
                  "</dateTime.iso8601></value>\r\n");
      break;
    case rpcBase64:
      it.AddParts("<value><base64>", v.GetAsBase64Text(), "</base64></value>\r\n");
      break;
    case rpcStruct:
      AppendStruct(it, v);
      it.out += kCrLf;
      it.out += kCrLf;
      break;
    case rpcArray:
      AppendArray(it, v);
      it.out += kCrLf;
      it.out += kCrLf;
      break;
    default:
      break;  // the param element stays empty
  }
}

void AddParamBlock(Items& it, const TRpcCustomArray& params) {
  it.AddLine("   <params>");
  for (int i = 0; i < params.GetCount(); ++i) {
    it.AddLine("   <param>");
    AddParamValue(it, params.GetItem(i));
    it.AddLine("   </param>");
  }
  it.AddLine("   </params>");
}

}  // namespace

std::string TRpcStruct::GetXML() const {
  std::string out;
  AppendXML(out);
  return out;
}

void TRpcStruct::AppendXML(std::string& out) const {
  detail::DepthGuard depth;
  Items it{out};
  it.Add("<value>");
  it.Add("  <struct>");
  for (const auto& m : members_) {
    it.Add("    <member>");
    if (m.second->GetDataType() <= rpcArray) {
      it.AddParts("      <name>", NameText(m.first), "</name>");
      AddMemberValue(it, *m.second, false);
    }
    it.Add("    </member>");
  }
  it.Add("  </struct>");
  it.Add("</value>");
}

std::string TRpcArray::GetXML() const {
  std::string out;
  AppendXML(out);
  return out;
}

void TRpcArray::AppendXML(std::string& out) const {
  detail::DepthGuard depth;
  Items it{out};
  it.Add("<value>");
  it.Add("  <array>");
  it.Add("    <data>");
  for (const auto& item : items_) AddMemberValue(it, *item, true);
  it.Add("  </data>");
  it.Add("</array>");
  it.Add("</value>");
}

std::string TRpcFunction::GetRequestXML() const {
  std::string out;
  out.reserve(kDocumentReserve);
  Items it{out};
  it.AddLine(kDeclaration);
  it.AddLine("<methodCall>");
  it.AddParts("  <methodName>", NameText(objectMethod_), "</methodName>\r\n");
  AddParamBlock(it, *this);
  it.AddLine("</methodCall>");
  return out;
}

std::string TRpcFunction::GetResponseXML() const {
  if (errorCode_ >= 1) return GetErrorXML();
  std::string out;
  out.reserve(kDocumentReserve);
  Items it{out};
  it.AddLine(kDeclaration);
  it.AddLine("<methodResponse>");
  AddParamBlock(it, *this);
  it.AddLine("</methodResponse>");
  return out;
}

std::string TRpcFunction::GetErrorXML() const {
  std::string out;
  out.reserve(kDocumentReserve);
  Items it{out};
  it.AddLine(kDeclaration);
  it.AddLine("<methodResponse>");
  it.AddLine("   <fault>");
  it.AddLine("      <value>");
  it.AddLine("        <struct>");
  it.AddLine("            <member>");
  it.AddLine("               <name>faultCode</name>");
  it.AddParts("               <value><int>", IntToStr(errorCode_), "</int></value>\r\n");
  it.AddLine("               </member>");
  it.AddLine("            <member>");
  it.AddLine("               <name>faultString</name>");
  it.AddParts("               <value><string>", EncodeEntities(errorMsg_), "</string></value>\r\n");
  it.AddLine("               </member>");
  it.AddLine("            </struct>");
  it.AddLine("         </value>");
  it.AddLine("      </fault>");
  it.AddLine("   </methodResponse>");
  return out;
}

}  // namespace kes::rpc
