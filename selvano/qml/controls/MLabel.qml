import QtQuick 2.13
import QtQuick.Controls 2.13

// Plain text by default: labels also show texts that come from the event server and the gateways,
// which must never be read as markup.
Label {
    color: Config.theme.foreground
    textFormat: Text.PlainText
}
