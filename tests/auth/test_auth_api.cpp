/*
 * Tests the authentication API against a local fake panel. Each test registers raw answers for a
 * POST path and runs one AuthApi call to completion with runTask. It then reduces the outcome to
 * one comparable string, either the success fields or a failure's kind, message, code and status.
 * The environment fixes the clock at kNow and fixes the device metadata, so expiry times and
 * request bodies are exact. Table-driven rows cover the bytes sent, parsing of login, two-factor,
 * redeem and device-session answers, and mapping of failure codes and statuses. Pairing-text
 * validation is also tested, with no network involved.
 */
#include "auth/auth_api.h"
#include "core/panel_http.h"
#include "support/fake_panel.h"
#include "support/panel_qtest.h"
#include "support/run_task.h"

#include <QTest>

#include <chrono>
#include <cmath>

using namespace std::chrono_literals;

namespace {

// JSON text written with ' for ", to keep the literals readable.
QString J(const char* text) { return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"')); }
// UTF-8 bytes of J's text, used for request and answer bodies.
QByteArray JB(const char* text) { return J(text).toUtf8(); }

// Serves both as the API's clock and as the reference in seconds(), so lifetimes print as plain
// numbers: an expiry of kNow plus 3600 s prints "3600".
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);

// These paths include the /panel base path that init() sets on the client's base URL, so they are
// what the fake server records.
const QString kLogin = QStringLiteral("/panel/login");
const QString kVerify = QStringLiteral("/panel/verify-2fa");
const QString kRedeem = QStringLiteral("/panel/api/app/v1/connections/pairing-codes/actions/redeem");
const QString kSession = QStringLiteral("/panel/api/app/v1/connections/devices/actions/session");

// Short timeouts keep a dropped connection from holding a row for long.
PanelHttpOptions quick() {
  PanelHttpOptions o;
  o.connectTimeout = 2s;
  o.requestTimeout = 2s;
  return o;
}

// The default version matches the one in the redeem body; passing nullopt makes the body carry
// "appVersion":null.
DeviceMeta sentMeta(std::optional<QString> version = QStringLiteral("0.1.0+1")) {
  return DeviceMeta(QStringLiteral("桌面-PC"), QStringLiteral("Debian GNU/Linux 12 (bookworm)"), std::move(version),
                    QStringLiteral("00112233445566778899aabbccddeeff"));
}

// Which PanelError a failure is, as one comparable text.
QString describe(const PanelError& e) {
  // Keeps only the last dot-separated segment of the kind's text, for example "format". A missing
  // code or status prints "-", giving "kind|message|code|status".
  return panelErrorKindText(e.kind()).section(QLatin1Char('.'), -1) + QLatin1Char('|') + e.message() +
         QLatin1Char('|') + e.code().value_or(QStringLiteral("-")) + QLatin1Char('|') +
         (e.statusCode() ? QString::number(*e.statusCode()) : QStringLiteral("-"));
}

template <typename T>
QString failureOf(const TaskOutcome<T>& outcome) {
  // Checked in this order: an unfinished task first, then a PanelError, then any other failure.
  if (!outcome.finished) return QStringLiteral("<not finished>");
  if (outcome.error) return describe(*outcome.error);
  if (outcome.otherFailure) return QStringLiteral("<other failure>");
  return QStringLiteral("<no failure>");
}

QString seconds(const QDateTime& t) {
  // Whole seconds print without a fraction: 3 600 000 ms after kNow gives "3600".
  return QString::number((t.toMSecsSinceEpoch() - kNow.toMSecsSinceEpoch()) / 1000.0);
}

}  // namespace

class AuthApiTest : public QObject {
  Q_OBJECT
  std::unique_ptr<FakePanel> m_panel;
  std::unique_ptr<PanelHttp> m_http;
  // Reset in init() because the redeem-without-version row clears it.
  std::optional<QString> m_version = QStringLiteral("0.1.0+1");

  // Builds a fresh AuthApi over the current client. deviceMeta reads m_version only when called,
  // so setting m_version before the request is enough.
  AuthApi api() {
    AuthApiEnvironment env;
    env.now = [] { return kNow; };
    env.deviceMeta = [this] { return sentMeta(m_version); };
    return AuthApi(m_http.get(), env);
  }

