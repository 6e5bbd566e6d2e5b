import QtQuick 2.13
import QtQuick.Controls 2.13

Menu {
    id: control

    // As wide as its widest entry, so that no entry is cut off in any language.
    width: {
        var widest = 150
        for (var i = 0; i < count; ++i) {
            var entry = itemAt(i)
            if (entry)
                widest = Math.max(widest, entry.implicitWidth + leftPadding + rightPadding)
        }
        return widest
    }

    background: Rectangle {
        implicitWidth: 150
        implicitHeight: 20
        color: Config.theme.lighter1
        border.color: Config.theme.lighter2
    }
}
