// Terminal output throughput: the same bytes, cut into WebSocket-sized binary messages, through
//   rawVterm/*       - libvterm alone (screen layer, UTF-8, no callbacks), the floor of the work;
//   rawVterm/lines_* - the same with a scrollback callback that drops each line: what libvterm itself
//                      spends handing lines out (it reads every cell of each line that scrolls off);
//   model/*          - the connection's frame decoder plus the emulator model (screen, damage, scrollback).
// Four streams: plain and coloured text, ASCII and CJK. Both terminals get one untimed pass first, so
// the scrollback ring is full and every timed line reuses a slot: the steady state of a long session.
// (The first 5,000 lines of a session also allocate their slots.)
#include "terminal/terminal_emulator.h"
#include "terminal/terminal_protocol.h"

#include <benchmark/benchmark.h>
#include <vterm.h>

#include <QByteArray>
#include <QList>
#include <QString>

namespace {

constexpr qsizetype kMessageBytes = 4096;
constexpr int kLines = 8000;

QByteArray makeStream(bool cjk, bool coloured) {
  const QString word = cjk ? QStringLiteral("终端输出") : QStringLiteral("output");
  QString text;
  for (int line = 0; line < kLines; ++line) {
    QString row;
    for (int w = 0; row.size() < (cjk ? 34 : 70); ++w) {
      if (coloured) row += QStringLiteral("\x1b[%1;1m").arg(31 + (line + w) % 7);
      row += word + QString::number(w) + QLatin1Char(' ');
      if (coloured) row += QStringLiteral("\x1b[0m");
    }
    text += row + QStringLiteral("\r\n");
  }
  return text.toUtf8();
}

// Cut at fixed byte counts, so CJK characters are split across messages as a real socket does.
QList<QByteArray> messages(bool cjk, bool coloured) {
  const QByteArray stream = makeStream(cjk, coloured);
  QList<QByteArray> parts;
  for (qsizetype at = 0; at < stream.size(); at += kMessageBytes) parts.append(stream.mid(at, kMessageBytes));
  return parts;
}

qint64 totalBytes(const QList<QByteArray>& parts) {
  qint64 total = 0;
  for (const QByteArray& part : parts) total += part.size();
  return total;
}

int dropLine(int, const VTermScreenCell*, void*) { return 1; }

void rawVterm(benchmark::State& state, bool cjk, bool coloured, bool lines) {
  const QList<QByteArray> parts = messages(cjk, coloured);
  VTerm* vt = vterm_new(24, 80);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  static VTermScreenCallbacks callbacks{};
  callbacks.sb_pushline = &dropLine;
  if (lines) vterm_screen_set_callbacks(screen, &callbacks, nullptr);
  vterm_screen_reset(screen, 1);
  const auto pass = [&] {
    for (const QByteArray& part : parts) {
      vterm_input_write(vt, part.constData(), size_t(part.size()));
      vterm_screen_flush_damage(screen);
    }
  };
  pass();
  for (auto _ : state) pass();
  vterm_free(vt);
  state.SetBytesProcessed(state.iterations() * totalBytes(parts));
}

void model(benchmark::State& state, bool cjk, bool coloured) {
  const QList<QByteArray> parts = messages(cjk, coloured);
  TerminalEmulator emulator;
  TerminalFrameDecoder decoder;
  decoder.add(QStringLiteral("\r\n*** SSH CONNECTION ESTABLISHED ***\r\n"));
  const auto pass = [&] {
    for (const QByteArray& part : parts) {
      const TerminalFrame frame = decoder.add(part);
      emulator.write(frame.text);
    }
  };
  pass();
  for (auto _ : state) {
    pass();
    benchmark::DoNotOptimize(emulator.scrollbackCount());
  }
  state.SetBytesProcessed(state.iterations() * totalBytes(parts));
}

BENCHMARK_CAPTURE(rawVterm, ascii_plain, false, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rawVterm, lines_ascii_plain, false, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(model, ascii_plain, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rawVterm, ascii_coloured, false, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rawVterm, lines_ascii_coloured, false, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(model, ascii_coloured, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rawVterm, cjk_plain, true, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rawVterm, lines_cjk_plain, true, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(model, cjk_plain, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rawVterm, cjk_coloured, true, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rawVterm, lines_cjk_coloured, true, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(model, cjk_coloured, true, true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
