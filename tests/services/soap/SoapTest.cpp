// The SOAP interface of a main window made in the test, over real TCP on the
// port the system picked for it (SoapPort 0): raw HTTP from Python's
// http.client, a client that Debian's python3-suds builds from the served
// WSDL, and xmllint on that WSDL.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/Text.h"
#include "services/soap/SoapInterface.h"
#include "tests/CommandOutput.h"
#include "tests/services/PythonPeer.h"
#include "tests/services/ServicesFixture.h"

using namespace kes;
using namespace kes::services;
using namespace kes::services::testing;

namespace {

// Debian's interpreter, which python3-suds serves (scripts/setup.sh).
constexpr const char* kSystemPython = "/usr/bin/python3";

using kes::tools::CommandOutput;

// The tests let a Python script print its findings line by line and compare them with an expected
// vector, so a print that is added, dropped or moved needs the same change there.
class Soap : public ServicesCore {
 protected:
  int SoapPort() const { return services_.SoapPort(); }
  // The script with `port` (the SOAP port) and `post(conn, body)` made
  // first: a POST to /soap on the connection, giving (status, text).
  std::vector<std::string> Python(const std::string& body, const std::string& python = "python3") {
    // The raw string opens with a line break, which ends the port assignment and puts the first
    // def at column 0. post yields status, Content-Type and decoded text, so callers unpack three
    // values. It reads the whole reply, because http.client takes no further answer on a
    // connection while the last one is unread. Element or attribute prefixes other than s, xsi and
    // n must be declared by the body.
    TPythonPeer py("import http.client\nport = " + std::to_string(SoapPort()) + R"PY(
def envelope(inner):
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
            'xmlns:n="urn:IKesCoreInterfaceIntf-IIKesCoreInterface"><s:Body>' + inner +
            '</s:Body></s:Envelope>')
def post(conn, body, path='/soap/IIKesCoreInterface'):
    conn.request('POST', path, body.encode('utf-8'), {'Content-Type': 'text/xml; charset=utf-8'})
    r = conn.getresponse()
    return r.status, r.getheader('Content-Type'), r.read().decode('utf-8')
)PY" + body,
                   python);
    return py.Rest();
  }
};

TEST_F(Soap, CallsAnswerTheirFixedValuesAndBadEnvelopesAFaultOnTheSameConnection) {
  ASSERT_GT(SoapPort(), 0);
  // show prints '-' where a pattern finds nothing. In the entity case the DOCTYPE goes in after
  // the first '?>', behind the XML declaration, where XML allows it; if &a; were replaced and the
  // answer quoted the value, an extra 'expanded' line would upset the comparison. The ID is held
  // only to a range, from 122323 up to but not including 1354635, so no single value is relied on.
  const auto out = Python(R"PY(
import re
c = http.client.HTTPConnection('127.0.0.1', port)
def show(status, kind, text):
    fault = re.search(r'<faultcode>([^<]*)</faultcode>', text)
    ret = re.search(r'<return[^>]*>([^<]*)</return>', text)
    print(status, kind, fault.group(1) if fault else '-', ret.group(1) if ret else '-')
show(*post(c, envelope('<n:Testing/>')))
show(*post(c, envelope('<n:ReadConfiguration><DeviceID xsi:type="xsd:int">5</DeviceID></n:ReadConfiguration>')))
show(*post(c, envelope('<n:ReadKeyList><DeviceID>-77</DeviceID></n:ReadKeyList>')))
bad = [
    '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>',   # not well-formed
    '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"/>',           # no Body
    '<Other/>',                                                                    # no Envelope
    envelope('<n:Format/>'),                                                       # unknown
    envelope('<n:ReadConfiguration><DeviceID>abc</DeviceID></n:ReadConfiguration>'),
    envelope('<n:ContrlZone><Param>text</Param></n:ContrlZone>'),
    envelope('<n:ReadConfiguration><DeviceID>&a;</DeviceID></n:ReadConfiguration>').replace(
        '?>', '?><!DOCTYPE s:Envelope [<!ENTITY a "AAAAAAAAAA">]>', 1),
]
for body in bad:
    status, kind, text = post(c, body)
    show(status, kind, text)
    if 'AAAAAAAAAA' in text:
        print('expanded')
show(*post(c, envelope('<n:ContrlZone><Param><item xsi:nil="true"/><item/></Param></n:ContrlZone>')))
status, kind, text = post(c, envelope('<n:ContrlZone><Param><item><TypeAction>a</TypeAction>'
                                      '<Action>b</Action></item></Param></n:ContrlZone>'))
ident = int(re.search(r'<ID[^>]*>(\d+)</ID>', text).group(1))
print(status, re.search(r'<Action[^>]*>([^<]*)</Action>', text).group(1), 122323 <= ident < 1354635)
)PY");
  const std::string xml = "text/xml; charset=utf-8";
  // What show prints for a refused call. The seven entries of bad give it seven times, and the
  // calls after them must still be answered.
  const std::string fault = "500 " + xml + " SOAP-ENV:Client -";
  // The odd spelling of the Testing text is part of the expected answer, so changing it here alone
  // breaks the test. The line ending in '- -' is ContrlZone with a nil and an empty item:
  // accepted, but without a return text.
  EXPECT_EQ(out, (std::vector<std::string>{
                     "200 " + xml + " - " + platform::AnsiToUtf8("Проверррка связи."_w),
                     "200 " + xml + " - true",
                     "200 " + xml + " - true",
                     fault,
                     fault,
                     fault,
                     fault,
                     fault,
                     fault,
                     fault,
                     "200 " + xml + " - -",
                     "200 OK True",
                 }));
}

