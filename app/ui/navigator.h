#pragma once

#include <QPointer>
#include <QWidget>

class QStackedLayout;

// The page stack inside the main window: a root page (the shell's tabs) with pages pushed above it.
// A pushed page is owned by the navigator and goes with it, so pages never outlive the shell that holds
// the navigator. Esc, or a page's own back action, pops the top page.
class Navigator : public QWidget {
  Q_OBJECT
 public:
  explicit Navigator(QWidget* parent = nullptr);

  // The nearest navigator holding `widget`, or null when there is none.
  static Navigator* of(const QWidget* widget);

  void setRoot(QWidget* root);
  QWidget* root() const { return m_root; }
  // Shows `page` above everything; the navigator takes it over.
  void push(QWidget* page);
  // Closes the top page (later, so a page may pop itself from its own handler). No-op on the root.
  void pop();
  // Closes every pushed page.
  void popToRoot();
  QWidget* top() const;
  int depth() const;  // pushed pages, not counting the root

 Q_SIGNALS:
  void changed();

 private:
  QStackedLayout* m_stack = nullptr;
  QPointer<QWidget> m_root;
};
