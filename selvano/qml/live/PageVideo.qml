import QtQuick 2.13
import selvano 1.0

// The "Live view" tab: the multiple, single, recordings or layout page, as Config.app.currentView
// says.
Item {
    id: root

    function choosePage() {
        var app = Config.app
        switch (app.currentView) {
        case app.multipleView:
            loader.setSource("PageMultipleview.qml")
            break
        case app.singleView:
            loader.setSource("PageSingleview.qml", { "objectInstance": app.currentObject, "consumer": app.currentConsumer })
            break
        case app.recordingsView:
            loader.setSource("PageRecordingsView.qml", { "objectInstance": app.currentObject })
            break
        case app.layoutView:
            loader.setSource("PageLayoutView.qml", { "objectInstance": app.currentObject })
            break
        default:
            loader.source = ""
            console.assert(false, "Should not reach")
        }
    }

    Loader {
        id: loader
        objectName: "pageLoader"
        anchors.fill: parent
        anchors.leftMargin: Config.theme.defaultMargin
    }

    Connections {
        target: Config.app
        function onCurrentViewChanged() {
            root.choosePage()
        }
    }

    Component.onCompleted: {
        Config.app._toMultipleView = function() {
            Config.app.currentObject = null
            Config.app.currentView = Config.app.multipleView
        }
        Config.app._toSingleView = function(obj, consumer) {
            Config.app.currentObject = obj
            Config.app.currentConsumer = consumer
            Config.app.currentView = Config.app.singleView
        }
        Config.app._toRecordingsView = function(obj) {
            // The recordings page is made for one stream: shown for another, it is made anew.
            var other = Config.app.currentView === Config.app.recordingsView
                        && (!loader.item || loader.item.objectInstance !== obj)
            Config.app.currentObject = obj
            Config.app.currentView = Config.app.recordingsView
            if (other)
                root.choosePage()
        }
        choosePage()
    }
}
