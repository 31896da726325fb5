.pragma library
// Colours of the timeline.

var background = "#232323"
var accent = "#ffd200"
var playhead = "#707070"
var menuText = "#EBEBEB"
