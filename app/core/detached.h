#pragma once

#include "core/panel_error.h"

#include <QCoro/QCoroTask>

#include <functional>

class QObject;

// The one way to start a coroutine that nobody waits for (from a slot, a timer, a notification, or a
// task that goes on beside the one that started it). A task that nobody awaits keeps what it throws to
// itself, so here everything it throws is caught and handed to the failure sink as a PanelError; one
// that is no PanelError becomes the incompatible-answer format error.
//
// Tasks started here settle their expected failures themselves (in their state, their error text);
// what still reaches the sink is unexpected, and the sink shows it. Without a sink (or once its context
// is gone) the kind alone goes to Qt's warning output: the message may hold panel text.
class Detached {
 public:
  Detached() = delete;

  using Sink = std::function<void(const PanelError&)>;

  // Runs on from here: the task has started already, and may even have ended.
  static void start(QCoro::Task<> task);

  // Where failures go from now on, while `context` lives (the last one set counts). The sink must not
  // throw.
  static void setSink(const QObject* context, Sink sink);
};
