#pragma once
// Build identification, fixed when the program is configured.

// "Commit: " and the source revision.
extern const char* const commit_id;
// "Version: " and the application version.
extern const char* const version_label;
// "Tavrolux Zelvo " and the application version.
extern const char* const version_str;
