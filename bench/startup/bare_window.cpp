// The yardstick for start-up: a bare Qt Widgets window of the client's size with one label.
// With QUORVIK_FIRST_FRAME_MARK naming a file it writes the monotonic clock (ns) there once its
// first frame is on screen, and ends.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <ctime>

namespace {
class FirstFrameMark : public QObject {
 public:
  explicit FirstFrameMark(QString path) : m_path(std::move(path)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!m_done && event->type() == QEvent::Paint && watched->inherits("QLabel")) {
      m_done = true;
      QTimer::singleShot(0, this, [this] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        QFile file(m_path);
        if (file.open(QIODevice::WriteOnly))
          file.write(QByteArray::number(qint64(now.tv_sec) * 1000000000 + now.tv_nsec));
        file.close();
        QCoreApplication::exit(0);
      });
    }
    return false;
  }

 private:
  QString m_path;
  bool m_done = false;
};
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString mark = qEnvironmentVariable("QUORVIK_FIRST_FRAME_MARK");
  if (!mark.isEmpty()) app.installEventFilter(new FirstFrameMark(mark));
  QWidget window;
  window.setWindowTitle(QStringLiteral("Quorvik"));
  window.setGeometry(10, 10, 1280, 820);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel(QStringLiteral("连接到面板"), &window), 0, Qt::AlignCenter);
  window.show();
  return app.exec();
}