TEST_F(Soap, TheWsdlNamesTheAddressItWasAskedAtAndOtherPathsAreTheOverviewOrNotFound) {
  // Python writes the WSDL here for xmllint. The path is spliced into a quoted Python string and a
  // shell command, so it must hold no quotes, backslashes or spaces.
  const std::string wsdl = (Dir() / "served.wsdl").string();
  // Given a host, get suppresses the Host header that http.client would add, so only the given
  // text is sent; '' sends an empty one. The operations are cut at four because a WSDL names them
  // again in its binding.
  const auto out = Python(R"PY(
import re
c = http.client.HTTPConnection('127.0.0.1', port)
def get(path, host=None, method='GET'):
    c.putrequest(method, path, skip_host=host is not None)
    if host is not None:
        c.putheader('Host', host)
    c.endheaders()
    r = c.getresponse()
    return r.status, r.getheader('Content-Type'), r.read().decode('utf-8')
status, kind, text = get('/wsdl/IIKesCoreInterface')
open(')PY" + wsdl + R"PY(', 'w').write(text)
print(status, kind, re.findall(r'location="([^"]*)"', text))
print(re.findall(r'<operation name="(\w+)">', text)[:4])
for host in ('core.example:8090', '[::1]:27024', 'a b', 'x"/><y', 'h:99999', ''):
    print(re.findall(r'location="([^"]*)"', get('/wsdl/IIKesCoreInterface', host)[2]))
status, kind, text = get('/wsdl', method='POST')
print(status, kind, 'IIKesCoreInterface' in text)
for path, method in (('/other', 'GET'), ('/soap', 'GET'), ('/', 'POST')):
    print(path, get(path, method=method)[0])
)PY");
  const std::string here = "http://127.0.0.1:" + std::to_string(SoapPort());
  // A name with a port and a bracketed IPv6 address come back in the location. The other four Host
  // values give way to the address connected to: one holds a space, one would end the XML
  // attribute, one has a port above 65535 and one is empty.
  EXPECT_EQ(out, (std::vector<std::string>{
                     "200 text/xml; charset=utf-8 ['" + here + "/soap/IIKesCoreInterface']",
                     "['ReadConfiguration', 'ReadKeyList', 'Testing', 'ContrlZone']",
                     "['http://core.example:8090/soap/IIKesCoreInterface']",
                     "['http://[::1]:27024/soap/IIKesCoreInterface']",
                     "['" + here + "/soap/IIKesCoreInterface']",
                     "['" + here + "/soap/IIKesCoreInterface']",
                     "['" + here + "/soap/IIKesCoreInterface']",
                     "['" + here + "/soap/IIKesCoreInterface']",
                     "200 text/html; charset=utf-8 True",
                     "/other 404",
                     "/soap 404",
                     "/ 404",
                 }));
  // Error output is joined in, so even a warning with exit status 0 would fail the comparison.
  EXPECT_EQ(CommandOutput("xmllint --noout " + wsdl + " 2>&1; echo rc $?"), "rc 0\n");
}

