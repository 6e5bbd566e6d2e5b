#include "core/urlredaction.h"

namespace {

const QLatin1String kHidden("***");

bool isSchemeChar(QChar c, bool first)
{
    if (c.unicode() > 127)
        return false;
    const char ch = char(c.unicode());
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))
        return true;
    return !first && ((ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == '.');
}

// Where the scheme of the "://" at sep begins, or -1 when no valid scheme stands right before it.
int schemeStart(const QString &text, int sep)
{
    int start = sep;
    while (start > 0 && isSchemeChar(text.at(start - 1), false))
        --start;
    // The scheme starts at its first letter: skip leading digits and signs.
    while (start < sep && !isSchemeChar(text.at(start), true))
        ++start;
    return start < sep ? start : -1;
}

bool allDigits(const QStringRef &s)
{
    if (s.isEmpty())
        return false;
    for (const QChar c : s)
        if (!c.isDigit())
            return false;
    return true;
}

// The URL whose user information begins at authStart; the caller found its "://".
QString redactFrom(const QString &url, int authStart)
{
    int authEnd = authStart;
    while (authEnd < url.size()) {
        const QChar c = url.at(authEnd);
        if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#'))
            break;
        ++authEnd;
    }
    // The user information ends at the authority's last '@' (an unencoded '@' belongs to the
    // password, as URL parsers read it).
    int at = url.lastIndexOf(QLatin1Char('@'), authEnd - 1);
    if (at < authStart)
        at = -1;
    const int colon = url.indexOf(QLatin1Char(':'), authStart);
    if (at < 0) {
        // No '@' before the first '/', '?' or '#': either there is no user information, or the
        // password holds one of those characters unencoded ("user:pa/ss@host"). What follows the
        // colon is a port when it is all digits; otherwise a later '@' closes a password.
        if (colon < 0 || colon >= authEnd || allDigits(url.midRef(colon + 1, authEnd - colon - 1)))
            return url;
        if (url.at(authStart) == QLatin1Char('['))
            return url; // an IPv6 host: its colons are no password's

        at = url.indexOf(QLatin1Char('@'), authEnd);
        if (at < 0)
            return url;
    }
    if (colon < 0 || colon > at)
        return url; // a user name alone
    return url.left(colon + 1) + kHidden + url.mid(at);
}

bool endsToken(QChar c)
{
    return c.isSpace() || c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('<')
        || c == QLatin1Char('>') || c == QLatin1Char('`');
}

} // namespace

QString redactedUrl(const QString &url)
{
    const int sep = url.indexOf(QLatin1String("://"));
    if (sep < 0 || schemeStart(url, sep) != 0)
        return url;
    return redactFrom(url, sep + 3);
}

QString redactUrlPasswords(const QString &text)
{
    if (!text.contains(QLatin1Char('@')))
        return text;
    QString out = text;
    int from = 0;
    for (;;) {
        const int sep = out.indexOf(QLatin1String("://"), from);
        if (sep < 0)
            break;
        const int start = schemeStart(out, sep);
        if (start >= 0) {
            int end = sep + 3;
            while (end < out.size() && !endsToken(out.at(end)))
                ++end;
            const QString url = out.mid(start, end - start);
            const QString hidden = redactFrom(url, sep + 3 - start);
            if (hidden != url)
                out.replace(start, end - start, hidden);
        }
        // On from just after this "://": a URL inside this one (a redirect in a query) is looked at too.
        from = sep + 3;
    }
    return out;
}
