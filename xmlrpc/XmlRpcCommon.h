// What the XML-RPC folder shares: its fault codes and the server's product
// text, and the small text functions of the XML-RPC text: entity escaping,
// the date form, the empty-string fix-up applied before reading, and stream
// helpers.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/DateTime.h"

namespace kes::rpc {

using platform::TDateTime;

// Fault codes of the client's response reader, with their texts.
inline constexpr int kFaultEmptyResponse = 600;
inline constexpr int kFaultInvalidPayload = 601;
inline constexpr std::string_view kEmptyResponseText =
    "The xml-rpc server returned a empty response";
inline constexpr std::string_view kInvalidPayloadText =
    "Invalid payload received from xml-rpc server";
// Fault codes of the server.
inline constexpr int kFaultUnknownMethod = 1000;
inline constexpr int kFaultException = 1001;
inline constexpr int kFaultChecksum = 1002;
inline constexpr int kFaultAsyncTooFew = 1003;
inline constexpr int kFaultAsyncNotString = 1004;
// A call the core does not serve to this caller: a request from a web page
// (it carries an Origin header), or a method this caller may not use. Clear
// of the server's, the client's and the gateway's own codes, so a peer can
// tell a refusal from a failure.
inline constexpr int kFaultNotAllowed = 403;

// The product the server names in its "Server:" header lines. The answer to
// a call writes two blanks after the colon and the help page one, as peers
// have always seen them.
inline constexpr std::string_view kServerProduct =
    "TarvelXMLRPC/1.10 (Windows NT) KESTRA-TARVEL v1.10";

// NUL characters removed; "&", "<", ">", '"', "'" replaced, in that order, by
// "&amp;", "&lt;", "&gt;", "&quot;", "&apos;".
std::string EncodeEntities(std::string_view text);
// "&lt;", "&gt;", "&quot;", "&apos;" first, "&amp;" last (case-sensitive).
std::string DecodeEntities(std::string_view text);
// "yyyymmddThh:mm:ss", e.g. 20240115T08:05:09: no fraction, no zone.
std::string DateTimeToISO(TDateTime value);
// Every "-" removed, then fixed positions: year 1-4, month 5-6, day 7-8,
// hour 10-11, minute 13-14, second 16-17; the rest is not examined. Shorter
// than 17 characters: ERangeError "Range check error"; bad parts raise the
// conversion and encode errors.
TDateTime ISOToDateTime(std::string_view text);
// "<string></string>", "<string></nil></string>", "<string></null></string>"
// and "<string> </string>" (one blank) become "<string>[NULL]</string>", then
// the same forms of <value> become "<value>[NULL]</value>"; tags compared
// without regard to case. The readers turn the marker back into "".
std::string FixEmptyString(std::string_view text);
// The marker FixEmptyString puts in place of an empty string.
inline constexpr std::string_view kNullMarker = "[NULL]";

// The whole stream from its start; the text written at the stream's position.
std::string StreamToString(std::istream& stream);
void StringToStream(std::string_view text, std::ostream& stream);

// Doubles in XML-RPC text: written with '.' whatever the regional settings
// say (the format and every outside peer require it), read with '.' or ','.
std::string RpcFloatToStr(double value);
double RpcStrToFloat(std::string_view text);

}  // namespace kes::rpc
