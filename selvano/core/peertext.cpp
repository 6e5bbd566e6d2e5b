/*
 * Finds the characters that change a text's layout and rewrites a peer's text without them:
 * direction controls are dropped and the two separators become spaces.
 */
#include "core/peertext.h"

#include <algorithm>

bool isDisplayControl(QChar c)
{
    const ushort u = c.unicode();
    return u == 0x061c || u == 0x200e || u == 0x200f || (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069) ||
           u == 0x2028 || u == 0x2029;
}

QString neutraliseDisplayControls(const QString &text)
{
    // Text holding none is returned as it is, without a copy.
    if (std::none_of(text.cbegin(), text.cend(), isDisplayControl))
        return text;
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        if (!isDisplayControl(c))
            shown += c;
        else if (c.unicode() == 0x2028 || c.unicode() == 0x2029)
            shown += QLatin1Char(' ');
    }
    return shown;
}
