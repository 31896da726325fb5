<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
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
    <name>QFileDialog</name>
    <message>
        <source>Open</source>
        <translation>打开</translation>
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
    <message>
        <source>Loading files...(1/%1)</source>
        <translation>正在加载文件...(1/%1)</translation>
    </message>
    <message>
        <source>Invalid project file: %1</source>
        <translation>无效的工程文件：%1</translation>
    </message>
    <message>
        <source>Loading file...(%1/%2)</source>
        <translation>正在加载文件...(%1/%2)</translation>
    </message>
    <message>
        <source>Original%1</source>
        <translation>原始%1</translation>
    </message>
    <message>
        <source>The files you selected can&apos;t be exported and they will be ignored!</source>
        <translation>您选中的文件无法导出，将被忽略！</translation>
    </message>
    <message>
        <source>Some files can&apos;t be exported and they will be ignored!</source>
        <translation>部分文件无法导出，将被忽略！</translation>
    </message>
    <message>
        <source>The project file %1 was made by a newer version of this program (project format %2) and cannot be read here.</source>
        <translation>工程文件 %1 由更新版本的程序创建（工程格式 %2），此版本无法读取。</translation>
    </message>
    <message>
        <source>The project file %1 was made by an older version of this program (project format %2) and cannot be read here.</source>
        <translation>工程文件 %1 由旧版本的程序创建（工程格式 %2），此版本无法读取。</translation>
    </message>
    <message>
        <source>The project file %1 is damaged and cannot be read.</source>
        <translation>工程文件 %1 已损坏，无法读取。</translation>
    </message>
    <message>
        <source>The project file %1 cannot be opened: its media file %2 is missing.</source>
        <translation>无法打开工程文件 %1：其媒体文件 %2 不存在。</translation>
    </message>
    <message>
        <source>The clip opens without it. The file is left as it is; saving moves it to %1 and writes a new project file.</source>
        <translation>剪辑将不使用该文件打开。该文件保持原样；保存时会将其移至 %1，并写入新的工程文件。</translation>
    </message>
    <message>
        <source>The project file %1 was changed by another window or program since it was read or saved here.
Do you want to overwrite it with your changes?</source>
        <translation>工程文件 %1 在此处读取或保存之后已被其他窗口或程序修改。
