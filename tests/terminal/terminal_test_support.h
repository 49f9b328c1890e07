#pragma once

// What the terminal session tests share: a session double, timers the test fires by hand, and a
// loopback terminal endpoint on Qt's own WebSocket server.

#include "core/panel_http.h"
#include "core/panel_session.h"
#include "terminal/terminal_session.h"

#include <QHostAddress>
#include <QList>
#include <QNetworkRequest>
#include <QPointer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <chrono>
#include <memory>

namespace terminal_test {

// The panel session as the terminal sees it, with every answer set by the test.
class FakeSession : public PanelSession {
 public:
  explicit FakeSession(const QUrl& baseUrl) : m_http(std::make_unique<PanelHttp>(baseUrl)) {}

  PanelHttp& http() const override {
    if (!m_http) throw std::logic_error("no connection");
    return *m_http;
  }
  QCoro::Task<QString> bearerToken(bool force) override {
    forces.append(force);
    if (tokenError) throw *tokenError;
    co_return token;
  }
  QCoro::Task<> reportUnauthorized(PanelError error) override {
    reports.append(error.kind());
    reportMessages.append(error.message());
    co_return;
  }
  bool isConnected() const override { return connected; }
  std::optional<PanelConnectionInfo> connectionInfo() const override {
    if (!connected) return std::nullopt;
    PanelConnectionInfo info;
    info.baseUrl = m_http ? m_http->baseUrl() : QUrl();
    info.isReadonly = readonly;
    info.isDevice = true;
    return info;
  }

  void setReadonly(bool value) {
    readonly = value;
    Q_EMIT changed();
  }
  void signOut() {
    connected = false;
    m_http.reset();
    Q_EMIT changed();
  }

  QString token = QStringLiteral("tok");
  std::optional<PanelError> tokenError;
  QList<bool> forces;
  QList<PanelErrorKind> reports;
  QStringList reportMessages;
  bool connected = true;
  bool readonly = false;

 private:
  std::unique_ptr<PanelHttp> m_http;
};

// Timers that only fire when the test says so.
class ManualTimers : public TerminalTimers {
 public:
  struct Entry {
    std::chrono::milliseconds delay;
    bool repeat = false;
    std::function<void()> fire;
    bool alive = true;
  };

  std::unique_ptr<QObject> start(std::chrono::milliseconds delay, bool repeat, std::function<void()> fire) override {
    auto entry = std::make_shared<Entry>(Entry{delay, repeat, std::move(fire)});
    entries.append(entry);
    auto handle = std::make_unique<QObject>();
    QObject::connect(handle.get(), &QObject::destroyed, [entry] { entry->alive = false; });
    return handle;
  }

  // The delays of the one-shot timers still waiting, in the order they were started.
  QList<std::chrono::milliseconds> pendingOneShots() const {
    QList<std::chrono::milliseconds> delays;
    for (const auto& entry : entries) {
      if (entry->alive && !entry->repeat) delays.append(entry->delay);
    }
    return delays;
  }
  bool hasRepeating(std::chrono::milliseconds delay) const {
    for (const auto& entry : entries) {
      if (entry->alive && entry->repeat && entry->delay == delay) return true;
    }
    return false;
  }
  // Fires the newest live timer with this delay; false when there is none.
  bool fire(std::chrono::milliseconds delay) {
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
      const std::shared_ptr<Entry> entry = entries[i];
      if (!entry->alive || entry->delay != delay) continue;
      if (!entry->repeat) entry->alive = false;
      const std::function<void()> fire = entry->fire;
      fire();
      return true;
    }
    return false;
  }

  QList<std::shared_ptr<Entry>> entries;
};

// A terminal endpoint on 127.0.0.1: records each upgrade and the messages of each link.
class TerminalServer : public QObject {
 public:
  struct Link {
    QPointer<QWebSocket> socket;
    QUrl url;
    QByteArray authorization;
    QStringList messages;
    bool disconnected = false;
  };

  TerminalServer() : m_server(QStringLiteral("terminal"), QWebSocketServer::NonSecureMode) {
    QObject::connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
      while (QWebSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        auto link = std::make_shared<Link>();
        link->socket = socket;
        link->url = socket->requestUrl();
        link->authorization = socket->request().rawHeader("Authorization");
        QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                         [link](const QString& message) { link->messages.append(message); });
        QObject::connect(socket, &QWebSocket::disconnected, this, [link] { link->disconnected = true; });
        links.append(link);
        for (const QString& text : greeting) socket->sendTextMessage(text);
      }
    });
  }

  bool listen() { return m_server.listen(QHostAddress(QHostAddress::LocalHost), 0); }
  QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }

  Link& last() { return *links.last(); }
  void send(const QString& text) { last().socket->sendTextMessage(text); }
  void sendBinary(const QByteArray& bytes) { last().socket->sendBinaryMessage(bytes); }
  void close(QWebSocketProtocol::CloseCode code, const QString& reason = {}) { last().socket->close(code, reason); }

  QList<std::shared_ptr<Link>> links;
  QStringList greeting;  // sent to every new link at once

 private:
  QWebSocketServer m_server;
};

}  // namespace terminal_test
