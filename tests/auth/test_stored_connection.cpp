/*
 * Checks StoredConnection's JSON form and access helpers: which stored objects fromJson refuses
 * outright, which members it reads leniently, the exact key order and nulls toJson writes, how the
 * access scope decides hasFullAccess and isReadonly, and that copyWith replaces only the fields it
 * is given. The helpers at the top build sample account and device connections from the
 * saved_connections field builders and parse JSON literals written with single quotes.
 */
#include "auth/models.h"
#include "core/panel_endpoint.h"

#include "support/saved_connections.h"

#include <boost/json.hpp>

#include <QTest>

namespace {

// JSON text written with ' for ", to keep the literals readable.
QString J(const char* text) { return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"')); }

// as_object throws when the text is not an object, so a malformed literal fails the slot instead
// of being read as something else.
boost::json::object object(const QString& text) { return boost::json::parse(text.toStdString()).as_object(); }

// value() assumes the literal is a base URL the endpoint parser accepts.
QUrl base(const char* text) { return PanelEndpoint::parse(QString::fromUtf8(text)).value(); }

// The password holds a non-ASCII letter and a double quote so the round trip exercises JSON
// escaping, and the expiry's 123 ms checks that milliseconds survive.
StoredConnection account() {
  StoredConnection::Fields f = saved_connections::accountFields(base("https://panel.example.com:8443/sub"));
  f.allowsInsecureTls = true;
  f.username = QStringLiteral("admin");
  f.password = QStringLiteral("pä\"ss");
  f.displayName = QStringLiteral("示例账号");
  f.accessToken = QStringLiteral("tok");
  f.accessTokenExpiresAt = QDateTime::fromMSecsSinceEpoch(1700000000123);
  return StoredConnection(f);
}

// The scope is passed through unchanged, so callers choose between a named scope and none.
StoredConnection device(std::optional<QString> scope) {
  StoredConnection::Fields f = saved_connections::deviceFields(base("panel.example.com"), std::move(scope));
  f.deviceId = QStringLiteral("42");
  f.deviceToken = QStringLiteral("dt");
  return StoredConnection(f);
}

}  // namespace

class StoredConnectionTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void refuses_data() {
    QTest::addColumn<QString>("json");
    // Valid account members without braces, so a row can append one bad member and isolate the
    // reason for refusal.
    const QString ok = J("'baseUrl':'https://p.example','kind':'account','password':'pw'");
    QTest::newRow("account without password") << J("{'baseUrl':'https://p.example','kind':'account'}");
    QTest::newRow("account with empty password") << J("{'baseUrl':'https://p.example','kind':'account','password':''}");
    QTest::newRow("device without token") << J("{'baseUrl':'https://p.example','kind':'device'}");
    // A token of only blanks and a tab is refused, whereas readsLeniently shows a blank password
    // is kept.
    QTest::newRow("device with blank token")
        << J("{'baseUrl':'https://p.example','kind':'device','deviceToken':' \\t '}");
    // The kind is matched case-sensitively.
    QTest::newRow("kind with capital") << J("{'baseUrl':'https://p.example','kind':'Account','password':'pw'}");
    QTest::newRow("kind missing") << J("{'baseUrl':'https://p.example','password':'pw'}");
    QTest::newRow("kind not text") << J("{'baseUrl':'https://p.example','kind':0,'password':'pw'}");
    QTest::newRow("baseUrl missing") << J("{'kind':'account','password':'pw'}");
    QTest::newRow("baseUrl a number") << J("{'baseUrl':7,'kind':'account','password':'pw'}");
    QTest::newRow("baseUrl null") << J("{'baseUrl':null,'kind':'account','password':'pw'}");
    QTest::newRow("baseUrl not http") << J("{'baseUrl':'ftp://p.example','kind':'account','password':'pw'}");
    QTest::newRow("username a number") << "{" + ok + J(",'username':5}");
    QTest::newRow("accessScope a boolean") << "{" + ok + J(",'accessScope':true}");
    QTest::newRow("deviceToken an object") << J("{'baseUrl':'https://p.example','kind':'device','deviceToken':{}}");
    // One millisecond beyond 8640000000000000 ms on either side is refused, while that end itself
    // is accepted; a value too large for a signed 64-bit integer is refused too.
    QTest::newRow("expiry past the date range") << "{" + ok + J(",'accessTokenExpiresAt':8640000000000001}");
    QTest::newRow("expiry before the date range") << "{" + ok + J(",'accessTokenExpiresAt':-8640000000000001}");
    QTest::newRow("expiry past int64") << "{" + ok + J(",'accessTokenExpiresAt':18446744073709551615}");
  }
  void refuses() {
    QFETCH(QString, json);
    // Refusal is an empty optional, not an exception.
    QVERIFY(!StoredConnection::fromJson(object(json)).has_value());
  }

