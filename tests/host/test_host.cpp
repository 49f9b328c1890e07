/*
 * Tests the host window layer: how geometry scales with screen DPI, how the engine's file paths
 * are derived from a data folder, the window's life from creation to close, and the exit of the
 * host program when its app library is absent. The lifecycle test runs the real loop through
 * QuorvikRunLoop and closes the window from a zero-delay timer, so the loop's return value is the
 * outcome checked. The last test copies the program, engine and plugin without app.so into a
 * temporary folder and runs it as a child process.
 */
#include "host_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

using namespace quorvik::host;

class HostTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Values scale as value * dpi / 96, truncated. At 120 dpi, 820 becomes 1025 and 10 becomes 12.5,
  // cut to 12.
  void scalesByDpi_data() {
    QTest::addColumn<unsigned>("dpi");
    QTest::addColumn<QList<int>>("expected");  // x, y, width, height
    QTest::newRow("96") << 96u << QList<int>{10, 10, 1280, 820};
    QTest::newRow("144") << 144u << QList<int>{15, 15, 1920, 1230};
    QTest::newRow("120 cuts toward zero") << 120u << QList<int>{12, 12, 1600, 1025};
  }
  void scalesByDpi() {
    QFETCH(unsigned, dpi);
    QFETCH(QList<int>, expected);
    QCOMPARE((QList<int>{scaleToDpi(10, dpi), scaleToDpi(10, dpi), scaleToDpi(1280, dpi), scaleToDpi(820, dpi)}),
             expected);
  }

  // Each path is the data folder joined with a fixed file or directory name.
  void projectComesFromDataFolder() {
    const EngineProject p = projectFromDataFolder("/opt/q/data", {"a"});
    QCOMPARE(QString::fromStdString(p.appLibraryPath), QStringLiteral("/opt/q/data/app.so"));
    QCOMPARE(QString::fromStdString(p.icuDataPath), QStringLiteral("/opt/q/data/icudtl.dat"));
    QCOMPARE(QString::fromStdString(p.assetsPath), QStringLiteral("/opt/q/data/assets"));
  }

  // The window exists hidden until the engine's first frame, then shows; closing it ends the loop with 0.
  void showsAfterFirstFrameAndQuitsOnClose() {
    {
      EngineWindow window(projectFromDataFolder(FAKE_APP_DATA_DIR, {}));
      // create() returns false on failure, and failure() then supplies the message printed with
      // the test.
      QVERIFY2(window.create("Quorvik", {10, 10}, {1280, 820}), window.failure().c_str());
      window.setQuitOnDestroy(true);
      // window() returns a handle that this test treats as the top-level QWidget, so that its
      // title and geometry can be read.
      auto* top = reinterpret_cast<QWidget*>(window.window());
      QCOMPARE(top->windowTitle(), QStringLiteral("Quorvik"));
      QCOMPARE(top->geometry(), QRect(10, 10, 1280, 820));
      QVERIFY(!top->isVisible());
      bool sawVisible = false;
      // Runs once the loop below is running. QTRY_VERIFY keeps processing events while polling,
      // which lets the engine deliver its first frame.
      QTimer::singleShot(0, [&] {
        QTRY_VERIFY(QuorvikHostWindowIsVisible(window.window()));
        sawVisible = true;
        QuorvikHostWindowClose(window.window());
      });
      QCOMPARE(QuorvikRunLoop(), 0);
      QVERIFY(sawVisible);
      // The controller is released once the window has closed.
      QCOMPARE(window.controller(), nullptr);
    }
    // The EngineWindow is gone after the inner scope, and no host window may remain alive.
    QCOMPARE(HostWindow::liveCount(), 0);
  }

  // Without its app module the program says why on one line and ends with 1.
  void missingAppLibraryExitsWithOne() {
    QTemporaryDir dir;
    QVERIFY(QFile::copy(QStringLiteral(HOST_PROGRAM), dir.filePath("quorvik")));
    QVERIFY(QFile::copy(QStringLiteral(ENGINE_LIBRARY), dir.filePath("libquorvik_engine.so")));
    QVERIFY(QFile::copy(QStringLiteral(PLUGIN_LIBRARY),
                        dir.filePath(QFileInfo(QStringLiteral(PLUGIN_LIBRARY)).fileName())));
    // The owner needs execute permission for the copy to be started.
    QFile::setPermissions(dir.filePath("quorvik"), QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);
    QProcess process;
    // Qt's own start-up warnings (no runtime dir) are not the program's report.
    QTemporaryDir runtime;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QStringLiteral(FAKE_APP_DATA_DIR "/.."));  // a data/ here must not be used
    process.start(dir.filePath("quorvik"), {});
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 1);
    const QString err = QString::fromUtf8(process.readAllStandardError()).trimmed();
    // trimmed() removes the final newline, so any newline left means the report spanned more than
    // one line.
    QVERIFY2(err.contains("app.so") && !err.contains('\n'), qPrintable(err));
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  HostTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "test_host.moc"
