// The scanner's optional handlers: attributes, CDATA, comments and processing
// instructions, each recorded in document order among the tags and text.
#include "platform/XmlScanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Text.h"

using namespace kes::platform;

namespace {

// Every event as one line, so a whole document compares as a list.
class Recorder : public TXmlHandler {
 public:
  std::vector<std::string> events;
  void OnStartTag(std::string_view name) override { Add("start " + std::string(name)); }
  void OnEndTag(std::string_view name) override { Add("end " + std::string(name)); }
  void OnContent(std::string_view text) override { Add("text [" + std::string(text) + "]"); }
  void OnEmptyTag(std::string_view name) override { Add("empty " + std::string(name)); }
  void OnAttributes(std::string_view tag, const TXmlAttributes& attributes) override {
    if (attributes.empty()) return;
    std::string line = "attrs " + std::string(tag);
    for (const auto& [n, v] : attributes) line += " " + n + "=[" + v + "]";
    Add(line);
  }
  void OnCData(std::string_view text) override { Add("cdata [" + std::string(text) + "]"); }
  void OnComment(std::string_view text) override { Add("comment [" + std::string(text) + "]"); }
  void OnProcessingInstruction(std::string_view target, std::string_view data) override {
    Add("pi " + std::string(target) + " [" + std::string(data) + "]");
  }

 private:
  void Add(std::string s) { events.push_back(std::move(s)); }
};

std::vector<std::string> Scan(std::string_view text) {
  Recorder r;
  TXmlScanner().Scan(text, r);
  return r.events;
}

using Events = std::vector<std::string>;

TEST(XmlScanner, AttributesArriveInOrderBeforeTheirTag) {
  EXPECT_EQ(Scan("<r z='1' a=\"&lt;&amp;&#65;&quot;\"><e b='2' c='x&gt;y'/><f/></r>"),
            (Events{"attrs r z=[1] a=[<&A\"]", "start r", "attrs e b=[2] c=[x>y]", "empty e",
                    "empty f", "end r"}));
}

TEST(XmlScanner, AttributesOfAWindows1251DocumentAreWindows1251) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?><r n=\"";
  doc += "Ключ"_w;
  doc += "\"/>";
  EXPECT_EQ(Scan(doc), (Events{"attrs r n=[" + std::string("Ключ"_w) + "]", "empty r"}));
  // The same in UTF-8.
  EXPECT_EQ(Scan("<r n=\"Ключ\"/>"),
            (Events{"attrs r n=[" + std::string("Ключ"_w) + "]", "empty r"}));
}

TEST(XmlScanner, CdataArrivesAsWrittenBetweenTheTextAroundIt) {
  // A CR LF, a lone CR and an LF inside the section arrive byte for byte, and
  // markup characters in it are not markup.
  EXPECT_EQ(
      Scan("<r>ab<![CDATA[x\r\ny\rz\n<&amp;>]]>cd\r\n</r>"),
      (Events{"start r", "text [ab]", "cdata [x\r\ny\rz\n<&amp;>]", "text [cd\r\n]", "end r"}));
  // Without any CR in the document, and an empty section.
  EXPECT_EQ(Scan("<r><![CDATA[a\nb]]><![CDATA[]]></r>"),
            (Events{"start r", "cdata [a\nb]", "cdata []", "end r"}));
  // Several sections, each restored from its own bytes.
  EXPECT_EQ(
      Scan("<r a='\r\n'><![CDATA[1\r\n]]>\r\n<![CDATA[\r2]]></r>"),
      (Events{"attrs r a=[ ]", "start r", "cdata [1\r\n]", "text [\r\n]", "cdata [\r2]", "end r"}));
}

TEST(XmlScanner, CommentsAndProcessingInstructionsReachTheirHandlers) {
  EXPECT_EQ(Scan("<?xml version='1.0'?><!-- head --><?app go now?><r>a<!--in-->b<?p?></r>"),
            (Events{"comment [ head ]", "pi app [go now]", "start r", "text [a]", "comment [in]",
                    "text [b]", "pi p []", "end r"}));
}

TEST(XmlScanner, RefusalsStay) {
  Recorder r;
  EXPECT_THROW(TXmlScanner().Scan("<!DOCTYPE r [<!ENTITY e 'x'>]><r>&e;</r>", r), EXmlError);
  std::string deep;
  for (int i = 0; i < 5; ++i) deep += "<a>";
  for (int i = 0; i < 5; ++i) deep += "</a>";
  EXPECT_NO_THROW(TXmlScanner(5).Scan(deep, r));
  EXPECT_THROW(TXmlScanner(4).Scan(deep, r), EXmlError);
}

// A handler that throws from one of the new calls stops the scan with its
// own exception.
TEST(XmlScanner, AnExceptionOfANewHandlerStopsTheScan) {
  struct Thrower : Recorder {
    void OnCData(std::string_view) override { throw std::runtime_error("stop"); }
  } t;
  EXPECT_THROW(TXmlScanner().Scan("<r><![CDATA[x]]><more/></r>", t), std::runtime_error);
  EXPECT_EQ(t.events, (Events{"start r"}));
}

}  // namespace
