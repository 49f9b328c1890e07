#include "ui/assistant/ai_message_list.h"

#include "theme/app_colors.h"
#include "theme/text_button.h"
#include "ui/widgets/material_icon.h"
#include "ui/widgets/scroll_bars.h"

#include <QEvent>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>

namespace {

constexpr int kTop = 4;
constexpr int kBottom = 8;
constexpr int kRight = 8;  // room between the entries and the scroll bar

int heightOf(QWidget* entry, int width) {
  if (auto* own = dynamic_cast<AiListEntry*>(entry)) return own->heightAt(width);
  if (entry->hasHeightForWidth()) return entry->heightForWidth(width);
  return entry->sizeHint().height();
}

}  // namespace

// The widget the entries sit in. An entry whose size hint changed on its own (a card's section opened,
// a polish that changed a font) asks its parent for a new layout; the list answers with one.
class AiMessageList::Column : public QWidget {
 public:
  explicit Column(AiMessageList* list) : m_list(list) { setObjectName(QStringLiteral("messageList")); }

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) m_list->layoutFrom(0);
    return QWidget::event(event);
  }

 private:
  AiMessageList* m_list;
};

AiMessageList::AiMessageList(QWidget* parent) : QScrollArea(parent), m_column(new Column(this)) {
  setObjectName(QStringLiteral("messages"));
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(false);  // the list sizes its column itself
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::NoFocus);
  viewport()->setAutoFillBackground(false);
  ScrollBars::reserveRoom(this);
  setWidget(m_column);
  m_column->setAutoFillBackground(false);  // setWidget turns it on: the page shows through

  QScrollBar* bar = verticalScrollBar();
  connect(bar, &QAbstractSlider::actionTriggered, this, [this, bar](int) { userScrolled(bar->sliderPosition()); });
  connect(bar, &QAbstractSlider::sliderMoved, this, [this](int position) { userScrolled(position); });
  connect(bar, &QAbstractSlider::rangeChanged, this, [this] {
    if (m_follow) jumpToEnd();
  });

  m_latest = new TextButton(QStringLiteral("回到最新"), this);
  m_latest->setObjectName(QStringLiteral("backToLatest"));
  m_latest->setIcon(MaterialIcon::icon(MaterialIcon::arrowDownward, AppColors::color(AppColors::onSurface), 16));
  m_latest->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 16px; padding: 6px 14px; }")
          .arg(AppColors::css(AppColors::fill), AppColors::css(AppColors::onSurface)));
  m_latest->setVisible(false);
  connect(m_latest, &QAbstractButton::clicked, this, &AiMessageList::followLatest);
  viewport()->installEventFilter(this);
}

QWidget* AiMessageList::column() const { return m_column; }

void AiMessageList::setEntries(Part part, const QList<QWidget*>& entries, qsizetype changedFrom) {
  QList<QWidget*>& shown = part == Part::history ? m_history : m_turn;
  // Entries above the first change keep their places, their Tab order and their children.
  qsizetype same = 0;
  while (same < shown.size() && same < entries.size() && shown[same] == entries[same]) ++same;
  const qsizetype from = std::clamp<qsizetype>(changedFrom, 0, same);
  const bool changed = same != shown.size() || same != entries.size();
  if (changed) {
    const QSet<QWidget*> arriving(entries.cbegin() + same, entries.cend());
    for (qsizetype i = same; i < shown.size(); ++i) {
      if (arriving.contains(shown[i])) continue;
      shown[i]->hide();
      m_placed.remove(shown[i]);
      m_lastStop.remove(shown[i]);
    }
    // An entry the other part held (a turn's card that the history now holds) is this part's alone.
    QList<QWidget*>& other = part == Part::history ? m_turn : m_history;
    other.removeIf([&arriving](QWidget* entry) { return arriving.contains(entry); });
  }
  shown = entries;
  const qsizetype start = part == Part::history ? 0 : m_history.size();
  for (qsizetype i = from; i < entries.size(); ++i) {
    if (entries[i]->parentWidget() != m_column) entries[i]->setParent(m_column);
  }
  layoutFrom(start + from);
  for (qsizetype i = from; i < entries.size(); ++i) {
    if (entries[i]->isHidden()) entries[i]->show();
  }
  if (changed) orderFocus(start + same);
}

void AiMessageList::setFocusAfter(QList<QWidget*> after) {
  m_focusAfter = std::move(after);
  orderFocus();
}

namespace {

// The entry and those of its children that take the focus by Tab, in the order it made them.
QList<QWidget*> stopsOf(QWidget* entry) {
  QList<QWidget*> stops;
  if (entry->focusPolicy() & Qt::TabFocus) stops.append(entry);
  for (QWidget* stop : entry->findChildren<QWidget*>()) {
    if (stop->focusPolicy() & Qt::TabFocus) stops.append(stop);
  }
  return stops;
}

}  // namespace

