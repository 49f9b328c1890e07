// The app library's entry point, called by the engine inside the view it made.
#include "auth/session_controller.h"
#include "core/app_info.h"
#include "core/detached.h"
#include "core/native_plugins.h"
#include "core/off_thread.h"
#include "quorvik_app.h"
#include "quorvik_engine.h"
#include "theme/app_theme.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QLocale>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <ctime>

namespace {
// Start-up measurement: with QUORVIK_FIRST_FRAME_MARK naming a file, the first painted frame of the
// connect screen writes the monotonic clock (ns) there and ends the run.
class FirstFrameMark : public QObject {
 public:
  explicit FirstFrameMark(QString path) : m_path(std::move(path)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!m_done && event->type() == QEvent::Paint && watched->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(watched);
      bool onConnectPage = false;
      for (QObject* o = watched; o != nullptr && !onConnectPage; o = o->parent())
        onConnectPage = o->inherits("ConnectPage");
      // A page drawn off screen while still hidden is no frame.
      if (onConnectPage && widget->isVisible() && widget->window()->isVisible()) {
        m_done = true;
        // After this turn of the loop the frame has been flushed to the window.
        QTimer::singleShot(0, this, [this] {
          timespec now{};
          clock_gettime(CLOCK_MONOTONIC, &now);
          QFile file(m_path);
          if (file.open(QIODevice::WriteOnly)) {
            file.write(QByteArray::number(qint64(now.tv_sec) * 1000000000 + now.tv_nsec));
          }
          file.close();
          QCoreApplication::exit(0);
        });
      }
    }
    return false;
  }

 private:
  QString m_path;
  bool m_done = false;
};
}  // namespace

extern "C" __attribute__((visibility("default"))) int quorvik_app_main(const QuorvikAppContext* context) {
  if (context == nullptr || context->root_widget == nullptr) return 1;
  try {
    const QString mark = qEnvironmentVariable("QUORVIK_FIRST_FRAME_MARK");
    if (!mark.isEmpty()) qApp->installEventFilter(new FirstFrameMark(mark));
    AppInfo::applyDefaults();
    NativePlugins::setLookup(context->lookup_plugin_service);
    // The toolkit's own texts stay English; the app's texts are its own.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) buildAppTheme().apply(*app);
    // Nobody destroys the application object, which would wait for the pool: the loop's end does.
    if (QCoreApplication* app = QCoreApplication::instance()) OffThread::stopOnQuit(*app);

    // One session for the whole run, never disposed.
    static auto* session = new SessionController;
    Detached::start(session->restore());
    // While the keyring answers, load the fonts the connect screen draws with (Latin and CJK), so
    // that its first paint does not wait for the font machinery.
    (void)QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("Quorvik 连接面板"));

    auto* root = static_cast<QWidget*>(context->root_widget);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QuorvikApp(session, root));
    return 0;
  } catch (...) {
    return 2;
  }
}
