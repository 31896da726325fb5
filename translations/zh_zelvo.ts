<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1">
<context>
    <name>CustomTableViewDelegate</name>
    <message>
        <source>Open in folder</source>
        <translation>在文件夹中打开</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
</context>
<context>
    <name>Keyframe</name>
    <message>
        <source>Time: %1 </source>
        <translation>时间：%1 </translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>复制</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>%1 saved</source>
        <translation>%1 已保存</translation>
    </message>
    <message>
        <source>Failed to save project for %1</source>
        <translation>无法保存 %1 的工程</translation>
    </message>
    <message>
        <source>Error: %1</source>
        <translation>错误：%1</translation>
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
        <translation>导出任务</translation>
    </message>
    <message>
        <source>Exporting </source>
        <translation>正在导出 </translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>清除</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>全选</translation>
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
        <translation>将 360 度视频/图片拖放到此处
支持 mp4、mp3、tavp、tavv</translation>
    </message>
</context>
<context>
    <name>zelvo::CalibDock</name>
    <message>
        <source>Stitching Optimization</source>
        <translation>拼接优化</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>重置</translation>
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
        <translation>确定</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Save All</source>
        <translation>全部保存</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>打开</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>是</translation>
    </message>
    <message>
        <source>Yes to All</source>
        <translation>全部是</translation>
    </message>
    <message>
        <source>No</source>
        <translation>否</translation>
    </message>
    <message>
        <source>No to All</source>
        <translation>全部否</translation>
    </message>
    <message>
        <source>Abort</source>
        <translation>中止</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Ignore</source>
        <translation>忽略</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Discard</source>
        <translation>放弃</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>帮助</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>应用</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>重置</translation>
    </message>
    <message>
        <source>RestoreDefaults</source>
        <translation>恢复默认</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>未知</translation>
    </message>
</context>
<context>
    <name>zelvo::ExportTasksList</name>
    <message>
        <source>Export Tasks</source>
        <translation>导出任务</translation>
    </message>
    <message>
        <source>File Name</source>
        <translation>文件名</translation>
    </message>
    <message>
        <source>File Size</source>
        <translation>文件大小</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>状态</translation>
    </message>
    <message>
        <source>Operation</source>
        <translation>操作</translation>
    </message>
    <message>
        <source>&lt;b&gt;Source:&lt;/b&gt; %1&lt;br/&gt;&lt;b&gt;Resolution:&lt;/b&gt; %2&lt;br/&gt;&lt;b&gt;Bitrate:&lt;/b&gt; %3Mbps&lt;br/&gt;&lt;b&gt;Duration:&lt;/b&gt; %4&lt;br/&gt;&lt;b&gt;Start Time:&lt;/b&gt; %5</source>
        <translation>&lt;b&gt;源文件：&lt;/b&gt; %1&lt;br/&gt;&lt;b&gt;分辨率：&lt;/b&gt; %2&lt;br/&gt;&lt;b&gt;码率：&lt;/b&gt; %3Mbps&lt;br/&gt;&lt;b&gt;时长：&lt;/b&gt; %4&lt;br/&gt;&lt;b&gt;开始时间：&lt;/b&gt; %5</translation>
    </message>
    <message>
        <source>queuing</source>
        <translation>排队中</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Finished</source>
        <translation>已完成</translation>
    </message>
    <message>
        <source>Succeed</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>The task is not finished yet, are you sure you want to cancel?</source>
        <translation>任务尚未完成，确定要取消吗？</translation>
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
        <translation>展开或折叠面板</translation>
    </message>
    <message>
        <source>Footages</source>
        <translation>素材</translation>
    </message>
    <message>
        <source>Thumbnail Mode</source>
        <translation>缩略图模式</translation>
    </message>
    <message>
        <source>List Mode</source>
        <translation>列表模式</translation>
    </message>
    <message>
        <source>Delete Footage</source>
        <translation>删除素材</translation>
    </message>
</context>
<context>
    <name>zelvo::FootageListWidget</name>
    <message>
        <source>Remove</source>
        <translation>移除</translation>
    </message>
    <message>
        <source>File Properties</source>
        <translation>文件属性</translation>
    </message>
    <message>
        <source>Batch Export</source>
        <translation>批量导出</translation>
    </message>
    <message>
        <source>Start Export</source>
        <translation>开始导出</translation>
    </message>
    <message>
        <source>Revel in Shell</source>
        <translation>在文件管理器中显示</translation>
    </message>
    <message>
        <source>Clear All</source>
        <translation>全部清除</translation>
    </message>
    <message>
        <source>The file doesn&apos;t exist in file system!</source>
        <translation>文件系统中不存在该文件！</translation>
    </message>