是否用您的更改覆盖它？</translation>
    </message>
    <message>
        <source>%1 saved; the project file that could not be read was moved to %2</source>
        <translation>%1 已保存；无法读取的工程文件已移至 %2</translation>
    </message>
    <message>
        <source>Another window or program is saving the same project.</source>
        <translation>另一个窗口或程序正在保存同一工程。</translation>
    </message>
    <message>
        <source>%1 cannot be written: there is no permission, or the disk is read-only.</source>
        <translation>无法写入 %1：没有权限，或磁盘为只读。</translation>
    </message>
    <message>
        <source>The disk that holds %1 is full.</source>
        <translation>%1 所在的磁盘已满。</translation>
    </message>
    <message>
        <source>The system reported: %1</source>
        <translation>系统报告：%1</translation>
    </message>
    <message>
        <source>The lock file %1 belongs to another user and cannot be removed.</source>
        <translation>锁文件 %1 属于其他用户，无法删除。</translation>
    </message>
    <message>
        <source>Something other than a lock file stands at %1.</source>
        <translation>%1 处存在的不是锁文件。</translation>
    </message>
    <message>
        <source>Another window or program took over the lock file %1 while this save was held up; the project file was not written.</source>
        <translation>保存受阻期间，另一个窗口或程序接管了锁文件 %1；工程文件未写入。</translation>
    </message>
    <message>
        <source>Another window or program saved %1 while this save was held up; its save may have been replaced.</source>
        <translation>保存受阻期间，另一个窗口或程序保存了 %1；它保存的内容可能已被替换。</translation>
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
    <name>TavroluxZelvoClass</name>
    <message>
        <source>Tavrolux Zelvo for YENDA X</source>
        <translation>Tavrolux Zelvo for YENDA X</translation>
    </message>
    <message>
        <source>File(&amp;F)</source>
        <translation>文件(&amp;F)</translation>
    </message>
    <message>
        <source>Files and projects</source>
        <translation>文件和工程</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>播放</translation>
    </message>
    <message>
        <source>Audio</source>
        <translation>音频</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Languages</source>
        <translation>语言</translation>
    </message>
    <message>
        <source>Help(&amp;H)</source>
        <translation>帮助(&amp;H)</translation>
    </message>
    <message>
        <source>Window</source>
        <translation>窗口</translation>
    </message>
    <message>
        <source>Edit(&amp;E)</source>
        <translation>编辑(&amp;E)</translation>
    </message>
    <message>
        <source>Batch Export...</source>
        <translation>批量导出...</translation>
    </message>
    <message>
        <source>Batch Exporting</source>
        <translation>批量导出</translation>
    </message>
    <message>
        <source>Batch exporting for all selected footages</source>
        <translation>批量导出所有选中的素材</translation>
    </message>
    <message>
        <source>Quit(&amp;Q)</source>
        <translation>退出(&amp;Q)</translation>
    </message>
    <message>
        <source>Quit this program</source>
        <translation>退出本程序</translation>
    </message>
    <message>
        <source>Ctrl+Q</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export(&amp;B)...</source>
        <translation>导出(&amp;B)...</translation>
    </message>
    <message>
        <source>start to export clips including in the timeline</source>
        <translation>开始导出时间线中的片段</translation>
    </message>
    <message>
        <source>Ctrl+B</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Official Website...</source>
        <translation>官方网站...</translation>
    </message>
    <message>
        <source>go to our official website</source>
        <translation>访问我们的官方网站</translation>
    </message>
    <message>
        <source>About Tavrolux Zelvo</source>
        <translation>关于 Tavrolux Zelvo</translation>
    </message>
    <message>
        <source>Log Directory</source>
        <translation>日志目录</translation>
    </message>
    <message>
        <source>open directory containing log files and crash dumps</source>
        <translation>打开存放日志文件和崩溃报告的目录</translation>
    </message>
    <message>
        <source>Ctrl+Shift+L</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show Status Bar</source>
        <translation>显示状态栏</translation>
    </message>
    <message>
        <source>show status bar</source>
        <translation>显示状态栏</translation>
    </message>
    <message>
        <source>Play/Pause</source>
        <translation>播放/暂停</translation>
    </message>
    <message>
        <source>play or pause player</source>
        <translation>播放或暂停播放器</translation>
    </message>
    <message>
        <source>Space</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loop Playback</source>
        <translation>循环播放</translation>
    </message>
    <message>
        <source>Check to loop playback</source>
        <translation>勾选以循环播放</translation>
    </message>
    <message>
        <source>Level Up</source>
        <translation>增大音量</translation>
    </message>
    <message>
        <source>Ctrl+Up</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Level Down</source>
        <translation>减小音量</translation>
    </message>
    <message>
        <source>Ctrl+Down</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mute</source>
        <translation>静音</translation>
    </message>
    <message>
        <source>Ctrl+M</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File Properties...</source>
        <translation>文件属性...</translation>
    </message>
    <message>
        <source>Inspect file properties</source>
        <translation>查看文件属性</translation>
    </message>
    <message>
        <source>Ctrl+I</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fullscreen</source>
        <translation>全屏</translation>
    </message>
    <message>
        <source>Preferences...</source>
        <translation>偏好设置...</translation>
    </message>
    <message>
        <source>Ctrl+Shift+P</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export Progress</source>
        <translation>导出进度</translation>
    </message>
    <message>
        <source>Ctrl+P</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stitching Panel</source>
        <translation>拼接面板</translation>
    </message>
    <message>
        <source>Timeline Panel</source>
        <translation>时间线面板</translation>
    </message>
    <message>
        <source>Footages Panel</source>
        <translation>素材面板</translation>
    </message>
    <message>
        <source>Check Updates...</source>
        <translation>检查更新...</translation>
    </message>
    <message>
        <source>Open(&amp;O)...</source>
        <translation>打开(&amp;O)...</translation>
    </message>
    <message>
        <source>Open media files or project files</source>
        <translation>打开媒体文件或工程文件</translation>
    </message>
    <message>
        <source>Ctrl+O</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save(&amp;S)...</source>
        <translation>保存(&amp;S)...</translation>
    </message>
    <message>
        <source>Save changes in project file</source>
        <translation>将更改保存到工程文件</translation>
    </message>
    <message>
        <source>Ctrl+S</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Close current working project</source>
        <translation>关闭当前工程</translation>
    </message>
    <message>
        <source>Ctrl+W</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No active project</source>
        <translation>没有活动的工程</translation>
    </message>
    <message>
        <source>Copy Keyframe</source>
        <translation>复制关键帧</translation>
    </message>
    <message>
        <source>Copy selected keyframe in timeline</source>
        <translation>复制时间线中选中的关键帧</translation>
    </message>
    <message>
        <source>Ctrl+C</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paste Keyframe</source>
        <translation>粘贴关键帧</translation>
    </message>
    <message>
        <source>Paste keyframe right at the playhead</source>
        <translation>在播放头处粘贴关键帧</translation>
    </message>
    <message>
        <source>Ctrl+V</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete Keyframe</source>
        <translation>删除关键帧</translation>
    </message>
    <message>
        <source>Delete selected keyframe from timeline</source>
        <translation>从时间线删除选中的关键帧</translation>
    </message>
    <message>
        <source>Del</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add Keyframe</source>
        <translation>添加关键帧</translation>
    </message>
    <message>
        <source>Add keyframe right at the playhead</source>
        <translation>在播放头处添加关键帧</translation>
    </message>
    <message>
        <source>Ctrl+K</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Jump to Trim Start</source>
        <translation>跳到剪辑起点</translation>
    </message>
    <message>
        <source>Jump to the beginning of trim range</source>
        <translation>跳到剪辑范围的起点</translation>
    </message>
    <message>
        <source>[</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Jump to Trim End</source>
        <translation>跳到剪辑终点</translation>
    </message>
    <message>
        <source>Jump to the end of trim range</source>
        <translation>跳到剪辑范围的终点</translation>
    </message>
    <message>
        <source>]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mark as Trim Start</source>
        <translation>标记为剪辑起点</translation>
    </message>
    <message>
        <source>Mark as the beginning of trim range</source>
        <translation>标记为剪辑范围的起点</translation>
    </message>
    <message>
        <source>Ctrl+[</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mark as Trim End</source>
        <translation>标记为剪辑终点</translation>
    </message>
    <message>
        <source>Mark as the end of trim range</source>
        <translation>标记为剪辑范围的终点</translation>
    </message>
    <message>
        <source>Ctrl+]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zoom In</source>
        <translation>放大</translation>
    </message>
    <message>
        <source>Ctrl+=</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zoom Out</source>
        <translation>缩小</translation>
    </message>
    <message>
        <source>Ctrl+-</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Take snapshot</source>
        <translation>截图</translation>
    </message>
    <message>
        <source>Take snapshot to save as file</source>
        <translation>截图并保存为文件</translation>
    </message>
    <message>
        <source>Ctrl+T</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Recording Tutorial</source>
        <translation>拍摄教程</translation>
    </message>
    <message>
        <source>Learn more about how to record creative content with Zelvo</source>
        <translation>了解如何用 Zelvo 拍摄创意内容</translation>
    </message>
    <message>
        <source>Clear All</source>
        <translation>全部清除</translation>
    </message>
    <message>
        <source>clear all keyframes and transitions</source>
        <translation>清除所有关键帧和转场</translation>
    </message>
