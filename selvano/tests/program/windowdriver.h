#pragma once

// Driving the real program's windows as a user does, shared by the program tests: typing into a
// field and keeping a screenshot for a reviewer (under the build folder, SCREENSHOT_DIR).
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

namespace windowdriver {

// Replaces the field's text as a user would: click in it, select everything, type.
inline void typeInto(QQuickItem *field, const QString &text, int waitMs = 20000)
{
    ASSERT_NE(field, nullptr);
    // Keys reach only the active window's focused item.
    if (!field->window()->isActive()) {
        field->window()->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(field->window()));
    }
    const QPoint at = field->mapToScene(QPointF(field->width() / 2, field->height() / 2)).toPoint();
    QTest::mouseClick(field->window(), Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasActiveFocus(); }, waitMs)) << qPrintable(field->objectName());
    QTest::keyClick(field->window(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field->window(), Qt::Key_Backspace);
    for (const QChar c : text)
        QTest::keyClick(field->window(), c.toLatin1());
}

// Delegates of views and repeaters are found in the visual tree, not among QObject children.
inline QQuickItem *findVisual(QQuickItem *root, const QString &name)
{
    if (root == nullptr)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findVisual(child, name))
            return found;
    return nullptr;
}

inline void saveScreenshot(QQuickWindow *window, const QString &name)
{
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    const QImage image = window->grabWindow();
    EXPECT_FALSE(image.isNull()) << qPrintable(name);
    EXPECT_TRUE(image.save(QStringLiteral(SCREENSHOT_DIR "/") + name)) << qPrintable(name);
}

} // namespace windowdriver
