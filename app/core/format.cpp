#include "core/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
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

QString Format::fixed(double value, int decimals) {
  if (std::isnan(value)) return QStringLiteral("0");
  if (std::isinf(value)) return value > 0 ? QStringLiteral("∞") : QStringLiteral("-∞");
  decimals = std::clamp(decimals, 0, 20);
  const bool negative = std::signbit(value);

  // Shortest text that reads back as the same double, in scientific form: "d.ddde±x".
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string sci(buf, res.ptr);
  const auto ePos = sci.find('e');
  std::string digits;
  for (std::size_t i = 0; i < ePos; ++i)
    if (sci[i] != '.') digits += sci[i];
  const int exponent = std::stoi(sci.substr(ePos + 1));

  // The value is 0.<digits> x 10^(exponent + 1); keep the digits down to 10^-decimals.
  const long keep = long(exponent) + 1 + decimals;
  std::string kept;
  bool roundUp = false;
  if (keep >= 0) {
    if (keep <= long(digits.size())) {
      kept = digits.substr(0, std::size_t(keep));
      roundUp = keep < long(digits.size()) && digits[std::size_t(keep)] >= '5';
    } else {
      kept = digits + std::string(std::size_t(keep) - digits.size(), '0');
    }
  }
  if (roundUp) {
    int i = int(kept.size()) - 1;
    for (; i >= 0 && kept[std::size_t(i)] == '9'; --i) kept[std::size_t(i)] = '0';
    if (i >= 0) ++kept[std::size_t(i)];
    else kept.insert(kept.begin(), '1');
  }
  // Pad so there is at least one digit before the point, then drop extra leading zeros.
  if (long(kept.size()) < decimals + 1) kept.insert(0, std::size_t(decimals + 1) - kept.size(), '0');
  std::string whole = kept.substr(0, kept.size() - std::size_t(decimals));
  const std::string fraction = kept.substr(whole.size());
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));

  const bool zero = kept.find_first_not_of('0') == std::string::npos;
  std::string text = (negative && !zero) ? "-" : "";
  text += whole;
  if (decimals > 0) text += "." + fraction;
  return QString::fromLatin1(text.data(), qsizetype(text.size()));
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
