#pragma once

// The servers page over a real node store whose live source talks to a loopback fake panel: the
// initial status answer and statistics frames written by the test reach the page the way a panel's
// would.

#include "core/json_writer.h"
#include "core/panel_http.h"
#include "core/panel_session.h"
#include "nodes/node_store.h"
#include "theme/app_theme.h"
#include "ui/home_page.h"
#include "ui/navigator.h"
#include "ui/widgets/tick_source.h"

#include "support/fake_panel.h"

#include <boost/json.hpp>

#include <QDir>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <memory>
#include <mutex>
#include <optional>

namespace home_test {

// A clock that moves on a second at every reading (from any thread), so that every applied update has
// its own time; its waits are real (the source's first reconnection waits one second).
class SteppingClock : public PanelClock {
 public:
  QDateTime now() const override {
    const std::lock_guard lock(m_mutex);
    m_now = m_now.addSecs(1);
    return m_now;
  }
  QCoro::Task<> sleep(std::chrono::milliseconds duration) override { return PanelClock::system().sleep(duration); }

 private:
  mutable std::mutex m_mutex;
  mutable QDateTime m_now = QDateTime(QDate(2026, 3, 1), QTime(9, 30));
};

// A session with a fixed token and a connection whose access the test sets.
class TestSession : public PanelSession {
 public:
  explicit TestSession(QUrl base) : m_http(std::make_unique<PanelHttp>(base)) {}
  PanelHttp& http() const override { return *m_http; }
  QCoro::Task<QString> bearerToken(bool) override { co_return QStringLiteral("token"); }
  QCoro::Task<> reportUnauthorized(PanelError) override { co_return; }
  bool isConnected() const override { return info.has_value(); }
  std::optional<PanelConnectionInfo> connectionInfo() const override { return info; }

  void setAccess(std::optional<PanelConnectionInfo> access) {
    info = std::move(access);
    Q_EMIT changed();
  }

  std::optional<PanelConnectionInfo> info;

 private:
  std::unique_ptr<PanelHttp> m_http;
};

inline PanelConnectionInfo account(const QUrl& base) {
  PanelConnectionInfo info;
  info.baseUrl = base;
  info.hasFullAccess = true;
  return info;
}
inline PanelConnectionInfo device(const QUrl& base, const char* scope) {
  const QString s = scope ? QString::fromLatin1(scope) : QString();
  PanelConnectionInfo info;
  info.baseUrl = base;
  info.hasFullAccess = s == QLatin1String("full");
  info.isReadonly = s == QLatin1String("readonly");
  info.isDevice = true;
  return info;
}

// One node object as the panel writes it.
struct Node {
  const char* name = "n";
  double cpu = 10;  // percent
  double memory = 20;
  bool online = true;
  const char* group = nullptr;
  QStringList tags{};
  std::optional<double> trafficUsed{};
  std::optional<double> trafficLimit{};
  int top = 0;
  const char* location = nullptr;
  std::optional<qint64> expiresAt{};  // epoch seconds
  std::optional<double> uptime{};
  double diskUsed = 0;
  double diskTotal = 0;

