// Helpers of the timeline documents.

function trackHeight(isAudio) {
    return isAudio ? Math.max(40, TimelineModel.trackHeight) : TimelineModel.trackHeight * 2
}

function scrollIfNeeded() {
}