TEST_F(Soap, ASudsClientBuiltFromTheWsdlCallsEveryOperation) {
  // The probe uses the interpreter that will run the script, since another python3 may lack the
  // module. A failed import prints a traceback before the status, so only a bare 0 passes.
  if (CommandOutput(std::string(kSystemPython) + " -c 'import suds' 2>&1; echo $?") != "0\n")
    GTEST_SKIP() << "python3-suds is not installed (scripts/setup.sh installs it)";
  // cache=None makes suds fetch the WSDL from this server instead of a stored copy, whose port
  // could be that of another run. The Testing answer is printed as hex, so the comparison does not
  // depend on the encoding of the interpreter's output.
  const auto out = Python(R"PY(
import logging
logging.disable(logging.CRITICAL)
from suds.client import Client
client = Client('http://127.0.0.1:%d/wsdl/IIKesCoreInterface' % port, cache=None)
print(client.service.ReadConfiguration(5), client.service.ReadKeyList(0))
print(client.service.Testing().encode('utf-8').hex())
item = client.factory.create('{urn:IKesCoreInterfaceIntf}TDataParam')
item.TypeAction = 'zone'
item.Action = 'arm'
param = client.factory.create('{urn:IKesCoreInterfaceIntf}TarrayParam')
param.item = [item]
r = client.service.ContrlZone(param)
print(r.Action, 122323 <= int(r.ID) < 1354635, r.RResult)
param.item = []
print(client.service.ContrlZone(param))
)PY",
                          kSystemPython);
  std::string hex;
  // The bytes must be unsigned: a signed 0xd0 would widen to a negative int and print as ffffffd0.
  // The first letter, d0 9f in UTF-8, gives 'd09f'.
  for (unsigned char ch : platform::AnsiToUtf8("Проверррка связи."_w))
    hex += platform::Format("%02x", ch);
  EXPECT_EQ(out, (std::vector<std::string>{"True True", hex, "OK True None", "None"}));
}