  boost::json::object json() const {
    boost::json::object mem{{"used", memory * 1e7}, {"total", 1e9}, {"usedPercent", memory}};
    boost::json::object stat{
        {"cpu", {{"multi", cpu / 100}, {"cores", 2}}},
        {"mem", {{"virtual", mem}}},
        {"net", {{"delta", {{"in", 1000}, {"out", 2000}}}, {"total", {{"in", 5e9}, {"out", 6e9}}}}}};
    if (uptime) stat["host"] = {{"uptime", *uptime}};
    if (diskTotal > 0) stat["diskSummary"] = {{"used", diskUsed}, {"total", diskTotal}};
    boost::json::object o{{"name", name}, {"offline", !online}, {"stat", stat}, {"top", top}};
    if (location) o["location"] = location;
    if (expiresAt) o["expire_time"] = *expiresAt;
    if (group) o["group_name"] = group;
    boost::json::array t;
    for (const QString& tag : tags) t.push_back(boost::json::string(tag.toStdString()));
    o["tags"] = t;
    if (trafficUsed || trafficLimit) {
      boost::json::object traffic;
      if (trafficUsed) traffic["used"] = *trafficUsed;
      if (trafficLimit) traffic["limit"] = *trafficLimit;
      o["traffic_stats"] = traffic;
    }
    return o;
  }
};

using Fleet = std::vector<std::pair<const char*, Node>>;

inline boost::json::object fleetJson(const Fleet& fleet) {
  boost::json::object data;
  for (const auto& [sid, node] : fleet) data[sid] = node.json();
  return data;
}

// Writes a frame into QUORVIK_SCREENSHOT_DIR when that is set, for review; false when writing failed.
inline bool saveScreenshot(const QImage& frame, const QString& name) {
  const QString dir = qEnvironmentVariable("QUORVIK_SCREENSHOT_DIR");
  if (dir.isEmpty()) return true;
  QDir().mkpath(dir);
  return frame.save(QDir(dir).filePath(name));
}

class Fixture {
 public:
  // `timeSource` stands in for the stepping clock when given.
  explicit Fixture(std::optional<bool> fullAccess = true, PanelClock* timeSource = nullptr) {
    listening = panel.listen();
    session = std::make_unique<TestSession>(panel.baseUrl());
    session->info = account(panel.baseUrl());
    if (!fullAccess) session->info.reset();
    NodeStoreOptions options;
    options.clock = timeSource ? timeSource : &clock;
    const QString ini = dir.filePath(QStringLiteral("prefs.ini"));
    options.settings = [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); };
    store = std::make_unique<NodeStore>(*session, std::move(options));
    navigator = std::make_unique<Navigator>();
    HomePageOptions pageOptions;
    pageOptions.ticks = &ticks;
    page = new HomePage(*session, *store, pageOptions);
    navigator->setRoot(page);
    AppTheme theme = buildAppTheme();
    theme.apply(navigator.get());
    navigator->resize(1280, 820);
  }
  ~Fixture() {
    navigator.reset();
    store.reset();
    session.reset();
  }

  // The initial status answer the source fetches when it connects.
  void serveStatus(const Fleet& fleet) {
    panel.setAnswer("GET", QStringLiteral("/api/allnode_status"),
                    FakeAnswer::json(200, boost::json::object{{"success", true}, {"data", fleetJson(fleet)}}));
  }

  // Shows the page and starts the store; true once the statistics socket is open (the link turns
  // live with the first frame).
  bool start() {
    panel.acceptWebSockets(QStringLiteral("/ws/stats"));
    navigator->show();
    store->start();
    return waitForSocket(0);
  }

  // Waits for the socket after the first `opened` ones.
  bool waitForSocket(int opened) {
    if (!QTest::qWaitFor([&] { return panel.webSockets().size() > opened && panel.webSockets().last(); }, 8000))
      return false;
    socket = panel.webSockets().last();
    return true;
  }

  // Sends one statistics frame and waits until the store has applied it.
  bool send(const Fleet& fleet) {
    if (!socket) return false;
    const std::optional<QDateTime> before = store->lastUpdated();
    const QByteArray frame = JsonWriter::write(boost::json::object{{"type", "stats"}, {"data", fleetJson(fleet)}});
    socket->sendTextMessage(QString::fromUtf8(frame));
    return QTest::qWaitFor([&] { return store->lastUpdated() != before; }, 5000);
  }

  template <typename T>
  T* get(const char* name) const {
    auto* w = page->findChild<T*>(QString::fromLatin1(name));
    if (!w) qFatal("no widget %s", name);
    return w;
  }

  QTemporaryDir dir;
  FakePanel panel;
  bool listening = false;
  ManualTicks ticks;
  SteppingClock clock;
  std::unique_ptr<TestSession> session;
  std::unique_ptr<NodeStore> store;
  std::unique_ptr<Navigator> navigator;
  HomePage* page = nullptr;
  QWebSocket* socket = nullptr;
};

}  // namespace home_test