// Tab goes through the entries top to bottom (each entry's own stops in the order it made them), then
// "回到最新", then what comes after the list. Only when the entries change, never per streamed piece,
// and only from the first entry that changed: the order above it stands.
void AiMessageList::orderFocus(qsizetype from) {
  const QList<QWidget*> all = entries();
  from = std::clamp<qsizetype>(from, 0, all.size());
  QWidget* previous = nullptr;
  for (qsizetype i = from - 1; i >= 0 && !previous; --i) previous = m_lastStop.value(all[i]);
  const auto next = [&previous](QWidget* widget) {
    if (previous) QWidget::setTabOrder(previous, widget);
    previous = widget;
  };
  for (qsizetype i = from; i < all.size(); ++i) {
    const QList<QWidget*> stops = stopsOf(all[i]);
    for (QWidget* stop : stops) next(stop);
    if (stops.isEmpty()) m_lastStop.remove(all[i]);
    else m_lastStop.insert(all[i], stops.last());
  }
  next(m_latest);
  for (QWidget* widget : std::as_const(m_focusAfter)) next(widget);
}

void AiMessageList::relayout(Part part) { layoutFrom(part == Part::history ? 0 : m_history.size()); }

void AiMessageList::layoutFrom(qsizetype index) {
  const QList<QWidget*> all = entries();
  const int width = std::max(0, m_column->width() - kRight);
  QScrollBar* bar = verticalScrollBar();

  // What the user looks at: the first entry reaching into the view, and how far below the view's top
  // it starts. When entries from `index` on can move it, it is kept in its place.
  qsizetype anchor = -1;
  int anchorOffset = 0;
  if (!m_follow) {
    const int top = bar->value();
    for (qsizetype i = 0; i < all.size(); ++i) {
      if (i < index) {
        // Placed before and not moving: the first of them reaching into the view needs nothing.
        if (all[i]->geometry().bottom() >= top) break;
        continue;
      }
      if (!m_placed.contains(all[i]) || all[i]->geometry().bottom() < top) continue;
      anchor = i;
      anchorOffset = all[i]->y() - top;
      break;
    }
  }

  int y = kTop;
  if (index > 0 && index <= all.size()) y = all[index - 1]->geometry().bottom() + 1 + spacing;
  for (qsizetype i = std::max<qsizetype>(0, index); i < all.size(); ++i) {
    QWidget* entry = all[i];
    const QRect at(0, y, width, heightOf(entry, width));
    if (entry->geometry() != at) entry->setGeometry(at);
    m_placed.insert(entry);
    y = at.bottom() + 1 + spacing;
  }
  const int height = all.isEmpty() ? kTop + kBottom : y - spacing + kBottom;
  if (m_column->height() != height) m_column->resize(m_column->width(), height);
  if (m_follow) {
    jumpToEnd();
  } else if (anchor >= 0) {
    bar->setValue(all[anchor]->y() - anchorOffset);
  }
}

void AiMessageList::followLatest() {
  const bool was = m_follow;
  m_follow = true;
  m_latest->setVisible(false);
  jumpToEnd();
  if (!was) Q_EMIT followChanged(true);
}

void AiMessageList::jumpToEnd() {
  QScrollBar* bar = verticalScrollBar();
  if (bar->value() != bar->maximum()) bar->setValue(bar->maximum());
}

// A scroll by the user (wheel, keys, the bar dragged): following goes on only while the user moves
// toward the newest content and ends within `followDistance` of it.
void AiMessageList::userScrolled(int position) {
  QScrollBar* bar = verticalScrollBar();
  const bool towardEnd = position >= bar->value();
  const int distance = std::max(0, bar->maximum() - position);
  const bool follow = towardEnd && distance < followDistance;
  m_latest->setVisible(!follow);
  if (!follow) {
    placeLatestButton();
    m_latest->raise();
  }
  if (follow == m_follow) return;
  m_follow = follow;
  Q_EMIT followChanged(follow);
}

void AiMessageList::placeLatestButton() {
  const QSize size = m_latest->sizeHint();
  const QRect view = viewport()->geometry();
  m_latest->setGeometry(view.right() - size.width() - 12, view.bottom() - size.height() - 12, size.width(),
                        size.height());
}

void AiMessageList::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  placeLatestButton();
}

bool AiMessageList::eventFilter(QObject* watched, QEvent* event) {
  // The column is as wide as the view; a new width lays every entry out again.
  if (watched == viewport() && event->type() == QEvent::Resize && m_column->width() != viewport()->width()) {
    m_column->resize(viewport()->width(), m_column->height());
    layoutFrom(0);
  }
  return QScrollArea::eventFilter(watched, event);
}
