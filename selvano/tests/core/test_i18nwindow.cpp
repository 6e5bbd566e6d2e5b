// The language switch re-translates the main window's texts without restarting. The main window
// draws with OpenGL, which needs an X server: a program of its own, run with the window tests.
#include "i18nfixture.h"

#include "core/i18n.h"
#include "startup.h"
#include "waituntil.h"

#include <QQmlApplicationEngine>
#include <QSignalSpy>

#include <gtest/gtest.h>

TEST_F(I18nTest, SwitchRetranslatesTheMainWindowBackAndForth)
{
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
    ASSERT_EQ(engine.rootObjects().size(), 1);
    QObject *root = engine.rootObjects().first();
    // The menus are made when the main window shows, after the login window's first frame.
    QObject *menu = nullptr;
    ASSERT_TRUE(fakes::waitUntil(
        [&] { return (menu = root->findChild<QObject *>(QStringLiteral("menuApplication"))) != nullptr; }, 20000));
    QObject *quit = root->findChild<QObject *>(QStringLiteral("menuItemQuit"));
    ASSERT_NE(quit, nullptr);

    QSignalSpy spy(i18n(), &I18n::localeChanged);
    EXPECT_EQ(menu->property("title").toString(), "Application");
    const struct {
        const char *code;
        const char *title;
        const char *quit;
    } steps[] = {
        {"pt_BR", "Aplicação", "Sair"}, {"en_US", "Application", "Quit"},
        {"pt_BR", "Aplicação", "Sair"}, {"pt_BR", "Aplicação", "Sair"},
        {"en_US", "Application", "Quit"},
    };
    for (const auto &step : steps) {
        i18n()->changeLocale(QString::fromLatin1(step.code));
        EXPECT_EQ(menu->property("title").toString(), QString::fromUtf8(step.title)) << step.code;
        EXPECT_EQ(quit->property("text").toString(), QString::fromUtf8(step.quit)) << step.code;
        EXPECT_EQ(i18n()->locale(), "");
    }
    EXPECT_EQ(spy.count(), 5);
}
