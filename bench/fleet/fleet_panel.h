#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <memory>

// A panel for measuring the client at fleet scale: an HTTP + WebSocket server on 127.0.0.1 that serves
// `nodes` servers, each a copy of one of the simulated panel's sample servers with values of its own,
// in the simulated panel's node objects. It runs on a thread of its own, so that none of its work is
// the client's. Any sign-in is accepted; the statistics socket gets a frame every push interval (or
// only when asked, from frames built beforehand); readiness checks answer; the inbox is the simulated
// panel's; billing answers for the whole fleet; every other path is an unknown one.
class FleetPanel {
 public:
  struct Options {
    int nodes = 1000;
    // 0: frames are sent only by pushNow, taken in turn from `rounds` frames built at the start.
    std::chrono::milliseconds pushInterval{2000};
    int rounds = 4;
    // Node objects with only the members the client reads, and short names ("n12"), as a lean panel
    // writes them; otherwise the simulated panel's whole objects.
    bool compact = false;
  };

  explicit FleetPanel(Options options);
  ~FleetPanel();
  FleetPanel(const FleetPanel&) = delete;
  FleetPanel& operator=(const FleetPanel&) = delete;

  // 0 when the server could not be bound.
  quint16 port() const { return m_port; }
  QUrl baseUrl() const;
  // Sends the next frame to every open statistics socket; gives the steady clock (ns) at which the
  // frame was handed over, or -1 when no socket is open.
  qint64 pushNow();
  int statsSockets() const;
  // Readiness checks answered so far.
  int hintsAnswered() const;
  // The UTF-8 text of the frames pushNow sends, in turn (none unless frames are sent only when pushed).
  QList<QByteArray> frames() const;

  // The steady clock in nanoseconds, the one pushNow reads.
  static qint64 steadyNs();

 private:
  class Server;
  QThread m_thread;
  std::unique_ptr<QObject> m_context = std::make_unique<QObject>();  // lives on m_thread
  Server* m_server = nullptr;                                        // lives on m_thread
  quint16 m_port = 0;
};
