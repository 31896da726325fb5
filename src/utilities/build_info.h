#pragma once
// Build identification: the version texts come from the project's version,
// the commit from the source revision the build was made from.

// The application version, "3.2.2".
extern const char* const version_num;
// "Version: " and the application version.
extern const char* const version_label;
// "Tavrolux Zelvo " and the application version.
extern const char* const version_str;
// The project file format: written into each project file, and the version
// a project file must carry to be read.
extern const char* const compatible_version;
// "Commit: " and the 40 hexadecimal digits of the source revision (zeros for
// a build outside a git checkout).
extern const char* const commit_id;
