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
    // The panels of a page open their windows this many steps apart (0 for the first), so that
    // they do not open on top of each other over the main window.
    property int cascade: 0
    // The window has been placed once; later the operator's placement stays.
    property bool placed: false

    // Over the middle of the main window, a step down and right per cascade step.
    function placeWindow() {
        var main = root.Window.window
        if (placed || !main)
            return
        var step = 48 * cascade
        window.x = main.x + Math.max(0, (main.width - window.width) / 2) + step - 48
        window.y = main.y + Math.max(0, (main.height - window.height) / 2) + step - 48
        placed = true
    }
    onDetachedChanged: {
        if (detached)
            placeWindow()
        window.visible = detached
    }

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