</context>
<context>
    <name>aboutZelvo</name>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>Tavrolux Zelvo for YENDA X</source>
        <translation>Tavrolux Zelvo for YENDA X</translation>
    </message>
    <message>
        <source>Copyright © Tavrolux. All rights reserved.</source>
        <translation>版权所有 © Tavrolux。保留所有权利。</translation>
    </message>
</context>
<context>
    <name>aspectRatioDialog</name>
    <message>
        <source>Customize Aspect Ratio</source>
        <translation>自定义画面比例</translation>
    </message>
    <message>
        <source>Please enter aspect ratio in pixels</source>
        <translation>请输入以像素为单位的画面比例</translation>
    </message>
    <message>
        <source>Target Width:</source>
        <translation>目标宽度：</translation>
    </message>
    <message>
        <source>Pixels</source>
        <translation>像素</translation>
    </message>
    <message>
        <source>Target Height:</source>
        <translation>目标高度：</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>codecSettingDialog</name>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Media Codec</source>
        <translation>媒体编解码</translation>
    </message>
    <message>
        <source>Misc</source>
        <translation>其他</translation>
    </message>
    <message>
        <source>Exporter Codec</source>
        <translation>导出编解码</translation>
    </message>
    <message>
        <source>Use Hardware Decoder</source>
        <translation>使用硬件解码</translation>
    </message>
    <message>
        <source>Use Hardware Encoder</source>
        <translation>使用硬件编码</translation>
    </message>
    <message>
        <source>Enable CUDA accelleration on Windows</source>
        <translation>在 Windows 上启用 CUDA 加速</translation>
    </message>
    <message>
        <source>Player Codec</source>
        <translation>播放器编解码</translation>
    </message>
    <message>
        <source>Note: Use hardware accelleration may improve your experience</source>
        <translation>注意：使用硬件加速可以改善使用体验</translation>
    </message>
    <message>
        <source>Exporter </source>
        <translation>导出 </translation>
    </message>
    <message>
        <source>Max Task Thread:</source>
        <translation>最大任务线程数：</translation>
    </message>
    <message>
        <source>Note: increase task thread on powerful PC can utilize hardware resources at the most.</source>
        <translation>注意：在高性能电脑上增加任务线程数可以充分利用硬件资源。</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>exportImage</name>
    <message>
        <source>Image Exporting</source>
        <translation>图片导出</translation>
    </message>
    <message>
        <source>Resolution:</source>
        <translation>分辨率：</translation>
    </message>
    <message>
        <source>X</source>
        <translation>X</translation>
    </message>
    <message>
        <source>File Name:</source>
        <translation>文件名：</translation>
    </message>
    <message>
        <source>File Path:</source>
        <translation>文件路径：</translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation>浏览...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>exportInBatch</name>
    <message>
        <source>Batch Exporting Settings</source>
        <translation>批量导出设置</translation>
    </message>
    <message>
        <source>Panoramic Videos</source>
        <translation>全景视频</translation>
    </message>
    <message>
        <source>Panoramic Images</source>
        <translation>全景图片</translation>
    </message>
    <message>
        <source>Target Resolution:</source>
        <translation>目标分辨率：</translation>
    </message>
    <message>
        <source>X</source>
        <translation>X</translation>
    </message>
    <message>
        <source>Bitrate(MB):</source>
        <translation>码率(MB)：</translation>
    </message>
    <message>
        <source>Process:</source>
        <translation>处理：</translation>
    </message>
    <message>
        <source>Gyroscope Stabilization</source>
        <translation>陀螺仪防抖</translation>
    </message>
    <message>
        <source>Lock Direction</source>
        <translation>锁定方向</translation>
    </message>
    <message>
        <source>Use Bottom Watermark</source>
        <translation>使用底部水印</translation>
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
        <source>Suggestion: prefer 500x500, png format</source>
        <translation>建议：使用 500x500 的 PNG 图片</translation>
    </message>
    <message>
        <source>Destination Directory:</source>
        <translation>目标目录：</translation>
    </message>
    <message>
        <source>4K</source>
        <translation>4K</translation>
    </message>
    <message>
        <source>3K</source>
        <translation>3K</translation>
    </message>
    <message>
        <source>2K</source>
        <translation>2K</translation>
    </message>
    <message>
        <source>Original</source>
        <translation>原始</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>自定义</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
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
        <translation>0/0</translation>
    </message>
    <message>
        <source>0.0KB</source>
        <translation>0.0KB</translation>
    </message>
    <message>
        <source>0.00%</source>
        <translation>0.00%</translation>
    </message>
