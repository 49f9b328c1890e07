/*
 * Drives the engine's C interface with Qt Test. A view controller is created from project
 * properties that name an app library, then checked for argument and plugin passing, application
 * metadata, the one-shot next-frame callback and deletion of the view widget on destroy. A
 * data-driven case checks that creation fails with a readable reason, both for a missing library
 * and for one without the entry point. A last case checks the DPI reported at a point of the
 * offscreen screen.
 */
#include "quorvik_engine.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

namespace {
// The returned struct holds raw pointers into appLibrary's buffer and argv's array, so both must
// stay alive for as long as the properties are used.
QuorvikProjectProperties project(const std::string& appLibrary, const std::vector<const char*>& argv) {
  QuorvikProjectProperties p{};
  p.struct_size = sizeof(p);
  p.app_library_path = appLibrary.c_str();
  p.entrypoint_argc = static_cast<int>(argv.size());
  p.entrypoint_argv = argv.data();
  p.company_name = "Quorvik";
  p.product_name = "Quorvik";
  p.version_text = "0.1.0+1";
  return p;
}

// Treats the view's native window handle as a QWidget pointer, which is what the fake app's root
// widget is.
QWidget* viewWidget(QuorvikViewControllerRef controller) {
  return reinterpret_cast<QWidget*>(QuorvikViewGetNativeWindow(QuorvikViewControllerGetView(controller)));
}

// Global count of next-frame callbacks, so each use must reset it first.
int g_frames = 0;
void countFrame(void*) { ++g_frames; }
}  // namespace

class EngineTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void startsAppWithArgumentsAndPlugins() {
    const std::string library = std::string(FAKE_APP_DATA_DIR) + "/app.so";
    std::vector<const char*> argv{"--one", "二"};
    auto props = project(library, argv);
    QuorvikViewControllerRef controller = QuorvikViewControllerCreate(800, 600, &props);
    QVERIFY2(controller != nullptr, QuorvikLastError());
    QuorvikEngineRef engine = QuorvikViewControllerGetEngine(controller);
    QVERIFY(engine != nullptr);
    QVERIFY(QuorvikViewControllerGetView(controller) != nullptr);

    // Registered after creation, as the host does; the app starts later and still finds it.
    int service = 42;
    QuorvikPluginRegistrarPublish(QuorvikEngineGetRegistrarForPlugin(engine, "test.plugin"), &service);
    QCOMPARE(QuorvikEngineLookupPlugin(engine, "test.plugin"), static_cast<void*>(&service));
    QCOMPARE(QuorvikEngineLookupPlugin(engine, "other"), nullptr);

    QWidget* view = viewWidget(controller);
    // The app's entry point runs later than creation, so the property is polled until the fake app
    // has set it.
    QTRY_VERIFY(view->property("fakeArgs").isValid());
    QCOMPARE(view->property("fakeArgs").toStringList(), (QStringList{"--one", "二"}));
    QCOMPARE(view->property("fakeService").value<quintptr>(), reinterpret_cast<quintptr>(&service));
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("0.1.0+1"));
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Quorvik"));

    // A hidden view still draws its next frame, and the callback runs once.
    g_frames = 0;
    QuorvikEngineSetNextFrameCallback(engine, &countFrame, nullptr);
    QVERIFY(!view->isVisible());
    QuorvikViewControllerForceRedraw(controller);
    QTRY_COMPARE(g_frames, 1);
    QuorvikViewControllerForceRedraw(controller);
    // The 20 ms wait gives a second callback time to arrive before the count is checked again.
    QTest::qWait(20);
    QCOMPARE(g_frames, 1);

    // QPointer turns null when the widget is deleted, so the check shows that Destroy deletes the
    // view before it returns.
    QPointer<QWidget> guard(view);
    QuorvikViewControllerDestroy(controller);
    QVERIFY(guard.isNull());
  }

  void failsWithReason_data() {
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QStringLiteral("/nonexistent/data/app.so") << QStringLiteral("not found");
    // The engine library loads as a library but has no app entry point, which gives the
    // entry-point failure.
    QTest::newRow("no entry point") << QStringLiteral(ENGINE_LIBRARY) << QStringLiteral("entry point");
  }
  void failsWithReason() {
    QFETCH(QString, library);
    QFETCH(QString, reason);
    const std::string path = library.toStdString();
    auto props = project(path, {});
    QCOMPARE(QuorvikViewControllerCreate(100, 100, &props), nullptr);
    QVERIFY2(QString::fromUtf8(QuorvikLastError()).contains(reason), QuorvikLastError());
  }

  // Expects 96 DPI at the point (10, 10), the offscreen screen being the only one under this test.
  void dpiOfOffscreenMonitor() { QCOMPARE(QuorvikGetDpiForMonitorAt(10, 10), 96u); }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  EngineTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "test_engine.moc"
