// Access levels from the unit's "PW1" replies, what each level enables, and
// the login, logout and set-password actions against the emulator.
#include "ConfigPageFixture.h"

#include "LinkedConfigPage.h"
#include "Tip.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

namespace {


// The page on the emulator's link, the unit logged out, its (empty)
// configuration loaded from the load question: connected, as after any load.
struct LinkBench : testkit::LinkedConfigPage
{
    // Passed by address to the base start(), so it has to live as long as the bench; it is left
    // default-built.
    FeatureSupportTable features;

    // Starts the link, then runs a load, and fails if either step fails. It then clears what the
    // emulator has received, so that later goodSentences() checks see only the sentences the test
    // itself caused.
    bool start()
    {
        if (!LinkedConfigPage::start(&features, 0) || !load())
            return false;
        link.sim.clearReceived();
        return true;
    }
    // Polls every 10 ms for up to 10 s. qWait processes events while it waits, which lets link
    // replies reach the page. The final comparison is returned, so a level reached on the last
    // poll still counts.
    bool waitLevel(int level)
    {
        QElapsedTimer t;
        t.start();
        while (page->accessLevel != level && t.elapsed() < 10000)
            QTest::qWait(10);
        return page->accessLevel == level;
    }
};

} // namespace

class TestConfigPageAccess : public QObject
{
    Q_OBJECT
private slots:
    // The page machinery alone: no tab declares parameters.
    void initTestCase() { ConfigPage::buildParameterTabs = false; }
    void levels_data();
    void levels();
    void passwordReplies();
    void notConnectedDisablesEverything();
    void chargerIdEditorsNeedTheManualFlag();
    void loginLevelByLevel();
    void authenticationFailedIsToldAtTheNextLogin();
    void setPassword();
    void cutPasswordJobIsSaidOnce_data();
    void cutPasswordJobIsSaidOnce();
};

// The "two" version line stands for a unit with levels 1 and 2, and the "one" line for a unit with
// a single level. For example, at two-level 1 the login text names the next level (2), the logout
// text names the current one (1), and the editor stays off until level 2. At one-level 1 the
// editor is on and login is off.
void TestConfigPageAccess::levels_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("logout");
    QTest::addColumn<QString>("setPassword");
    QTest::addColumn<bool>("loginEnabled");
    QTest::addColumn<bool>("logoutEnabled");
    QTest::addColumn<bool>("editorEnabled");
    const QString two = "VR1,BMS2,1,2.5.0", one = "VR1,BMS1,1,2.0.10";
    QTest::newRow("two-level 0") << two << "PW1,0" << 0 << "Login to access level 1" << "Logout..."
                                 << "Set password..." << true << false << false;
    // An empty field after "PW1," must read as level 0, not fail.
    QTest::newRow("empty reply is 0") << two << "PW1," << 0 << "Login to access level 1" << "Logout..."
                                      << "Set password..." << true << false << false;
    QTest::newRow("two-level 1") << two << "PW1,1" << 1 << "Login to access level 2" << "Logout of access level 1"
                                 << "Set level 1 password" << true << true << false;
    QTest::newRow("two-level 2") << two << "PW1,2" << 2 << "Login..." << "Logout of access level 2"
                                 << "Set level 2 password" << false << true << true;
    QTest::newRow("one-level 0") << one << "PW1,0" << 0 << "Login..." << "Logout..." << "Set password..." << true
                                 << false << false;
    QTest::newRow("one-level 1") << one << "PW1,1" << 1 << "Login..." << "Logout..." << "Set password..." << false
                                 << true << true;
}

// Each row builds a connected page with one parameter editor, gives the editor a value, then feeds
// the row's PW1 sentence and checks the level, the three button texts and the enabled states.
void TestConfigPageAccess::levels()
{
    QFETCH(QString, version);
    QFETCH(QString, line);
    QFETCH(int, level);
    QFETCH(QString, login);
    QFETCH(QString, logout);
    QFETCH(QString, setPassword);
    QFETCH(bool, loginEnabled);
    QFETCH(bool, logoutEnabled);
    QFETCH(bool, editorEnabled);
    PageFixture f;
    f.handler.setVersionLine(version);
    f.comm.linked = true;
    ConfigParam* p = nullptr;
    std::unique_ptr<QWidget> editor(f.page->createParamWidget("P", 1, 0x0004, 2, 2.0, 4.55, 200, 0.01, &p));
    f.page->finishLoading(); // a completed load: connected
    f.reply(0x0004, 0x7B);
    // Starting at 2 means every row except "two-level 2" must be lowered by the sentence itself,
    // so an ignored reply would fail the level check.
    f.page->accessLevel = 2;
    f.page->receiveSentence(line);
    QCOMPARE(f.page->accessLevel, level);
    QCOMPARE(f.page->loginButton->text(), login);
    QCOMPARE(f.page->logoutButton->text(), logout);
    QCOMPARE(f.page->setPasswordButton->text(), setPassword);
    QCOMPARE(f.page->loginButton->isEnabled(), loginEnabled);
    QCOMPARE(f.page->logoutButton->isEnabled(), logoutEnabled);
    // The set-password and load buttons follow the logout button's enabled state in every row,
    // while save stays enabled at every level.
    QCOMPARE(f.page->setPasswordButton->isEnabled(), logoutEnabled);
    QCOMPARE(f.page->loadButton->isEnabled(), logoutEnabled);
    QVERIFY(f.page->saveButton->isEnabled());
    QCOMPARE(editor->isEnabled(), editorEnabled);
    // The value is still shown at every level.
    QCOMPARE(static_cast<QLineEdit*>(editor.get())->text(), QString("3.23"));
}

