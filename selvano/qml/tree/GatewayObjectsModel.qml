import QtQuick 2.13
import SortFilterProxyModel 0.2
import selvano 1.0

// The objects under one gateway, of the kinds asked for, whose names match the filter: the rows
// under a gateway in the object tree panel and in the stream chooser.
SortFilterProxyModel {
    id: objects

    // The gateway's id.
    property string gatewayId: ""
    // Which kinds are listed.
    property bool streams: true
    property bool doors: false
    property bool switches: false
    // A regular expression matched case-insensitively against the names; empty lists every name.
    property string nameFilter: ""

    sourceModel: RepoObjects
    filters: [
        AnyOf {
            filters: [
                ValueFilter {
                    roleName: "objType"
                    value: Object.TypeStream
                    enabled: objects.streams
                },
                ValueFilter {
                    roleName: "objType"
                    value: Object.TypeSensor
                    enabled: objects.doors
                },
                ValueFilter {
                    roleName: "objType"
                    value: Object.TypeActuator
                    enabled: objects.switches
                }
            ]
        },
        ValueFilter {
            roleName: "objIdParent"
            value: objects.gatewayId
        },
        RegExpFilter {
            roleName: "objName"
            pattern: objects.nameFilter
            caseSensitivity: Qt.CaseInsensitive
        }
    ]
}
