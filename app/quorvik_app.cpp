#include "quorvik_app.h"

#include <QPalette>

QuorvikApp::QuorvikApp(QWidget* parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("Quorvik"));
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::black);
  setPalette(p);
}