// Feeds PW1 and PW2 replies one after another and checks the reply state each one leaves.
void TestConfigPageAccess::passwordReplies()
{
    PageFixture f;
    f.page->finishLoading(); // a completed load: connected
    f.page->receiveSentence("PW1,1");
    // The login text is taken at level 1 so that the PW2 replies below can be shown to leave it
    // unchanged.
    const QString loginText = f.page->loginButton->text();
    struct Case { const char* line; int state; };
    // The mapping traced: "PW1,2" gives 2 and "PW1,?" gives 3. "PW2,1" gives 4. Both "PW2,0" and
    // the unreadable "PW2,X" give 5, so any PW2 answer other than 1 lands in the same state.
    // "PW1,0" gives 0.
    for (Case c : {Case{"PW1,2", 2}, Case{"PW1,?", 3}, Case{"PW2,1", 4}, Case{"PW2,0", 5}, Case{"PW2,X", 5},
                   Case{"PW1,0", 0}}) {
        f.page->receiveSentence(c.line);
        QCOMPARE(f.page->passwordReplyState, c.state);
    }
    // "PW2" replies leave the buttons alone.
    f.page->receiveSentence("PW1,1");
    f.page->receiveSentence("PW2,1");
    f.page->receiveSentence("PW2,0");
    QCOMPARE(f.page->loginButton->text(), loginText);
    QCOMPARE(f.page->accessLevel, 1);
}

// Before finishLoading the page is not connected, so even a level 2 reply leaves every security
// button and action button disabled.
void TestConfigPageAccess::notConnectedDisablesEverything()
{
    PageFixture f;
    auto* action = new QPushButton("Defaults...", f.page.get());
    // Adding the button to actionButtons puts it under the page's own enabling, which the rest of
    // the test then checks.
    f.page->actionButtons << action;
    f.page->receiveSentence("PW1,2");
    for (QPushButton* b : f.page->securityButtons)
        QVERIFY(!b->isEnabled());
    QVERIFY(!action->isEnabled());
    f.page->finishLoading(); // a completed load: connected
    QVERIFY(action->isEnabled());
    f.page->setConnected(false);
    QVERIFY(!action->isEnabled());
}

// The 16-field editor at 0x1A3A needs both level 2 and bit 0x200 set in the 0x1608 value. The
// 0x1608 box itself needs only the level.
void TestConfigPageAccess::chargerIdEditorsNeedTheManualFlag()
{
    PageFixture f;
    f.page->finishLoading(); // a completed load: connected
    ConfigParam* manual = nullptr;
    std::unique_ptr<QWidget> box(f.page->createParamWidget("BF73", 7, 0x1608, 2, -1, 1, 0, 1, &manual));
    // With this mask the box reads only bit 0x200, so the reply 0x200 turns the manual flag on and
    // the reply 0 turns it off.
    manual->bitMask = 0x200;
    std::unique_ptr<QWidget> id(f.page->createParamWidget("TX", 2, 0x1A3A, 16, 0, 0x1FFFFFFF, 0, 1));
    f.page->receiveSentence("PW1,2");
    f.reply(0x1608, 0);
    f.reply(0x1A3A, 0x18FF50E5);
    QVERIFY(!id->isEnabled());
    QVERIFY(box->isEnabled());
    f.reply(0x1608, 0x200);
    QVERIFY(f.page->manualChargerIdControl);
    QVERIFY(id->isEnabled());
    // Dropping to level 1 disables the ID editor again, even though the flag stays set.
    f.page->receiveSentence("PW1,1");
    QVERIFY(!id->isEnabled());
}