</context>
<context>
    <name>zelvo::KeyFrameSettingsDock</name>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Delete selected keyframe</source>
        <translation>删除选中的关键帧</translation>
    </message>
    <message>
        <source>Timestamp:</source>
        <translation>时间戳：</translation>
    </message>
    <message>
        <source>Pan Angle:</source>
        <translation>水平角：</translation>
    </message>
    <message>
        <source>Tilt Angle:</source>
        <translation>俯仰角：</translation>
    </message>
    <message>
        <source>Fov:</source>
        <translation>视场角：</translation>
    </message>
    <message>
        <source>Distance:</source>
        <translation>距离：</translation>
    </message>
    <message>
        <source>Key Frame</source>
        <translation>关键帧</translation>
    </message>
    <message>
        <source>Smooth Dissolve</source>
        <translation>平滑溶解</translation>
    </message>
    <message>
        <source>Slip-In Fade-Out</source>
        <translation>滑入淡出</translation>
    </message>
    <message>
        <source>Fade-In Slip-Out</source>
        <translation>淡入滑出</translation>
    </message>
    <message>
        <source>Slip-In Slip-Out</source>
        <translation>滑入滑出</translation>
    </message>
    <message>
        <source>Fade-In Fade-Out</source>
        <translation>淡入淡出</translation>
    </message>
    <message>
        <source>None</source>
        <translation>无</translation>
    </message>
    <message>
        <source>Transitions</source>
        <translation>转场</translation>
    </message>
    <message>
        <source>Keyframes should be in the trim range and one time point can only have one keyframe!</source>
        <translation>关键帧必须位于剪辑范围内，且同一时间点只能有一个关键帧！</translation>
    </message>
</context>
<context>
    <name>zelvo::LogoDock</name>
    <message>
        <source>Use Bottom Logo</source>
        <translation>使用底部标志</translation>
    </message>
    <message>
        <source>Change...</source>
        <translation>更改...</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>重置</translation>
    </message>
    <message>
        <source>Suggestion: use 500x500 with PNG format is better</source>
        <translation>建议：使用 500x500 的 PNG 图片效果更好</translation>
    </message>
    <message>
        <source>Select Logo Image</source>
        <translation>选择标志图片</translation>
    </message>
    <message>
        <source>Images (*.png *.jpg)</source>
        <translation>图片 (*.png *.jpg)</translation>
    </message>
</context>
<context>
    <name>zelvo::PlayerCanvas</name>
    <message>
        <source>Failed to load the file since it&apos;s corrupted.</source>
        <translation>文件已损坏，无法加载。</translation>
    </message>
</context>
<context>
    <name>zelvo::PlayerSwitcher</name>
    <message>
        <source>Capture Mode</source>
        <translation>截取模式</translation>
    </message>
    <message>
        <source>Pano Mode</source>
        <translation>全景模式</translation>
    </message>
    <message>
        <source>Switch Projection</source>
        <translation>切换投影</translation>
    </message>
    <message>
        <source>export footage</source>
        <translation>导出素材</translation>
    </message>
    <message>
        <source>&amp;Progress</source>
        <translation>进度(&amp;P)</translation>
    </message>
    <message>
        <source>fov:</source>
        <translation>视场角：</translation>
    </message>
    <message>
        <source>distance:</source>
        <translation>距离：</translation>
    </message>
    <message>
        <source>Asteroid</source>
        <translation>小行星</translation>
    </message>
    <message>
        <source>Crystal View</source>
        <translation>水晶球</translation>
    </message>
    <message>
        <source>Fisheye</source>
        <translation>鱼眼</translation>
    </message>
    <message>
        <source>Perspective</source>
        <translation>透视</translation>
    </message>
    <message>
        <source>Equirectangular</source>
        <translation>等距柱状</translation>
    </message>
    <message>
        <source>Screen capture doesn&apos;t support images, bullet time videos and non panoramic videos</source>
        <translation>截取模式不支持图片、子弹时间视频和非全景视频</translation>
    </message>
</context>
<context>
    <name>zelvo::PlayerToolBar</name>
    <message>
        <source>Mark as key frame</source>
        <translation>标记为关键帧</translation>
    </message>
    <message>
        <source>Trim left</source>
        <translation>向左剪辑</translation>
    </message>
    <message>
        <source>Trim begin position</source>
        <translation>剪辑起点</translation>
    </message>
    <message>
        <source>Play or pause</source>
        <translation>播放或暂停</translation>
    </message>
    <message>
        <source>Trim end position</source>
        <translation>剪辑终点</translation>
    </message>
    <message>
        <source>Trim right</source>
        <translation>向右剪辑</translation>
    </message>
    <message>
        <source>Take snapshot</source>
        <translation>截图</translation>
    </message>
    <message>
        <source>Play volume</source>
        <translation>播放音量</translation>
    </message>
    <message>
        <source>Full screen</source>
        <translation>全屏</translation>
    </message>
    <message>
        <source>Aspect Ratio</source>
        <translation>画面比例</translation>
    </message>
    <message>
        <source>Ratio 1:1</source>
        <translation>比例 1:1</translation>
    </message>
    <message>
        <source>Ratio 4:3</source>
        <translation>比例 4:3</translation>
    </message>
    <message>
        <source>Ratio 9:16</source>
        <translation>比例 9:16</translation>
    </message>
    <message>
        <source>Ratio 16:9</source>
        <translation>比例 16:9</translation>
    </message>
    <message>
        <source>Ratio 2.35:1</source>
        <translation>比例 2.35:1</translation>
    </message>
    <message>
        <source>Custom...</source>
        <translation>自定义...</translation>
    </message>
