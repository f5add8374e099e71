// The main window's web page on the running program: its rules without a
// browser (the key, the Host header, no change by GET or from another
// origin, the side listener's bounds), then its pages in a headless
// chromium (tests/core/web/browser_driver.py) against build/kescore with the
// sample configuration and a simulated device on COM1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/web/WebJson.h"
#include "platform/Text.h"
#include "tests/core/RealClient.h"
#include "tests/core/RealCore.h"
#include "tests/model/ToolProcess.h"

namespace kes::core::testing {
namespace {

using namespace std::chrono_literals;
using platform::operator""_w;

// --- The page's JSON ------------------------------------------------------------------

TEST(WebJson, ModelTextLeavesAsUtf8WithNothingThatEndsAScriptOrOpensMarkup) {
  EXPECT_EQ(web::JsonText("Порт 1"_w), "\"Порт 1\"");
  EXPECT_EQ(web::JsonText("<b id=\"x\">&</b>\\\n"),
            "\"\\u003cb id=\\\"x\\\"\\u003e\\u0026\\u003c/b\\u003e\\\\\\n\"");
  EXPECT_EQ(web::JsonText(std::string("a\x01" "b", 3)), "\"a\\u0001b\"");
}

TEST(WebJson, ChangesAreFlatObjectsAndAnythingElseIsRefused) {
  const auto good = web::ParseFlatJson(
      R"({"do":"portcheck","position":0,"on":false,"text":"\u041f\u043e\u0440\u0442 \"1\""})");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->at("do"), "portcheck");
  EXPECT_EQ(good->at("position"), "0");
  EXPECT_EQ(good->at("on"), "false");
  EXPECT_EQ(good->at("text"), "Порт \"1\""_w);
  for (const char* bad : {"", "[]", "{", "{\"a\":{}}", "{\"a\":[1]}", "{\"a\":null}",
                          "{\"a\":1,}", "{\"a\":1} x", "{\"a\":\"\\x\"}", "{a:1}"})
    EXPECT_FALSE(web::ParseFlatJson(bad)) << bad;
}

// --- A plain HTTP client ---------------------------------------------------------------

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one answer with its Content-Length body; empty when the connection
// closes first (or the guard passes).
std::string ReadAnswer(int fd, std::chrono::milliseconds guard = 10s) {
  std::string in;
  const auto end = std::chrono::steady_clock::now() + guard;
  for (;;) {
    const std::size_t head = in.find("\r\n\r\n");
    if (head != std::string::npos) {
      std::smatch m;
      const std::string h = in.substr(0, head);
      std::size_t length = 0;
      if (std::regex_search(h, m, std::regex("Content-Length: *([0-9]+)", std::regex::icase)))
        length = std::stoul(m[1]);
      if (in.size() >= head + 4 + length) return in.substr(0, head + 4 + length);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return {};
    in.append(buf, static_cast<std::size_t>(n));
  }
}

std::string Request(int port, const std::string& raw) {
  const int fd = Connect(port);
  if (fd < 0) return {};
  std::string answer = SendAll(fd, raw) ? ReadAnswer(fd) : std::string();
  ::close(fd);
  return answer;
}

int StatusOf(const std::string& answer) {
  return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
}

std::string BodyOf(const std::string& answer) {
  const std::size_t head = answer.find("\r\n\r\n");
  return head == std::string::npos ? std::string() : answer.substr(head + 4);
}

bool Eventually(const std::function<bool()>& condition, std::chrono::seconds guard = 20s) {
  const auto end = std::chrono::steady_clock::now() + guard;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

// --- The running program with its page ------------------------------------------------------

// A scenario that asks the operator (default "Да", a minute to answer) and
// writes the answer into the file `file`.
const std::vector<std::string> kQuestionScript = {
    "СЦЕНАРИЙ",
    "ПЕРЕМЕННЫЕ",
    " ПЕРЕМ о;",
    " ПЕРЕМ я;",
    "НАЧАЛОСЦЕНАРИЯ",
    " я = СОЗДАТЬОБЪЕКТ(\"ЯДРО\");",
    " о = я.ЗАПРОСОПЕРАТОРУ(\"Открыть <b id=hostile2>дверь</b>?\", 60, 6);",
    " я.ЗАПИСЬВФАЙЛ(ФАЙЛ, 0, СТРОКА(о));",
    "КОНЕЦСЦЕНАРИЯ",
};

// A scenario that writes the name of loop 1, from the configuration, into
// the script log.
const std::vector<std::string> kNameScript = {
    "СЦЕНАРИЙ",
    "ПЕРЕМЕННЫЕ",
    " ПЕРЕМ ш;",
    " ПЕРЕМ э;",
    "НАЧАЛОСЦЕНАРИЯ",
    " ш = СОЗДАТЬОБЪЕКТ(\"ШЛЕЙФЫ\");",
    " э = ш.ПОЛУЧИТЬПОИД(1);",
    " СООБЩИТЬ(э.НАЗВАНИЕ(), 0);",
    "КОНЕЦСЦЕНАРИЯ",
};
// (A name holds at most 31 characters.)
constexpr const char* kHostileName = "<img id=hostile3 src=x>";

class RealWebPage : public ::testing::Test {
 protected:
  void SetUp() override {
    core_.UseSampleConfiguration();
    core_.WriteTable(31, SampleScenariosWith(2, "Вопрос", kQuestionScript, AnswerFile().string()) +
                             ScenarioRecord(3, "Имя", kNameScript, ""));
    // The configuration's names reach the pages through the scenarios: loop
    // 1's is markup that would run a script if it were taken for markup.
    core_.WriteTable(2, std::string("ID=1 Address=1 DeviceID=0 GType=3 GIndex=1 TimeOutControl=0 "
                                    "Name=\"") + kHostileName + "\"\n"
                        "ID=2 Address=2 DeviceID=0 GType=3 GIndex=2 TimeOutControl=0 "
                        "Name=\"Шлейф 2\"\n");
    line_ = &core_.Line(1);
    line_->AddDevice(3, 16, 110);
    core_.Start();
    const std::size_t at = core_.WaitFor("web page on port ");
    ASSERT_NE(at, std::string::npos) << core_.Output();
    const std::string out = core_.Output();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("XML-RPC on port ([0-9]+)")));
    rpcPort_ = std::stoi(m[1]);
    ASSERT_TRUE(std::regex_search(out, m, std::regex("web page on port ([0-9]+)")));
    port_ = std::stoi(m[1]);
    urlFile_ = core_.Home() / "web-page.url";
    std::ifstream(urlFile_) >> url_;
    ASSERT_TRUE(std::regex_search(url_, m, std::regex("key=([0-9a-f]{32})$"))) << url_;
    key_ = m[1];
    ASSERT_NE(core_.WaitFor("Загрузка завершена"), std::string::npos) << core_.Output();
  }

  std::string Get(const std::string& target, const std::string& host, const std::string& extra = "") {
    return Request(port_, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n");
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Post(const std::string& body, const std::string& headers) {
    return Request(port_, "POST /action HTTP/1.1\r\n" + headers +
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  // The page's view; the first ask after a quiet while gets the empty view
  // and has the next one published at once.
  std::string View() {
    std::string view;
    Eventually([&] {
      view = BodyOf(Get("/view", Host(), "X-Kescore-Key: " + key_ + "\r\n"));
      return view.size() > 2;
    });
    return view;
  }
  int Polls() const { return line_->CountRequests(3, 1); }
  std::filesystem::path AnswerFile() const { return core_.Home() / "answer.txt"; }
  // The XML-RPC call "name" with one string parameter, as a client sends it.
  std::string CallRpc(const std::string& method, const std::string& param) {
    const std::string body = "<?xml version=\"1.0\"?><methodCall><methodName>" + method +
                             "</methodName><params><param><value><string>" + param +
                             "</string></value></param></params></methodCall>";
    return Request(rpcPort_, "POST /RPC2 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  TRealCore core_;
  rs485sim::TSimulator* line_ = nullptr;
  int port_ = 0, rpcPort_ = 0;
  std::filesystem::path urlFile_;
  std::string url_, key_;
};

TEST_F(RealWebPage, OpensOnlyWithItsKeyAndHostAndChangesOnlyByItsOwnPost) {
  // The address file is the owner's alone, and names the port of the start line.
  struct stat st{};
  ASSERT_EQ(::stat(urlFile_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(url_, "http://127.0.0.1:" + std::to_string(port_) + "/?key=" + key_);
  // The key and the address appear once on the terminal of a foreground core.
  EXPECT_NE(core_.Output().find("web page: " + url_), std::string::npos);

  const std::string page = Get("/?key=" + key_, Host());
  EXPECT_EQ(StatusOf(page), 200);
  EXPECT_NE(page.find("Content-Security-Policy: default-src 'none'; script-src 'self'"),
            std::string::npos);
  EXPECT_NE(page.find("X-Content-Type-Options: nosniff"), std::string::npos);
  EXPECT_NE(BodyOf(page).find("<script src=\"/app.js\""), std::string::npos);
  EXPECT_EQ(StatusOf(Get("/?key=" + key_, "localhost:" + std::to_string(port_))), 200);
  // The near end of an SSH tunnel, on a port of its own.
  EXPECT_EQ(StatusOf(Get("/?key=" + key_, "127.0.0.1:18086")), 200);
  EXPECT_NE(View().find("\"monitor\""), std::string::npos);

  struct TRefused {
    const char* what;
    std::string answer;
    int status;
  };
  const std::string close = R"({"do":"close","confirmed":true})";
  const std::string json = "Content-Type: application/json\r\n";
  const std::string keyed = "X-Kescore-Key: " + key_ + "\r\n";
  const std::string wrongKey = "X-Kescore-Key: " + std::string(32, '0') + "\r\n";
  const TRefused refused[] = {
      {"page without key", Get("/", Host()), 403},
      {"page with a wrong key", Get("/?key=" + std::string(32, 'a'), Host()), 403},
      {"view without key", Get("/view", Host()), 403},
      {"page for a foreign host (rebinding)", Get("/?key=" + key_, "evil.example:" + std::to_string(port_)), 421},
      {"page without Host", Request(port_, "GET /?key=" + key_ + " HTTP/1.0\r\n\r\n"), 421},
      {"close by GET", Get("/action?do=close&confirmed=true&key=" + key_, Host(), keyed), 405},
      {"close without key", Post(close, "Host: " + Host() + "\r\n" + json), 403},
      {"close with a wrong key", Post(close, "Host: " + Host() + "\r\n" + json + wrongKey), 403},
      {"close as a form (another page's post)",
       Post("do=close&confirmed=true", "Host: " + Host() + "\r\nContent-Type: application/x-www-form-urlencoded\r\n" + keyed), 415},
      {"close from another origin",
       Post(close, "Host: " + Host() + "\r\nOrigin: http://evil.example\r\n" + json + keyed), 403},
      {"close for a foreign host", Post(close, "Host: evil.example\r\n" + json + keyed), 421},
      {"a malformed change", Post("{\"do\":", "Host: " + Host() + "\r\n" + json + keyed), 400},
  };
  for (const TRefused& r : refused) EXPECT_EQ(StatusOf(r.answer), r.status) << r.what << "\n" << r.answer;

  // None of them closed anything: the core answers, and its line still polls.
  const int polls = Polls();
  ASSERT_TRUE(Eventually([&] { return Polls() > polls; })) << core_.Output();
  EXPECT_NE(View().find("\"monitor\""), std::string::npos);
  EXPECT_EQ(core_.Output().find("web page: close asked"), std::string::npos);

  // The page's own change, from its own origin, closes the core.
  const std::string accepted =
      Post(close, "Host: " + Host() + "\r\nOrigin: http://" + Host() + "\r\n" + json + keyed);
  EXPECT_EQ(StatusOf(accepted), 202) << accepted;
  EXPECT_EQ(core_.Stop(), 0) << core_.Output();
  EXPECT_NE(core_.Output().find("web page: close asked"), std::string::npos);
}

TEST_F(RealWebPage, ManyIdleClientsAHugeRequestAndAStalledOneKeepNobodyElseOut) {
  // Idle clients beyond the listener's bound: the longest idle go, and a
  // new client is still served, as is the XML-RPC server.
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    const int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(SendAll(idle[static_cast<std::size_t>(i)], "GET /app.css HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n"));
  EXPECT_EQ(StatusOf(Get("/?key=" + key_, Host())), 200);
  EXPECT_FALSE(CallRpc("system.listMethods", "x").empty());

  // A stalled request (half a head) holds no thread: others are answered.
  const int stalled = Connect(port_);
  ASSERT_TRUE(SendAll(stalled, "GET /view HTTP/1.1\r\nHost: "));
  EXPECT_EQ(StatusOf(Get("/view", Host(), "X-Kescore-Key: " + key_ + "\r\n")), 200);

  // A head far over the bound, and a body over the side's bound: the
  // connection closes without an answer of the page.
  const int huge = Connect(port_);
  SendAll(huge, "GET /view HTTP/1.1\r\nHost: " + Host() + "\r\nX-Pad: " + std::string(64 * 1024, 'a') + "\r\n\r\n");
  EXPECT_EQ(StatusOf(ReadAnswer(huge)), 0);
  const int big = Connect(port_);
  SendAll(big, "POST /action HTTP/1.1\r\nHost: " + Host() + "\r\nContent-Type: application/json\r\n"
               "X-Kescore-Key: " + key_ + "\r\nContent-Length: " + std::to_string(8 << 20) + "\r\n\r\n");
  EXPECT_NE(StatusOf(ReadAnswer(big)), 202);
  for (int fd : idle) ::close(fd);
  ::close(stalled);
  ::close(huge);
  ::close(big);
  EXPECT_EQ(StatusOf(Get("/?key=" + key_, Host())), 200);
  EXPECT_EQ(core_.Stop(), 0) << core_.Output();
}

// --- In a browser ---------------------------------------------------------------------------

// Debian's interpreter, which python3-selenium serves (scripts/setup.sh).
constexpr const char* kSystemPython = "/usr/bin/python3";

class TBrowser {
 public:
  TBrowser(const std::string& url, const std::string& shots)
      : driver_({kSystemPython, std::string(KES_SOURCE_DIR) + "/tests/core/web/browser_driver.py",
                 url, shots}) {
    first_ = driver_.Line(kStartLimitMs);
  }
  ~TBrowser() {
    // The driver ends its browser before it answers.
    if (first_ == "ready") Do("{\"op\":\"quit\"}");
  }
  const std::string& First() const { return first_; }
  // One command (a JSON object) and its answer line.
  std::string Do(const std::string& json) {
    driver_.WriteLine(json);
    return driver_.Line(kAnswerLimitMs);
  }
  static bool Ok(const std::string& answer) { return answer.rfind("{\"ok\": true", 0) == 0; }

 private:
  // Guards against a hang, not measures: a browser starting on a busy machine, and a
  // command whose own wait may take the driver's 20 seconds.
  static constexpr int kStartLimitMs = 60000;
  static constexpr int kAnswerLimitMs = 40000;
  model::testing::ToolProcess driver_;
  std::string first_;
};

std::string Wait(const std::string& css, const std::string& text, bool visible = true) {
  std::string t = text;
  std::string escaped;
  for (char c : t) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return "{\"op\":\"wait\",\"css\":\"" + css + "\",\"text\":\"" + escaped + "\",\"visible\":" +
         (visible ? "true" : "false") + "}";
}

// A logged call's file as the network log writes it: the head, then the
// call with one string parameter.
std::string LoggedCallFile(const std::string& ip, int port, const std::string& method,
                           const std::string& param) {
  return "Port=" + std::to_string(port) + " IP=" + ip +
         " <?xml version=\"1.0\"?><methodCall><methodName>" + method +
         "</methodName><params><param><value><string>" + param +
         "</string></value></param></params></methodCall>";
}

// "Загрузить" of the network log takes only a folder under the program
// folder's XMLLOGS, named from there: nothing outside it is listed or
// opened, by a path, a ".." step or a symbolic link, and a loaded line opens
// the file it came from.
TEST_F(RealWebPage, TheNetworkLogLoadsOnlyFoldersUnderXmlLogs) {
  namespace fs = std::filesystem;
  const fs::path logs = core_.Home() / "XMLLOGS";
  const fs::path outside = core_.Home() / "outside";
  auto write = [](const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  };
  write(logs / "saved" / "INCOMING" / "3.txt", LoggedCallFile("10.0.0.9", 8080, "SavedCall", "kept"));
  write(logs / "saved" / "OUTCOMING" / "1.txt", LoggedCallFile("127.0.0.1", 8084, "ZeziDeda", "z"));
  write(outside / "INCOMING" / "5.txt", LoggedCallFile("6.6.6.6", 1, "Secret", "s"));
  write(outside / "OUTCOMING" / "1.txt", LoggedCallFile("6.6.6.6", 1, "Secret", "s"));
  write(logs / "bad" / "INCOMING" / "x.txt", LoggedCallFile("10.0.0.9", 1, "Bad", "b"));
  // Links out of XMLLOGS: a file among the saved calls, a folder beside
  // them pointing to the program folder above (a loop, too), one in XMLLOGS.
  fs::create_symlink(outside / "INCOMING" / "5.txt", logs / "saved" / "INCOMING" / "7.txt");
  fs::create_directory_symlink(core_.Home(), logs / "saved" / "up");
  fs::create_directory_symlink(outside, logs / "out");

  const std::string headers = "Host: " + Host() +
                              "\r\nContent-Type: application/json\r\nX-Kescore-Key: " + key_ +
                              "\r\n";
  auto load = [&](const std::string& folder) {
    return StatusOf(Post("{\"do\":\"netlogload\",\"folder\":\"" + folder + "\"}", headers));
  };
  struct TCase {
    std::string folder;
    const char* reason;
  } const refused[] = {
      {"../outside", "step"},
      {"saved/../../outside", "step"},
      {"./saved", "step"},
      {outside.string(), "from the root"},
      {"out", "symbolic link"},
      {"out/INCOMING", "symbolic link"},
      {"saved/up", "symbolic link"},
      {"missing", "no such folder"},
      {"saved/INCOMING/3.txt", "not a folder"},
      // A file name that is no number stops the load, as the design's does.
      {"bad", "x"},
  };
  for (const TCase& c : refused) {
    SCOPED_TRACE(c.folder);
    ASSERT_EQ(load(c.folder), 202);
    std::string view;
    EXPECT_TRUE(Eventually([&] {
      view = View();
      const std::size_t at = view.find("\"netlogFault\":\"\\\"" + c.folder + "\\\": ");
      return at != std::string::npos && view.find(c.reason, at) < view.find("\"logged\"", at);
    })) << view;
    EXPECT_EQ(view.find("Secret"), std::string::npos);
    EXPECT_EQ(view.find("SavedCall"), std::string::npos);
  }
  EXPECT_NE(core_.Output().find("web page: Загрузить: \"../outside\": "), std::string::npos);

  // The saved calls, by number; nothing of what the links lead to.
  ASSERT_EQ(load("saved"), 202);
  std::string view;
  ASSERT_TRUE(Eventually([&] {
    view = View();
    return view.find(":SavedCall\"") != std::string::npos;
  })) << view;
  const std::size_t list = view.find("\"netlog\":[");
  const std::string netlog = view.substr(list, view.find("]]", list) - list);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      netlog, m,
      std::regex(R"("netlog":\[\["(\d+):ZeziDeda","[^"]+","127\.0\.0\.1","8084",0\],)"
                 R"(\["(\d+):SavedCall","[^"]+","10\.0\.0\.9","8080",1$)")))
      << netlog;
  EXPECT_EQ(std::stoi(m[2]), std::stoi(m[1]) + 1);
  EXPECT_EQ(view.find("Secret"), std::string::npos) << view;
  EXPECT_NE(view.find("\"netlogFault\":\"\""), std::string::npos);

  // Opened, a loaded line shows its own file, though its new number names
  // another call's.
  ASSERT_EQ(StatusOf(Post(R"({"do":"netlogopen","index":1})", headers)), 202);
  ASSERT_TRUE(Eventually([&] {
    view = View();
    return view.find("\"logged\":{") != std::string::npos;
  })) << view;
  EXPECT_NE(view.find("SavedCall    // "), std::string::npos) << view;
  EXPECT_NE(view.find("\\\"kept\\\""), std::string::npos) << view;
  EXPECT_NE(view.find("Port=8080 IP=10.0.0.9 "), std::string::npos) << view;

  // A link put in the place of the saved folder afterwards is not followed
  // when the other line is opened.
  fs::rename(logs / "saved", logs / "saved-before");
  fs::create_directory_symlink(outside, logs / "saved");
  ASSERT_EQ(StatusOf(Post(R"({"do":"netlogopen","index":0})", headers)), 202);
  // The changes run in order: once the next one shows, the open is done.
  ASSERT_EQ(load("missing-too"), 202);
  ASSERT_TRUE(Eventually([&] {
    view = View();
    return view.find("missing-too") != std::string::npos;
  })) << view;
  EXPECT_EQ(view.find("Secret"), std::string::npos) << view;
  EXPECT_NE(view.find("SavedCall    // "), std::string::npos) << view;
}

TEST_F(RealWebPage, InABrowser) {
  // KES_WEB_SHOTS keeps them past the test (the core's folder goes with it).
  const char* keep = std::getenv("KES_WEB_SHOTS");
  const std::filesystem::path shots =
      keep != nullptr ? std::filesystem::path(keep) : core_.Home() / "screenshots";
  std::filesystem::create_directories(shots);
  TBrowser b(url_, shots.string());
  if (b.First().rfind("skip:", 0) == 0) GTEST_SKIP() << b.First();
  ASSERT_EQ(b.First(), "ready");
  auto shot = [&](const std::string& name) {
    const std::string a = b.Do("{\"op\":\"shot\",\"name\":\"" + name + "\"}");
    EXPECT_TRUE(TBrowser::Ok(a)) << a;
    std::printf("screenshot %s: %s\n", name.c_str(), a.c_str());
  };

  // The monitor: the load's lines, then a device event raised in the simulator.
  std::string a = b.Do(Wait("#mmMonitorComm", "Загрузка завершена"));
  ASSERT_TRUE(TBrowser::Ok(a)) << a;
  shot("monitor");
  line_->QueueEvent(3, 4, {77, 0});
  ASSERT_TRUE(TBrowser::Ok(b.Do("{\"op\":\"tab\",\"name\":\"tsRSMonitor\"}")));
  a = b.Do(Wait("#mmRSMonitor", "1.0.3.0 Событие №:77"));
  ASSERT_TRUE(TBrowser::Ok(a)) << a << core_.Output();
  shot("rs-monitor");

  // The network log lists a call the test makes, with a hostile text in its
  // document; opened, the call shows as a tree and as text, as text.
  const std::string hostile = "&lt;img src=x onerror=&quot;document.body.dataset.owned=1&quot;&gt;&lt;b id=hostile&gt;x&lt;/b&gt;";
  EXPECT_FALSE(CallRpc("GetDeviceList", hostile).empty());
  ASSERT_TRUE(TBrowser::Ok(b.Do("{\"op\":\"tab\",\"name\":\"tsNetLog\"}")));
  a = b.Do(Wait("#lvNetLog", ":GetDeviceList"));
  ASSERT_TRUE(TBrowser::Ok(a)) << a;
  a = b.Do("{\"op\":\"dblclick\",\"css\":\"#lvNetLog tbody tr:last-child\"}");
  ASSERT_TRUE(TBrowser::Ok(a)) << a;
  a = b.Do(Wait("#tvLog", "Параметры:"));
  ASSERT_TRUE(TBrowser::Ok(a)) << a;
  EXPECT_NE(a.find("GetDeviceList"), std::string::npos) << a;
  // The tree shows the decoded string, markup and all, as text; the text
  // view the document as it came.
  a = b.Do(Wait("#tvLog", "<b id=hostile>x</b>"));
  EXPECT_TRUE(TBrowser::Ok(a)) << a;
  a = b.Do(Wait("#re", "&lt;b id=hostile&gt;"));
  EXPECT_TRUE(TBrowser::Ok(a)) << a;
  a = b.Do("{\"op\":\"js\",\"code\":\"return [document.getElementById('hostile') === null, "
           "document.querySelectorAll('#logPanel img').length, document.body.dataset.owned || '']\"}");
  EXPECT_EQ(a, "{\"ok\": true, \"value\": [true, 0, \"\"]}");
  shot("network-log");

  // "Загрузить": a folder under XMLLOGS typed into the page lists its calls;
  // a name that leads out of it is refused on the page.
  {
    const std::filesystem::path saved = core_.Home() / "XMLLOGS" / "saved" / "INCOMING";
    std::filesystem::create_directories(saved);
    std::ofstream(saved / "3.txt", std::ios::binary)
        << LoggedCallFile("10.0.0.9", 8080, "SavedCall", "kept");
  }
  auto loadFolder = [&](const std::string& folder) {
    a = b.Do("{\"op\":\"js\",\"code\":\"document.getElementById('netLogFolder').value = '" +
             folder + "'; return true\"}");
    EXPECT_TRUE(TBrowser::Ok(a)) << a;
    a = b.Do("{\"op\":\"click\",\"css\":\"#netLogLoad\"}");
    EXPECT_TRUE(TBrowser::Ok(a)) << a;
  };
  loadFolder("../saved");
  a = b.Do(Wait("#netLogFault", "step"));
  EXPECT_TRUE(TBrowser::Ok(a)) << a;
  loadFolder("saved");
  a = b.Do(Wait("#lvNetLog", ":SavedCall"));
  EXPECT_TRUE(TBrowser::Ok(a)) << a;
  a = b.Do("{\"op\":\"js\",\"code\":\"return document.querySelectorAll('#lvNetLog tbody tr').length\"}");
  EXPECT_EQ(a, "{\"ok\": true, \"value\": 1}");
  shot("network-log-loaded");

  // The port list: unchecking port 1 closes its line (no more polls),
  // checking it again reopens it.
  ASSERT_TRUE(TBrowser::Ok(b.Do("{\"op\":\"tab\",\"name\":\"tsCoreConfiguration\"}")));
  ASSERT_TRUE(TBrowser::Ok(b.Do("{\"op\":\"click\",\"css\":\"[data-node=\\\"1\\\"]\"}")));
  a = b.Do(Wait("#tsAllPorts", "Порт 1"));
  ASSERT_TRUE(TBrowser::Ok(a)) << a;
  a = b.Do(Wait("#tvConf", "COM1"));
  ASSERT_TRUE(TBrowser::Ok(a)) << a;
  a = b.Do("{\"op\":\"js\",\"code\":\"return document.getElementById('port-check-0').checked\"}");
  ASSERT_EQ(a, "{\"ok\": true, \"value\": true}");
  shot("settings-ports");
  ASSERT_TRUE(TBrowser::Ok(b.Do("{\"op\":\"click\",\"css\":\"#port-check-0\"}")));
  a = b.Do(Wait("#tvConf", "Порты"));
  ASSERT_TRUE(Eventually([&] { return View().find("\"COM1\"") == std::string::npos; })) << View();
  int before = Polls();
  std::this_thread::sleep_for(1500ms);
  const int settled = Polls();
  std::this_thread::sleep_for(1500ms);
  EXPECT_LE(Polls(), settled + 0) << "polls went on after the line closed (" << before << ")";
  ASSERT_TRUE(TBrowser::Ok(b.Do("{\"op\":\"click\",\"css\":\"#port-check-0\"}")));
  a = b.Do(Wait("#tvConf", "COM1"));
  ASSERT_TRUE(TBrowser::Ok(a)) << a;
  before = Polls();
  EXPECT_TRUE(Eventually([&] { return Polls() > before + 2; })) << core_.Output();

  // Statistics of the port: its interface node's page with the grid.
  ASSERT_TRUE(TBrowser::Ok(b.Do("{\"op\":\"click\",\"css\":\"[data-node=\\\"1/0/0\\\"]\"}")));
  a = b.Do(Wait("#jvGridStatistic", "Обмены"));
  EXPECT_TRUE(TBrowser::Ok(a)) << a;
  shot("statistics");

  // A script's question: shown with its countdown; the click on "Нет"
  // answers it (the countdown would have answered "Да", 6), and the script
  // writes what it got.
  EXPECT_FALSE(CallRpc("ExecuteScriptFromOpcClient", "Вопрос").empty());
  a = b.Do(Wait("#dialogs .dialog[data-kind=question]", "Осталось:"));
  ASSERT_TRUE(TBrowser::Ok(a)) << a << core_.Output();
  EXPECT_NE(a.find("Открыть <b id=hostile2>дверь</b>?"), std::string::npos) << a;
  a = b.Do("{\"op\":\"js\",\"code\":\"return document.getElementById('hostile2') === null\"}");
  EXPECT_EQ(a, "{\"ok\": true, \"value\": true}");
  shot("dialog");
  ASSERT_TRUE(TBrowser::Ok(b.Do("{\"op\":\"click\",\"css\":\"#dialogs .dialog button[data-button=no]\"}")));
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(AnswerFile()); })) << core_.Output();
  {
    std::ifstream answer(AnswerFile(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(answer), std::istreambuf_iterator<char>()), "7");
  }
  EXPECT_TRUE(Eventually([&] { return View().find("\"dialogs\":[]") != std::string::npos; }));

  // A name from the configuration, written into the script log by a
  // scenario, is shown as text.
  EXPECT_FALSE(CallRpc("ExecuteScriptFromOpcClient", "Имя").empty());
  ASSERT_TRUE(TBrowser::Ok(b.Do("{\"op\":\"tab\",\"name\":\"tsOSI\"}")));
  a = b.Do(Wait("#tsOSI", kHostileName));
  EXPECT_TRUE(TBrowser::Ok(a)) << a << core_.Output();
  a = b.Do("{\"op\":\"js\",\"code\":\"return [document.getElementById('hostile3') === null, "
           "document.querySelectorAll('#tsOSI img').length]\"}");
  EXPECT_EQ(a, "{\"ok\": true, \"value\": [true, 0]}");
  shot("script-log");

  ASSERT_TRUE(TBrowser::Ok(b.Do("{\"op\":\"tab\",\"name\":\"tsAbout\"}")));
  a = b.Do(Wait("#tsAbout", "Версия"));
  EXPECT_TRUE(TBrowser::Ok(a)) << a;
  shot("about");
}

}  // namespace
}  // namespace kes::core::testing