// The prompter hands out queued passwords in order and records each prompt as "title|label". A
// null QString acts as a cancel.
void TestConfigPageAccess::loginLevelByLevel()
{
    LinkBench b;
    QVERIFY(b.start());
    b.page->receiveSentence("PW1,0");
    b.prompter.passwords = QStringList{"1111"};
    b.page->loginButton->click();
    QVERIFY(b.waitLevel(1));
    QCOMPARE(b.prompter.prompts.last(), QString("Enter login password|BMS Level 1 password:"));
    QCOMPARE(b.page->loginButton->text(), QString("Login to access level 2"));
    b.prompter.passwords = QStringList{"2222"};
    b.page->loginButton->click();
    QVERIFY(b.waitLevel(2));
    QCOMPARE(b.prompter.prompts.last(), QString("Enter login password|BMS Level 2 password:"));
    // Checks that the emulator's handler reports having answered a login.
    QVERIFY(b.link.handler.loginAnswered());
    // At level 2 a login asks and sends nothing.
    b.link.sim.clearReceived();
    b.page->loginButton->click();
    // No third prompt was recorded, so a login at level 2 did not ask for a password.
    QCOMPARE(b.prompter.prompts.size(), 2);
    // Cancel sends nothing either, and a password with a comma is refused.
    b.page->receiveSentence("PW1,1");
    // The first click is cancelled and the second offers a password containing a comma, which is
    // refused. The refusal is the only message, so the cancel showed none.
    b.prompter.passwords = QStringList{QString(), "22,22"};
    b.page->loginButton->click();
    b.page->loginButton->click();
    QCOMPARE(b.prompter.messages.size(), 1);
    QVERIFY(b.page->rememberedPassword.isEmpty());
    b.page->logoutButton->click();
    // A logout goes out as "PW1," with nothing after the comma.
    QTRY_VERIFY_WITH_TIMEOUT(b.link.sim.goodSentences().contains("PW1,"), 10000);
    QVERIFY(b.waitLevel(0));
    // Checks that neither the level 2 password nor the password with a comma ever reached the
    // emulator.
    for (const QString& s : b.link.sim.goodSentences())
        QVERIFY2(!s.startsWith("PW1,2") && !s.startsWith("PW1,22"), qPrintable(s));
}

// Once the authentication-failed slot has fired, the next login first shows the failure message,
// forgets the remembered password and clears the flag. The cancel that follows then sends nothing.
void TestConfigPageAccess::authenticationFailedIsToldAtTheNextLogin()
{
    LinkBench b;
    QVERIFY(b.start());
    b.page->receiveSentence("PW1,0");
    b.page->rememberedPassword = "1111";
    b.page->slotAuthenticationFailed();
    b.prompter.passwords = QStringList{QString()};
    b.page->loginButton->click();
    QCOMPARE(b.prompter.messages, QStringList{"Authentication failed!\nPlease check your password and try again."});
    QVERIFY(b.page->rememberedPassword.isEmpty());
    QVERIFY(!b.page->authenticationFailed);
    // During a firmware update the remembered password goes without asking.
    b.page->setUpdateInProgressProbe([] { return true; });
    b.page->rememberedPassword = "1111";
    b.page->loginButton->click();
    QVERIFY(b.waitLevel(1));
    QCOMPARE(b.prompter.prompts.size(), 1);
}

