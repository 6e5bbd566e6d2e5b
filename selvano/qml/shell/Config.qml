pragma Singleton
import QtQuick 2.13
import selvano 1.0

// The colour theme, the view state the pages share, and the hooks through which pages reach each
// other: the page able to act fills its hook when it is completed; the others call the function.
Item {
    id: config
    visible: false

    property ListModel languagesModel: ListModel {
        ListElement { name: "English"; code: "en_US" }
        ListElement { name: "Portuguese"; code: "pt_BR" }
    }

    property QtObject theme: QtObject {
        property int defaultMargin: 5
        property int treeIndent: 10
        readonly property int iconSize: 24
        property color background: "#152a38"
        property color lighter1: "#29435c"
        property color lighter2: "#556e53"
        property color foreground: "#d1d4c9"
    }

    property QtObject video: QtObject {
        property real widthHeightRatio: 16.0 / 9.0
        property int numColumns: 3
        property int objectModeByDefault: Object.ModeRecordings
        property string currentLayout: ""
    }

    // The streams an import makes start in the multiple view's mode, so that its buttons and its
    // cells agree after a new sign-in.
    Binding {
        target: RepoObjects
        property: "importedStreamMode"
        value: config.video.objectModeByDefault
    }

    property QtObject app: QtObject {
        readonly property string settingsFile: Utils.appDataDir() + "/settings.ini"

        readonly property int multipleView: 0
        readonly property int singleView: 1
        readonly property int recordingsView: 2
        readonly property int layoutView: 3

        property int currentView: multipleView
        onCurrentViewChanged: console.assert(currentView >= multipleView && currentView <= layoutView,
                                             "currentView out of range: " + currentView)
        property var currentObject: null
        property var currentConsumer: ""

        property var _toMultipleView: null
        property var _toSingleView: null
        property var _toRecordingsView: null
        property var _openAddView: null
        property var _openDefish: null
        property var _openLiveView: null
        property var _openSearchPos: null
        property var _openDoorsView: null
        property var _openLoading: null
        property var _hideLoading: null

        function toMultipleView() {
            console.assert(_toMultipleView !== null, "\"_toMultipleView\" must not null")
            _toMultipleView()
        }
        function toSingleView(obj, consumer) {
            console.assert(_toSingleView !== null, "\"_toSingleView\" must not null")
            console.assert(obj, "\"obj\" must not null")
            _toSingleView(obj, consumer)
            console.assert(currentObject === obj, "currentObject is not the object asked for")
        }
        function toRecordingsView(obj) {
            console.assert(_toRecordingsView !== null, "\"_toRecordingsView\" must not null")
            console.assert(obj, "\"obj\" must not null")
            _toRecordingsView(obj)
            console.assert(currentObject === obj, "currentObject is not the object asked for")
        }
        function openAddView(obj) {
            console.assert(_openAddView !== null, "\"_openAddView\" must not null")
            console.assert(obj, "\"obj\" must not null")
            _openAddView(obj)
        }
        function openDefish(obj, consumer) {
            console.assert(_openDefish !== null, "\"_openDefish\" must not null")
            _openDefish(obj, consumer)
        }
        function openLiveView() {
            console.assert(_openLiveView !== null, "\"_openLiveView\" must not null")
            _openLiveView()
        }
        function openSearchPos() {
            console.assert(_openSearchPos !== null, "\"_openSearchPos\" must not null")
            _openSearchPos()
        }
        function openDoorsView() {
            console.assert(_openDoorsView !== null, "\"_openDoorsView\" must not null")
            _openDoorsView()
        }
        function openLoading() {
            console.assert(_openLoading !== null, "\"_openLoading\" must not null")
            _openLoading()
        }
        function hideLoading() {
            console.assert(_hideLoading !== null, "\"_hideLoading\" must not null")
            _hideLoading()
        }
    }

    property QtObject message: QtObject {
        property var _error: null
        property var _info: null

        function error(msg) {
            console.assert(_error !== null, "\"_error\" must not null")
            console.assert(msg !== undefined && msg !== null, "\"msg\" must not null")
            _error(msg)
        }
        function info(msg) {
            console.assert(_info !== null, "\"_info\" must not null")
            console.assert(msg !== undefined && msg !== null, "\"msg\" must not null")
            _info(msg)
        }
    }

    property QtObject viewSettings: QtObject {
        property bool showObjectsTree: true
    }

    property QtObject treeObjects: QtObject {
        property bool showStreams: true
        property bool showDoors: false
        property bool showSwitches: false
    }

    // The object tree fills these; until it exists they do nothing.
    property QtObject gatewayOps: QtObject {
        property var _expand: null
        property var _colspan: null

        function expand() {
            if (_expand)
                _expand()
        }
        function colspan() {
            if (_colspan)
                _colspan()
        }
    }
}
