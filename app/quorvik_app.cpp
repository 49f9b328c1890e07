#include "quorvik_app.h"

#include "auth/models.h"
#include "auth/session_controller.h"
#include "core/detached.h"
#include "theme/app_colors.h"
#include "theme/transient_bar.h"
#include "ui/connect_page.h"
#include "ui/main_shell.h"

#include <QPaintEngine>
#include <QStackedLayout>
#include <QTimer>

namespace {

// A paint device that keeps nothing. Drawing a page on it still polishes, lays out and shapes every
// text, which is all the warming needed; a recording (QPicture) would encode each pixmap as PNG and so
// load every image-format plug-in, and a window-sized image would raise the start's peak memory.
class DiscardingEngine final : public QPaintEngine {
 public:
  DiscardingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState&) override {}
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
  void drawTextItem(const QPointF&, const QTextItem&) override {}
  void drawPath(const QPainterPath&) override {}
  void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
  void drawRects(const QRectF*, int) override {}
  void drawLines(const QLineF*, int) override {}
  void drawEllipse(const QRectF&) override {}
  void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
  void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
  Type type() const override { return QPaintEngine::User; }
};

class DiscardingDevice final : public QPaintDevice {
 public:
  explicit DiscardingDevice(const QWidget& like) : m_like(like) {}
  QPaintEngine* paintEngine() const override { return &m_engine; }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth: return m_like.width();
      case PdmHeight: return m_like.height();
      case PdmDepth: return 32;
      case PdmNumColors: return INT_MAX;
      case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale() * m_like.devicePixelRatioF());
      case PdmDevicePixelRatio: return int(m_like.devicePixelRatioF());
      case PdmWidthMM: return m_like.widthMM();
      case PdmHeightMM: return m_like.heightMM();
      case PdmDpiX: return m_like.logicalDpiX();
      case PdmDpiY: return m_like.logicalDpiY();
      case PdmPhysicalDpiX: return m_like.physicalDpiX();
      case PdmPhysicalDpiY: return m_like.physicalDpiY();
    }
    return 0;
  }

 private:
  const QWidget& m_like;
  mutable DiscardingEngine m_engine;
};

}  // namespace

QuorvikApp::QuorvikApp(SessionController* session, QWidget* parent) : QWidget(parent), m_session(session) {
  setObjectName(QStringLiteral("quorvikApp"));
  setWindowTitle(QStringLiteral("Quorvik"));
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, AppColors::color(AppColors::page));
  setPalette(p);
  m_stack = new QStackedLayout(this);
  m_stack->setContentsMargins(0, 0, 0, 0);
  m_blank = new QWidget(this);
  m_blank->setObjectName(QStringLiteral("blankPage"));
  m_stack->addWidget(m_blank);
  // What a task nobody waits for still throws (each part shows its own expected failures) shows here.
  Detached::setSink(this, [this](const PanelError& error) { TransientBar::showOn(this, error.message()); });
  if (m_session) connect(m_session, &SessionController::changed, this, &QuorvikApp::follow);
  follow();
  // After the black page is up: the saved entry takes a keyring round trip to read.
  if (m_session && m_session->phase() == SessionPhase::restoring)
    QTimer::singleShot(0, this, &QuorvikApp::prepareConnectPage);
}

QString QuorvikApp::shellKey(const StoredConnection& connection) { return connectionIdentity(connection); }

QWidget* QuorvikApp::currentPage() const { return m_stack->currentWidget(); }

void QuorvikApp::follow() {
  const SessionPhase phase = m_session ? m_session->phase() : SessionPhase::restoring;
  switch (phase) {
    case SessionPhase::restoring:
      dropConnectPage();
      dropShell();
      m_stack->setCurrentWidget(m_blank);
      return;
    case SessionPhase::signedOut:
    case SessionPhase::connecting:
    case SessionPhase::twoFactor:
      dropShell();
      if (!m_connect) {
        m_connect = m_prepared ? m_prepared.data() : new ConnectPage(m_session, this);
        m_prepared = nullptr;
        m_stack->addWidget(m_connect);
      }
      m_stack->setCurrentWidget(m_connect);
      return;
    case SessionPhase::connected: {
      const auto& connection = m_session->connection();
      if (!connection) {
        m_stack->setCurrentWidget(m_blank);
        return;
      }
      const QString key = shellKey(*connection);
      if (m_shell && key != m_shellKey) dropShell();
      if (!m_shell) {
        m_shell = new MainShell(m_session, this);
        m_shellKey = key;
        m_stack->addWidget(m_shell);
      }
      m_stack->setCurrentWidget(m_shell);
      dropConnectPage();
      if (m_prepared) m_prepared->deleteLater();
      m_prepared = nullptr;
      return;
    }
  }
}

// Most starts end at the connect screen. While the keyring is asked for the saved entry, the page is
// built and drawn once off screen (style sheet, layout, fonts, text shaping), so showing it costs
// little more than one paint.
void QuorvikApp::prepareConnectPage() {
  if (m_connect || m_prepared || !m_session || m_session->phase() != SessionPhase::restoring) return;
  m_prepared = new ConnectPage(m_session, this);
  m_prepared->hide();
  m_prepared->resize(isVisible() ? size() : window()->size());
  DiscardingDevice scratch(*m_prepared);
  m_prepared->render(&scratch);
}

// Pages go on the next turn of the event loop: this runs inside the session's notification.
void QuorvikApp::dropConnectPage() {
  if (!m_connect) return;
  m_stack->removeWidget(m_connect);
  m_connect->hide();
  m_connect->deleteLater();
  m_connect = nullptr;
}

void QuorvikApp::dropShell() {
  if (!m_shell) return;
  m_stack->removeWidget(m_shell);
  m_shell->hide();
  m_shell->deleteLater();
  m_shell = nullptr;
  m_shellKey.clear();
}
