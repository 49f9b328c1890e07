#pragma once

#include <QCoreApplication>
#include <QTest>
#include <QtGlobal>

#include <cstdio>
#include <ctime>

// Billing computes on a fixed UTC+8 clock whatever the machine's zone is: each test program runs its
// whole table twice, in Shanghai and in New York (which has daylight saving), and must pass both.
namespace billing_test {

template <typename Test>
int runInBothZones(int argc, char** argv) {
  int failures = 0;
  for (const char* zone : {"Asia/Shanghai", "America/New_York"}) {
    qputenv("TZ", zone);
    tzset();
    std::printf("** TZ=%s\n", zone);
    std::fflush(stdout);
    Test test;
    failures += QTest::qExec(&test, argc, argv);
  }
  return failures;
}

}  // namespace billing_test

#define BILLING_TEST_MAIN(Test)                            \
  int main(int argc, char** argv) {                        \
    QCoreApplication app(argc, argv);                      \
    return billing_test::runInBothZones<Test>(argc, argv); \
  }
