<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1">
<context>
    <name>CustomTableViewDelegate</name>
    <message>
        <source>Open in folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Keyframe</name>
    <message>
        <source>Time: %1 </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>%1 saved</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed to save project for %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TavroluxZelvo</name>
    <message>
        <source>Ctrl+Shift+B</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ctrl+B</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>exportTask</name>
    <message>
        <source>Export Tasks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exporting </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>0/0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>0.0KB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>0.00%</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>placeholder</name>
    <message>
        <source>Drag&amp;Drop 360 degree video/picture here
Support mp4, mp3, tavp, tavv</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zelvo::CalibDock</name>
    <message>
        <source>Stitching Optimization</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zelvo::CustomMessageBox</name>
    <message>
        <source>NoButton</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Yes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Yes to All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No to All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Abort</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Retry</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ignore</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Discard</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apply</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>RestoreDefaults</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zelvo::ExportTasksList</name>
    <message>
        <source>Export Tasks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File Size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Status</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Operation</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;b&gt;Source:&lt;/b&gt; %1&lt;br/&gt;&lt;b&gt;Resolution:&lt;/b&gt; %2&lt;br/&gt;&lt;b&gt;Bitrate:&lt;/b&gt; %3Mbps&lt;br/&gt;&lt;b&gt;Duration:&lt;/b&gt; %4&lt;br/&gt;&lt;b&gt;Start Time:&lt;/b&gt; %5</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>queuing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Finished</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Succeed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The task is not finished yet, are you sure you want to cancel?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>0.0KB</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zelvo::FootageListPanel</name>
    <message>
        <source>Expand or collapse panel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Footages</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Thumbnail Mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>List Mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete Footage</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zelvo::FootageListWidget</name>
    <message>
        <source>Remove</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File Properties</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Batch Export</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start Export</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Revel in Shell</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The file doesn&apos;t exist in file system!</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zelvo::KeyFrameSettingsDock</name>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete selected keyframe</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Timestamp:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pan Angle:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tilt Angle:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fov:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Distance:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Key Frame</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Smooth Dissolve</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Slip-In Fade-Out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fade-In Slip-Out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Slip-In Slip-Out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fade-In Fade-Out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>None</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Transitions</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keyframes should be in the trim range and one time point can only have one keyframe!</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zelvo::LogoDock</name>
    <message>
        <source>Use Bottom Logo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Suggestion: use 500x500 with PNG format is better</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select Logo Image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Images (*.png *.jpg)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zelvo::PlayerCanvas</name>
    <message>
        <source>Failed to load the file since it&apos;s corrupted.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zelvo::PlayerSwitcher</name>
    <message>
        <source>Capture Mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pano Mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Switch Projection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>export footage</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Progress</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>fov:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>distance:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Asteroid</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Crystal View</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fisheye</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Perspective</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Equirectangular</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Screen capture doesn&apos;t support images, bullet time videos and non panoramic videos</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zelvo::PlayerToolBar</name>
    <message>
        <source>Mark as key frame</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Trim left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Trim begin position</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Play or pause</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Trim end position</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Trim right</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Take snapshot</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Play volume</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Full screen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Aspect Ratio</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ratio 1:1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ratio 4:3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ratio 9:16</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ratio 16:9</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ratio 2.35:1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Custom...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zelvo::RunnableExporter</name>
    <message>
        <source>The file is exported already or extra metadata is missing</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zelvo::StitchingDock</name>
    <message>
        <source>Stabilization</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use Glydra</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enable stabilization can improve 
visual quality for videos and images</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Directional Stabilization</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stitching</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Diving Shell(Under water)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Diving Shell(Above water)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waterproof Case</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Normal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Projection Type</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Horizontal VR180 3D(LR)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Horizontal VR180 3D(RL)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vertical VR180 3D(LR)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vertical VR180 3D(RL)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>VR360 3D(LR)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>VR360 3D(RL)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Automatic horizontal correction</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use glydra</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use gyroscopic stabilization</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zelvo::StitchingPreferencePanel</name>
    <message>
        <source>Collapse or expand</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Application</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Calibration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Logo Settings</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zelvo::TavroluxZelvo</name>
    <message>
        <source>The changes you made hasn&apos;t been saved.
Do you want to save your changes?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Can&apos;t connect to server, please check network configuration.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connection timeout, please check your network configuration.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown network error, please try again in later.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zelvo::TimelinePanel</name>
    <message>
        <source>Composition</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zelvo::TimelineZoomer</name>
    <message>
        <source>Zoom out timeline</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zoom in timeline</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zelvo::VolumeControl</name>
    <message>
        <source>volume</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zelvo::util::PathResolver</name>
    <message>
        <source>_screenshot</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
