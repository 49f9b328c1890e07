/*
 * Builds one node's terminal screen: an app bar with back, an elided title, a status pill,
 * reconnect and files buttons, then the terminal view and a message bar. The page owns its
 * TerminalSession. The session's changed signal drives refresh, which recolours the pill, enables
 * the buttons by state and shows or hides the message. Typed text passes through modify, which
 * applies pending sticky modifiers. showEvent ties the top-level window's visibility to
 * followWindow, which pauses and resumes the session. The destructor deletes the view before the
 * unique_ptr destroys the session.
 */
#include "ui/terminal_page.h"

#include "core/panel_session.h"
#include "terminal/terminal_session.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/terminal_theme.h"
#include "theme/text_button.h"
#include "ui/navigator.h"
#include "ui/sftp_page.h"
#include "ui/terminal_view.h"
#include "ui/widgets/icon_button.h"
#include "ui/widgets/material_icon.h"
#include "ui/widgets/plain_tool_tip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace terminal_page {

// One line of plain text, cut with an ellipsis when the room is short.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // An Ignored horizontal policy lets the layout give the label less than its text's width,
    // which is what makes elision happen.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  void setFullText(const QString& text) {
    // The full text is kept apart from the shown text, so every resize elides from the original
    // and the tooltip shows it whole.
    m_full = text;
    setToolTip(plainToolTip(text));
    elide();
  }
  const QString& fullText() const { return m_full; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    elide();
  }

 private:
  // max(0, …) keeps a not-yet-laid-out width from reaching elidedText as a negative number.
  void elide() { setText(fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, width()))); }

  QString m_full;
};

}  // namespace terminal_page

using terminal_page::ElidedLabel;

namespace {

constexpr char16_t kFolder = 0xe2c7;

QToolButton* iconButton(char16_t glyph, const QString& tip, QWidget* parent) {
  return new IconButton(glyph, AppColors::color(AppColors::onSurface), tip, parent);
}

QString rgba(const QColor& color, int alpha) {
  // The alpha is passed as given, and refresh uses 38 for the pill's tinted background.
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(alpha);
}

}  // namespace

TerminalPage::TerminalPage(QString sid, QString name, PanelSession& session, QWidget* parent)
    : QWidget(parent),
      m_sid(std::move(sid)),
      m_name(std::move(name)),
      m_session(&session),
      m_terminal(std::make_unique<TerminalSession>(session, m_sid)) {
  setObjectName(QStringLiteral("terminalPage"));
  setAutoFillBackground(true);
  // The hook is set before open, so the first typed text already passes through the sticky
  // modifiers.
  m_terminal->setInputHook([this](const QString& text) -> std::optional<QString> { return modify(text); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("appBar"));
  bar->setProperty("themeRole", QStringLiteral("appBar"));
  bar->setAttribute(Qt::WA_StyledBackground);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 6, 12, 6);
  row->setSpacing(8);
  QToolButton* back = iconButton(MaterialIcon::arrowBack, QStringLiteral("返回"), bar);
  back->setObjectName(QStringLiteral("back"));
  connect(back, &QToolButton::clicked, this, [this] {
    // Without a Navigator above the page, back does nothing.
    if (Navigator* navigator = Navigator::of(this)) navigator->pop();
  });
  row->addWidget(back);

  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  m_title = new ElidedLabel(bar);
  m_title->setObjectName(QStringLiteral("title"));
  m_title->setFont(AppTheme::fontOf(AppTheme::appBarTitlePx, QFont::DemiBold));
  m_title->setFullText(m_name);
  titles->addWidget(m_title);
  m_status = new QLabel(bar);
  m_status->setObjectName(QStringLiteral("status"));
  m_status->setTextFormat(Qt::PlainText);
  m_status->setFont(AppTheme::fontOf(11, QFont::Medium));
  titles->addWidget(m_status, 0, Qt::AlignLeft);
  row->addLayout(titles, 1);

  auto* reconnect = new TextButton(QStringLiteral("重连"), bar);
  reconnect->setObjectName(QStringLiteral("reconnect"));
  reconnect->setFont(AppTheme::fontOf(AppTheme::bodyPx, QFont::Medium));
  reconnect->setMinimumHeight(36);
  // Enabled only while disconnected or failed, as refresh sets it, so open runs again only on a
  // closed session.
  connect(reconnect, &QPushButton::clicked, this, [this] { m_terminal->open(); });
  m_reconnect = reconnect;
  row->addWidget(reconnect);
  QToolButton* files = iconButton(kFolder, QStringLiteral("文件"), bar);
  files->setObjectName(QStringLiteral("files"));
  connect(files, &QToolButton::clicked, this, &TerminalPage::openFiles);
  m_files = files;
  row->addWidget(files);
  layout->addWidget(bar);

  // The view draws the session's emulator, which is why the destructor deletes it before the
  // session goes.
  m_view = new TerminalView(m_terminal->emulator(), this);
  layout->addWidget(m_view, 1);
  // Focusing the page gives the keyboard to the view.
  setFocusProxy(m_view);

  m_message = new QLabel(this);
  m_message->setObjectName(QStringLiteral("message"));
  m_message->setTextFormat(Qt::PlainText);
  m_message->setWordWrap(true);
  m_message->setFont(AppTheme::fontOf(13));
  layout->addWidget(m_message);

  connect(m_terminal.get(), &TerminalSession::changed, this, &TerminalPage::refresh);
  // Runs before open so the pill and buttons show the initial state. Changes from open then arrive
  // through changed.
  refresh();
  m_terminal->open();
}