// Section-5 multi-reference input: a parameter given as href to an element
// with that id beside the operation answers as the same parameter inline;
// references that lead nowhere, out of the envelope, back to themselves or
// a thousand deep are a Client fault, and one target referred to as often as
// a whole body holds is answered. The result object comes multi-referenced.
TEST_F(Soap, MultiReferencedParametersAnswerAsInlineOnesAndBadReferencesAreFaults) {
  // Each pair prints the inline answer and whether the href form agrees, so an error common to
  // both still shows. The extra namespaces go on the Body too, because the targets stand beside
  // the operation and would not see prefixes declared on it. deep has 999 elements, each pointing
  // to the next, and ends at id 1000. An item with href takes 17 characters, so many holds 999400
  // // 17 = 58788 of them.
  const auto out = Python(R"PY(
import re
c = http.client.HTTPConnection('127.0.0.1', port)
ENC = ' xmlns:e="http://schemas.xmlsoap.org/soap/encoding/" xmlns:t="urn:IKesCoreInterfaceIntf"'
def call(op, inner, beside=''):
    return post(c, envelope('<n:%s%s>%s</n:%s>%s' % (op, ENC, inner, op, beside)).replace(
        '<s:Body>', '<s:Body' + ENC + '>'))
def show(status, kind, text):
    fault = re.search(r'<faultcode>([^<]*)</faultcode>', text)
    if fault:
        return '%d %s' % (status, fault.group(1))
    ret = re.search(r'<return([^>]*)>([^<]*)</return>|<return([^>]*)/>', text)
    action = re.search(r'<Action[^>]*>([^<]*)</Action>', text)
    return '%d %s' % (status, action.group(1) if action else (ret.group(2) or ret.group(3)).strip())
item = '<item><TypeAction>a</TypeAction><Action>b</Action></item>'
arr = '<e:Array id="1" e:arrayType="t:TDataParam[%d]">%s</e:Array>'
pairs = [
    ('ContrlZone', '<Param>' + item + '</Param>', '<Param href="#1"/>', arr % (1, item)),
    ('ContrlZone', '<Param>' + item + '</Param>', '<Param href="#1"/>',
     arr % (1, '<item href="#2"/>') + '<t:TDataParam id="2"><TypeAction>a</TypeAction>'
     '<Action>b</Action></t:TDataParam>'),
    ('ContrlZone', '<Param></Param>', '<Param href="#1"/>', arr % (0, '')),
    ('ContrlZone', '<Param><item xsi:nil="true"/></Param>', '<Param href="#1"/>',
     arr % (1, '<item href="#2"/>') + '<t:TDataParam id="2" xsi:nil="true"/>'),
    ('ReadConfiguration', '<DeviceID>5</DeviceID>', '<DeviceID href="#1"/>',
     '<xsd:int id="1" xmlns:xsd="http://www.w3.org/2001/XMLSchema">5</xsd:int>'),
    ('ReadKeyList', '<DeviceID>abc</DeviceID>', '<DeviceID href="#1"/>', '<v id="1">abc</v>'),
]
for op, inline, ref, beside in pairs:
    a, b = show(*call(op, inline)), show(*call(op, ref, beside))
    print(a, a == b)
deep = ''.join('<v id="%d" href="#%d"/>' % (i, i + 1) for i in range(1, 1000)) + '<v id="1000"/>'
bad = [
    ('<Param href="#9"/>', arr % (1, item)),                              # no such id
    ('<Param href="http://example.com/x#1"/>', arr % (1, item)),          # out of the envelope
    ('<Param href="#1"/>', '<v id="1" href="#2"/><v id="2" href="#1"/>'),  # a cycle of two
    ('<Param href="#1"/>', arr % (1, '<item href="#1"/>')),               # an array in itself
    ('<Param href="#1"/>', deep),                                         # a thousand deep
    ('<Param href="#1"/>', arr % (1, item) + arr % (1, item)),            # one id twice
]
for ref, beside in bad:
    print(show(*call('ContrlZone', ref, beside)))
# One target referred to from as many items as a body of just under 1 MiB holds.
many = '<item href="#2"/>' * ((1000000 - 600) // 17)
print(show(*call('ContrlZone', '<Param>' + many + '</Param>',
                 '<t:TDataParam id="2"><TypeAction>a</TypeAction><Action>b</Action></t:TDataParam>')))
# The result object: the answer refers to it, it stands beside the answer.
text = call('ContrlZone', '<Param>' + item + '</Param>')[2]
print(re.search(r'<return[^>]*/>', text).group(0),
      bool(re.search(r'</NS1:ContrlZoneResponse><NS2:TClassResult id="1"', text)))
print(show(*call('Testing', '')))
)PY");
  // Six lines for the pairs, six for the bad references, then the repeated target, the form of the
  // result object, and Testing. The xsi:nil text is the attribute of an empty return, which both
  // an empty array and an array of one nil item give.
  EXPECT_EQ(out, (std::vector<std::string>{
                     "200 OK True",
                     "200 OK True",
                     "200 xsi:nil=\"true\" True",
                     "200 xsi:nil=\"true\" True",
                     "200 true True",
                     "500 SOAP-ENV:Client True",
                     "500 SOAP-ENV:Client",
                     "500 SOAP-ENV:Client",
                     "500 SOAP-ENV:Client",
                     "500 SOAP-ENV:Client",
                     "500 SOAP-ENV:Client",
                     "500 SOAP-ENV:Client",
                     "200 OK",
                     "<return href=\"#1\"/> True",
                     "200 " + platform::AnsiToUtf8("Проверррка связи."_w),
                 }));
}

TEST_F(Soap, AHeadOrBodyOverTheLimitsClosesTheConnectionAndTheEndpointServesOn) {
  // raw gives 'closed' when no byte came; a reset counts as a close, since closing with input
  // unread may cause one. The huge length comes with four bytes of body, so the server must refuse
  // it from the header instead of waiting. If the length x were taken as none, GET /other would be
  // answered as a second request. The good request asks for Connection: close because raw reads
  // until the peer closes.
  const auto out = Python(R"PY(
import socket
def raw(data):
    s = socket.create_connection(('127.0.0.1', port))
    got = b''
    try:
        s.sendall(data)
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
    except (ConnectionResetError, BrokenPipeError):
        pass
    s.close()
    return got if got else 'closed'
print(raw(b'GET /wsdl HTTP/1.1\r\nX: ' + b'a' * 9000 + b'\r\n\r\n'))
print(raw(b'POST /soap HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n<x/>'))
print(raw(b'POST /soap HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n'))
# A length that is no number: its body must not pass for a second request.
print(raw(b'GET /wsdl HTTP/1.1\r\nContent-Length: x\r\n\r\nGET /other HTTP/1.1\r\n\r\n'))
print(raw(b'GET /wsdl HTTP/1.1\r\nConnection: close\r\n\r\n').split(b'\r\n')[0].decode())
c = http.client.HTTPConnection('127.0.0.1', port)
print(post(c, envelope('<n:Testing/>'))[0])
)PY");
  EXPECT_EQ(out, (std::vector<std::string>{"closed", "closed", "closed", "closed",
                                           "HTTP/1.1 200 OK", "200"}));
}

}  // namespace