</context>
<context>
    <name>exportVideo</name>
    <message>
        <source>Video Exporting</source>
        <translation>视频导出</translation>
    </message>
    <message>
        <source>Resolution:</source>
        <translation>分辨率：</translation>
    </message>
    <message>
        <source>X</source>
        <translation>X</translation>
    </message>
    <message>
        <source>Bitrate(MB):</source>
        <translation>码率(MB)：</translation>
    </message>
    <message>
        <source>File Name:</source>
        <translation>文件名：</translation>
    </message>
    <message>
        <source>File Path:</source>
        <translation>文件路径：</translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation>浏览...</translation>
    </message>
    <message>
        <source>Expect Size:</source>
        <translation>预计大小：</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>未知</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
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
    <name>propertiesDialog</name>
    <message>
        <source>File Properties</source>
        <translation>文件属性</translation>
    </message>
    <message>
        <source>File Name:</source>
        <translation>文件名：</translation>
    </message>
    <message>
        <source>File Size:</source>
        <translation>文件大小：</translation>
    </message>
    <message>
        <source>Firmware:</source>
        <translation>固件：</translation>
    </message>
    <message>
        <source>Resolution:</source>
        <translation>分辨率：</translation>
    </message>
    <message>
        <source>Camera:</source>
        <translation>相机：</translation>
    </message>
    <message>
        <source>Frame Rate:</source>
        <translation>帧率：</translation>
    </message>
    <message>
        <source>S.N.:</source>
        <translation>序列号：</translation>
    </message>
    <message>
        <source>Bitrate:</source>
        <translation>码率：</translation>
    </message>
    <message>
        <source>Creation:</source>
        <translation>创建时间：</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>updateNote</name>
    <message>
        <source>Updates Available</source>
        <translation>有可用更新</translation>
    </message>
    <message>
        <source>Check updates on startup</source>
        <translation>启动时检查更新</translation>
    </message>
    <message>
        <source>Current Version:</source>
        <translation>当前版本：</translation>
    </message>
    <message>
        <source>Latest Version:</source>
        <translation>最新版本：</translation>
    </message>
    <message>
        <source>Release Notes:</source>
        <translation>更新说明：</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>稍后</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>下载</translation>
    </message>
