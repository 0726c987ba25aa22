/*
 * Drives the launcher's login form through real Qt widgets and checks what the name box, password
 * box, remember tick, saved-logins store and reply queue hold afterwards. Most tests first write a
 * packed accounts file with writeUsers and then call build, since the form is expected to show the
 * accounts as soon as it exists. Input arrives as key presses, clicks or direct widget calls, and
 * results are read back through panel, store, statusText and takeReplies. Tests that build inside
 * a loop drop the window with frame.reset(), so the next build starts from a fresh form. The Form
 * fixture near the end adds an active window, which the keyboard focus checks need.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <fstream>

#include "WindowFixture.h"
#include "gui/buttons/GoButton.h"
#include "gui/frame/FocusMark.h"
#include "savedlogins/Lzma.h"
#include "savedlogins/SavedLoginsCodec.h"

namespace bmr::gui::test {
namespace {

// A saved-logins file as another launcher run left it: alice with a cookie, bob
// without one, and the selection given.
class LoginForm : public WindowFixture {
protected:
    // The payload is a JSON array of a 3, the selected index and an object from name to cookie;
    // cookies go through rot13 and the whole text is xz-compressed. The index counts the names
    // from 0 in the order written, so 2 is carol, while -1 and 7 match none of the three.
    void writeUsers(int selected) {
        const std::string json = "[3, " + std::to_string(selected) + ", {\"alice\": \"" + rot13("cookie-a") +
                                 "\", \"bob\": null, \"carol\": \"" + rot13("cookie-c") + "\"}]";
        // Binary mode keeps the compressed bytes from any newline translation. The stream is a
        // temporary, so the file is flushed and closed when this statement ends, before a store or
        // build reads it.
        std::ofstream((dir / ".users").string(), std::ios::binary) << compress_xz(json);
    }
    // Keeps the order of the box, so a comparison also catches a reordered or doubled name.
    QStringList entries() const {
        QStringList names;
        for (int i = 0; i < panel->ubox->count(); ++i) {
            names << panel->ubox->itemText(i);
        }
        return names;
    }
};

TEST_F(LoginForm, StartUpListsTheAccountsAndFillsTheSelectedOne) {
    writeUsers(2);
    build();
    EXPECT_EQ(entries(), (QStringList{"alice", "bob", "carol"}));
    EXPECT_EQ(panel->ubox->currentText(), "carol");
    EXPECT_EQ(panel->pbox->text(), "cookie-c");
    EXPECT_EQ(panel->pbox->cursorPosition(), 0) << "a cookie wider than the box shows from its first dot";
    EXPECT_TRUE(panel->rememberMe->isChecked());
    // QComboBox makes the first name added to an empty list current by itself. That passing change
    // to index 0 must not be stored as if the player had picked alice.
    EXPECT_EQ(store->get_saved_logins().selected, 2);
}

TEST_F(LoginForm, ASelectionPastTheEndLeavesNoEntryButKeepsTheFirstCookie) {
    writeUsers(7);
    build();
    // -1 is QComboBox's index for no current entry. alice was current while the list was being
    // filled, which put her cookie in the password box; dropping the selection for the impossible
    // index 7 clears the name but leaves that text.
    EXPECT_EQ(panel->ubox->currentIndex(), -1);
    EXPECT_EQ(panel->ubox->currentText(), "");
    EXPECT_EQ(panel->pbox->text(), "cookie-a") << "filled while the names were added";
    EXPECT_TRUE(panel->rememberMe->isChecked());
}

TEST_F(LoginForm, PickingAnAccountFillsItsCookieAndStoresTheSelection) {
    writeUsers(-1);
    build();
    panel->ubox->setCurrentIndex(2);
    EXPECT_EQ(panel->pbox->text(), "cookie-c");
    EXPECT_TRUE(panel->rememberMe->isChecked());
    EXPECT_EQ(store->get_saved_logins().selected, 2);

    // Empties the captured log, so the comparison below sees just what picking bob writes.
    console.str("");
    panel->ubox->setCurrentIndex(1);
    EXPECT_EQ(panel->pbox->text(), "") << "bob has no cookie, and carol's is no password for him";
    EXPECT_EQ(console.str(), "Failed to find cookie for bob.\n");
    // A pick without a cookie is not stored: the box shows bob at index 1 while the store still
    // names carol at 2.
    EXPECT_EQ(store->get_saved_logins().selected, 2);
}

// The launcher filled carol's cookie in; whatever the name changes to, that cookie
// is never sent as somebody else's password. What the player typed stays.
TEST_F(LoginForm, ACookieFilledInStaysWithItsAccount) {
    struct Case {
        const char* name;
        const char* typedPassword;  // null: the launcher's cookie stays in the box
        // Runs after the cookie has been filled in and after any typing, so it is the last thing
        // to happen before the password box is checked.
        std::function<void(LauncherPanel&)> change;
        QString expected;
    };
    // Every case starts with carol and cookie-c in the form. An added x gives a name that is not
    // saved, so the cookie goes; alice brings her own cookie; " carol " is still carol once
    // trimmed, so hers stays. In the last two cases the text "my own" outlives the change of name.
    const Case cases[] = {
        {"picked name without a cookie", nullptr, [](LauncherPanel& p) { p.ubox->setCurrentIndex(1); }, ""},
        {"typed name", nullptr, [](LauncherPanel& p) { QTest::keyClicks(p.ubox->lineEdit(), "x"); }, ""},
        {"typed name of another saved account", nullptr, [](LauncherPanel& p) { p.ubox->setEditText("alice"); },
         "cookie-a"},
        {"same account with spaces", nullptr, [](LauncherPanel& p) { p.ubox->setEditText(" carol "); }, "cookie-c"},
        {"typed password, picked name without a cookie", "my own", [](LauncherPanel& p) { p.ubox->setCurrentIndex(1); },
         "my own"},
        {"typed password, typed name", "my own", [](LauncherPanel& p) { QTest::keyClicks(p.ubox->lineEdit(), "x"); },
         "my own"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeUsers(2);
        build();
        // Stops the test if the cookie was not filled in, because the cases would then prove
        // nothing about taking it away.
        ASSERT_EQ(panel->pbox->text(), "cookie-c");
        if (c.typedPassword) {
            panel->pbox->clear();
            // Key presses make QLineEdit emit textEdited, which setText does not, so this text
            // arrives as the player's own typing.
            QTest::keyClicks(panel->pbox, c.typedPassword);
        }
        c.change(*panel);
        EXPECT_EQ(panel->pbox->text(), c.expected);
        // Destroys the form that panel belongs to; panel must not be touched again until the next
        // build.
        frame.reset();
    }
}

// Four sets of fields times two ways to submit give eight fresh forms. A name of three spaces
// counts as empty, and with both fields empty the focus goes to the name box, the first one to
// fill in. No reply may be queued and the controls must stay enabled, so the player can correct
// the entry and submit again.
TEST_F(LoginForm, GoWithAnEmptyFieldOnlyAsksAgain) {
    struct Fields {
        QString user, password, hint;
        bool nameFocused;  // else the password box: where the player goes on typing
    };
    const Fields fields[] = {
        {"", "secret", "Please enter your user name.", true},
        {"   ", "secret", "Please enter your user name.", true},
        {"alice", "", "Please enter your password.", false},
        {"", "", "Please enter your username and password.", true},
    };
    const std::pair<const char*, std::function<void(LauncherPanel&)>> ways[] = {
        {"go button", [](LauncherPanel& p) { QTest::mouseClick(p.goButton, Qt::LeftButton); }},
        {"Enter", [](LauncherPanel& p) { QTest::keyClick(p.pbox, Qt::Key_Return); }},
    };
    for (const auto& [user, password, hint, nameFocused] : fields) {
        for (const auto& [way, submit] : ways) {
            SCOPED_TRACE(way + (" with '" + user + "' / '" + password + "'").toStdString());
            build();
            panel->ubox->setEditText(user);
            // Set after the name, because a change of name can itself change what the password box
            // holds.
            panel->pbox->setText(password);
            submit(*panel);
            EXPECT_TRUE(takeReplies().empty());
            EXPECT_EQ(statusText(), wrapped(hint));
            EXPECT_EQ(frame->focusWidget(), nameFocused ? static_cast<QWidget*>(panel->ubox) : panel->pbox);
            EXPECT_TRUE(panel->goButton->enabled);
            EXPECT_TRUE(panel->ubox->isEnabled());
            EXPECT_TRUE(panel->pbox->isEnabled());
            frame.reset();
        }
    }
}

// Two spaces before the name and one after it must not keep it from matching carol in the file.
TEST_F(LoginForm, LookupTrimsTheTypedName) {
    writeUsers(-1);
    build();
    panel->ubox->setEditText("  carol ");
    panel->lookupUser();
    EXPECT_EQ(panel->pbox->text(), "cookie-c");
}

TEST_F(LoginForm, UntickingRememberMeAsksBeforeForgetting) {
    struct Case {
        QMessageBox::StandardButton answer;
        bool forgotten;
    };
    for (const Case& c : {Case{QMessageBox::Yes, true}, Case{QMessageBox::No, false}}) {
        SCOPED_TRACE(c.forgotten ? "Yes" : "No");
        writeUsers(2);
        // A new store for each answer reads the file just written, so carol is back for the No run
        // after the Yes run has removed her. It has to be in place before build, so that the form
        // works on this store.
        store = std::make_unique<SavedLoginsStore>((dir / ".users").string(), nullptr, console);
        build();
        QString title;
        QString question;
        Qt::TextFormat shownAs = Qt::AutoText;
        // Must be armed before the tick is removed: setChecked does not return until the question
        // it opens has been answered. The texts are copied out here because the dialog is gone by
        // the time they are compared.
        whenDialogOpens([&](QWidget* dialog) {
            title = dialog->windowTitle();
            question = qobject_cast<QMessageBox*>(dialog)->text();
            shownAs = qobject_cast<QMessageBox*>(dialog)->textFormat();  // the name comes from the file
            clickButton(dialog, c.answer);
        });
        panel->rememberMe->setChecked(false);
        EXPECT_EQ(title, "Saved Accounts");
        EXPECT_EQ(question, "Would you like to forget the saved credentials for carol?");
        EXPECT_EQ(shownAs, Qt::PlainText);
        EXPECT_EQ(store->get_saved_logins().pairs.contains("carol"), !c.forgotten);
        if (c.forgotten) {
            // The refill passes alice first, and her saved cookie fills the emptied box.
            EXPECT_EQ(entries(), (QStringList{"alice", "bob"}));
            EXPECT_EQ(panel->pbox->text(), "cookie-a");
        } else {
            // After No the tick comes back and the cookie stays, so the form again agrees with
            // what the store holds.
            EXPECT_EQ(panel->pbox->text(), "cookie-c");
            EXPECT_TRUE(panel->rememberMe->isChecked());
        }
        frame.reset();
    }
}

// A credential store that holds every cookie but refuses to delete one, as a locked keyring does.
class RefusingCredentialStore final : public CredentialStore {
public:
    // Gives the same cookie whatever is asked for, so a lookup for carol succeeds.
    std::optional<std::string> read(const std::string&, const std::string&) override { return "cookie-c"; }
    void write(const std::string&, const std::string&, const std::string&) override {}
    // There is no return value to report a refusal with, so it travels as an exception that the
    // forget has to turn into a warning.
    void remove(const std::string&, const std::string&) override {
        throw CredentialStoreError("the keyring is locked");
    }
};

// The warning names where the login may still be kept.
TEST_F(LoginForm, AForgetThatFailsSaysWhereTheLoginStays) {
    RefusingCredentialStore refusing;
    // One row for each way a forget can fail: the file cannot be saved, the credential store will
    // not delete, or both. key names the message the player must then see.
    const struct {
        const char* label;
        bool fileUnwritable;
        CredentialStore* credentials;
        const char* key;
    } rows[] = {{"file", true, nullptr, "GUI_FORGET_FAILED_FILE"},
                {"credential store", false, &refusing, "GUI_FORGET_FAILED_STORE"},
                {"both", true, &refusing, "GUI_FORGET_FAILED_BOTH"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Takes away the link or lock file an earlier row may have left. Otherwise create_symlink
        // would throw because the name exists, and the second row could not save its file. When
        // there is nothing to remove, the call just returns false.
        std::filesystem::remove(dir / ".users.lock");
        writeUsers(2);
        if (row.fileUnwritable) {
            // A lock file that is a link is never followed, so the removal cannot be saved.
            std::filesystem::create_symlink(dir / "elsewhere", dir / ".users.lock");
        }
        store = std::make_unique<SavedLoginsStore>((dir / ".users").string(), row.credentials, console);
        build();
        // Two dialogs follow one another, so two handlers are armed before the tick is removed.
        // This one answers the question; the next has a filter on the warning icon, so it does not
        // take the question for the warning.
        whenDialogOpens([&](QWidget* dialog) { clickButton(dialog, QMessageBox::Yes); });
        QString warning;
        Qt::TextFormat shownAs = Qt::AutoText;
        whenDialogOpens(
            [&](QWidget* dialog) {
                warning = qobject_cast<QMessageBox*>(dialog)->text();
                shownAs = qobject_cast<QMessageBox*>(dialog)->textFormat();
                clickButton(dialog, QMessageBox::Ok);
            },
            [](QWidget* dialog) { return qobject_cast<QMessageBox*>(dialog)->icon() == QMessageBox::Warning; });
        panel->rememberMe->setChecked(false);
        EXPECT_EQ(warning.toStdString(), format(localizer[row.key], {Value(std::string("carol"))}));
        EXPECT_EQ(shownAs, Qt::PlainText);
        // The login stays in pairs exactly when the file could not be saved. In the second row the
        // credential store refuses, yet carol is still dropped from the list.
        EXPECT_EQ(store->get_saved_logins().pairs.contains("carol"), row.fileUnwritable);
        frame.reset();
    }
}

// "carol " with its trailing space does not count as the saved name here, although the cookie
// lookup trims it. Neither that name nor dave may lead to a question, and carol's login must
// survive both rounds.
TEST_F(LoginForm, UntickingForANameThatIsNotSavedAsksNothing) {
    writeUsers(2);
    build();
    for (const QString& shown : {QString("carol "), QString("dave")}) {
        SCOPED_TRACE(shown.toStdString());
        // The tick has to be set first: setChecked(false) on an unticked box emits no signal and
        // would test nothing, as in the second round, which starts unticked.
        panel->rememberMe->setChecked(true);
        panel->ubox->setEditText(shown);
        bool asked = false;
        // Normally no dialog comes, so this timer would go on waiting; it is deleted by hand
        // below. Should a dialog open after all, the handler answers No, and the test fails
        // instead of hanging.
        QTimer* guard = whenDialogOpens([&](QWidget* dialog) {
            asked = true;
            clickButton(dialog, QMessageBox::No);
        });
        panel->rememberMe->setChecked(false);
        delete guard;
        EXPECT_FALSE(asked);
        EXPECT_FALSE(panel->rememberMe->isChecked());
        EXPECT_TRUE(store->get_saved_logins().pairs.contains("carol"));
    }
}

TEST_F(LoginForm, EnterInEitherFieldSubmitsLikeTheGoButton) {
    const std::pair<const char*, std::function<void(LauncherPanel&)>> ways[] = {
        {"go button", [](LauncherPanel& p) { QTest::mouseClick(p.goButton, Qt::LeftButton); }},
        {"Enter in the password box", [](LauncherPanel& p) { QTest::keyClick(p.pbox, Qt::Key_Return); }},
        {"Enter in the user-name box", [](LauncherPanel& p) { QTest::keyClick(p.ubox->lineEdit(), Qt::Key_Return); }},
    };
    writeUsers(2);
    for (const auto& [name, submit] : ways) {
        SCOPED_TRACE(name);
        build();
        // Replaces the cookie that was filled in, so the reply has to carry the text in the box
        // and not the saved one.
        panel->pbox->setText("typed password");
        submit(*panel);
        // The final true is the remember tick, which carol's saved cookie had set.
        EXPECT_EQ(takeReplies(), (std::vector<Reply>{Credentials{"carol", "typed password", true}}));
        // A submission that was taken locks the form, unlike an attempt with an empty field.
        EXPECT_FALSE(panel->goButton->enabled);
        EXPECT_FALSE(panel->pbox->isEnabled());
        frame.reset();
    }
}

// The form starts on carol at index 2. Enter has to move the current entry to alice at index 0 and
// send her cookie, so that name, entry and password belong together.
TEST_F(LoginForm, EnterOnATypedSavedNameSwitchesToThatAccountFirst) {
    writeUsers(2);
    build();
    panel->ubox->setEditText("alice");
    QTest::keyClick(panel->ubox->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(panel->ubox->currentIndex(), 0);
    EXPECT_EQ(takeReplies(), (std::vector<Reply>{Credentials{"alice", "cookie-a", true}}));
}

TEST_F(LoginForm, SaveUserRefillsTheListAndShowsTheNewLogin) {
    writeUsers(-1);
    build();
    // The login is stored before the message is handled, because the refilled list comes from the
    // store; the message then tells the form which name to show. The file selects nobody, so dave
    // can only be showing because of the message.
    store->save_login("dave", "cookie-d");
    panel->HandleInput(LauncherMessage::make(LAUNCHER_SAVE_USER, "dave", "cookie-d"));
    EXPECT_EQ(entries(), (QStringList{"alice", "bob", "carol", "dave"}));
    EXPECT_EQ(panel->ubox->currentText(), "dave");
    EXPECT_EQ(panel->pbox->text(), "cookie-d");
}

}  // namespace
}  // namespace bmr::gui::test

namespace bmr::gui::test {
namespace {

// Adds an active window to the login form. Qt gives keyboard focus only inside the active window,
// so without one QApplication::focusWidget() would not return the form's controls.
class Form : public LoginForm {
protected:
    // Has to return void, since ASSERT_TRUE leaves the function with a bare return. Activation
    // goes through the window system and takes effect later, which is why it is waited for.
    void buildActive() {
        build();
        QApplication::setActiveWindow(frame.get());
        frame->activateWindow();
        ASSERT_TRUE(waitFor([this] { return frame->isActiveWindow(); }));
    }
    // Null when the panel holds no FocusMark, so tests check it before use.
    FocusMark* mark() const { return panel->findChild<FocusMark*>(); }
};

TEST_F(Form, TabGoesRoundTheFormWithAVisibleMarkAndEnterOnTheCheckBoxSubmits) {
    buildActive();
    EXPECT_EQ(panel->ubox->lineEdit()->placeholderText(), "User name");
    EXPECT_EQ(panel->pbox->placeholderText(), "Password");
    ASSERT_EQ(QApplication::focusWidget(), panel->ubox);
    ASSERT_NE(mark(), nullptr);
    // True when the mark is visible and its rectangle contains the control's and is larger, so
    // that a rim shows. The check box can be wider than its tick and text, so there the area that
    // counts is its sizeHint cut to its geometry.
    const auto ringAround = [this](QWidget* control) {
        const QRect around = control == panel->rememberMe
                                 ? QRect(control->pos(), control->sizeHint()).intersected(control->geometry())
                                 : control->geometry();
        return mark()->isVisible() && mark()->geometry().contains(around) && mark()->geometry() != around;
    };
    EXPECT_TRUE(ringAround(panel->ubox));
    // The name box has the focus at the start, so three Tabs lead back to it; the go button is not
    // a stop on the way.
    const std::vector<QWidget*> round = {panel->pbox, panel->rememberMe, panel->ubox};
    for (QWidget* next : round) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
        EXPECT_TRUE(ringAround(next));
    }

    // No accounts file was written, so dora is not a saved login and the box is unticked, which
    // gives the false in the reply.
    panel->ubox->setEditText("dora");
    panel->pbox->setText("typed");
    panel->rememberMe->setFocus();
    QTest::keyClick(panel->rememberMe, Qt::Key_Return);
    EXPECT_EQ(takeReplies(), (std::vector<Reply>{Credentials{"dora", "typed", false}}));
    EXPECT_FALSE(panel->rememberMe->isChecked()) << "Enter submits; it does not tick the box";
}

TEST_F(Form, ARememberedLoginShowsAMaskThatFitsAndSaysItWillBeUsed) {
    // A cookie as long as the service's, far wider in dots than the box.
    const std::string longCookie(40, 'k');
    writeUsers(0);
    store->save_login("alice", longCookie);
    buildActive();
    ASSERT_EQ(panel->pbox->text().toStdString(), longCookie);
    // NoEcho draws nothing for the text, so the mask is all the player sees, while text() still
    // returns the whole cookie for submitting.
    EXPECT_EQ(panel->pbox->echoMode(), QLineEdit::NoEcho);
    ASSERT_TRUE(panel->savedLoginMask->isVisible());
    // The mask's left offset plus the width it asks for may not pass the width of the box, or its
    // end would be cut off.
    EXPECT_LE(panel->savedLoginMask->x() + panel->savedLoginMask->sizeHint().width(), panel->pbox->width());
    EXPECT_EQ(statusText(), wrapped("The saved login for alice will be used."));
    // The worker's prompt, as at every start, is not what this player has to do.
    panel->HandleInput(LauncherMessage::make(LAUNCHER_STATUS, "Please enter your username and password."));
    EXPECT_EQ(statusText(), wrapped("The saved login for alice will be used."));

    QTest::keyClick(panel->pbox, Qt::Key_Return);
    EXPECT_EQ(takeReplies(), (std::vector<Reply>{Credentials{"alice", longCookie, true}}));
    // The submission locked the form, and a disabled box takes neither focus nor keys.
    panel->SetLoginControlsEditable(true);

    // A key that types starts a password of the player's own in place of the saved one.
    panel->pbox->setFocus();
    // One key replaces all 40 characters: the box holds just "x", not the cookie with an x added.
    QTest::keyClick(panel->pbox, Qt::Key_X);
    EXPECT_EQ(panel->pbox->text(), "x");
    EXPECT_EQ(panel->pbox->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(panel->savedLoginMask->isVisible());
}

}  // namespace
}  // namespace bmr::gui::test