  // What is read leniently: missing values give none, only JSON true is true, only an integer an expiry.
  void readsLeniently_data() {
    QTest::addColumn<QString>("extra");
    QTest::addColumn<bool>("insecure");
    QTest::addColumn<qint64>("expiresAt");  // -1: none
    // Wrong types in these optional members are ignored rather than refused: the flag is true only
    // for JSON true, and an expiry is read only from an integer literal, so 1.0, 17e11, a fraction
    // or a quoted number give no expiry.
    QTest::newRow("nothing extra") << "" << false << qint64(-1);
    QTest::newRow("flag true") << J(",'allowsInsecureTls':true") << true << qint64(-1);
    QTest::newRow("flag as text") << J(",'allowsInsecureTls':'true'") << false << qint64(-1);
    QTest::newRow("flag as number") << J(",'allowsInsecureTls':1") << false << qint64(-1);
    QTest::newRow("integer expiry") << J(",'accessTokenExpiresAt':1700000000123") << false << qint64(1700000000123);
    QTest::newRow("expiry at the range's end")
        << J(",'accessTokenExpiresAt':8640000000000000") << false << qint64(8640000000000000);
    QTest::newRow("expiry with a fraction") << J(",'accessTokenExpiresAt':1700000000123.5") << false << qint64(-1);
    QTest::newRow("expiry written 1.0") << J(",'accessTokenExpiresAt':1.0") << false << qint64(-1);
    QTest::newRow("expiry with exponent") << J(",'accessTokenExpiresAt':17e11") << false << qint64(-1);
    QTest::newRow("expiry as text") << J(",'accessTokenExpiresAt':'1700000000123'") << false << qint64(-1);
    QTest::newRow("texts null") << J(",'username':null,'displayName':null,'accessScope':null") << false << qint64(-1);
  }
  void readsLeniently() {
    QFETCH(QString, extra);
    QFETCH(bool, insecure);
    QFETCH(qint64, expiresAt);
    // The unknown version 99 is still read, and the single-blank password passes the non-empty
    // check.
    const QString json = J("{'v':99,'baseUrl':'https://p.example','kind':'account','password':' '") + extra + "}";
    const auto c = StoredConnection::fromJson(object(json));
    QVERIFY(c.has_value());
    QCOMPARE(c->allowsInsecureTls(), insecure);
    QCOMPARE(c->password(), std::optional<QString>(QStringLiteral(" ")));  // a blank password is kept
    QVERIFY(!c->username().has_value());
    if (expiresAt < 0) QVERIFY(!c->accessTokenExpiresAt().has_value());
    else QCOMPARE(c->accessTokenExpiresAt()->toMSecsSinceEpoch(), expiresAt);
  }

  void bareHostBecomesHttpsBase() {
    const auto c =
        StoredConnection::fromJson(object(J("{'baseUrl':'panel.example.com','kind':'device','deviceToken':'t'}")));
    QVERIFY(c.has_value());
    // A base without a scheme is read as https.
    QCOMPARE(c->baseUrl().scheme(), QStringLiteral("https"));
    QCOMPARE(c->baseUrl().host(), QStringLiteral("panel.example.com"));
    QCOMPARE(c->baseUrl(), base("https://panel.example.com"));
  }