</context>
<context>
    <name>zelvo::AboutZelvo</name>
    <message>
        <source>Build at: %1 %2</source>
        <translation>构建于：%1 %2</translation>
    </message>
</context>
<context>
    <name>zelvo::BatchExportDialog</name>
    <message>
        <source>Original Bitrate</source>
        <translation>原始码率</translation>
    </message>
    <message>
        <source>Superb(150Mbps)</source>
        <translation>极佳(150Mbps)</translation>
    </message>
    <message>
        <source>Medium(75Mbps)</source>
        <translation>中等(75Mbps)</translation>
    </message>
    <message>
        <source>Low Quality(30Mbps)</source>
        <translation>低质量(30Mbps)</translation>
    </message>
    <message>
        <source>Customize</source>
        <translation>自定义</translation>
    </message>
    <message>
        <source>Original</source>
        <translation>原始</translation>
    </message>
    <message>
        <source>4K</source>
        <translation>4K</translation>
    </message>
    <message>
        <source>3K</source>
        <translation>3K</translation>
    </message>
    <message>
        <source>Bottom logo will only apply on jpeg file. Raw file won&apos;t be affected!</source>
        <translation>底部标志仅用于 JPEG 文件，RAW 文件不受影响！</translation>
    </message>
    <message>
        <source>Custom video resolution can&apos;t be empty!</source>
        <translation>自定义视频分辨率不能为空！</translation>
    </message>
    <message>
        <source>Width and height should be divisble by 8!</source>
        <translation>宽度和高度必须能被 8 整除！</translation>
    </message>
    <message>
        <source>Custom video bitrate can&apos;t be empty!</source>
        <translation>自定义视频码率不能为空！</translation>
    </message>
    <message>
        <source>Custom image resolution can&apos;t be empty!</source>
        <translation>自定义图片分辨率不能为空！</translation>
    </message>
    <message>
        <source>Destination directory can&apos;t be empty!</source>
        <translation>目标目录不能为空！</translation>
    </message>
    <message>
        <source>Select Save Destination</source>
        <translation>选择保存位置</translation>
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
        <translation>无按钮</translation>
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
    <name>zelvo::CustomRatioDialog</name>
    <message>
        <source>Width or height is empty!</source>
        <translation>宽度或高度为空！</translation>
    </message>
    <message>
        <source>Width and height should be between 100 and 8192!</source>
        <translation>宽度和高度必须在 100 到 8192 之间！</translation>
    </message>
    <message>
        <source>Width should be divisible by 16,
