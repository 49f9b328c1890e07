// The money, period and fee texts of the billing page.

#include "billing/billing_format.h"

#include "billing/billing_fixtures.h"
#include "billing/two_zones.h"

#include <QDateTime>
#include <QTest>

#include <cmath>
#include <limits>

using billing_test::at;

namespace {

// Builds a node whose billing is always monthly with the label 月付, carrying the given rate, fee
// parts and group; the feeSubtitle rows start from it and then drop the billing or the fee to
// reach the missing cases.
BillingComputedNode withFee(const QString& currency, std::optional<double> rate, BillingFeeNode fee,
                            const QString& group) {
  BillingComputedNode node;
  BillingComputedBilling billing;
  billing.currency = currency;
  billing.cycle = QStringLiteral("monthly");
  billing.cycleLabel = QStringLiteral("月付");
  billing.rateCny = rate;
  node.billing = billing;
  node.fee = std::move(fee);
  node.groupName = group;
  return node;
}

}  // namespace

// Registering the type lets QTest carry whole nodes in a data column, which feeSubtitle_data
// relies on.
Q_DECLARE_METATYPE(BillingComputedNode)

class BillingFormatTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Rows for decimal(digits, x): at most `digits` decimals, with trailing zeros and a bare point
  // dropped, commas every three integer digits, and NaN or either infinity giving "0".
  void decimal_data() {
    QTest::addColumn<int>("digits");
    QTest::addColumn<double>("x");
    QTest::addColumn<QString>("expected");
    QTest::newRow("cut zeros") << 2 << 1234.5 << "1,234.5";
    QTest::newRow("whole") << 2 << 12.0 << "12";
    QTest::newRow("no decimals") << 0 << 1234.56 << "1,235";
    QTest::newRow("negative millions") << 2 << -1234567.891 << "-1,234,567.89";
    // Rounding works on the exact binary value: 0.125 is a tie (away from zero), 2.675 lies below one.
    QTest::newRow("exact tie") << 2 << 0.125 << "0.13";
    QTest::newRow("below a tie") << 2 << 2.675 << "2.67";
    QTest::newRow("above a tie") << 2 << 0.005 << "0.01";
    // 1.005 is stored just below 1.005, so two digits give 1.00, which shrinks to "1".
    QTest::newRow("1.005 lies below") << 2 << 1.005 << "1";
    QTest::newRow("half") << 0 << 2.5 << "3";
    QTest::newRow("negative half") << 0 << -2.5 << "-3";
    // Rounding to 1000.00 carries into a fourth integer digit, so the comma appears only after
    // rounding.
    QTest::newRow("carry into a new group") << 2 << 999.995 << "1,000";
    QTest::newRow("carry to a million") << 0 << 999999.5 << "1,000,000";
    // A value that rounds to zero loses its sign, so the text is never "-0".
    QTest::newRow("no minus zero") << 2 << -0.001 << "0";
    QTest::newRow("negative zero") << 2 << -0.0 << "0";
    QTest::newRow("zero") << 0 << 0.0 << "0";
    QTest::newRow("tiny") << 3 << 1e-320 << "0";
    // Large values are written out digit by digit, never in exponent form; the largest double
    // checks its exact integer expansion.
    QTest::newRow("large") << 0 << 1e21 << "1,000,000,000,000,000,000,000";
    QTest::newRow("largest")
        << 0 << std::numeric_limits<double>::max()
        << QStringLiteral(
               "179,769,313,486,231,570,814,527,423,731,704,356,798,070,567,525,844,996,598,917,476,803,157,260,780,"
               "028,538,760,589,558,632,766,878,171,540,458,953,514,382,464,234,321,326,889,464,182,768,467,546,703,"
               "537,516,986,049,910,576,551,282,076,245,490,090,389,328,944,075,868,508,455,133,942,304,583,236,903,"
               "222,948,165,808,559,332,123,348,274,797,826,204,144,723,168,738,177,180,919,299,881,250,404,026,184,"
               "124,858,368");
    QTest::newRow("not a number") << 2 << double(NAN) << "0";
    QTest::newRow("infinity") << 2 << double(INFINITY) << "0";
    QTest::newRow("minus infinity") << 0 << -double(INFINITY) << "0";
  }
  void decimal() {
    QFETCH(int, digits);
    QFETCH(double, x);
    QFETCH(QString, expected);
    QCOMPARE(BillingFormat::decimal(digits, x), expected);
  }

  // Rows for cny(x): "¥" comes before the number and before any minus. From 100 up there are no
  // decimals, and below that at most two. Rounding follows decimal's rules, and NaN gives "¥0".
  void cny_data() {
    QTest::addColumn<double>("x");
    QTest::addColumn<QString>("expected");
    QTest::newRow("from 100 no decimals") << 1234.56 << "¥1,235";
    QTest::newRow("below 100 two") << 99.5 << "¥99.5";
    QTest::newRow("sign after the yen") << -250.0 << "¥-250";
    // 99.999 and -99.999 both round to a hundred and print without decimals.
    QTest::newRow("rounds up to 100") << 99.999 << "¥100";
    QTest::newRow("negative rounds to 100") << -99.999 << "¥-100";
    QTest::newRow("tie") << 0.125 << "¥0.13";
    QTest::newRow("below a tie") << 2.675 << "¥2.67";
    QTest::newRow("no minus zero") << -0.001 << "¥0";
    QTest::newRow("exactly 100") << 100.0 << "¥100";
    QTest::newRow("not a number") << double(NAN) << "¥0";
  }
  void cny() {
    QFETCH(double, x);
    QFETCH(QString, expected);
    QCOMPARE(BillingFormat::cny(x), expected);
  }

  // fee takes an integer count of hundredths and a code: 123456 gives "USD 1,234.56", and JPY is
  // divided by 100 as well. totals merges codes case-insensitively under the upper-case code,
  // orders them by code, joins them with " / " and gives "—" for none.
  void feesAndTotals() {
    QCOMPARE(BillingFormat::fee(123456, "USD"), "USD 1,234.56");
    QCOMPARE(BillingFormat::fee(1000, "CNY"), "CNY 10");
    QCOMPARE(BillingFormat::fee(-250, "USD"), "USD -2.5");
    QCOMPARE(BillingFormat::fee(1, "JPY"), "JPY 0.01");
    QCOMPARE(BillingFormat::totals({{"USD", 350}, {"cny", 1000}}), "CNY 10 / USD 3.5");
    // "usd" and "USD" form one key: 100 + 250 = 350 hundredths, shown as 3.5.
    QCOMPARE(BillingFormat::totals({{"usd", 100}, {"USD", 250}}), "USD 3.5");
    QCOMPARE(BillingFormat::totals({}), "—");
    // Totals merged here saturate at the 64-bit limits instead of wrapping to the other sign.
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    // kMax + kMax would wrap negative; the merged total stays at kMax.
    QCOMPARE(BillingFormat::totals({{"usd", kMax}, {"USD", kMax}}), BillingFormat::fee(kMax, "USD"));
    // -kMax + -kMax stops at the lowest qint64, -kMax - 1.
    QCOMPARE(BillingFormat::totals({{"eur", -kMax}, {"EUR", -kMax}}), BillingFormat::fee(-kMax - 1, "EUR"));
  }

  // Times show to the minute with the seconds cut, not rounded, so 08:05:59 gives 08:05. A missing
  // end gives "—", and a missing or zero start leaves just "~ end".
  void periodRange() {
    const double start = at(2026, 3, 9, 8, 5, 59);
    const double end = at(2026, 4, 9, 23, 59);
    QCOMPARE(BillingFormat::periodRange(start, end), "2026/03/09 08:05 ~ 2026/04/09 23:59");
    // The same instants given in milliseconds must give the same text.
    QCOMPARE(BillingFormat::periodRange(start * 1000, end * 1000), "2026/03/09 08:05 ~ 2026/04/09 23:59");
    QCOMPARE(BillingFormat::periodRange(start, std::nullopt), "—");
    QCOMPARE(BillingFormat::periodRange(std::nullopt, end), "~ 2026/04/09 23:59");
    QCOMPARE(BillingFormat::periodRange(0.0, end), "~ 2026/04/09 23:59");
    QCOMPARE(BillingFormat::periodRange(std::nullopt, std::nullopt), "—");
    QCOMPARE(BillingFormat::shanghaiDateTime(at(2026, 1, 1)), std::optional<QString>("2026/01/01 00:00"));
    // A negative time yields no text at all.
    QCOMPARE(BillingFormat::shanghaiDateTime(-1.0), std::nullopt);
  }

  // Rows for feeSubtitle. The parts are joined by " · " in this order: cycle label, currency,
  // period label, billing mode, base, nonzero traffic, nonzero adjustment, 缺到期, group. The
  // currency part is 汇率不可用 when the rate is missing and is absent for CNY. A period label equal to
  // the cycle or to its label, in any case, is left out, and so is an empty group.
  void feeSubtitle_data() {
    QTest::addColumn<BillingComputedNode>("node");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing rate") << withFee("USD", std::nullopt,
                                             {"USD", "monthly", "", "月付", 1000, 0, -250, 1000, true}, "默认分组")
                                  << "月付 · 汇率不可用 · 基础 USD 10 · 调整 USD -2.5 · 缺到期 · 默认分组";
    QTest::newRow("converted, every part")
        << withFee("EUR", 7.8, {"EUR", "monthly", "按流量", "2026-03", 500, 120, 0, 620, false}, "欧洲")
        << "月付 · EUR · 2026-03 · 按流量 · 基础 EUR 5 · 流量 EUR 1.2 · 欧洲";
    QTest::newRow("period label equal to the cycle, other case")
        << withFee("CNY", 1.0, {"CNY", "monthly", "", "Monthly", 100, 0, 0, 100, false}, "") << "月付 · 基础 CNY 1";
    QTest::newRow("without a billing") << [] {
      BillingComputedNode n = withFee("CNY", 1.0, {"CNY", "yearly", "", "年付", 0, 0, 0, 0, false}, "组");
      n.billing.reset();
      return n;
    }() << "基础 CNY 0 · 组";
    QTest::newRow("without fee parts") << [] {
      BillingComputedNode n = withFee("JPY", 0.05, {}, "");
      n.fee.reset();
      return n;
    }() << "月付 · JPY";
  }
  void feeSubtitle() {
    QFETCH(BillingComputedNode, node);
    QFETCH(QString, expected);
    QCOMPARE(BillingFormat::feeSubtitle(node), expected);
  }

  // The text shows the first, fourth and fifth counts. Its last figure is the first count minus
  // the second, never below zero: 9 - 4 gives 5 and 5 - 7 gives 0. The third and sixth counts do
  // not appear.
  void qualitySummary() {
    QCOMPARE(BillingFormat::qualitySummary({5, 7, 0, 2, 3, 1}),
             "数据质量：已纳入当前周期参考 5 个；缺到期 2 个；缺开始日 3 个；未纳入续费预测 0 个");
    QCOMPARE(BillingFormat::qualitySummary({9, 4, 0, 0, 0, 0}),
             "数据质量：已纳入当前周期参考 9 个；缺到期 0 个；缺开始日 0 个；未纳入续费预测 5 个");
    // Counts the panel sends at opposite 64-bit limits still give a count, never a wrapped negative one.
    QCOMPARE(BillingFormat::qualitySummary({std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min()}),
             "数据质量：已纳入当前周期参考 9223372036854775807 个；缺到期 0 个；缺开始日 0 个；未纳入续费预测 "
             "9223372036854775807 个");
  }
};

BILLING_TEST_MAIN(BillingFormatTest)

#include "test_billing_format.moc"