 private Q_SLOTS:
  void init() {
    m_panel = std::make_unique<FakePanel>();
    QVERIFY(m_panel->listen());
    QUrl base = m_panel->baseUrl();
    base.setPath(QStringLiteral("/panel"));
    m_http = std::make_unique<PanelHttp>(base, false, quick());
    m_version = QStringLiteral("0.1.0+1");
  }
  void cleanup() {
    // The client goes before the fake server it talks to.
    m_http.reset();
    m_panel.reset();
  }

  // Each request: POST to its path under the base path, only Accept and Content-Type of our own (no
  // bearer token), and a body of exactly these bytes.
  void requestsOnTheWire_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("login") << "login" << kLogin
                           << JB("{'username':'ad min','password':'p\\'w 密','originalPassword':'p\\'w 密'}");
    QTest::newRow("verify-2fa") << "verify" << kVerify << JB("{'tempToken':'tmp','code':'123456'}");
    QTest::newRow("redeem") << "redeem" << kRedeem
                            << JB("{'pairingCode':'CODE-1','deviceName':'桌面-PC','platform':'Debian GNU/Linux 12 "
                                  "(bookworm)','appVersion':'0.1.0+1','sourceType':'self_hosted_panel',"
                                  "'clientDeviceId':'00112233445566778899aabbccddeeff'}");
    QTest::newRow("redeem without version")
        << "redeem-no-version" << kRedeem
        << JB("{'pairingCode':'CODE-1','deviceName':'桌面-PC','platform':'Debian GNU/Linux 12 (bookworm)',"
              "'appVersion':null,'sourceType':'self_hosted_panel','clientDeviceId':'00112233445566778899aabbccddeeff'"
              "}");
    QTest::newRow("device session") << "session" << kSession << JB("{'deviceToken':'dev-token'}");
  }
  void requestsOnTheWire() {
    QFETCH(QString, operation);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    // A refusing answer is enough here, since only the request is checked and each call's outcome
    // is discarded.
    m_panel->setAnswer("POST", path, FakeAnswer::raw(200, JB("{'success':false}")));
    if (operation == "redeem-no-version") m_version = std::nullopt;
    const AuthApi a = api();
    if (operation == "login") (void)runTask(a.login(QStringLiteral("ad min"), QStringLiteral("p\"w 密")));
    else if (operation == "verify") (void)runTask(a.verifyTwoFactor(QStringLiteral("tmp"), QStringLiteral("123456")));
    else if (operation.startsWith("redeem")) (void)runTask(a.redeemPairing(QStringLiteral("CODE-1")));
    else (void)runTask(a.mintDeviceSession(QStringLiteral("dev-token")));

    QCOMPARE(m_panel->requests().size(), 1);
    const FakeRequest r = m_panel->requests().first();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.path, path);
    // Everything travels in the body; no query string is added.
    QVERIFY(r.rawQuery.isEmpty());
    QCOMPARE(r.body, body);
    QCOMPARE(r.header("Accept"), QByteArray("application/json"));
    QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
    // Beyond what HTTP itself needs, nothing but those two.
    const QList<QByteArray> transport{
        "host",       "content-length", "connection",  "accept-encoding", "accept-language",
        "user-agent", "accept",         "content-type"};
    // Header names are compared lower-cased, so any extra header fails the row and is named in the
    // message.
    for (const auto& [name, value] : r.headers) QVERIFY2(transport.contains(name.toLower()), name.constData());
    QVERIFY(!r.hasHeader("Authorization"));
  }

  // Login and verification answers. expected: "ok|<display name>|<lifetime s>", "2fa|<temp token>" or
  // "<kind>|<message>|<code>|<status>".
  void loginAnswers_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");
    // A format failure with neither code nor status, the result of every malformed success answer
    // below.
    const QString incompatible = QStringLiteral("format|面板返回格式不兼容|-|-");
    // A non-empty githubUsername wins over username. "status":1 and "status":"ok" count as success
    // like "success":true.
    QTest::newRow("github name") << 200
                                 << JB("{'success':true,'data':{'accessToken':'t','expiresIn':3600,'user':{'"
                                       "githubUsername':'gh','username':'u'}}}")
                                 << "ok|gh|3600";
    QTest::newRow("status 1, user name")
        << 200
        << JB("{'status':1,'data':{'accessToken':'t','expiresIn':60,'user':{'githubUsername':'','username':'u'}}}")
        << "ok|u|60";
    QTest::newRow("both names empty")
        << 200
        << JB("{'status':'ok','data':{'accessToken':'t','expiresIn':60,'user':{'githubUsername':'','username':''}}}")
        << "ok||60";
    // A missing user, a user that is not an object, or a username that is not a string gives
    // "admin".
    QTest::newRow("no user") << 200 << JB("{'success':true,'data':{'accessToken':'t','expiresIn':60}}")
                             << "ok|admin|60";
    QTest::newRow("user no object") << 200
                                    << JB("{'success':true,'data':{'accessToken':'t','expiresIn':60,'user':'x'}}")
                                    << "ok|admin|60";
    QTest::newRow("user name a number")
        << 200 << JB("{'success':true,'data':{'accessToken':'t','expiresIn':60,'user':{'username':7}}}")
        << "ok|admin|60";
    // The lifetime is truncated, not rounded: 59.9 gives 59.
    QTest::newRow("lifetime cut to seconds")
        << 200 << JB("{'success':true,'data':{'accessToken':'t','expiresIn':59.9}}") << "ok|admin|59";
    // Two-factor needs a non-empty tempToken; without one the answer is a format failure.
    QTest::newRow("two-factor") << 200 << JB("{'success':true,'data':{'requireTwoFactor':true,'tempToken':'tmp'}}")
                                << "2fa|tmp";
    QTest::newRow("two-factor without token")
        << 200 << JB("{'success':true,'data':{'requireTwoFactor':true}}") << incompatible;
    QTest::newRow("two-factor with empty token")
        << 200 << JB("{'success':true,'data':{'requireTwoFactor':true,'tempToken':''}}") << incompatible;
    // Only boolean true asks for a second step; 1 or the text "true" is read as a finished login.
    QTest::newRow("requireTwoFactor 1 is no request")
        << 200 << JB("{'success':true,'data':{'requireTwoFactor':1,'tempToken':'tmp','accessToken':'t','expiresIn':5}}")
        << "ok|admin|5";
    QTest::newRow("requireTwoFactor text is no request")
        << 200 << JB("{'success':true,'data':{'requireTwoFactor':'true','accessToken':'t','expiresIn':5}}")
        << "ok|admin|5";
    // The lifetime must be a number within range; text, missing, ±1e300 or past int64 are all
    // format failures.
    QTest::newRow("lifetime as text") << 200 << JB("{'success':true,'data':{'accessToken':'t','expiresIn':'3600'}}")
                                      << incompatible;
    QTest::newRow("lifetime missing") << 200 << JB("{'success':true,'data':{'accessToken':'t'}}") << incompatible;
    QTest::newRow("lifetime huge") << 200 << JB("{'success':true,'data':{'accessToken':'t','expiresIn':1e300}}")
                                   << incompatible;
    QTest::newRow("lifetime hugely negative")
        << 200 << JB("{'success':true,'data':{'accessToken':'t','expiresIn':-1e300}}") << incompatible;
    QTest::newRow("lifetime past int64")
        << 200 << JB("{'success':true,'data':{'accessToken':'t','expiresIn':18446744073709551615}}") << incompatible;
    // The token must be a non-empty string without control characters, so CR LF, tab and DEL are
    // rejected.
    QTest::newRow("token empty") << 200 << JB("{'success':true,'data':{'accessToken':'','expiresIn':60}}")
                                 << incompatible;
    QTest::newRow("token a number") << 200 << JB("{'success':true,'data':{'accessToken':5,'expiresIn':60}}")
                                    << incompatible;
    // It would go into every later request's header lines.
    QTest::newRow("token with CR LF")
        << 200 << JB("{'success':true,'data':{'accessToken':'t\\r\\nX-Injected: 1','expiresIn':60}}") << incompatible;
    QTest::newRow("token with a tab") << 200 << JB("{'success':true,'data':{'accessToken':'t\\tu','expiresIn':60}}")
                                      << incompatible;
    QTest::newRow("token with DEL") << 200 << JB("{'success':true,'data':{'accessToken':'t\\u007f','expiresIn':60}}")
                                    << incompatible;
    // A lone surrogate escape is decoded to U+FFFD rather than failing the login.
    QTest::newRow("name cut inside an emoji")
        << 200 << JB("{'success':true,'data':{'accessToken':'t','expiresIn':60,'user':{'username':'ops-\\ud83d'}}}")
        << QStringView(u"ok|ops-\uFFFD|60").toString();
    QTest::newRow("data no object") << 200 << JB("{'success':true,'data':'x'}") << incompatible;
    // Without success or status, the answer is a refusal even though data holds a token; the
    // panel's message is used, else a default text.
    QTest::newRow("neither success nor status, message")
        << 200 << JB("{'message':'账号或密码错误','data':{'accessToken':'t','expiresIn':60}}")
        << "rejected|账号或密码错误|-|-";
    QTest::newRow("neither success nor status")
        << 200 << JB("{'data':{'accessToken':'t','expiresIn':60}}") << "rejected|登录失败|-|-";
    // On a refusal the errorCode is not kept, and a 4xx status is dropped while 500 keeps its
    // status.
    QTest::newRow("refused with code") << 400 << JB("{'success':false,'errorCode':'BAD_PASSWORD','message':'密码错误'}")
                                       << "rejected|密码错误|-|-";
    // A fault of the panel keeps its status, so a renewal can tell it from a refused password.
    QTest::newRow("refused on 500 keeps the status")
        << 500 << JB("{'success':false,'message':'面板内部错误'}") << "rejected|面板内部错误|-|500";
    // A 401 becomes expired and keeps its status; a body that is not JSON becomes a format failure
    // with status 200.
    QTest::newRow("401 passes unchanged")
        << 401 << JB("{'success':false,'message':'令牌失效'}") << "expired|令牌失效|-|401";
    QTest::newRow("no JSON passes unchanged") << 200 << QByteArray("<html>") << "format|面板返回格式不兼容|-|200";
  }
  void loginAnswers() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    m_panel->setAnswer("POST", kLogin, FakeAnswer::raw(status, body));
    const auto outcome = runTask(api().login(QStringLiteral("admin"), QStringLiteral("pw")));
    // A task that never completed fails the row here.
    QVERIFY(outcome.finished);
    QString got;
    if (!outcome.succeeded()) {
      got = failureOf(outcome);
    } else if (const auto* ok = std::get_if<LoginSucceeded>(&*outcome.value)) {
      QCOMPARE(ok->accessToken, QStringLiteral("t"));
      got = QStringLiteral("ok|") + ok->displayName + QLatin1Char('|') + seconds(ok->expiresAt);
    } else {
      got = QStringLiteral("2fa|") + std::get<LoginNeedsTwoFactor>(*outcome.value).tempToken;
    }
    QCOMPARE(got, expected);
  }

  // The second step accepts only a finished login.
  void verificationNeedsAFinishedLogin() {
    // Queued answers are served in order: the first verify gets another two-factor request, the
    // second gets the token.
    m_panel->queueAnswer(
        "POST", kVerify,
        FakeAnswer::raw(200, JB("{'success':true,'data':{'requireTwoFactor':true,'tempToken':'t2'}}")));
    m_panel->queueAnswer("POST", kVerify,
                         FakeAnswer::raw(200, JB("{'success':true,'data':{'accessToken':'tok','expiresIn':120}}")));
    const auto again = runTask(api().verifyTwoFactor(QStringLiteral("tmp"), QStringLiteral("1")));
    // A verify that answers with a new two-factor request is treated as a format failure.
    QCOMPARE(failureOf(again), QStringLiteral("format|面板返回格式不兼容|-|-"));
    const auto done = runTask(api().verifyTwoFactor(QStringLiteral("tmp"), QStringLiteral("1")));
    QVERIFY(done.succeeded());
    QCOMPARE(done.value->accessToken, QStringLiteral("tok"));
    // The expiry is the fixed now plus the 120 s lifetime, and the display name falls back to
    // "admin".
    QCOMPARE(done.value->expiresAt, kNow.addSecs(120));
    QCOMPARE(done.value->displayName, QStringLiteral("admin"));
  }

  // Failures of the pairing family, the same for redeeming a code and for a device session.
  void pairingFailures_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");  // "<drop>": the connection closes without an answer
    QTest::addColumn<QString>("expected");
    // On 404, any code except PAIRING_CODE_INVALID, or a body that is not JSON, gives this upgrade
    // message with status 404.
    const QString upgrade = QStringLiteral("rejected|当前面板版本不支持 App 连接，请升级面板。|-|404");
    QTest::newRow("invalid code") << 400 << JB("{'success':false,'errorCode':'PAIRING_CODE_INVALID','message':'x'}")
                                  << "rejected|配对码无效或已过期。请在网页面板重新生成后重试。|PAIRING_CODE_INVALID|-";
    // Codes are matched regardless of case and read from code or errorCode, and the code is kept
    // as sent.
    QTest::newRow("code required, lower case under code")
        << 200 << JB("{'success':false,'code':'pairing_code_required'}")
        << "rejected|请输入网页面板生成的一次性授权码或配对文本。|pairing_code_required|-";
    QTest::newRow("revoked in lower case keeps its code")
        << 200 << JB("{'success':false,'errorCode':'device_revoked'}")
        << "revoked|这台设备的 App 授权已被删除，请在网页面板重新生成配对码。|device_revoked|-";
    // The revoked and token-required codes map to the revoked kind whatever the 4xx status, and no
    // status is kept.
    QTest::newRow("app device revoked")
        << 410 << JB("{'status':0,'errorCode':'APP_DEVICE_REVOKED'}")
        << "revoked|这台设备的 App 授权已被删除，请在网页面板重新生成配对码。|APP_DEVICE_REVOKED|-";
    QTest::newRow("401 token required") << 401
                                        << JB("{'success':false,'errorCode':'DEVICE_TOKEN_REQUIRED','message':'m'}")
                                        << "revoked|本机设备凭据缺失，请重新配对。|DEVICE_TOKEN_REQUIRED|-";
    QTest::newRow("403 revoked")
        << 403 << JB("{'success':false,'errorCode':'DEVICE_REVOKED'}")
        << "revoked|这台设备的 App 授权已被删除，请在网页面板重新生成配对码。|DEVICE_REVOKED|-";
    QTest::newRow("404 not JSON") << 404 << QByteArray("Not Found") << upgrade;
    QTest::newRow("404 other code") << 404 << JB("{'success':false,'errorCode':'NOPE'}") << upgrade;
    QTest::newRow("404 invalid code wins")
        << 404 << JB("{'success':false,'errorCode':'PAIRING_CODE_INVALID'}")
        << "rejected|配对码无效或已过期。请在网页面板重新生成后重试。|PAIRING_CODE_INVALID|-";
    // On 5xx, an unknown code is dropped while the message and status are kept.
    QTest::newRow("unknown code on 500") << 500 << JB("{'success':false,'errorCode':'BOOM','message':'服务器错误'}")
                                         << "rejected|服务器错误|-|500";
    // A fault of the panel withdraws nothing, whatever code it carries.
    QTest::newRow("revoked code on 503") << 503
                                         << JB("{'success':false,'errorCode':'DEVICE_REVOKED','message':'维护中'}")
                                         << "rejected|维护中|-|503";
    // Without success or status, the answer is a refusal with the panel's message or this default
    // text.
    QTest::newRow("neither success nor status") << 200 << JB("{'data':{}}") << "rejected|App 连接授权失败|-|-";
    QTest::newRow("neither, with message") << 200 << JB("{'message':'不行'}") << "rejected|不行|-|-";
    // A 401 without a code, JSON that is not an object, and a dropped connection pass through the
    // generic mapping unchanged.
    QTest::newRow("401 without code passes") << 401 << JB("{'message':'过期了'}") << "expired|过期了|-|401";
    QTest::newRow("no JSON passes") << 200 << QByteArray("[1]") << "format|面板返回格式不兼容|-|200";
    QTest::newRow("dropped connection passes")
        << 0 << QByteArray("<drop>") << "network|" + kNetworkFailureText + "|-|-";
  }
  void pairingFailures() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    // One answer serves both paths, so both calls must map it the same way.
    const FakeAnswer answer = body == "<drop>" ? FakeAnswer::drop() : FakeAnswer::raw(status, body);
    m_panel->setAnswer("POST", kRedeem, answer);
    m_panel->setAnswer("POST", kSession, answer);
    QCOMPARE(failureOf(runTask(api().redeemPairing(QStringLiteral("c")))), expected);
    QCOMPARE(failureOf(runTask(api().mintDeviceSession(QStringLiteral("t")))), expected);
    // Exactly one redeem request is recorded, even when the connection drops.
    QCOMPARE(m_panel->count("POST", kRedeem), 1);  // a POST is never repeated
  }

  // Redeem answers. expected: "<id>|<token>|<name>|<scope or ->" or the failure.
  void redeemAnswers_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");
    const QString incompatible = QStringLiteral("format|面板返回格式不兼容|-|-");
    // The token is trimmed. The device's name and accessScope win over the top-level scope, and
    // the scope is kept untrimmed.
    QTest::newRow("full")
        << JB("{'success':true,'data':{'deviceToken':' dt ','device':{'id':'d1','deviceName':'面板里的名字',"
              "'accessScope':' FULL '},'accessScope':'readonly'}}")
        << "d1|dt|面板里的名字| FULL ";
    // A numeric id becomes text, a missing name falls back to the name that was sent, and the
    // scope falls back to the top level.
    QTest::newRow("numeric id, names and scope from fallbacks")
        << JB("{'status':1,'data':{'deviceToken':'dt','device':{'id':42},'accessScope':'readonly'}}")
        << "42|dt|桌面-PC|readonly";
    // A fractional id keeps its fraction: 4.5 gives "4.5".
    QTest::newRow("fractional id") << JB("{'success':true,'data':{'deviceToken':'dt','device':{'id':4.5}}}")
                                   << "4.5|dt|桌面-PC|-";
    // Optional fields of the wrong type are ignored; the top-level 7 is not a string, so no scope
    // is set.
    QTest::newRow("wrong-typed optionals fall back")
        << JB("{'success':true,'data':{'deviceToken':'dt','device':{'id':'x','deviceName':3,'accessScope':false},"
              "'accessScope':7}}")
        << "x|dt|桌面-PC|-";
    // A usable answer needs a device object, a non-null id and a token that is not blank.
    QTest::newRow("null id") << JB("{'success':true,'data':{'deviceToken':'dt','device':{'id':null}}}") << incompatible;
    QTest::newRow("no id") << JB("{'success':true,'data':{'deviceToken':'dt','device':{}}}") << incompatible;
    QTest::newRow("device no object") << JB("{'success':true,'data':{'deviceToken':'dt','device':'d'}}")
                                      << incompatible;
    QTest::newRow("blank token") << JB("{'success':true,'data':{'deviceToken':'  ','device':{'id':1}}}")
                                 << incompatible;
    QTest::newRow("token a number") << JB("{'success':true,'data':{'deviceToken':5,'device':{'id':1}}}")
                                    << incompatible;
    QTest::newRow("no data") << JB("{'success':true}") << incompatible;
  }
  void redeemAnswers() {
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    m_panel->setAnswer("POST", kRedeem, FakeAnswer::raw(200, body));
    const auto outcome = runTask(api().redeemPairing(QStringLiteral("c")));
    QString got = failureOf(outcome);
    if (outcome.succeeded()) {
      const DeviceCredential& c = *outcome.value;
      got = c.deviceId + QLatin1Char('|') + c.deviceToken + QLatin1Char('|') + c.deviceName.value_or("-") +
            QLatin1Char('|') + c.accessScope.value_or("-");
    }
    QCOMPARE(got, expected);
  }

  // Device-session answers. expected: "<token>|<lifetime s>|<scope or ->" or the failure.
  void sessionAnswers_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");
    const QString incompatible = QStringLiteral("format|面板返回格式不兼容|-|-");
    // The token is trimmed. The scope is taken from the device first, then the top level, then the
    // session.
    QTest::newRow("device scope first")
        << JB("{'success':true,'data':{'session':{'accessToken':' at ','expiresIn':600,'accessScope':'s'},"
              "'device':{'accessScope':'d'},'accessScope':'top'}}")
        << "at|600|d";
    QTest::newRow("then the top level") << JB("{'success':true,'data':{'session':{'accessToken':'at','expiresIn':600,"
                                              "'accessScope':'s'},'device':'x','accessScope':'top'}}")
                                        << "at|600|top";
    QTest::newRow("then the session") << JB("{'success':true,'data':{'session':{'accessToken':'at','expiresIn':600,"
                                            "'accessScope':'s'}}}")
                                      << "at|600|s";
    QTest::newRow("no scope") << JB("{'success':true,'data':{'session':{'accessToken':'at','expiresIn':600}}}")
                              << "at|600|-";
    // A missing lifetime, or one given as text, defaults to 300 s; a fractional one is truncated
    // and a huge one is rejected.
    QTest::newRow("no lifetime") << JB("{'success':true,'data':{'session':{'accessToken':'at'}}}") << "at|300|-";
    QTest::newRow("lifetime as text")
        << JB("{'success':true,'data':{'session':{'accessToken':'at','expiresIn':'600'}}}") << "at|300|-";
    QTest::newRow("lifetime cut") << JB("{'success':true,'data':{'session':{'accessToken':'at','expiresIn':600.9}}}")
                                  << "at|600|-";
    QTest::newRow("lifetime huge") << JB("{'success':true,'data':{'session':{'accessToken':'at','expiresIn':1e300}}}")
                                   << incompatible;
    // The token must sit under data.session; a blank token or one with a line feed is rejected.
    QTest::newRow("no session") << JB("{'success':true,'data':{'accessToken':'at'}}") << incompatible;
    QTest::newRow("blank token") << JB("{'success':true,'data':{'session':{'accessToken':' '}}}") << incompatible;
    QTest::newRow("token with LF") << JB("{'success':true,'data':{'session':{'accessToken':'a\\nb'}}}") << incompatible;
  }
  void sessionAnswers() {
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    m_panel->setAnswer("POST", kSession, FakeAnswer::raw(200, body));
    const auto outcome = runTask(api().mintDeviceSession(QStringLiteral("t")));
    QString got = failureOf(outcome);
    if (outcome.succeeded()) {
      const DeviceSession& s = *outcome.value;
      got = s.accessToken + QLatin1Char('|') + seconds(s.expiresAt) + QLatin1Char('|') + s.accessScope.value_or("-");
    }
    QCOMPARE(got, expected);
  }

  // A failure to make the device identity ends the pairing before anything is sent.
  void redeemWithoutDeviceIdentity() {
    // The environment's clock is left unset; the thrown PanelError is passed through as it is, and
    // no request goes out.
    AuthApiEnvironment env;
    env.deviceMeta = []() -> DeviceMeta { throw PanelError(PanelErrorKind::rejected, QStringLiteral("无法保存")); };
    const auto outcome = runTask(AuthApi(m_http.get(), env).redeemPairing(QStringLiteral("c")));
    QCOMPARE(failureOf(outcome), QStringLiteral("rejected|无法保存|-|-"));
    QCOMPARE(m_panel->requests().size(), 0);
  }

  // Without its client (closed and gone) every request fails as a network failure.
  void withoutClient() {
    // With a null client, each call still completes, with a network-kind error.
    m_http.reset();
    AuthApiEnvironment env;
    env.deviceMeta = [] { return sentMeta(); };
    const AuthApi a(nullptr, env);
    QCOMPARE(runTask(a.login(QStringLiteral("a"), QStringLiteral("b"))).error->kind(), PanelErrorKind::network);
    QCOMPARE(runTask(a.redeemPairing(QStringLiteral("c"))).error->kind(), PanelErrorKind::network);
  }

  // Pairing texts. expected: "ok|<base URL>|<code>" or the failure's message.
  void pairingText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Now in whole seconds plus 60, so it lies a minute ahead.
    const QString later = QString::number(kNow.toMSecsSinceEpoch() / 1000 + 60);  // seconds
    // One millisecond after now still counts as the future.
    const QString laterMs = QString::number(kNow.toMSecsSinceEpoch() + 1);
    const QString nowMs = QString::number(kNow.toMSecsSinceEpoch());
    // Builds a JSON object from only the fields given; a null QString leaves a field out. Values
    // are inserted as raw JSON, so rows can pass numbers, booleans or bad text.
    const auto text = [](const QString& type, const QString& url, const QString& code, const QString& expiresAt) {
      QString t = QStringLiteral("{");
      if (!type.isNull()) t += "\"type\":" + type + ",";
      if (!url.isNull()) t += "\"panelBaseUrl\":" + url + ",";
      if (!code.isNull()) t += "\"pairingCode\":" + code + ",";
      if (!expiresAt.isNull()) t += "\"expiresAt\":" + expiresAt + ",";
      // Drops the trailing comma after the last field.
      t.chop(1);
      return t + "}";
    };
    const QString type = QStringLiteral("\"quorvik-panel-pairing\"");
    // The address has no scheme and a trailing slash; the ok result shows https added and the
    // slash removed.
    const QString url = QStringLiteral("\"panel.example.com:8443/p/\"");
    // The surrounding spaces of the code are trimmed away in the result.
    const QString code = QStringLiteral("\" ABC-123 \"");
    const QString ok = QStringLiteral("ok|https://panel.example.com:8443/p|ABC-123");
    const QString invalid = QStringLiteral("配对文本格式无效");
    const QString expired = QStringLiteral("配对文本已过期，请在网页面板重新生成");
    // Whitespace and byte-order marks at either end are ignored.
    QTest::newRow("seconds") << "  \n" + text(type, url, code, later) + " \t" << ok;
    QTest::newRow("after a byte-order mark")
        << QString(QChar(0xFEFF)) + text(type, url, code, later) + QChar(0xFEFF) << ok;
    QTest::newRow("milliseconds") << text(type, url, code, laterMs) << ok;
    QTest::newRow("numeric text") << text(type, url, code, "\" " + later + " \"") << ok;
    // ISO text with Z or with an offset is accepted; the offset row lies before kNow, so it is
    // expired.
    QTest::newRow("ISO in UTC") << text(type, url, code, "\"2023-11-14T22:14:00Z\"") << ok;
    QTest::newRow("ISO with offset, past") << text(type, url, code, "\"2023-11-15T06:13:00+08:00\"") << expired;
    // The type is optional and a non-string type is ignored; only a different string value is
    // rejected.
    QTest::newRow("no type") << text({}, url, code, later) << ok;
    QTest::newRow("type no text") << text("5", url, code, later) << ok;
    QTest::newRow("other type") << text("\"other\"", url, code, later) << "配对文本类型不兼容";
    QTest::newRow("not JSON") << "{nope" << invalid;
    QTest::newRow("an array") << "[]" << invalid;
    // The address must be a string with an accepted scheme. It is checked before the code, since a
    // missing address with a blank code reports the address.
    QTest::newRow("bad URL") << text(type, "\"ftp://x\"", code, later) << "配对文本里的面板地址无效";
    QTest::newRow("URL missing, code blank") << text(type, {}, "\" \"", later) << "配对文本里的面板地址无效";
    QTest::newRow("URL a number") << text(type, "1", code, later) << "配对文本里的面板地址无效";
    QTest::newRow("blank code") << text(type, url, "\"  \"", later) << "配对文本缺少一次性授权码";
    QTest::newRow("code a number") << text(type, url, "123", later) << "配对文本缺少一次性授权码";
    // An expiry is required, as a number or numeric text; a boolean, other text, NaN, infinity or
    // out-of-range values are invalid.
    QTest::newRow("no expiry") << text(type, url, code, {}) << invalid;
    QTest::newRow("expiry a boolean") << text(type, url, code, "true") << invalid;
    QTest::newRow("expiry other text") << text(type, url, code, "\"soon\"") << invalid;
    QTest::newRow("expiry NaN text") << text(type, url, code, "\"NaN\"") << invalid;
    QTest::newRow("expiry infinite text") << text(type, url, code, "\"1e400\"") << invalid;
    QTest::newRow("expiry huge") << text(type, url, code, "1e300") << invalid;
    QTest::newRow("expiry hugely negative") << text(type, url, code, "-1e300") << invalid;
    QTest::newRow("expiry past int64") << text(type, url, code, "18446744073709551615") << invalid;
    // Numbers up to 1e11 are read as seconds and larger ones as milliseconds. So 100000000000 s
    // lies far ahead, while 100000000001 ms is long before kNow and expired.
    QTest::newRow("1e11 counts as seconds") << text(type, url, code, "100000000000") << ok;
    QTest::newRow("above 1e11 counts as milliseconds") << text(type, url, code, "100000000001") << expired;
    // An expiry equal to now already counts as expired.
    QTest::newRow("expiry now") << text(type, url, code, nowMs) << expired;
    QTest::newRow("expiry in the past, seconds") << text(type, url, code, "-5") << expired;
  }
  void pairingText() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QString got;
    try {
      // Parsing needs no client; it takes the instant to compare against and throws PanelError on
      // failure.
      const PairingPayload p = AuthApi::parsePairingText(text, kNow);
      got = "ok|" + p.panelBaseUrl.toString() + "|" + p.pairingCode;
    } catch (const PanelError& e) {
      // Every pairing-text failure is the rejected kind, with neither code nor status.
      QCOMPARE(e.kind(), PanelErrorKind::rejected);
      QVERIFY(!e.code() && !e.statusCode());
      got = e.message();
    }
    QCOMPARE(got, expected);
  }
};

QTEST_GUILESS_MAIN(AuthApiTest)
#include "test_auth_api.moc"