Height should be divisble by 8.</source>
        <translation>宽度必须能被 16 整除，
高度必须能被 8 整除。</translation>
    </message>
</context>
<context>
    <name>zelvo::ExportSizeBound</name>
    <message>
        <source>At most %1 x %2 at this aspect ratio: a larger export would not open again.</source>
        <translation>此宽高比下最大为 %1 x %2：更大的导出文件将无法再次打开。</translation>
    </message>
    <message>
        <source>%1 x %2 is larger than the editor can open again.
At this aspect ratio the largest size is %3 x %4.</source>
        <translation>%1 x %2 超出了编辑器能够再次打开的尺寸。
此宽高比下最大尺寸为 %3 x %4。</translation>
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
        <translation>0.0KB</translation>
    </message>
    <message>
        <source>The file written so far will be kept as %1</source>
        <translation>已写入的部分将保留为 %1</translation>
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
    <name>zelvo::ImageExportDialog</name>
    <message>
        <source>Image Export Settings</source>
        <translation>图片导出设置</translation>
    </message>
    <message>
        <source>File name or path can&apos;t be empty!</source>
        <translation>文件名或路径不能为空！</translation>
    </message>
    <message>
        <source>The file alreay exists, continue to overwrite?</source>
        <translation>文件已存在，是否覆盖？</translation>
    </message>
    <message>
        <source>Failed to create destination folder,
please make sure you have right to access!</source>
        <translation>无法创建目标文件夹，
请确认您有访问权限！</translation>
    </message>
    <message>
        <source>Target resolution is invalid!</source>
        <translation>目标分辨率无效！</translation>
    </message>
    <message>
        <source>Select Save Destination</source>
        <translation>选择保存位置</translation>
    </message>
</context>
<context>
    <name>zelvo::ImportProgressDialog</name>
    <message>
        <source>Processing</source>
        <translation>处理中</translation>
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
    <message>
        <source>Failed to load the file since it is longer than the editor can read.</source>
        <translation>文件过长，编辑器无法读取，无法加载。</translation>
    </message>
    <message>
        <source>Failed to load the file since it is encrypted.</source>
        <translation>文件已加密，无法加载。</translation>
    </message>
    <message>
        <source>Failed to load the file since its video format is not supported.</source>
        <translation>不支持该文件的视频格式，无法加载。</translation>
    </message>
    <message>
        <source>Failed to load the file since it holds no picture. It may be incomplete.</source>
        <translation>文件中没有画面，无法加载。文件可能不完整。</translation>
    </message>
    <message>
        <source>Playback stopped because an error occurred while reading the file.</source>
        <translation>读取文件时出错，播放已停止。</translation>
    </message>
    <message>
        <source>Failed to load the file since it holds no picture.</source>
        <translation>文件中没有画面，无法加载。</translation>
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
    <name>zelvo::PropertiesDialog</name>
    <message>
        <source>Unknown</source>
        <translation>未知</translation>
    </message>
