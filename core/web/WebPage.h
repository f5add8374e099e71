// TWebPage: the main window shown in a browser. The core has no screen of
// its own; this page is a view of the window's model (the monitor pages,
// the script log, the network log, the settings tree with its pages, the
// statistics grid, the operator dialogs, the About texts), and its controls
// run the window's own handlers. It keeps no logic of those pages.
//
// Serving: a side listener of the XML-RPC server (xmlrpc/HttpSide.h), so its
// requests are read by the server's I/O thread within the server's bounds.
// That thread never touches the model: it answers from the last view the
// main thread published, and hands every change to the main thread as a
// posted message, answering "accepted" at once. The main thread publishes
// the view twice a second, and at once after a change, while a page has
// asked for it in the last kWatchSeconds; a view is at most a few hundred
// kilobytes (kShownLines per text page, each line cut at kMaxLineBytes).
//
// Safety: loopback keeps other machines out but not other local users, so
// the page opens only with a per-start secret: the whole address with it is
// written to the file "web-page.url" (mode 0600) in the shell link's
// folder. Every request must name the listening address or "localhost" in
// its Host header (no DNS rebinding); the view and every change need the
// secret; a change is a POST with a JSON body and the secret in the header
// X-Kescore-Key, from no other origin; no GET changes anything. Every answer
// forbids scripts and styles from elsewhere (Content-Security-Policy) and
// type sniffing; the page's script writes every model text as text, never
// as markup.
//
// Main thread: construction, destruction and the view; the handler runs in
// the server's I/O thread.
#pragma once

#include <memory>
#include <string>

#include "platform/Messages.h"

namespace kes::rpc {
class THttpSideListener;
struct THttpCall;
struct THttpReply;
}  // namespace kes::rpc

namespace kes::core {

class TfrmKesCore;

// WebAddress and WebPort under the core's key.
struct TWebSettings {
  std::string Address = "127.0.0.1";
  int Port = 8086;
};
TWebSettings ReadWebSettings();

class TWebPage {
 public:
  // Newest lines of a text page sent to the browser (the page keeps more).
  static constexpr std::size_t kShownLines = 1000;
  // A longer line is cut there in the view.
  static constexpr std::size_t kMaxLineBytes = 2000;
  // Seconds a page's last request keeps the view being published.
  static constexpr int kWatchSeconds = 15;
  static constexpr unsigned kPublishMs = 500;
  // The name of the file with the page's address.
  static constexpr const char* kUrlFileName = "web-page.url";

  // Binds now (ESocketError when it cannot) and joins the form's XML-RPC
  // server, which must exist.
  TWebPage(TfrmKesCore& form, const TWebSettings& settings);
  ~TWebPage();
  TWebPage(const TWebPage&) = delete;
  TWebPage& operator=(const TWebPage&) = delete;

  int Port() const;
  // "http://ADDRESS:PORT/?key=SECRET".
  std::string Url() const;
  // Writes Url() to the file (0600, replaced); its path, empty when it could
  // not be written.
  std::string WriteUrlFile() const;
  // The folder of the file: the shell link's socket folder.
  static std::string UrlFolder();

  struct TShared;  // what the I/O thread and the main thread share

 private:
  void WndProc(platform::TMessage& msg);
  void Publish();
  void RunAction(const std::string& body);
  // The network log's "Загрузить" of the folder `folder` (UTF-8) names
  // under XMLLOGS.
  void LoadNetLog(const std::string& folder);

  TfrmKesCore& form_;
  std::string address_;
  std::shared_ptr<TShared> shared_;
  std::shared_ptr<rpc::THttpSideListener> listener_;
  platform::TMessageWindow wnd_;
  struct TView;
  std::unique_ptr<TView> view_;
  class TDialogs;
  std::unique_ptr<TDialogs> dialogs_;
};

// The I/O thread's answer to one request (exposed for the tests of its
// rules).
rpc::THttpReply AnswerWebRequest(TWebPage::TShared& shared, const rpc::THttpCall& call);

}  // namespace kes::core
