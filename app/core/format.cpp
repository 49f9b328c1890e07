#include "core/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

namespace {

const char* const kUnits[] = {"B", "K", "M", "G", "T", "P"};
constexpr int kMaxDivisions = 5;

// Negative values and NaN count as nothing; +infinity stays (it prints as "∞").
double nonNegative(double v) { return (std::isnan(v) || v < 0) ? 0.0 : v; }

int divisionsFor(double& v) {
  int n = 0;
  while (v >= 1024 && n < kMaxDivisions) {
    v /= 1024;
    ++n;
  }
  return n;
}

// One decimal below 10 unless the value is whole.
QString compact(double v) { return Format::fixed(v, (v < 10 && v != std::floor(v)) ? 1 : 0); }

}  // namespace

namespace {

// Room for fixed()'s longest text: a sign, 309 whole digits (the largest double), a point, 20 decimals.
constexpr size_t kFixedRoom = 400;

// fixed() of a finite value, in `out` (kFixedRoom long); gives its length. Written on the stack: a
// fleet's frame formats thousands of these.
size_t fixedChars(double value, int decimals, char* out) {
  decimals = std::clamp(decimals, 0, 20);
  const bool negative = std::signbit(value);

  // Shortest text that reads back as the same double, in scientific form: "d.ddde±x".
  char sci[64];
  const auto res = std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific);
  char digits[32];
  size_t count = 0;
  const char* p = sci;
  for (; p < res.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[count++] = *p;
  int exponent = 0;
  bool exponentNegative = false;
  if (p < res.ptr) ++p;  // the 'e'
  if (p < res.ptr && (*p == '+' || *p == '-')) exponentNegative = *p++ == '-';
  for (; p < res.ptr; ++p) exponent = exponent * 10 + (*p - '0');
  if (exponentNegative) exponent = -exponent;

  // The value is 0.<digits> x 10^(exponent + 1); keep the digits down to 10^-decimals.
  const long keep = long(exponent) + 1 + decimals;
  char kept[kFixedRoom];
  size_t size = 0;
  bool roundUp = false;
  if (keep >= 0) {
    const size_t k = size_t(keep);
    if (k <= count) {
      std::memcpy(kept, digits, k);
      roundUp = k < count && digits[k] >= '5';
    } else {
      std::memcpy(kept, digits, count);
      std::memset(kept + count, '0', k - count);
    }
    size = k;
  }
  if (roundUp) {
    long i = long(size) - 1;
    for (; i >= 0 && kept[i] == '9'; --i) kept[i] = '0';
    if (i >= 0) {
      ++kept[i];
    } else {
      std::memmove(kept + 1, kept, size++);
      kept[0] = '1';
    }
  }
  // Pad so there is at least one digit before the point, then drop extra leading zeros.
  if (size < size_t(decimals) + 1) {
    const size_t pad = size_t(decimals) + 1 - size;
    std::memmove(kept + pad, kept, size);
    std::memset(kept, '0', pad);
    size += pad;
  }
  const size_t whole = size - size_t(decimals);
  size_t start = 0;
  while (start + 1 < whole && kept[start] == '0') ++start;
  const bool zero = std::all_of(kept, kept + size, [](char c) { return c == '0'; });

  size_t n = 0;
  if (negative && !zero) out[n++] = '-';
  std::memcpy(out + n, kept + start, whole - start);
  n += whole - start;
  if (decimals > 0) {
    out[n++] = '.';
    std::memcpy(out + n, kept + whole, size_t(decimals));
    n += size_t(decimals);
  }
  return n;
}

// fixed() of a value of moderate size that lies clearly off a rounding tie: rounding the double itself
// then gives what rounding its shortest decimal text gives, which only differs right at a tie. Nothing
// when the value needs the whole rule.
std::optional<size_t> plainFixedChars(double value, int decimals, char* out) {
  static constexpr double kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  if (decimals < 0 || decimals > 6) return std::nullopt;
  const double scaled = std::fabs(value) * kScale[decimals];
  // Below 1e9 both the product and the shortest text are off the double by far less than the margin.
  if (!(scaled < 1e9)) return std::nullopt;
  const double below = std::floor(scaled);
  if (std::fabs(scaled - below - 0.5) < 1e-4) return std::nullopt;
  const auto units = static_cast<long long>(scaled - below > 0.5 ? below + 1 : below);
  const long long unit = static_cast<long long>(kScale[decimals]);
  size_t n = 0;
  if (std::signbit(value) && units != 0) out[n++] = '-';
  n = size_t(std::to_chars(out + n, out + kFixedRoom, units / unit).ptr - out);
  if (decimals > 0) {
    out[n++] = '.';
    long long fraction = units % unit;
    for (int i = decimals - 1; i >= 0; --i, fraction /= 10) out[n + size_t(i)] = char('0' + fraction % 10);
    n += size_t(decimals);
  }
  return n;
}

}  // namespace

QString Format::fixed(double value, int decimals) {
  QString text;
  appendFixed(text, value, decimals);
  return text;
}

void Format::appendFixed(QString& text, double value, int decimals) {
  if (std::isnan(value)) {
    text += u'0';
    return;
  }
  if (std::isinf(value)) {
    text += value > 0 ? QStringView(u"∞") : QStringView(u"-∞");
    return;
  }
  char chars[kFixedRoom];
  const std::optional<size_t> plain = plainFixedChars(value, decimals, chars);
  text += QLatin1StringView(chars, qsizetype(plain ? *plain : fixedChars(value, decimals, chars)));
}

QString Format::bytesShort(double value) {
  double v = nonNegative(value);
  const int n = divisionsFor(v);
  return fixed(v, (n > 0 && v < 10) ? 1 : 0) + QLatin1String(kUnits[n]);
}

QString Format::bpsShort(double value) { return bytesShort(value) + QStringLiteral("/s"); }

QString Format::bytesPair(double used, double total) {
  double t = nonNegative(total);
  const int n = divisionsFor(t);
  const double u = nonNegative(used) / std::pow(1024.0, n);
  return compact(u) + QLatin1Char('/') + compact(t) + QLatin1String(kUnits[n]);
}

QString Format::percent(double value) { return fixed(value, 0) + QLatin1Char('%'); }

QString Format::duration(double seconds) {
  if (seconds >= 86400) return fixed(seconds / 86400, 0) + QStringLiteral(" 天");
  if (seconds >= 3600) return fixed(seconds / 3600, 0) + QStringLiteral(" 小时");
  // NaN fails every comparison above and counts as the minimum here.
  const double minutes = std::isnan(seconds) ? 1.0 : std::max(seconds / 60, 1.0);
  return fixed(minutes, 0) + QStringLiteral(" 分钟");
}

QString Format::time(const QDateTime& t) {
  if (!t.isValid()) return {};
  const QTime tm = t.time();
  return QStringLiteral("%1:%2").arg(tm.hour(), 2, 10, QLatin1Char('0')).arg(tm.minute(), 2, 10, QLatin1Char('0'));
}

QString Format::date(const QDateTime& t) {
  if (!t.isValid()) return {};
  const QDate d = t.date();
  return QStringLiteral("%1-%2-%3")
      .arg(d.year())
      .arg(d.month(), 2, 10, QLatin1Char('0'))
      .arg(d.day(), 2, 10, QLatin1Char('0'));
}