void TestConfigPageAccess::setPassword()
{
    LinkBench b;
    QVERIFY(b.start());
    b.page->receiveSentence("PW1,0");
    b.prompter.passwords = QStringList{"1111"};
    b.page->loginButton->click();
    QVERIFY(b.waitLevel(1));
    // Traced: "abc" is too short and gives message 0. "ab,cd" is refused and gives message 1.
    // "abcde" followed by "abcdf" do not match and give message 2. The final pair "abcde" and
    // "abcde" is accepted, making three messages.
    b.prompter.passwords = QStringList{"abc", "ab,cd", "abcde", "abcdf", "abcde", "abcde"};
    b.page->setPasswordButton->click();
    QCOMPARE(b.prompter.messages.size(), 3);
    QCOMPARE(b.prompter.messages.at(0),
             QString("Password must be between 4 to 8 charcters.\nEmpty string disables password."));
    QCOMPARE(b.prompter.messages.at(2), QString("Passwords don't match. Enter again"));
    // The unit gets the password alone and sets it for the level logged in at.
    QTRY_VERIFY_WITH_TIMEOUT(b.link.sim.goodSentences().contains("PW2,abcde"), 10000);
    // State 4 is the accepted "PW2,1" answer.
    QTRY_COMPARE_WITH_TIMEOUT(b.page->passwordReplyState, 4, 10000);
    QCOMPARE(b.link.sim.password(1), QString("abcde"));
    // The level 2 password is still the emulator's own, so the change applied only to level 1.
    QCOMPARE(b.link.sim.password(2), QString("2222"));
    QTRY_COMPARE_WITH_TIMEOUT(b.page->rememberedPassword, QString("abcde"), 10000);
    QCOMPARE(b.prompter.messages.size(), 3);

    // Logged out, the new password logs in again; the old one no longer does.
    b.page->logoutButton->click();
    QVERIFY(b.waitLevel(0));
    b.link.sim.clearReceived();
    // 7 is a value no reply produces, so reaching 0 below can only come from the fresh answer to
    // this login.
    b.page->passwordReplyState = 7;
    b.prompter.passwords = QStringList{"1111"};
    b.page->loginButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(b.link.sim.goodSentences().contains("PW1,1111"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(b.page->passwordReplyState, 0, 10000);
    // The old password is answered with "PW1,0", which keeps the page at level 0.
    QCOMPARE(b.page->accessLevel, 0);
    b.prompter.passwords = QStringList{"abcde"};
    b.page->loginButton->click();
    QVERIFY(b.waitLevel(1));

    // A refused change is told and not remembered.
    b.link.sim.setPasswordChangesRefused(true);
    b.prompter.passwords = QStringList{"wxyz1", "wxyz1"};
    b.page->setPasswordButton->click();
    // A refusal leaves state 5 and adds a fourth message, and the remembered password stays the
    // one before.
    QTRY_COMPARE_WITH_TIMEOUT(b.page->passwordReplyState, 5, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(b.prompter.messages.size(), 4, 10000);
    QCOMPARE(b.prompter.messages.last(), QString("The BMS refused the new password.\nThe password was not changed."));
    QCOMPARE(b.page->rememberedPassword, QString("abcde"));
    QCOMPARE(b.link.sim.password(1), QString("abcde"));

    // Cancel at the second question sends nothing.
    b.link.sim.clearReceived();
    b.prompter.passwords = QStringList{"wxyz", QString()};
    b.page->setPasswordButton->click();
    // Allows time for any sentence to be sent before checking that no PW2 went out.
    QTest::qWait(200);
    for (const QString& s : b.link.sim.goodSentences())
        QVERIFY2(!s.startsWith("PW2"), qPrintable(s));
}

// The "said" column is a regular expression. "\\d+" stands for the serial number, and the dots are
// escaped.
void TestConfigPageAccess::cutPasswordJobIsSaidOnce_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("cutAfter");
    QTest::addColumn<QString>("said");
    QTest::newRow("login") << "login" << "PW1,2222"
                           << "The login stopped: the link to the BMS SN \\d+ was lost\\.\n\nThe password was sent, "
                              "and no answer came: whether the BMS SN \\d+ took it is not known\\.";
    QTest::newRow("setPassword") << "setPassword" << "PW2,abcde"
                                 << "Setting the password stopped: the link to the BMS SN \\d+ was lost\\.\n\nThe new "
                                    "password was sent, and no answer came: whether the BMS SN \\d+ took it is not "
                                    "known\\.";
}

// Logged in at level 1, the cable pulled as the unit takes the login to
// level 2 or a new password (its answer lost): one box says so, and the
// password is not remembered as taken.
void TestConfigPageAccess::cutPasswordJobIsSaidOnce()
{
    QFETCH(QString, action);
    QFETCH(QString, cutAfter);
    QFETCH(QString, said);
    LinkBench b;
    QVERIFY(b.start());
    b.page->receiveSentence("PW1,0");
    b.prompter.passwords = QStringList{"1111"};
    b.page->loginButton->click();
    QVERIFY(b.waitLevel(1));
    // Waits for the level 1 login job to finish, so that its end is not mixed up with the job that
    // is cut.
    QTRY_VERIFY_WITH_TIMEOUT(!b.page->jobRunner()->isRunning(), 10000);
    b.prompter.messages.clear();
    // cutAfter.left(3) is "PW1" or "PW2", the prefix of the sentence after which the emulator is
    // made to vanish.
    b.link.sim.vanishAfter(cutAfter.left(3), 1);
    if (action == "setPassword") {
        b.prompter.passwords = QStringList{"abcde", "abcde"};
        b.page->setPasswordButton->click();
    } else {
        b.prompter.passwords = QStringList{"2222"};
        b.page->loginButton->click();
    }
    QTRY_VERIFY_WITH_TIMEOUT(b.link.sim.goodSentences().contains(cutAfter), 10000);
    // The longer timeout leaves room for the lost link to be noticed. Exactly one message must
    // appear.
    QTRY_COMPARE_WITH_TIMEOUT(b.prompter.messages.size(), 1, 20000);
    QVERIFY2(QRegularExpression("^" + said + "$").match(b.prompter.messages.first()).hasMatch(),
             qPrintable(b.prompter.messages.first()));
    // mid(4) is the password part of the sentence ("2222" or "abcde"), which must not have been
    // remembered as taken.
    QVERIFY(b.page->rememberedPassword != cutAfter.mid(4));
}

QTEST_MAIN(TestConfigPageAccess)
#include "tst_configpage_access.moc"