</context>
<context>
    <name>zelvo::RunnableExporter</name>
    <message>
        <source>The file is exported already or extra metadata is missing</source>
        <translation>文件已导出或缺少附加元数据</translation>
    </message>
    <message>
        <source>%1 (the incomplete file is kept as %2)</source>
        <translation>%1（未完成的文件已保留为 %2）</translation>
    </message>
    <message>
        <source>The exported file is missing: %1</source>
        <translation>导出的文件不见了：%1</translation>
    </message>
    <message>
        <source>Cancel (the file written so far is kept as %1)</source>
        <translation>取消（已写入的部分保留为 %1）</translation>
    </message>
    <message>
        <source>The exported file could not be named %1: %2 (it is kept as %3)</source>
        <translation>导出的文件无法命名为 %1：%2（已保留为 %3）</translation>
    </message>
    <message>
        <source>The export&apos;s file could not be made: %1</source>
        <translation>无法创建导出文件：%1</translation>
    </message>
    <message>
        <source>A file changed or appeared under %1 during the export and is kept; the export is kept as %2</source>
        <translation>导出期间 %1 处的文件有了变化或新出现，该文件已保留；导出结果保留为 %2</translation>
    </message>
    <message>
        <source>The export took the name %1, and the file that stood there is kept as %2: it could not be put back (%3)</source>
        <translation>导出结果已占用名称 %1，原来在该处的文件保留为 %2：无法将其放回（%3）</translation>
    </message>
    <message>
        <source>The export is under %1, but its folder could not be flushed, so it may not be on the disk: %2</source>
        <translation>导出结果位于 %1，但其所在文件夹无法刷新到磁盘，因此它可能尚未真正写入磁盘：%2</translation>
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
    <message>
        <source>This case cannot be applied to the lenses of this file. The stitching was not changed.</source>
        <translation>此保护壳无法用于该文件的镜头。拼接未更改。</translation>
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
    <message>
        <source>Ready</source>
        <translation>就绪</translation>
    </message>
    <message>
        <source>Export footages</source>
        <translation>导出素材</translation>
    </message>
    <message>
        <source>No active footage choosed</source>
        <translation>没有选中的素材</translation>
    </message>
    <message>
        <source>No active project</source>
        <translation>没有活动的工程</translation>
    </message>
    <message>
        <source>Open Files</source>
        <translation>打开文件</translation>
    </message>
    <message>
        <source>Media Files (*.tavv *.mp4 *.tavp *.jpg *.dng *.tavprj)</source>
        <translation>媒体文件 (*.tavv *.mp4 *.tavp *.jpg *.dng *.tavprj)</translation>
    </message>
    <message>
        <source>%1 footage(s) imported, %2 footage(s) ignored</source>
        <translation>已导入 %1 个素材，忽略 %2 个素材</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Detected temporary project file.
Do you want to restore?</source>
        <translation>检测到临时工程文件。
是否恢复？</translation>
    </message>
    <message>
        <source>Invalid projects or media files are ignored.</source>
        <translation>已忽略无效的工程或媒体文件。</translation>
    </message>
    <message>
        <source>No updates available right now!</source>
        <translation>当前没有可用的更新！</translation>
    </message>
    <message>
        <source>You must restart Tavrolux Zelvo to switch to the new language.
Do you want to restart now?</source>
        <translation>必须重新启动 Tavrolux Zelvo 才能切换到新语言。
是否立即重新启动？</translation>
    </message>
    <message>
        <source>The project has incomplete running task.
Do you want to abort?</source>
        <translation>工程还有未完成的任务。
