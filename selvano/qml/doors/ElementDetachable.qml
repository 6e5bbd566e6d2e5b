import QtQuick 2.13
import QtQuick.Window 2.13
import selvano 1.0

// A panel of a page that moves into a window of its own while `detached` and comes back when the
// window is closed. Its content is `contentItem`, held by an item that follows the panel's place.
Item {
    id: root

    property bool detached: false
    property alias name: window.name
    property Item contentItem: MLabel {
        text: qsTr("Place holder") + I18n.locale
    }
    // The window, for tests and for a caller that wants to place it.
    readonly property alias window: window

    Item {
        id: holder
        objectName: "detachableHolder"
        width: parent ? parent.width : 0
        height: parent ? parent.height : 0
    }

    function adoptContent() {
        if (!contentItem)
            return
        contentItem.parent = holder
        contentItem.anchors.fill = holder
    }
    onContentItemChanged: adoptContent()
    Component.onCompleted: adoptContent()

    WinDetachView {
        id: window
        visible: root.detached
        onClosing: root.detached = false
    }

    state: detached ? "detached" : "attached"
    states: [
        State {
            name: "attached"
            ParentChange { target: holder; parent: root; x: 0; y: 0 }
        },
        State {
            name: "detached"
            ParentChange { target: holder; parent: window.container; x: 0; y: 0 }
        }
    ]
}