  // Every key, in order, absent values as null; reading it back gives an equal connection.
  void roundTrip() {
    const StoredConnection a = account();
    const std::string text = boost::json::serialize(a.toJson());
    // Keys follow toJson's fixed order, absent optionals are written as null, and the password's
    // quote is escaped while non-ASCII text is written as is.
    QCOMPARE(QString::fromStdString(text),
             J("{'v':1,'baseUrl':'https://panel.example.com:8443/sub','allowsInsecureTls':true,'kind':'account',"
               "'username':'admin','password':'pä\\'ss','displayName':'示例账号','accessToken':'tok','"
               "accessTokenExpiresAt':1700000000123,"
               "'deviceId':null,'deviceToken':null,'deviceName':null,'accessScope':null}"));
    const auto back = StoredConnection::fromJson(boost::json::parse(text).as_object());
    QVERIFY(back.has_value());
    // Equality after reading back covers every field, including the millisecond expiry also
    // checked on its own below.
    QCOMPARE(*back == a, true);
    QCOMPARE(back->accessTokenExpiresAt()->toMSecsSinceEpoch(), Q_INT64_C(1700000000123));

    const StoredConnection d = device(QStringLiteral("readonly"));
    const boost::json::object dj = d.toJson();
    // The device form writes the same 13 keys, with nulls in place of the account-only fields.
    QCOMPARE(dj.size(), std::size_t(13));
    QVERIFY(dj.at("username").is_null() && dj.at("accessTokenExpiresAt").is_null());
    QCOMPARE(dj.at("kind").as_string(), "device");
    QCOMPARE(dj.at("allowsInsecureTls").as_bool(), false);
    const auto dBack = StoredConnection::fromJson(boost::json::parse(boost::json::serialize(dj)).as_object());
    QVERIFY(dBack.has_value());
    QCOMPARE(*dBack == d, true);
  }

  void accessTests_data() {
    QTest::addColumn<bool>("isDevice");
    QTest::addColumn<QString>("scope");  // "<none>": no scope
    QTest::addColumn<bool>("full");
    QTest::addColumn<bool>("readonly");
    // An account always has full access and is never readonly, whatever its scope. For a device,
    // full is matched after trimming and ignoring case, but readonly only in exact lowercase; no
    // scope, an empty one or any other leaves both false.
    QTest::newRow("account") << false << "<none>" << true << false;
    QTest::newRow("account ignores a readonly scope") << false << "readonly" << true << false;
    QTest::newRow("full") << true << "full" << true << false;
    QTest::newRow("full in capitals with blanks") << true << " FULL " << true << false;
    QTest::newRow("readonly") << true << "readonly" << false << true;
    QTest::newRow("readonly in capitals") << true << "READONLY" << false << false;
    QTest::newRow("readonly with a blank") << true << " readonly" << false << false;
    QTest::newRow("no scope") << true << "<none>" << false << false;
    QTest::newRow("empty scope") << true << "" << false << false;
    QTest::newRow("other scope") << true << "admin" << false << false;
  }
  void accessTests() {
    QFETCH(bool, isDevice);
    QFETCH(QString, scope);
    QFETCH(bool, full);
    QFETCH(bool, readonly);
    const std::optional<QString> s = scope == "<none>" ? std::nullopt : std::optional<QString>(scope);
    StoredConnection::Fields f = isDevice ? device(s).fields() : account().fields();
    // Set again after building so an account row can carry a scope too.
    f.accessScope = s;
    const StoredConnection c(f);
    QCOMPARE(c.hasFullAccess(), full);
    QCOMPARE(c.isReadonly(), readonly);
  }

  void copyWithReplacesOnlyWhatIsGiven() {
    const StoredConnection a = account();
    // An empty argument returns an equal connection.
    QCOMPARE(a.copyWith({}) == a, true);
    const QDateTime later = QDateTime::fromMSecsSinceEpoch(1800000000000);
    const StoredConnection b = a.copyWith({.accessToken = QStringLiteral("new"), .accessTokenExpiresAt = later});
    QCOMPARE(b.accessToken(), std::optional<QString>(QStringLiteral("new")));
    QCOMPARE(b.accessTokenExpiresAt(), std::optional<QDateTime>(later));
    StoredConnection::Fields expected = a.fields();
    expected.accessToken = QStringLiteral("new");
    expected.accessTokenExpiresAt = later;
    // Comparing all fields proves nothing beyond the two given members changed.
    QCOMPARE(b.fields() == expected, true);
    const StoredConnection d =
        device(QStringLiteral("full"))
            .copyWith({.accessScope = QStringLiteral("readonly"), .displayName = QStringLiteral("x")});
    QCOMPARE(d.accessScope(), std::optional<QString>(QStringLiteral("readonly")));
    QCOMPARE(d.displayName(), std::optional<QString>(QStringLiteral("x")));
    // The device token survives a copy that changes other fields.
    QCOMPARE(d.deviceToken(), std::optional<QString>(QStringLiteral("dt")));
  }

  void kindTexts() {
    // Kind names are written with the enum's name as a prefix.
    QCOMPARE(toString(ConnectionKind::account), QStringLiteral("ConnectionKind.account"));
    QCOMPARE(toString(ConnectionKind::device), QStringLiteral("ConnectionKind.device"));
  }
};

QTEST_GUILESS_MAIN(StoredConnectionTest)
#include "test_stored_connection.moc"