</context>
<context>
    <name>zelvo::RunnableExporter</name>
    <message>
        <source>The file is exported already or extra metadata is missing</source>
        <translation>文件已导出或缺少附加元数据</translation>
    </message>
</context>
<context>
    <name>zelvo::StitchingDock</name>
    <message>
        <source>Stabilization</source>
        <translation>防抖</translation>
    </message>
    <message>
        <source>Use Glydra</source>
        <translation>使用 Glydra</translation>
    </message>
    <message>
        <source>Enable stabilization can improve 
visual quality for videos and images</source>
        <translation>开启防抖可以提升
视频和图片的观感</translation>
    </message>
    <message>
        <source>Directional Stabilization</source>
        <translation>方向锁定</translation>
    </message>
    <message>
        <source>Stitching</source>
        <translation>拼接</translation>
    </message>
    <message>
        <source>Diving Shell(Under water)</source>
        <translation>潜水壳（水下）</translation>
    </message>
    <message>
        <source>Diving Shell(Above water)</source>
        <translation>潜水壳（水上）</translation>
    </message>
    <message>
        <source>Waterproof Case</source>
        <translation>防水壳</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>普通</translation>
    </message>
    <message>
        <source>Projection Type</source>
        <translation>投影类型</translation>
    </message>
    <message>
        <source>Horizontal VR180 3D(LR)</source>
        <translation>水平 VR180 3D（左右）</translation>
    </message>
    <message>
        <source>Horizontal VR180 3D(RL)</source>
        <translation>水平 VR180 3D（右左）</translation>
    </message>
    <message>
        <source>Vertical VR180 3D(LR)</source>
        <translation>垂直 VR180 3D（左右）</translation>
    </message>
    <message>
        <source>Vertical VR180 3D(RL)</source>
        <translation>垂直 VR180 3D（右左）</translation>
    </message>
    <message>
        <source>VR360 3D(LR)</source>
        <translation>VR360 3D（左右）</translation>
    </message>
    <message>
        <source>VR360 3D(RL)</source>
        <translation>VR360 3D（右左）</translation>
    </message>
    <message>
        <source>Automatic horizontal correction</source>
        <translation>自动水平校正</translation>
    </message>
    <message>
        <source>Use glydra</source>
        <translation>使用 Glydra</translation>
    </message>
    <message>
        <source>Use gyroscopic stabilization</source>
        <translation>使用陀螺仪防抖</translation>
    </message>
</context>
<context>
    <name>zelvo::StitchingPreferencePanel</name>
    <message>
        <source>Collapse or expand</source>
        <translation>折叠或展开</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>应用</translation>
    </message>
    <message>
        <source>Calibration</source>
        <translation>校准</translation>
    </message>
    <message>
        <source>Logo Settings</source>
        <translation>标志设置</translation>
    </message>
</context>
<context>
    <name>zelvo::TavroluxZelvo</name>
    <message>
        <source>The changes you made hasn&apos;t been saved.
Do you want to save your changes?</source>
        <translation>您所做的更改尚未保存。
是否保存更改？</translation>
    </message>
    <message>
        <source>Can&apos;t connect to server, please check network configuration.</source>
        <translation>无法连接服务器，请检查网络配置。</translation>
    </message>
    <message>
        <source>Connection timeout, please check your network configuration.</source>
        <translation>连接超时，请检查网络配置。</translation>
    </message>
    <message>
        <source>Unknown network error, please try again in later.</source>
        <translation>未知网络错误，请稍后重试。</translation>
    </message>
</context>
<context>
    <name>zelvo::TimelinePanel</name>
    <message>
        <source>Composition</source>
        <translation>合成</translation>
    </message>
</context>
<context>
    <name>zelvo::TimelineZoomer</name>
    <message>
        <source>Zoom out timeline</source>
        <translation>缩小时间线</translation>
    </message>
    <message>
        <source>Zoom in timeline</source>
        <translation>放大时间线</translation>
    </message>
</context>
<context>
    <name>zelvo::VolumeControl</name>
    <message>
        <source>volume</source>
        <translation>音量</translation>
    </message>
</context>
<context>
    <name>zelvo::util::PathResolver</name>
    <message>
        <source>_screenshot</source>
        <translation>_截图</translation>
    </message>
</context>
</TS>
