/*
 * Tests the terminal wire protocol helpers, which are free functions plus one stateful decoder.
 * parseTerminalFrame sorts a single WebSocket message into a pong, mode, error, SSH banner or
 * plain output frame. TerminalFrameDecoder does the same over a stream of messages: it keeps UTF-8
 * state and a bounded tail of earlier text, so a character or banner split across messages is
 * still found, and once the ready banner has been seen it treats banners as plain output. The
 * other helpers build resize and ping frames, map close codes and error codes to a TerminalFailure
 * with a recovery, and turn Alt and Ctrl keys into bytes. Each table-driven slot fills its rows in
 * the matching `_data` slot.
 */
#include "terminal/terminal_protocol.h"

#include <QTest>

namespace {

// Expected whenever the device's sign-in is no longer usable; rows pair it with both stop and
// signOut recovery.
const QString kSignIn = QStringLiteral("登录已失效，请重新连接面板。");
const QString kSshMissing = QStringLiteral("这台服务器还没有填写 SSH 信息，请先在网页面板的服务器设置里填写。");
const QString kTooMany = QStringLiteral("同时打开的终端太多，请先关掉一些再试。");
const QString kConnectFailed = QStringLiteral("终端连接失败");
// The ready banner with CRLF on both sides, so rows can put it before or after other text.
const QString kReady = QStringLiteral("\r\n*** SSH CONNECTION ESTABLISHED ***\r\n");

using Kind = TerminalFrameKind;
using Recovery = TerminalRecovery;

// Shorthand for a failure that only stops the terminal with the given message, which is what most
// rows expect.
TerminalFailure stop(const QString& message) { return {Recovery::stop, message}; }

}  // namespace

// These declarations let QTest::addColumn and QFETCH carry the two structs through the data
// tables.
Q_DECLARE_METATYPE(TerminalFrame)
Q_DECLARE_METATYPE(TerminalFailure)

class TerminalProtocolTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Only a JSON object is ever classified: a known "type", or a string "error" with no "type"
  // beside it. Every other message comes back as output, with its text unchanged.
  void framesOfOneMessage_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<TerminalFrame>("expected");
    // This is the frame expected for anything that falls through classification: kind output, with
    // the original message as its text and every other field empty.
    const auto output = [](const QString& text) { return TerminalFrame{Kind::output, text, {}, {}, {}}; };
    QTest::newRow("pong") << R"({"type":"pong"})" << TerminalFrame{Kind::pong, {}, {}, {}, {}};
    QTest::newRow("mode tmux") << R"({"type":"WEBSSH_MODE","mode":"tmux","tmuxAvailable":true})"
                               << TerminalFrame{Kind::mode, {}, QStringLiteral("tmux"), true, {}};
    // A non-boolean "tmuxAvailable" leaves the flag empty instead of being read as true. The
    // leading space shows that whitespace before the object is still accepted as JSON.
    QTest::newRow("mode flag not boolean") << R"( {"type":"WEBSSH_MODE","mode":"shell","tmuxAvailable":"yes"})"
                                           << TerminalFrame{Kind::mode, {}, QStringLiteral("shell"), {}, {}};
    // "screen" is not one of the recognised modes, so the whole message passes through as output.
    const QString screen = R"({"type":"WEBSSH_MODE","mode":"screen"})";
    QTest::newRow("unknown mode is text") << screen << output(screen);
    QTest::newRow("error code") << R"({"error":"SSH_CONFIG_MISSING"})"
                                << TerminalFrame{Kind::error, {}, {}, {}, stop(kSshMissing)};
    // Without decoder state, the revocation code always maps to sign-out recovery; the decoder
    // test further down shows the change once the shell is up.
    QTest::newRow("error with revocation") << R"({"error":"APP_DEVICE_AUTH_REVOKED"})"
                                           << TerminalFrame{Kind::error, {}, {}, {}, TerminalFailure::signedOut()};
    // A message made only of whitespace counts as missing, so the generic kConnectFailed text is
    // used.
    QTest::newRow("error unknown, blank message")
        << R"({"error":"X","message":"  "})" << TerminalFrame{Kind::error, {}, {}, {}, stop(kConnectFailed)};
    QTest::newRow("error unknown, own message")
        << R"({"error":"X","message":"磁盘满了"})"
        << TerminalFrame{Kind::error, {}, {}, {}, stop(QStringLiteral("磁盘满了"))};
    QTest::newRow("error without message")
        << R"({"error":"X"})" << TerminalFrame{Kind::error, {}, {}, {}, stop(kConnectFailed)};
    // An "error" key next to any "type" key does not make an error frame.
    const QString typed = R"({"type":"x","error":"NOT_FOUND"})";
    QTest::newRow("error with type is text") << typed << output(typed);
    const QString number = R"({"error":42})";
    QTest::newRow("error not a string is text") << number << output(number);
    QTest::newRow("array") << "[1,2]" << output("[1,2]");
    QTest::newRow("number") << "42" << output("42");
    QTest::newRow("not json") << "{oops" << output("{oops");
    // The failure message is a fixed prefix plus the text between "ERROR: " and the closing "
    // ***". The frame keeps the raw banner as text so it can still be printed.
    const QString failure =
        QStringLiteral("\r\n*** SSH CONNECTION ERROR: Timed out while waiting for handshake ***\r\n");
    QTest::newRow("failure banner") << failure
                                    << TerminalFrame{Kind::sshFailure,
                                                     failure,
                                                     {},
                                                     {},
                                                     stop(QStringLiteral(
                                                         "连不上服务器的 SSH：Timed out while waiting for handshake"))};
    // When both banners appear in one message, the failure is reported and the ready banner is
    // ignored.
    QTest::newRow("failure wins over ready")
        << kReady + failure
        << TerminalFrame{Kind::sshFailure,
                         kReady + failure,
                         {},
                         {},
                         stop(QStringLiteral("连不上服务器的 SSH：Timed out while waiting for handshake"))};
    // Worked case: in "a *** b ***" the detail stops at the first closing marker, which gives "a".
    QTest::newRow("failure detail up to the first closing")
        << "*** SSH CONNECTION ERROR: a *** b ***"
        << TerminalFrame{Kind::sshFailure,
                         "*** SSH CONNECTION ERROR: a *** b ***",
                         {},
                         {},
                         stop(QStringLiteral("连不上服务器的 SSH：a"))};
    // The ready banner may follow other text such as "motd"; the frame text is the whole message.
    QTest::newRow("ready banner") << "motd" + kReady << TerminalFrame{Kind::sshReady, "motd" + kReady, {}, {}, {}};
  }
  // Fields are compared one by one, with enums cast to int so QCOMPARE can print them. The
  // failure's recovery and message are checked only when the row expects a failure.
  void framesOfOneMessage() {
    QFETCH(QString, message);
    QFETCH(TerminalFrame, expected);
    const TerminalFrame frame = parseTerminalFrame(message);
    QCOMPARE(int(frame.kind), int(expected.kind));
    QCOMPARE(frame.text, expected.text);
    QCOMPARE(frame.mode, expected.mode);
    QCOMPARE(frame.tmuxAvailable, expected.tmuxAvailable);
    QCOMPARE(frame.failure.has_value(), expected.failure.has_value());
    if (expected.failure) {
      QCOMPARE(int(frame.failure->recovery), int(expected.failure->recovery));
      QCOMPARE(frame.failure->message, expected.failure->message);
    }
  }

  // The QByteArray overload decodes UTF-8. The invalid 0xFF byte becomes U+FFFD (EF BF BD in
  // UTF-8) while the bytes around it survive, and JSON sent as binary is still classified.
  void binaryMessagesDecodeAsUtf8() {
    QCOMPARE(parseTerminalFrame(QByteArray("a\xff"
                                           "b"))
                 .text,
             QString::fromUtf8("a\xef\xbf\xbd"
                               "b"));
    QCOMPARE(parseTerminalFrame(QByteArray(R"({"type":"pong"})")).kind, Kind::pong);
  }

  // One decoder per connection keeps the UTF-8 state: a character split over two messages comes out
  // whole, while a byte that is wrong on its own still gives U+FFFD.
  void decoderJoinsCharactersSplitOverMessages() {
    TerminalFrameDecoder decoder;
    // "中文" is 6 bytes. left(4) is the first character plus the lead byte of the second; that byte
    // is held back and completed by the next add().
    const QByteArray wide = QString::fromUtf8("中文").toUtf8();
    QCOMPARE(decoder.add(wide.left(4)).text, QString::fromUtf8("中"));
    QCOMPARE(decoder.add(wide.mid(4)).text, QString::fromUtf8("文"));
    // A byte that cannot start or continue a sequence gives U+FFFD at once instead of being held
    // for the next message.
    QCOMPARE(decoder.add(QByteArray("x\xff")).text, QString::fromUtf8("x\xef\xbf\xbd"));
  }

  // Output cut anywhere into binary messages reads as it would in one piece: a bad or cut sequence
  // becomes U+FFFD and no byte after it is lost (a lost ESC or line break garbles the screen).
  void binaryOutputCutAnywhere_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // One U+FFFD per rejected piece; rows below count how many each bad input yields.
    const QString bad(QChar::ReplacementCharacter);
    // 0xE9 is Latin-1 é but not valid UTF-8 before "\r". It becomes one U+FFFD, and the line break
    // and escape after it are kept.
    QTest::newRow("Latin-1 before a line break")
        << QByteArray("caf\xE9\r\n\x1b[0m$ ") << QStringLiteral("caf") + bad + QStringLiteral("\r\n\x1b[0m$ ");
    QTest::newRow("whole characters of one to four bytes")
        << QString::fromUtf8("a中✓😀").toUtf8() << QString::fromUtf8("a中✓😀");
    // The truncated four-byte lead F0 9F 98 is ended by ESC: each of its three bytes becomes
    // U+FFFD, and the ESC still starts the escape sequence.
    QTest::newRow("four-byte character cut off before an escape")
        << QByteArray("\xF0\x9F\x98\x1b[m") << bad + bad + bad + QStringLiteral("\x1b[m");
    QTest::newRow("stray continuation bytes") << QByteArray(
                                                     "a\x80\xBF"
                                                     "b")
                                              << QStringLiteral("a") + bad + bad + QStringLiteral("b");
    // ED A0 80 would encode a UTF-16 surrogate, so it is rejected byte by byte: three
    // replacements, then "z".
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80z") << bad + bad + bad + QStringLiteral("z");
    // C0 AF is an overlong form of "/", which gives two replacements and never a slash.
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF\n") << bad + bad + QStringLiteral("\n");
    // F4 90 80 80 lies above U+10FFFF, which gives four replacements.
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80!") << bad + bad + bad + bad + QStringLiteral("!");
    // A lead byte cut short by another lead gives one U+FFFD; the following E2 82 AC still decodes
    // to "€".
    QTest::newRow("lead cut off by the next lead") << QByteArray("\xE2\xE2\x82\xAC\r") << bad + QStringLiteral("€\r");
  }
  void binaryOutputCutAnywhere() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    // Every pair of cut points from 0 to size is tried, so the input is fed as three pieces, some
    // of them empty. For 5 bytes that is 21 pairs, and all of them must produce the same text.
    for (qsizetype first = 0; first <= bytes.size(); ++first) {
      for (qsizetype second = first; second <= bytes.size(); ++second) {
        TerminalFrameDecoder decoder;
        QString got = decoder.add(bytes.left(first)).text;
        got += decoder.add(bytes.mid(first, second - first)).text;
        got += decoder.add(bytes.mid(second)).text;
        QVERIFY2(got == text, qPrintable(QStringLiteral("cut at %1 and %2").arg(first).arg(second)));
      }
    }
  }

  // The decoder keeps the tail of earlier text, so a banner split across messages is recognised in
  // the second message. Each frame's text is only the new message, and the buffer is empty once
  // the shell is ready.
  void bannerSplitOverMessages() {
    TerminalFrameDecoder decoder;
    const QString first = QStringLiteral("Welcome\r\n*** SSH CONNEC");
    const QString second = QStringLiteral("TION ESTABLISHED ***\r\n$ ");
    TerminalFrame frame = decoder.add(first);
    QCOMPARE(frame.kind, Kind::output);
    QCOMPARE(frame.text, first);
    frame = decoder.add(second);
    QCOMPARE(frame.kind, Kind::sshReady);
    QCOMPARE(frame.text, second);
    QCOMPARE(decoder.bufferedLength(), 0);
    // Once up, banners are ordinary output.
    frame = decoder.add(kReady);
    QCOMPARE(frame.kind, Kind::output);
    QCOMPARE(decoder.add(QStringLiteral("*** SSH CONNECTION ERROR: x ***")).kind, Kind::output);
  }

  // The failure detail joins "auth" from the buffered tail with " failed" from the new message,
  // while the frame text is only the second piece.
  void failureBannerSplitOverMessagesKeepsItsDetail() {
    TerminalFrameDecoder decoder;
    QCOMPARE(decoder.add(QStringLiteral("*** SSH CONNECTION ERROR: auth")).kind, Kind::output);
    const TerminalFrame frame = decoder.add(QStringLiteral(" failed ***\r\n"));
    QCOMPARE(frame.kind, Kind::sshFailure);
    QCOMPARE(frame.text, QStringLiteral(" failed ***\r\n"));
    QCOMPARE(frame.failure->message, QStringLiteral("连不上服务器的 SSH：auth failed"));
  }

  // After 10,000 x's plus a partial banner, the buffer holds exactly kBufferLimit characters, and
  // that is still enough of the tail to complete the banner on the next add().
  void longTextBeforeTheBannerIsBounded() {
    TerminalFrameDecoder decoder;
    QCOMPARE(decoder.add(QString(10'000, QLatin1Char('x')) + "*** SSH CONNECTION ").kind, Kind::output);
    QCOMPARE(decoder.bufferedLength(), TerminalFrameDecoder::kBufferLimit);
    QCOMPARE(decoder.add(QStringLiteral("ESTABLISHED ***")).kind, Kind::sshReady);
  }

  // Ready and failure in one message fail here too, just as in the stateless parser.
  void bothBannersInOneMessageFail() {
    TerminalFrameDecoder decoder;
    const TerminalFrame frame = decoder.add(kReady + "*** SSH CONNECTION ERROR: refused ***");
    QCOMPARE(frame.kind, Kind::sshFailure);
    QCOMPARE(frame.failure->message, QStringLiteral("连不上服务器的 SSH：refused"));
  }

  // JSON control frames never enter the text buffer and are still classified after the shell is
  // ready.
  void controlFramesPassTheDecoderAtAnyTime() {
    TerminalFrameDecoder decoder;
    QCOMPARE(decoder.add(QStringLiteral(R"({"type":"pong"})")).kind, Kind::pong);
    QCOMPARE(decoder.bufferedLength(), 0);
    QCOMPARE(decoder.add(kReady).kind, Kind::sshReady);
    QCOMPARE(decoder.add(QStringLiteral(R"({"type":"WEBSSH_MODE","mode":"tmux"})")).kind, Kind::mode);
  }

  // Output of the remote shell can hold anything, also an error object; it may stop the terminal but
  // never delete the device's authorisation.
  void errorFramesAfterTheBannerNeverSignOut() {
    TerminalFrameDecoder decoder;
    const QString revoked = QStringLiteral(R"({"error":"APP_DEVICE_AUTH_REVOKED"})");
    QCOMPARE(decoder.add(revoked).failure->recovery, Recovery::signOut);
    decoder.add(kReady);
    const TerminalFrame frame = decoder.add(revoked);
    QCOMPARE(frame.kind, Kind::error);
    QCOMPARE(frame.failure->recovery, Recovery::stop);
    QCOMPARE(frame.failure->message, kSignIn);
    QCOMPARE(decoder.add(QStringLiteral(R"({"error":"APP_DEVICE_AUTH_DELETED"})")).failure->recovery, Recovery::stop);
  }

  // Sizes are clamped to 10–400 columns and 5–200 rows: 5 becomes 10, 500 becomes 200, 401 becomes
  // 400 and 4 becomes 5.
  void resizeAndPingFrames() {
    QCOMPARE(terminalResizeFrame(80, 24), QStringLiteral(R"({"cols":80,"rows":24})"));
    QCOMPARE(terminalResizeFrame(5, 500), QStringLiteral(R"({"cols":10,"rows":200})"));
    QCOMPARE(terminalResizeFrame(401, 4), QStringLiteral(R"({"cols":400,"rows":5})"));
    QCOMPARE(terminalPingFrame(), QStringLiteral(R"({"type":"ping"})"));
  }

  // Close code 1008 reasons are matched against known phrases, case-sensitively. An unknown reason
  // becomes the message as it stands, a missing one gives kConnectFailed, and an error code used
  // as a reason goes through the error-code mapping. Code 1011 is a panel fault whatever the
  // reason, and 1000, 1001 and a missing code mean the network was lost.
  void closeCodes_data() {
    QTest::addColumn<std::optional<int>>("code");
    QTest::addColumn<std::optional<QString>>("reason");
    QTest::addColumn<TerminalFailure>("expected");
    using R = std::optional<QString>;
    QTest::newRow("1008 expired") << std::optional(1008) << R("App device authorization expired or revoked")
                                  << TerminalFailure::tokenExpired();
    QTest::newRow("1008 rotated") << std::optional(1008) << R("App device credential rotated")
                                  << TerminalFailure::tokenExpired();
    QTest::newRow("1008 scope") << std::optional(1008) << R("App device access scope changed")
                                << TerminalFailure::tokenExpired();
    QTest::newRow("1008 deleted") << std::optional(1008) << R("App device authorization deleted")
                                  << TerminalFailure::signedOut();
    QTest::newRow("1008 revoked") << std::optional(1008) << R("App device authorization revoked")
                                  << TerminalFailure::signedOut();
    // Only the case differs from the rotated phrase, so it is not recognised and the reason is
    // shown verbatim with stop recovery.
    QTest::newRow("1008 reason case differs")
        << std::optional(1008) << R("app device credential rotated") << stop("app device credential rotated");
    QTest::newRow("1008 no reason") << std::optional(1008) << R() << stop(kConnectFailed);
    // An error code given as the reason maps to sign-out with the sign-in message.
    QTest::newRow("1008 code as reason") << std::optional(1008) << R("APP_DEVICE_AUTH_REVOKED")
                                         << TerminalFailure{Recovery::signOut, kSignIn};
    QTest::newRow("1008 limit") << std::optional(1008) << R("WEBSSH_NODE_LIMIT_REACHED") << stop(kTooMany);
    QTest::newRow("1011") << std::optional(1011) << R("whatever") << TerminalFailure::panelFault();
    QTest::newRow("1000") << std::optional(1000) << R() << TerminalFailure::networkLost();
    QTest::newRow("1001") << std::optional(1001) << R("going away") << TerminalFailure::networkLost();
    QTest::newRow("no code") << std::optional<int>() << R() << TerminalFailure::networkLost();
  }
  void closeCodes() {
    QFETCH(std::optional<int>, code);
    QFETCH(std::optional<QString>, reason);
    QFETCH(TerminalFailure, expected);
    const TerminalFailure failure = classifyTerminalClose(code, reason);
    QCOMPARE(int(failure.recovery), int(expected.recovery));
    QCOMPARE(failure.message, expected.message);
  }

  // AUTH_REQUIRED and APP_DEVICE_AUTH_INVALID only stop, while APP_DEVICE_AUTH_DELETED signs out.
  // A known code always uses its own text.
  void errorCodes_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<TerminalFailure>("expected");
    QTest::newRow("auth required stops") << "AUTH_REQUIRED" << stop(kSignIn);
    QTest::newRow("invalid stops") << "APP_DEVICE_AUTH_INVALID" << stop(kSignIn);
    QTest::newRow("deleted signs out") << "APP_DEVICE_AUTH_DELETED" << TerminalFailure{Recovery::signOut, kSignIn};
    QTest::newRow("scope") << "APP_DEVICE_SCOPE_FORBIDDEN" << TerminalFailure::readonlyAccess();
    QTest::newRow("readonly") << "ACCESS_SCOPE_READONLY" << TerminalFailure::readonlyAccess();
    QTest::newRow("feature") << "FEATURE_CHECK_FAILED" << stop(QStringLiteral("当前授权不包含终端功能。"));
    QTest::newRow("global limit") << "WEBSSH_GLOBAL_LIMIT_REACHED" << stop(kTooMany);
    QTest::newRow("not found") << "NOT_FOUND" << stop(QStringLiteral("服务器不存在或已删除。"));
    QTest::newRow("known code ignores the message") << "SSH_CONFIG_MISSING" << stop(kSshMissing);
    // An empty code falls back to the message the panel sent.
    QTest::newRow("empty code uses the message") << "" << stop(QStringLiteral("panel says"));
  }
  void errorCodes() {
    QFETCH(QString, code);
    QFETCH(TerminalFailure, expected);
    // Every row passes the same panel message, so a row can show whether it is used or ignored.
    const TerminalFailure failure = classifyTerminalError(code, QStringLiteral("panel says"));
    QCOMPARE(int(failure.recovery), int(expected.recovery));
    QCOMPARE(failure.message, expected.message);
  }

  // Ctrl turns one ASCII character into its control code: letters in either case (c and C give
  // 0x03), "[" gives ESC, "_" gives 0x1f, "?" gives DEL, and space and "@" give NUL. Digits and
  // longer input pass unchanged. Alt puts ESC in front, applied after Ctrl, and empty input stays
  // empty.
  void modifiedInput_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("alt");
    QTest::addColumn<bool>("ctrl");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ctrl c") << "c" << false << true << "\x03";
    QTest::newRow("ctrl C") << "C" << false << true << "\x03";
    QTest::newRow("ctrl [") << "[" << false << true << "\x1b";
    QTest::newRow("ctrl _") << "_" << false << true << "\x1f";
    QTest::newRow("ctrl ?") << "?" << false << true << "\x7f";
    QTest::newRow("ctrl space") << " " << false << true << QString(QChar(0));
    QTest::newRow("ctrl @") << "@" << false << true << QString(QChar(0));
    QTest::newRow("ctrl 1") << "1" << false << true << "1";
    QTest::newRow("ctrl two letters") << "ab" << false << true << "ab";
    // Like the two-letter row, an emoji (a surrogate pair in a QString) is sent unchanged under
    // Ctrl.
    QTest::newRow("ctrl emoji") << QString::fromUtf8("😀") << false << true << QString::fromUtf8("😀");
    QTest::newRow("alt x") << "x" << true << false << "\x1bx";
    QTest::newRow("alt sequence") << "\x1b[A" << true << false << "\x1b\x1b[A";
    QTest::newRow("ctrl alt c") << "c" << true << true << "\x1b\x03";
    QTest::newRow("empty") << "" << true << true << "";
  }
  void modifiedInput() {
    QFETCH(QString, input);
    QFETCH(bool, alt);
    QFETCH(bool, ctrl);
    QFETCH(QString, expected);
    QCOMPARE(terminalModifiedInput(input, alt, ctrl), expected);
  }
};

// Runs with a QCoreApplication and no GUI. The .moc include is needed because the Q_OBJECT class
// is declared in this .cpp.
QTEST_GUILESS_MAIN(TerminalProtocolTest)
#include "test_terminal_protocol.moc"