是否中止？</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>是</translation>
    </message>
    <message>
        <source>NO</source>
        <translation>否</translation>
    </message>
    <message>
        <source>Key frames should not locate at the same time point!</source>
        <translation>同一时间点只能有一个关键帧！</translation>
    </message>
    <message>
        <source>Key frames should be located in the trim range!</source>
        <translation>关键帧必须位于剪辑范围内！</translation>
    </message>
    <message>
        <source>Please select the key frame you want to delete!</source>
        <translation>请选择要删除的关键帧！</translation>
    </message>
    <message>
        <source>Transition can&apos;t be deleted manually!</source>
        <translation>转场无法手动删除！</translation>
    </message>
    <message>
        <source>No keyframe has been selected.</source>
        <translation>未选中关键帧。</translation>
    </message>
    <message>
        <source>Transition can&apos;t be cloned!</source>
        <translation>转场无法复制！</translation>
    </message>
    <message>
        <source>Key frames should be pasted in the range of trimmers!</source>
        <translation>关键帧必须粘贴在剪辑范围内！</translation>
    </message>
    <message>
        <source>No keyframes need to be cleared!</source>
        <translation>没有需要清除的关键帧！</translation>
    </message>
    <message>
        <source>Are you sure to clear all keyframes?</source>
        <translation>确定要清除所有关键帧吗？</translation>
    </message>
    <message>
        <source>Trimmer range should contain all keyframes!</source>
        <translation>剪辑范围必须包含所有关键帧！</translation>
    </message>
    <message>
        <source>Start trimmer should be larger than end trimmer!</source>
        <translation>剪辑起点必须早于剪辑终点！</translation>
    </message>
    <message>
        <source>Save Screenshot</source>
        <translation>保存截图</translation>
    </message>
    <message>
        <source>Images (*.jpg)</source>
        <translation>图片 (*.jpg)</translation>
    </message>
    <message>
        <source>Screen shot saved successfully</source>
        <translation>截图保存成功</translation>
    </message>
    <message>
        <source>Failed to save screen shot!</source>
        <translation>截图保存失败！</translation>
    </message>
    <message>
        <source>Stitching optimization failed. The lens offset was not changed.</source>
        <translation>拼接优化失败。镜头偏移未更改。</translation>
    </message>
    <message>
        <source>No active footage choosed!</source>
        <translation>没有选中的素材！</translation>
    </message>
    <message>
        <source>The file doesn&apos;t exist in file system!</source>
        <translation>文件系统中不存在该文件！</translation>
    </message>
    <message>
        <source>This file doesn&apos;t support screen capture
 as its aspect ratio doesn&apos;t equal 2:1.</source>
        <translation>该文件的画面比例不是 2:1，
不支持截取。</translation>
    </message>
    <message>
        <source>This file can&apos;t be exported as it doesn&apos;t contain extra metadata!</source>
        <translation>该文件缺少附加元数据，无法导出！</translation>
    </message>
    <message>
        <source>The task already exists! Do you want to export again?</source>
        <translation>任务已存在！是否重新导出？</translation>
    </message>
    <message>
        <source>Checking a temporary project file of %1... (%2 s)</source>
        <translation>正在检查 %1 的临时工程文件…（%2 秒）</translation>
    </message>
    <message>
        <source>Waiting for another window or program to finish saving %1... (%2 s)</source>
        <translation>正在等待另一个窗口或程序完成保存 %1…（%2 秒）</translation>
    </message>
    <message>
        <source>%1 is not a lock file: the temporary project file is saved as %2 instead.</source>
        <translation>%1 不是锁文件：临时工程文件改存为 %2。</translation>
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
    <name>zelvo::VideoExportSettings</name>
    <message>
        <source>Video Export Settings</source>
        <translation>视频导出设置</translation>
    </message>
    <message>
        <source>Superb(150Mbps)</source>
        <translation>极佳(150Mbps)</translation>
    </message>
    <message>
        <source>Medium(75Mbps)</source>
        <translation>中等(75Mbps)</translation>
    </message>
    <message>
        <source>Low Quality(30Mbps)</source>
        <translation>低质量(30Mbps)</translation>
    </message>
    <message>
        <source>Customize</source>
        <translation>自定义</translation>
    </message>
    <message>
        <source>File name or path can&apos;t be empty!</source>
        <translation>文件名或路径不能为空！</translation>
    </message>
    <message>
        <source>Width and height should be divisble by 8!</source>
        <translation>宽度和高度必须能被 8 整除！</translation>
    </message>
    <message>
        <source>Custom bitrate shouldn&apos;t be empty!</source>
        <translation>自定义码率不能为空！</translation>
    </message>
    <message>
        <source>The file alreay exists, continue to overwrite?</source>
        <translation>文件已存在，是否覆盖？</translation>
    </message>
    <message>
        <source>Failed to create destination folder,
please make sure you have right to access!</source>
        <translation>无法创建目标文件夹，
请确认您有访问权限！</translation>
    </message>
    <message>
        <source>Export resolution is invalid!</source>
        <translation>导出分辨率无效！</translation>
    </message>
    <message>
        <source>Select Save Destination</source>
        <translation>选择保存位置</translation>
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
<context>
    <name>zelvo::util::PictureRefusal</name>
    <message>
        <source>Failed to load the file since its picture format (%1) is not supported.</source>
        <translation>不支持该文件的画面格式（%1），无法加载。</translation>
    </message>
</context>
</TS>
