#pragma once

#include <QChar>
#include <QString>

// Text a peer sent (a point-of-sale line, a door name), made safe to show.

// A character that changes how the text around it is laid out rather than showing itself: the
// direction marks, embeddings, overrides and isolates (U+061C, U+200E/F, U+202A-202E,
// U+2066-2069) and the line and paragraph separators (U+2028/2029). A peer's text holding them
// could show an amount or a name reversed, or one line as two.
bool isDisplayControl(QChar c);
// A peer's text as it may be shown: direction controls removed, separators made spaces.
QString neutraliseDisplayControls(const QString &text);