TerminalPage::~TerminalPage() {
  // Visibility signals are cut first, so none reaches followWindow while the session is being
  // disposed.
  if (m_window) disconnect(m_window, nullptr, this, nullptr);
  m_terminal->dispose();
  delete m_view;  // it draws the session's screen, so it goes before the session
  m_view = nullptr;
}

void TerminalPage::refresh() {
  const TerminalSessionState state = m_terminal->state();
  const QColor color = TerminalTheme::stateColor(state);
  m_status->setText(m_terminal->statusText());
  m_status->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 8px; padding: 1px 8px;")
                              .arg(color.name(), rgba(color, 38)));
  // Reconnect and files never both apply: one needs a closed state and the other the connected
  // state.
  m_reconnect->setEnabled(state == TerminalSessionState::disconnected || state == TerminalSessionState::failed);
  m_files->setEnabled(state == TerminalSessionState::connected);
  const std::optional<QString>& message = m_terminal->message();
  // The message bar takes room only while the session has a message, and its text uses the state's
  // colour.
  m_message->setVisible(message.has_value());
  if (message) {
    m_message->setText(*message);
    m_message->setStyleSheet(QStringLiteral("color: %1; background: %2; padding: 8px 12px;")
                                 .arg(color.name(), AppColors::css(AppColors::card)));
  }
}

QString TerminalPage::modify(const QString& text) {
  // With no text or no pending modifier, the text goes through unchanged and no refresh runs.
  if (text.isEmpty() || m_modifiers.isIdle()) return text;
  const QString result = m_modifiers.apply(text);
  refresh();
  return result;
}

void TerminalPage::openFiles() {
  // Files open only on a connected terminal. m_session is a QPointer, so a destroyed PanelSession
  // reads as null here.
  if (m_terminal->state() != TerminalSessionState::connected || !m_session) return;
  Navigator* navigator = Navigator::of(this);
  if (!navigator) return;
  // The file browser is pushed on the same Navigator and gets the node's id, name and panel
  // session.
  navigator->push(new SftpPage(m_sid, m_name, *m_session));
}

void TerminalPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The window handle may not exist before the first show, and it can change when the page moves
  // to another top-level. Each show rebinds to the current handle and drops the old one's
  // connection.
  QWindow* handle = window()->windowHandle();
  if (handle && handle != m_window) {
    if (m_window) disconnect(m_window, nullptr, this, nullptr);
    m_window = handle;
    connect(handle, &QWindow::visibilityChanged, this, &TerminalPage::followWindow);
  }
}

// Minimised or hidden pauses the terminal, shown again resumes it. Losing the focus is not hiding.
void TerminalPage::followWindow() {
  if (!m_window) return;
  const QWindow::Visibility visibility = m_window->visibility();
  // Only Hidden and Minimized count as hidden. Windowed, maximised and full-screen all keep the
  // session running.
  const bool hidden = visibility == QWindow::Hidden || visibility == QWindow::Minimized;
  // m_hidden makes pause and resume alternate, whatever the number of visibility signals.
  if (hidden == m_hidden) return;
  m_hidden = hidden;
  if (hidden) {
    m_terminal->pause();
  } else {
    m_terminal->resume();
  }
}
