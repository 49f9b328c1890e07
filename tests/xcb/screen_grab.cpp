// Writes what the X display shows to a PNG once it has content and has settled (two grabs 200 ms
// apart agree), for the pictures of the real client in docs/screenshots. Usage: xcb_screen_grab OUT.PNG
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <cstdio>

namespace {
bool hasContent(const QImage& image) {
  int lit = 0;
  for (int y = 0; y < image.height(); y += 4)
    for (int x = 0; x < image.width(); x += 4) lit += qGray(image.pixel(x, y)) > 64;
  return lit > 100;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
    return 2;
  }
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  QImage last;
  for (int attempt = 0; attempt < 150; ++attempt) {  // 30 s at the most
    QImage now = screen->grabWindow(0).toImage();
    if (hasContent(now) && now == last) return now.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
    last = std::move(now);
    QThread::msleep(200);
  }
  std::fprintf(stderr, "%s: the screen did not settle\n", argv[0]);
  return 1;
}
